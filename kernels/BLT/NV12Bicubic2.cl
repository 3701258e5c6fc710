// The table-driven luma scaler for upscaling beyond a width ratio of 1.2.
#include "neb_blt_bicubic.h"

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void nv12Bicubic(
    const __global uchar* restrict srcY, int width, int4 rectSrc, int4 rectDst, __global uint* restrict dst,
    int strideDst, __global const float4* coefficients, int filterPhases, int srcHeight, int srcPitch) {
    nv12bicubic(srcY, width, rectSrc, rectDst, dst, strideDst, coefficients, filterPhases, srcHeight, srcPitch);
}
