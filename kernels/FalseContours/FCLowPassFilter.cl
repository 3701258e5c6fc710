// Low-pass of the luma block map: every cell becomes the mean of the 4 x 4 cells from two left
// and above to one right and below. Cells travel four to an element; a work group keeps one
// apron element column on each side, two apron rows above and one below. Elements outside the
// map come from the nearest element, and the partial element at a row's end (when the cells
// are not a multiple of four) is computed like the others, so every cell the removal reads is
// written. Apron items and items beyond the map average their nearest inner neighbourhood and
// store nothing, so no item returns early.
#include "neb_fc.h"

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void FCLowPassFilter(__global const float4* pFCMap,
                                                                              int width, int height, int pitch,
                                                                              __global float4* pLPFFCMap) {
    __local float4 tile[16][17];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int gx = (int)get_global_id(0) - 2 * (int)get_group_id(0) - 1;
    const int gy = (int)get_global_id(1) - 3 * (int)get_group_id(1) - 2;
    const int stride = pitch / 16;
    const int elements = (width + 3) / 4;
    tile[ly][lx] = pFCMap[clamp(gy, 0, height - 1) * stride + clamp(gx, 0, elements - 1)];
    barrier(CLK_LOCAL_MEM_FENCE);

    const int cx = clamp(lx, 1, 14), cy = clamp(ly, 2, 14);
    const bool store = cx == lx && cy == ly && gx < elements && gy < height;
    // Each cell's sum runs over the rows from top to bottom and along each row from left to
    // right: the twelve cells of the element row and its neighbours, one row at a time.
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int dr = -2; dr <= 1; ++dr) {
        const float4 l = tile[cy + dr][cx - 1], m = tile[cy + dr][cx], n = tile[cy + dr][cx + 1];
        const float cells[12] = {l.x, l.y, l.z, l.w, m.x, m.y, m.z, m.w, n.x, n.y, n.z, n.w};
        for (int j = 0; j < 4; ++j)
            for (int dc = -2; dc <= 1; ++dc) sum[j] += cells[4 + j + dc];
    }
    if (store) pLPFFCMap[gy * stride + gx] = (float4)(sum[0] / 16.0f, sum[1] / 16.0f, sum[2] / 16.0f, sum[3] / 16.0f);
}
