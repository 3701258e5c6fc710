// The block search and the motion model of the motion estimation.
#include "StillpixVer2/MotionEstimation/motionsearch.h"

#include <algorithm>
#include <cmath>

#include "compute/computedevice.h"
#include "platform/error.h"
#include "toolkit/computehostbuffer.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

// Sets a two-dimensional launch and queues it; an empty range queues nothing (OpenCL refuses a
// launch of no items).
NEB_ERROR Launch(NEBCKernel* kernel, uint32_t countX, uint32_t countY, uint32_t localX, uint32_t localY) {
    if (countX == 0 || countY == 0) return NEB_OK;
    // The ranges are rounded up to whole work-groups, which OpenCL 1.x demands. With groups of 8,
    // 30 by 17 blocks become 32 by 24 items, so some items have no block of their own.
    const size_t pGlobalThreads[3] = {Utility::AlignValue(countX, localX), Utility::AlignValue(countY, localY), 1};
    const size_t pLocalThreads[3] = {localX, localY, 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(2, 0, pGlobalThreads, pLocalThreads));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

}  // namespace

// ---- search ------------------------------------------------------------------------------------

NEB_ERROR MotionSearchGPU::Search(NEBCBuffer* pSADInfo, NEBCBuffer* pSADMap, NEBCPlane* prevPlane,
                                  NEBCPlane* nextPlane, const MEPlan* pMEPlan, NEBCBuffer* pLocations) {
    // Queues the search of one level. The locations have to be filled beforehand, by the initial
    // seeding on the start level or by the prediction on a finer one.
    if (!pSADInfo || !pSADMap || !prevPlane || !nextPlane || !pMEPlan || !pLocations) return NEB_INVALID_PARAM;
    // The current level in 16-byte texels, the previous one in 4-byte texels, both over the
    // planes' own memory.
    NEBRefPtr<NEBCPlane> next;
    RETURN_IF_FAILED(nextPlane->ToPlane(NEBC_PLANE_RGBA, NEBC_UNSIGNED_INT32, &next));
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> prevView(prevPlane);
    RETURN_IF_FAILED(prevView.GetResult());
    NEBCPlane* prev = prevView.Get();

    // The value is hsr * (blockCountX + 1) / 4, one block's share more than the grid needs. With
    // hsr 16 and 120 blocks in a row it is (1920 + 16) / 4 = 484.
    const int32_t widthSADMap =
        static_cast<int32_t>((pMEPlan->blockCountX * static_cast<uint32_t>(pMEPlan->hsr) +
                              static_cast<uint32_t>(pMEPlan->hsr)) / 4);
    // The minus applies before the division, which truncates toward zero: 16 gives -8. For an even
    // range this exactly cancels the hsr / 2 that PredictLocation adds to a block's position.
    const int32_t offsetX = -pMEPlan->hsr / 2;
    const int32_t offsetY = -pMEPlan->vsr / 2;
    // The threshold handed to the kernel is the plan's horizontal search range, not the
    // "ME.sadMin" property.
    const uint32_t sadMin = static_cast<uint32_t>(pMEPlan->hsr);

    // Fetched on the first search and reused afterwards. The member is assigned last, so after a
    // failed fetch it stays null and the next search tries again.
    if (!m_kernel) {
        NEBRefPtr<NEBCKernel> kernel;
        RETURN_IF_FAILED(
            GetDevice()->GetKernelFactory()->GetKernel("MotionSearch", ProgramIdStillpixVer2MotionSearchCL, &kernel));
        kernel->SetPerformanceCounter(GetPerformanceCounter());
        m_kernel = kernel;
    }
    NEBCKernel* kernel = m_kernel;
    // Arguments are numbered in the order they are set, so this sequence has to match the kernel's
    // parameter list; an insertion in the middle shifts all that follow.
    uint32_t argIndex = 0;
    RETURN_IF_FAILED(kernel->SetArgPlane(argIndex++, next));
    RETURN_IF_FAILED(kernel->SetArgPlane(argIndex++, prev));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pLocations));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, widthSADMap));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, offsetX));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, offsetY));
    RETURN_IF_FAILED(kernel->SetArgFloat(argIndex++, pMEPlan->scalingX));
    RETURN_IF_FAILED(kernel->SetArgFloat(argIndex++, pMEPlan->scalingY));
    RETURN_IF_FAILED(kernel->SetArgBlob(argIndex++, sizeof(uint32_t), &sadMin));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pSADInfo));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pSADMap));
    // One work-group per block.
    const uint32_t localX = static_cast<uint32_t>(pMEPlan->localSizeX);
    const uint32_t localY = static_cast<uint32_t>(pMEPlan->localSizeY);
    // The item counts are already multiples of the group size, so Launch adds nothing: 120 blocks
    // with a local width of 8 give 960 items, or 120 groups in a row. The model kernels differ in
    // launching one item per block.
    return Launch(kernel, pMEPlan->blockCountX * localX, pMEPlan->blockCountY * localY, localX, localY);
}

// ---- model formulas ----------------------------------------------------------------------------

MVELEMENT FitMotionVector(const SADInfo& s, const MEPlan& plan, int32_t deepnessFloor) {
    // Turns one search record into a weighted pair of points in coordinates independent of the
    // level's resolution. That lets PredictLocation apply a vector found on one level to another.
    const float w = static_cast<float>(plan.width), h = static_cast<float>(plan.height);
    // Deepness measures how far the best match stands out from the worst candidate. The floor
    // keeps nearly flat blocks from earning a large weight through a tiny divisor, and a positive
    // floor also rules out division by zero.
    int32_t deepness = s.maxSAD - s.bestSAD;
    if (deepnessFloor > deepness) deepness = deepnessFloor;
    // With best 1000, next best 1400 and maximum 5000 the deepness is 4000. A floor of 8192
    // replaces it and the weight is 400 / 8192, about 0.049, instead of 0.1.
    float weight = static_cast<float>(s.nextBestSAD - s.bestSAD) / static_cast<float>(deepness);
    // A record flagged atLimit keeps its vector but counts for next to nothing. The minimum only
    // lowers the weight, so one that is already smaller is left alone.
    if (s.atLimit != 0) weight = std::fmin(weight, 1.0e-7f);
    MVELEMENT e{};
    e.weight = weight;
    // The origin moves to the picture's centre, so x from 0 to the width becomes -0.5 to 0.5.
    e.x0 = static_cast<float>(s.x) / w - 0.5f;
    // Divided by the width as well, not the height, so that one unit is the same distance on both
    // axes. On a 480 by 270 level, y runs from -0.28125 to 0.28125.
    e.y0 = static_cast<float>(s.y) / w - (h * 0.5f) / w;
    // Displacements are stored in half pixels. A dx of 6 on a level 480 wide is 3 pixels, or
    // 0.00625 in these units, which becomes 6 pixels on a level 960 wide.
    e.x1 = static_cast<float>(s.dx) / 2.0f / w + e.x0;
    e.y1 = static_cast<float>(s.dy) / 2.0f / w + e.y0;
    e.valid = 1;
    e.atLimit = s.atLimit != 0 ? 1 : 0;
    return e;
}

// Seeds a block of the finer level with the vector of the coarser block that covers it. The list
// must hold the complete coarser grid, with at least one row and one column, or the clamped index
// falls outside it.
MELocation PredictLocation(int32_t bx, int32_t by, const MEPlan& finer, const MEPlan& coarser,
                           const MVELEMENT* list) {
    const int32_t width = static_cast<int32_t>(finer.width), height = static_cast<int32_t>(finer.height);
    // The coarser block over this one; at the right and bottom edges it can lie one past the
    // coarser grid, whose vectors were never fitted.
    const int32_t pbx = std::min((bx * static_cast<int32_t>(coarser.width)) / width,
                                 static_cast<int32_t>(coarser.blockCountX) - 1);
    // Multiplying before dividing keeps the ratio of the heights from truncating to 0. With finer
    // height 72, coarser height 36 and 4 coarser rows, row 8 gives 8 * 36 / 72 = 4, which is
    // clamped to 3.
    const int32_t pby = std::min((by * static_cast<int32_t>(coarser.height)) / height,
                                 static_cast<int32_t>(coarser.blockCountY) - 1);
    // Row by row, the same order in which FitToMotionVectorField writes the list.
    const MVELEMENT& e = list[pby * static_cast<int32_t>(coarser.blockCountX) + pbx];
    // The width scales both components, because FitMotionVector divided both by the width; using
    // the height for dy would shorten vertical motion on a wide picture.
    const float w = static_cast<float>(finer.width);
    MELocation location;
    // The position is the block's corner moved by half the search range. The offsets computed in
    // Search are the negatives of these halves.
    location.x = bx * static_cast<int32_t>(finer.blockSizeX) + finer.hsr / 2;
    location.y = by * static_cast<int32_t>(finer.blockSizeY) + finer.vsr / 2;
    // The cast truncates toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
    location.dx = static_cast<int32_t>((e.x1 - e.x0) * w);
    location.dy = static_cast<int32_t>((e.y1 - e.y0) * w);
    return location;
}

// ---- model kernels -----------------------------------------------------------------------------

NEB_ERROR MotionModelGPU::Fetch(NEBRefPtr<NEBCKernel>& kernel, const char* name) {
    // The three kernels come from one program and are fetched separately, each when first needed.
    // The caller's member is filled only after success, so a failed fetch is repeated on the next
    // call.
    if (kernel) return NEB_OK;
    NEBRefPtr<NEBCKernel> fetched;
    RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(name, ProgramIdStillpixVer2MotionModel, &fetched));
    fetched->SetPerformanceCounter(GetPerformanceCounter());
    kernel = fetched;
    return NEB_OK;
}

// Seeds the level where the search starts, which has no coarser result to draw on; hence only the
// level's own sizes are passed, with no vector list and no search range.
NEB_ERROR MotionModelGPU::GenInitialMEPredictedLocations(const MEPlan* pMECurrPlan, NEBCBuffer* pLocations) {
    if (!pMECurrPlan || !pLocations) return NEB_INVALID_PARAM;
    RETURN_IF_FAILED(Fetch(m_initialKernel, "GenInitialMEPredictedLocations"));
    NEBCKernel* kernel = m_initialKernel;
    uint32_t argIndex = 0;
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->width));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->height));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockCountX));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockCountY));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockSizeX));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockSizeY));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pLocations));
    // One item per block, in groups of 8 by 8. The range is rounded up, so items beyond the grid
    // exist whenever a count is not a multiple of 8; the block counts passed above mark where the
    // grid ends.
    return Launch(kernel, pMECurrPlan->blockCountX, pMECurrPlan->blockCountY, 8, 8);
}

// The plan must be that of the level the records were measured on, since its width normalizes the
// vectors. The floor has the role described in FitMotionVector.
NEB_ERROR MotionModelGPU::FitToMotionVectorField(NEBCBuffer* pSADInfoIn, const MEPlan* pMEPrevPlan,
                                                 int32_t deepnessFloor, NEBCBuffer* pMVL) {
    if (!pSADInfoIn || !pMEPrevPlan || !pMVL) return NEB_INVALID_PARAM;
    RETURN_IF_FAILED(Fetch(m_fitKernel, "FitToMotionVectorField"));
    NEBCKernel* kernel = m_fitKernel;
    uint32_t argIndex = 0;
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->width));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->height));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->blockCountX));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->blockCountY));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, deepnessFloor));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pSADInfoIn));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pMVL));
    return Launch(kernel, pMEPrevPlan->blockCountX, pMEPrevPlan->blockCountY, 8, 8);
}

// Reads the list that FitToMotionVectorField writes, so the fit for pMEPrevPlan has to be queued
// first. The current plan is the finer level being seeded, the previous plan the coarser one
// already searched.
NEB_ERROR MotionModelGPU::GenMEPredictedLocationsSimplified(const MEPlan* pMECurrPlan, const MEPlan* pMEPrevPlan,
                                                            NEBCBuffer* pLocations, NEBCBuffer* pMVL) {
    if (!pMECurrPlan || !pMEPrevPlan || !pLocations || !pMVL) return NEB_INVALID_PARAM;
    RETURN_IF_FAILED(Fetch(m_predictKernel, "GenMEPredictedLocationsSimplified"));
    NEBCKernel* kernel = m_predictKernel;
    uint32_t argIndex = 0;
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->width));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->height));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockCountX));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockCountY));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockSizeX));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->blockSizeY));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->hsr));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMECurrPlan->vsr));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->width));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->height));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->blockCountX));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pLocations));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, pMVL));
    // The coarser row count, so that the kernel keeps its reads inside the fitted grid.
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, pMEPrevPlan->blockCountY));
    return Launch(kernel, pMECurrPlan->blockCountX, pMECurrPlan->blockCountY, 8, 8);
}

// ---- model on the host -------------------------------------------------------------------------

NEB_ERROR MotionModelCPU::GenInitialMEPredictedLocations(const MEPlan* plan, NEBCBuffer* locations) {
    // Host counterpart of the kernel of the same name, filling the buffer row by row.
    if (!plan || !locations) return NEB_INVALID_PARAM;
    NEBCHostBuffer<MELocation> host(locations, true);
    MELocation* out = host.GetData();
    // Counted in whole records; a partial record at the end of the buffer is ignored.
    const uint32_t capacity = locations->GetSize() / sizeof(MELocation);
    // If the host data is null the loop never runs, and the call still returns NEB_OK with nothing
    // written.
    for (uint32_t by = 0; out && by < plan->blockCountY; ++by)
        for (uint32_t bx = 0; bx < plan->blockCountX; ++bx) {
            const uint32_t i = by * plan->blockCountX + bx;
            // A buffer shorter than the grid is filled as far as it reaches, and the remaining
            // blocks are skipped.
            if (i >= capacity) continue;
            // Every block starts with zero motion at its own corner. Unlike PredictLocation, no
            // half search range is added: block (2, 1) of size 16 by 16 gets (32, 16, 0, 0).
            out[i] = MELocation{static_cast<int32_t>(bx * plan->blockSizeX),
                                static_cast<int32_t>(by * plan->blockSizeY), 0, 0};
        }
    return NEB_OK;
}

// Applies FitMotionVector to each record on the host. Records and vectors share one index, so the
// list keeps the grid's row order that the prediction relies on.
NEB_ERROR MotionModelCPU::FitToMotionVectorField(NEBCBuffer* sadInfo, const MEPlan* plan, int32_t deepnessFloor,
                                                 NEBCBuffer* list) {
    if (!sadInfo || !plan || !list) return NEB_INVALID_PARAM;
    NEBCHostBuffer<SADInfo> records(sadInfo, false);
    NEBCHostBuffer<MVELEMENT> host(list, true);
    // The smallest of the plan's block count and the two capacities, so neither buffer is passed
    // when one is shorter than the plan.
    const uint32_t count = std::min({plan->blockCountTotal, sadInfo->GetSize() / uint32_t(sizeof(SADInfo)),
                                     list->GetSize() / uint32_t(sizeof(MVELEMENT))});
    const SADInfo* in = records.GetData();
    MVELEMENT* out = host.GetData();
    for (uint32_t i = 0; in && out && i < count; ++i) {
        const MVELEMENT e = FitMotionVector(in[i], *plan, deepnessFloor);
        // The reserved fields keep what the list held.
        out[i].weight = e.weight;
        out[i].x0 = e.x0;
        out[i].y0 = e.y0;
        out[i].x1 = e.x1;
        out[i].y1 = e.y1;
        out[i].valid = e.valid;
        out[i].atLimit = e.atLimit;
    }
    return NEB_OK;
}

// Applies PredictLocation to each finer block, using the list a fit over the coarser plan has left
// behind.
NEB_ERROR MotionModelCPU::GenMEPredictedLocationsSimplified(const MEPlan* finer, const MEPlan* coarser,
                                                            NEBCBuffer* locations, NEBCBuffer* list) {
    if (!finer || !coarser || !locations || !list) return NEB_INVALID_PARAM;
    NEBCHostBuffer<MVELEMENT> vectors(list, false);
    NEBCHostBuffer<MELocation> host(locations, true);
    const uint32_t fitted = list->GetSize() / sizeof(MVELEMENT);
    const uint32_t capacity = locations->GetSize() / sizeof(MELocation);
    const MVELEMENT* in = vectors.GetData();
    MELocation* out = host.GetData();
    // PredictLocation may read any cell of the coarser grid, so a list too short for all of it is
    // not used at all. An empty grid would turn the clamped index into -1. In these cases the
    // locations stay as they were and the call returns NEB_OK.
    if (!in || !out || coarser->blockCountX == 0 || coarser->blockCountY == 0 ||
        coarser->blockCountX * coarser->blockCountY > fitted)
        return NEB_OK;
    for (uint32_t by = 0; by < finer->blockCountY; ++by)
        for (uint32_t bx = 0; bx < finer->blockCountX; ++bx) {
            const uint32_t i = by * finer->blockCountX + bx;
            // Only the output needs a check for each block; reads from the list were covered by
            // the test above.
            if (i < capacity)
                out[i] = PredictLocation(static_cast<int32_t>(bx), static_cast<int32_t>(by), *finer, *coarser, in);
        }
    return NEB_OK;
}

// ---- model -------------------------------------------------------------------------------------

MotionModel::MotionModel(NEBCDevice* device, NEBPerformanceCounter* counter, const MEParams* params,
                         MotionModelKernels* kernels)
    : NEBCObjectImpl_T<NEBCObject>(device, counter),
      m_kernels(kernels),
      m_tp_min_max_sad(params ? params->stabilization.tp_min_max_sad : StabilizationSettings().tp_min_max_sad) {
    // Traced only: without a list the first prediction makes one.
    if (!GetDevice()) return;
    // Room for 1920 * 1088 / 32 / 32 = 2040 vectors, a grid of 60 by 34 blocks. Coarser levels
    // with up to that many blocks need no further allocation.
    const NEB_ERROR err =
        GetDevice()->GetMemoryFactory()->CreateBuffer((1920 * 1088 / 32 / 32) * sizeof(MVELEMENT), 0, &m_mvl);
    nebCheckResult(__FILE__, __LINE__,
                   "GetDevice()->GetMemoryFactory()->CreateBuffer((1920*1088/32/32)*sizeof(MVELEMENT), 0, &m_mvl)",
                   err, 0, L"MotionModel", L"");
    // A null list counts as size 0 in the prediction, which then allocates one of the size it
    // needs.
    if (err != NEB_OK) m_mvl = nullptr;
}

// Needs no vector list, so it works even when the allocation in the constructor failed.
NEB_ERROR MotionModel::GenInitialMEPredictedLocations(const MEPlan* plan, NEBCBuffer* locations) {
    if (!m_kernels) return NEB_NOT_INITIALIZED;
    return m_kernels->GenInitialMEPredictedLocations(plan, locations);
}

// Runs fit and prediction as one step: the coarser level's records become vectors in m_mvl, which
// then seed the finer level's locations. The record and location buffers are checked for null by
// the kernels called here.
NEB_ERROR MotionModel::GenMEPredictedLocationsSimplified(NEBCBuffer* pSADInfoIn, const MEPlan* pMECurrPlan,
                                                         const MEPlan* pMEPrevPlan, NEBCBuffer* meLocations) {
    if (!m_kernels || !pMECurrPlan || !pMEPrevPlan) return NEB_INVALID_PARAM;
    const uint32_t newSize = pMEPrevPlan->blockCountTotal * static_cast<uint32_t>(sizeof(MVELEMENT));
    const uint32_t size = m_mvl ? m_mvl->GetSize() : 0;
    // The list only grows: 8160 blocks replace the initial 2040 entries, and a later, smaller plan
    // keeps the larger buffer. Old contents need not be carried over, because the fit writes the
    // list before the prediction reads it.
    if (newSize > size) RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(newSize, 0, &m_mvl));
    // The fit takes the coarser plan and must precede the prediction, or the locations would come
    // from another level's vectors. The floor was copied from the settings at construction, so
    // changing it takes a new MotionModel.
    RETURN_IF_FAILED(m_kernels->FitToMotionVectorField(pSADInfoIn, pMEPrevPlan, m_tp_min_max_sad, m_mvl));
    RETURN_IF_FAILED(m_kernels->GenMEPredictedLocationsSimplified(pMECurrPlan, pMEPrevPlan, meLocations, m_mvl));
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
