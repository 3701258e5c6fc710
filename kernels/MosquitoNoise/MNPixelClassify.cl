// Pixel classification: the local range of every luma pixel (maximum minus minimum of the 4 x 4
// pixels from two left and two up to one right and one down) into the edge map, and one flag
// byte per 2 x 2 pixels into the flag map: bit 0 when one pixel of a horizontal pair is flat,
// bit 4 when one is detailed, OR'ed over the two rows.
//
// Item (lx, ly) of group (gx, gy) takes word 62 gx - 1 + lx of row 4 gy + ly; the outer two
// columns of items take no part. Each item reads its neighbourhood straight from the image (the
// runtime's caches serve the overlap); the items of even words in even rows write the flags of
// their word and the next over two rows, measuring those ranges themselves. The offsets, input pitch and padding count take no part: the filter
// reads from the origin and passes whole words.
#include "neb_mn.h"

// The four ranges of word x of row y, one per byte.
static inline uint mn_ranges(read_only image2d_t src, int x, int y, int width, int height) {
    int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
    for (int r = y - 2; r <= y + 1; ++r) {
        const uint left = mn_image_word(src, x - 1, r, width, height);
        const uint mid = mn_image_word(src, x, r, width, height);
        const uint right = mn_image_word(src, x + 1, r, width, height);
        // Columns 4x - 2 to 4x + 4.
        const int v[7] = {(int)mn_byte(left, 2), (int)mn_byte(left, 3), (int)mn_byte(mid, 0), (int)mn_byte(mid, 1),
                          (int)mn_byte(mid, 2),  (int)mn_byte(mid, 3),  (int)mn_byte(right, 0)};
        for (int j = 0; j < 4; ++j) {
            for (int c = 0; c < 4; ++c) {
                lo[j] = min(lo[j], v[j + c]);
                hi[j] = max(hi[j], v[j + c]);
            }
        }
    }
    return (uint)(hi[0] - lo[0]) | (uint)(hi[1] - lo[1]) << 8 | (uint)(hi[2] - lo[2]) << 16 |
           (uint)(hi[3] - lo[3]) << 24;
}

// The two pair flags of a word of ranges, in bytes 0 and 1.
static inline uint mn_pair_flags(uint ranges, int flatThresh, int midDetailThresh) {
    uint flags = 0u;
    for (int p = 0; p < 2; ++p) {
        const int a = (int)mn_byte(ranges, 2 * p), b = (int)mn_byte(ranges, 2 * p + 1);
        flags |= (uint)((min(a, b) < flatThresh ? 0x01 : 0) | (max(a, b) > midDetailThresh ? 0x10 : 0)) << (8 * p);
    }
    return flags;
}

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNPixelClassify(
    read_only image2d_t src, int offsetx, int offsety, __global uint* mmdiffMap, __global uint* mmdiffClassify,
    int flatThresh, int detailThresh, int midDetailThresh, int width, int bytesTopad, int height, int inputPitch,
    int outputPitch, int classifyPitch) {
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int x = 62 * (int)get_group_id(0) - 1 + lx;
    const int y = 4 * (int)get_group_id(1) + ly;
    if (lx < 1 || lx > 62 || x >= width || y >= height) return;

    const uint own = mn_ranges(src, x, y, width, height);
    mmdiffMap[(size_t)y * (size_t)outputPitch + (size_t)x] = own;
    if ((lx & 1) && (ly == 0 || ly == 2)) {
        const uint below = mn_ranges(src, x, y + 1, width, height);
        const uint next = mn_ranges(src, x + 1, y, width, height);
        const uint nextBelow = mn_ranges(src, x + 1, y + 1, width, height);
        const uint flags = (mn_pair_flags(own, flatThresh, midDetailThresh) |
                            mn_pair_flags(below, flatThresh, midDetailThresh)) |
                           (mn_pair_flags(next, flatThresh, midDetailThresh) |
                            mn_pair_flags(nextBelow, flatThresh, midDetailThresh)) << 16;
        mmdiffClassify[(size_t)(y / 2) * (size_t)classifyPitch + (size_t)(x / 2)] = flags;
    }
}
