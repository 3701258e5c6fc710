// Byte operations of the motion-estimation kernels in plain OpenCL C: byte alignment of two
// 32-bit words, the sum of absolute differences of their four bytes, and the six-tap half-pel
// interpolation. Byte 0 of a word is the leftmost pixel.
#ifndef NEB_ME_H
#define NEB_ME_H

#pragma OPENCL FP_CONTRACT OFF

// The four bytes starting at byte `shift` (0 to 3) of the pair (lo, hi), lo's bytes first.
static inline uint me_bytealign(uint hi, uint lo, uint shift) {
    return (uint)((((ulong)hi << 32) | (ulong)lo) >> (8u * (shift & 3u)));
}

// Sum over the four bytes of |a - b|, plus `accumulator`.
static inline uint me_sad4(uint a, uint b, uint accumulator) {
    const uchar4 x = as_uchar4(a);
    const uchar4 y = as_uchar4(b);
    const uchar4 d = abs_diff(x, y);
    return accumulator + (uint)d.s0 + (uint)d.s1 + (uint)d.s2 + (uint)d.s3;
}

// Tap t (0 to 5) of the six-tap half-pel interpolation 1, -5, 20, 20, -5, 1.
static inline int me_sixtap_weight(int t) { return t == 2 || t == 3 ? 20 : (t == 1 || t == 4 ? -5 : 1); }

#endif
