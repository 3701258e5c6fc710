// Sector classification: the mosquito class (0 to 3) of every flag sample, from how much
// flatness lies opposite to detail around it. The 15 x 15 window of flag samples around a sample
// (the centre excluded) is cut into eight sectors of 28 samples; a sector whose opposite sector
// holds enough detailed samples of the inner 9 x 9 square (the centre's own detail counted) gets
// a level from the flat samples of itself and its two neighbours, and the class is the highest
// level.
//
// A 16 x 16 group stages flag words 16 gx - 2 to 16 gx + 29 of flag rows 16 gy - 8 to 16 gy + 23
// as bytes; each item counts four samples at once by adding whole packed words, so one byte of
// a sum holds one sample's count (at most 28).
#include "neb_mn.h"

// The sector of offset (dx, dy), dx to the right and dy downwards, not both 0.
static inline __attribute__((always_inline)) int mn_sector(int dx, int dy) {
    if (dy <= -1 && dx >= 1 && dx <= -dy) return 0;
    if (dy <= 0 && dx >= 1 && dx > -dy) return 1;
    if (dy >= 1 && dx >= dy) return 2;
    if (dy >= 1 && dx >= 0 && dx < dy) return 3;
    if (dy >= 1 && dx >= -dy && dx <= -1) return 4;
    if (dy >= 0 && dx <= -1 && -dx > dy) return 5;
    if (dy <= -1 && dx <= dy) return 6;
    return 7;
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void MNSectorClassify(
    __global const uint* restrict pEdge, __global uint* restrict pMosq, int width, int height, int pitch, int shift,
    int outPitch, int ThresholdDetail, int ThresholdFlat0, int ThresholdFlat1, int ThresholdFlat2) {
    __local uchar tile[32][128];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int gx = (int)get_group_id(0), gy = (int)get_group_id(1);
    for (int index = ly * 16 + lx; index < 32 * 32; index += 256) {
        const int r = index / 32, c = index % 32;
        const uint word = mn_buffer_word(pEdge, pitch, 16 * gx - 2 + c, 16 * gy - 8 + r, width, height);
        vstore4(as_uchar4(word), 0, &tile[r][4 * c]);
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    const int x = 16 * gx + lx, y = 16 * gy + ly;
    uint flats[8] = {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u};
    uint details[8] = {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u};
    // Unrolled: every sector index is a constant, so the sums stay in registers.
#pragma unroll
    for (int dy = -7; dy <= 7; ++dy) {
#pragma unroll
        for (int dx = -7; dx <= 7; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const uint word = as_uint(vload4(0, &tile[ly + 8 + dy][4 * lx + 8 + dx]));
            const int sector = mn_sector(dx, dy);
            flats[sector] += word & 0x01010101u;
            if (abs(dx) <= 4 && abs(dy) <= 4) details[sector] += (word >> 4) & 0x01010101u;
        }
    }
    const uint centre = (as_uint(vload4(0, &tile[ly + 8][4 * lx + 8])) >> 4) & 0x01010101u;

    uint classes = 0u;
#pragma unroll
    for (int j = 0; j < 4; ++j) {
        int best = 0;
#pragma unroll
        for (int i = 0; i < 8; ++i) {
            const int opposite = (int)(mn_byte(details[(i + 4) & 7], j) + mn_byte(centre, j));
            if (opposite <= ThresholdDetail) continue;
            const int f = (int)(mn_byte(flats[(i + 7) & 7], j) + mn_byte(flats[i], j) + mn_byte(flats[(i + 1) & 7], j));
            best = max(best, (f > ThresholdFlat0) + (f > ThresholdFlat1) + (f > ThresholdFlat2));
        }
        classes |= (uint)best << (8 * j);
    }
    if (x - shift >= 0 && x - shift < width && y < height) pMosq[(size_t)y * (size_t)outPitch + (size_t)(x - shift)] = classes;
}
