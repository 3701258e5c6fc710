// The table-driven 4-tap luma scaler shared by the programs NV12Bicubic1 and NV12Bicubic2: four
// destination pixels of one row per work item. The luma plane is read through its buffer view
// (`height` rows `pitch` bytes apart); `width` is the width the taps clamp to, the plane's width
// in whole four-sample groups as before.
// Phase = floor(fraction × phases); tap t weighs texel i - 1 + t; indices clamp to the plane.
// Every work item computes its four pixels and stores those inside the rectangle, without an
// early exit; the sums keep the order of the filter (taps across, then rows down).
#ifndef NEB_BLT_BICUBIC_H
#define NEB_BLT_BICUBIC_H

#include "neb_blt.h"

static inline float nv12bicubic_tap(float4 w, int t) { return t == 0 ? w.x : t == 1 ? w.y : t == 2 ? w.z : w.w; }

static inline void nv12bicubic(const __global uchar* restrict src, int width, int4 rectSrc, int4 rectDst,
                               __global uint* restrict dst, int strideDst, const __global float4* coefficients,
                               int filterPhases, int height, int pitch) {
    const int y = rectDst.y + (int)get_global_id(1);
    const int x0 = (rectDst.x & ~3) + 4 * (int)get_global_id(0);
    const int first = max(x0, rectDst.x) - x0;
    const int last = min(min(x0 + 3, rectDst.x + rectDst.z - 1), strideDst - 1) - x0;
    const bool rowInside = y < rectDst.y + rectDst.w;

    const float rx = (float)rectSrc.z / (float)rectDst.z, ry = (float)rectSrc.w / (float)rectDst.w;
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

    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int r = 0; r < 4; ++r) {
        const __global uchar* line = src + clamp(iy - 1 + r, 0, height - 1) * pitch;
        const float w = nv12bicubic_tap(wy, r);
        for (int k = 0; k < 4; ++k) {
            float sum = 0.0f;
            for (int t = 0; t < 4; ++t) sum += nv12bicubic_tap(wx[k], t) * (float)line[clamp(ix[k] - 1 + t, 0, width - 1)];
            acc[k] += w * sum;
        }
    }
    __global uchar* out = (__global uchar*)dst + (size_t)y * strideDst;
    const uchar4 value = convert_uchar4_sat_rte((float4)(acc[0], acc[1], acc[2], acc[3]));
    const int4 inside = (int4)(first <= 0 && last >= 0, first <= 1 && last >= 1, first <= 2 && last >= 2,
                               first <= 3 && last >= 3);
    if (rowInside && first <= last) neb_blt_store4(out, x0, value, inside);
}

#endif  // NEB_BLT_BICUBIC_H
