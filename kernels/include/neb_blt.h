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

#endif  // NEB_BLT_H
