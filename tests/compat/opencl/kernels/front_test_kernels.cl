// Kernels for the OpenCL front's tests: they go the whole way from this source to bitcode,
// container, embedded bytes and clCreateProgramWithBinary, and read and write an NV12 chroma
// plane through the helpers and a BGRA image directly.
#include "neb_chroma.h"

__constant sampler_t texel = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// Chroma as bytes: each pair comes back swapped, the new U one above the old V.
__kernel void chroma_swap(read_only image2d_t source, write_only image2d_t target) {
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const uchar2 uv = neb_read_chroma(source, pos);
    neb_write_chroma(target, pos, (uchar2)((uchar)(uv.y + 1), uv.x));
}

// Chroma as floats: scaled by `gain`, saturating.
__kernel void chroma_gain(read_only image2d_t source, write_only image2d_t target, float gain) {
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    neb_write_chromaf(target, pos, neb_read_chromaf(source, pos) * gain);
}

// Filtered chroma at each of the given coordinates (texels, or normalized when `normalized`).
__kernel void chroma_sample(read_only image2d_t source, __global const float2* coords, __global float2* out,
                            int normalized) {
    const size_t i = get_global_id(0);
    out[i] = normalized ? neb_sample_chroma_linear_normalized(source, coords[i])
                        : neb_sample_chroma_linear(source, coords[i]);
}

// Two 32-bit words a texel: each texel of the target gets the source's words, the first plus
// one and the second with its halves swapped.
__kernel void words_step(read_only image2d_t source, write_only image2d_t target) {
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const uint2 w = neb_read_uint2(source, pos);
    neb_write_uint2(target, pos, (uint2)(w.x + 1u, rotate(w.y, 16u)));
}

// BGRA: colour inverted, alpha kept.
__kernel void bgra_invert(read_only image2d_t source, write_only image2d_t target) {
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const float4 c = read_imagef(source, texel, pos);
    write_imagef(target, pos, (float4)(1.0f - c.xyz, c.w));
}

// Writes a value defined at compile time, so a test sees which variant it runs.
__kernel void fill_value(__global uint* out) { out[get_global_id(0)] = FILL_VALUE; }

// Writes bytes through a buffer (a view of an image's memory).
__kernel void write_bytes(__global uchar* bytes, uchar value) { bytes[get_global_id(0)] = value; }
