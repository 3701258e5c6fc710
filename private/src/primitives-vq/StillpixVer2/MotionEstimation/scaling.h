#pragma once
// The pyramid's down-scaler: "ScalingBicubic" with a 128-phase, 4-tap coefficient table made
// for the ratio of the destination's to the source's height.
#include <cstdint>

#include "StillpixVer2/stabilizationrecords.h"
#include "compute/computebuffer.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

class ScalingKernels : public NEBCObject {
public:
    NEB_DECLARE_IID(ScalingKernels)
    // Scales the 8-bit plane `src` into the 8-bit plane `dst` (queued without waiting).
    virtual NEB_ERROR Scale(NEBRefPtr<NEBCPlane> dst, NEBRefPtr<NEBCPlane> src) = 0;
};

// The table for `scale` (at most 1.0; a larger one counts as 1.0): the Keys cubic with
// a = -0.6 at 1.0, a windowed sinc below; phase-major, each phase's four taps summing to 1.
void BuildBicubicTable(float scale, BicubicCoefficients& table);

class ScalingGPU : public NEBCObjectImpl_T<ScalingKernels> {
public:
    ScalingGPU(NEBCDevice* device, NEBPerformanceCounter* counter) : NEBCObjectImpl_T<ScalingKernels>(device, counter) {}

    NEB_ERROR Scale(NEBRefPtr<NEBCPlane> dst, NEBRefPtr<NEBCPlane> src) override;
    // Makes the device table for `scale` unless it is the table's scale already.
    NEB_ERROR Calculate4x4FilterCoefs(float scale);
    // The device table, null before the first one.
    NEBCBuffer* GetCoefficients() const { return m_pCoef; }

private:
    NEBRefPtr<NEBCKernel> m_kernel;
    float m_lastScale = -1.0f;  // no table yet
    NEBRefPtr<NEBCBuffer> m_pCoef;
};

}  // namespace compute
}  // namespace neb
