// Pull-down detector: how much a field differs from the next field of the same parity.
//
// Work item (gx, gy) compares texel column gx of field rows 2gy and 2gy + 1 of the two fields
// (a row below the last reads the last row again); each 16 x 16 group sums its items' two
// differences in local memory and its first item adds (sum0 >> 9) + (sum1 >> 9) to word
// 4 * parity + 1 of the statistics buffer.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

inline uint SadBytes(uint a, uint b) {
    const uchar4 d = abs_diff(as_uchar4(a), as_uchar4(b));
    return (uint)d.x + d.y + d.z + d.w;
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void directionalDeinterlacePDDetector(
    __global int* OutData, read_only image2d_t currField, read_only image2d_t nextField2, int fieldTop0Bot1) {
    __local uint sums0[256];
    __local uint sums1[256];
    const int gx = get_global_id(0);
    const int gy = get_global_id(1);
    const int lid = get_local_id(1) * 16 + get_local_id(0);
    uint s0 = 0, s1 = 0;
    if (gx < get_image_width(currField) && 2 * gy < get_image_height(currField)) {
        s0 = SadBytes(read_imageui(currField, sampler, (int2)(gx, 2 * gy)).x,
                      read_imageui(nextField2, sampler, (int2)(gx, 2 * gy)).x);
        s1 = SadBytes(read_imageui(currField, sampler, (int2)(gx, 2 * gy + 1)).x,
                      read_imageui(nextField2, sampler, (int2)(gx, 2 * gy + 1)).x);
    }
    sums0[lid] = s0;
    sums1[lid] = s1;
    // A barrier at every halving: the work items of a group do not run in lock step on a CPU.
    for (int step = 128; step > 0; step >>= 1) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lid < step) {
            sums0[lid] += sums0[lid + step];
            sums1[lid] += sums1[lid + step];
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (lid == 0) atomic_add(&OutData[4 * fieldTop0Bot1 + 1], (int)((sums0[0] >> 9) + (sums1[0] >> 9)));
}
