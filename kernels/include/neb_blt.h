// Shared parts of the blit kernels: which destination pixels a work item writes, where their
// centres land in the source, and byte-exact stores into linear destination rows.
//
// A destination pixel is written when its centre (x + 0.5, y + 0.5) lies inside the destination
// rectangle and the pixel lies inside the plane. Source texel indices are clamped to the plane
// before reading (edge-repeating integer reads), so no border colour enters an edge; filtering
// is done by hand from those reads. Rows of the linear views need not be aligned, so stores go
// through byte pointers: vstore4/vstore8 for a whole footprint, single bytes at its ends.
#ifndef NEB_BLT_H
#define NEB_BLT_H

__constant sampler_t neb_blt_texel_sampler =
    CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

static inline bool neb_blt_inside(int x, int y, float4 rect, uint width, uint height) {
    const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
    return x >= 0 && y >= 0 && x < (int)width && y < (int)height && cx >= rect.x && cx < rect.z && cy >= rect.y &&
           cy < rect.w;
}

static inline uchar neb_blt_code(float normalised) { return convert_uchar_sat_rte(normalised * 255.0f); }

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

// The bilinear value of a one-channel image at continuous position p, from four clamped
// integer reads (normalised channels).
static inline float neb_blt_sample_linear(read_only image2d_t image, float2 p) {
    float fx, fy;
    const int ix = neb_blt_split(p.x, &fx);
    const int iy = neb_blt_split(p.y, &fy);
    const float a = read_imagef(image, neb_blt_texel_sampler, (int2)(ix, iy)).x;
    const float b = read_imagef(image, neb_blt_texel_sampler, (int2)(ix + 1, iy)).x;
    const float c = read_imagef(image, neb_blt_texel_sampler, (int2)(ix, iy + 1)).x;
    const float d = read_imagef(image, neb_blt_texel_sampler, (int2)(ix + 1, iy + 1)).x;
    return mix(mix(a, b, fx), mix(c, d, fx), fy);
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
// The same bilinear filter on a plane's buffer view (rows `pitch` bytes apart), in integers: the
// position is split in float as above, the fraction becomes a weight in 1/2048 (rounded, so a
// position on a texel centre weighs that texel alone), and the result keeps 22 fraction bits
// until it is rounded once to a code value. It differs from the float filter only where that
// lies within 1/4096 of a code value's rounding edge. Texel indices are clamped to the plane, as
// the edge-repeating reads do.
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

// Where the four texels around p lie in a plane `width` x `height` texels of `size` bytes: the
// byte offsets of the two columns and two rows, and the two weights.
typedef struct {
    int x0, x1, row0, row1, wx, wy;
} neb_blt_footprint;

static inline neb_blt_footprint neb_blt_locate(float2 p, int width, int height, int pitch, int size) {
    neb_blt_footprint f;
    const int ix = neb_blt_split_fixed(p.x, &f.wx);
    const int iy = neb_blt_split_fixed(p.y, &f.wy);
    f.x0 = clamp(ix, 0, width - 1) * size;
    f.x1 = clamp(ix + 1, 0, width - 1) * size;
    f.row0 = clamp(iy, 0, height - 1) * pitch;
    f.row1 = clamp(iy + 1, 0, height - 1) * pitch;
    return f;
}

// Four texels by their footprint weights, with NEB_BLT_FILTERED_BITS fraction bits.
static inline int neb_blt_weigh(int a, int b, int c, int d, neb_blt_footprint f) {
    const int top = a * (NEB_BLT_WEIGHT_ONE - f.wx) + b * f.wx;
    const int bottom = c * (NEB_BLT_WEIGHT_ONE - f.wx) + d * f.wx;
    return top * (NEB_BLT_WEIGHT_ONE - f.wy) + bottom * f.wy;
}

// The bilinear value of a one-byte plane at p, with NEB_BLT_FILTERED_BITS fraction bits.
static inline int neb_blt_linear8(const __global uchar* plane, int width, int height, int pitch, float2 p) {
    const neb_blt_footprint f = neb_blt_locate(p, width, height, pitch, 1);
    return neb_blt_weigh(plane[f.row0 + f.x0], plane[f.row0 + f.x1], plane[f.row1 + f.x0], plane[f.row1 + f.x1], f);
}

// The same for the two bytes of an interleaved chroma texel (U first).
static inline int2 neb_blt_linear8_8(const __global uchar* plane, int width, int height, int pitch, float2 p) {
    const neb_blt_footprint f = neb_blt_locate(p, width, height, pitch, 2);
    const int u = neb_blt_weigh(plane[f.row0 + f.x0], plane[f.row0 + f.x1], plane[f.row1 + f.x0],
                                plane[f.row1 + f.x1], f);
    const int v = neb_blt_weigh(plane[f.row0 + f.x0 + 1], plane[f.row0 + f.x1 + 1], plane[f.row1 + f.x0 + 1],
                                plane[f.row1 + f.x1 + 1], f);
    return (int2)(u, v);
}

// The same for scalar lanes only (no vector values, which keep PoCL from vectorising the
// work-item loop): the bilinear value at (px, py) of byte `channel` of `size`-byte texels.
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

#endif  // NEB_BLT_H
