#pragma once
// The motion measurement of one frame pair: a resolution pyramid of both luma planes, a block
// grid and search range per level (MEPlan), the block search from the coarsest searched level
// down to the result level, each level seeded with locations predicted from the level above,
// and the result level's records copied into the frame's STRUCT_ME.
//
// Level 0 is a copy of the full-resolution luma plane; every level above has 64 rows at the top
// and doubles downwards until the next step would be the full resolution. The search starts at
// level min(4, top) and ends two levels below the top (never below the start level).
// Consecutive frames reuse the previous frame's pyramid by reference. After a change of frame
// size every per-level plane and buffer whose plan changed is made again.
#include <cstdint>

#include "StillpixVer2/MotionEstimation/motionsearch.h"
#include "StillpixVer2/MotionEstimation/scaling.h"
#include "StillpixVer2/stabilizationrecords.h"
#include "compute/computebuffer.h"
#include "compute/computeplane.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

// Zeroes a level plane's rows, the padding after each row included. The search reads a level in
// 4- and 16-byte units, so at the right edge of a level whose width is not a multiple of 16 it
// reads the row's padding, which neither the copy nor the scaler writes: cleared, it reads as 0
// like everything else outside the level.
NEB_ERROR ClearLevelRows(NEBCPlane* plane);

class MeasureMotionIf : public NEBCObject {
public:
    NEB_DECLARE_IID(MeasureMotionIf)
    // Measures the pair into `result`; `frameTypeCode` is 0 (even field), 1 (odd field) or 2.
    virtual NEB_ERROR Execute(NEBRefPtr<NEBCPlane> prev, NEBRefPtr<NEBCPlane> next, STRUCT_ME* result,
                              int32_t frameTypeCode) = 0;
    // The current frame's pyramid, one entry per level (empty above the top level).
    virtual void GetPyramid(NEBRefPtr<NEBCPlane> pyramid[kMELevelCount]) = 0;
};

class MeasureMotion : public NEBCObjectImpl_T<MeasureMotionIf> {
public:
    // Nothing is made on the device before the first Execute. `params` outlives the object.
    MeasureMotion(NEBCDevice* device, NEBPerformanceCounter* counter, const MEParams* params);
    ~MeasureMotion() override;

    // NEB_OK; NEB_INVALID_PARAM for a missing plane or result; NEB_FORMAT_NOT_SUPPORTED, with
    // nothing queued, for planes of different sizes or a size whose levels hold no whole block;
    // NEB_FAIL when the pyramid, a search or the read-back failed; a failed seed or prediction
    // step's own code.
    NEB_ERROR Execute(NEBRefPtr<NEBCPlane> prev, NEBRefPtr<NEBCPlane> next, STRUCT_ME* result,
                      int32_t frameTypeCode) override;
    void GetPyramid(NEBRefPtr<NEBCPlane> pyramid[kMELevelCount]) override;

    // For inspection.
    const MEPlan* GetPlans() const { return m_pMEPlan; }
    int32_t GetMaxLevel() const { return m_maxLevel; }
    int32_t GetStartLevel() const { return m_startLevel; }
    int32_t GetEndLevel() const { return m_endLevel; }
    NEBCPlane* GetPreviousLevel(int32_t level) const { return m_pSrcMEPrev[level]; }
    NEBCBuffer* GetSADInfo(int32_t level) const { return m_pSADInfo[level]; }
    NEBCBuffer* GetSADMap(int32_t level) const { return m_pSADMap[level]; }
    NEBCBuffer* GetLocations(int32_t level) const { return m_pMELocations[level]; }
    MotionModel* GetMotionModel() const { return m_pMotionModel; }

    // The plans for a full-resolution size (nothing on the device); NEB_FORMAT_NOT_SUPPORTED,
    // with nothing changed, when a searched level would hold no whole block. Execute calls it.
    NEB_ERROR ComputePlan(uint32_t width, uint32_t height);

private:
    NEB_ERROR PreparePyramid(NEBRefPtr<NEBCPlane> prev, NEBRefPtr<NEBCPlane> next);
    NEB_ERROR AllocateResources();
    NEB_ERROR FillStructME(STRUCT_ME* result, NEBCBuffer* sads, const MEPlan& plan);

    const MEParams* m_params;
    NEBRefPtr<ScalingGPU> m_pScaling;
    NEBRefPtr<MotionSearchGPU> m_pMotionSearch;
    NEBRefPtr<MotionModel> m_pMotionModel;
    NEBRefPtr<MotionModelGPU> m_pModelKernels;
    NEBRefPtr<NEBCPlane> m_pSrcMENext[kMELevelCount];
    NEBRefPtr<NEBCPlane> m_pSrcMEPrev[kMELevelCount];
    NEBRefPtr<NEBCPlane> m_lastNextPlane;
    NEBRefPtr<NEBCBuffer> m_pSADInfo[kMELevelCount];
    NEBRefPtr<NEBCBuffer> m_pSADMap[kMELevelCount];
    MEPlan m_pMEPlan[kMELevelCount];
    NEBRefPtr<NEBCBuffer> m_pMELocations[kMELevelCount];
    int32_t m_maxLevel = 4;
    int32_t m_startLevel = 4;
    int32_t m_endLevel = 0;
    uint32_t m_frameWidth = 0;
    uint32_t m_frameHeight = 0;
    int32_t m_frameTypeCode = 2;
};

}  // namespace compute
}  // namespace neb
