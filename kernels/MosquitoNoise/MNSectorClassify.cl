// Sector classification: the mosquito class (0 to 3) of every flag sample, from how much
// flatness lies opposite to detail around it. The 15 x 15 window of flag samples around a sample
// (the centre excluded) is cut into eight sectors of 28 samples; a sector whose opposite sector
// holds enough detailed samples of the inner 9 x 9 square (the centre's own detail counted) gets
// a level from the flat samples of itself and its two neighbours, and the class is the highest
// level.
//
// A 16 x 16 group stages flag words 16 gx - 2 to 16 gx + 29 of flag rows 16 gy - 8 to 16 gy + 23
// in one flat array of words; each item counts four samples at once by adding whole packed
// words, so one byte of a sum holds one sample's count (at most 28). The item reads the five
// aligned words of each row that its windows touch, splits them into flat and detail bits once,
// and forms the window of every horizontal offset by shifting two neighbouring words. All loops
// are unrolled, so every sector index is a constant and the sums stay in registers; indices are
// 32-bit and nothing is read under a condition, so the items run as vector lanes.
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

// Bytes s to s + 3 of the eight bytes of `low` followed by `high`; s is a constant.
static inline __attribute__((always_inline)) uint mn_window(uint low, uint high, int s) {
    return s == 0 ? low : (low >> (8 * s)) | (high << (32 - 8 * s));
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void MNSectorClassify(
    __global const uint* restrict pEdge, __global uint* restrict pMosq, int width, int height, int pitch, int shift,
    int outPitch, int ThresholdDetail, int ThresholdFlat0, int ThresholdFlat1, int ThresholdFlat2) {
    __local uint tile[32 * 32];
    __local uint results[16 * 16];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int gx = (int)get_group_id(0), gy = (int)get_group_id(1);
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int index = 16 * ly + lx + 256 * k;
        tile[index] = mn_buffer_word_clamped(pEdge, pitch, 16 * gx - 2 + (index & 31), 16 * gy - 8 + (index >> 5),
                                             width, height);
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint flats[8] = {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u};
    uint details[8] = {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u};
    uint centre = 0u;
#pragma unroll
    for (int dy = -7; dy <= 7; ++dy) {
        // Words lx to lx + 4 of the row: this item's samples start at byte 8 of them.
        const int at = 32 * (ly + 8 + dy) + lx;
        uint f[5], d[5];
#pragma unroll
        for (int i = 0; i < 5; ++i) {
            const uint word = tile[at + i];
            f[i] = word & 0x01010101u;
            d[i] = (word >> 4) & 0x01010101u;
        }
        if (dy == 0) centre = d[2];
#pragma unroll
        for (int dx = -7; dx <= 7; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int o = 8 + dx;
            const int sector = mn_sector(dx, dy);
            flats[sector] += mn_window(f[o >> 2], f[min((o >> 2) + 1, 4)], o & 3);
            if (abs(dx) <= 4 && abs(dy) <= 4) details[sector] += mn_window(d[o >> 2], d[min((o >> 2) + 1, 4)], o & 3);
        }
    }

    uint classes = 0u;
#pragma unroll
    for (int j = 0; j < 4; ++j) {
        int best = 0;
#pragma unroll
        for (int i = 0; i < 8; ++i) {
            const int opposite = (int)(mn_byte(details[(i + 4) & 7], j) + mn_byte(centre, j));
            const int f = (int)(mn_byte(flats[(i + 7) & 7], j) + mn_byte(flats[i], j) + mn_byte(flats[(i + 1) & 7], j));
            const int level = (f > ThresholdFlat0) + (f > ThresholdFlat1) + (f > ThresholdFlat2);
            best = max(best, opposite > ThresholdDetail ? level : 0);
        }
        classes |= (uint)best << (8 * j);
    }
    // Every item passes its classes through local memory, and the items inside write them after
    // the barrier: a store under a condition at the end of the counting would draw the counting
    // itself under the condition, where its items no longer run as vector lanes.
    results[16 * ly + lx] = classes;
    barrier(CLK_LOCAL_MEM_FENCE);
    const int x = 16 * gx + lx - shift, y = 16 * gy + ly;
    if (x >= 0 && x < width && y < height) pMosq[y * outPitch + x] = results[16 * ly + lx];
}
