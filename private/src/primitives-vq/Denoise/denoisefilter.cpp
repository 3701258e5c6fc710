// The temporal denoise filter.
#include "Denoise/denoisefilter.h"

#include <algorithm>
#include <iterator>

#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DenoiseFilter";
const wchar_t kMetricY[] = L"DenoiseY";
const wchar_t kMetricUV[] = L"DenoiseUV";

// The entry with value -1 and null texts ends the list.
const NEBEnumDescriptionEntry kKernelTypes[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

using vq::Failed;

// Traces a failed step under the filter's scope; true when `err` is a failure.
bool TraceFailure(NEB_ERROR err, const wchar_t* text) { return vq::TraceFailure(kScope, err, text); }

// Keeps the first failure of a frame.
void Keep(NEB_ERROR* first, NEB_ERROR err) {
    if (!Failed(*first) && Failed(err)) *first = err;
}

}  // namespace

// Each row is a straight ramp through (1.5, 0.1) and (knee, 1.0), clamped to that range. For
// strength 50, x is 49 / 99 = 0.495, the knee 8.19, the slope 0.1346 and the offset -0.102. A
// difference of 4 then gives about 0.44, differences 0 and 1 stay at 0.1, and 9 and above give
// 1.0.
DenoiseLookupTable::DenoiseLookupTable() {
    for (uint32_t s = 1; s <= 100; ++s) {
        // All float32: the knee of the ramp is 2 to about 9.95 for strengths 1 to 64 and about
        // 10.4 to 32 above.
        const float x = static_cast<float>(s - 1) / static_cast<float>(100 - 1);
        const float knee = x > 0.64f ? (32.0f - 10.0f) * ((x - 0.64f) / (1.0f - 0.64f)) + 10.0f
                                     : (10.0f - 2.0f) * (x / 0.64f) + 2.0f;
        // The knee is at least 2, so the divisor never falls below 0.5.
        const float slope = (1.0f - 0.1f) / (knee - 1.5f);
        const float offset = 0.1f - 1.5f * slope;
        float* row = m_rows[s - 1];
        for (int j = 0; j < 256; ++j) {
            float v = static_cast<float>(j) * slope + offset;
            if (!(v > 0.1f)) v = 0.1f;
            if (v >= 1.0f) v = 1.0f;
            row[j] = v;
        }
    }
}

const float* DenoiseLookupTable::GetRow(uint32_t strength) const {
    if (!(strength > 0 && strength <= 100)) nebGatedAssert("strength > 0 && strength <= 100", __FILE__, __LINE__);
    // Unsigned: a strength of 0 wraps and takes the last row.
    return m_rows[std::min(strength - 1u, 99u)];
}

DenoiseFilter::DenoiseFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
    // Static, so the rows are built once, at the first construction, and every instance registers
    // the same table.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"Strength", L"Strength", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{50}),
         NEBVariant(int64_t{1}), NEBVariant(int64_t{100}), true, nullptr},
        {L"DenoiseKernelType", L"Kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{0}),
         NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

DenoiseFilter::~DenoiseFilter() {
    // Kernel launches are queued and not waited for, so the queue must drain before the kernels
    // and buffers it uses are released.
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, false);
    m_pHistory = nullptr;
    m_pLutBuffer = nullptr;
}

NEB_ERROR DenoiseFilter::Init() {
    m_width = m_height = 0;
    m_strength = 0;
    m_pLutBuffer = nullptr;
    m_pHistory = nullptr;
    // No valid strength equals -1, so the first filtered frame is certain to upload its row.
    m_uploadedStrength = -1;
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    const NEB_ERROR created = memory ? memory->CreateBuffer(256 * sizeof(float), nullptr, &m_pLutBuffer)
                                     : NEB_NOT_INITIALIZED;
    // The pointer stays null after a failure, which UploadRow later turns into
    // NEB_NOT_INITIALIZED.
    if (TraceFailure(created, L"Buffer creation failed")) m_pLutBuffer = nullptr;
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) {
        counter->AddMetric(kMetricY);
        counter->AddMetric(kMetricUV);
    }
    // Frees the holder of an earlier Init; deleting null is harmless the first time. Only slot 0
    // is filled, so a kernel type of 1 to 3 finds a null slot and FilterPlane reports it.
    delete m_pKernels[0];
    m_pKernels[0] = new DenoiseKernelsGPU(GetDevice(), GetPerformanceCounter());
    m_pKernels[0]->Init();
    return NEB_OK;
}

// Waits for the queue before letting go of the buffers. The zeroed size marks the history as
// absent, and the strength of -1 forces a new table upload after the next Init.
NEB_ERROR DenoiseFilter::Terminate() {
    FinishQueuedCommands();
    m_width = m_height = 0;
    m_strength = 0;
    m_uploadedStrength = -1;
    m_pLutBuffer = nullptr;
    m_pHistory = nullptr;
    vq::ReleaseKernelHolders(m_pKernels, true);
    return NEB_OK;
}

// Makes a surface of the input's format, picture width and height, and asks for the pitch of its
// first plane. Used for both the output and the history.
NEB_ERROR DenoiseFilter::CreateLike(NEBCSurface* in, NEBCSurface** surface) {
    NEBRefPtr<NEBCPlane> first = in->GetPlane(static_cast<int32_t>(0));
    return GetDevice()->GetMemoryFactory()->CreateSurface(in->GetFormat(), NEBC_UNSIGNED_INT8, vq::PictureWidth(in, first),
                                                          first->GetHeight(), first->GetHPitch(), 0, nullptr,
                                                          surface);
}

// Goes on to the chroma plane even when luma failed, but returns the luma error in that case. A
// missing plane on either side counts as NEB_FORMAT_NOT_SUPPORTED.
NEB_ERROR DenoiseFilter::CopyPlanes(NEBCSurface* from, NEBCSurface* to) {
    NEB_ERROR first = NEB_OK;
    for (NEBC_PLANE_TYPE type : {NEBC_PLANE_Y, NEBC_PLANE_UV}) {
        NEBRefPtr<NEBCPlane> source = from->GetPlane(type);
        NEBRefPtr<NEBCPlane> target = to->GetPlane(type);
        const NEB_ERROR err = source && target ? source->CopyTo(target, 0, 0, 0, 0) : NEB_FORMAT_NOT_SUPPORTED;
        TraceFailure(err, L"CopyTo creation failed");
        Keep(&first, err);
    }
    return first;
}

NEB_ERROR DenoiseFilter::UploadRow() {
    if (m_uploadedStrength == static_cast<int32_t>(m_strength)) return NEB_OK;
    // The copy length is the buffer's own size, which Init sets to exactly one row, 256 x 4 = 1024
    // bytes. A larger buffer would make the copy read past the row.
    const NEB_ERROR err =
        m_pLutBuffer ? m_pLutBuffer->CopyFromSystemMemory(m_pLutBuffer->GetSize(), m_lookupTable.GetRow(m_strength), true)
                     : NEB_NOT_INITIALIZED;
    if (TraceFailure(err, L"Copy failed")) return err;
    // Only a row that reached the device counts, so a failed upload is tried again.
    m_uploadedStrength = static_cast<int32_t>(m_strength);
    return NEB_OK;
}

// Runs one pass of the kernel over one plane and leaves the result in `outBuffer`; Filter writes
// it back to the surface. The kernel counts in bytes, so a chroma plane of 960 x 540 texels is
// passed as 1920 bytes by 540 rows, while luma keeps its width.
NEB_ERROR DenoiseFilter::FilterPlane(NEBC_PLANE_TYPE type, NEBCSurface* in, NEBCSurface* out,
                                     NEBCBuffer* outBuffer) {
    NEBRefPtr<NEBCPlane> current = in->GetPlane(type);
    NEBRefPtr<NEBCPlane> history = m_pHistory->GetPlane(type);
    NEBRefPtr<NEBCPlane> output = out->GetPlane(type);
    NEBRefPtr<NEBCBuffer> currentBuffer, historyBuffer;
    NEB_ERROR err = current->ToBuffer(&currentBuffer);
    if (TraceFailure(err, L"Copy failed")) return err;
    err = history->ToBuffer(&historyBuffer);
    if (TraceFailure(err, L"Copy failed")) return err;
    // The type comes from a property, so it is checked against the array before it is used as an
    // index. A type out of range and an empty slot both end as NEB_NOT_INITIALIZED.
    DenoiseKernels* kernels =
        m_kernelType >= 0 && m_kernelType < static_cast<int32_t>(std::size(m_pKernels)) ? m_pKernels[m_kernelType]
                                                                                           : nullptr;
    // Rows in bytes: a chroma texel is a U and V pair. Each plane is addressed at its own pitch.
    const int32_t width = current->GetWidth() * (type == NEBC_PLANE_UV ? 2 : 1);
    err = kernels ? kernels->Run(currentBuffer, historyBuffer, outBuffer, m_pLutBuffer, width, current->GetHeight(),
                                 current->GetHPitch(), history->GetHPitch(), output->GetHPitch())
                  : NEB_NOT_INITIALIZED;
    TraceFailure(err, L"GPU process failed");
    return err;
}

// The table row must be on the device before either pass reads it. Both passes have to succeed
// before anything is written back, so a failed chroma pass does not leave `out` with filtered luma
// from FromBuffer.
NEB_ERROR DenoiseFilter::Filter(NEBCSurface* in, NEBCSurface* out) {
    NEB_ERROR err = UploadRow();
    if (Failed(err)) return err;
    NEBRefPtr<NEBCPlane> outY = out->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> outUV = out->GetPlane(NEBC_PLANE_UV);
    NEBRefPtr<NEBCBuffer> bufferY, bufferUV;
    err = outY->ToBuffer(&bufferY);
    if (TraceFailure(err, L"Copy failed")) return err;
    err = outUV->ToBuffer(&bufferUV);
    if (TraceFailure(err, L"Copy failed")) return err;
    {
        // The braces end the timing right after the pass, so luma and chroma are counted under
        // separate metrics.
        NEBPerformanceScope section(GetPerformanceCounter(), kMetricY);
        err = FilterPlane(NEBC_PLANE_Y, in, out, bufferY);
    }
    if (Failed(err)) return err;
    {
        NEBPerformanceScope section(GetPerformanceCounter(), kMetricUV);
        err = FilterPlane(NEBC_PLANE_UV, in, out, bufferUV);
    }
    if (Failed(err)) return err;
    // The pitch has to be the one FilterPlane gave the kernel for its output, or the rows would be
    // read back at the wrong offsets.
    err = outY->FromBuffer(bufferY, outY->GetHPitch());
    if (TraceFailure(err, L"FromBuffer failed")) return err;
    err = outUV->FromBuffer(bufferUV, outUV->GetHPitch());
    TraceFailure(err, L"FromBuffer failed");
    return err;
}

// Works in three steps: create the output, fill it by a plain copy or by filtering against the
// history, then copy it into the history for the next frame. A stored size of 0 x 0 means that
// there is no usable history.
NEB_ERROR DenoiseFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Incorrect parameter");
        return NEB_FAIL;
    }
    NEBRefPtr<NEBCPlane> inY = in->GetPlane(NEBC_PLANE_Y);
    if (!inY || !in->GetPlane(NEBC_PLANE_UV)) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute(): the surface is not NV12");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    // The results of the reads are not checked; these starting values stand when a read leaves
    // them untouched.
    int64_t strength = 50, kernelType = 0;
    GetProperty(L"Strength", &strength);
    GetProperty(L"DenoiseKernelType", &kernelType);
    m_strength = static_cast<uint32_t>(strength);
    m_kernelType = static_cast<int32_t>(kernelType);

    NEBRefPtr<NEBCSurface> output;
    NEB_ERROR err = CreateLike(in, &output);
    if (TraceFailure(err, L"Execute(): CreateSurface failed")) return err;
    // Filter uses both output planes without testing them, so they are checked here.
    if (!output->GetPlane(NEBC_PLANE_Y) || !output->GetPlane(NEBC_PLANE_UV)) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute(): CreateSurface failed");
        return NEB_SURFACE_CREATE_FAILED;
    }

    // After Init the stored size is 0 x 0, so a first frame of 1920 x 1080 differs and takes the
    // copy branch, as does a later switch to 1280 x 720. The size stays zero until the new history
    // has been filled.
    if (inY->GetWidth() != m_width || inY->GetHeight() != m_height) {
        // A new history: the frame passes through unchanged and starts it.
        m_pHistory = nullptr;
        m_width = m_height = 0;
        err = CreateLike(in, &m_pHistory);
        if (TraceFailure(err, L"Execute(): history CreateSurface failed")) {
            m_pHistory = nullptr;
            return err;
        }
        err = CopyPlanes(in, output);
    } else {
        err = Filter(in, output);
    }
    if (Failed(err)) {
        // The output was not (fully) written. The history keeps the previous output; one that
        // was never filled restarts with the next frame.
        if (m_width == 0) m_pHistory = nullptr;
        return err;
    }
    // The output is complete; it goes on even when the history cannot keep it, and the result
    // tells of that failure.
    err = CopyPlanes(output, m_pHistory);
    if (Failed(err)) {
        // A partly copied history is no previous frame: the next frame starts a new one.
        m_width = m_height = 0;
        m_pHistory = nullptr;
    } else {
        // The size is recorded only now that the history holds a complete output, since a matching
        // size is what lets the next frame be filtered against it.
        m_width = inY->GetWidth();
        m_height = inY->GetHeight();
    }
    *out = output.Detach();
    // May be a failure from the history copy although *out is set, so the caller owns a surface to
    // release in that case too.
    return err;
}

}  // namespace compute
}  // namespace neb
