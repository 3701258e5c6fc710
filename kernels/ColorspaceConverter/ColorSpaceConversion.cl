// Colour-space conversion between NV12 and BGRA. Every plane is seen as an RGBA image of four
// samples a texel: 8-bit channels for the Y and UV planes (four luma samples, or two U/V pairs),
// 32-bit channels for BGRA (four whole pixels). One work item converts the four pixels of one
// texel column in two rows, so the launch is a quarter of the width across and half the height
// (rounded up) down; a missing second row (odd heights) is neither read nor written.
//
// The coefficients are three float4 rows: row i holds the weights of input component i in the
// three output components (Y, U, V in; R, G, B out, or R, G, B in; Y, U, V out). A total luma
// weight of 1 means full range; anything else is studio range, whose luma is offset by 16.
// Chroma is centred on 128. Results are rounded to nearest and clamped; alpha is 255.
// The last argument is reserved and always 0.

__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

static inline float csc_luma_offset(float lumaWeight) { return fabs(lumaWeight - 1.0f) < 0.01f ? 0.0f : 16.0f; }

static inline float3 csc_unpack_rgb(uint pixel) {
    return (float3)((float)((pixel >> 16) & 0xFFu), (float)((pixel >> 8) & 0xFFu), (float)(pixel & 0xFFu));
}

// NV12 to BGRA reads and writes the planes' buffer views (rows `lumaPitch`, `chromaPitch` and
// `pitch` bytes apart; `width` x `height` pixels), pixel by pixel in scalar lanes and without an
// early exit, so that PoCL runs neighbouring work items side by side in vector registers. The
// work item keeps its texel column and row pair; a pixel beyond the picture (the last texel of a
// width that is no multiple of four, the missing second row of an odd height) is clamped to the
// last pixel of its row or column, which is computed and stored once more with the same value
// (a conditional store keeps PoCL's vectoriser away).
static inline uchar csc_code(float value) { return convert_uchar_sat_rte(clamp(value, 0.0f, 255.0f)); }

__kernel void NV12_to_B8G8R8A8(__global uchar* restrict dst, __global const uchar* restrict srcY,
                               __global const uchar* restrict srcUV, const __global float4* m, float reserved,
                               uint width, uint height, uint pitch, uint lumaPitch, uint chromaPitch) {
    const int x = get_global_id(0), row = 2 * (int)get_global_id(1);
    const int w = (int)width, h = (int)height;
    const float offset = csc_luma_offset(m[0].x);
    const float ry = m[0].x, gy = m[0].y, by = m[0].z;
    const float ru = m[1].x, gu = m[1].y, bu = m[1].z;
    const float rv = m[2].x, gv = m[2].y, bv = m[2].z;
    const __global uchar* chroma = srcUV + (size_t)(min(row, h - 1) / 2) * chromaPitch;
#pragma unroll
    for (int r = 0; r < 2; ++r) {
        const int y = min(row + r, h - 1);
        const __global uchar* luma = srcY + (size_t)y * lumaPitch;
        __global uchar* out = dst + (size_t)y * pitch;
#pragma unroll
        for (int k = 0; k < 4; ++k) {
            const int px = min(4 * x + k, w - 1);
            const float l = (float)luma[px] - offset;
            const float u = (float)chroma[px & ~1] - 128.0f, v = (float)chroma[(px & ~1) + 1] - 128.0f;
            out[4 * px] = csc_code(l * by + (u * bu + v * bv));
            out[4 * px + 1] = csc_code(l * gy + (u * gu + v * gv));
            out[4 * px + 2] = csc_code(l * ry + (u * ru + v * rv));
            out[4 * px + 3] = 255;
        }
    }
}

static inline uint csc_luma(float3 rgb, const __global float4* m, float offset) {
    return convert_uint_sat_rte(clamp(rgb.x * m[0].x + rgb.y * m[1].x + rgb.z * m[2].x + offset, 0.0f, 255.0f));
}

static inline uint2 csc_chroma(float3 rgb, const __global float4* m) {
    const float2 uv = rgb.x * m[0].yz + rgb.y * m[1].yz + rgb.z * m[2].yz + 128.0f;
    return convert_uint2_sat_rte(clamp(uv, 0.0f, 255.0f));
}

__kernel void B8G8R8A8_to_NV12(__read_only image2d_t src, __write_only image2d_t dstY, __write_only image2d_t dstUV,
                               const __global float4* m, float reserved) {
    const int x = get_global_id(0), row = 2 * (int)get_global_id(1);
    const int height = get_image_height(src);
    if (x >= get_image_width(src) || row >= height) return;
    const float offset = csc_luma_offset(m[0].x + m[1].x + m[2].x);
    const bool second = row + 1 < height;
    const uint4 p0 = read_imageui(src, kNearest, (int2)(x, row));
    const uint4 p1 = second ? read_imageui(src, kNearest, (int2)(x, row + 1)) : p0;
    const float3 a0 = csc_unpack_rgb(p0.x), b0 = csc_unpack_rgb(p0.y), c0 = csc_unpack_rgb(p0.z), d0 = csc_unpack_rgb(p0.w);
    const float3 a1 = csc_unpack_rgb(p1.x), b1 = csc_unpack_rgb(p1.y), c1 = csc_unpack_rgb(p1.z), d1 = csc_unpack_rgb(p1.w);
    write_imageui(dstY, (int2)(x, row),
                  (uint4)(csc_luma(a0, m, offset), csc_luma(b0, m, offset), csc_luma(c0, m, offset),
                          csc_luma(d0, m, offset)));
    if (second)
        write_imageui(dstY, (int2)(x, row + 1),
                      (uint4)(csc_luma(a1, m, offset), csc_luma(b1, m, offset), csc_luma(c1, m, offset),
                              csc_luma(d1, m, offset)));
    // Each chroma pair belongs to the mean colour of its 2 x 2 block.
    const uint2 left = csc_chroma((a0 + b0 + a1 + b1) * 0.25f, m);
    const uint2 right = csc_chroma((c0 + d0 + c1 + d1) * 0.25f, m);
    write_imageui(dstUV, (int2)(x, row / 2), (uint4)(left.x, left.y, right.x, right.y));
}

// The same-format kernels copy: the matrix converts between RGB and YUV and has no use here.
__kernel void B8G8R8A8_to_B8G8R8A8(__read_only image2d_t src, __write_only image2d_t dst, const __global float4* m,
                                   float reserved) {
    const int x = get_global_id(0), row = 2 * (int)get_global_id(1);
    const int height = get_image_height(src);
    if (x >= get_image_width(src) || row >= height) return;
    write_imageui(dst, (int2)(x, row), read_imageui(src, kNearest, (int2)(x, row)));
    if (row + 1 < height) write_imageui(dst, (int2)(x, row + 1), read_imageui(src, kNearest, (int2)(x, row + 1)));
}

__kernel void NV12_to_NV12(__read_only image2d_t srcY, __read_only image2d_t srcUV, __write_only image2d_t dstY,
                           __write_only image2d_t dstUV, const __global float4* m, float reserved) {
    const int x = get_global_id(0), row = 2 * (int)get_global_id(1);
    const int height = get_image_height(srcY);
    if (x >= get_image_width(srcY) || row >= height) return;
    write_imageui(dstY, (int2)(x, row), read_imageui(srcY, kNearest, (int2)(x, row)));
    if (row + 1 < height) write_imageui(dstY, (int2)(x, row + 1), read_imageui(srcY, kNearest, (int2)(x, row + 1)));
    if (x < get_image_width(dstUV) && row / 2 < get_image_height(dstUV))
        write_imageui(dstUV, (int2)(x, row / 2), read_imageui(srcUV, kNearest, (int2)(x, row / 2)));
}
