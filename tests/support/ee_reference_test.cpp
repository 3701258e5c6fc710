// The edge- and detail-enhancement references on hand-computed cases: the pairwise term, a step
// between two flat areas, flat and low-contrast areas, the row reflection, a step through the
// first band with every gain map at 1, and the areas the detail bands leave alone. The kernels
// are compared with them in tests/primitives-vq.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "de_reference.h"
#include "ee_reference.h"

namespace {

// A width x height luma with its rows `pitch` apart.
struct Luma {
    Luma(int32_t w, int32_t h, const std::function<int(int, int)>& value, int32_t extra = 4)
        : width(w), height(h), pitch(4 * ((w + 3) / 4) + extra), bytes(static_cast<size_t>(pitch) * h, 0) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>(value(x, y));
    }
    int At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }
    int32_t width, height, pitch;
    std::vector<uint8_t> bytes;
};

Luma Edge(const Luma& in, float ge) {
    Luma out(in.width, in.height, [](int, int) { return 0; });
    neb_test::RefEdgeEnhancement(in.bytes.data(), in.pitch, out.bytes.data(), out.pitch, in.width, in.height, ge);
    return out;
}

Luma Detail(const Luma& in, const std::vector<neb_test::DeRefBand>& bands) {
    Luma out(in.width, in.height, [](int, int) { return 0; });
    neb_test::RefDetailEnhancement(in.bytes.data(), in.pitch, out.bytes.data(), out.pitch, in.width, in.height,
                                   bands.data(), static_cast<int32_t>(bands.size()));
    return out;
}

TEST(EdgeReference, PairwiseTerm) {
    const struct {
        int c, n, term;
    } cases[] = {
        {100, 50, 25}, {50, 100, -25}, {40, 45, 0}, {60, 45, 5}, {45, 60, -5}, {20, 10, 0}, {20, 55, -15}, {80, 44, 25},
        {80, 46, 24},  {0, 255, -25},  {30, 40, 0}, {30, 42, -2}, {10, 42, -2},
    };
    for (const auto& c : cases) EXPECT_EQ(neb_test::RefEdgeTerm(c.c, c.n), c.term) << c.c << " " << c.n;
    EXPECT_EQ(neb_test::RefEdgeTerm(30, 51), -11);
}

// A vertical step of 100: the three neighbours across it push each side by 3 x 25 x strength.
TEST(EdgeReference, StepMovesBothSidesApart) {
    const Luma in(8, 4, [](int x, int) { return x < 4 ? 50 : 150; });
    const Luma half = Edge(in, 0.4949495f);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(half.At(3, y), 13);   // 50 - 37.12
        EXPECT_EQ(half.At(4, y), 187);  // 150 + 37.12
        EXPECT_EQ(half.At(0, y), 50);
        EXPECT_EQ(half.At(7, y), 150);
    }
    const Luma full = Edge(in, 1.0f);
    EXPECT_EQ(full.At(3, 0), 0);  // 50 - 75, saturated
    EXPECT_EQ(full.At(4, 0), 225);
}

TEST(EdgeReference, FlatLowContrastDarkAndZeroStrengthPassUnchanged) {
    const struct {
        const char* name;
        std::function<int(int, int)> value;
        float ge;
    } cases[] = {
        {"flat", [](int, int) { return 90; }, 1.0f},
        {"differences up to 10", [](int x, int y) { return 100 + ((x + y) % 2) * 10; }, 1.0f},
        {"dark detail below 30", [](int x, int y) { return ((x * 7 + y * 3) % 5) * 7; }, 1.0f},
        {"strength 0", [](int x, int y) { return (x * 37 + y * 91) % 256; }, 0.0f},
    };
    for (const auto& c : cases) {
        const Luma in(7, 5, c.value);
        const Luma out = Edge(in, c.ge);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(out.At(x, y), in.At(x, y)) << c.name << " at " << x << "," << y;
    }
}

// A bright sample in the corner: its missing neighbours are the nearest samples inside the
// picture, so the row above and the column left repeat the corner's own row and column.
TEST(EdgeReference, CornerTakesTheNearestSamplesForMissingNeighbours) {
    const Luma in(4, 3, [](int x, int y) { return x == 0 && y == 0 ? 100 : 50; });
    const Luma out = Edge(in, 0.2f);
    // Neighbours: up-left, up, left are itself (0); up-right = (1,0), right = (1,0), down-left =
    // (0,1), down = (0,1), down-right = (1,1): five terms of 25.
    EXPECT_EQ(out.At(0, 0), 125);
}

// A bright last column and bottom row at widths that end inside a 4-byte unit: the neighbours
// right of the picture are its last column, whatever the bytes of the row padding hold.
TEST(EdgeReference, RowPaddingIsNoPartOfThePicture) {
    for (const int32_t width : {22, 7, 5}) {
        const auto value = [width](int x, int y) { return x == width - 1 || y == 3 ? 200 : 100; };
        Luma dark(width, 4, value), bright(width, 4, value);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = width; x < bright.pitch; ++x) {
                dark.bytes[static_cast<size_t>(y) * dark.pitch + x] = 0;
                bright.bytes[static_cast<size_t>(y) * bright.pitch + x] = 255;
            }
        const Luma a = Edge(dark, 1.0f), b = Edge(bright, 1.0f);
        EXPECT_EQ(a.bytes, b.bytes) << width;
        // The last column: left, up-left and down-left push it up (25 each), its right side is itself.
        EXPECT_EQ(a.At(width - 1, 1), 255) << width;
        EXPECT_EQ(a.At(width - 2, 1), 25) << width;  // 100 - 3 x 25
    }
}

TEST(DetailReference, RowsReflectAsOftenAsNeeded) {
    const struct {
        int32_t y, height, row;
    } cases[] = {{-1, 5, 1}, {-3, 5, 3}, {5, 5, 3}, {7, 5, 1}, {-6, 3, 2}, {4, 3, 0}, {13, 3, 1}, {-4, 1, 0}, {2, 2, 0},
                 {3, 2, 1}};
    for (const auto& c : cases) EXPECT_EQ(neb_test::RefDetailRow(c.y, c.height), c.row) << c.y << " of " << c.height;
}

// A vertical step from 100 to 200 through the first band with the overshoot map at 1 (overshoot
// 0) and the noise map at 1 (noise 1): the detail is (v - L) x m / M = (v - L) / 2.
TEST(DetailReference, FirstBandOnAStep) {
    const Luma in(16, 8, [](int x, int) { return x < 8 ? 100 : 200; });
    const std::vector<neb_test::DeRefBand> band = {{1.0f, 0.0f, 1.0f, 1.0f}};
    const std::vector<float> result =
        neb_test::RefDetailResult(in.bytes.data(), in.pitch, in.width, in.height, band.data(), 1);
    // Column 7: L = (1 x 300 + 6 x 300 + 15 x 300 + 20 x 100) / 64 = 134.375.
    EXPECT_NEAR(result[3 * 16 + 7], 100.0f - 34.375f / 2.0f, 1e-3f);
    // Column 8: L = 165.625.
    EXPECT_NEAR(result[3 * 16 + 8], 200.0f + 34.375f / 2.0f, 1e-3f);
    // Column 4: its window, columns 1 to 7, is flat.
    EXPECT_NEAR(result[3 * 16 + 4], 100.0f, 1e-3f);
    const Luma out = Detail(in, band);
    EXPECT_EQ(out.At(7, 0), 83);  // 82.8125
    EXPECT_EQ(out.At(8, 7), 217);
    // The first quad of the row is filtered vertically only: no change.
    EXPECT_EQ(out.At(3, 2), 100);
}

TEST(DetailReference, FlatAreasZeroWindowsAndAmplifyZeroStayUnchanged) {
    const std::vector<neb_test::DeRefBand> three = {{20, 1, 1, 0}, {16, 1, 1, 0}, {4, 0.75f, 1, 0}};
    const struct {
        const char* name;
        std::function<int(int, int)> value;
        std::vector<neb_test::DeRefBand> bands;
    } cases[] = {
        {"flat, three bands", [](int, int) { return 77; }, three},
        {"a 0 sample in every window", [](int x, int y) { return y % 3 == 0 ? 0 : 50 + (x * 13 + y * 7) % 150; },
         {{20, 1, 1, 0}}},
        {"amplify 0", [](int x, int y) { return (x * 37 + y * 91) % 256; }, {{0, 0.7f, 64, 0}, {0, 0.7f, 64, 1}, {0, 0.7f, 64, 1}}},
        {"no band", [](int x, int y) { return (x * 37 + y * 91) % 256; }, {}},
    };
    for (const auto& c : cases) {
        const Luma in(22, 13, c.value);
        const Luma out = Detail(in, c.bands);
        int changed = 0;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) changed += out.At(x, y) != in.At(x, y);
        EXPECT_EQ(changed, 0) << c.name;
    }
}

}  // namespace
