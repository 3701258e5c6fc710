// The table-driven luma scaler for upscaling beyond a width ratio of 1.2.
#include "neb_blt_bicubic.h"

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void nv12Bicubic(
    read_only image2d_t srcImageY, int width, int4 rectSrc, int4 rectDst, __global uint* dst, int strideDst,
    __global const float4* coefficients, int filterPhases) {
    nv12bicubic(srcImageY, width, rectSrc, rectDst, dst, strideDst, coefficients, filterPhases);
}
