// Temporal, recursive denoise of one 8-bit plane (luma, or NV12 chroma as plain bytes): every
// byte moves towards the previous output by the table's blend factor for its absolute temporal
// difference, and is then held inside the range of itself and the bytes two and one rows above
// and below in the current frame (rows clamped to the plane).
//
// One work item handles four bytes of one row. Rows span ceil(width / 4) items; where the row
// length is no multiple of four, the last item handles the remaining bytes one by one, so every
// byte of the row is written and nothing past it is touched. Pitches are in bytes.

// The blend is exact float32, as on the host: no fused multiply-add.
#pragma OPENCL FP_CONTRACT OFF

static inline uchar denoise_pix(uchar cur, uchar prev, uchar t1, uchar t2, uchar b1, uchar b2,
                                __global const float* table) {
    const uchar minimum = min(min(min(t1, t2), min(b1, b2)), cur);
    const uchar maximum = max(max(max(t1, t2), max(b1, b2)), cur);
    const int dif = (int)cur - (int)prev;
    const float alpha = table[abs(dif)];
    const float blended = (float)prev + alpha * (float)dif;
    const uint temp = convert_uint(blended + 0.5f);
    return (uchar)clamp(temp, (uint)minimum, (uint)maximum);
}

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void Denoise(
    __global const uchar4* srcCur, __global const uchar4* srcPrev, __global uchar4* dst,
    __global const float* pInterpCoeffTableBuffer, uint width, uint height, int pitchSrcCur, int pitchSrcPrev,
    int pitchSrcDst) {
    const uint gx = get_global_id(0);
    const uint gy = get_global_id(1);
    const uint words = (width + 3u) / 4u;
    if (gx >= words || gy >= height) return;

    __global const uchar* cur = (__global const uchar*)srcCur;
    __global const uchar* prev = (__global const uchar*)srcPrev;
    __global uchar* out = (__global uchar*)dst;
    const int y = (int)gy;
    const int last = (int)height - 1;
    const size_t rowT2 = (size_t)max(y - 2, 0) * pitchSrcCur;
    const size_t rowT1 = (size_t)max(y - 1, 0) * pitchSrcCur;
    const size_t rowC = (size_t)y * pitchSrcCur;
    const size_t rowB1 = (size_t)min(y + 1, last) * pitchSrcCur;
    const size_t rowB2 = (size_t)min(y + 2, last) * pitchSrcCur;
    const size_t x = (size_t)gx * 4u;
    __global const float* table = pInterpCoeffTableBuffer;

    if (x + 4u <= width) {
        const uchar4 c = vload4(0, cur + rowC + x);
        const uchar4 p = vload4(0, prev + (size_t)y * pitchSrcPrev + x);
        const uchar4 t2 = vload4(0, cur + rowT2 + x);
        const uchar4 t1 = vload4(0, cur + rowT1 + x);
        const uchar4 b1 = vload4(0, cur + rowB1 + x);
        const uchar4 b2 = vload4(0, cur + rowB2 + x);
        uchar4 r;
        r.x = denoise_pix(c.x, p.x, t1.x, t2.x, b1.x, b2.x, table);
        r.y = denoise_pix(c.y, p.y, t1.y, t2.y, b1.y, b2.y, table);
        r.z = denoise_pix(c.z, p.z, t1.z, t2.z, b1.z, b2.z, table);
        r.w = denoise_pix(c.w, p.w, t1.w, t2.w, b1.w, b2.w, table);
        vstore4(r, 0, out + (size_t)y * pitchSrcDst + x);
        return;
    }
    for (size_t i = x; i < width; ++i) {
        out[(size_t)y * pitchSrcDst + i] = denoise_pix(cur[rowC + i], prev[(size_t)y * pitchSrcPrev + i], cur[rowT1 + i],
                                                       cur[rowT2 + i], cur[rowB1 + i], cur[rowB2 + i], table);
    }
}
