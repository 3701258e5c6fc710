// DCGainUV: the chroma gain of dynamic contrast. The chroma plane is read as texels of two U/V
// pairs; each byte's distance from 128 is scaled by `uvGain` and rounded half up, saturated.
// Texels left of texel column `startX` or above row `startY` are not written.
#pragma OPENCL FP_CONTRACT OFF

__constant sampler_t dc_gain_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

__kernel __attribute__((reqd_work_group_size(32, 8, 1))) void DCGainUV(read_only image2d_t input,
                                                                      __global uint* restrict pOutput, int outPitch,
                                                                      float uvGain, int startX, int startY) {
    const uint x = (uint)get_global_id(0), y = (uint)get_global_id(1);
    const uint4 v = read_imageui(input, dc_gain_sampler, (int2)((int)x, (int)y));
    const float4 scaled = (convert_float4(v) - 128.0f) * uvGain;
    const uchar4 out = convert_uchar4_sat(scaled + 128.5f);
    const bool inside = x >= (uint)startX && y >= (uint)startY && x < (uint)get_image_width(input) &&
                        y < (uint)get_image_height(input);
    if (inside) pOutput[y * (uint)outPitch + x] = as_uint(out);
}
