// The 256-bin histogram of a plane, shared by the synthetic-content analyzer of the
// mosquito-noise filter and the dynamic-contrast filter. Every read gives four components and
// each is counted: a one-channel 8-bit plane reads as (Y, 0, 0, 1), so bins 0 and 1 collect
// extra counts; a four-byte view counts four pixels per texel. Values above 255 count in bin 255.
//
// Each 32 x 8 group keeps nine copies of the bins in local memory (copy m of bin v at 9 v + m),
// so that neighbouring items rarely increment the same counter, and adds each bin to the output
// with one global atomic addition. An item walks down its column in steps of the global height.

__constant sampler_t histogram_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

__kernel __attribute__((reqd_work_group_size(32, 8, 1))) void histogram(__global uint* pOutHist,
                                                                       read_only image2d_t frame, int startX,
                                                                       int startY) {
    __local uint bins[256 * 9];
    const int lid = (int)(get_local_id(1) * 32 + get_local_id(0));
    for (int i = lid; i < 256 * 9; i += 256) bins[i] = 0u;
    barrier(CLK_LOCAL_MEM_FENCE);

    const int copy = lid % 9;
    const int x = (int)get_global_id(0) + startX;
    const int step = (int)get_global_size(1);
    const int width = get_image_width(frame), height = get_image_height(frame);
    if (x >= 0 && x < width) {
        for (int y = (int)get_global_id(1) + startY; y >= 0 && y < height; y += step) {
            const uint4 v = min(read_imageui(frame, histogram_sampler, (int2)(x, y)), (uint4)(255u));
            atomic_inc(&bins[v.x * 9 + copy]);
            atomic_inc(&bins[v.y * 9 + copy]);
            atomic_inc(&bins[v.z * 9 + copy]);
            atomic_inc(&bins[v.w * 9 + copy]);
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint sum = 0u;
    for (int m = 0; m < 9; ++m) sum += bins[lid * 9 + m];
    if (sum != 0u) atomic_add(&pOutHist[lid], sum);
}
