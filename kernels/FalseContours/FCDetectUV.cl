// Chroma banding detection: one float per 4 x 4 block of one component, U and V cells
// alternating along a map row. A work item takes 16 bytes (8 chroma pixels, half a block right
// of its blocks) of four rows: four windows, U and V of two blocks. No neighbourhood test, no
// cap, no brightness limits. The plane is read through its buffer view, srcPitch words a row,
// every read clamped into the frame and a pair right of the picture read as its last pair; items
// outside it keep zeros.
#include "neb_fc.h"

#ifndef KVD_LOW
#define KVD_LOW 0
#endif
#ifndef KVD_HIGH
#define KVD_HIGH 3
#endif

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void FCDetectUV(__global const uint* restrict src,
                                                                         int frameWidth, int frameHeight,
                                                                         __global float4* pFCMap, int fcPitch,
                                                                         int srcPitch) {
    const int x = (int)get_global_id(0), y = (int)get_global_id(1);
    const int y0 = 4 * y + 2;
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (16 * x < frameWidth - 4 && y0 < frameHeight - 2) {
        const int lastTexel = (frameWidth + 3) / 4 - 1;
        const int pairs = (frameWidth + 1) / 2;
        int bytes[4][16];
        for (int j = 0; j < 4; ++j) {
            __global const uint* row = src + min(y0 + j, frameHeight - 1) * srcPitch;
            for (int t = 0; t < 4; ++t) {
                const uint word = fc_chroma_in_picture(row, min(4 * x + 1 + t, lastTexel), pairs);
                for (int b = 0; b < 4; ++b) bytes[j][4 * t + b] = fc_byte(word, b);
            }
        }
        for (int k = 0; k < 4; ++k) {
            int v[16];
            int mn = 255, mx = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const int p = bytes[j][(k / 2) * 8 + (k % 2) + 2 * i];
                    v[4 * j + i] = p;
                    mn = min(mn, p);
                    mx = max(mx, p);
                }
            }
            float ssd = fc_measure(v, mn);
            if (mx - mn > KVD_HIGH) ssd = INFINITY;
            if (mx - mn < max(KVD_LOW, 1)) ssd = 1.0f;
            if (16 * x + 4 + 8 * k >= frameWidth || y0 + 2 >= frameHeight) ssd = 0.0f;
            value[k] = ssd;
        }
    }
    if (y0 <= frameHeight - 2) pFCMap[y * (fcPitch / 16) + x] = (float4)(value[0], value[1], value[2], value[3]);
}
