#pragma once
// The stabilising warp in plain host loops, a reference path beside the GPU one: the same
// history rings and coefficient records, read through host copies of the planes. It differs from
// the kernels by design: the crop band is measured from the plane's edges and the sampled
// rectangle is not used, the edge ramp is 1 % of the width, and the bicubic border fill filters
// every fused frame.
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusekernels.h"

namespace neb {
namespace compute {

class WarpFuseCpu : public WarpFuseKernels {
public:
    WarpFuseCpu(NEBCDevice* device, NEBPerformanceCounter* counter) : WarpFuseKernels(device, counter) {}

    // A border mode other than 0 (black), 1 (clamp to edge) and 2 (mirror) clamps like 1.
    NEB_ERROR WarpFuse(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop, const int32_t* dtiSeq,
                       int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect rectSrc) override;
    NEB_ERROR WarpFuse(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop, const int32_t* dtiSeq,
                       int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect rectSrc) override;
    NEB_ERROR WarpFuseWithBorderFill(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop,
                                     const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                     NEBFloatRect rectSrc) override;
    NEB_ERROR WarpFuseWithBorderFill(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                     const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                     NEBFloatRect rectSrc) override;
    NEB_ERROR WarpFuseWithBorderFillBicubic(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                            const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                            NEBFloatRect rectSrc) override;

    // Reflects a source position that lies beyond the plane (q normalised, p in pixels) about its
    // edge, per axis: the bilinear step then runs backwards (step -1) with the inverted fraction.
    static void MirrorCoords(const float q[2], float p[2], int32_t step[2], float frac[2]);

private:
    NEB_ERROR Warp(NEBCPlane* in, NEBCPlane* out, bool chroma, float crop, const int32_t* dtiSeq, int32_t currIndex,
                   int32_t borderMode, const float* coeffs);
    NEB_ERROR BorderFill(NEBCPlane* in, NEBCPlane* out, bool chroma, bool bicubic, float crop, const int32_t* dtiSeq,
                         int32_t currIndex, const float* coeffs);
};

}  // namespace compute
}  // namespace neb
