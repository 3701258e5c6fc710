// Bob deinterlacing of one field of an 8-bit plane (luma, or chroma as bytes).
//
// The input plane is read as 32-bit texels, four bytes of a row each (the first byte in the
// lowest bits); the output is a buffer of 32-bit words with rows `pitch` bytes apart. Work item
// (x, y) handles word x of row pair y: it copies the field row and writes the missing row as
// the byte-wise average of the field rows above and below it. At the top (odd field) and the
// bottom (even field) the second field row is the field row itself, so the missing outer row
// repeats its neighbour.
//
// `width` is the row length in bytes; a row whose length is no multiple of four still gets its
// last, partial word (rows span whole words). An odd `height` (a chroma plane of an odd number
// of rows) has a last row pair of one row: the even field's own last row, or for the odd field a
// missing row below its last one, which repeats that row. The field is read only up to its own
// last row, so no row of the other field is mixed in.

__constant sampler_t bobSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void BOB(read_only image2d_t inputFrame, int width,
                                                                   int height, int isOdd,
                                                                   __global uint* pOutputFrame, int offset,
                                                                   int pitch) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= (width + 3) / 4 || y >= (height + 1) / 2) return;
    __global uint* out = pOutputFrame + offset / 4;

    // The field's last row: height - 2 or height - 1, whichever has the field's parity.
    const int lastOwn = max(height - 1 - ((height - 1 - isOdd) & 1), 0);
    int s, i, s2;
    if (isOdd) {
        s = 2 * y + 1;
        i = 2 * y;
        s2 = max(2 * y - 1, 1);
    } else {
        s = 2 * y;
        i = 2 * y + 1;
        s2 = 2 * y + 2;
    }
    s2 = clamp(s2, 0, lastOwn);
    const uint a = read_imageui(inputFrame, bobSampler, (int2)(x, min(s, lastOwn))).x;
    const uint b = read_imageui(inputFrame, bobSampler, (int2)(x, s2)).x;
    if (s < height) out[s * pitch / 4 + x] = a;
    // Averaged in floating point and truncated when packed: 10 and 13 give 11.
    const float4 average = (convert_float4(as_uchar4(a)) + convert_float4(as_uchar4(b))) / 2.0f;
    if (i < height) out[i * pitch / 4 + x] = as_uint(convert_uchar4(average));
}
