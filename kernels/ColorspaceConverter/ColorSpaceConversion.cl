// Colour-space conversion between NV12 and BGRA. Every kernel reads and writes the planes'
// buffer views (rows the given pitches apart, `width` x `height` pixels; buffers first, then the
// matrix, the reserved argument, the size and the buffers' pitches in their order). One work item
// converts four pixels (one four-sample column of the planes) in two rows, so the launch is a
// quarter of the width across and half the height (rounded up) down.
//
// The coefficients are three float4 rows: row i holds the weights of input component i in the
// three output components (Y, U, V in; R, G, B out, or R, G, B in; Y, U, V out). A total luma
// weight of 1 means full range; anything else is studio range, whose luma is offset by 16.
// Chroma is centred on 128. Results are rounded to nearest and clamped; alpha is 255.
// The argument after the matrix is reserved and always 0.

static inline float csc_luma_offset(float lumaWeight) { return fabs(lumaWeight - 1.0f) < 0.01f ? 0.0f : 16.0f; }

// Each kernel works pixel by pixel in scalar lanes and without an early exit, so that PoCL runs
// neighbouring work items side by side in vector registers. A pixel beyond the picture (the last
// column of a width that is no multiple of four, the missing second row of an odd height) is
// clamped to the last pixel of its row or column, which is computed and stored once more with the
// same value (a conditional store keeps PoCL's vectoriser away).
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

// BGRA to NV12: the luma of each pixel, and each chroma pair from the mean colour of its 2 x 2
// block. A pixel beyond the picture (right of an odd width, below an odd height) is the last one
// of its row or column, as in the pass above; so is a chroma pair beyond the chroma plane.
static inline float csc_luma_of(float r, float g, float b, const __global float4* m, float offset) {
    return r * m[0].x + g * m[1].x + b * m[2].x + offset;
}

__kernel void B8G8R8A8_to_NV12(__global const uchar* restrict src, __global uchar* restrict dstY,
                               __global uchar* restrict dstUV, const __global float4* m, float reserved, uint width,
                               uint height, uint pitch, uint lumaPitch, uint chromaPitch) {
    // A row pair beyond the picture is the last one: its chroma comes from its own two rows.
    const int x = get_global_id(0), row = 2 * min((int)get_global_id(1), ((int)height - 1) / 2);
    const int w = (int)width, h = (int)height, chromaWidth = ((int)width + 1) / 2;
    const float offset = csc_luma_offset(m[0].x + m[1].x + m[2].x);
    const float ru = m[0].y, gu = m[1].y, bu = m[2].y;
    const float rv = m[0].z, gv = m[1].z, bv = m[2].z;
    const int y0 = row, y1 = min(row + 1, h - 1);
    const __global uchar* in0 = src + (size_t)y0 * pitch;
    const __global uchar* in1 = src + (size_t)y1 * pitch;
#pragma unroll
    for (int r = 0; r < 2; ++r) {
        const __global uchar* in = r == 0 ? in0 : in1;
        __global uchar* out = dstY + (size_t)(r == 0 ? y0 : y1) * lumaPitch;
#pragma unroll
        for (int k = 0; k < 4; ++k) {
            const int px = min(4 * x + k, w - 1);
            const float value = csc_luma_of((float)in[4 * px + 2], (float)in[4 * px + 1], (float)in[4 * px], m, offset);
            out[px] = csc_code(value);
        }
    }
    __global uchar* chroma = dstUV + (size_t)(y0 / 2) * chromaPitch;
#pragma unroll
    for (int i = 0; i < 2; ++i) {
        const int pair = min(2 * x + i, chromaWidth - 1);
        const int a = 2 * pair, b = min(2 * pair + 1, w - 1);
        // The block's colour summed in the order a0 + b0 + a1 + b1, then its mean.
        const float r = ((((float)in0[4 * a + 2] + (float)in0[4 * b + 2]) + (float)in1[4 * a + 2]) + (float)in1[4 * b + 2]) * 0.25f;
        const float g = ((((float)in0[4 * a + 1] + (float)in0[4 * b + 1]) + (float)in1[4 * a + 1]) + (float)in1[4 * b + 1]) * 0.25f;
        const float bl = ((((float)in0[4 * a] + (float)in0[4 * b]) + (float)in1[4 * a]) + (float)in1[4 * b]) * 0.25f;
        chroma[2 * pair] = csc_code(r * ru + g * gu + bl * bu + 128.0f);
        chroma[2 * pair + 1] = csc_code(r * rv + g * gv + bl * bv + 128.0f);
    }
}

// The same-format kernels copy: the matrix converts between RGB and YUV and has no use here.
__kernel void B8G8R8A8_to_B8G8R8A8(__global const uchar* restrict src, __global uchar* restrict dst,
                                   const __global float4* m, float reserved, uint width, uint height, uint srcPitch,
                                   uint dstPitch) {
    const int x = get_global_id(0), row = 2 * (int)get_global_id(1);
    const int w = (int)width, h = (int)height;
#pragma unroll
    for (int r = 0; r < 2; ++r) {
        const int y = min(row + r, h - 1);
        const __global uchar* in = src + (size_t)y * srcPitch;
        __global uchar* out = dst + (size_t)y * dstPitch;
#pragma unroll
        for (int k = 0; k < 4; ++k) {
            const int px = 4 * min(4 * x + k, w - 1);
            out[px] = in[px];
            out[px + 1] = in[px + 1];
            out[px + 2] = in[px + 2];
            out[px + 3] = in[px + 3];
        }
    }
}

__kernel void NV12_to_NV12(__global const uchar* restrict srcY, __global const uchar* restrict srcUV,
                           __global uchar* restrict dstY, __global uchar* restrict dstUV, const __global float4* m,
                           float reserved, uint width, uint height, uint srcLumaPitch, uint srcChromaPitch,
                           uint dstLumaPitch, uint dstChromaPitch) {
    const int x = get_global_id(0), row = 2 * (int)get_global_id(1);
    const int w = (int)width, h = (int)height, chromaWidth = ((int)width + 1) / 2;
#pragma unroll
    for (int r = 0; r < 2; ++r) {
        const int y = min(row + r, h - 1);
        const __global uchar* in = srcY + (size_t)y * srcLumaPitch;
        __global uchar* out = dstY + (size_t)y * dstLumaPitch;
#pragma unroll
        for (int k = 0; k < 4; ++k) {
            const int px = min(4 * x + k, w - 1);
            out[px] = in[px];
        }
    }
    const int cy = min(row, h - 1) / 2;
    const __global uchar* in = srcUV + (size_t)cy * srcChromaPitch;
    __global uchar* out = dstUV + (size_t)cy * dstChromaPitch;
#pragma unroll
    for (int i = 0; i < 2; ++i) {
        const int pair = 2 * min(2 * x + i, chromaWidth - 1);
        out[pair] = in[pair];
        out[pair + 1] = in[pair + 1];
    }
}
