// Shared parts of the blit kernels that write BGRA: the YUV-to-RGB step with gamma, the 4-tap
// table weights of one position, and stores into a BGRA destination.
//
// Colour: normalised (Y, U, V) = code / 255 goes through matrix A (three float4 rows: R, G, B
// coefficients of Y, U, V and an additive offset), is clamped to [0, 1], raised to `gamma` when
// it is not exactly 1, and rounded to nearest code values; alpha is 255.
#ifndef NEB_BLT_RGB_H
#define NEB_BLT_RGB_H

#include "neb_blt.h"

// Code values in memory order B, G, R, A.
static inline uint4 neb_blt_yuv_to_bgra(float3 yuv, const __global float4* a, float gamma) {
    float3 rgb = (float3)(dot(a[0].xyz, yuv) + a[0].w, dot(a[1].xyz, yuv) + a[1].w, dot(a[2].xyz, yuv) + a[2].w);
    rgb = clamp(rgb, 0.0f, 1.0f);
    if (gamma != 1.0f) rgb = pow(rgb, (float3)(gamma));
    const uint3 codes = convert_uint3_sat_rte(rgb * 255.0f);
    return (uint4)(codes.z, codes.y, codes.x, 255u);
}

// A BGRA destination is either the plane itself (channel order BGRA, where the components
// written are R, G, B, A) or a four-byte view of it (order RGBA, component x being the first
// byte, blue), with 8-bit integer or normalised channels, depending on where the picture came
// from. The kernel asks the image rather than assuming one kind.
static inline void neb_blt_write_bgra(write_only image2d_t image, int2 pos, uint4 bgra) {
    const uint4 components = get_image_channel_order(image) == CLK_BGRA ? bgra.zyxw : bgra;
    if (get_image_channel_data_type(image) == CLK_UNORM_INT8)
        write_imagef(image, pos, convert_float4(components) * (1.0f / 255.0f));
    else
        write_imageui(image, pos, components);
}

// The weights of a 4-tap table at continuous position p (texel centres at i + 0.5): the texel
// left of the position and the row of its phase. `block` is the table of that direction.
static inline int neb_blt_taps(float p, const __global float4* block, int phases, float4* weights) {
    float fraction;
    const int index = neb_blt_split(p, &fraction);
    *weights = neb_blt_phase_row(block, min((int)(fraction * phases), phases - 1), phases);
    return index;
}

// The vertical block follows the horizontal one: 9 rows for a 16-phase table (rows 0 to 8),
// 129 for a 128-phase one (128 rows and the four floats after them).
static inline const __global float4* neb_blt_vertical_block(const __global float4* table, int phases) {
    return table + (phases <= 16 ? phases / 2 + 1 : phases + 1);
}

static inline float neb_blt_tap(float4 w, int t) { return t == 0 ? w.x : t == 1 ? w.y : t == 2 ? w.z : w.w; }

// ---- scalar lanes ---------------------------------------------------------------------------------
// The same steps for kernels written for PoCL's vectoriser (see neb_blt.h): no library call, no
// vector values, no early return.

// floor(p) as an integer for |p| up to NEB_BLT_FAR: truncation, one lower for negative fractions.
static inline int neb_blt_floor_int(float p) {
    p = clamp(p, -NEB_BLT_FAR, NEB_BLT_FAR);
    const int truncated = (int)p;
    return (float)truncated > p ? truncated - 1 : truncated;
}

// neb_blt_taps with the four weights as scalars, in tap order.
static inline __attribute__((always_inline)) int neb_blt_taps4(float p, const __global float* block, int phases,
                                                               float* w0, float* w1, float* w2, float* w3) {
    const float t = clamp(p - 0.5f, -NEB_BLT_FAR, NEB_BLT_FAR);
    const int base = neb_blt_floor_int(t);
    const int phase = min((int)((t - (float)base) * (float)phases), phases - 1);
    const bool mirrored = phases == 16 && phase > 8;
    const __global float* row = block + 4 * (mirrored ? 16 - phase : phase);
    const float a = row[0], b = row[1], c = row[2], d = row[3];
    *w0 = mirrored ? d : a;
    *w1 = mirrored ? c : b;
    *w2 = mirrored ? b : c;
    *w3 = mirrored ? a : d;
    return base;
}

// The part of its launch that a kernel storing unconditionally writes (see neb_blt.h): work items
// `step` pixels apart across (1 or 4), from the rectangle's left edge rounded down to a multiple
// of `step`, one row each. Returns the column the launch starts at; gives the first and last
// columns written and this work item's row, clamped into the rows written.
static inline __attribute__((always_inline)) int neb_blt_written_part(float left, float top, float right,
                                                                      float bottom, uint width, uint height, int step,
                                                                      int* xFirst, int* xLast, int* y) {
    const int xStart = (int)clamp(left, -NEB_BLT_FAR, NEB_BLT_FAR) & -step;
    const int yStart = (int)clamp(top, -NEB_BLT_FAR, NEB_BLT_FAR);
    // The four edges one after the other (see neb_blt_after).
    const int zero = neb_blt_opaque_zero(width);
    *xFirst = max(neb_blt_first_inside(left), xStart);
    *xLast = min(neb_blt_last_inside(neb_blt_after_f(right, *xFirst, zero), width),
                 xStart + step * (int)get_global_size(0) - 1);
    const int yFirst = max(neb_blt_first_inside(neb_blt_after_f(top, *xLast, zero)), yStart);
    const int yLast = min(neb_blt_last_inside(neb_blt_after_f(bottom, yFirst, zero), height),
                          yStart + (int)get_global_size(1) - 1);
    *y = clamp(yStart + (int)get_global_id(1), yFirst, yLast);
    return xStart;
}

// One channel of matrix A's row (c0, c1, c2, offset) applied to normalised (y, u, v), clamped,
// raised to gamma unless it is 1, as a code value: neb_blt_yuv_to_bgra in scalars. The rounding to
// nearest (ties to even, as convert_uchar_sat_rte) is done by hand: the library conversion
// branches on NaN and infinities, and PoCL's straight-line vectoriser then packs the three
// channels into short vectors, which keeps the work-item loop scalar. Adding and taking away
// 1.5 x 2^23 leaves the nearest integer of a value in [0, 255]; the product is a statement of its
// own so that it is rounded before, not fused with, that addition.
static inline __attribute__((always_inline)) uint neb_blt_rgb_code(float c0, float c1, float c2, float offset,
                                                                   float y, float u, float v, float gamma) {
    const float value = clamp(c0 * y + c1 * u + c2 * v + offset, 0.0f, 1.0f);
    const float scaled = (gamma != 1.0f ? neb_blt_pow01(value, gamma) : value) * 255.0f;
    const float held = clamp(scaled, 0.0f, 255.0f);
    return (uint)((held + 12582912.0f) - 12582912.0f);
}

// A BGRA pixel as the 32-bit word whose bytes in memory are B, G, R, A (alpha 255): one aligned
// store a pixel instead of four byte stores. BGRA rows are whole pixels (an image row pitch is a
// multiple of its four-byte element), so a row's words are aligned.
static inline uint neb_blt_bgra_word(uint b, uint g, uint r) {
#ifdef __ENDIAN_LITTLE__
    return b | (g << 8) | (r << 16) | 0xFF000000u;
#else
    return (b << 24) | (g << 16) | (r << 8) | 0xFFu;
#endif
}

#endif  // NEB_BLT_RGB_H
