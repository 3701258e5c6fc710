// Maximum search: the gain map. For every pixel the largest edge-map values of a big (15 x 15)
// and a small (9 x 9) window and of its 8 x 8 block give the neighbourhood maximum M; the
// pixel's own range against M gives a gain (high where the pixel is flat next to strong detail),
// scaled by the frame's adaptive strength, and the sector class is lowered where the pixel is
// itself detailed or the neighbourhood is weak. Field mode takes 9 (5) rows instead of 15 (9).
//
// Item (lx, ly) of group (gx, gy) takes word 60 gx - 2 + lx of row 4 gy + ly and stages its word
// of five rows, so the group holds rows 4 gy - 8 to 4 gy + 11; items 2 to 61 write. Words and
// rows outside the picture are clamped to it. Each item then takes the column maxima of its own
// word over the big and the small rows and shares them with its neighbours, so that every column
// is searched once rather than by five items. The byte maxima are plain integer arithmetic on
// each byte, indices are 32-bit and the local arrays flat, so that the CPU device runs the items
// as vector lanes (byte vectors and 64-bit values kept across a barrier stop its vectoriser).
#include "neb_mn.h"

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNMaximum(
    __global const uint* restrict pMapEdges, __global const uchar* restrict pMapMosquitos,
    __global uint* restrict pMapGain, int width, int height, int pitchEdges, int pitchMosquitos, int pitchGain,
    int thresholdHighDetail, __global const float* restrict pMapBlockMax, int blockPitch,
    __global int* restrict pFilterStruct, int field) {
    __local uint rows[20 * 64];
    __local uint bigColumns[4 * 64], smallColumns[4 * 64];
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int x = 60 * (int)get_group_id(0) - 2 + lx;
    const int y = 4 * (int)get_group_id(1) + ly;
    const int column = clamp(x, 0, width - 1);
#pragma unroll
    for (int k = 0; k < 5; ++k) {
        const int row = clamp(y - 8 + 4 * k, 0, height - 1);
        rows[64 * (ly + 4 * k) + lx] = pMapEdges[row * pitchEdges + column];
    }

    // The counts start again for the next frame; the strength stays.
    if (get_group_id(0) == 0 && get_group_id(1) == 0 && lx == 0 && ly == 0) {
        pFilterStruct[MN_STATE_MOSQUITO] = 0;
        pFilterStruct[MN_STATE_EDGE] = 0;
        pFilterStruct[MN_STATE_TEXTURE] = 0;
        pFilterStruct[MN_STATE_FINISHED] = 0;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    // Column maxima of this item's word: bytewise maxima of the rows ly + 8 - bigRows ...
    // ly + 8 + bigRows and of the small rows. The small rows lie within the big ones.
    const int bigRows = field ? 4 : 7, smallRows = field ? 2 : 4;
    int bigB[4] = {0, 0, 0, 0}, smallB[4] = {0, 0, 0, 0};
#pragma unroll
    for (int dy = -7; dy <= 7; ++dy) {
        const uint v = rows[64 * (ly + 8 + dy) + lx];
        const bool inBig = abs(dy) <= bigRows, inSmall = abs(dy) <= smallRows;
#pragma unroll
        for (int b = 0; b < 4; ++b) {
            const int s = (int)mn_byte(v, b);
            bigB[b] = max(bigB[b], inBig ? s : 0);
            if (dy >= -4 && dy <= 4) smallB[b] = max(smallB[b], inSmall ? s : 0);
        }
    }
    bigColumns[64 * ly + lx] = (uint)bigB[0] | (uint)bigB[1] << 8 | (uint)bigB[2] << 16 | (uint)bigB[3] << 24;
    smallColumns[64 * ly + lx] =
        (uint)smallB[0] | (uint)smallB[1] << 8 | (uint)smallB[2] << 16 | (uint)smallB[3] << 24;
    barrier(CLK_LOCAL_MEM_FENCE);

    // Every item computes a gain, the outer columns and those past the picture from clamped
    // positions, and only the items inside write it: reads under a condition would keep the
    // items from running as vector lanes.
    const float strength = as_float(pFilterStruct[MN_STATE_STRENGTH]);
    const int lc = clamp(lx, 2, 61);
    const int xc = clamp(x, 0, width - 1), yc = min(y, height - 1);
    {
        // Column maxima of columns 4x - 8 to 4x + 11, over the big and the small rows.
        int big[20], small[20];
#pragma unroll
        for (int w = 0; w < 5; ++w) {
            const uint bigW = bigColumns[64 * ly + lc - 2 + w], smallW = smallColumns[64 * ly + lc - 2 + w];
#pragma unroll
            for (int b = 0; b < 4; ++b) {
                big[4 * w + b] = (int)mn_byte(bigW, b);
                small[4 * w + b] = (int)mn_byte(smallW, b);
            }
        }
        const float c = 0.55f + 0.45f * (float)max(height - 480, 0) / 600.0f;
        const uint own = rows[64 * (ly + 8) + lc];
        const int mosquitoRow = (yc / 2) * pitchMosquitos * 4;
        uint gains = 0u;
#pragma unroll
        for (int j = 0; j < 4; ++j) {
            const int p = 4 * xc + j;
            int bigMax = 0, smallMax = 0;
            // Pixel p is column 8 + j of the staged columns.
#pragma unroll
            for (int d = -7; d <= 7; ++d) bigMax = max(bigMax, big[8 + j + d]);
#pragma unroll
            for (int d = -4; d <= 4; ++d) smallMax = max(smallMax, small[8 + j + d]);
            const float blockMax = pMapBlockMax[(yc / 8) * blockPitch + p / 8];
            const float m = min(max(max(c * (float)bigMax, 0.8f * (float)smallMax), blockMax), 179.2f);
            const int cur = (int)mn_byte(own, j);
            const bool border = (p % 8 == 0) || (p % 8 == 7) || (yc % 8 == 0) || (yc % 8 == 7);
            const float t = border ? 0.9f : 0.5f;
            const float v = (float)cur / (m + 0.001f);
            const float sig = ((v - t) / (fabs(v - t) + 1.0f / 7.0f) + 1.0f) / 2.0f;
            const float raw = (0.003348f * m + 0.4f) * strength * (44.1f * (1.0f - sig) + 18.9f);
            // Only strengths within 0 ... 1 keep the gain within its six bits; a gain outside
            // would spill into the class bits. Within 0 ... 63 the conversion rounds down.
            const int gain = (int)clamp(raw, 0.0f, 63.0f);
            int k = (int)pMapMosquitos[mosquitoRow + p / 2];
            if (k > 1 && cur > thresholdHighDetail) --k;
            if (k > 1 && m < 40.0f) k = 1;
            if (k > 2 && m < 65.0f) k = 2;
            gains |= (uint)(64 * k + gain) << (8 * j);
        }
        if (lx >= 2 && lx <= 61 && x < width && y < height) pMapGain[y * pitchGain + x] = gains;
    }
}
