// DCLUT: the tone curve of dynamic contrast applied to the luma plane, read as texels of four
// samples. Each sample goes through the 256-entry float table (kept in local memory) plus a
// fixed dither offset below 1 that depends only on the work item's place in the launch, and is
// truncated: a table value is rounded up with a probability close to its fraction, and an
// integer table entry gives back exactly that integer.
//
// Items cover texel columns from `startX` and rows from `startY`, each walking down its column in
// steps of the global height; texels left of or above the window are not written.
#pragma OPENCL FP_CONTRACT OFF

__constant sampler_t dc_lut_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

__kernel __attribute__((reqd_work_group_size(32, 8, 1))) void DCLUT(__global uint* restrict pOutData,
                                                                   __global const float* restrict pInLUT,
                                                                   read_only image2d_t frame, int outputPitch,
                                                                   __global uint* restrict pHistogram, int startX,
                                                                   int startY) {
    const uint g0 = (uint)get_global_id(0), g1 = (uint)get_global_id(1);
    const uint s0 = (uint)get_global_size(0), s1 = (uint)get_global_size(1);

    // Two multiply-with-carry generators seeded by the item's position.
    uint hi = g1 * s0 + g0;
    uint lo = g0 * s1 + g1;
    hi = (hi * 362436069u) >> 16;
    lo = (lo * 521288629u) >> 16;
    hi = 36969u * hi;
    lo = 18273u * lo;
    for (int i = 0; i < 5; ++i) {
        hi = 36969u * (hi & 65535u) + (hi >> 16);
        lo = 18273u * (lo & 65535u) + (lo >> 16);
    }
    const uint word = (hi << 16) + (lo & 65535u);
    const float4 dithering = convert_float4((uint4)(word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu,
                                                    word >> 24)) / 256.0f;

    __local float table[256];
    const int lid = (int)(get_local_id(1) * 32 + get_local_id(0));
    // The scratch histogram is only ever cleared here.
    if (get_group_id(0) == 0 && get_group_id(1) == 0) pHistogram[lid] = 0u;
    table[lid] = pInLUT[lid];
    barrier(CLK_LOCAL_MEM_FENCE);

    const int x = (int)g0 + startX;
    const int width = get_image_width(frame), height = get_image_height(frame);
    const int rows = (x >= 0 && x < width) ? height : 0;
    for (int y = (int)g1 + startY; y >= 0 && y < rows; y += (int)s1) {
        const uint4 v = read_imageui(frame, dc_lut_sampler, (int2)(x, y));
        const float4 mapped = (float4)(table[v.x & 0xFFu], table[v.y & 0xFFu], table[v.z & 0xFFu], table[v.w & 0xFFu]);
        const uchar4 out = convert_uchar4_sat(mapped + dithering);
        pOutData[y * outputPitch + x] = as_uint(out);
    }
}
