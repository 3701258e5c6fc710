#pragma once
// The block search and the prediction of its start locations, per pyramid level.
//  - MotionSearchGPU runs "MotionSearch": for every block of a level the best displacement
//    between the current and the previous level around the block's location, as a SADInfo
//    record, and the block's SAD map.
//  - MotionModel seeds the coarsest searched level and, for every finer level, fits a vector
//    field (MVELEMENT list) to the SADInfo records of the level above and takes each block's
//    predicted displacement from it, through a MotionModelKernels implementation: the three
//    kernels of MotionModelGPU, or MotionModelCPU, the same operations on the host, which is
//    what the kernels must compute.
#include <cstdint>

#include "StillpixVer2/stabilizationrecords.h"
#include "compute/computebuffer.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

class MotionSearchKernels : public NEBCObject {
public:
    NEB_DECLARE_IID(MotionSearchKernels)
    // Searches every block of the level `plan` describes from its location in `locations`
    // (MELocation records) into `sadInfo` (SADInfo records) and `sadMap`.
    virtual NEB_ERROR Search(NEBCBuffer* sadInfo, NEBCBuffer* sadMap, NEBCPlane* prev, NEBCPlane* next,
                             const MEPlan* plan, NEBCBuffer* locations) = 0;
};

class MotionSearchGPU : public NEBCObjectImpl_T<MotionSearchKernels> {
public:
    MotionSearchGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<MotionSearchKernels>(device, counter) {}

    // The kernel is fetched on the first call. Queued without waiting.
    NEB_ERROR Search(NEBCBuffer* sadInfo, NEBCBuffer* sadMap, NEBCPlane* prev, NEBCPlane* next, const MEPlan* plan,
                     NEBCBuffer* locations) override;

private:
    NEBRefPtr<NEBCKernel> m_kernel;
};

class MotionModelKernels : public NEBCObject {
public:
    NEB_DECLARE_IID(MotionModelKernels)
    // Every block of `plan` at its origin with no displacement.
    virtual NEB_ERROR GenInitialMEPredictedLocations(const MEPlan* plan, NEBCBuffer* locations) = 0;
    // One MVELEMENT per SADInfo record of the level `plan` describes; `deepnessFloor` is the
    // smallest depth a SAD minimum is weighed against.
    virtual NEB_ERROR FitToMotionVectorField(NEBCBuffer* sadInfo, const MEPlan* plan, int32_t deepnessFloor,
                                             NEBCBuffer* list) = 0;
    // The locations of the finer level `finer` from the list fitted to the coarser level.
    virtual NEB_ERROR GenMEPredictedLocationsSimplified(const MEPlan* finer, const MEPlan* coarser,
                                                        NEBCBuffer* locations, NEBCBuffer* list) = 0;
};

class MotionModelGPU : public NEBCObjectImpl_T<MotionModelKernels> {
public:
    MotionModelGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<MotionModelKernels>(device, counter) {}

    // Each kernel is fetched on its first use. Queued without waiting.
    NEB_ERROR GenInitialMEPredictedLocations(const MEPlan* plan, NEBCBuffer* locations) override;
    NEB_ERROR FitToMotionVectorField(NEBCBuffer* sadInfo, const MEPlan* plan, int32_t deepnessFloor,
                                     NEBCBuffer* list) override;
    NEB_ERROR GenMEPredictedLocationsSimplified(const MEPlan* finer, const MEPlan* coarser, NEBCBuffer* locations,
                                                NEBCBuffer* list) override;

private:
    NEB_ERROR Fetch(NEBRefPtr<NEBCKernel>& kernel, const char* name);

    NEBRefPtr<NEBCKernel> m_initialKernel;
    NEBRefPtr<NEBCKernel> m_fitKernel;
    NEBRefPtr<NEBCKernel> m_predictKernel;
};

// The host definition of the three operations: reads the buffers, computes, writes them back
// (blocking). Always NEB_OK. Blocks beyond what a buffer holds are skipped.
class MotionModelCPU : public NEBCObjectImpl_T<MotionModelKernels> {
public:
    MotionModelCPU(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<MotionModelKernels>(device, counter) {}

    NEB_ERROR GenInitialMEPredictedLocations(const MEPlan* plan, NEBCBuffer* locations) override;
    NEB_ERROR FitToMotionVectorField(NEBCBuffer* sadInfo, const MEPlan* plan, int32_t deepnessFloor,
                                     NEBCBuffer* list) override;
    NEB_ERROR GenMEPredictedLocationsSimplified(const MEPlan* finer, const MEPlan* coarser, NEBCBuffer* locations,
                                                NEBCBuffer* list) override;
};

// The record-level formulas both implementations share.
MVELEMENT FitMotionVector(const SADInfo& record, const MEPlan& plan, int32_t deepnessFloor);
MELocation PredictLocation(int32_t bx, int32_t by, const MEPlan& finer, const MEPlan& coarser,
                           const MVELEMENT* list);

// The prediction steps over a MotionModelKernels it does not own, with the vector list.
class MotionModel : public NEBCObjectImpl_T<NEBCObject> {
public:
    // The list starts sized for a full-HD frame of 32-pixel blocks (2040 elements); a failure to
    // make it is traced, and the first prediction then makes it at the size it needs.
    MotionModel(NEBCDevice* device, NEBPerformanceCounter* counter, const MEParams* params,
                MotionModelKernels* kernels);

    NEB_ERROR GenInitialMEPredictedLocations(const MEPlan* plan, NEBCBuffer* locations);
    // Fits the list to `sadInfo` of the coarser level (growing it when that level has more blocks
    // than it holds), then predicts the finer level's locations.
    NEB_ERROR GenMEPredictedLocationsSimplified(NEBCBuffer* sadInfo, const MEPlan* finer, const MEPlan* coarser,
                                                NEBCBuffer* locations);

    NEBCBuffer* GetVectorList() const { return m_mvl; }

private:
    MotionModelKernels* m_kernels;
    int32_t m_tp_min_max_sad;
    NEBRefPtr<NEBCBuffer> m_mvl;
};

}  // namespace compute
}  // namespace neb
