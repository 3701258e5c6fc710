#pragma once
// Makes a compute filter a pipeline primitive with one video input and one video output slot.
//
// The adapter derives from its filter class T and from NEBPrimitiveBase<NEBPrimitive>, both as
// virtual bases, T first. Every framework interface is a virtual base, so the object holds one
// interface root and one property storage, both the filter's: the primitive and its filter share
// one reference count and one set of properties, and setting a property on the primitive is
// setting it on the filter.
//
// Per frame, Process wraps the input picture as a compute surface, runs T::Execute, flushes the
// device's queue (GPU work is submitted, not waited for) and turns the result back into a
// picture, carrying properties and times across. A filter that answers NEB_REPEAT keeps its
// input held here until it answers NEB_OK, a Flush, an Init or a Terminate. With the property
// "Skip" set (on filters that register it), frames pass through untouched.
//
// At the end of the stream the filter hands on, through its Drain, the frames it still holds:
// each comes out on a call of its own answered NEB_REPEAT, so the connector passes it on and
// calls again, until the filter holds nothing and the answer is NEB_EOF. Having no input, such a
// frame carries the properties of the last input, as a frame shown late in the stream does. A
// Flush only drops what is held (the filter's Reset).
//
// A frame whose picture lives in Direct3D memory is processed under the pipeline resources'
// Direct3D lock of that kind, taken before the first conversion and given back only after both
// surfaces are released, as OpenCL may be working on the shared texture until then.
//
// Classes that derive from an adapter construct the two virtual bases themselves (the most
// derived class does); they pass ComputeDeviceOf(pipeline) to T as the adapter does.
//
// No lock of its own: the connector serialises Process, and the pipeline's control path makes
// the other calls one at a time.
#include <cstdint>
#include <new>

#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "compute/picturesurfacehelpers.h"
#include "framework/buffer.h"
#include "framework/medianames.h"
#include "framework/picturebuffer.h"
#include "framework/pipeline.h"
#include "framework/primitive.h"
#include "framework/resources.h"
#include "framework/resourceslock.h"
#include "framework/slotdescription.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/perfmonitor.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {

// The properties of a frame, kept apart from the frame.
class NEBFramePropertiesCopy : public virtual NEBPropertyStorage {
public:
    NEB_DECLARE_IID(NEBFramePropertiesCopy)
};

template <class T>
class NEBComputeFilterPrimitiveAdapter : public virtual T, public virtual NEBPrimitiveBase<NEBPrimitive> {
public:
    typedef NEBPrimitiveBase<NEBPrimitive> PrimitiveBase;

    // Pixel formats are NEB_PICTURE_FORMAT values; -1 accepts (input) or announces (output) any.
    NEBComputeFilterPrimitiveAdapter(NEBPipeline* pipeline, const wchar_t* name, int32_t inputPixelFormat,
                                     int32_t outputPixelFormat)
        : T(ComputeDeviceOf(pipeline)),
          PrimitiveBase(pipeline, name),
          m_inputPixelFormat(inputPixelFormat),
          m_outputPixelFormat(outputPixelFormat) {
        ResetDescriptions();
    }

    ~NEBComputeFilterPrimitiveAdapter() override {
        FinishDeviceWork();
        m_pHeldInput = nullptr;
        m_pOutputSlotDesc = nullptr;
        m_pInputSlotDesc = nullptr;
    }

    NEBComputeFilterPrimitiveAdapter(const NEBComputeFilterPrimitiveAdapter&) = delete;
    NEBComputeFilterPrimitiveAdapter& operator=(const NEBComputeFilterPrimitiveAdapter&) = delete;

    // ---- operations both faces carry: the filter base answers ----
    NEBPerformanceCounter* GetPerformanceCounter() override { return T::GetPerformanceCounter(); }
    void SetPerformanceCounter(NEBPerformanceCounter* counter) override { T::SetPerformanceCounter(counter); }
    const wchar_t* GetName() override { return T::GetName(); }
    void SetName(const wchar_t* name) override { T::SetName(name); }

    // A new counter named after the filter with the metric ":Process", then the filter's Init.
    // Also what Init through the filter's face runs.
    NEB_ERROR Init() override {
        NEB_CHECK_CONDITION(T::GetDevice() != nullptr, NEB_NOT_INITIALIZED, this->GetID(),
                            L"Init() - no compute device");
        NEBRefPtr<NEBPerformanceCounter> counter;
        NEBGetPerformanceMonitor()->CreateCounter(T::GetName(), &counter);
        SetPerformanceCounter(counter);
        if (counter) counter->AddMetric(kProcessMetric);
        const NEB_ERROR err = T::Init();
        NEB_CHECK_RESULT(err, this->GetID(), L"Init() - _TComputeFilterImpl::Init() failed with err=%d",
                         static_cast<int>(err));
        m_pHeldInput = nullptr;
        m_pLastProperties = nullptr;
        return err;
    }

    // Drops the held input and, when the filter's Terminate succeeds, the counter.
    NEB_ERROR Terminate() override {
        FinishDeviceWork();
        m_pHeldInput = nullptr;
        m_pLastProperties = nullptr;
        const NEB_ERROR err = T::Terminate();
        NEB_CHECK_RESULT(err, this->GetID(), L"Terminate() - _TComputeFilterImpl::Terminate() failed with err=%d",
                         static_cast<int>(err));
        SetPerformanceCounter(nullptr);
        return err;
    }

    NEB_ERROR Flush(int32_t, int64_t, int32_t) override {
        m_pHeldInput = nullptr;
        m_pLastProperties = nullptr;
        return T::Reset();
    }

    NEB_ERROR Process(int32_t, NEBBuffer* input, int32_t outputCount, NEBBuffer** outputs,
                      bool endOfStream) override {
        NEBPerformanceScope scope(GetPerformanceCounter(), kProcessMetric);
        if (!m_pHeldInput && endOfStream) return DrainFilter(outputCount, outputs);
        if (!m_pHeldInput && !input) return NEB_EOF;
        if (SkipIsSet()) {
            if (outputCount >= 1 && outputs && input) {
                input->Acquire();
                outputs[0] = input;
            }
            return endOfStream ? NEB_EOF : NEB_OK;
        }
        NEB_CHECK_CONDITION(outputCount >= 1 && outputs, NEB_INVALID_PARAM, this->GetID(),
                            L"Process() - Invalid Param: no room for the output");
        NEB_CHECK_CONDITION(T::GetDevice() != nullptr, NEB_NOT_INITIALIZED, this->GetID(),
                            L"Process() - no compute device");
        const NEBRefPtr<NEBBuffer> source = m_pHeldInput ? m_pHeldInput : NEBRefPtr<NEBBuffer>(input);
        const NEBRefPtr<NEBPictureBuffer> picture(source);
        NEB_CHECK_CONDITION(picture, NEB_INVALID_PARAM, this->GetID(), L"Process() - the input is not a picture buffer");

        // Declared before the surfaces, so that they are released while the lock is still held.
        NEBPipeline* pipeline = this->GetContext();
        NEBRefPtr<NEBResources> resources = pipeline ? pipeline->GetResources() : NEBRefPtr<NEBResources>();
        m_lastSourceMemory = source->GetMemoryType();
        KeepProperties(source);
        NEBResourcesDX11Lock dx11Lock(m_lastSourceMemory == NEBMT_SURFACEDX11 ? resources : nullptr);
#ifndef NEB_BUILD_STORE
        NEBResourcesDX9Lock dx9Lock(m_lastSourceMemory == NEBMT_SURFACEDX9 ? resources : nullptr);
#endif
        NEBRefPtr<compute::NEBCSurface> surfaceIn;
        NEBRefPtr<compute::NEBCSurface> surfaceOut;

        const NEB_ERROR toSurface = compute::NEBFromPictureToSurface(pipeline, picture, &surfaceIn);
        NEB_CHECK_RESULT(toSurface, this->GetID(), L"Process() - NEBFromPictureToSurface() failed with err=%d",
                         static_cast<int>(toSurface));

        NEB_ERROR result = T::Execute(surfaceIn, &surfaceOut);
        T::GetDevice()->Flush();
        NEB_CHECK_RESULT(result, this->GetID(), L"Process() - Execute() failed with err=%d", static_cast<int>(result));
        if (result == NEB_REPEAT && !m_pHeldInput) m_pHeldInput = source;
        if (result == NEB_OK) m_pHeldInput = nullptr;
        if (!surfaceOut) return result;

        const NEBRefPtr<NEBPropertyStorage> outProperties(surfaceOut);
        if (surfaceIn && outProperties) {
            const NEBRefPtr<NEBPropertyStorage> inProperties(surfaceIn);
            if (inProperties) inProperties->AddTo(outProperties, false, false);
        }
        NEBRefPtr<NEBBuffer> output;
        if (static_cast<compute::NEBCSurface*>(surfaceOut) != static_cast<compute::NEBCSurface*>(surfaceIn)) {
            NEBRefPtr<NEBPictureBuffer> outPicture;
            const NEB_ERROR toPicture = compute::NEBFromSurfaceToPicture(pipeline, surfaceOut, &outPicture);
            NEB_CHECK_RESULT(toPicture, this->GetID(), L"Process() - NEBFromSurfaceToPicture() failed with err=%d",
                             static_cast<int>(toPicture));
            if (toPicture != NEB_OK) result = toPicture;
            output = outPicture;
        } else {
            output = source;
            const NEBRefPtr<NEBPropertyStorage> bufferProperties(output);
            if (outProperties && bufferProperties) outProperties->CopyTo(bufferProperties, false);
        }
        if (output) {
            const int64_t pts = surfaceOut->GetPts();
            const int64_t duration = surfaceOut->GetDuration();
            output->SetPts(pts != -1 ? pts : source->GetPts());
            output->SetDuration(duration != -1 ? duration : source->GetDuration());
            outputs[0] = output.Detach();
        }
        return result;
    }

    int32_t GetInputSlotCount() override { return 1; }
    int32_t GetOutputSlotCount() override { return 1; }

    // The caller receives its own copy.
    NEB_ERROR GetInputSlotDescription(int32_t slot, NEBSlotDescription** description) override {
        NEB_CHECK_CONDITION(slot == 0 && description, NEB_INVALID_PARAM, this->GetID(),
                            L"GetInputSlotDescription() - Invalid Param");
        return NEBCloneSlotDescription(description, static_cast<NEBVideoSlotDescription*>(m_pInputSlotDesc));
    }
    NEB_ERROR GetOutputSlotDescription(int32_t slot, NEBSlotDescription** description) override {
        NEB_CHECK_CONDITION(slot == 0 && description, NEB_INVALID_PARAM, this->GetID(),
                            L"GetOutputSlotDescription() - Invalid Param");
        return NEBCloneSlotDescription(description, static_cast<NEBVideoSlotDescription*>(m_pOutputSlotDesc));
    }

    // Succeeds exactly when the last input connection did; the downstream is not looked at.
    NEB_ERROR ConnectOutputSlot(int32_t slot, NEBSlotDescription*) override {
        NEB_CHECK_CONDITION(slot == 0, NEB_INVALID_PARAM, this->GetID(), L"ConnectOutputSlot() - Invalid Param");
        return this->GetErrorCode();
    }

    // Checks, in this order, stream type, codec, resolution and pixel format; a refusal is
    // reported through the status text. Null disconnects: the primitive is not initialised.
    NEB_ERROR ConnectInputSlot(int32_t slot, NEBSlotDescription* upstream) override {
        NEB_CHECK_CONDITION(slot == 0, NEB_INVALID_PARAM, this->GetID(), L"ConnectInputSlot() - Invalid Param");
        ResetDescriptions();
        this->SetState(NEB_NOT_INITIALIZED);
        if (!upstream) return NEB_OK;
        if (upstream->GetType() != NEBST_VIDEO) {
            this->SetStatusText(NEB_STREAM_TYPE_NOT_SUPPORTED,
                                L"Input connection failed\nStream \"%s\" not supported\nshould be: \"%s\"",
                                NEBSlotTypeToName(upstream->GetType()), NEBSlotTypeToName(NEBST_VIDEO));
            return NEB_STREAM_TYPE_NOT_SUPPORTED;
        }
        if (upstream->GetCodecID() != NEB_CODEC_ID_RAWVIDEO) {
            this->SetStatusText(NEB_CODEC_NOT_SUPPORTED,
                                L"Input connection failed\nCodec \"%S\" not supported\nshould be: \"%S\"",
                                NEBCodecIDToName(upstream->GetCodecID()), NEBCodecIDToName(NEB_CODEC_ID_RAWVIDEO));
            return NEB_CODEC_NOT_SUPPORTED;
        }
        const NEBRefPtr<NEBVideoSlotDescription> video(upstream);
        NEB_CHECK_CONDITION(video, NEB_INVALID_PARAM, this->GetID(),
                            L"ConnectInputSlot() - Invalid Param: a video stream without a video description");
        if (video->GetWidth() == 0 || video->GetHeight() == 0) {
            this->SetStatusText(NEB_INVALID_RESOLUTION, L"Input connection failed: Invalid resolution: (%dx%d)",
                                static_cast<int>(video->GetWidth()), static_cast<int>(video->GetHeight()));
            return NEB_INVALID_RESOLUTION;
        }
        if (m_inputPixelFormat != -1 && video->GetFormat() != m_inputPixelFormat) {
            this->SetStatusText(NEB_FORMAT_NOT_SUPPORTED,
                                L"Input connection failed: Unsupported pixel format: \"%s\", should be \"%s\"",
                                NEBPictureFormatToName(video->GetFormat()),
                                NEBPictureFormatToName(static_cast<NEB_PICTURE_FORMAT>(m_inputPixelFormat)));
            return NEB_FORMAT_NOT_SUPPORTED;
        }
        NEBCloneVideoSlotDescription(&m_pInputSlotDesc, video);
        NEBCloneVideoSlotDescription(&m_pOutputSlotDesc, video);
        this->SetState(NEB_OK);
        return NEB_OK;
    }

    // "NEBPrimitive" here; every other identifier as the filter answers it.
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override {
        if (!iid || !out) return NEB_INVALID_POINTER;
        if (nebIIDEqual(iid, NEBPrimitive::IID())) {
            *out = static_cast<NEBPrimitive*>(this);
            this->Acquire();
            return NEB_OK;
        }
        return T::QueryInterface(iid, out) == NEB_OK ? NEB_OK : NEB_NO_INTERFACE;
    }

protected:
    // The pipeline's compute device for the filter's constructor; the filter keeps its own
    // reference, the temporary one ends with the constructor call.
    static NEBRefPtr<compute::NEBCDevice> ComputeDeviceOf(NEBPipeline* pipeline) {
        return compute::NEBGetComputeDevice(pipeline);
    }

    int32_t m_inputPixelFormat;
    int32_t m_outputPixelFormat;
    NEBRefPtr<NEBVideoSlotDescription> m_pInputSlotDesc;
    NEBRefPtr<NEBVideoSlotDescription> m_pOutputSlotDesc;
    NEBRefPtr<NEBBuffer> m_pHeldInput;

private:
    typedef NEBPropertyStorageImpl_T<NEBInterfaceImpl<NEBFramePropertiesCopy>> PropertyCopy;
    static constexpr const wchar_t* kMediaBuffer = L"MFMediaBuffer";

    // The memory of the last source picture: a Drain takes the lock its frames were made under.
    NEB_MEMORY_TYPE m_lastSourceMemory = NEBMT_UNKNOWN;
    // The last source's properties, while the stream runs.
    NEBRefPtr<NEBPropertyStorage> m_pLastProperties;

    static constexpr const wchar_t* kProcessMetric = L":Process";

    // Fresh descriptions carrying the configured formats.
    void ResetDescriptions() {
        m_pInputSlotDesc = nullptr;
        m_pOutputSlotDesc = nullptr;
        NEBCreateVideoSlotDescription(&m_pInputSlotDesc);
        NEBCreateVideoSlotDescription(&m_pOutputSlotDesc);
        if (m_pInputSlotDesc) m_pInputSlotDesc->SetFormat(static_cast<NEB_PICTURE_FORMAT>(m_inputPixelFormat));
        if (m_pOutputSlotDesc) m_pOutputSlotDesc->SetFormat(static_cast<NEB_PICTURE_FORMAT>(m_outputPixelFormat));
    }

    // The device may still be working on the held input or on the filter's commands: they end
    // before either is let go.
    void FinishDeviceWork() {
        if (compute::NEBCDevice* device = T::GetDevice()) device->Finish();
    }

    // The end of the stream: one frame the filter still holds, as a new picture with the time the
    // filter gave it, answered NEB_REPEAT; NEB_EOF once it holds nothing. An input that comes
    // with the end is neither filtered nor passed on. A skipped filter hands on nothing, for what
    // it holds is from before the frames that passed it by. A failure ends the stream all the
    // same, with a trace: the end must reach the primitives downstream.
    NEB_ERROR DrainFilter(int32_t outputCount, NEBBuffer** outputs) {
        if (outputCount < 1 || !outputs || !T::GetDevice() || SkipIsSet()) return NEB_EOF;
        NEBPipeline* pipeline = this->GetContext();
        NEBRefPtr<NEBResources> resources = pipeline ? pipeline->GetResources() : NEBRefPtr<NEBResources>();
        // The held frames were made from sources of this kind and may still share their memory.
        NEBResourcesDX11Lock dx11Lock(m_lastSourceMemory == NEBMT_SURFACEDX11 ? resources : nullptr);
#ifndef NEB_BUILD_STORE
        NEBResourcesDX9Lock dx9Lock(m_lastSourceMemory == NEBMT_SURFACEDX9 ? resources : nullptr);
#endif
        NEBRefPtr<compute::NEBCSurface> surfaceOut;
        const NEB_ERROR result = T::Drain(&surfaceOut);
        T::GetDevice()->Flush();
        if (result != NEB_OK && result != NEB_REPEAT) {
            nebTrace(0, this->GetID(), L"Process() - Drain() failed with err=%d; the frames held are lost",
                     static_cast<int>(result));
            return NEB_EOF;
        }
        const NEB_ERROR more = result == NEB_REPEAT ? NEB_REPEAT : NEB_EOF;
        if (!surfaceOut) return more;
        NEBRefPtr<NEBPictureBuffer> outPicture;
        const NEB_ERROR toPicture = compute::NEBFromSurfaceToPicture(pipeline, surfaceOut, &outPicture);
        if ((toPicture != NEB_OK && toPicture != NEB_REPEAT) || !outPicture) {
            nebTrace(0, this->GetID(), L"Process() - NEBFromSurfaceToPicture() failed with err=%d",
                     static_cast<int>(toPicture));
            return more;
        }
        NEBRefPtr<NEBBuffer> output(outPicture);
        if (!output) return more;
        output->SetPts(surfaceOut->GetPts());
        output->SetDuration(surfaceOut->GetDuration());
        const NEBRefPtr<NEBPropertyStorage> outProperties(output);
        if (m_pLastProperties && outProperties) m_pLastProperties->AddTo(outProperties, false, false);
        outputs[0] = output.Detach();
        return NEB_REPEAT;
    }

    // A copy of the source's properties, for frames handed on at the end of the stream. Like
    // every copy of a frame, it holds no reference to the host's media buffer.
    void KeepProperties(NEBBuffer* source) {
        const NEBRefPtr<NEBPropertyStorage> from(source);
        if (!from) return;
        if (!m_pLastProperties) m_pLastProperties = new (std::nothrow) PropertyCopy();
        if (!m_pLastProperties) return;
        m_pLastProperties->Clear();
        from->AddTo(m_pLastProperties, true, false);
        if (m_pLastProperties->HasProperty(kMediaBuffer))
            m_pLastProperties->SetProperty(kMediaBuffer, NEBVariant(static_cast<int64_t>(0)));
    }

    // False when the filter registered no "Skip".
    bool SkipIsSet() {
        bool skip = false;
        static_cast<NEBPropertyStorage*>(this)->GetProperty(L"Skip", &skip);
        return skip;
    }
};

// The primitives factory's creator for a primitive class P whose constructor takes (pipeline,
// name, input format, output format): any format on both sides. The object comes back with a
// count of 0, for the factory acquires it; null when it cannot be allocated.
template <class P>
NEBPrimitive* NEBCreateVQPrimitive(NEBPipeline* pipeline, const wchar_t* name) {
    P* primitive = new (std::nothrow) P(pipeline, name, -1, -1);
    return primitive ? static_cast<NEBPrimitive*>(primitive) : nullptr;
}

}  // namespace neb
