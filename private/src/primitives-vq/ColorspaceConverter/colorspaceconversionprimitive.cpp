// The colour-space conversion primitive.
#include "ColorspaceConverter/colorspaceconversionprimitive.h"

#include "compute/picturesurfacehelpers.h"
#include "framework/buffercache.h"
#include "framework/medianames.h"
#include "framework/picturebuffer.h"
#include "framework/pipeline.h"
#include "framework/resources.h"
#include "framework/resourceslock.h"
#include "platform/trace.h"

namespace neb {
namespace compute {

namespace {

// Runs the conversion filter as a pipeline stage with one input and one output. Connecting the
// input stores a copy of the upstream description; connecting the output derives a second one from
// it, with the picture format that the filter's output format asks for. Init sets up the
// performance counter and lets the filter choose its kernel from the stored input format, so the
// input has to be connected first. Process then wraps each picture as a surface, runs the filter's
// Execute on it and turns the result into a new picture with the input's properties and times.
const wchar_t kPictureToSurface[] = L"PictureToSurfacePict";
const wchar_t kExecute[] = L"Execute";
const wchar_t kSurfaceToPicture[] = L"SurfaceToPicture";

// The narrow name serves only to find the end of the table; the wide one appears in the status
// text.
struct SupportedFormat {
    int32_t format;
    const char* name;
    const wchar_t* wideName;
};
// These formats pass the check of the output link. That does not mean a kernel exists: YUYV422 is
// listed, yet PrepareKernel refuses it at Init.
const SupportedFormat SupportedFormats[] = {
    {NEBPF_BGRA, "BGRA", L"BGRA"},       {NEBPF_RGB, "RGB", L"RGB"},
    {NEBPF_NV12, "NV12", L"NV12"},       {NEBPF_YUV420P, "YUV420P", L"YUV420P"},
    {NEBPF_YUV444P, "YUV444P", L"YUV444P"}, {NEBPF_UYVY422, "UYVY422", L"UYVY422"},
    {NEBPF_S8, "S8", L"S8"},             {NEBPF_S16, "S16", L"S16"},
    {NEBPF_YUYV422, "YUYV422", L"YUYV422"}, {-1, nullptr, nullptr},
};

// The result is empty if no description could be created. A format of -1 is stored as it is and
// stands for no particular format.
NEBRefPtr<NEBVideoSlotDescription> NewDescription(int32_t format) {
    NEBRefPtr<NEBVideoSlotDescription> description;
    NEBCreateVideoSlotDescription(&description);
    if (description) description->SetFormat(static_cast<NEB_PICTURE_FORMAT>(format));
    return description;
}

// An empty source or a failed copy gives an empty result, which the callers test before they
// replace a stored description.
NEBRefPtr<NEBVideoSlotDescription> Clone(NEBVideoSlotDescription* source) {
    NEBRefPtr<NEBVideoSlotDescription> clone;
    if (source) NEBCloneVideoSlotDescription(&clone, source);
    return clone;
}

}  // namespace

// m_outputFormat here is a picture format for the first output description. It is separate from
// the filter's private member of the same name, which holds the surface format, starts as BGRA and
// decides which kernel runs.
NEBColorspaceConversionPrimitive::NEBColorspaceConversionPrimitive(NEBPipeline* context, const wchar_t* identifier,
                                                                   int32_t inputFormat, int32_t outputFormat)
    : NEBColorSpaceConversion(NEBGetComputeDevice(context)),
      NEBPrimitiveBase<NEBPrimitive>(context, identifier),
      m_inputFormat(inputFormat),
      m_outputFormat(outputFormat) {
    ResetDescriptions();
}

NEBColorspaceConversionPrimitive::~NEBColorspaceConversionPrimitive() {}

// Returns to the formats given at construction, without a size, and so forgets an earlier
// connection.
void NEBColorspaceConversionPrimitive::ResetDescriptions() {
    m_pInputDescription = NewDescription(m_inputFormat);
    m_pOutputDescription = NewDescription(m_outputFormat);
}

NEB_ERROR NEBColorspaceConversionPrimitive::QueryInterface(NEBIID iid, void** out) {
    // The object has two bases, so the cast is needed to hand out the address of its NEBPrimitive
    // part. Every other interface is left to the filter.
    if (iid && out && nebIIDEqual(iid, NEBPrimitive::IID())) return QueryInterfaceAs(static_cast<NEBPrimitive*>(this), out);
    return NEBColorSpaceConversion::QueryInterface(iid, out);
}

const wchar_t* NEBColorspaceConversionPrimitive::GetName() { return m_name.c_str(); }

void NEBColorspaceConversionPrimitive::SetName(const wchar_t* name) { m_name = name ? name : L""; }

// One override answers for both bases. PrepareKernel calls it as well, so the kernel reports to
// the same counter as the scopes in Process.
NEBPerformanceCounter* NEBColorspaceConversionPrimitive::GetPerformanceCounter() {
    return NEBColorSpaceConversion::GetPerformanceCounter();
}

NEB_ERROR NEBColorspaceConversionPrimitive::Init() {
    NEBRefPtr<NEBPerformanceCounter> counter;
    NEBPerformanceMonitor* monitor = NEBGetPerformanceMonitor();
    if (monitor) monitor->CreateCounter(m_name.c_str(), &counter);
    // Has to come before the filter's Init, which passes this counter on to the kernel. Without a
    // monitor the counter is empty and Init still goes on.
    SetPerformanceCounter(counter);
    if (counter) {
        // Process opens its scopes under these same three names, so both places must keep using
        // the constants.
        counter->AddMetric(kPictureToSurface);
        counter->AddMetric(kExecute);
        counter->AddMetric(kSurfaceToPicture);
    }
    return NEBColorSpaceConversion::Init();
}

NEB_ERROR NEBColorspaceConversionPrimitive::Terminate() {
    // The filter goes first: it finishes the queue and releases the kernel that was given the
    // counter.
    const NEB_ERROR err = NEBColorSpaceConversion::Terminate();
    SetPerformanceCounter(nullptr);
    return err;
}

// The filter stores the new format before this call, so a renegotiation started here already sees
// it. Without a pipeline there is no link to update.
NEB_ERROR NEBColorspaceConversionPrimitive::OnOutputFormatChanged() {
    NEBPipeline* pipeline = GetContext();
    if (!pipeline) return NEB_OK;
    return pipeline->UpdateOutputSlots(static_cast<NEBPrimitive*>(this));
}

NEB_PICTURE_FORMAT NEBColorspaceConversionPrimitive::GetInputPictureFormat() {
    // This is what Init builds the kernel name from: the upstream format once connected, before
    // that the one given at construction. NEBPF_UNKNOWN has no surface format, so Init then fails.
    return m_pInputDescription ? m_pInputDescription->GetFormat() : NEBPF_UNKNOWN;
}

NEB_ERROR NEBColorspaceConversionPrimitive::Flush(int32_t, int64_t, int32_t) {
    Reset();
    return NEB_OK;
}

NEB_ERROR NEBColorspaceConversionPrimitive::GetInputSlotDescription(int32_t slot, NEBSlotDescription** description) {
    if (slot != 0 || !description) {
        nebTrace(0, GetID(), L"GetInputSlotDescription() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    // The caller receives its own copy, so changing it does not affect the stored description.
    return NEBCloneSlotDescription(description, m_pInputDescription);
}

NEB_ERROR NEBColorspaceConversionPrimitive::GetOutputSlotDescription(int32_t slot, NEBSlotDescription** description) {
    if (slot != 0 || !description) {
        nebTrace(0, GetID(), L"GetOutputSlotDescription() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    return NEBCloneSlotDescription(description, m_pOutputDescription);
}

NEB_ERROR NEBColorspaceConversionPrimitive::ConnectInputSlot(int32_t slot, NEBSlotDescription* upstreamOutput) {
    if (slot != 0) {
        nebTrace(0, GetID(), L"ConnectInputSlot() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    // The old connection is dropped before any check, so each failure below leaves the primitive
    // unconnected rather than with the previous input.
    ResetDescriptions();
    SetState(NEB_NOT_INITIALIZED);
    // A null description means a disconnect. It succeeds, but the state stays NEB_NOT_INITIALIZED,
    // so a later ConnectOutputSlot to a real slot is refused.
    if (!upstreamOutput) return NEB_OK;
    if (upstreamOutput->GetType() != NEBST_VIDEO) {
        SetStatusText(NEB_STREAM_TYPE_NOT_SUPPORTED, L"Input connection failed\nStream \"%s\" not supported\nshould be: \"%s\"",
                      NEBSlotTypeToName(upstreamOutput->GetType()), NEBSlotTypeToName(NEBST_VIDEO));
        return NEB_STREAM_TYPE_NOT_SUPPORTED;
    }
    if (upstreamOutput->GetCodecID() != NEB_CODEC_ID_RAWVIDEO) {
        SetStatusText(NEB_CODEC_NOT_SUPPORTED, L"Input connection failed\nCodec \"%S\" not supported\nshould be: \"%S\"",
                      NEBCodecIDToName(upstreamOutput->GetCodecID()), NEBCodecIDToName(NEB_CODEC_ID_RAWVIDEO));
        return NEB_CODEC_NOT_SUPPORTED;
    }
    // Asks the description for its video interface; the result is empty if it has none, whatever
    // type it reported.
    NEBRefPtr<NEBVideoSlotDescription> video(upstreamOutput);
    if (!video) {
        SetStatusText(NEB_STREAM_TYPE_NOT_SUPPORTED, L"Input connection failed\nStream \"%s\" not supported\nshould be: \"%s\"",
                      NEBSlotTypeToName(upstreamOutput->GetType()), NEBSlotTypeToName(NEBST_VIDEO));
        return NEB_STREAM_TYPE_NOT_SUPPORTED;
    }
    if (video->GetWidth() == 0 || video->GetHeight() == 0) {
        SetStatusText(NEB_INVALID_RESOLUTION, L"Input connection failed: Invalid resolution: (%dx%d)", video->GetWidth(),
                      video->GetHeight());
        return NEB_INVALID_RESOLUTION;
    }
    // With -1 any picture format is accepted here. One that the filter cannot convert, such as
    // YUV420P, is then refused only at Init.
    if (m_inputFormat != -1 && video->GetFormat() != m_inputFormat) {
        SetStatusText(NEB_FORMAT_NOT_SUPPORTED, L"Input connection failed: Unsupported pixel format: \"%s\", should be \"%s\"",
                      NEBPictureFormatToName(video->GetFormat()),
                      NEBPictureFormatToName(static_cast<NEB_PICTURE_FORMAT>(m_inputFormat)));
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    // Two separate copies, so that setting the output's format later leaves the input's alone.
    // Until the output is connected, both describe the upstream picture.
    NEBRefPtr<NEBVideoSlotDescription> input = Clone(video);
    NEBRefPtr<NEBVideoSlotDescription> output = Clone(video);
    if (input) m_pInputDescription = input;
    if (output) m_pOutputDescription = output;
    SetState(NEB_OK);
    return NEB_OK;
}

// Starts again from the input description each time, so size and other values follow the input and
// nothing remains of an earlier output format.
void NEBColorspaceConversionPrimitive::UpdateOutputDescription(NEBVideoSlotDescription* downstream) {
    NEBRefPtr<NEBVideoSlotDescription> output = Clone(m_pInputDescription);
    if (!output) return;
    // Stored before it is complete: output refers to the same object, so the changes below reach
    // the stored description, and an early return keeps what was set so far.
    m_pOutputDescription = output;
    NEB_PICTURE_FORMAT chosen = NEBPF_UNKNOWN;
    switch (GetOutputFormat()) {
        case NEBC_SURFACE_NV12: chosen = NEBPF_NV12; break;
        case NEBC_SURFACE_BGRA: chosen = NEBPF_BGRA; break;
        case NEBC_SURFACE_YUY2: chosen = NEBPF_YUYV422; break;
        default: break;
    }
    // The downstream format counts only when the filter's output format is none of the three
    // above. With BGRA set, a downstream slot that asks for NV12 still gets BGRA. If neither side
    // decides, the input's format remains.
    if (chosen == NEBPF_UNKNOWN && downstream && downstream->GetFormat() != NEBPF_UNKNOWN) chosen = downstream->GetFormat();
    if (chosen != NEBPF_UNKNOWN) output->SetFormat(chosen);
    if (output->GetWidth() == 0 || output->GetHeight() == 0) return;
    NEBPipeline* pipeline = GetContext();
    NEBRefPtr<NEBBufferCache> cache = pipeline ? pipeline->GetBufferCache() : nullptr;
    if (!cache) return;
    // The byte size of one host picture of the output.
    NEBRefPtr<NEBPictureBuffer> picture;
    // A real picture is allocated just to read its size, and its references end with this
    // function. If that fails, the size stays as copied from the input and the connection goes on.
    if (cache->AllocPictureBuffer(NEBMT_HOST, output->GetFormat(), output->GetWidth(), output->GetHeight(), 0, 0,
                                  &picture) == NEB_OK &&
        picture) {
        NEBRefPtr<NEBBuffer> buffer(picture);
        if (buffer) output->SetValue64(buffer->GetSize());
    }
}

NEB_ERROR NEBColorspaceConversionPrimitive::CheckOutputFormat(NEB_PICTURE_FORMAT format) {
    neb_wstring list;
    // The loop ends on the null name before it compares the format, so a format of -1 does not
    // match the closing row.
    for (const auto* row = SupportedFormats; row->name; ++row) {
        if (row->format == format) return NEB_OK;
    }
    // Reached only for a format that is not in the table: joins the names, one per line, for the
    // status text.
    for (const auto* row = SupportedFormats; row->name; ++row) {
        if (!list.empty()) list += L"\n";
        list += row->wideName;
    }
    SetStatusText(NEB_FORMAT_NOT_SUPPORTED, L"Connection failed\nPicture format \"%s\" not supported.\nSupported formats:\n%s",
                  NEBPictureFormatToName(format), list.c_str());
    return NEB_FORMAT_NOT_SUPPORTED;
}

NEB_ERROR NEBColorspaceConversionPrimitive::ConnectOutputSlot(int32_t, NEBSlotDescription* downstreamInput) {
    // Done before any return, so the description follows the filter's output format even when the
    // slot is being disconnected.
    UpdateOutputDescription(nullptr);
    if (!downstreamInput) return NEB_OK;
    if (downstreamInput->GetType() != NEBST_VIDEO) return NEB_STREAM_TYPE_NOT_SUPPORTED;
    // Unless ConnectInputSlot has succeeded, there is no valid input to describe, and its error is
    // passed on.
    if (GetErrorCode() != NEB_OK) return GetErrorCode();
    NEBRefPtr<NEBVideoSlotDescription> video(downstreamInput);
    UpdateOutputDescription(video);
    const NEB_PICTURE_FORMAT format = m_pOutputDescription->GetFormat();
    const NEB_ERROR err = CheckOutputFormat(format);
    if (err != NEB_OK) return err;
    SetStatusText(NEB_OK, L"Video color space convert:  %s -> %s", NEBPictureFormatToName(m_pInputDescription->GetFormat()),
                  NEBPictureFormatToName(format));
    return NEB_OK;
}

NEB_ERROR NEBColorspaceConversionPrimitive::Process(int32_t, NEBBuffer* input, int32_t outputCount, NEBBuffer** outputs,
                                                    bool endOfStream) {
    // The end of the stream is reported before the input is looked at; no picture is held back
    // that would have to come out first.
    if (endOfStream) return NEB_EOF;
    // A call without input only follows a repeat, which nothing here asks for: nothing to do.
    if (!input) return NEB_OK;
    if (!outputs || outputCount < 1) {
        nebTrace(0, GetID(), L"Process() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    NEBPipeline* pipeline = GetContext();
    NEBRefPtr<NEBCDevice> device = NEBGetComputeDevice(pipeline);
    NEBPerformanceCounter* counter = GetPerformanceCounter();
    // Locals are destroyed in reverse order: the surfaces go while the locks are still held, and
    // the resources outlive the locks. Keep the declarations in this order.
    NEBRefPtr<NEBResources> resources;
    // Held until the conversion back is done: the Direct3D device serialises its work on it.
    NEBResourcesDX9Lock lockDX9;
    NEBResourcesDX11Lock lockDX11;
    NEBRefPtr<NEBCSurface> inSurface;
    NEBRefPtr<NEBCSurface> outSurface;
    NEB_ERROR err = NEB_OK;
    {
        NEBPerformanceScope scope(counter, kPictureToSurface);
        const NEB_MEMORY_TYPE memoryType = input->GetMemoryType();
        // Only pictures in Direct3D memory need the device lock. It is taken before the picture is
        // wrapped, since that step already touches the Direct3D surface.
        if ((memoryType == NEBMT_SURFACEDX9 || memoryType == NEBMT_SURFACEDX11) && pipeline) {
            resources = pipeline->GetResources();
            if (memoryType == NEBMT_SURFACEDX9) {
                lockDX9 = resources;
            } else {
                lockDX11 = resources;
            }
        }
        NEBRefPtr<NEBPictureBuffer> picture(input);
        err = NEBFromPictureToSurface(pipeline, picture, &inSurface);
        if (err != NEB_OK && err != NEB_REPEAT) {
            nebTrace(0, GetID(), L"Process() - NEBFromPictureToSurface() failed with err=%d", static_cast<int>(err));
            return err;
        }
    }
    {
        NEBPerformanceScope scope(counter, kExecute);
        // outSurface takes over the surface that Execute creates, so it is released on the error
        // return as well.
        err = Execute(inSurface, &outSurface);
        if (err != NEB_OK && err != NEB_REPEAT) {
            nebTrace(0, GetID(), L"Process() - Execute() failed with err=%d", static_cast<int>(err));
            return err;
        }
    }
    if (outSurface) {
        NEBPerformanceScope scope(counter, kSurfaceToPicture);
        // Execute makes its surface from a format and a size alone, so the input's properties have
        // to be carried over here, before the picture is made from it.
        if (inSurface) {
            NEBRefPtr<NEBPropertyStorage> from(inSurface);
            NEBRefPtr<NEBPropertyStorage> to(outSurface);
            if (from && to) from->CopyTo(to, false);
        }
        NEBRefPtr<NEBPictureBuffer> picture;
        err = NEBFromSurfaceToPicture(pipeline, outSurface, &picture);
        if (err != NEB_OK && err != NEB_REPEAT) {
            nebTrace(0, GetID(), L"Process() - NEBFromSurfaceToPicture() failed with err=%d", static_cast<int>(err));
            return err;
        }
        NEBRefPtr<NEBBuffer> output(picture);
        if (output) {
            // A value of -1 means that the surface has no time of its own. With -1 on the surface
            // and 400 on the input the output gets 400, while a surface time of 0 is valid and
            // kept. The duration follows the same rule.
            output->SetPts(outSurface->GetPts() != -1 ? outSurface->GetPts() : input->GetPts());
            output->SetDuration(outSurface->GetDuration() != -1 ? outSurface->GetDuration() : input->GetDuration());
            // Detach gives the reference to the caller, who must release it. Only the first entry
            // is written, whatever outputCount says.
            outputs[0] = output.Detach();
        }
    }
    return err;
}

NEB_ERROR NEBCreateColorspaceConversionPrimitive(NEBPipeline* context, const wchar_t* name, NEBPrimitive** primitive) {
    if (!primitive) return NEB_INVALID_POINTER;
    // The assignment converts to the NEBPrimitive base, whose address may differ from that of the
    // whole object, so the caller must not cast it back blindly. Acquire takes the reference that
    // the caller then owns.
    NEBPrimitive* made = new NEBColorspaceConversionPrimitive(context, name, -1, -1);
    made->Acquire();
    *primitive = made;
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
