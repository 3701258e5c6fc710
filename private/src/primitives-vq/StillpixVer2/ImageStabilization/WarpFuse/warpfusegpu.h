#pragma once
// The stabilising warp on the GPU: the kernels of "StillpixVer2WarpFuse" and
// "StillpixVer2WarpFuseBorderFill", one work item per four luma pixels or two chroma pairs,
// writing the output plane through a linear buffer over it.
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusekernels.h"
#include "compute/computebuffer.h"
#include "compute/computekernel.h"

namespace neb {
namespace compute {

extern const char* const KernelIDDBWarpFuseYBlack;
extern const char* const KernelIDDBWarpFuseYEdge;
extern const char* const KernelIDDBWarpFuseYMirror;
extern const char* const KernelIDDBWarpFuseUVBlack;
extern const char* const KernelIDDBWarpFuseUVEdge;
extern const char* const KernelIDDBWarpFuseUVMirror;
extern const char* const KernelIDDBWarpFuseBorderFillY;
extern const char* const KernelIDDBWarpFuseBorderFillUV;
extern const char* const KernelIDDBWarpFuseBorderFillYBicubic;

class WarpFuseGpu : public WarpFuseKernels {
public:
    // Makes the two constant buffers; kernels are fetched on first use.
    WarpFuseGpu(NEBCDevice* device, NEBPerformanceCounter* counter);

    // The border mode of the first call decides the warp kernels for the object's life.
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

private:
    NEB_ERROR Warp(NEBCPlane* in, NEBCPlane* out, bool chroma, float crop, const int32_t* dtiSeq, int32_t currIndex,
                   int32_t borderMode, const float* coeffs, const NEBFloatRect& rectSrc);
    NEB_ERROR BorderFill(NEBCPlane* in, NEBCPlane* out, bool chroma, bool bicubic, float crop, const int32_t* dtiSeq,
                         int32_t currIndex, const float* coeffs, const NEBFloatRect& rectSrc);
    NEB_ERROR FetchWarpKernel(bool chroma, int32_t borderMode);
    NEB_ERROR FetchBorderFillKernel(bool chroma, bool bicubic);

    NEBRefPtr<NEBCBuffer> m_coefsBuf;
    NEBRefPtr<NEBCBuffer> m_bicubicCoefBuf;
    NEBRefPtr<NEBCKernel> m_pWarpFuseBorderFillYBicubicKernel;
    NEBRefPtr<NEBCKernel> m_pWarpFuseBorderFillYKernel;
    NEBRefPtr<NEBCKernel> m_pWarpFuseBorderFillUVKernel;
    NEBRefPtr<NEBCKernel> m_pWarpFuseYKernel;
    NEBRefPtr<NEBCKernel> m_pWarpFuseUVKernel;
};

}  // namespace compute
}  // namespace neb
