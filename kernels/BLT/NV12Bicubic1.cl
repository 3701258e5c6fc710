// The table-driven luma scaler for downscaling and moderate upscaling (the host picks it up to a
// width ratio of 1.2 and launches 16 x 16 work groups).
#include "neb_blt_bicubic.h"

__kernel void nv12Bicubic(const __global uchar* restrict srcY, int width, int4 rectSrc, int4 rectDst,
                          __global uint* restrict dst, int strideDst, __global const float4* coefficients,
                          int filterPhases, int srcHeight, int srcPitch) {
    nv12bicubic(srcY, width, rectSrc, rectDst, dst, strideDst, coefficients, filterPhases, srcHeight, srcPitch);
}
