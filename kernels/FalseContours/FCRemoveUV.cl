// Chroma banding removal. A work group covers 32 texels (64 U/V pairs) x 16 rows; a work item
// one block of four pairs x four rows, once for U and once for V. Like the luma removal without
// the border smoothing: the histogram of the block means within two blocks, the weight's square
// root, dither, blend. The plane is read through its buffer view, srcPitch words a row, with
// every read clamped into the frame and a pair right of the picture read as its last pair; items
// beyond the frame work on their clamped block and write nothing.
#include "neb_fc.h"

__kernel __attribute__((reqd_work_group_size(16, 4, 1))) void FCRemoveUV(
    __global const uint* restrict src, __global const float* pFCMap, int fcMapPitch, __global const float* pDitheringKernel,
    int frameWidth, int frameHeight, int slider_value, __global uchar* pOutImage, int outImagePitch,
    int srcRectLeftEdgeAligned, int srcRectRightEdgeAligned, int srcRectTopEdgeAligned, int srcRectBottomEdgeAligned,
    int dstOffset, int tweakParams, int srcPitch) {
    __local int2 means[8][20];  // U and V block means, block rows 4·g1 - 2 ... + 5, blocks 16·g0 - 2 ... + 17

    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int g0 = (int)get_group_id(0), g1 = (int)get_group_id(1);
    const int lid = ly * 16 + lx;
    const int texels = (frameWidth + 3) / 4;
    const int pairs = (frameWidth + 1) / 2;
    const int blocks = (texels + 1) / 2;
    const int lastBlockRow = max(frameHeight / 4 - 1, 0);

    for (int unit = lid; unit < 160; unit += 64) {
        const int i = unit / 20, b = unit % 20;
        const int block = clamp(16 * g0 - 2 + b, 0, blocks - 1);
        const int br = clamp(4 * g1 - 2 + i, 0, lastBlockRow);
        int2 s = (int2)(0);
        for (int j = 0; j < 4; ++j) {
            const int row = min(4 * br + j, frameHeight - 1);
            for (int t = 0; t < 2; ++t) {
                const uint w = fc_chroma_in_picture(src + row * srcPitch, min(2 * block + t, texels - 1), pairs);
                s += (int2)(fc_byte(w, 0) + fc_byte(w, 2), fc_byte(w, 1) + fc_byte(w, 3));
            }
        }
        means[i][b] = (s + 8) / 16;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    const bool active = 32 * g0 + 2 * lx < texels && 16 * g1 + 4 * ly < frameHeight;
    const int sx = min(32 * g0 + 2 * lx, texels - 1);
    const int sy = min(16 * g1 + 4 * ly, frameHeight - 1);

    uint words[4][2];
    for (int i = 0; i < 4; ++i) {
        const int row = min(sy + i, frameHeight - 1);
        words[i][0] = fc_chroma_in_picture(src + row * srcPitch, sx, pairs);
        words[i][1] = fc_chroma_in_picture(src + row * srcPitch, min(sx + 1, texels - 1), pairs);
    }
    const float s01 = (float)clamp(slider_value, 1, 100) / 100.0f;
    const float e1 = 1.0f - 0.52f * s01;
    const int spread = fc_half_window(slider_value);
    uchar result[4][4][2];
    for (int c = 0; c < 2; ++c) {
        int v[4][4];
        int mn = 255, mx = 0;
        for (int i = 0; i < 4; ++i) {
            for (int q = 0; q < 4; ++q) {
                v[i][q] = fc_byte(words[i][q / 2], 2 * (q % 2) + c);
                mn = min(mn, v[i][q]);
                mx = max(mx, v[i][q]);
            }
        }
        float alpha = fc_alpha(pFCMap[(sy / 4) * (fcMapPitch / 4) + sx + c]);
        if (mx - mn > 6) alpha = 0.0f;
        const float a = slider_value != 0 ? min(2.0f * sqrt(alpha), 1.0f) : 0.0f;
        // Without weight the pixels stay and no histogram is needed; with weight the block spans
        // seven levels at most, and the range mean is taken once per level.
        float levelMean[7];
        for (int l = 0; l < 7; ++l) levelMean[l] = 0.0f;
        if (a > 0.0f) {
            const int reach = 1 + (alpha >= e1);
            const int base = clamp(mn - 5, 0, 239);
            // Each level's range mean counts and sums the block means within reach straight from
            // `means` rather than through a histogram in private memory.
            for (int l = 0; l <= mx - mn; ++l) {
                const int lo = fc_range_first(base, mn + l, spread);
                const int hi = fc_range_last(base, mn + l, spread);
                int s0 = 0, s1 = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int2 m = means[ly + 2 + dy][lx + 2 + dx];
                        const int d = (c == 0 ? m.x : m.y) - base;
                        const int counted = max(abs(dx), abs(dy)) <= reach && d >= lo && d <= hi;
                        s0 += counted;
                        s1 += counted * d;
                    }
                }
                levelMean[l] = fc_range_mean(s0, s1, base, mn + l);
            }
        }
        for (int i = 0; i < 4; ++i) {
            for (int q = 0; q < 4; ++q) {
                const float dith = pDitheringKernel[((sy + i) % 16) * 16 + (2 * sx + q) % 16];
                const float value = a > 0.0f ? (levelMean[min(v[i][q] - mn, 6)] + dith) * a +
                                                   (float)v[i][q] * (1.0f - a)
                                             : (float)v[i][q];
                result[i][q][c] = tweakParams != 0 ? (uchar)128 : fc_quantise(value);
            }
        }
    }

    const bool write = active && sx >= srcRectLeftEdgeAligned && sx < srcRectRightEdgeAligned &&
                       sy >= srcRectTopEdgeAligned && sy < srcRectBottomEdgeAligned;
    __global uint* out = (__global uint*)(pOutImage + dstOffset);
    for (int i = 0; i < 4; ++i) {
        for (int t = 0; t < 2; ++t) {
            const int q = 2 * t;
            const uint word = (uint)result[i][q][0] | ((uint)result[i][q][1] << 8) |
                              ((uint)result[i][q + 1][0] << 16) | ((uint)result[i][q + 1][1] << 24);
            if (write && sy + i < frameHeight && sx + t < texels) out[(outImagePitch / 4) * (sy + i) + sx + t] = word;
        }
    }
}
