#pragma once
// The OpenCL blit kernel holder: the NV12 output paths as kernel passes (bilinear luma and chroma
// with rotation, the table-driven 4-tap luma scaler, the colour adjustment), the BGRA output
// paths (NV12 to BGRA bilinear or table-driven with rotation and colour conversion, BGRA to BGRA
// table-driven), their coefficient tables and colour matrices. Passes are queued on the device's
// queue and never waited for; only the adjustment reads matrix A back (48 bytes, blocking), and
// BGRA to BGRA waits where its destination view is a copy that must go back into the plane.
// Trace scope "BltKernelsGPU".
//
// The high-quality scaling operation is the owned HQScalingProcessor's.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "BLT/bltkernels.h"
#include "BLT/hqscalingprocessor.h"
#include "compute/computekernel.h"

namespace neb {

class BltKernelsGPU : public BltKernels {
public:
    BltKernelsGPU(compute::NEBCDevice* device, const NEBRefPtr<NEBPerformanceCounter>& counter);
    ~BltKernelsGPU() override;

    // Fetches the nine kernels (34 when the factory refuses one), hands them the counter and
    // marks the colour record as never seen, so the first request builds matrix A.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;

    NEB_ERROR BlitNV12toNV12Linear(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                   const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                   const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toNV12Adaptive(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                     const NEBFloatRect* dstRect, const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toNV12Bicubic(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                    const NEBFloatRect* dstRect, const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toNV12Lanczos(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                    const NEBFloatRect* dstRect, const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toNV12HQ(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                               const NEBFloatRect* dstRect, BltRotationAngle rotation,
                               const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12AdjustColors(BltOutputSurface* src, BltOutputSurface* dst, const NEBFloatRect* dstRect,
                                   const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitRGBtoRGBAdaptive(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                   const NEBFloatRect* dstRect) override;
    NEB_ERROR BlitRGBtoRGBBicubic(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                  const NEBFloatRect* dstRect) override;
    NEB_ERROR BlitRGBtoRGBLanczos(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                  const NEBFloatRect* dstRect) override;
    NEB_ERROR BlitNV12toRGBLinear(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                  const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                  const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toRGBAdaptive(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                    const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                    const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toRGBBicubic(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                   const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                   const BltColorAdjustment* adjustment) override;
    NEB_ERROR BlitNV12toRGBLanczos(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                   const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                   const BltColorAdjustment* adjustment) override;

    // Launch geometry: global sizes of the linear passes (four pixels a work item, rectangle
    // width plus four), of the table-driven luma pass (16 x 16 groups) and of the adjustment
    // (eight pixels of two rows).
    static void LinearGlobalSize(float width, float height, const size_t local[3], size_t global[3]);
    static void BicubicGlobalSize(float width, float height, size_t global[3]);
    static void AdjustGlobalSize(float width, float height, const size_t local[3], size_t global[3]);

protected:
    // The luma kernel for the width ratio: the upscaling program beyond 1.2.
    compute::NEBCKernel* BicubicKernel(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect);

    NEB_ERROR ExecuteNV12toNV12LinearY(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                       const NEBFloatRect* dstRect, BltRotationAngle rotation);
    NEB_ERROR ExecuteNV12toNV12LinearUV(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                        const NEBFloatRect* dstRect, BltRotationAngle rotation);
    NEB_ERROR ExecuteNV12toNV12BicubicY(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                        const NEBFloatRect* dstRect, compute::NEBCBuffer* coefficients,
                                        int32_t phases);
    NEB_ERROR ExecuteNV12AdjustColors(BltOutputSurface* src, BltOutputSurface* dst, const NEBFloatRect* dstRect,
                                      float gamma);
    NEB_ERROR ExecuteRGBtoRGBBicubic(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                     const NEBFloatRect* dstRect, compute::NEBCBuffer* coefficients, int32_t phases);
    NEB_ERROR ExecuteNV12toRGBLinear(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                     const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                     const BltColorAdjustment* adjustment);
    NEB_ERROR ExecuteNV12toRGBBicubic(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                      const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                      const BltColorAdjustment* adjustment, compute::NEBCBuffer* coefficients,
                                      int32_t phases);
    // Whether an NV12 request without rotation and colour change maps every destination pixel
    // onto one source pixel (same size, whole-pixel rectangles, the source rectangle inside the
    // picture): every scaling type then reproduces the source, so the region is copied instead.
    static bool IsPlainCopy(compute::NEBCSurface* src, const NEBFloatRect* srcRect, const NEBFloatRect* dstRect);
    // Copies the source rectangle of both planes into the destination's views, queued; false
    // when it cannot (no views, or source and destination share memory), so the caller filters.
    bool CopyNV12Region(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                        const NEBFloatRect* dstRect, NEB_ERROR* result);
    // Launches a kernel that writes `dst`'s BGRA plane `target` through its buffer view (argument
    // `rowsArgument`) and stores unconditionally: only when it has a pixel to write (work items
    // `align` pixels apart across), and puts the rows back where the view is a copy.
    NEB_ERROR LaunchOnRows(compute::NEBCKernel* kernel, BltOutputSurface* dst, compute::NEBCPlane* target,
                           uint32_t rowsArgument,
                           const NEBFloatRect* dstRect, int32_t align, const size_t global[3], const size_t local[3],
                           const wchar_t* settingsFailure, const wchar_t* executeFailure);
    // Sets the work sizes and launches; a refused setting is traced and the launch still runs.
    NEB_ERROR Launch(compute::NEBCKernel* kernel, const size_t global[3], const size_t local[3],
                     const wchar_t* settingsFailure, const wchar_t* executeFailure);

    NEB_ERROR PrepareCoefficientsAdaptive(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect);
    NEB_ERROR PrepareCoefficientsBicubic();
    NEB_ERROR PrepareCoefficientsLanczos(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect);
    // Creates the table's buffer when missing and fills it through a host copy.
    template <class Fill>
    NEB_ERROR BuildTable(NEBRefPtr<compute::NEBCBuffer>& buffer, uint32_t floats, Fill fill);
    // Brings matrix A up to date with the record.
    NEB_ERROR PrepareYuvToRgbMatrix(const BltColorAdjustment* adjustment);
    // What both NV12-to-RGB launches set up before their arguments.
    struct NV12toRGBSetup {
        NEBRefPtr<compute::NEBCPlane> luma, chroma, target;
        NEBRefPtr<compute::NEBCBuffer> lumaRows, chromaRows;
        // The texels of a source row that hold the picture, which the kernels' reads keep to.
        int32_t lumaInPicture = 0, pairsInPicture = 0;
        size_t local[3] = {8, 8, 1}, global[3] = {};
        uint32_t dstWidth = 0, dstHeight = 0;
        float origin[2] = {}, m[2][2] = {};
    };
    // The source planes and their buffer views, matrix A, the work sizes and the texture
    // transform of `srcRect` moved by `srcShift` onto `dstRect`.
    NEB_ERROR PrepareNV12toRGB(compute::NEBCKernel* kernel, compute::NEBCSurface* src, BltOutputSurface* dst,
                               const NEBFloatRect* srcRect, const NEBFloatRect* dstRect, BltRotationAngle rotation,
                               const BltColorAdjustment* adjustment, float srcShift, NV12toRGBSetup* setup);
    NEB_ERROR PrepareColorMatrix(const BltColorAdjustment* adjustment);

    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12toNV12BicubicY;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12toNV12BicubicYUpscale;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12toRGBBicubic;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitRGBtoRGBBicubic;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12toNV12LinearY;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12toNV12LinearUV;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12toRGBLinear;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12AdjustColorsFast;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBlitNV12AdjustColors;
    NEBRefPtr<compute::NEBCBuffer> m_pCoefficientsAdaptive;
    NEBRefPtr<compute::NEBCBuffer> m_pCoefficientsBicubic;
    NEBRefPtr<compute::NEBCBuffer> m_pCoefficientsLanczos;
    NEBFloatRect m_adaptiveSrcRect, m_adaptiveDstRect;
    NEBFloatRect m_lanczosSrcRect, m_lanczosDstRect;
    float m_yuvToRgb[12] = {};
    NEBRefPtr<compute::NEBCBuffer> m_pYuvToRgbMatrix;
    NEBRefPtr<compute::NEBCBuffer> m_pColorMatrix;
    BltColorAdjustment m_lastColorAdjustment;
    std::unique_ptr<HQScalingProcessor> m_pHQScaling;
};

}  // namespace neb
