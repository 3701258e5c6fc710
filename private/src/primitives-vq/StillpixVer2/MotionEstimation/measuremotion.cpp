// The motion measurement of one frame pair.
#include "StillpixVer2/MotionEstimation/measuremotion.h"

#include <algorithm>
#include <cmath>

#include "compute/computedevice.h"
#include "platform/error.h"
#include "platform/trace.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"MeasureMotion";

// Per-level buffers hold at least one record, so that a level without blocks (one above the
// start level) still gets a valid buffer.
uint32_t AtLeast(uint32_t size, uint32_t minimum) { return std::max(size, minimum); }

// Makes `buffer` again when it is missing or not `size` bytes.
NEB_ERROR EnsureBuffer(NEBCMemoryFactory* memory, uint32_t size, NEBRefPtr<NEBCBuffer>& buffer) {
    // The size must match exactly, not merely suffice: FillStructME() derives the number of
    // records from the buffer's size. A remade buffer doesn't carry over the old contents.
    if (buffer && buffer->GetSize() == size) return NEB_OK;
    return memory->CreateBuffer(size, 0, &buffer);
}

bool SameSize(NEBCPlane* plane, const MEPlan& plan) {
    return plane && static_cast<uint32_t>(plane->GetWidth()) == plan.width &&
           static_cast<uint32_t>(plane->GetHeight()) == plan.height;
}

}  // namespace

// Erases the plane's whole bound buffer, so it has to run before pixels are written;
// AllocateResources() calls it right after creating a plane. A width that is a multiple of 16,
// such as 1920, returns without clearing, while 113 (remainder 1) is cleared.
NEB_ERROR ClearLevelRows(NEBCPlane* plane) {
    if (!plane) return NEB_INVALID_PARAM;
    if (plane->GetWidth() % 16 == 0) return NEB_OK;
    NEBCPlaneBindedBuffer rows(plane, false);
    RETURN_IF_FAILED(rows.GetResult());
    const uint8_t zero = 0;
    RETURN_IF_FAILED(rows.GetBuffer()->Fill(&zero, sizeof(zero), 0, rows.GetBuffer()->GetSize()));
    return NEB_OK;
}

MeasureMotion::MeasureMotion(NEBCDevice* device, NEBPerformanceCounter* counter, const MEParams* params)
    : NEBCObjectImpl_T<MeasureMotionIf>(device, counter), m_params(params) {}

MeasureMotion::~MeasureMotion() {
    // The model holds the kernels without owning them: it goes first.
    m_pMotionModel = nullptr;
    m_pModelKernels = nullptr;
    m_pMotionSearch = nullptr;
    m_pScaling = nullptr;
}

// Hands out the planes themselves, not copies. Execute() fills only the levels up to the start
// level; PreparePyramid() doesn't scale into the higher ones.
void MeasureMotion::GetPyramid(NEBRefPtr<NEBCPlane> pyramid[kMELevelCount]) {
    for (int32_t level = 0; level < kMELevelCount; ++level) pyramid[level] = m_pSrcMENext[level];
}

// Builds the levels from coarse to fine in a scratch array, then stores them reversed, so that
// level 0 is the full frame. For 1920 x 1080 the levels become 1920 x 1080, 904 x 512, 452 x 256,
// 226 x 128 and 113 x 64. Members change only at the end, so a refused size leaves the previous
// plan whole.
NEB_ERROR MeasureMotion::ComputePlan(uint32_t W, uint32_t H) {
    if (W == m_frameWidth && H == m_frameHeight) return NEB_OK;
    if (W == 0 || H == 0) return NEB_FORMAT_NOT_SUPPORTED;

    MEPlan work[kMELevelCount];
    std::copy(std::begin(m_pMEPlan), std::end(m_pMEPlan), work);
    const float aspect = static_cast<float>(W) / static_cast<float>(H);
    uint32_t w = static_cast<uint32_t>(64.0f * aspect), h = 64;
    int32_t maxLevel = kMELevelCount - 1;
    bool done = false, reachedFull = false;
    for (int32_t i = 0; i < kMELevelCount; ++i) {
        MEPlan& plan = work[i];
        plan.width = w;
        plan.height = h;
        // A level narrower or lower than the search range has no block at all.
        if (w < static_cast<uint32_t>(plan.hsr) || h < static_cast<uint32_t>(plan.vsr)) return NEB_FORMAT_NOT_SUPPORTED;
        // The check above keeps these unsigned subtractions from wrapping. The search range is
        // taken off before dividing, and a partial block is dropped: width 452 with hsr 16 and
        // 16-pixel blocks gives 436 / 16 = 27.
        plan.blockCountX = (w - static_cast<uint32_t>(plan.hsr)) / plan.blockSizeX;
        plan.blockCountY = (h - static_cast<uint32_t>(plan.vsr)) / plan.blockSizeY;
        plan.blockCountTotal = plan.blockCountX * plan.blockCountY;
        if (done) {
            maxLevel = i;
            plan.scalingX = plan.scalingY = 1.0f;
            reachedFull = true;
            break;
        }
        const float rx = static_cast<float>(W) / static_cast<float>(w);
        const float ry = static_cast<float>(H) / static_cast<float>(h);
        // The limit of 2.7 instead of 2 avoids a tiny last step: at a ratio of 2.6, doubling would
        // leave only 1.3, so the next level is the full frame at once. One axis within the limit
        // is enough. The last step may differ per axis; from 904 x 512 to 1920 x 1080 it is 2.124
        // and 2.109.
        if (rx <= 2.0f * 1.35f || ry <= 2.0f * 1.35f) {
            plan.scalingX = rx;
            plan.scalingY = ry;
            w = W;
            h = H;
            done = true;
        } else {
            plan.scalingX = plan.scalingY = 2.0f;
            w = static_cast<uint32_t>(2.0f * static_cast<float>(w));
            h = static_cast<uint32_t>(2.0f * static_cast<float>(h));
        }
    }
    // Frames too large for ten levels.
    if (!reachedFull) return NEB_FORMAT_NOT_SUPPORTED;

    MEPlan plans[kMELevelCount];
    std::copy(std::begin(m_pMEPlan), std::end(m_pMEPlan), plans);
    // Turns the per-step scales into factors relative to the full frame; each level multiplies by
    // the finished value of the one below, so the order is upwards. For the 1920-wide frame the
    // horizontal factors are 1, 2.12, 4.25, 8.50 and 16.99.
    for (int32_t j = 0; j <= maxLevel; ++j) {
        plans[j] = work[maxLevel - j];
        plans[j].level = j;
        if (j == 0) {
            plans[j].scalingX = plans[j].scalingY = 1.0f;
        } else {
            plans[j].scalingX *= plans[j - 1].scalingX;
            plans[j].scalingY *= plans[j - 1].scalingY;
        }
    }
    const int32_t startLevel = std::min(m_startLevel, maxLevel);
    // The search runs from the start level down: the end level never lies above it.
    const int32_t endLevel = std::min(std::max(maxLevel - 2, 0), startLevel);
    // The start level gets one block more per axis than the division gave, so 20 x 11 becomes 21 x
    // 12. The total is recomputed because buffer sizes depend on it.
    MEPlan& start = plans[startLevel];
    start.blockCountX += 1;
    start.blockCountY += 1;
    start.blockCountTotal = start.blockCountX * start.blockCountY;
    for (int32_t level = endLevel; level <= startLevel; ++level) {
        if (plans[level].blockCountX == 0 || plans[level].blockCountY == 0) return NEB_FORMAT_NOT_SUPPORTED;
    }

    std::copy(std::begin(plans), std::end(plans), m_pMEPlan);
    m_maxLevel = maxLevel;
    m_startLevel = startLevel;
    m_endLevel = endLevel;
    m_frameWidth = W;
    m_frameHeight = H;
    return NEB_OK;
}

NEB_ERROR MeasureMotion::AllocateResources() {
    NEBCDevice* device = GetDevice();
    if (!device) return NEB_NOT_INITIALIZED;
    if (!m_pMotionSearch) m_pMotionSearch = new MotionSearchGPU(device, GetPerformanceCounter());
    if (!m_pScaling) m_pScaling = new ScalingGPU(device, GetPerformanceCounter());
    if (!m_pModelKernels) m_pModelKernels = new MotionModelGPU(device, GetPerformanceCounter());
    if (!m_pMotionModel) m_pMotionModel = new MotionModel(device, GetPerformanceCounter(), m_params, m_pModelKernels);

    NEBRefPtr<NEBCMemoryFactory> memory = device->GetMemoryFactory();
    for (int32_t level = 0; level <= m_maxLevel; ++level) {
        const MEPlan& plan = m_pMEPlan[level];
        const int32_t width = static_cast<int32_t>(plan.width), height = static_cast<int32_t>(plan.height);
        // The next planes are new for every frame: after a reuse the previous pyramid refers to
        // the former ones, and writing into those would overwrite it.
        RETURN_IF_FAILED(memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, width, height, 0, 0, 0,
                                             &m_pSrcMENext[level]));
        RETURN_IF_FAILED(ClearLevelRows(m_pSrcMENext[level]));
        // Made again whenever the plan of the level changed size.
        if (!SameSize(m_pSrcMEPrev[level], plan)) {
            RETURN_IF_FAILED(memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, width, height, 0, 0, 0,
                                                 &m_pSrcMEPrev[level]));
            RETURN_IF_FAILED(ClearLevelRows(m_pSrcMEPrev[level]));
        }
        const uint32_t sizeSadInfo = AtLeast(plan.blockCountTotal * uint32_t(sizeof(SADInfo)), sizeof(SADInfo));
        // Holds hsr * vsr 32-bit entries for each block, with a spare block on each axis. With hsr
        // and vsr 16 and 20 x 11 blocks that is 256 * 21 * 12 * 4 = 258048 bytes.
        const uint32_t sizeSADMap = static_cast<uint32_t>(plan.hsr * plan.vsr) * (plan.blockCountX + 1) *
                                    (plan.blockCountY + 1) * uint32_t(sizeof(uint32_t));
        const uint32_t sizeLocations =
            AtLeast(plan.blockCountTotal * uint32_t(sizeof(MELocation)), sizeof(MELocation));
        RETURN_IF_FAILED(EnsureBuffer(memory, sizeSadInfo, m_pSADInfo[level]));
        RETURN_IF_FAILED(EnsureBuffer(memory, sizeSADMap, m_pSADMap[level]));
        RETURN_IF_FAILED(EnsureBuffer(memory, sizeLocations, m_pMELocations[level]));
    }
    return NEB_OK;
}

NEB_ERROR MeasureMotion::PreparePyramid(NEBRefPtr<NEBCPlane> pPrev, NEBRefPtr<NEBCPlane> pNext) {
    const int32_t S = m_startLevel;
    // Consecutive frames: the previous frame's pyramid is the last current one.
    const bool reuse = m_lastNextPlane && static_cast<NEBCPlane*>(m_lastNextPlane) == static_cast<NEBCPlane*>(pPrev);
    // The match is by object, not by content: a plane passed as pNext must come back as pPrev with
    // its pixels unchanged, as they aren't read again. The shift has to precede
    // AllocateResources(), which replaces the planes in m_pSrcMENext.
    if (reuse) {
        for (int32_t level = 0; level <= S; ++level) m_pSrcMEPrev[level] = m_pSrcMENext[level];
    }
    RETURN_IF_FAILED(AllocateResources());
    RETURN_IF_FAILED(pNext->CopyTo(m_pSrcMENext[0], 0, 0, m_pMEPlan[0].width, m_pMEPlan[0].height));
    if (!reuse) RETURN_IF_FAILED(pPrev->CopyTo(m_pSrcMEPrev[0], 0, 0, m_pMEPlan[0].width, m_pMEPlan[0].height));
    // Each level is scaled from the one below it, so the order is upwards. It stops at the start
    // level because the search never looks higher.
    for (int32_t level = 1; level <= S; ++level) {
        RETURN_IF_FAILED(m_pScaling->Scale(m_pSrcMENext[level], m_pSrcMENext[level - 1]));
        if (!reuse) RETURN_IF_FAILED(m_pScaling->Scale(m_pSrcMEPrev[level], m_pSrcMEPrev[level - 1]));
    }
    m_lastNextPlane = pNext;
    return NEB_OK;
}

NEB_ERROR MeasureMotion::FillStructME(STRUCT_ME* result, NEBCBuffer* sads, const MEPlan& plan) {
    const uint32_t count = sads->GetSize() / sizeof(SADInfo);
    std::shared_ptr<SADInfo[]> saddata(new SADInfo[count]);
    // Read back before any field is written, so a failed copy leaves the result untouched.
    RETURN_IF_FAILED(sads->CopyToSystemMemory(sads->GetSize(), 0, saddata.get(), true));
    // Converts level pixels to frame pixels and drops the fraction: a 16-pixel block at a factor
    // of 4.3 becomes 68.
    result->blockWidth = static_cast<int32_t>(static_cast<float>(plan.blockSizeX) * plan.scalingX);
    result->blockHeight = static_cast<int32_t>(static_cast<float>(plan.blockSizeY) * plan.scalingY);
    result->blockCountX = static_cast<int32_t>(plan.blockCountX);
    result->blockCountY = static_cast<int32_t>(plan.blockCountY);
    result->frameWidth = static_cast<int32_t>(m_frameWidth);
    result->frameHeight = static_cast<int32_t>(m_frameHeight);
    result->levelWidth = static_cast<int32_t>(plan.width);
    result->levelHeight = static_cast<int32_t>(plan.height);
    result->frameType = m_frameTypeCode;
    result->hsr = plan.hsr;
    result->vsr = plan.vsr;
    // The bounds are scaled to frame pixels and truncated toward zero: with hsr 16 the level
    // bounds are -31 and 30, and a factor of 4.5 makes them -139 and 135.
    result->minDx = static_cast<int32_t>(static_cast<float>(1 - 2 * plan.hsr) * plan.scalingX);
    result->maxDx = static_cast<int32_t>(static_cast<float>(2 * plan.hsr - 2) * plan.scalingX);
    result->minDy = static_cast<int32_t>(static_cast<float>(1 - 2 * plan.vsr) * plan.scalingY);
    result->maxDy = static_cast<int32_t>(static_cast<float>(2 * plan.vsr - 2) * plan.scalingY);
    // The result shares ownership of this host copy, so it doesn't depend on the device buffer,
    // which later frames reuse.
    result->saddata = saddata;
    result->startLevel = m_startLevel;
    result->endLevel = m_endLevel;
    std::copy(std::begin(m_pMEPlan), std::end(m_pMEPlan), result->plans);
    return NEB_OK;
}

NEB_ERROR MeasureMotion::Execute(NEBRefPtr<NEBCPlane> pPrev, NEBRefPtr<NEBCPlane> pNext, STRUCT_ME* result,
                                 int32_t frameTypeCode) {
    if (!pPrev || !pNext || !result) return NEB_INVALID_PARAM;
    const uint32_t width = static_cast<uint32_t>(pNext->GetWidth()), height = static_cast<uint32_t>(pNext->GetHeight());
    if (pPrev->GetWidth() != pNext->GetWidth() || pPrev->GetHeight() != pNext->GetHeight()) {
        nebTrace(0, kScope, L"Execute - the two frames differ in size");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    m_frameTypeCode = frameTypeCode;
    // The plan comes first, because PreparePyramid() sizes planes and buffers from it and uses the
    // start level it sets.
    if (ComputePlan(width, height) != NEB_OK) {
        nebTrace(0, kScope, L"Execute - no level of %ux%u planes holds a whole block", width, height);
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    if (PreparePyramid(pPrev, pNext) != NEB_OK) return NEB_FAIL;

    const int32_t S = m_startLevel, E = m_endLevel;
    // Without seeds the search would start from locations never written.
    RETURN_IF_FAILED(m_pMotionModel->GenInitialMEPredictedLocations(&m_pMEPlan[S], m_pMELocations[S]));
    bool searched = nebCheckResult(
        __FILE__, __LINE__,
        "m_pMotionSearch->Search(m_pSADInfo[level], m_pSADMap[level], m_pSrcMEPrev[level], m_pSrcMENext[level], "
        "&m_pMEPlan[level], m_pMELocations[level])",
        m_pMotionSearch->Search(m_pSADInfo[S], m_pSADMap[S], m_pSrcMEPrev[S], m_pSrcMENext[S], &m_pMEPlan[S],
                                m_pMELocations[S]),
        0, kScope, L"");
    // Goes from coarse to fine: the records found one level up give the start locations here. With
    // start level 3 and end level 2 this runs once; when both are equal it doesn't run. A failed
    // search ends the loop before its records can seed another level.
    for (int32_t level = S - 1; searched && level >= E; --level) {
        RETURN_IF_FAILED(m_pMotionModel->GenMEPredictedLocationsSimplified(
            m_pSADInfo[level + 1], &m_pMEPlan[level], &m_pMEPlan[level + 1], m_pMELocations[level]));
        searched = nebCheckResult(
            __FILE__, __LINE__,
            "m_pMotionSearch->Search(m_pSADInfo[level], m_pSADMap[level], m_pSrcMEPrev[level], "
            "m_pSrcMENext[level], &m_pMEPlan[level], m_pMELocations[level])",
            m_pMotionSearch->Search(m_pSADInfo[level], m_pSADMap[level], m_pSrcMEPrev[level], m_pSrcMENext[level],
                                    &m_pMEPlan[level], m_pMELocations[level]),
            0, kScope, L"");
    }
    if (!searched) return NEB_FAIL;
    if (FillStructME(result, m_pSADInfo[E], m_pMEPlan[E]) != NEB_OK) return NEB_FAIL;
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
