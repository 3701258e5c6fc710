// The deblocking filter.
#include "Deblocking/deblockingfilter.h"

#include <iterator>
#include <memory>
#include <vector>

#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DeblockingFilter";
// Block buffers are counted in units of this size, and the kernel holder is built with the same
// number and divides by it at launch, so buffer sizes and launches agree as long as both take it
// from here.
const int32_t kBlockSize = 8;

const NEBEnumDescriptionEntry kKernelTypes[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

// The kernel-type properties in step order.
const wchar_t* const kKernelTypeNames[4] = {L"BlockDetectKernelType", L"WeightMapKernelType",
                                            L"VerticalFilterKernelType", L"HorizontalFilterKernelType"};

using vq::Failed;

// Traces a failed step under the filter's scope; true when `err` is a failure.
bool TraceFailure(NEB_ERROR err, const wchar_t* text) { return vq::TraceFailure(kScope, err, text); }

}  // namespace

DeblockingFilter::DeblockingFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
    static NEBPropertyInfoImpl s_properties[] = {
        {L"DeblockingSlider", L"DeblockingSlider", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(int64_t{50}), NEBVariant(int64_t{0}), NEBVariant(int64_t{100}), true, nullptr},
        {kKernelTypeNames[0], L"Block detection kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {kKernelTypeNames[1], L"Weight Map kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {kKernelTypeNames[2], L"Vertical kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {kKernelTypeNames[3], L"Horizontal kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"DrawBlockMap", L"DrawBlockMap", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false),
         NEBVariant(), NEBVariant(), true, nullptr},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

DeblockingFilter::~DeblockingFilter() {
    // Kernels are queued without waiting, so the queue is finished before the holders go, and
    // before the buffer members go after this body.
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, false);
}

NEB_ERROR DeblockingFilter::Init() {
    // Buffers and count are cleared together: with a count of 0, the next frame that has a whole
    // block makes all six buffers again.
    m_pVFlag = m_pHFlag = m_pWeightsV = m_pWeightsH = m_pWeightsVOut = m_pWeightsHOut = nullptr;
    m_blockCount = m_width = m_height = m_pitchY = m_pitchUV = 0;
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) {
        for (const wchar_t* metric : {L"Detect", L"WeightMap", L"VertFilter", L"HorFilter"}) counter->AddMetric(metric);
    }
    // A repeated Init replaces the former holder; on the first one the slot is null, which delete
    // accepts. Slot 0 is the one filled here, and Holder answers null for a type whose slot is
    // empty.
    delete m_pKernels[0];
    m_pKernels[0] = new DeblockingKernelsGPU(GetDevice(), GetPerformanceCounter(), kBlockSize);
    m_pKernels[0]->Init();
    return NEB_OK;
}

NEB_ERROR DeblockingFilter::Terminate() {
    // The wait comes first, since queued commands may still use the buffers and kernels that the
    // next lines let go.
    FinishQueuedCommands();
    m_blockCount = m_width = m_height = 0;
    m_pVFlag = m_pHFlag = m_pWeightsV = m_pWeightsH = m_pWeightsVOut = m_pWeightsHOut = nullptr;
    vq::ReleaseKernelHolders(m_pKernels, true);
    return NEB_OK;
}

void DeblockingFilter::ReadParams() {
    // These defaults stand whenever GetProperty leaves its output untouched.
    int64_t slider = 50, type = 0;
    bool draw = false;
    GetProperty(L"DeblockingSlider", &slider);
    GetProperty(L"DrawBlockMap", &draw);
    m_sliderValue = static_cast<int32_t>(slider);
    m_drawBlockMap = draw;
    for (int i = 0; i < 4; ++i) {
        // Set back on each round, so that a read that writes nothing yields type 0 and not the
        // type of the step before.
        type = 0;
        GetProperty(kKernelTypeNames[i], &type);
        m_kernelType[i] = static_cast<int32_t>(type);
    }
}

NEB_ERROR DeblockingFilter::InitResource(NEBCSurface* in) {
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> chroma = in->GetPlane(NEBC_PLANE_UV);
    const int32_t width = luma->GetWidth(), height = luma->GetHeight();
    // Both divisions round down before the product: 1918 x 1080 gives 239 * 135 = 32265 blocks,
    // and the 6 columns left over belong to none.
    const int32_t blocks = static_cast<int32_t>(static_cast<uint32_t>(width) / kBlockSize *
                                                (static_cast<uint32_t>(height) / kBlockSize));
    // The count alone decides: going from 1280 x 720 to 720 x 1280 keeps the buffers, as 160 * 90
    // and 90 * 160 both make 14400 entries.
    if (blocks != m_blockCount) {
        // std::addressof reaches the smart pointer object itself; its own & gives the raw pointer
        // slot inside, which is what CreateBuffer is passed below.
        NEBRefPtr<NEBCBuffer>* buffers[] = {std::addressof(m_pVFlag),      std::addressof(m_pHFlag),
                                            std::addressof(m_pWeightsV),   std::addressof(m_pWeightsH),
                                            std::addressof(m_pWeightsVOut), std::addressof(m_pWeightsHOut)};
        for (auto* buffer : buffers) *buffer = nullptr;
        m_blockCount = 0;
        if (blocks > 0) {
            NEBRefPtr<NEBCMemoryFactory> memory = GetDevice()->GetMemoryFactory();
            const std::vector<int32_t> zeros(static_cast<size_t>(blocks), 0);
            // Four bytes a block: 1920 x 1080 has 240 * 135 = 32400 blocks, so each buffer takes
            // 129600 bytes.
            const uint32_t size = static_cast<uint32_t>(zeros.size() * sizeof(int32_t));
            for (auto* buffer : buffers) {
                NEB_ERROR err = memory->CreateBuffer(size, zeros.data(), &*buffer);
                if (!Failed(err)) err = (*buffer)->CopyFromSystemMemory(size, zeros.data(), true);
                if (Failed(err)) {
                    // No count without all six buffers: the next frame tries again.
                    for (auto* made : buffers) *made = nullptr;
                    return err;
                }
            }
        }
        m_blockCount = blocks;
    }
    // Stored on each frame, outside the branch, because size and pitch can change while the block
    // count stays the same.
    m_width = width;
    m_height = height;
    m_pitchY = luma->GetHPitch();
    m_pitchUV = chroma->GetHPitch();
    return NEB_OK;
}

// Maps a step to the holder of its chosen kernel type. The type comes from a property, so it is
// range-checked before it indexes the array; null means out of range or an empty slot.
DeblockingKernels* DeblockingFilter::Holder(int32_t step) const {
    const int32_t type = m_kernelType[step];
    return type >= 0 && type < static_cast<int32_t>(std::size(m_pKernels)) ? m_pKernels[type] : nullptr;
}

NEB_ERROR DeblockingFilter::RunSteps(NEBCBuffer* y, NEBCBuffer* uv) {
    // All four holders are checked before anything is queued, so a missing one for the last step
    // stops the frame before the first kernel runs.
    for (int32_t step = 0; step < 4; ++step) {
        if (!Holder(step)) {
            nebGatedAssert("exp_res", __FILE__, __LINE__);
            nebTrace(0, kScope, L"DeblockingFilter - no kernels");
            return NEB_NOT_INITIALIZED;
        }
    }
    NEBPerformanceCounter* counter = GetPerformanceCounter();
    NEB_ERROR err;
    {
        // The braces end each timing section before the error check; the metric names are those
        // Init added to the counter.
        NEBPerformanceScope section(counter, L"Detect");
        err = Holder(0)->DetectBlocks(y, m_pVFlag, m_pHFlag, m_pWeightsV, m_pWeightsH, m_width, m_height, m_pitchY,
                                      m_startX, m_startY, m_sliderValue);
    }
    if (Failed(err)) return err;
    {
        NEBPerformanceScope section(counter, L"WeightMap");
        // The smoothed weights go to buffers of their own because each block reads its neighbours'
        // raw values; in place, some blocks would read weights already smoothed.
        err = Holder(1)->DetectBlocksPass2(m_pWeightsV, m_pWeightsH, m_pWeightsVOut, m_pWeightsHOut, m_width,
                                           m_height);
    }
    if (Failed(err)) return err;
    {
        NEBPerformanceScope section(counter, L"VertFilter");
        err = Holder(2)->VerticalRemoval(y, uv, m_pVFlag, m_pWeightsVOut, m_width, m_height, m_pitchY, m_pitchUV,
                                         m_startX, m_startY, m_drawBlockMap);
    }
    if (Failed(err)) return err;
    NEBPerformanceScope section(counter, L"HorFilter");
    // Works on pixels the vertical step has already changed, while its flags and weights still
    // come from the detection on the unfiltered luma.
    return Holder(3)->HorizontalRemoval(y, uv, m_pHFlag, m_pWeightsHOut, m_width, m_height, m_pitchY, m_pitchUV,
                                        m_startX, m_startY, m_drawBlockMap);
}

NEB_ERROR DeblockingFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"DeblockingFilter::Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> chroma = in->GetPlane(NEBC_PLANE_UV);
    if (!luma || !chroma) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"DeblockingFilter - the surface is not NV12");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    ReadParams();
    NEB_ERROR err = InitResource(in);
    if (TraceFailure(err, L"DeblockingFilter - InitResource Failed")) return err;

    // A picture less than 8 pixels wide or high has no whole block: the kernels are skipped and
    // the surface goes back unchanged with NEB_OK.
    if (m_blockCount > 0) {
        NEBRefPtr<NEBCBuffer> y, uv;
        err = luma->ToBuffer(&y);
        if (TraceFailure(err, L"DeblockingFilter - PlaneToBuffer Y Failed")) return err;
        err = chroma->ToBuffer(&uv);
        if (TraceFailure(err, L"Execute - PlaneToBuffer UV Failed")) return err;
        err = RunSteps(y, uv);
        // No trace here: RunSteps or the kernel holder has already traced the failure.
        if (Failed(err)) return err;
        err = luma->FromBuffer(y, luma->GetHPitch());
        if (TraceFailure(err, L"Execute - Plane::FromBuffer Y Failed")) return err;
        err = chroma->FromBuffer(uv, chroma->GetHPitch());
        if (TraceFailure(err, L"Execute - Plane::FromBuffer NV Failed")) return err;
    }
    // Input and output are the same object, so the caller gets a reference of its own to release.
    in->Acquire();
    *out = in;
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
