// Luma banding removal. A work group covers 64 x 16 pixels, a work item one 4 x 4 block. Each
// pixel of a marked block moves towards the mean level of the block means around it (a
// histogram of the down-scaled picture, limited by the block's weight), gets its dither value,
// is blended by the weight, its block borders are pulled towards the neighbouring blocks by at
// most one code, and it is blended again. Inside a 32-bit word the pixels are taken most
// significant byte first. The plane is read through its buffer view, srcPitch words a row, in
// 16-pixel texels clamped into the frame as before; bytes right of the picture (the padding of the
// last texel) read as the row's last pixel. Items beyond the frame take part in every barrier and
// skip only their processing and their write.
#include "neb_fc.h"

__kernel __attribute__((reqd_work_group_size(16, 4, 1))) void FCRemoveY(
    __global const uint* restrict src, __global const float* pLPFFCMap, int fcMapPitch, __global const float* pDitheringKernel,
    int frameWidth, int frameHeight, int slider_value, __global uchar* pOutImage, int outImagePitch,
    int srcRectLeftEdgeAligned, int srcRectRightEdgeAligned, int srcRectTopEdgeAligned, int srcRectBottomEdgeAligned,
    int dstOffset, int tweakParams, int srcPitch) {
    __local uint tile[16][16];      // the group's pixels, 16 rows of 16 words
    __local int means[12][24];      // block means, block rows 4·g1 - 4 ... + 7, columns 16·g0 - 4 ... + 19
    __local float vals[16][64];     // the blended values before the border smoothing

    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int g0 = (int)get_group_id(0), g1 = (int)get_group_id(1);
    const int lid = ly * 16 + lx;
    const int texels = (frameWidth + 15) / 16;
    const int lastBlockRow = max(frameHeight / 4 - 1, 0);

    // The group's pixels: one texel (16 pixels) of one row per item.
    {
        const int row = lid / 4, t = lid % 4;
        const uint4 texel = fc_texel_in_picture(src, srcPitch, min(4 * g0 + t, texels - 1),
                                                min(16 * g1 + row, frameHeight - 1), frameWidth);
        tile[row][4 * t] = texel.x;
        tile[row][4 * t + 1] = texel.y;
        tile[row][4 * t + 2] = texel.z;
        tile[row][4 * t + 3] = texel.w;
    }
    // The block means around the group: one texel column (four blocks) of one block row per unit;
    // columns left of the frame repeat its first block, right of it the last block read.
    for (int unit = lid; unit < 72; unit += 64) {
        const int i = unit / 6, tt = unit % 6;
        const int t = 4 * g0 - 1 + tt;
        const int br = clamp(4 * g1 - 4 + i, 0, lastBlockRow);
        const int tc = clamp(t, 0, texels - 1);
        int4 s = (int4)(0);
        for (int j = 0; j < 4; ++j) {
            const uint4 w = fc_texel_in_picture(src, srcPitch, tc, min(4 * br + j, frameHeight - 1), frameWidth);
            s += (int4)(fc_byte(w.x, 0) + fc_byte(w.x, 1) + fc_byte(w.x, 2) + fc_byte(w.x, 3),
                        fc_byte(w.y, 0) + fc_byte(w.y, 1) + fc_byte(w.y, 2) + fc_byte(w.y, 3),
                        fc_byte(w.z, 0) + fc_byte(w.z, 1) + fc_byte(w.z, 2) + fc_byte(w.z, 3),
                        fc_byte(w.w, 0) + fc_byte(w.w, 1) + fc_byte(w.w, 2) + fc_byte(w.w, 3));
        }
        int4 m = (s + 8) / 16;
        if (t < 0) m = (int4)(m.x);
        if (t > texels - 1) m = (int4)(m.w);
        means[i][4 * tt] = m.x;
        means[i][4 * tt + 1] = m.y;
        means[i][4 * tt + 2] = m.z;
        means[i][4 * tt + 3] = m.w;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    const int sx = 16 * g0 + lx;
    const int sy = 16 * g1 + 4 * ly;
    const bool active = sx < (frameWidth + 3) / 4 && sy < frameHeight;
    const int mi = ly + 4, mj = lx + 4;  // this block in `means`

    int v[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    float a = 0.0f;
    if (active) {
        int mn = 255, mx = 0;
        for (int i = 0; i < 4; ++i) {
            const uint word = tile[4 * ly + i][lx];
            for (int j = 0; j < 4; ++j) {
                v[i][j] = fc_byte(word, 3 - j);
                mn = min(mn, v[i][j]);
                mx = max(mx, v[i][j]);
            }
        }
        float alpha = fc_alpha(pLPFFCMap[(sy / 4) * (fcMapPitch / 4) + sx]);
        if (mx - mn > 6) alpha = 0.0f;
        const float s = (float)clamp(slider_value, 1, 100) / 100.0f;
        const float e1 = 1.0f - 0.84f * s, e2 = 1.1f - 0.62f * s, e3 = 1.2f - 0.56f * s;
        a = slider_value != 0 ? min(2.0f * alpha, 1.0f) : 0.0f;
        // A block without weight keeps its pixels and needs no histogram. One with weight spans
        // seven levels at most (a wider one has none), so the range mean is taken once per level
        // rather than once per pixel.
        float levelMean[7];
        for (int l = 0; l < 7; ++l) levelMean[l] = 0.0f;
        if (a > 0.0f) {
            const int reach = 1 + (alpha >= e1) + (alpha >= e2) + (alpha >= e3);
            const int base = clamp(mn - 5, 0, 239);
            const int spread = fc_half_window(slider_value);
            // Each level's range mean counts and sums the block means within reach straight from
            // `means`: a histogram in private memory would chain every increment of one bin
            // through a store and a load.
            for (int l = 0; l <= mx - mn; ++l) {
                const int lo = fc_range_first(base, mn + l, spread);
                const int hi = fc_range_last(base, mn + l, spread);
                int s0 = 0, s1 = 0;
                for (int dy = -4; dy <= 4; ++dy) {
                    for (int dx = -4; dx <= 4; ++dx) {
                        const int d = means[mi + dy][mj + dx] - base;
                        const int counted = max(abs(dx), abs(dy)) <= reach && d >= lo && d <= hi;
                        s0 += counted;
                        s1 += counted * d;
                    }
                }
                levelMean[l] = fc_range_mean(s0, s1, base, mn + l);
            }
        }
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const float dith = pDitheringKernel[((sy + i) % 16) * 16 + (4 * sx + j) % 16];
                vals[4 * ly + i][4 * lx + j] =
                    a > 0.0f ? (levelMean[min(v[i][j] - mn, 6)] + dith) * a + (float)v[i][j] * (1.0f - a)
                             : (float)v[i][j];
            }
        }
    } else {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) vals[4 * ly + i][4 * lx + j] = 0.0f;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    // Items beyond the frame go on with zeros and write nothing.
    float val[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) val[i][j] = vals[4 * ly + i][4 * lx + j];
    const bool lastRow = ly == 3 || sy + 4 >= frameHeight;
    const bool lastColumn = lx == 15 || sx + 1 >= (frameWidth + 3) / 4;
    for (int j = 0; j < 4; ++j) {
        const float top = ly == 0 ? (float)means[mi - 1][mj] : vals[4 * ly - 1][4 * lx + j];
        val[0][j] = clamp((val[0][j] + top) / 2.0f, val[0][j] - 1.0f, val[0][j] + 1.0f);
        const float bottom = lastRow ? (float)means[mi + 1][mj] : vals[4 * ly + 4][4 * lx + j];
        val[3][j] = clamp((val[3][j] + bottom) / 2.0f, val[3][j] - 1.0f, val[3][j] + 1.0f);
    }
    for (int i = 0; i < 4; ++i) {
        const float left = lx == 0 ? (float)means[mi][mj - 1] : vals[4 * ly + i][4 * lx - 1];
        val[i][0] = clamp((val[i][0] + left) / 2.0f, val[i][0] - 1.0f, val[i][0] + 1.0f);
        const float right = lastColumn ? (float)means[mi][mj + 1] : vals[4 * ly + i][4 * lx + 4];
        val[i][3] = clamp((val[i][3] + right) / 2.0f, val[i][3] - 1.0f, val[i][3] + 1.0f);
    }

    const bool write = active && sx >= srcRectLeftEdgeAligned && sx < srcRectRightEdgeAligned &&
                       sy >= srcRectTopEdgeAligned && sy < srcRectBottomEdgeAligned;
    __global uint* out = (__global uint*)(pOutImage + dstOffset);
    for (int i = 0; i < 4; ++i) {
        uint word = 0u;
        for (int j = 0; j < 4; ++j) {
            const float value = a > 0.0f ? val[i][j] * a + (float)v[i][j] * (1.0f - a) : (float)v[i][j];
            word |= (uint)fc_quantise(value) << (8 * (3 - j));
        }
        if (write && sy + i < frameHeight) out[(outImagePitch / 4) * (sy + i) + sx] = word;
    }
}
