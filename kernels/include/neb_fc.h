// Shared pieces of the banding-removal kernels: texel reads from a plane's buffer view, kept
// inside the picture, byte access inside 32-bit words, the circular histogram measure of the
// detections and the range mean of the removals. Floating-point contraction is off so that every
// kernel rounds as written.
#ifndef NEB_FC_H
#define NEB_FC_H

#pragma OPENCL FP_CONTRACT OFF

// Texel x (four words, 16 pixels) of row y of a plane's buffer view, `pitch` words a row; the
// caller clamps x and y into the plane.
inline uint4 fc_texel(__global const uint* restrict src, int pitch, int x, int y) {
    return vload4(0, src + y * pitch + 4 * x);
}

inline int fc_byte(uint word, int index) { return (int)((word >> (8 * index)) & 0xFFu); }

// A word whose first `inside` bytes (0 to 4; fewer or more are clamped) lie in the picture, with
// every byte after them read as `edge`.
inline uint fc_word_in_picture(uint word, int inside, uint edge) {
    const uint keep = (uint)(((ulong)1 << (8 * clamp(inside, 0, 4))) - 1);
    return (word & keep) | (edge * 0x01010101u & ~keep);
}

// Luma texel x of row y with its bytes right of the picture, which is `width` pixels wide, read as
// the row's last pixel: a row's padding holds whatever the memory held. The caller clamps x into
// the texels that hold the picture, so the last pixel lies in this texel whenever any byte is
// outside.
inline uint4 fc_texel_in_picture(__global const uint* restrict src, int pitch, int x, int y, int width) {
    const uint4 t = fc_texel(src, pitch, x, y);
    const int inside = width - 16 * x;
    const int last = clamp(inside - 1, 0, 15);
    const uint word = last < 4 ? t.x : (last < 8 ? t.y : (last < 12 ? t.z : t.w));
    const uint edge = (word >> (8 * (last & 3))) & 0xFFu;
    return (uint4)(fc_word_in_picture(t.x, inside, edge), fc_word_in_picture(t.y, inside - 4, edge),
                   fc_word_in_picture(t.z, inside - 8, edge), fc_word_in_picture(t.w, inside - 12, edge));
}

// Chroma texel x (two U,V pairs) of a row that holds `pairs` pairs of the picture: a pair right of
// them, the upper half of the last texel when the pairs are odd, reads as the last pair. The
// caller clamps x into the texels that hold the picture.
inline uint fc_chroma_in_picture(__global const uint* restrict row, int x, int pairs) {
    const uint word = row[x];
    return 2 * x + 1 < pairs ? word : (word & 0xFFFFu) | (word << 16);
}

// Counts of the levels mn ... mn + 7 of 16 samples in eight 4-bit fields (a level counts in field
// (level - mn + 1) mod 8), then the sum of squared steps between neighbouring fields, the last
// next to the first, over 512. Only windows of two levels or more reach the fields' limit of 15.
inline float fc_measure(const int* v, int mn) {
    uint fields = 0u;
    for (int i = 0; i < 16; ++i) fields += 1u << (4 * ((v[i] - mn + 1) & 7));
    int sum = 0;
    for (int c = 0; c < 8; ++c) {
        const int d = (int)((fields >> (4 * ((c + 1) & 7))) & 0xFu) - (int)((fields >> (4 * c)) & 0xFu);
        sum += d * d;
    }
    return (float)sum / 512.0f;
}

inline int fc_middle(int a, int b, int c) { return min(max(a, b), max(b, c)); }

// A sample's range mean is the mean level of the block means around it whose bin (mean - base)
// lies within `spread` bins of the sample's own bin (at least bin 5) and not above bin 18 (the
// outlier bin 19 never counts); the sample itself when there are none. The caller counts and
// sums the means whose bin lies in [fc_range_first, fc_range_last].
inline int fc_range_first(int base, int v, int spread) { return max(v - base, 5) - spread; }
inline int fc_range_last(int base, int v, int spread) { return min(max(v - base, 5) + spread, 18); }
inline float fc_range_mean(int count, int sum, int base, int v) {
    return count != 0 ? (float)base + (float)sum / (float)count : (float)v;
}

inline int fc_half_window(int slider) { return slider <= 20 ? 3 : (slider <= 75 ? 4 : 5); }

// Excluded (+infinity) and negative cells give no weight.
inline float fc_alpha(float cell) { return (cell >= 0.0f && !isinf(cell)) ? cell : 0.0f; }

inline uchar fc_quantise(float value) { return (uchar)min(value + 0.50005f, 255.0f); }

#endif  // NEB_FC_H
