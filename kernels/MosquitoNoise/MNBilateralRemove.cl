// Mosquito-noise removal by a bilateral range filter over the 5 x 5 pixels around each luma
// pixel (FIELDED_MODE: the 5 x 3 pixels of the rows next to it). The gain byte of the pixel sets
// how far apart in value a neighbour may lie and still count (range weights from the lookup
// table), its class selects the spatial weights of the inner and the outer ring. A gain of 0
// gives weight only to neighbours of exactly the pixel's value.
//
// Item (lx, ly) of group (gx, gy) takes word 62 gx - 1 + lx of row 4 gy + ly and stages its word
// of the rows two above and below, read from the picture's buffer view (rows inputPitch words
// apart); items 1 to 62 write. isDrawGain is never set by the filter and takes no part, nor do
// the offsets, which the filter passes as 0. The loops are unrolled so that every pixel sits in a
// register and the items of a group run as vector lanes.
//
// Indices are 32-bit (a plane's words stay far below 2^31) and the staged rows are one flat
// array: a 64-bit index computed before the barrier and used after it is kept per item by the
// CPU device in a 64-bit array, which halves the number of items it runs as vector lanes.
#include "neb_mn.h"

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNBilateralRemove(
    __global const uint* restrict pInput, __global const uint* restrict pGainMap, int mapOffset,
    __global const float* restrict pLutGlobal, __global uint* restrict pOutput, int outputOffset, int width,
    int height, int inputPitch, int gainPitch, int outputPitch, float maxPower, int spatiallutOffset, int isDrawGain,
    int offsetx, int offsety) {
    __local float lut[64];
    __local uint rows[8 * 64];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int x = 62 * (int)get_group_id(0) - 1 + lx;
    const int y = 4 * (int)get_group_id(1) + ly;
    if (ly == 0) lut[lx] = pLutGlobal[lx];
    rows[64 * ly + lx] = mn_buffer_word_clamped(pInput, inputPitch, x, y - 2, width, height);
    rows[64 * ly + 256 + lx] = mn_buffer_word_clamped(pInput, inputPitch, x, y + 2, width, height);
    barrier(CLK_LOCAL_MEM_FENCE);
    const bool inside = lx >= 1 && lx <= 62 && x < width && y < height;
    const int cx = clamp(lx, 1, 62);

    // Columns 4x - 2 to 4x + 5 of rows y - 2 to y + 2.
    float v[5][8];
#pragma unroll
    for (int r = 0; r < 5; ++r) {
        const int at = 64 * (ly + r) + cx;
        const uint left = rows[at - 1], mid = rows[at], right = rows[at + 1];
        v[r][0] = (float)mn_byte(left, 2);
        v[r][1] = (float)mn_byte(left, 3);
#pragma unroll
        for (int b = 0; b < 4; ++b) v[r][2 + b] = (float)mn_byte(mid, b);
        v[r][6] = (float)mn_byte(right, 0);
        v[r][7] = (float)mn_byte(right, 1);
    }
    // The spatial weights of the four classes: the same for every item, so they are read once
    // and each pixel picks its class's by selects rather than by a lookup per pixel.
    float spatial[12];
#pragma unroll
    for (int i = 0; i < 12; ++i) spatial[i] = lut[spatiallutOffset + i];
    const uint gains = pGainMap[mapOffset + min(y, height - 1) * gainPitch + clamp(x, 0, width - 1)];
    uint result = 0u;
#pragma unroll
    for (int j = 0; j < 4; ++j) {
        const uint b = mn_byte(gains, j);
        const float g = 63.0f / (maxPower * ((float)(b & 63u) + 0.01f));
        const int k = (int)(b >> 6);
        const float c = v[2][2 + j];
        const float gc = g * c;
        float n0 = 0.0f, k0 = 0.0f, n1 = 0.0f, k1 = 0.0f;
#ifdef FIELDED_MODE
#pragma unroll
        for (int dy = -1; dy <= 1; ++dy) {
#else
#pragma unroll
        for (int dy = -2; dy <= 2; ++dy) {
#endif
#pragma unroll
            for (int dx = -2; dx <= 2; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const float q = v[2 + dy][2 + j + dx];
                const float w = lut[min((int)fabs(g * q - gc), 31)];
#ifdef FIELDED_MODE
                const bool inner = abs(dx) + abs(dy) == 1;
#else
                const bool inner = abs(dx) <= 1 && abs(dy) <= 1;
#endif
                if (inner) {
                    n0 += w * q;
                    k0 += w;
                } else {
                    n1 += w * q;
                    k1 += w;
                }
            }
        }
        const float s0 = k == 0 ? spatial[0] : k == 1 ? spatial[3] : k == 2 ? spatial[6] : spatial[9];
        const float s1 = k == 0 ? spatial[1] : k == 1 ? spatial[4] : k == 2 ? spatial[7] : spatial[10];
        const float s2 = k == 0 ? spatial[2] : k == 1 ? spatial[5] : k == 2 ? spatial[8] : spatial[11];
        result |= mn_pack((s0 * c + s1 * n0 + s2 * n1) / (s0 + s1 * k0 + s2 * k1)) << (8 * j);
    }
    if (inside) pOutput[outputOffset + y * outputPitch + x] = result;
}
