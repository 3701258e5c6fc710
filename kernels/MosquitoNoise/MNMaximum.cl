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
    __local uint bigColumns[4 * 64], smallColumns[4 * 64], results[4 * 64];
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
    // positions, and only the items inside write it: reads or branches under a condition would
    // keep the items from running as vector lanes, so every decision below is a select.
    const float strength = as_float(pFilterStruct[MN_STATE_STRENGTH]);
    const int lc = clamp(lx, 2, 61);
    const int xc = clamp(x, 0, width - 1), yc = min(y, height - 1);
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
    // Pixel j is column 8 + j of the staged columns; its big window is columns j + 1 to j + 15
    // and its small window columns j + 4 to j + 12. The four windows share their middle
    // columns, which are searched once.
    int bigCore = big[4], smallCore = small[7];
#pragma unroll
    for (int i = 5; i <= 15; ++i) bigCore = max(bigCore, big[i]);
#pragma unroll
    for (int i = 8; i <= 12; ++i) smallCore = max(smallCore, small[i]);
    const int bigLeft = max(big[2], big[3]), bigRight = max(big[16], big[17]);
    const int smallLeft = max(small[5], small[6]), smallRight = max(small[13], small[14]);
    const int bigMax[4] = {max(max(bigCore, bigLeft), big[1]), max(max(bigCore, bigLeft), big[16]),
                           max(max(bigCore, bigRight), big[3]), max(max(bigCore, bigRight), big[18])};
    const int smallMax[4] = {max(max(smallCore, smallLeft), small[4]), max(max(smallCore, smallLeft), small[13]),
                             max(max(smallCore, smallRight), small[6]), max(max(smallCore, smallRight), small[15])};

    const float c = 0.55f + 0.45f * (float)max(height - 480, 0) / 600.0f;
    const uint own = rows[64 * (ly + 8) + lc];
    // Pixels 4x to 4x + 3 lie in one 8 x 8 block and take flag samples 2x and 2x + 1.
    const float blockMax = pMapBlockMax[(yc / 8) * blockPitch + xc / 2];
    const int mosquitoAt = (yc / 2) * pitchMosquitos * 4 + 2 * xc;
    const int classes[2] = {(int)pMapMosquitos[mosquitoAt], (int)pMapMosquitos[mosquitoAt + 1]};
    // Block borders: columns 0 and 7 of a block are pixel 0 of an even word and pixel 3 of an
    // odd one.
    const int rowBorder = (yc % 8 == 0) | (yc % 8 == 7);
    const int oddWord = xc & 1;
    uint gains = 0u;
#pragma unroll
    for (int j = 0; j < 4; ++j) {
        const float m = min(max(max(c * (float)bigMax[j], 0.8f * (float)smallMax[j]), blockMax), 179.2f);
        const int cur = (int)mn_byte(own, j);
        const int columnBorder = j == 0 ? !oddWord : j == 3 ? oddWord : 0;
        const float t = (rowBorder | columnBorder) ? 0.9f : 0.5f;
        const float v = (float)cur / (m + 0.001f);
        const float sig = ((v - t) / (fabs(v - t) + 1.0f / 7.0f) + 1.0f) / 2.0f;
        const float raw = (0.003348f * m + 0.4f) * strength * (44.1f * (1.0f - sig) + 18.9f);
        // Only strengths within 0 ... 1 keep the gain within its six bits; a gain outside
        // would spill into the class bits. Within 0 ... 63 the conversion rounds down.
        const int gain = (int)clamp(raw, 0.0f, 63.0f);
        int k = classes[j / 2];
        k = ((k > 1) & (cur > thresholdHighDetail)) ? k - 1 : k;
        k = ((k > 1) & (m < 40.0f)) ? 1 : k;
        k = ((k > 2) & (m < 65.0f)) ? 2 : k;
        gains |= (uint)(64 * k + gain) << (8 * j);
    }
    // The gains pass through local memory and the items inside write them after the barrier: a
    // store under a condition right here would draw the whole computation under it, where the
    // items no longer run as vector lanes.
    results[64 * ly + lx] = gains;
    barrier(CLK_LOCAL_MEM_FENCE);
    if ((lx >= 2) & (lx <= 61) & (x < width) & (y < height)) pMapGain[y * pitchGain + x] = results[64 * ly + lx];
}
