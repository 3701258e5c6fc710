// Pixel classification: the local range of every luma pixel (maximum minus minimum of the 4 x 4
// pixels from two left and two up to one right and one down) into the edge map, and one flag
// byte per 2 x 2 pixels into the flag map: bit 0 when one pixel of a horizontal pair is flat,
// bit 4 when one is detailed, OR'ed over the two rows.
//
// Item (lx, ly) of group (gx, gy) takes word 62 gx - 1 + lx of row 4 gy + ly; the outer two
// columns of items only load neighbours. Each item stages its word of the rows two above and two
// below, so the group holds rows 4 gy - 2 to 4 gy + 5. The offsets, input pitch and padding count
// take no part: the filter reads from the origin and passes whole words.
#include "neb_mn.h"

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNPixelClassify(
    read_only image2d_t src, int offsetx, int offsety, __global uint* mmdiffMap, __global uint* mmdiffClassify,
    int flatThresh, int detailThresh, int midDetailThresh, int width, int bytesTopad, int height, int inputPitch,
    int outputPitch, int classifyPitch) {
    __local uint rows[8][64];
    __local uchar pairs[4][64][2];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int x = 62 * (int)get_group_id(0) - 1 + lx;
    const int y = 4 * (int)get_group_id(1) + ly;
    rows[ly][lx] = mn_image_word(src, x, y - 2, width, height);
    rows[ly + 4][lx] = mn_image_word(src, x, y + 2, width, height);
    barrier(CLK_LOCAL_MEM_FENCE);

    if (lx >= 1 && lx <= 62) {
        int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            const uint left = rows[ly + r][lx - 1], mid = rows[ly + r][lx], right = rows[ly + r][lx + 1];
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
        uint edges = 0u;
        int range[4];
        for (int j = 0; j < 4; ++j) {
            range[j] = hi[j] - lo[j];
            edges |= (uint)range[j] << (8 * j);
        }
        if (x < width && y < height) mmdiffMap[(size_t)y * (size_t)outputPitch + (size_t)x] = edges;
        for (int p = 0; p < 2; ++p) {
            const int a = range[2 * p], b = range[2 * p + 1];
            pairs[ly][lx][p] = (uchar)((min(a, b) < flatThresh ? 0x01 : 0) | (max(a, b) > midDetailThresh ? 0x10 : 0));
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    // Even words of even rows write the flags of their own word and the next, over two rows.
    if ((lx & 1) && (ly == 0 || ly == 2) && x < width && y < height) {
        const uint flags = (uint)(pairs[ly][lx][0] | pairs[ly + 1][lx][0]) |
                           (uint)(pairs[ly][lx][1] | pairs[ly + 1][lx][1]) << 8 |
                           (uint)(pairs[ly][lx + 1][0] | pairs[ly + 1][lx + 1][0]) << 16 |
                           (uint)(pairs[ly][lx + 1][1] | pairs[ly + 1][lx + 1][1]) << 24;
        mmdiffClassify[(size_t)(y / 2) * (size_t)classifyPitch + (size_t)(x / 2)] = flags;
    }
}
