// The pyramid's down-scaler. Every destination pixel (x, y) takes source position
// (x * widthSrc / widthDst, y * heightSrc / heightDst) in whole pixels, so the phase is always 0
// and the four taps of phase 0 of the coefficient table weigh the columns and rows sx - 1 to
// sx + 2 (clamped into the source): first along each row, then across the four rows; the result
// is rounded and saturated to a byte.
#include "neb_blt.h"
#include "neb_me.h"

#pragma OPENCL FP_CONTRACT OFF

__kernel __attribute__((reqd_work_group_size(32, 2, 1))) void ScalingBicubic(
    __global uchar* restrict pDst, __global const uchar* restrict pSrc, __global const float* restrict pCoef,
    int widthSrc, int heightSrc, int pitchSrc, int widthDst, int heightDst, int pitchDst) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    const int xs = min(x, widthDst - 1);
    const int ys = min(y, heightDst - 1);
    const int sx = (xs * widthSrc) / widthDst;
    const int sy = (ys * heightSrc) / heightDst;
    const float taps[4] = {pCoef[0], pCoef[1], pCoef[2], pCoef[3]};
    const int columns[4] = {max(0, sx - 1), sx, min(widthSrc - 1, sx + 1), min(widthSrc - 1, sx + 2)};
    const int rows[4] = {max(0, sy - 1), sy, min(heightSrc - 1, sy + 1), min(heightSrc - 1, sy + 2)};
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        __global const uchar* row = pSrc + (size_t)rows[k] * (size_t)pitchSrc;
        float line = 0.0f;
        for (int i = 0; i < 4; ++i) line += taps[i] * (float)row[columns[i]];
        sum += taps[k] * line;
    }
    if (x < widthDst && y < heightDst)
        pDst[(size_t)y * (size_t)pitchDst + x] = (uchar)clamp(sum + 0.5f, 0.0f, 255.0f);
}

// The kernels below belong to this program but no step of the measurement launches them. Like
// the down-scaler, each takes byte planes with pitches in bytes, one work item per destination
// pixel, and reads its source with coordinates clamped into it (the edge pixel repeats). A work
// item past the destination's last column or row stores that edge pixel once more, with the same
// value, because a store under a condition keeps PoCL from vectorising the work-item loop; so
// each is launched only for a destination of at least one pixel.

// Binomial down-scaling at a whole step: destination (x, y) is the 3 x 3 binomial filter
// (1 2 1 by 1 2 1, over 16, rounded) centred on source (step x, step y).
__kernel __attribute__((reqd_work_group_size(32, 2, 1))) void Scaling(
    __global uchar* restrict pDst, __global const uchar* restrict pSrc, int widthSrc, int heightSrc, int pitchSrc,
    int widthDst, int heightDst, int pitchDst, int step) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    const int cx = step * min(x, widthDst - 1);
    const int cy = step * min(y, heightDst - 1);
    uint sum = 0u;
    for (int j = -1; j <= 1; ++j) {
        __global const uchar* row = pSrc + (size_t)clamp(cy + j, 0, heightSrc - 1) * (size_t)pitchSrc;
        const uint line = (uint)row[clamp(cx - 1, 0, widthSrc - 1)] + 2u * (uint)row[clamp(cx, 0, widthSrc - 1)] +
                          (uint)row[clamp(cx + 1, 0, widthSrc - 1)];
        sum += (j == 0 ? 2u : 1u) * line;
    }
    pDst[(size_t)min(y, heightDst - 1) * (size_t)pitchDst + min(x, widthDst - 1)] = (uchar)((sum + 8u) >> 4);
}

// The horizontal and the vertical half-pel planes, each as large as the source: pDstH at
// (x + 1/2, y), pDstV at (x, y + 1/2), the six-tap 1, -5, 20, 20, -5, 1 rounded over 32 and
// saturated to a byte.
__kernel __attribute__((reqd_work_group_size(32, 2, 1))) void ScalingHalfPelHV(
    __global uchar* restrict pDstH, __global uchar* restrict pDstV, __global const uchar* restrict pSrc, int width,
    int height, int pitchSrc, int pitchDst) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    const int xs = min(x, width - 1);
    const int ys = min(y, height - 1);
    __global const uchar* row = pSrc + (size_t)ys * (size_t)pitchSrc;
    // Each tap read after the one before (see neb_blt_after), so that the taps stay scalar lanes.
    const int zero = neb_blt_opaque_zero((uint)width);
    int across = 0, down = 0, previous = 0;
    for (int t = 0; t < 6; ++t) {
        const int column = row[clamp(neb_blt_after(xs - 2 + t, previous, zero), 0, width - 1)];
        previous = pSrc[(size_t)clamp(neb_blt_after(ys - 2 + t, column, zero), 0, height - 1) * (size_t)pitchSrc + xs];
        across += me_sixtap_weight(t) * column;
        down += me_sixtap_weight(t) * previous;
    }
    const size_t at = (size_t)ys * (size_t)pitchDst + xs;
    pDstH[at] = (uchar)min(max(across + 16, 0) >> 5, 255);
    pDstV[at] = (uchar)min(max(down + 16, 0) >> 5, 255);
}

// The diagonal half-pel plane, as large as the source: at (x + 1/2, y + 1/2), the vertical six-tap
// of the six rows' horizontal six-taps, taken before their rounding, rounded over 1024 and
// saturated to a byte.
__kernel __attribute__((reqd_work_group_size(32, 2, 1))) void ScalingHalfPelD(
    __global uchar* restrict pDst, __global const uchar* restrict pSrc, int width, int height, int pitchSrc,
    int pitchDst) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    const int xs = min(x, width - 1);
    const int ys = min(y, height - 1);
    // Each column and row found after the one before (see neb_blt_after), so that the taps stay
    // scalar lanes.
    const int zero = neb_blt_opaque_zero((uint)width);
    int columns[6];
    int previous = 0;
    for (int t = 0; t < 6; ++t) previous = columns[t] = clamp(neb_blt_after(xs - 2 + t, previous, zero), 0, width - 1);
    int sum = 0;
    for (int t = 0; t < 6; ++t) {
        __global const uchar* row =
            pSrc + (size_t)clamp(neb_blt_after(ys - 2 + t, sum, zero), 0, height - 1) * (size_t)pitchSrc;
        int across = 0;
        for (int i = 0; i < 6; ++i) across += me_sixtap_weight(i) * row[columns[i]];
        sum += me_sixtap_weight(t) * across;
    }
    pDst[(size_t)ys * (size_t)pitchDst + xs] = (uchar)min(max(sum + 512, 0) >> 10, 255);
}
