// Weaves two fields into one frame: the even rows from `top`, the odd rows from `bottom`. Both
// are 8-bit planes read as 32-bit texels (four bytes of a row each); the output is a buffer of
// 32-bit words with rows `pitch` bytes apart. Work item (x, y) writes word x of row y.
//
// `width` is the row length in bytes; a row whose length is no multiple of four still gets its
// last, partial word (rows span whole words). `offset` is not used.

__constant sampler_t reconstructSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

__kernel __attribute__((reqd_work_group_size(64, 1, 1))) void Reconstruct(read_only image2d_t top,
                                                                          read_only image2d_t bottom,
                                                                          __global uint* output, int width,
                                                                          int height, int offset, int pitch) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (4 * x >= width || y >= height) return;
    const uint word = (y & 1) ? read_imageui(bottom, reconstructSampler, (int2)(x, y)).x
                              : read_imageui(top, reconstructSampler, (int2)(x, y)).x;
    output[y * (pitch / 4) + x] = word;
}
