// Shared pieces of the directional deinterlacer's luma kernels: the border sampler, the tile of
// a field that an 8 x 8 work group works from, and pixel access into it.
//
// A tile holds 16 texels x 12 field rows, starting 4 texels left of and 2 rows above the group's
// first texel and row, so that every pixel 16 to the left and 19 to the right of a work item's
// first pixel, on the field rows two above to two below its own, is at hand. Reads outside the
// field give 0.
#pragma once

#define DD_TILE_W 16
#define DD_TILE_H 12
// Pixels a work item copies out of a tile row: texels j - 4 .. j + 4.
#define DD_ROW_PIXELS 36
// The index of the work item's first pixel within such a row.
#define DD_ROW_ORIGIN 16

__constant sampler_t samplerBRD = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

inline void DDLoadTile(__local uint* tile, read_only image2d_t field) {
    const int j0 = get_group_id(0) * 8 - 4;
    const int i0 = get_group_id(1) * 8 - 2;
    const int lid = get_local_id(1) * 8 + get_local_id(0);
    for (int n = lid; n < DD_TILE_W * DD_TILE_H; n += 64) {
        const int r = n / DD_TILE_W;
        const int c = n % DD_TILE_W;
        tile[n] = read_imageui(field, samplerBRD, (int2)(j0 + c, i0 + r)).x;
    }
}

// The pixels of field row `row` from texel j - 4 to j + 4 of the work item.
inline void DDTileRow(__local const uint* tile, int row, uchar out[DD_ROW_PIXELS]) {
    const int r = row - (get_group_id(1) * 8 - 2);
    const int c = get_local_id(0);
    for (int m = 0; m < 9; ++m) {
        const uchar4 v = as_uchar4(tile[r * DD_TILE_W + c + m]);
        out[4 * m] = v.x;
        out[4 * m + 1] = v.y;
        out[4 * m + 2] = v.z;
        out[4 * m + 3] = v.w;
    }
}

inline uint DDPack(const uchar b[4]) {
    return (uint)b[0] | ((uint)b[1] << 8) | ((uint)b[2] << 16) | ((uint)b[3] << 24);
}
