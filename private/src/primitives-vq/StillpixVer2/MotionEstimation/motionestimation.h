#pragma once
// The motion estimation of the stabilization filter: for every frame it measures block motion
// between the luma planes of the previous and the current NV12 frame and attaches the result to
// the frame (the output is the input surface itself) as the interface property "Motion
// Vectors": a STRUCT_ME, or an empty interface when nothing was measured (the first frame after
// Init, a frame of another size than the one before it, a failed measurement).
//
// Not a pipeline primitive: the stabilization filter owns one and calls Init, Execute per frame,
// GetPyramid and Terminate. Its 28 properties are read at Init; of them only
// "IMST.tp_min_max_sad" changes the measurement (the deepness floor of the vector-field fit).
#include <cstdint>

#include "BLT/computefilter.h"
#include "StillpixVer2/MotionEstimation/measuremotion.h"
#include "StillpixVer2/stabilizationrecords.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

class MotionEstimation : public NEBCFilterImpl {
public:
    explicit MotionEstimation(NEBCDevice* device);
    ~MotionEstimation() override;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // NEB_INVALID_PARAM for a null input or output pointer; NEB_FORMAT_NOT_SUPPORTED (nothing
    // attached, history unchanged) for a surface that is not NV12; a failed measurement's code,
    // with the frame passed on carrying an empty "Motion Vectors".
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    // The current frame's pyramid (level 0: the luma copy); empty entries before Init, after
    // Terminate and above the top level.
    virtual void GetPyramid(NEBRefPtr<NEBCPlane> pyramid[kMELevelCount]);

    // For inspection.
    const MEParams& GetParams() const { return m_params; }
    MeasureMotion* GetMeasureMotion() const { return m_pMeasureMotion; }

private:
    NEB_ERROR MeasureFrame();

    MEParams m_params;
    NEBRefPtr<NEBCSurface> m_surfaces[3];
    NEBRefPtr<STRUCT_ME> m_pStructME;
    NEBRefPtr<MeasureMotion> m_pMeasureMotion;
};

}  // namespace compute
}  // namespace neb
