// High-quality NV12 downscaling: a separable 6-tap, 64-phase filter per direction for luma
// (four pixels of one row per work item) and chroma (two pairs), and a boost pass that sharpens
// the scaled luma. Work groups are 8 x 8.
//
// A destination pixel centre goes through the texture transform to a continuous source position
// (texel centres at i + 0.5); with i the texel left of it and f the fraction beyond that centre,
// the phase is the nearest of the 64, round(f × 64) (64 being phase 0 of the next texel), and tap
// t weighs texel i - 2 + t, horizontally with the filter of
// image rows 0 and 1 of the coefficient plane and vertically with that of rows 2 and 3, in the
// source's own axes (so a rotation keeps each filter on the direction it was tuned for). Texel
// indices are clamped to the plane before reading, so no border colour enters an edge.
//
// Source planes and the coefficient plane are read through their buffer views (rows `srcPitch`
// bytes apart; a row of the coefficient plane holds 64 RGBA float texels). A work item reads its
// taps straight from the rows in scalar lanes with every loop unrolled, clamps each pixel it
// computes into the part of its launch that it writes and stores it there unconditionally (see
// neb_blt.h on unconditional stores); a launch whose rectangle holds no pixel centre of the plane
// writes nothing. PoCL's optimiser pairs a work item's four pixels (two pairs in chroma) into
// short vectors before it builds the work-item loop, so that loop itself stays scalar.
#include "neb_blt.h"

// Positions and sums are formed as written (no fused multiply-add), as the host reference forms
// them.
#pragma OPENCL FP_CONTRACT OFF

#define HQ_TAPS 6
#define HQ_PHASES 64
// Floats in a row of the coefficient plane's buffer view: 64 texels of four.
#define HQ_FILTER_ROW (4 * HQ_PHASES)

// The texture transform and the plane sizes a pass maps destination pixels with, in scalars
// (vector values keep PoCL from vectorising the work-item loop).
typedef struct {
    float originU, originV, m00, m01, m10, m11;
    float dstWidth, dstHeight, srcWidth, srcHeight;
} hq_map;

static inline __attribute__((always_inline)) hq_map hq_make_map(float originU, float originV, float m00, float m01,
                                                                float m10, float m11, uint dstWidth, uint dstHeight,
                                                                uint planeWidth, uint planeHeight) {
    hq_map map;
    map.originU = originU, map.originV = originV;
    map.m00 = m00, map.m01 = m01, map.m10 = m10, map.m11 = m11;
    map.dstWidth = (float)dstWidth, map.dstHeight = (float)dstHeight;
    map.srcWidth = (float)planeWidth, map.srcHeight = (float)planeHeight;
    return map;
}

// The continuous source position of destination pixel (x, y)'s centre.
static inline __attribute__((always_inline)) void hq_position(const hq_map* map, int x, int y, float* px, float* py) {
    const float xn = ((float)x + 0.5f) / map->dstWidth;
    const float yn = ((float)y + 0.5f) / map->dstHeight;
    const float u = map->originU + map->m00 * xn + map->m01 * yn;
    const float v = map->originV + map->m10 * xn + map->m11 * yn;
    *px = u * map->srcWidth;
    *py = v * map->srcHeight;
}

// The texel index at or left of p, floor(p) without the library call (which would keep the
// work-item loop scalar): truncation, one lower for negative fractions. Positions are held to
// +-2^30 first, so the conversion never overflows.
static inline __attribute__((always_inline)) int hq_floor(float p) {
    p = clamp(p, -NEB_BLT_FAR, NEB_BLT_FAR);
    const int truncated = (int)p;
    return (float)truncated > p ? truncated - 1 : truncated;
}

// Where a destination pixel's taps start along one axis (the texel left of the position, less
// two) and the nearest phase of the fraction beyond that texel's centre; the last half step
// rounds to phase 0 of the next texel. Nearest rather than truncated, so fractions that fall on
// a phase (a quarter, a half) do not hop to the phase below on a rounding error of the position.
static inline __attribute__((always_inline)) int hq_first_tap(float p, int* phase) {
    const float t = p - 0.5f;
    const int base = hq_floor(t);
    const int nearest = (int)((t - (float)base) * HQ_PHASES + 0.5f);
    *phase = nearest < HQ_PHASES ? nearest : 0;
    return nearest < HQ_PHASES ? base - 2 : base - 1;
}

// Tap t of a phase: `filter` 0 is the horizontal filter (coefficient rows 0 and 1), 1 the
// vertical one (rows 2 and 3); taps 0 to 3 lie in the first row, 4 and 5 in the second.
static inline __attribute__((always_inline)) float hq_weight(const __global float* restrict filters, int filter,
                                                             int phase, int t) {
    return filters[(2 * filter + t / 4) * HQ_FILTER_ROW + 4 * phase + t % 4];
}

// The filtered values of the first `channels` bytes (one or two) of `size`-byte texels at
// continuous source position (px, py), in code values, summed row by row as the reference does;
// the channels share their taps and weights. Indices clamp to the `width` x `height` texels a
// pass reads.
static inline __attribute__((always_inline)) void hq_filter(const __global uchar* restrict src, int pitch, int width,
                                                            int height, int size, int channels,
                                                            const __global float* restrict filters, float px,
                                                            float py, float* first, float* second) {
    int phaseX, phaseY;
    const int ix = hq_first_tap(px, &phaseX), iy = hq_first_tap(py, &phaseY);
    float sum0 = 0.0f, sum1 = 0.0f;
#pragma unroll
    for (int ty = 0; ty < HQ_TAPS; ++ty) {
        const __global uchar* row = src + clamp(iy + ty, 0, height - 1) * pitch;
        float acc0 = 0.0f, acc1 = 0.0f;
#pragma unroll
        for (int tx = 0; tx < HQ_TAPS; ++tx) {
            const float w = hq_weight(filters, 0, phaseX, tx);
            const __global uchar* texel = row + clamp(ix + tx, 0, width - 1) * size;
            acc0 += w * (float)texel[0];
            if (channels > 1) acc1 += w * (float)texel[1];
        }
        const float w = hq_weight(filters, 1, phaseY, ty);
        sum0 += w * acc0;
        sum1 += w * acc1;
    }
    *first = sum0;
    *second = sum1;
}

// Code values rounded to the nearest, halves up: boost strengths such as 0.25 put many results on
// a half code, and every pass rounds alike. floor(value + 0.5) saturated, without the library
// call: within 0 to 255 truncation is the floor.
static inline __attribute__((always_inline)) uchar hq_code(float value) {
    return (uchar)(int)clamp(value + 0.5f, 0.0f, 255.0f);
}

// The part of a launch a pass writes along one axis, [*first, *last]: pixel centres inside
// [from, to) and the plane, from the launch's start (the integer part of `from`, rounded down to
// a multiple of `align`) for `reach` pixels. Empty when *first > *last.
static inline __attribute__((always_inline)) int hq_written(float from, float to, uint size, int align, int reach,
                                                            int* first, int* last) {
    const int start = (int)clamp(from, -NEB_BLT_FAR, NEB_BLT_FAR) & -align;
    *first = max(neb_blt_first_inside(from), start);
    *last = min(neb_blt_last_inside(to, size), start + reach - 1);
    return start;
}

// The pixel row this work item writes and the first of its `perItem` columns, with the columns
// the launch writes. False when the rectangle holds no pixel centre: the same in every item.
static inline __attribute__((always_inline)) bool hq_item(float left, float top, float right, float bottom,
                                                         uint dstWidth, uint dstHeight, int perItem, int* y,
                                                         int* x0, int* xFirst, int* xLast) {
    int yFirst, yLast;
    const int xStart =
        hq_written(left, right, dstWidth, perItem, perItem * (int)get_global_size(0), xFirst, xLast);
    const int yStart = hq_written(top, bottom, dstHeight, 1, (int)get_global_size(1), &yFirst, &yLast);
    *y = clamp(yStart + (int)get_global_id(1), yFirst, yLast);
    *x0 = xStart + perItem * (int)get_global_id(0);
    return *xFirst <= *xLast && yFirst <= yLast;
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void nv12hqscaling_y(
    __global const uchar* restrict src, uint srcWidth, uint srcHeight, __global uint* restrict dst, uint dstWidth,
    uint dstHeight, uint pitch, __global const float* restrict filters, float originU, float originV, float m00,
    float m01, float m10, float m11, float left, float top, float right, float bottom, uint planeWidth,
    uint planeHeight, uint srcPitch) {
    const hq_map map =
        hq_make_map(originU, originV, m00, m01, m10, m11, dstWidth, dstHeight, planeWidth, planeHeight);
    const int width = min((int)srcWidth, (int)planeWidth), height = min((int)srcHeight, (int)planeHeight);
    int y, x0, xFirst, xLast;
    if (!hq_item(left, top, right, bottom, dstWidth, dstHeight, 4, &y, &x0, &xFirst, &xLast)) return;
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int x = clamp(x0 + k, xFirst, xLast);
        float px, py, value, unused;
        hq_position(&map, x, y, &px, &py);
        hq_filter(src, (int)srcPitch, width, height, 1, 1, filters, px, py, &value, &unused);
        row[x] = hq_code(value);
    }
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void nv12hqscaling_uv(
    __global const uchar* restrict src, uint srcWidth, uint srcHeight, __global uint* restrict dst, uint dstWidth,
    uint dstHeight, uint pitch, __global const float* restrict filters, float originU, float originV, float m00,
    float m01, float m10, float m11, float left, float top, float right, float bottom, uint planeWidth,
    uint planeHeight, uint srcPitch) {
    const hq_map map =
        hq_make_map(originU, originV, m00, m01, m10, m11, dstWidth, dstHeight, planeWidth, planeHeight);
    const int width = min((int)srcWidth, (int)planeWidth), height = min((int)srcHeight, (int)planeHeight);
    int y, x0, xFirst, xLast;
    if (!hq_item(left, top, right, bottom, dstWidth, dstHeight, 2, &y, &x0, &xFirst, &xLast)) return;
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
#pragma unroll
    for (int k = 0; k < 2; ++k) {
        const int x = clamp(x0 + k, xFirst, xLast);
        float px, py, u, v;
        hq_position(&map, x, y, &px, &py);
        hq_filter(src, (int)srcPitch, width, height, 2, 2, filters, px, py, &u, &v);
        row[2 * x] = hq_code(u);
        row[2 * x + 1] = hq_code(v);
    }
}

// The boost: the texel at the pixel's source position plus each strength times its second
// difference across that direction, c + sH·(2c − left − right) + sV·(2c − up − down).
__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void nv12hqscaling_boost_y(
    __global const uchar* restrict src, uint srcWidth, uint srcHeight, __global uint* restrict dst, uint dstWidth,
    uint dstHeight, uint pitch, float originU, float originV, float m00, float m01, float m10, float m11, float left,
    float top, float right, float bottom, float boostH, float boostV, uint planeWidth, uint planeHeight,
    uint srcPitch) {
    const hq_map map =
        hq_make_map(originU, originV, m00, m01, m10, m11, dstWidth, dstHeight, planeWidth, planeHeight);
    const int width = min((int)srcWidth, (int)planeWidth), height = min((int)srcHeight, (int)planeHeight);
    const int sp = (int)srcPitch;
    int y, x0, xFirst, xLast;
    if (!hq_item(left, top, right, bottom, dstWidth, dstHeight, 4, &y, &x0, &xFirst, &xLast)) return;
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int x = clamp(x0 + k, xFirst, xLast);
        float px, py;
        hq_position(&map, x, y, &px, &py);
        const int sx = hq_floor(px), sy = hq_floor(py);
        const int cx = clamp(sx, 0, width - 1), lx = clamp(sx - 1, 0, width - 1), rx = clamp(sx + 1, 0, width - 1);
        const int cy = clamp(sy, 0, height - 1), uy = clamp(sy - 1, 0, height - 1), dy = clamp(sy + 1, 0, height - 1);
        const float c = (float)src[cy * sp + cx];
        const float l = (float)src[cy * sp + lx];
        const float r = (float)src[cy * sp + rx];
        const float u = (float)src[uy * sp + cx];
        const float d = (float)src[dy * sp + cx];
        row[x] = hq_code(c + boostH * (2.0f * c - l - r) + boostV * (2.0f * c - u - d));
    }
}
