// The table-driven 4-tap luma scaler shared by the programs NV12Bicubic1 and NV12Bicubic2: four
// destination pixels of one row per work item. The source is the luma plane seen as 32-bit
// texels of four samples; a work item reads each texel its taps need once per source row.
// Phase = floor(fraction × phases); tap t weighs texel i - 1 + t; indices clamp to the plane.
#ifndef NEB_BLT_BICUBIC_H
#define NEB_BLT_BICUBIC_H

#include "neb_blt.h"

// Texels kept per source row: enough for four taps of four pixels at ratios up to 6.
#define NEB_BICUBIC_SPAN 8

static inline float nv12bicubic_row(read_only image2d_t image, int row, int width, const int ix[4], const float4 wx[4],
                             int k, const uint cache[NEB_BICUBIC_SPAN], int t0, bool cached) {
    float sum = 0.0f;
    for (int t = 0; t < 4; ++t) {
        const int c = clamp(ix[k] - 1 + t, 0, width - 1);
        const uint texel =
            cached ? cache[(c >> 2) - t0] : read_imageui(image, neb_blt_texel_sampler, (int2)(c >> 2, row)).x;
        const float sample = (float)((texel >> ((c & 3) * 8)) & 0xFFu);
        const float w = t == 0 ? wx[k].x : t == 1 ? wx[k].y : t == 2 ? wx[k].z : wx[k].w;
        sum += w * sample;
    }
    return sum;
}

static inline void nv12bicubic(read_only image2d_t srcImageY, int width, int4 rectSrc, int4 rectDst, __global uint* dst,
                        int strideDst, const __global float4* coefficients, int filterPhases) {
    const int y = rectDst.y + (int)get_global_id(1);
    if (y >= rectDst.y + rectDst.w) return;
    const int x0 = (rectDst.x & ~3) + 4 * (int)get_global_id(0);
    const int first = max(x0, rectDst.x) - x0;
    const int last = min(min(x0 + 3, rectDst.x + rectDst.z - 1), strideDst - 1) - x0;
    if (first > last) return;

    const float rx = (float)rectSrc.z / (float)rectDst.z, ry = (float)rectSrc.w / (float)rectDst.w;
    const int height = get_image_height(srcImageY);
    const int verticalBlock = filterPhases <= 16 ? filterPhases / 2 + 1 : filterPhases + 1;

    float fy;
    const int iy = neb_blt_split((float)rectSrc.y + ((float)(y - rectDst.y) + 0.5f) * ry, &fy);
    const float4 wy = neb_blt_phase_row(coefficients + verticalBlock, min((int)(fy * filterPhases), filterPhases - 1),
                                        filterPhases);
    int ix[4];
    float4 wx[4];
    for (int k = 0; k < 4; ++k) {
        float fx;
        ix[k] = neb_blt_split((float)rectSrc.x + ((float)(x0 + k - rectDst.x) + 0.5f) * rx, &fx);
        wx[k] = neb_blt_phase_row(coefficients, min((int)(fx * filterPhases), filterPhases - 1), filterPhases);
    }
    const int t0 = clamp(ix[first] - 1, 0, width - 1) >> 2;
    const int t1 = clamp(ix[last] + 2, 0, width - 1) >> 2;
    const bool cached = t1 - t0 < NEB_BICUBIC_SPAN;

    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint cache[NEB_BICUBIC_SPAN];
    for (int r = 0; r < 4; ++r) {
        const int row = clamp(iy - 1 + r, 0, height - 1);
        if (cached) {
            for (int t = t0; t <= t1; ++t) cache[t - t0] = read_imageui(srcImageY, neb_blt_texel_sampler, (int2)(t, row)).x;
        }
        const float w = r == 0 ? wy.x : r == 1 ? wy.y : r == 2 ? wy.z : wy.w;
        for (int k = first; k <= last; ++k) acc[k] += w * nv12bicubic_row(srcImageY, row, width, ix, wx, k, cache, t0, cached);
    }
    __global uchar* out = (__global uchar*)dst + (size_t)y * strideDst;
    const uchar4 value = convert_uchar4_sat_rte((float4)(acc[0], acc[1], acc[2], acc[3]));
    neb_blt_store4(out, x0, value, (int4)(first <= 0 && last >= 0, first <= 1 && last >= 1, first <= 2 && last >= 2,
                                          first <= 3 && last >= 3));
}

#endif  // NEB_BLT_BICUBIC_H
