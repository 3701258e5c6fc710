// The dynamic-contrast filter.
#include "DynamicContrast/dynamiccontrastfilter.h"

#include <algorithm>
#include <iterator>

#include "platform/propertyinfo.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DynamicContrastFilter";
// 256 entries of 4 bytes make 1024 bytes, which is also the size Init gives the device buffers, so
// one transfer moves a whole table or histogram.
const uint32_t kTableBytes = TalvorDynamicContrastVer2Algorithm::NumBins * sizeof(float);
const uint32_t kHistogramBytes = TalvorDynamicContrastVer2Algorithm::NumBins * sizeof(uint32_t);
const float kMinGain = 0.8f;
const float kMaxGain = 1.2f;

// The element types the buffer-creation checks name.
typedef uint32_t neb_uint;
typedef float neb_float;

// The list is handed over without a count, so the entry with the null name marks its end. A
// version number offered here is also the index of its holder in m_pDynamicContrast.
const NEBEnumDescriptionEntry kVersions[] = {
    {0, "GPU", nullptr},
    {-1, nullptr, nullptr},
};

// Traces a failed step (NEB_OK and NEB_REPEAT succeed) with the step's assertion.
bool TraceFailure(NEB_ERROR err, const wchar_t* text) {
    if (!vq::Failed(err)) return false;
    nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
    nebTrace(0, kScope, text);
    return true;
}

}  // namespace

// The strengths start at 0 here while the registered defaults are 1.0 and 0.5. That does no harm,
// because Execute reads the properties into these members before it uses them.
DynamicContrastFilter::DynamicContrastFilter(NEBCDevice* device)
    : NEBCFilterImpl(device),
      m_startX(0),
      m_startY(0),
      m_filterStrength(0.0f),
      m_linearStrength(0.0f),
      m_protection(true),
      m_pDynamicContrast{nullptr, nullptr},
      m_pAdjustContrastAlg(nullptr),
      m_analyzePrev(1),
      m_version(0) {
    // Static, so the table outlives the constructor and is built once for all instances. The first
    // of the three values is the default, the next two are the range. The flag after them is false
    // for Protection alone, the read-only property.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"StartX", L"Start X", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{0}),
         NEBVariant(int64_t{0}), NEBVariant(int64_t{2000}), true, nullptr},
        {L"StartY", L"Start Y", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{0}),
         NEBVariant(int64_t{0}), NEBVariant(int64_t{2000}), true, nullptr},
        {L"FilterStrength", L"FilterStrength", NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(1.0),
         NEBVariant(0.0), NEBVariant(1.0), true, nullptr},
        {L"LinearStrength", L"LinearStrength", NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(0.5),
         NEBVariant(0.0), NEBVariant(1.0), true, nullptr},
        {L"Protection", L"Protection", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(true), NEBVariant(),
         NEBVariant(), false, nullptr},
        {L"AnalyzePrev", L"Analyze previous frame histogram", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(true), NEBVariant(), NEBVariant(), true, nullptr},
        {L"Version", L"Version", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{0}), NEBVariant(),
         NEBVariant(), true, kVersions},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
    ResetState();
}

// The wait comes first because a read-back queued by the last frame writes into m_hostHistogram,
// which is part of this object and goes away with it.
DynamicContrastFilter::~DynamicContrastFilter() {
    FinishQueuedCommands();
    for (DynamicContrast*& holder : m_pDynamicContrast) {
        if (holder) holder->Release();
        holder = nullptr;
    }
    delete m_pAdjustContrastAlg;
}

float DynamicContrastFilter::ClampGain(float gain) { return std::min(std::max(gain, kMinGain), kMaxGain); }

// The zeroed histogram is what the first frame with AnalyzePrev hands to the algorithm. Clearing
// the flag also cancels the wait at the start of the next Execute, so Terminate empties the queue
// before it calls this.
void DynamicContrastFilter::ResetState() {
    std::fill(std::begin(m_hostLut), std::end(m_hostLut), 0.0f);
    std::fill(std::begin(m_hostHistogram), std::end(m_hostHistogram), 0u);
    m_readBackPending = false;
}

NEB_ERROR DynamicContrastFilter::Init() {
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) {
        // These names must match the ones the performance scopes in Execute use.
        for (const wchar_t* metric : {L"DCAll", L"DCAdjust", L"DCGainUV", L"DCHist", L"DCLut"}) counter->AddMetric(metric);
    }
    // Read here and not in Execute, so a changed Version takes effect at the next Init.
    GetProperty(L"Version", &m_version);
    // A repeated Init starts with a new algorithm object, so the curve and gain smoothed over
    // earlier frames are dropped. It must exist before the holder below, whose constructor takes
    // it.
    delete m_pAdjustContrastAlg;
    m_pAdjustContrastAlg = new TalvorDynamicContrastVer2Algorithm();
    if (!GetDevice()) return NEB_NOT_INITIALIZED;

    // Each buffer is created through a local reference and stored only on success, so a failed
    // creation leaves the member as it was.
    NEBRefPtr<NEBCBuffer> histBuf;
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(sizeof(neb_uint) * m_pAdjustContrastAlg->NumBins, 0, &histBuf));
    m_histogramBuffer = histBuf;
    NEBRefPtr<NEBCBuffer> lutBuf;
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(sizeof(neb_float) * m_pAdjustContrastAlg->NumBins, 0, &lutBuf));
    m_lutBuffer = lutBuf;

    if (m_pDynamicContrast[0]) m_pDynamicContrast[0]->Release();
    // Only slot 0 is filled; slot 1 stays null. The reference acquired below is given back by
    // Terminate, the destructor or the next Init.
    m_pDynamicContrast[0] = new DynamicContrastGpu(GetDevice(), GetPerformanceCounter(), m_pAdjustContrastAlg);
    m_pDynamicContrast[0]->Acquire();
    // Without its kernels no frame could be processed: the launchers need all three.
    const NEB_ERROR err = m_pDynamicContrast[0]->Init();
    if (TraceFailure(err, L"Init - kernel initialization failed")) return err;
    ResetState();
    return NEB_OK;
}

NEB_ERROR DynamicContrastFilter::Terminate() {
    // Nothing is released while a queued transfer or kernel may still use it.
    FinishQueuedCommands();
    for (DynamicContrast*& holder : m_pDynamicContrast) {
        if (!holder) continue;
        // Terminate drops the holder's scratch buffer while the reference held here still keeps
        // the holder alive, so it has to come before Release.
        holder->Terminate();
        holder->Release();
        holder = nullptr;
    }
    delete m_pAdjustContrastAlg;
    m_pAdjustContrastAlg = nullptr;
    ResetState();
    // Empty buffers make the readiness check in Execute fail, so frames are refused until the next
    // Init.
    m_histogramBuffer = NEBCTypedBuffer<uint32_t>();
    m_lutBuffer = NEBCTypedBuffer<float>();
    return NEB_OK;
}

NEB_ERROR DynamicContrastFilter::CopyOutsideWindow(NEBCPlane* inY, NEBCPlane* outY, NEBCPlane* inUV,
                                                   NEBCPlane* outUV) {
    NEB_ERROR err = inY->CopyTo(outY, 0, 0, 0, 0);
    if (TraceFailure(err, L"Execute - luma copy failed")) return err;
    err = inUV->CopyTo(outUV, 0, 0, 0, 0);
    if (TraceFailure(err, L"Execute - chroma copy failed")) return err;
    return NEB_OK;
}

// Checks the input and the state, reads the properties, creates the output, then makes the curve
// and queues the luma and chroma kernels. The histogram is gathered before the curve or after the
// chroma, depending on AnalyzePrev. Once the surface is created, a failing step returns its code
// with the new surface already in *out.
NEB_ERROR DynamicContrastFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"VQDynamicContrast::Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    NEBRefPtr<NEBCPlane> first = in->GetPlane(0);
    if (in->GetFormat() != NEBC_SURFACE_NV12 || !first || !in->GetPlane(NEBC_PLANE_UV)) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"VQDynamicContrast::Execute the input surface is not NV12");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    const int32_t version = m_version;
    // The version is used as an index, so it is checked against the array first. Version 1 is in
    // range but finds a null slot, and like -1 or 2 it ends in NEB_NOT_INITIALIZED.
    DynamicContrast* holder = version >= 0 && version < static_cast<int32_t>(std::size(m_pDynamicContrast))
                                  ? m_pDynamicContrast[version]
                                  : nullptr;
    if (!holder || !m_pAdjustContrastAlg || !m_histogramBuffer || !m_lutBuffer || !GetDevice()) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"VQDynamicContrast::Execute not initialized");
        return NEB_NOT_INITIALIZED;
    }

    GetProperty(L"StartX", &m_startX);
    GetProperty(L"StartY", &m_startY);
    GetProperty(L"AnalyzePrev", &m_analyzePrev);
    GetProperty(L"FilterStrength", &m_filterStrength);
    GetProperty(L"LinearStrength", &m_linearStrength);
    GetProperty(L"Protection", &m_protection);

    const NEB_ERROR result =
        GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8,
                                                       vq::PictureWidth(in, first), first->GetHeight(),
                                                       first->GetHPitch(), first->GetVPitch(), nullptr, out);
    if (TraceFailure(result, L"Execute - CreateSurface failed")) return result;
    (*out)->SetDuration(in->GetDuration());
    (*out)->SetPts(in->GetPts());

    NEBRefPtr<NEBCPlane> inY = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> outY = (*out)->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> inUV = in->GetPlane(NEBC_PLANE_UV);
    NEBRefPtr<NEBCPlane> outUV = (*out)->GetPlane(NEBC_PLANE_UV);
    // inUV is left out because the format check above has already refused an input without a
    // chroma plane.
    if (!inY || !outY || !outUV) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute - GetPlane failed");
        return NEB_FAIL;
    }
    NEBPerformanceCounter* counter = GetPerformanceCounter();
    NEBPerformanceScope all(counter, L"DCAll");

    // The window holds at least one column and one row.
    const int32_t width = inY->GetWidth(), height = inY->GetHeight();
    // A StartX of 2000 on a picture 1280 wide becomes 1279, a window of one column. The limited
    // value does not last: the next frame reads the property again.
    m_startX = std::max(m_startX, 0);
    m_startY = std::max(m_startY, 0);
    if (m_startX >= width) m_startX = width - 1;
    if (m_startY >= height) m_startY = height - 1;
    // With both starts at 0 the kernels write the whole picture and the copy is spared. Otherwise
    // it must be queued before them, or it would overwrite their result with the input.
    if (m_startX > 0 || m_startY > 0) {
        const NEB_ERROR err = CopyOutsideWindow(inY, outY, inUV, outUV);
        if (vq::Failed(err)) return err;
    }

    const NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inLuma(inY), outLuma(outY);
    const NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> inChroma(inUV), outChroma(outUV);
    NEB_ERROR err = NEB_OK;

    // The read-back the last frame queued must have landed before its histogram is used, and
    // before another read-back may write the same host copy.
    if (m_readBackPending) {
        // If the wait fails the flag stays set, so the next frame waits again before it touches
        // the host histogram.
        err = GetDevice()->Finish();
        if (TraceFailure(err, L"Execute - waiting for the histogram failed")) return err;
        m_readBackPending = false;
    }
    if (m_analyzePrev == 0) {
        NEBPerformanceScope section(counter, L"DCHist");
        err = holder->GatherHistogram(inLuma, m_histogramBuffer, m_startX, m_startY);
        if (TraceFailure(err, L"Execute - GatherHistogram failed")) return err;
        // The last argument makes the call wait, so the host copy is complete when Process reads
        // it below.
        err = m_histogramBuffer->CopyToSystemMemory(kHistogramBytes, 0, m_hostHistogram, true);
        if (TraceFailure(err, L"Execute - histogram read-back failed")) return err;
    }
    {
        NEBPerformanceScope section(counter, L"DCAdjust");
        // The limits on the start keep both factors at 1 or more, which Process requires of its
        // sample count. A 1920 x 1080 picture with StartX 960 gives 960 x 1080 = 1036800.
        const int32_t pixels = (width - m_startX) * (height - m_startY);
        // Must run before GetLut here and GetGain further down, which both hand out the state this
        // call leaves.
        m_pAdjustContrastAlg->Process(m_hostHistogram, pixels, m_filterStrength, m_linearStrength, m_protection);
        m_pAdjustContrastAlg->GetLut(m_hostLut);
        // Waited for: the next frame rewrites the host table.
        err = m_lutBuffer->CopyFromSystemMemory(kTableBytes, m_hostLut, true);
        if (TraceFailure(err, L"Execute - table upload failed")) return err;
    }
    {
        NEBPerformanceScope section(counter, L"DCLut");
        err = holder->ApplyFloatLUT(m_lutBuffer, inLuma, outLuma, m_startX, m_startY);
        if (TraceFailure(err, L"Execute - ApplyFloatLUT failed")) return err;
    }
    {
        NEBPerformanceScope section(counter, L"DCGainUV");
        // Kept in a member so that GetAppliedGain reports exactly what the kernel received.
        m_appliedGain = ClampGain(m_pAdjustContrastAlg->GetGain());
        err = holder->GainUV(inChroma, outChroma, m_appliedGain, m_startX, m_startY);
        if (TraceFailure(err, L"Execute - GainUV failed")) return err;
    }
    // Gathered from the input luma, not from the adjusted output, so the curve does not feed back
    // into its own histogram. Frame 1 leaves its histogram here, frame 2 waits for it and builds
    // its curve from it.
    if (m_analyzePrev != 0) {
        NEBPerformanceScope section(counter, L"DCHist");
        err = holder->GatherHistogram(inLuma, m_histogramBuffer, m_startX, m_startY);
        if (TraceFailure(err, L"Execute - GatherHistogram failed")) return err;
        // Queued behind the frame's kernels; the next frame waits for it.
        err = m_histogramBuffer->CopyToSystemMemory(kHistogramBytes, 0, m_hostHistogram, false);
        if (TraceFailure(err, L"Execute - histogram read-back failed")) return err;
        // Set only once the read-back is queued. After a failure above it stays false and there is
        // nothing to wait for.
        m_readBackPending = true;
    }
    // The success code of CreateSurface, which TraceFailure let pass, so it may be NEB_REPEAT as
    // well as NEB_OK.
    return result;
}

}  // namespace compute
}  // namespace neb
