// Edge enhancement with the pairwise terms shared through local memory: the same bytes as
// "EdgeEnhancement". Work-group (gx, gy) places its item (lx, ly) on unit (global x - gx,
// global y - gy), so neighbouring tiles overlap by one unit column and one row. Every item
// stores, for the four samples from the second of its unit to the first of the next, the terms
// towards their down-left, down, down-right and right neighbours as 128 - term (one byte each);
// a sample's terms towards its up-left, up, up-right and left neighbours are the negated
// forward terms those neighbours stored. The items of a tile's first column and row only supply
// terms, except on the picture's first column and row, where they take the terms of the
// positions outside the picture (the nearest samples inside it) from the plane.
// width is in samples; strideSrc and strideDst are in 32-bit units.
#include "neb_ee.h"

#define EE_TILE 16

// The forward terms of column q in row y, as 128 - term towards down-left, down, down-right and
// right in bytes 0 to 3.
static inline uint ee_forward(__global const uchar* restrict src, int pitch, int width, int height, int q, int y) {
    const int c = ee_sample(src, pitch, width, height, q, y);
    const int dl = ee_sample(src, pitch, width, height, q - 1, y + 1);
    const int d = ee_sample(src, pitch, width, height, q, y + 1);
    const int dr = ee_sample(src, pitch, width, height, q + 1, y + 1);
    const int r = ee_sample(src, pitch, width, height, q + 1, y);
    return (uint)(128 - ee_term(c, dl)) | (uint)(128 - ee_term(c, d)) << 8 | (uint)(128 - ee_term(c, dr)) << 16 |
           (uint)(128 - ee_term(c, r)) << 24;
}

// Term k (0 down-left, 1 down, 2 down-right, 3 right) of an entry.
static inline int ee_entry_term(uint entry, int k) { return 128 - (int)((entry >> (8 * k)) & 0xFFu); }

__kernel __attribute__((reqd_work_group_size(EE_TILE, EE_TILE, 1))) void EdgeEnhancementLDS(
    __global const uchar* restrict src, __global uchar* restrict dst, float Ge, int width, int height, int strideSrc,
    int strideDst) {
    __local uint entries[EE_TILE * EE_TILE * 4];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int X = (int)(get_global_id(0) - get_group_id(0)), Y = (int)(get_global_id(1) - get_group_id(1));
    const int srcPitch = strideSrc * 4, dstPitch = strideDst * 4;
    const int units = (width + 3) >> 2;

    for (int j = 0; j < 4; ++j)
        entries[(ly * EE_TILE + lx) * 4 + j] = ee_forward(src, srcPitch, width, height, 4 * X + 1 + j, Y);
    barrier(CLK_LOCAL_MEM_FENCE);

    const bool writes = X < units && Y < height && (lx > 0 || X == 0) && (ly > 0 || Y == 0);
    if (!writes) return;

    // The entries of columns 4X - 1 to 4X + 4 in rows Y - 1 (up) and Y (row): columns 4X - 1 and
    // 4X are the left item's last two, the others this item's own.
    uint up[6], row[6];
    for (int j = 0; j < 6; ++j) {
        const int item = j < 2 ? lx - 1 : lx, k = j < 2 ? j + 2 : j - 2;
        const int q = 4 * X - 1 + j;
        row[j] = item >= 0 ? entries[(ly * EE_TILE + item) * 4 + k] : ee_forward(src, srcPitch, width, height, q, Y);
        up[j] = item >= 0 && ly > 0 ? entries[((ly - 1) * EE_TILE + item) * 4 + k]
                                    : ee_forward(src, srcPitch, width, height, q, Y - 1);
    }
    float result[4];
    for (int i = 0; i < 4; ++i) {
        const uint own = row[i + 1];
        const int sum = ee_entry_term(own, 0) + ee_entry_term(own, 1) + ee_entry_term(own, 2) + ee_entry_term(own, 3) -
                        ee_entry_term(row[i], 3) - ee_entry_term(up[i], 2) - ee_entry_term(up[i + 1], 1) -
                        ee_entry_term(up[i + 2], 0);
        const int c = ee_sample(src, srcPitch, width, height, 4 * X + i, Y);
        result[i] = (float)c + Ge * (float)sum;
    }
    ee_store(dst + Y * dstPitch, X, width, dstPitch, (float4)(result[0], result[1], result[2], result[3]));
}
