// The black-border detector's statistics and classification, on a luma plane of at most
// 256 x 128 pixels:
//  - rowproc: per row, the sum s and the sum of squares q of its first 16 x floor(hsize / 16)
//    bytes (eight items a row, meeting through local atomics), then the variance and the
//    rounded mean over hsize; four results a row, component-major with the plane height as
//    stride. The launch covers every row (its height rounded up to 8); rows past the plane
//    neither read nor write.
//  - colproc: per group of 16 columns, the same over every row (32 items, each a run of rows,
//    meeting through local atomics); two results a column.
//  - statscan: one flag byte per row or column: bit 0 content, bits 1 and 2 an edge towards the
//    first and second neighbour (forward in the first half of the words, backward in the rest).
//    It covers every entry; entries past the size get 0 and a neighbour outside the entries
//    gives no edge.
// The variance is (size / 2 + q - trunc(s * s / size)) / size in unsigned integers, with s * s
// formed in single precision and truncated before the division.
#pragma OPENCL FP_CONTRACT OFF

inline uint BorderVariance(uint s, uint q, uint size) {
    const float sf = (float)s;
    const uint square = (uint)(sf * sf);
    return (size / 2u + q - square / size) / size;
}

inline uint BorderMean(uint s, uint size) { return (size / 2u + s) / size; }

inline uint SumBytes(uint v) { return (v & 255u) + ((v >> 8) & 255u) + ((v >> 16) & 255u) + (v >> 24); }

inline uint SumSquares(uint v) {
    const uint b0 = v & 255u, b1 = (v >> 8) & 255u, b2 = (v >> 16) & 255u, b3 = v >> 24;
    return b0 * b0 + b1 * b1 + b2 * b2 + b3 * b3;
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void rowproc(__global uint* restrict gout,
                                                                     __read_only image2d_t src, int hsize) {
    const sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;
    __local uint rowS[8];
    __local uint rowQ[8];
    const int x = (int)get_local_id(0);
    const int ly = (int)get_local_id(1);
    const int y = (int)get_global_id(1);
    const int rows = get_image_height(src);
    const int texels = hsize / 16;
    const int run = (texels + 7) / 8;
    if (x == 0) {
        rowS[ly] = 0u;
        rowQ[ly] = 0u;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint s = 0u, q = 0u;
    const int first = x * run;
    const int last = y < rows ? min(first + run, texels) : first;
    for (int t = first; t < last; ++t) {
        const uint4 v = read_imageui(src, sampler, (int2)(t, y));
        s += SumBytes(v.x) + SumBytes(v.y) + SumBytes(v.z) + SumBytes(v.w);
        q += SumSquares(v.x) + SumSquares(v.y) + SumSquares(v.z) + SumSquares(v.w);
    }
    atomic_add(&rowS[ly], s);
    atomic_add(&rowQ[ly], q);
    barrier(CLK_LOCAL_MEM_FENCE);

    if (x == 0 && y < rows) {
        const uint size = (uint)hsize;
        const uint sum = rowS[ly], squares = rowQ[ly];
        gout[y] = BorderVariance(sum, squares, size);
        gout[rows + y] = BorderMean(sum, size);
        gout[2 * rows + y] = squares;
        gout[3 * rows + y] = sum;
    }
}

__kernel __attribute__((reqd_work_group_size(32, 1, 1))) void colproc(__global uint* restrict gout,
                                                                      __global const uchar16* restrict src,
                                                                      int pitch, int vsize) {
    __local uint colS[16];
    __local uint colQ[16];
    const int lid = (int)get_local_id(0);
    const int g = (int)get_group_id(0);
    const int groups = (int)get_num_groups(0);
    const int run = (vsize + 31) / 32;
    if (lid < 16) {
        colS[lid] = 0u;
        colQ[lid] = 0u;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint s[16], q[16];
    for (int c = 0; c < 16; ++c) {
        s[c] = 0u;
        q[c] = 0u;
    }
    const int first = lid * run;
    const int last = min(first + run, vsize);
    for (int row = first; row < last; ++row) {
        const uchar16 v = src[row * pitch + g];
        const uchar bytes[16] = {v.s0, v.s1, v.s2, v.s3, v.s4, v.s5, v.s6, v.s7,
                                 v.s8, v.s9, v.sa, v.sb, v.sc, v.sd, v.se, v.sf};
        for (int c = 0; c < 16; ++c) {
            const uint b = bytes[c];
            s[c] += b;
            q[c] += b * b;
        }
    }
    for (int c = 0; c < 16; ++c) {
        atomic_add(&colS[c], s[c]);
        atomic_add(&colQ[c], q[c]);
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    if (lid < 16) {
        const int column = 16 * g + lid;
        const uint size = (uint)vsize;
        gout[column] = BorderVariance(colS[lid], colQ[lid], size);
        gout[16 * groups + column] = BorderMean(colS[lid], size);
    }
}

__kernel __attribute__((reqd_work_group_size(4, 1, 1))) void statscan(__global uint* restrict rout,
                                                                     __global const uint* restrict din, int size,
                                                                     int lumaThresh, int varThresh, int lumaDelta,
                                                                     int varDelta) {
    const int i = (int)get_global_id(0);
    const int words = (size + 3) / 4;
    const int step = i < size / 8 ? 1 : -1;
    uint word = 0u;
    for (int k = 0; k < 4; ++k) {
        const int e = 4 * i + k;
        const bool inside = i < words && e < size;
        const int ec = inside ? e : 0;
        const int variance = (int)din[ec];
        const int mean = (int)din[size + ec];
        uint flag = (mean > lumaThresh || variance > varThresh) ? 1u : 0u;
        for (int n = 1; n <= 2; ++n) {
            const int other = e + n * step;
            const bool present = other >= 0 && other < size;
            const int oc = present ? other : ec;
            const int dv = (int)din[oc] - variance;
            const int dm = (int)din[size + oc] - mean;
            if (present && (dv > varDelta || dm > lumaDelta)) flag |= 1u << n;
        }
        if (inside) word |= flag << (8 * k);
    }
    if (i < words) rout[i] = word;
}
