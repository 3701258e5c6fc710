#pragma once
// Shared pieces of the edge- and detail-enhancement tests: a textured luma (smooth waves, a step
// and some noise, so that the pairwise terms and gain maps take many values), device buffers
// holding a luma at a given pitch, and the comparison of the picture's columns of two lumas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "cm_test_support.h"

namespace enhancetest {

// Rows `pitch` apart, bytes past the width of a row 0xCD.
struct Luma {
    Luma(int32_t w, int32_t h, int32_t p) : width(w), height(h), pitch(p), bytes(static_cast<size_t>(p) * h, 0xCD) {}
    uint8_t& At(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * pitch + x]; }
    uint8_t At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }
    int32_t width, height, pitch;
    std::vector<uint8_t> bytes;
};

inline Luma Textured(int32_t width, int32_t height, int32_t pitch, uint32_t seed) {
    Luma luma(width, height, pitch);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double wave = 128.0 + 60.0 * std::sin(x / 5.0) * std::cos(y / 3.0) + (x > width / 2 ? 30.0 : -30.0);
            const int noise = static_cast<int>(random() % 31) - 15;
            luma.At(x, y) = static_cast<uint8_t>(std::clamp(static_cast<int>(wave) + noise, 0, 255));
        }
    return luma;
}

// Largest and mean absolute difference over the picture's columns.
inline cmtest::Difference Compare(const Luma& a, const Luma& b) {
    return cmtest::Compare(a.bytes, b.bytes, a.pitch, a.width, a.height);
}

}  // namespace enhancetest

namespace enhancetest {

// An NV12 picture whose luma is Textured and whose chroma is random.
inline neb_test::RefNV12 Picture(int32_t width, int32_t height, uint32_t seed) {
    neb_test::RefNV12 picture = noisetest::RandomPicture(width, height, seed);
    const Luma luma = Textured(width, height, width, seed);
    std::copy(luma.bytes.begin(), luma.bytes.end(), picture.y.data.begin());
    return picture;
}

}  // namespace enhancetest
