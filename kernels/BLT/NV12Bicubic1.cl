// The table-driven luma scaler for downscaling and moderate upscaling (the host picks it up to a
// width ratio of 1.2 and launches 16 x 16 work groups).
#include "neb_blt_bicubic.h"

__kernel void nv12Bicubic(read_only image2d_t srcImageY, int width, int4 rectSrc, int4 rectDst, __global uint* dst,
                          int strideDst, __global const float4* coefficients, int filterPhases) {
    nv12bicubic(srcImageY, width, rectSrc, rectDst, dst, strideDst, coefficients, filterPhases);
}
