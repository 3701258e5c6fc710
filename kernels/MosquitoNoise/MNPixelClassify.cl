// Pixel classification: the local range of every luma pixel (maximum minus minimum of the 4 x 4
// pixels from two left and two up to one right and one down) into the edge map, and one flag
// byte per 2 x 2 pixels into the flag map: bit 0 when one pixel of a horizontal pair is flat,
// bit 4 when one is detailed, OR'ed over the two rows.
//
// Item (lx, ly) of group (gx, gy) takes word 62 gx - 1 + lx of row 4 gy + ly; the outer two
// columns of items take no part in the output. Each item reads its neighbourhood from the
// picture's buffer view (rows inputPitch words apart) and passes its ranges to the others
// through local memory; the items of even words in even rows write the flags of their word and
// the next over two rows. The offsets and padding count take no part: the filter reads from the
// origin and passes whole words. Indices are 32-bit and the shared ranges one flat array, so that
// no 64-bit value crosses the barrier (the CPU device would keep it per item in a 64-bit array
// and run half as many items as vector lanes).
#include "neb_mn.h"

// The four ranges of word x of row y, one per byte: the extremes of each of the seven columns
// over the four rows first, then of each pixel's four columns, so that the pixels share their
// columns' work.
static inline __attribute__((always_inline)) uint mn_ranges(__global const uint* restrict src, int pitch, int x,
                                                           int y, int width, int height) {
    int lo[7] = {255, 255, 255, 255, 255, 255, 255}, hi[7] = {0, 0, 0, 0, 0, 0, 0};
#pragma unroll
    for (int r = -2; r <= 1; ++r) {
        const uint left = mn_buffer_word_clamped(src, pitch, x - 1, y + r, width, height);
        const uint mid = mn_buffer_word_clamped(src, pitch, x, y + r, width, height);
        const uint right = mn_buffer_word_clamped(src, pitch, x + 1, y + r, width, height);
        // Columns 4x - 2 to 4x + 4.
        const int v[7] = {(int)mn_byte(left, 2), (int)mn_byte(left, 3), (int)mn_byte(mid, 0), (int)mn_byte(mid, 1),
                          (int)mn_byte(mid, 2),  (int)mn_byte(mid, 3),  (int)mn_byte(right, 0)};
#pragma unroll
        for (int c = 0; c < 7; ++c) {
            lo[c] = min(lo[c], v[c]);
            hi[c] = max(hi[c], v[c]);
        }
    }
    // Pixel j takes columns j to j + 3; pixels j and j + 1 share columns j + 1 and j + 2.
    uint ranges = 0u;
#pragma unroll
    for (int j = 0; j < 4; ++j) {
        const int low = min(min(lo[j], lo[j + 1]), min(lo[j + 2], lo[j + 3]));
        const int high = max(max(hi[j], hi[j + 1]), max(hi[j + 2], hi[j + 3]));
        ranges |= (uint)(high - low) << (8 * j);
    }
    return ranges;
}

// The two pair flags of a word of ranges, in bytes 0 and 1.
static inline __attribute__((always_inline)) uint mn_pair_flags(uint ranges, int flatThresh, int midDetailThresh) {
    uint flags = 0u;
#pragma unroll
    for (int p = 0; p < 2; ++p) {
        const int a = (int)mn_byte(ranges, 2 * p), b = (int)mn_byte(ranges, 2 * p + 1);
        flags |= (uint)((min(a, b) < flatThresh ? 0x01 : 0) | (max(a, b) > midDetailThresh ? 0x10 : 0)) << (8 * p);
    }
    return flags;
}

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNPixelClassify(
    __global const uint* restrict src, int offsetx, int offsety, __global uint* restrict mmdiffMap,
    __global uint* restrict mmdiffClassify, int flatThresh, int detailThresh, int midDetailThresh, int width,
    int bytesTopad, int height, int inputPitch, int outputPitch, int classifyPitch) {
    __local uint ranges[4 * 64];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int x = 62 * (int)get_group_id(0) - 1 + lx;
    const int y = 4 * (int)get_group_id(1) + ly;
    // Every item measures its word, also beyond the picture, where the edge rules give the
    // ranges a neighbour's flags take.
    const uint own = mn_ranges(src, inputPitch, x, y, width, height);
    ranges[64 * ly + lx] = own;
    barrier(CLK_LOCAL_MEM_FENCE);

    const bool inside = lx >= 1 && lx <= 62 && x < width && y < height;
    if (inside) mmdiffMap[y * outputPitch + x] = own;
    if (inside && (lx & 1) && (ly == 0 || ly == 2)) {
        const int at = 64 * ly + lx;
        const uint below = ranges[at + 64];
        const uint next = ranges[at + 1];
        const uint nextBelow = ranges[at + 65];
        const uint flags = (mn_pair_flags(own, flatThresh, midDetailThresh) |
                            mn_pair_flags(below, flatThresh, midDetailThresh)) |
                           (mn_pair_flags(next, flatThresh, midDetailThresh) |
                            mn_pair_flags(nextBelow, flatThresh, midDetailThresh)) << 16;
        mmdiffClassify[(y / 2) * classifyPitch + x / 2] = flags;
    }
}
