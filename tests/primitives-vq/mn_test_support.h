#pragma once
// Pictures of the mosquito-noise tests: dark text and rectangles on flat grey, quantised by an
// 8 x 8 DCT as a block-transform coder would, so that ringing surrounds every strong edge; and
// the clean picture it came from.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace mntest {

// Dark strokes (glyph-like bars in 12 x 16 cells) and a few rectangles on a grey of `background`
// with a gentle slope; `width` x `height` bytes.
inline std::vector<uint8_t> TextPicture(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(150 + (x * 20) / width - (y * 10) / height);
    auto fill = [&](int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t value) {
        for (int32_t y = std::max(y0, 0); y < std::min(y0 + h, height); ++y)
            for (int32_t x = std::max(x0, 0); x < std::min(x0 + w, width); ++x) luma[static_cast<size_t>(y) * width + x] = value;
    };
    // Lines of text in the upper two thirds, rectangles below.
    for (int32_t line = 24; line + 16 < height * 2 / 3; line += 40) {
        for (int32_t cell = 16; cell + 12 < width - 16; cell += 12) {
            if (random() % 7 == 0) continue;  // spaces
            const int strokes = 2 + static_cast<int>(random() % 3);
            for (int s = 0; s < strokes; ++s) {
                if (random() % 2)
                    fill(cell + static_cast<int32_t>(random() % 8), line, 2, 16, 30);
                else
                    fill(cell, line + static_cast<int32_t>(random() % 14), 9, 2, 30);
            }
        }
    }
    for (int32_t x = 40; x + 120 < width; x += 200) fill(x, height * 2 / 3 + 20, 100 + x % 37, height / 5, 60);
    return luma;
}

// The picture through an 8 x 8 DCT with uniform quantisation of every coefficient by `step` (the
// mean by 8), as a coarse block-transform coder leaves it. Width and height are multiples of 8.
inline std::vector<uint8_t> Quantise(const std::vector<uint8_t>& luma, int32_t width, int32_t height, float step) {
    double basis[8][8];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            basis[k][n] = (k == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8)) * std::cos((2 * n + 1) * k * M_PI / 16);
    std::vector<uint8_t> out(luma.size());
    for (int32_t by = 0; by + 8 <= height; by += 8) {
        for (int32_t bx = 0; bx + 8 <= width; bx += 8) {
            double block[8][8], tmp[8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) block[y][x] = luma[static_cast<size_t>(by + y) * width + bx + x] - 128.0;
            for (int y = 0; y < 8; ++y)
                for (int k = 0; k < 8; ++k) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += basis[k][n] * block[y][n];
                    tmp[y][k] = s;
                }
            for (int k = 0; k < 8; ++k)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += basis[k][n] * tmp[n][x];
                    const double q = (k == 0 && x == 0) ? 8.0 : step;
                    block[k][x] = std::round(s / q) * q;
                }
            for (int k = 0; k < 8; ++k)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += basis[n][x] * block[k][n];
                    tmp[k][x] = s;
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int k = 0; k < 8; ++k) s += basis[k][y] * tmp[k][x];
                    out[static_cast<size_t>(by + y) * width + bx + x] =
                        static_cast<uint8_t>(std::clamp(std::lround(s + 128.0), 0L, 255L));
                }
        }
    }
    return out;
}

// A picture with mosquito noise: text quantised with step 40.
inline std::vector<uint8_t> NoisyTextPicture(int32_t width, int32_t height, uint32_t seed) {
    return Quantise(TextPicture(width, height, seed), width, height, 40.0f);
}

}  // namespace mntest
