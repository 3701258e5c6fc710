#pragma once
// The kernel holder of dynamic contrast: gathers the luma histogram of the analysis window,
// applies the 256-entry float tone curve to the luma plane and scales the chroma plane by a
// gain. Planes are read as texels of four consecutive bytes; the window starts at texel column
// DivUp(startX, 4) and at row startY of either plane (the chroma plane's row startY, not halved).
// The launchers only queue work; each returns the code of its first failed step.
#include <cstdint>

#include "DynamicContrast/dynamiccontrastalgorithm.h"
#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

extern const char KernelIDDBFloatLUT[];
extern const char KernelIDDBGainUV[];
extern const char KernelIDDBGatherHistogram[];

class DynamicContrast : public NEBCObjectImpl_T<NEBCObject> {
public:
    DynamicContrast(NEBCDevice* device, NEBPerformanceCounter* counter) : NEBCObjectImpl_T(device, counter) {}
    ~DynamicContrast() override = default;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // Output luma of the window = lut[input luma], dithered.
    virtual NEB_ERROR ApplyFloatLUT(NEBCTypedBuffer<float> lut, NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inPlane,
                                    NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> outPlane, int32_t startX,
                                    int32_t startY) = 0;
    // Output chroma of the window = (input - 128) x gain + 128, rounded half up.
    virtual NEB_ERROR GainUV(NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> inPlane,
                             NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> outPlane, float gain, int32_t startX,
                             int32_t startY) = 0;
    // `outHist` cleared, then counting every luma sample of the window once.
    virtual NEB_ERROR GatherHistogram(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inPlane,
                                      NEBCTypedBuffer<uint32_t> outHist, int32_t startX, int32_t startY) = 0;
};

class DynamicContrastGpu : public DynamicContrast {
public:
    // The holder keeps nothing of the algorithm.
    DynamicContrastGpu(NEBCDevice* device, NEBPerformanceCounter* counter, TalvorDynamicContrastVer2Algorithm* algorithm);
    ~DynamicContrastGpu() override;

    // Fetches the kernels not fetched yet (the first failure's code is returned; those fetched
    // stay) and makes the scratch buffer when it has none.
    NEB_ERROR Init() override;
    // Releases the scratch buffer; the kernels stay.
    NEB_ERROR Terminate() override;
    NEB_ERROR ApplyFloatLUT(NEBCTypedBuffer<float> lut, NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inPlane,
                            NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> outPlane, int32_t startX,
                            int32_t startY) override;
    NEB_ERROR GainUV(NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> inPlane,
                     NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> outPlane, float gain, int32_t startX,
                     int32_t startY) override;
    NEB_ERROR GatherHistogram(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inPlane,
                              NEBCTypedBuffer<uint32_t> outHist, int32_t startX, int32_t startY) override;

    // For the tests: the scratch buffer "DCLUT" clears.
    NEBCTypedBuffer<uint32_t> GetScratchHistogram() const { return m_histBuf; }

private:
    NEBRefPtr<NEBCKernel> m_pFloatLUTKernel;
    NEBRefPtr<NEBCKernel> m_pGainUVKernel;
    NEBRefPtr<NEBCKernel> m_pGatherHistogramKernel;
    NEBCTypedBuffer<uint32_t> m_histBuf;
};

}  // namespace compute
}  // namespace neb
