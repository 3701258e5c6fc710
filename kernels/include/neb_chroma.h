// Chroma planes: reading and writing the interleaved two-channel 8-bit planes of NV12.
//
// Kernels touch such planes only through these helpers. The OpenCL runtime underneath (PoCL)
// has no CL_RG images, so a plane asked for as CL_RG with CL_UNORM_INT8 or CL_UNSIGNED_INT8 is
// made as CL_R with CL_UNSIGNED_INT16: the same two bytes per texel and the same geometry,
// first byte (U) in the low half. The helpers unpack that texel into uchar2 (0 to 255) or float2
// (0.0 to 1.0, as a CL_UNORM_INT8 read gives). A sampler cannot filter the packed texel, so the
// linear filtering a CLK_FILTER_LINEAR sampler would do is done here by hand.
#ifndef NEB_CHROMA_H
#define NEB_CHROMA_H

// Integer texel reads: coordinates outside the plane read the nearest edge texel.
__constant sampler_t neb_chroma_texel_sampler =
    CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

inline uchar2 neb_read_chroma(read_only image2d_t plane, int2 pos) {
    const uint texel = read_imageui(plane, neb_chroma_texel_sampler, pos).x;
    return (uchar2)((uchar)(texel & 0xFFu), (uchar)(texel >> 8));
}

inline float2 neb_read_chromaf(read_only image2d_t plane, int2 pos) {
    return convert_float2(neb_read_chroma(plane, pos)) * (1.0f / 255.0f);
}

inline void neb_write_chroma(write_only image2d_t plane, int2 pos, uchar2 uv) {
    write_imageui(plane, pos, (uint4)((uint)uv.x | ((uint)uv.y << 8), 0u, 0u, 0u));
}

// Values outside 0.0 to 1.0 saturate, as a CL_UNORM_INT8 write would.
inline void neb_write_chromaf(write_only image2d_t plane, int2 pos, float2 uv) {
    neb_write_chroma(plane, pos, convert_uchar2_sat_rte(uv * 255.0f));
}

// The value a CLK_FILTER_LINEAR | CLK_ADDRESS_CLAMP_TO_EDGE sampler gives at `coord`, in
// texels (the centre of texel (i, j) is at (i + 0.5, j + 0.5)).
inline float2 neb_sample_chroma_linear(read_only image2d_t plane, float2 coord) {
    const float2 p = coord - 0.5f;
    const float2 base = floor(p);
    const float2 t = p - base;
    const int2 i0 = convert_int2(base);
    const float2 c00 = neb_read_chromaf(plane, i0);
    const float2 c10 = neb_read_chromaf(plane, i0 + (int2)(1, 0));
    const float2 c01 = neb_read_chromaf(plane, i0 + (int2)(0, 1));
    const float2 c11 = neb_read_chromaf(plane, i0 + (int2)(1, 1));
    return mix(mix(c00, c10, t.x), mix(c01, c11, t.x), t.y);
}

// The same with normalized coordinates (0.0 to 1.0 across the plane).
inline float2 neb_sample_chroma_linear_normalized(read_only image2d_t plane, float2 coord) {
    return neb_sample_chroma_linear(plane, coord * (float2)(get_image_width(plane), get_image_height(plane)));
}

// The value a CLK_FILTER_LINEAR | CLK_ADDRESS_CLAMP | CLK_NORMALIZED_COORDS_TRUE sampler gives at
// `coord` (0.0 to 1.0 across the plane): texels outside the plane are the border colour, U = V = 0,
// so half of it is mixed in at the plane's outer edge.
static inline float2 neb_sample_chroma_linear_border_normalized(read_only image2d_t plane, float2 coord) {
    const int2 size = (int2)(get_image_width(plane), get_image_height(plane));
    const float2 p = coord * convert_float2(size) - 0.5f;
    const float2 base = floor(p);
    const float2 t = p - base;
    const int2 i0 = convert_int2(base);
    const int2 i1 = i0 + 1;
    const int inX0 = i0.x >= 0 && i0.x < size.x, inX1 = i1.x >= 0 && i1.x < size.x;
    const int inY0 = i0.y >= 0 && i0.y < size.y, inY1 = i1.y >= 0 && i1.y < size.y;
    const float2 c00 = (inX0 && inY0) ? neb_read_chromaf(plane, i0) : (float2)(0.0f);
    const float2 c10 = (inX1 && inY0) ? neb_read_chromaf(plane, (int2)(i1.x, i0.y)) : (float2)(0.0f);
    const float2 c01 = (inX0 && inY1) ? neb_read_chromaf(plane, (int2)(i0.x, i1.y)) : (float2)(0.0f);
    const float2 c11 = (inX1 && inY1) ? neb_read_chromaf(plane, i1) : (float2)(0.0f);
    return mix(mix(c00, c10, t.x), mix(c01, c11, t.x), t.y);
}

// The value a CLK_FILTER_LINEAR | CLK_ADDRESS_MIRRORED_REPEAT | CLK_NORMALIZED_COORDS_TRUE sampler
// gives at `coord`: the coordinate is folded into 0.0 to 1.0 (s' = |s - 2 rint(s / 2)|), then the
// two texels around it are read with their indices clamped into the plane.
static inline float2 neb_sample_chroma_linear_mirrored_normalized(read_only image2d_t plane, float2 coord) {
    const int2 size = (int2)(get_image_width(plane), get_image_height(plane));
    const float2 folded = fabs(coord - 2.0f * rint(0.5f * coord));
    const float2 p = folded * convert_float2(size) - 0.5f;
    const float2 base = floor(p);
    const float2 t = p - base;
    const int2 i0 = max(convert_int2(base), (int2)(0));
    const int2 i1 = min(convert_int2(base) + 1, size - 1);
    const float2 c00 = neb_read_chromaf(plane, i0);
    const float2 c10 = neb_read_chromaf(plane, (int2)(i1.x, i0.y));
    const float2 c01 = neb_read_chromaf(plane, (int2)(i0.x, i1.y));
    const float2 c11 = neb_read_chromaf(plane, i1);
    return mix(mix(c00, c10, t.x), mix(c01, c11, t.x), t.y);
}

// The texel a CLK_FILTER_NEAREST | CLK_ADDRESS_CLAMP | CLK_NORMALIZED_COORDS_FALSE sampler
// gives at `coord`, in texels: the texel that contains it, (0, 0) outside the plane.
static inline uchar2 neb_read_chroma_border(read_only image2d_t plane, float2 coord) {
    const int2 size = (int2)(get_image_width(plane), get_image_height(plane));
    const int2 i = convert_int2(floor(coord));
    const int inside = i.x >= 0 && i.x < size.x && i.y >= 0 && i.y < size.y;
    return inside ? neb_read_chroma(plane, i) : (uchar2)(0);
}

// Two-channel 32-bit planes (CL_RG with CL_UNSIGNED_INT32) are made as CL_RGBA with
// CL_UNSIGNED_INT16 for the same reason: eight bytes a texel, the first word in the first two
// channels, low half first.
inline uint2 neb_read_uint2(read_only image2d_t plane, int2 pos) {
    const uint4 t = read_imageui(plane, neb_chroma_texel_sampler, pos);
    return (uint2)((t.x & 0xFFFFu) | (t.y << 16), (t.z & 0xFFFFu) | (t.w << 16));
}

inline void neb_write_uint2(write_only image2d_t plane, int2 pos, uint2 value) {
    write_imageui(plane, pos, (uint4)(value.x & 0xFFFFu, value.x >> 16, value.y & 0xFFFFu, value.y >> 16));
}

#endif  // NEB_CHROMA_H
