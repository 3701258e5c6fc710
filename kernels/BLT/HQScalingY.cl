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
// Six taps each way read 36 texels per pixel, and image reads are slow where the images live in
// host memory: each work group stages the source texels its pixels need, and the 64 phases of
// both filters, in local memory first. A tile that would not fit (very large ratios) is read
// straight from the image instead.
#include "neb_blt.h"
#include "neb_chroma.h"

// Positions and sums are formed as written (no fused multiply-add), as the host reference forms
// them.
#pragma OPENCL FP_CONTRACT OFF

// Normalised coordinates, clamp-to-border addressing, nearest filtering. Reads go to texel
// centres of clamped indices, so the border colour is never returned.
__constant sampler_t sampler = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

#define HQ_TAPS 6
#define HQ_PHASES 64
// Texels one work group may stage: enough for the main pass up to a ratio of about 4.
#define HQ_TILE 16384

// The texture transform and the plane sizes a pass maps destination pixels with.
typedef struct {
    float2 origin;
    float4 m;
    float2 dstSize;
    float2 srcSize;
} hq_map;

static inline float2 hq_position(const hq_map* map, int x, int y) {
    const float xn = ((float)x + 0.5f) / map->dstSize.x;
    const float yn = ((float)y + 0.5f) / map->dstSize.y;
    const float u = map->origin.x + map->m.x * xn + map->m.y * yn;
    const float v = map->origin.y + map->m.z * xn + map->m.w * yn;
    return (float2)(u * map->srcSize.x, v * map->srcSize.y);
}

// The staged block of source texels: indices [x0, x0 + w) × [y0, y0 + h) before clamping.
typedef struct {
    int x0, y0, w, h;
    bool staged;
} hq_tile;

// The block the group's pixels reach: the texels left of (or at) the source positions of the
// block's four corner pixels (the map is affine, so these bound every pixel of the block),
// widened by the taps' reach and one texel against rounding.
static inline hq_tile hq_group_tile(const hq_map* map, int bx0, int by0, int bw, int bh, int before, int after) {
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (int c = 0; c < 4; ++c) {
        float fraction;
        const float2 p = hq_position(map, bx0 + (c & 1) * (bw - 1), by0 + (c >> 1) * (bh - 1));
        const int ix = neb_blt_split(p.x, &fraction), iy = neb_blt_split(p.y, &fraction);
        minX = min(minX, ix);
        maxX = max(maxX, ix);
        minY = min(minY, iy);
        maxY = max(maxY, iy);
    }
    hq_tile tile;
    tile.x0 = minX - before - 1;
    tile.y0 = minY - before - 1;
    tile.w = maxX - minX + before + after + 3;
    tile.h = maxY - minY + before + after + 3;
    tile.staged = tile.w > 0 && tile.h > 0 && tile.w * tile.h <= HQ_TILE;
    return tile;
}

static inline int hq_local_id(void) { return (int)(get_local_id(1) * get_local_size(0) + get_local_id(0)); }
static inline int hq_local_count(void) { return (int)(get_local_size(0) * get_local_size(1)); }

// A luma texel of clamped indices, in code values.
static inline float hq_read_luma(read_only image2d_t image, int2 size, int x, int y) {
    const int cx = clamp(x, 0, size.x - 1), cy = clamp(y, 0, size.y - 1);
    const float2 at = (float2)(((float)cx + 0.5f) / (float)get_image_width(image),
                               ((float)cy + 0.5f) / (float)get_image_height(image));
    return read_imagef(image, sampler, at).x * 255.0f;
}

static inline void hq_stage_luma(read_only image2d_t image, int2 size, const hq_tile* tile, __local uchar* texels) {
    if (!tile->staged) return;
    for (int k = hq_local_id(); k < tile->w * tile->h; k += hq_local_count())
        texels[k] = convert_uchar_sat_rte(hq_read_luma(image, size, tile->x0 + k % tile->w, tile->y0 + k / tile->w));
}

static inline float hq_luma(read_only image2d_t image, int2 size, const hq_tile* tile, __local const uchar* texels,
                            int x, int y) {
    if (tile->staged) return (float)texels[(y - tile->y0) * tile->w + (x - tile->x0)];
    return hq_read_luma(image, size, x, y);
}

static inline void hq_stage_chroma(read_only image2d_t image, int2 size, const hq_tile* tile, __local uchar2* texels) {
    if (!tile->staged) return;
    for (int k = hq_local_id(); k < tile->w * tile->h; k += hq_local_count()) {
        const int x = clamp(tile->x0 + k % tile->w, 0, size.x - 1), y = clamp(tile->y0 + k / tile->w, 0, size.y - 1);
        texels[k] = neb_read_chroma(image, (int2)(x, y));
    }
}

static inline float2 hq_chroma(read_only image2d_t image, int2 size, const hq_tile* tile, __local const uchar2* texels,
                               int x, int y) {
    if (tile->staged) return convert_float2(texels[(y - tile->y0) * tile->w + (x - tile->x0)]);
    return convert_float2(neb_read_chroma(image, (int2)(clamp(x, 0, size.x - 1), clamp(y, 0, size.y - 1))));
}

// The 64 phases of both filters: work item p reads the four texels of phase p.
static inline void hq_stage_filters(read_only image2d_t imageFilter, __local float* coefH, __local float* coefV) {
    for (int p = hq_local_id(); p < HQ_PHASES; p += hq_local_count()) {
        const float x = ((float)p + 0.5f) / (float)HQ_PHASES;
        const float4 h0 = read_imagef(imageFilter, sampler, (float2)(x, 0.125f));
        const float4 h1 = read_imagef(imageFilter, sampler, (float2)(x, 0.375f));
        const float4 v0 = read_imagef(imageFilter, sampler, (float2)(x, 0.625f));
        const float4 v1 = read_imagef(imageFilter, sampler, (float2)(x, 0.875f));
        __local float* h = coefH + p * HQ_TAPS;
        __local float* v = coefV + p * HQ_TAPS;
        h[0] = h0.x, h[1] = h0.y, h[2] = h0.z, h[3] = h0.w, h[4] = h1.x, h[5] = h1.y;
        v[0] = v0.x, v[1] = v0.y, v[2] = v0.z, v[3] = v0.w, v[4] = v1.x, v[5] = v1.y;
    }
}

// Code values rounded to the nearest, halves up: boost strengths such as 0.25 put many results on
// a half code, and every pass rounds alike.
static inline uchar4 hq_code4(float4 value) { return convert_uchar4_sat(floor(value + 0.5f)); }

// The nearest phase of a fraction; the last half step rounds to phase 0 of the next texel.
// Nearest rather than truncated, so fractions that fall on a phase (a quarter, a half) do not
// hop to the phase below on a rounding error of the position.
static inline int hq_phase(float fraction, int* first) {
    const int phase = (int)(fraction * HQ_PHASES + 0.5f);
    if (phase < HQ_PHASES) return phase;
    *first += 1;
    return 0;
}

// Where a destination pixel's taps start and which phases weigh them.
typedef struct {
    int ix, iy;
    __local const float* wx;
    __local const float* wy;
} hq_taps;

static inline hq_taps hq_taps_at(const hq_map* map, int x, int y, __local const float* coefH,
                                 __local const float* coefV) {
    float fx, fy;
    const float2 p = hq_position(map, x, y);
    hq_taps taps;
    taps.ix = neb_blt_split(p.x, &fx) - 2;
    taps.iy = neb_blt_split(p.y, &fy) - 2;
    const int px = hq_phase(fx, &taps.ix), py = hq_phase(fy, &taps.iy);
    taps.wx = coefH + px * HQ_TAPS;
    taps.wy = coefV + py * HQ_TAPS;
    return taps;
}

static inline float hq_filter_luma(read_only image2d_t image, int2 size, const hq_tile* tile,
                                   __local const uchar* texels, const hq_taps* t) {
    float sum = 0.0f;
    for (int ty = 0; ty < HQ_TAPS; ++ty) {
        float row = 0.0f;
        for (int tx = 0; tx < HQ_TAPS; ++tx) row += t->wx[tx] * hq_luma(image, size, tile, texels, t->ix + tx, t->iy + ty);
        sum += t->wy[ty] * row;
    }
    return sum;
}

static inline float2 hq_filter_chroma(read_only image2d_t image, int2 size, const hq_tile* tile,
                                      __local const uchar2* texels, const hq_taps* t) {
    float2 sum = (float2)(0.0f, 0.0f);
    for (int ty = 0; ty < HQ_TAPS; ++ty) {
        float2 row = (float2)(0.0f, 0.0f);
        for (int tx = 0; tx < HQ_TAPS; ++tx)
            row += t->wx[tx] * hq_chroma(image, size, tile, texels, t->ix + tx, t->iy + ty);
        sum += t->wy[ty] * row;
    }
    return sum;
}

static inline hq_map hq_make_map(read_only image2d_t image, float originU, float originV, float m00, float m01,
                                 float m10, float m11, uint dstWidth, uint dstHeight) {
    hq_map map;
    map.origin = (float2)(originU, originV);
    map.m = (float4)(m00, m01, m10, m11);
    map.dstSize = (float2)((float)dstWidth, (float)dstHeight);
    map.srcSize = (float2)((float)get_image_width(image), (float)get_image_height(image));
    return map;
}

// Reads clamp to the source size the host gives, within the plane: an intermediate plane may
// be wider than the part of it a pass wrote.
static inline int2 hq_bounds(read_only image2d_t image, uint srcWidth, uint srcHeight) {
    return min((int2)((int)srcWidth, (int)srcHeight), (int2)(get_image_width(image), get_image_height(image)));
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void nv12hqscaling_y(
    read_only image2d_t imageSrc, uint srcWidth, uint srcHeight, __global uint* dst, uint dstWidth, uint dstHeight,
    uint pitch, read_only image2d_t imageFilter, float originU, float originV, float m00, float m01, float m10,
    float m11, float left, float top, float right, float bottom) {
    __local uchar texels[HQ_TILE];
    __local float coefH[HQ_PHASES * HQ_TAPS], coefV[HQ_PHASES * HQ_TAPS];
    const hq_map map = hq_make_map(imageSrc, originU, originV, m00, m01, m10, m11, dstWidth, dstHeight);
    const int2 size = hq_bounds(imageSrc, srcWidth, srcHeight);
    const int bx0 = ((int)left & ~3) + 32 * (int)get_group_id(0), by0 = (int)top + 8 * (int)get_group_id(1);
    const hq_tile tile = hq_group_tile(&map, bx0, by0, 32, 8, 2, 3);
    hq_stage_luma(imageSrc, size, &tile, texels);
    hq_stage_filters(imageFilter, coefH, coefV);
    barrier(CLK_LOCAL_MEM_FENCE);

    const float4 rect = (float4)(left, top, right, bottom);
    const int y = (int)top + (int)get_global_id(1);
    const int x0 = ((int)left & ~3) + 4 * (int)get_global_id(0);
    const int4 inside = (int4)(neb_blt_inside(x0, y, rect, dstWidth, dstHeight),
                               neb_blt_inside(x0 + 1, y, rect, dstWidth, dstHeight),
                               neb_blt_inside(x0 + 2, y, rect, dstWidth, dstHeight),
                               neb_blt_inside(x0 + 3, y, rect, dstWidth, dstHeight));
    if (!any(inside != 0)) return;
    float values[4];
    for (int k = 0; k < 4; ++k) {
        const hq_taps taps = hq_taps_at(&map, x0 + k, y, coefH, coefV);
        values[k] = hq_filter_luma(imageSrc, size, &tile, texels, &taps);
    }
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
    neb_blt_store4(row, x0, hq_code4((float4)(values[0], values[1], values[2], values[3])), inside);
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void nv12hqscaling_uv(
    read_only image2d_t imageSrc, uint srcWidth, uint srcHeight, __global uint* dst, uint dstWidth, uint dstHeight,
    uint pitch, read_only image2d_t imageFilter, float originU, float originV, float m00, float m01, float m10,
    float m11, float left, float top, float right, float bottom) {
    __local uchar2 texels[HQ_TILE / 2];
    __local float coefH[HQ_PHASES * HQ_TAPS], coefV[HQ_PHASES * HQ_TAPS];
    const hq_map map = hq_make_map(imageSrc, originU, originV, m00, m01, m10, m11, dstWidth, dstHeight);
    const int2 size = hq_bounds(imageSrc, srcWidth, srcHeight);
    const int bx0 = ((int)left & ~1) + 16 * (int)get_group_id(0), by0 = (int)top + 8 * (int)get_group_id(1);
    hq_tile tile = hq_group_tile(&map, bx0, by0, 16, 8, 2, 3);
    tile.staged = tile.staged && tile.w * tile.h <= HQ_TILE / 2;
    hq_stage_chroma(imageSrc, size, &tile, texels);
    hq_stage_filters(imageFilter, coefH, coefV);
    barrier(CLK_LOCAL_MEM_FENCE);

    const float4 rect = (float4)(left, top, right, bottom);
    const int y = (int)top + (int)get_global_id(1);
    const int x0 = ((int)left & ~1) + 2 * (int)get_global_id(0);
    const bool in0 = neb_blt_inside(x0, y, rect, dstWidth, dstHeight);
    const bool in1 = neb_blt_inside(x0 + 1, y, rect, dstWidth, dstHeight);
    if (!in0 && !in1) return;
    const hq_taps ta = hq_taps_at(&map, x0, y, coefH, coefV), tb = hq_taps_at(&map, x0 + 1, y, coefH, coefV);
    const uchar2 a = convert_uchar2_sat(floor(hq_filter_chroma(imageSrc, size, &tile, texels, &ta) + 0.5f));
    const uchar2 b = convert_uchar2_sat(floor(hq_filter_chroma(imageSrc, size, &tile, texels, &tb) + 0.5f));
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
    neb_blt_store4(row, 2 * x0, (uchar4)(a, b), (int4)(in0, in0, in1, in1));
}

// The boost: the texel at the pixel's source position plus each strength times its second
// difference across that direction, c + sH·(2c − left − right) + sV·(2c − up − down).
__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void nv12hqscaling_boost_y(
    read_only image2d_t imageSrc, uint srcWidth, uint srcHeight, __global uint* dst, uint dstWidth, uint dstHeight,
    uint pitch, float originU, float originV, float m00, float m01, float m10, float m11, float left, float top,
    float right, float bottom, float boostH, float boostV) {
    __local uchar texels[HQ_TILE];
    const hq_map map = hq_make_map(imageSrc, originU, originV, m00, m01, m10, m11, dstWidth, dstHeight);
    const int2 size = hq_bounds(imageSrc, srcWidth, srcHeight);
    const int bx0 = ((int)left & ~3) + 32 * (int)get_group_id(0), by0 = (int)top + 8 * (int)get_group_id(1);
    const hq_tile tile = hq_group_tile(&map, bx0, by0, 32, 8, 1, 2);
    hq_stage_luma(imageSrc, size, &tile, texels);
    barrier(CLK_LOCAL_MEM_FENCE);

    const float4 rect = (float4)(left, top, right, bottom);
    const int y = (int)top + (int)get_global_id(1);
    const int x0 = ((int)left & ~3) + 4 * (int)get_global_id(0);
    const int4 inside = (int4)(neb_blt_inside(x0, y, rect, dstWidth, dstHeight),
                               neb_blt_inside(x0 + 1, y, rect, dstWidth, dstHeight),
                               neb_blt_inside(x0 + 2, y, rect, dstWidth, dstHeight),
                               neb_blt_inside(x0 + 3, y, rect, dstWidth, dstHeight));
    if (!any(inside != 0)) return;
    float values[4];
    for (int k = 0; k < 4; ++k) {
        const float2 p = hq_position(&map, x0 + k, y);
        const int sx = (int)floor(p.x), sy = (int)floor(p.y);
        const float c = hq_luma(imageSrc, size, &tile, texels, sx, sy);
        const float l = hq_luma(imageSrc, size, &tile, texels, sx - 1, sy);
        const float r = hq_luma(imageSrc, size, &tile, texels, sx + 1, sy);
        const float u = hq_luma(imageSrc, size, &tile, texels, sx, sy - 1);
        const float d = hq_luma(imageSrc, size, &tile, texels, sx, sy + 1);
        values[k] = c + boostH * (2.0f * c - l - r) + boostV * (2.0f * c - u - d);
    }
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
    neb_blt_store4(row, x0, hq_code4((float4)(values[0], values[1], values[2], values[3])), inside);
}
