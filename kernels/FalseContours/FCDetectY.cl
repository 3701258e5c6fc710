// Luma banding detection: one float per 4 x 4 block, from the window half a block down and
// right of it. A work item takes a 16-pixel column and one block row, four windows side by side;
// each work group keeps an apron item on every side, whose window sums feed the neighbourhood
// test. Four consecutive groups in y share a band of 56 block rows. The plane is read through
// its buffer view, srcPitch words a row, in 16-pixel texels clamped into the frame; every item
// measures its windows and only the items inside the frame keep them, so no item returns early.
#include "neb_fc.h"

#ifndef KVD_LOW
#define KVD_LOW 1
#endif
#ifndef KVD_HIGH
#define KVD_HIGH 6
#endif
#define COLOR_LOW_THR 20
#define COLOR_HIGH_THR 245

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void FCDetectY(__global const uint* restrict src,
                                                                        int frameWidth, int frameHeight,
                                                                        __global float4* pFCMap, int fcPitch,
                                                                        int slider_value, int srcPitch) {
    __local int sums[16][16][4];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int g0 = (int)get_group_id(0), g1 = (int)get_group_id(1);
    const int x = (int)get_global_id(0) - 2 * g0 - 1;
    int r = 4 * ly + g1 + (g1 / 4) * 60;
    r = r - (r / 64) * 8 - 4;
    const int y0 = 4 * r + 2;

    const bool inside = 16 * x <= frameWidth - 4 && y0 <= frameHeight - 4;
    const float cap = clamp((float)(frameWidth * frameHeight) / (1920.0f * 1080.0f), 0.25f, 1.0f);
    const int lastTexel = (frameWidth + 15) / 16 - 1;
    const int t0 = clamp(x, 0, lastTexel), t1 = clamp(x + 1, 0, lastTexel);
    int px[4][16];
    for (int j = 0; j < 4; ++j) {
        const int y = clamp(y0 + j, 0, frameHeight - 1);
        const uint4 a = fc_texel(src, srcPitch, t0, y);
        const uint4 b = fc_texel(src, srcPitch, t1, y);
        const uint words[8] = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
        for (int p = 0; p < 16; ++p) px[j][p] = fc_byte(words[(p + 2) >> 2], (p + 2) & 3);
    }
    float value[4];
    int range[4];
    for (int k = 0; k < 4; ++k) {
        int v[16];
        int mn = 255, mx = 0, s = 0;
        for (int j = 0; j < 4; ++j) {
            for (int c = 0; c < 4; ++c) {
                const int p = px[j][4 * k + c];
                v[4 * j + c] = p;
                mn = min(mn, p);
                mx = max(mx, p);
                s += p;
            }
        }
        float ssd = min(fc_measure(v, mn), cap);
        if (mx < COLOR_LOW_THR || mn > COLOR_HIGH_THR || mx - mn > KVD_HIGH) ssd = INFINITY;
        if (mx - mn < max(KVD_LOW, 1)) ssd = 1.0f;
        value[k] = inside ? ssd : 0.0f;
        range[k] = inside ? mx - mn : 0;
        sums[ly][lx][k] = inside ? s : 0;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    // Apron items and items outside the frame look at their nearest inner neighbourhood and
    // store nothing.
    const int cx = clamp(lx, 1, 14), cy = clamp(ly, 1, 14);
    const bool store = cx == lx && cy == ly && x >= 0 && 16 * x <= frameWidth - 4 && y0 >= 0 && y0 < frameHeight;
    for (int k = 0; k < 4; ++k) {
        float v = value[k];
        const int wx = 16 * x + 2 + 4 * k;
        const int C = sums[cy][cx][k];
        const int T = sums[cy - 1][cx][k], B = sums[cy + 1][cx][k];
        const int L = sums[cy][cx - 1][k], R = sums[cy][cx + 1][k];
        const int TL = sums[cy - 1][cx - 1][k], TR = sums[cy - 1][cx + 1][k];
        const int BL = sums[cy + 1][cx - 1][k], BR = sums[cy + 1][cx + 1][k];
        const int score = (T == fc_middle(T, TL, TR)) + (B == fc_middle(B, BL, BR)) + (L == fc_middle(L, TL, BL)) +
                          (R == fc_middle(R, TR, BR)) + 2 * (C == fc_middle(C, L, R)) +
                          2 * (C == fc_middle(C, T, B)) + 2 * (C == fc_middle(C, TL, BR)) +
                          2 * (C == fc_middle(C, TR, BL));
        if (slider_value < 51 && score < 4 && wx > 16 && wx < frameWidth - 20 && y0 > 16 && y0 < frameHeight - 20 &&
            v < 1.0f)
            v = -1.0f / (float)range[k];
        if (wx + 4 >= frameWidth || y0 + 4 >= frameHeight) v = 0.0f;
        value[k] = v;
    }
    if (store) pFCMap[r * (fcPitch / 16) + x] = (float4)(value[0], value[1], value[2], value[3]);
}
