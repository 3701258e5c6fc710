#pragma once
// The dynamic-contrast filter: per NV12 frame, a 256-bin histogram of the luma of the analysis
// window (from "StartX", "StartY" to the right and bottom edges) is gathered on the device and
// read back; the curve algorithm turns it into a float tone curve and a chroma gain (both
// smoothed over time); the curve is uploaded and applied to the luma, the gain (kept within 0.8
// to 1.2) to the chroma, into a new output surface. Outside the window the output equals the
// input.
//
// With "AnalyzePrev" (the default) the curve of frame n comes from the histogram of frame n - 1,
// whose read-back is queued behind frame n - 1's kernels and waited for only at the start of
// frame n; the first frame after Init gets the identity curve and the gain 0.8. Without it the
// frame's own histogram is read back, waiting, before its curve is made.
//
// Properties, read at every frame: "StartX", "StartY" (0 to 2000; at or past the picture's
// width or height the window's last column or row is used for that frame), "FilterStrength",
// "LinearStrength" (0 to 1), "Protection" (read-only), "AnalyzePrev"; "Version" (0, the GPU
// kernels) at Init; "Skip" is read by the primitive adapter only.
#include <cstdint>

#include "BLT/computefilter.h"
#include "DynamicContrast/dynamiccontrastalgorithm.h"
#include "DynamicContrast/dynamiccontrastkernels.h"
#include "compute/computesurface.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

class DynamicContrastFilter : public NEBCFilterImpl {
public:
    explicit DynamicContrastFilter(NEBCDevice* device);
    ~DynamicContrastFilter() override;

    // NEB_OK, or the code of a failed buffer creation or kernel fetch.
    NEB_ERROR Init() override;
    // Always a new output surface in *out. NEB_INVALID_PARAM for a null input,
    // NEB_FORMAT_NOT_SUPPORTED for one that is not NV12; a failed step returns its code.
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    NEB_ERROR Terminate() override;

    // The gain the chroma kernel gets: the algorithm's, kept within 0.8 to 1.2.
    static float ClampGain(float gain);

    // For the tests: the algorithm (null outside Init ... Terminate) and the host copies.
    TalvorDynamicContrastVer2Algorithm* GetAlgorithm() const { return m_pAdjustContrastAlg; }
    const float* GetHostLut() const { return m_hostLut; }
    const uint32_t* GetHostHistogram() const { return m_hostHistogram; }
    // The gain handed to the chroma kernel at the last frame.
    float GetAppliedGain() const { return m_appliedGain; }

private:
    void ResetState();
    // Output = input over the whole of both planes, before the kernels overwrite the window.
    NEB_ERROR CopyOutsideWindow(NEBCPlane* inY, NEBCPlane* outY, NEBCPlane* inUV, NEBCPlane* outUV);

    int32_t m_startX;
    int32_t m_startY;
    float m_filterStrength;
    float m_linearStrength;
    bool m_protection;
    DynamicContrast* m_pDynamicContrast[2];
    TalvorDynamicContrastVer2Algorithm* m_pAdjustContrastAlg;
    int32_t m_analyzePrev;
    int32_t m_version;
    NEBCTypedBuffer<float> m_lutBuffer;
    float m_hostLut[TalvorDynamicContrastVer2Algorithm::NumBins];
    NEBCTypedBuffer<uint32_t> m_histogramBuffer;
    uint32_t m_hostHistogram[TalvorDynamicContrastVer2Algorithm::NumBins];
    // A histogram read-back queued by the last frame and not yet waited for.
    bool m_readBackPending = false;
    float m_appliedGain = 0.0f;
};

}  // namespace compute
}  // namespace neb
