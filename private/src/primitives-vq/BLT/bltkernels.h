#pragma once
// The blit's kernel holder: Blt checks and completes one request (source surface, destination,
// rectangles, scaling type, rotation, colour record) and dispatches it to one of thirteen blit
// operations that a concrete holder implements on a compute device. NV12 output with a colour
// adjustment runs in two passes through an intermediate surface. One holder serves one filter
// on one thread; no locks. Trace scope "BltKernels".
#include <cstdint>

#include "BLT/bltcommon.h"
#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {

// Scaling types of a request.
enum BltScalingType : int32_t {
    BLT_SCALING_AUTO = -1,
    BLT_SCALING_BILINEAR = 0,
    BLT_SCALING_BICUBIC = 1,
    BLT_SCALING_LANCZOS = 2,
    BLT_SCALING_ADAPTIVE = 3,
    BLT_SCALING_HQ = 4,
};

class BltKernels {
public:
    BltKernels(compute::NEBCDevice* device, const NEBRefPtr<NEBPerformanceCounter>& counter);
    virtual ~BltKernels();
    BltKernels(const BltKernels&) = delete;
    BltKernels& operator=(const BltKernels&) = delete;

    virtual NEB_ERROR Init() { return NEB_OK; }
    virtual NEB_ERROR Terminate() { return NEB_OK; }

    // The operations receive rectangles already checked and rounded for NV12, and a complete
    // colour record (dynamic range deduced).
    virtual NEB_ERROR BlitNV12toNV12Linear(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                           const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                           const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toNV12Adaptive(compute::NEBCSurface* src, BltOutputSurface* dst,
                                             const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                             const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toNV12Bicubic(compute::NEBCSurface* src, BltOutputSurface* dst,
                                            const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                            const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toNV12Lanczos(compute::NEBCSurface* src, BltOutputSurface* dst,
                                            const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                            const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toNV12HQ(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                       const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                       const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12AdjustColors(BltOutputSurface* src, BltOutputSurface* dst, const NEBFloatRect* dstRect,
                                           const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitRGBtoRGBAdaptive(compute::NEBCSurface* src, BltOutputSurface* dst,
                                           const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) = 0;
    virtual NEB_ERROR BlitRGBtoRGBBicubic(compute::NEBCSurface* src, BltOutputSurface* dst,
                                          const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) = 0;
    virtual NEB_ERROR BlitRGBtoRGBLanczos(compute::NEBCSurface* src, BltOutputSurface* dst,
                                          const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) = 0;
    virtual NEB_ERROR BlitNV12toRGBLinear(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                          const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                          const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toRGBAdaptive(compute::NEBCSurface* src, BltOutputSurface* dst,
                                            const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                            BltRotationAngle rotation, const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toRGBBicubic(compute::NEBCSurface* src, BltOutputSurface* dst,
                                           const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                           BltRotationAngle rotation, const BltColorAdjustment* adjustment) = 0;
    virtual NEB_ERROR BlitNV12toRGBLanczos(compute::NEBCSurface* src, BltOutputSurface* dst,
                                           const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                           BltRotationAngle rotation, const BltColorAdjustment* adjustment) = 0;

    // One request. A null colour record is the default record. Rectangles whose width or height
    // is not above 0 after the even rounding (a NaN included), or a destination rectangle that
    // leaves the destination plane, give NEB_INVALID_PARAM and launch nothing.
    NEB_ERROR Blt(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                  const NEBFloatRect* dstRect, int32_t scalingType, int32_t rotation,
                  const BltColorAdjustment* adjustment);
    // Whole planes, bilinear, no rotation, default record unless given.
    NEB_ERROR Blt(compute::NEBCSurface* src, BltOutputSurface* dst);
    NEB_ERROR Blt(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                  const NEBFloatRect* dstRect);
    NEB_ERROR Blt(compute::NEBCSurface* src, BltOutputSurface* dst, const BltColorAdjustment* adjustment);
    NEB_ERROR Blt(compute::NEBCSurface* src, BltOutputSurface* dst, BltRotationAngle rotation);
    NEB_ERROR Blt(compute::NEBCSurface* src, BltOutputSurface* dst, int32_t scalingType);

    static int32_t DeduceScalingType(int32_t srcFormat, int32_t dstFormat, const NEBFloatRect* srcRect,
                                     const NEBFloatRect* dstRect);
    // BT709 full range above 768 × 576 destination pixels, BT601 full range otherwise.
    static BltDynamicRange DeduceDynamicRange(uint32_t width, uint32_t height);

protected:
    NEBRefPtr<compute::NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;

private:
    NEB_ERROR Dispatch(int32_t srcFormat, int32_t dstFormat, compute::NEBCSurface* src, BltOutputSurface* dst,
                       const NEBFloatRect* srcRect, const NEBFloatRect* dstRect, int32_t scalingType,
                       BltRotationAngle rotation, const BltColorAdjustment* adjustment);
    NEB_ERROR ScaleNV12(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                        const NEBFloatRect* dstRect, int32_t scalingType, BltRotationAngle rotation,
                        const BltColorAdjustment* adjustment);
};

}  // namespace neb
