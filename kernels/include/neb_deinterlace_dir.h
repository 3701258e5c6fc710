// Shared pieces of the directional deinterlacer's luma kernels: the tile of a field that an 8 x 8
// work group works from, and pixel access into it.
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

// A field as the kernels read it: its buffer view, rows `pitch` words apart, `width` texels by
// `height` rows (x, y, z of the shape argument).
static inline void DDLoadTile(__local uint* tile, __global const uint* restrict field, int4 shape) {
    const int pitch = shape.x, width = shape.y, height = shape.z;
    const int lid = (int)get_local_id(1) * 8 + (int)get_local_id(0);
    // The tile's 192 texels are three per work item, all in the same column.
    const int c = (int)get_group_id(0) * 8 - 4 + lid % DD_TILE_W;
    const int r0 = (int)get_group_id(1) * 8 - 2 + lid / DD_TILE_W;
    const int cc = clamp(c, 0, width - 1);
    const bool columnInside = c >= 0 && c < width;
    for (int k = 0; k < 3; ++k) {
        const int r = r0 + 4 * k;
        // Read clamped into the field, kept only inside it: outside, 0 as the border sampler gave.
        const uint v = field[clamp(r, 0, height - 1) * pitch + cc];
        tile[lid + 64 * k] = columnInside && r >= 0 && r < height ? v : 0u;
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
