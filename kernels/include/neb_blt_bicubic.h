// The table-driven 4-tap luma scaler shared by the programs NV12Bicubic1 and NV12Bicubic2: four
// destination pixels of one row per work item. The luma plane is read through its buffer view
// (`height` rows `pitch` bytes apart); `width` is the picture's width, which the taps clamp to:
// the plane is whole four-sample groups wide, and the samples of its last group right of the
// picture are row padding that nothing writes, so a tap right of the picture takes its last pixel.
// Phase = floor(fraction × phases); tap t weighs texel i - 1 + t; indices clamp to the picture.
// The sums keep the order of the filter (taps across, then rows down).
//
// The work item is written in scalar lanes for PoCL's vectoriser (see neb_blt.h): the weights
// come as four scalars, and every pixel is clamped into the part of the launch it writes
// (columns rectDst.x to the rectangle's or the row's last, rows of the rectangle) and stored
// unconditionally. The host launches it only when that part is not empty.
#ifndef NEB_BLT_BICUBIC_H
#define NEB_BLT_BICUBIC_H

#include "neb_blt.h"
#include "neb_blt_rgb.h"

// The four taps of one row, summed in tap order.
static inline __attribute__((always_inline)) float nv12bicubic_across(const __global uchar* restrict line, int c0,
                                                                      int c1, int c2, int c3, float w0, float w1,
                                                                      float w2, float w3) {
    float sum = 0.0f;
    sum += w0 * (float)line[c0];
    sum += w1 * (float)line[c1];
    sum += w2 * (float)line[c2];
    sum += w3 * (float)line[c3];
    return sum;
}

static inline __attribute__((always_inline)) void nv12bicubic(const __global uchar* restrict src, int width,
                                                              int4 rectSrc, int4 rectDst, __global uint* restrict dst,
                                                              int strideDst, const __global float4* coefficients,
                                                              int filterPhases, int height, int pitch) {
    const int xFirst = max(rectDst.x, 0);
    const int xLast = min(rectDst.x + rectDst.z - 1, strideDst - 1);
    const int y = min(rectDst.y + (int)get_global_id(1), rectDst.y + rectDst.w - 1);
    const int x0 = (rectDst.x & ~3) + 4 * (int)get_global_id(0);

    const float rx = (float)rectSrc.z / (float)rectDst.z, ry = (float)rectSrc.w / (float)rectDst.w;
    const __global float* table = (const __global float*)coefficients;
    float wy0, wy1, wy2, wy3;
    const int iy = neb_blt_taps4((float)rectSrc.y + ((float)(y - rectDst.y) + 0.5f) * ry,
                                 (const __global float*)neb_blt_vertical_block(coefficients, filterPhases),
                                 filterPhases, &wy0, &wy1, &wy2, &wy3);
    // The rows, then each pixel, one after the other (see neb_blt_after).
    const int zero = neb_blt_opaque_zero((uint)height);
    const int last = height - 1;
    const int row0 = clamp(iy - 1, 0, last) * pitch;
    const int row1 = clamp(neb_blt_after(iy, row0, zero), 0, last) * pitch;
    const int row2 = clamp(neb_blt_after(iy + 1, row1, zero), 0, last) * pitch;
    const int row3 = clamp(neb_blt_after(iy + 2, row2, zero), 0, last) * pitch;
    __global uchar* out = (__global uchar*)dst + y * strideDst;
    int previous = row3;
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int x = clamp(neb_blt_after(x0 + k, previous, zero), xFirst, xLast);
        float w0, w1, w2, w3;
        const int ix = neb_blt_taps4((float)rectSrc.x + ((float)(x - rectDst.x) + 0.5f) * rx, table, filterPhases,
                                     &w0, &w1, &w2, &w3);
        const int c0 = clamp(ix - 1, 0, width - 1);
        const int c1 = clamp(neb_blt_after(ix, c0, zero), 0, width - 1);
        const int c2 = clamp(neb_blt_after(ix + 1, c1, zero), 0, width - 1);
        const int c3 = clamp(neb_blt_after(ix + 2, c2, zero), 0, width - 1);
        float acc = 0.0f;
        acc += wy0 * nv12bicubic_across(src + row0, c0, c1, c2, c3, w0, w1, w2, w3);
        acc += wy1 * nv12bicubic_across(src + row1, c0, c1, c2, c3, w0, w1, w2, w3);
        acc += wy2 * nv12bicubic_across(src + row2, c0, c1, c2, c3, w0, w1, w2, w3);
        acc += wy3 * nv12bicubic_across(src + row3, c0, c1, c2, c3, w0, w1, w2, w3);
        const uchar value = convert_uchar_sat_rte(acc);
        out[x] = value;
        previous = value;
    }
}

#endif  // NEB_BLT_BICUBIC_H
