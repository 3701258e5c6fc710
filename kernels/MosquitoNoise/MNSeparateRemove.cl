// Mosquito-noise removal by a separable range filter: a vertical 5-tap pass (FIELDED_MODE:
// 3 taps) and a horizontal 5-tap pass over its results, each tap weighted by its distance (the
// class's spatial weights) and by the range weight of its difference to the centre (the gain
// byte's lookup). The centre weighs 1.
//
// Item (lx, ly) of group (gx, gy) takes word 62 gx - 1 + lx of row 4 gy + ly; every item makes
// the vertical results of its word and passes them through local memory, items 1 to 62 finish
// and write. A word beyond the picture's left or right edge repeats the edge pixel and takes its
// gain. isDrawGain and the offsets take no part (the filter passes 0).
#include "neb_mn.h"

#if USE_BUFFER_AS_INPUT
#error "the filter reads its input through the image view"
#endif

static inline float mn_weight(__local const float* lut, float g, float q, float gc) {
    return lut[min((int)fabs(g * q - gc), 31)];
}

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNSeparateRemove(
    read_only image2d_t pInput, __global const uint* pGainMap, int mapOffset, __global const float* pLutGlobal,
    __global uint* pOutput, int outputOffset, int width, int height, int inputPitch, int gainPitch,
    int outputPitch, float maxPower, int spatiallutOffset, int isDrawGain, int offsetx, int offsety) {
    __local float lut[64];
    __local uint rows[8][64];
    __local float vertical[4][64 * 4];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int x = 62 * (int)get_group_id(0) - 1 + lx;
    const int y = 4 * (int)get_group_id(1) + ly;
    if (ly == 0) lut[lx] = pLutGlobal[lx];
    rows[ly][lx] = mn_image_word(pInput, x, y - 2, width, height);
    rows[ly + 4][lx] = mn_image_word(pInput, x, y + 2, width, height);
    barrier(CLK_LOCAL_MEM_FENCE);

    // The gain bytes of this word; a word beyond an edge takes the edge pixel's.
    __global const uint* gainRow = pGainMap + (size_t)mapOffset + (size_t)min(y, height - 1) * (size_t)gainPitch;
    uint gains;
    if (x < 0)
        gains = mn_splat(mn_byte(gainRow[0], 0));
    else if (x >= width)
        gains = mn_splat(mn_byte(gainRow[width - 1], 3));
    else
        gains = gainRow[x];
    float g[4], s1[4], s2[4];
    for (int j = 0; j < 4; ++j) {
        const uint b = mn_byte(gains, j);
        const int k = (int)(b >> 6);
        g[j] = 63.0f / (maxPower * (float)(b & 63u) + 0.01f);
        s1[j] = lut[spatiallutOffset + 3 * k + 1];
        s2[j] = lut[spatiallutOffset + 3 * k + 2];
    }

    for (int j = 0; j < 4; ++j) {
        const float c = (float)mn_byte(rows[ly + 2][lx], j);
        const float gc = g[j] * c;
        const float um1 = (float)mn_byte(rows[ly + 1][lx], j), up1 = (float)mn_byte(rows[ly + 3][lx], j);
        const float wm1 = mn_weight(lut, g[j], um1, gc), wp1 = mn_weight(lut, g[j], up1, gc);
#ifdef FIELDED_MODE
        const float value = (c + s1[j] * (wm1 * um1 + wp1 * up1)) / (1.00001f + s1[j] * (wm1 + wp1));
#else
        const float um2 = (float)mn_byte(rows[ly][lx], j), up2 = (float)mn_byte(rows[ly + 4][lx], j);
        const float wm2 = mn_weight(lut, g[j], um2, gc), wp2 = mn_weight(lut, g[j], up2, gc);
        const float value = (c + s1[j] * (wm1 * um1 + wp1 * up1) + s2[j] * (wm2 * um2 + wp2 * up2)) /
                            (1.00001f + s1[j] * (wm1 + wp1) + s2[j] * (wm2 + wp2));
#endif
        vertical[ly][4 * lx + j] = value;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (lx < 1 || lx > 62 || x >= width || y >= height) return;

    uint result = 0u;
    for (int j = 0; j < 4; ++j) {
        const int at = 4 * lx + j;
        const float h0 = vertical[ly][at];
        const float gc = g[j] * h0;
        const float hm1 = vertical[ly][at - 1], hp1 = vertical[ly][at + 1];
        const float hm2 = vertical[ly][at - 2], hp2 = vertical[ly][at + 2];
        const float wm1 = mn_weight(lut, g[j], hm1, gc), wp1 = mn_weight(lut, g[j], hp1, gc);
        const float wm2 = mn_weight(lut, g[j], hm2, gc), wp2 = mn_weight(lut, g[j], hp2, gc);
        const float value = (h0 + s1[j] * (wm1 * hm1 + wp1 * hp1) + s2[j] * (wm2 * hm2 + wp2 * hp2)) /
                            (1.00001f + s1[j] * (wm1 + wp1) + s2[j] * (wm2 + wp2));
        result |= mn_pack(value) << (8 * j);
    }
    pOutput[(size_t)outputOffset + (size_t)y * (size_t)outputPitch + (size_t)x] = result;
}
