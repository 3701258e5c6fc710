// Shared parts of the blit kernels: which destination pixels a work item writes, where their
// centres land in the source, and byte-exact stores into linear destination rows.
//
// A destination pixel is written when its centre (x + 0.5, y + 0.5) lies inside the destination
// rectangle and the pixel lies inside the plane. Source planes are read through their buffer
// views with texel indices clamped to the plane (the edge repeats), so no border colour enters
// an edge; filtering is done by hand from those reads. Rows of the linear views need not be aligned, so stores go
// through byte pointers: vstore4/vstore8 for a whole footprint, single bytes at its ends.
#ifndef NEB_BLT_H
#define NEB_BLT_H

static inline bool neb_blt_inside(int x, int y, float4 rect, uint width, uint height) {
    const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
    return x >= 0 && y >= 0 && x < (int)width && y < (int)height && cx >= rect.x && cx < rect.z && cy >= rect.y &&
           cy < rect.w;
}

// Four bytes of a row from x, each only where `inside` says so.
static inline void neb_blt_store4(__global uchar* row, int x, uchar4 value, int4 inside) {
    if (all(inside != 0)) {
        vstore4(value, 0, row + x);
        return;
    }
    if (inside.x) row[x] = value.x;
    if (inside.y) row[x + 1] = value.y;
    if (inside.z) row[x + 2] = value.z;
    if (inside.w) row[x + 3] = value.w;
}

// The row of `phase` of a coefficient block. A 16-phase block keeps rows 0 to 8 only: phase p
// above 8 is row 16 - p with its taps reversed.
static inline float4 neb_blt_phase_row(const __global float4* block, int phase, int phases) {
    if (phases == 16 && phase > 8) return block[16 - phase].wzyx;
    return block[phase];
}

// The texel index left of a continuous position p (texel centres at i + 0.5) and the fraction
// beyond that texel's centre.
static inline int neb_blt_split(float p, float* fraction) {
    const float t = p - 0.5f;
    const float base = floor(t);
    *fraction = t - base;
    return (int)base;
}

// The source position of destination point (x, y) through the texture transform (origin and
// 2 x 2 matrix over normalised coordinates): in source pixels, texel centres at i + 0.5, for a
// transform whose source rectangle the host moved half a texel on (taken off again here).
static inline float2 neb_blt_transform(float x, float y, uint width, uint height, float2 origin, float4 m,
                                       float2 srcSize) {
    const float xn = x / (float)width, yn = y / (float)height;
    return (float2)((origin.x + m.x * xn + m.y * yn) * srcSize.x - 0.5f,
                    (origin.y + m.z * xn + m.w * yn) * srcSize.y - 0.5f);
}

// ---- buffer views, fixed point ------------------------------------------------------------------
// Bilinear filtering on a plane's buffer view (rows `pitch` bytes apart), in integers: the
// position is split in float (texel centres at i + 0.5), the fraction becomes a weight in 1/2048
// (rounded, so a position on a texel centre weighs that texel alone), and the result keeps 22
// fraction bits until it is rounded once to a code value. It differs from filtering in float only
// where that lies within 1/4096 of a code value's rounding edge.
#define NEB_BLT_WEIGHT_BITS 11
#define NEB_BLT_WEIGHT_ONE (1 << NEB_BLT_WEIGHT_BITS)
#define NEB_BLT_FILTERED_BITS (2 * NEB_BLT_WEIGHT_BITS)

// The texel index left of p (texel centres at i + 0.5) and the weight of the texel after it.
static inline int neb_blt_split_fixed(float p, int* weight) {
    const float t = p - 0.5f;
    // floor(t) without the library call, which would keep the work-item loop scalar: truncation,
    // one lower for negative fractions.
    const int truncated = (int)t;
    const int base = (float)truncated > t ? truncated - 1 : truncated;
    *weight = (int)((t - (float)base) * (float)NEB_BLT_WEIGHT_ONE + 0.5f);
    return base;
}

// The bilinear value at (px, py) of byte `channel` of a plane of `size`-byte texels, with
// NEB_BLT_FILTERED_BITS fraction bits. Scalar lanes only: vector values keep PoCL from
// vectorising the work-item loop.
static inline int neb_blt_linear_at(const __global uchar* plane, int width, int height, int pitch, int size,
                                    int channel, float px, float py) {
    int wx, wy;
    const int ix = neb_blt_split_fixed(px, &wx);
    const int iy = neb_blt_split_fixed(py, &wy);
    const int x0 = clamp(ix, 0, width - 1) * size + channel, x1 = clamp(ix + 1, 0, width - 1) * size + channel;
    const __global uchar* row0 = plane + clamp(iy, 0, height - 1) * pitch;
    const __global uchar* row1 = plane + clamp(iy + 1, 0, height - 1) * pitch;
    const int top = row0[x0] * (NEB_BLT_WEIGHT_ONE - wx) + row0[x1] * wx;
    const int bottom = row1[x0] * (NEB_BLT_WEIGHT_ONE - wx) + row1[x1] * wx;
    return top * (NEB_BLT_WEIGHT_ONE - wy) + bottom * wy;
}

// Whether destination pixel (x, y) is written, in scalars.
static inline bool neb_blt_inside_at(int x, int y, float left, float top, float right, float bottom, uint width,
                                     uint height) {
    const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
    return x >= 0 && y >= 0 && x < (int)width && y < (int)height && cx >= left && cx < right && cy >= top &&
           cy < bottom;
}

// A filtered value rounded to its code value.
static inline uchar neb_blt_code_fixed(int filtered) {
    return (uchar)((filtered + (1 << (NEB_BLT_FILTERED_BITS - 1))) >> NEB_BLT_FILTERED_BITS);
}

// A filtered value as a normalised channel (code / 255), unrounded.
static inline float neb_blt_normalised_fixed(int filtered) {
    return (float)filtered * (1.0f / (255.0f * (float)(1 << NEB_BLT_FILTERED_BITS)));
}


// ---- unconditional stores -------------------------------------------------------------------------
// PoCL vectorises a work-item loop only when its stores are unconditional: a store under a
// condition (or a select that keeps the old value) makes its cost model give up. So a kernel
// written this way clamps each pixel it computes into the part of its launch that it writes, and
// stores it there unconditionally: a work item beyond an edge of the rectangle computes and
// stores the edge pixel once more, with the same value, and no pixel outside the rectangle is
// touched. The host launches such a kernel only when that part is not empty (neb_blt_first_inside
// <= neb_blt_last_inside in both directions).

// Coordinates are held to +-2^30 first: far enough outside any plane, and no integer overflows.
#define NEB_BLT_FAR 1073741824.0f

// The first index i >= 0 whose centre i + 0.5 is at or after `from`, in the float arithmetic of
// neb_blt_inside_at.
static inline int neb_blt_first_inside(float from) {
    from = clamp(from, -NEB_BLT_FAR, NEB_BLT_FAR);
    int i = convert_int_sat(ceil(from - 0.5f));
    i = (float)(i - 1) + 0.5f >= from ? i - 1 : i;
    i = (float)i + 0.5f < from ? i + 1 : i;
    return max(i, 0);
}

// The last index i < size whose centre i + 0.5 is before `to`.
static inline int neb_blt_last_inside(float to, uint size) {
    to = clamp(to, -NEB_BLT_FAR, NEB_BLT_FAR);
    int i = convert_int_sat(ceil(to - 0.5f)) - 1;
    i = (float)(i + 1) + 0.5f < to ? i + 1 : i;
    i = (float)i + 0.5f >= to ? i - 1 : i;
    return min(i, (int)size - 1);
}

// x^gamma for x in [0, 1] and gamma > 0, without a library call (PoCL's pow is one, and a call
// keeps the work-item loop scalar): exp2(gamma * log2(x)) from short series, within a few units
// in the last place of pow over that range; 0 for x = 0.
static inline __attribute__((always_inline)) float neb_blt_pow01(float x, float gamma) {
    // log2: x = m * 2^e with m in [sqrt(1/2), sqrt(2)), then the atanh series of ln m.
    const int bits = as_int(x);
    int e = ((bits >> 23) & 0xFF) - 127;
    float m = as_float((bits & 0x007FFFFF) | 0x3F800000);
    const bool high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    e = high ? e + 1 : e;
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float series = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
    float y = gamma * ((float)e + series * 1.44269504f);
    // exp2: y = i + f with f in [0, 1), 2^f = sqrt(2) * e^((f - 1/2) ln 2) from its Taylor series.
    y = max(y, -126.0f);
    const int truncated = (int)y;
    const int i = (float)truncated > y ? truncated - 1 : truncated;
    const float a = (y - (float)i - 0.5f) * 0.69314718f;
    const float ea =
        1.0f + a * (1.0f + a * (0.5f + a * (1.0f / 6.0f + a * (1.0f / 24.0f + a * (1.0f / 120.0f + a * (1.0f / 720.0f + a * (1.0f / 5040.0f)))))));
    const float result = 1.41421356f * ea * as_float((i + 127) << 23);
    return x > 0.0f ? result : 0.0f;
}

// ---- chained lanes ---------------------------------------------------------------------------------
// PoCL runs LLVM's SLP vectoriser over a kernel before its loop vectoriser sees the work-item
// loop. Where the SLP vectoriser packs alike, independent scalar chains of one work item into
// short vectors (the pixels of an item, the edges of its rectangle, its x and y taps), the loop
// vectoriser refuses the work-item loop ("instruction return type cannot be vectorized") and the
// items run one at a time. A chain made to depend on the one before it cannot be packed with it:
// neb_blt_after adds to a value a zero that the compiler cannot see through, made from the result
// of the previous chain.

// Zero for any plane dimension (all of them fit in an int), unknown to the compiler.
static inline int neb_blt_opaque_zero(uint size) { return (int)(size >> 31); }

// `value` once `previous` is known.
static inline int neb_blt_after(int value, int previous, int zero) { return value + (previous & zero); }

// The same for a float (adding +0 keeps every value but the sign of a zero).
static inline float neb_blt_after_f(float value, int previous, int zero) {
    return value + (float)(previous & zero);
}

#endif  // NEB_BLT_H
