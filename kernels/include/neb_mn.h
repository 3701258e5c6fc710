// Shared pieces of the mosquito-noise kernels: the image sampler, the border rules of packed
// words, byte access and the layout of the adaptive-strength record. Floating-point contraction
// is off so that every kernel rounds as written and as the host does.
#ifndef NEB_MN_H
#define NEB_MN_H

#pragma OPENCL FP_CONTRACT OFF

// Every read is clamped into the image by the caller first.
__constant sampler_t mn_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

// The adaptive-strength record, ten 32-bit fields shared by the block classification, the
// maximum search and the host: the strength, three block counts and the finished-group count of
// the current frame, the ring index and a ring of the last four per-frame strengths.
#define MN_STATE_STRENGTH 0
#define MN_STATE_MOSQUITO 1
#define MN_STATE_EDGE 2
#define MN_STATE_TEXTURE 3
#define MN_STATE_FINISHED 4
#define MN_STATE_RING_INDEX 5
#define MN_STATE_RING 6

static inline uint mn_byte(uint word, int index) { return (word >> (8 * index)) & 0xFFu; }

static inline uint mn_splat(uint sample) { return sample * 0x01010101u; }

// Word x of row y of a packed picture `width` words wide: rows are clamped, a word left of the
// picture repeats the row's first sample and a word right of it the row's last sample.
static inline uint mn_image_word(read_only image2d_t src, int x, int y, int width, int height) {
    const int row = clamp(y, 0, height - 1);
    if (x < 0) return mn_splat(mn_byte(read_imageui(src, mn_sampler, (int2)(0, row)).x, 0));
    if (x >= width) return mn_splat(mn_byte(read_imageui(src, mn_sampler, (int2)(width - 1, row)).x, 3));
    return read_imageui(src, mn_sampler, (int2)(x, row)).x;
}

// Word x of row y of a packed buffer `pitch` words apart, by the same rules, without branches
// for kernels written for the vectoriser: the clamped word is always read, and the edge rule is
// chosen afterwards.
static inline uint mn_buffer_word_clamped(__global const uint* restrict map, int pitch, int x, int y, int width,
                                          int height) {
    const uint word = map[(size_t)clamp(y, 0, height - 1) * (size_t)pitch + (size_t)clamp(x, 0, width - 1)];
    const uint edge = x < 0 ? mn_splat(mn_byte(word, 0)) : mn_splat(mn_byte(word, 3));
    return x < 0 || x >= width ? edge : word;
}

// A result rounded to the nearest code, halves up, within 0 ... 255.
static inline uint mn_pack(float value) { return (uint)floor(clamp(value, 0.0f, 255.0f) + 0.5f); }

#endif
