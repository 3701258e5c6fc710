// Low-pass of the luma block map: every cell becomes the mean of the 4 x 4 cells from two left
// and above to one right and below. Cells travel four to an element; a work group keeps one
// apron element column on each side, two apron rows above and one below. Elements outside the
// map come from the nearest element, and the partial element at a row's end (when the cells
// are not a multiple of four) is computed like the others, so every cell the removal reads is
// written.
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

    if (gx >= elements || gy >= height) return;
    if (lx == 0 || lx == 15 || ly < 2 || ly == 15) return;

    float out[4];
    for (int j = 0; j < 4; ++j) {
        float sum = 0.0f;
        for (int dr = -2; dr <= 1; ++dr) {
            for (int dc = -2; dc <= 1; ++dc) {
                const int c = j + dc;
                const int e = c < 0 ? -1 : (c > 3 ? 1 : 0);
                const float4 element = tile[ly + dr][lx + e];
                const int index = c - 4 * e;
                sum += index == 0 ? element.x : (index == 1 ? element.y : (index == 2 ? element.z : element.w));
            }
        }
        out[j] = sum / 16.0f;
    }
    pLPFFCMap[gy * stride + gx] = (float4)(out[0], out[1], out[2], out[3]);
}
