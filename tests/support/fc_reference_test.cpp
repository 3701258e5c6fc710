// The banding-removal reference on the cases that pin its rules: map geometry, the detection
// values of typical windows, exclusions, the neighbourhood test and the frame edges, and the
// removal's pass-through cases. The kernels are compared with it in tests/primitives-vq.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "fc_reference.h"

namespace {

using neb_test::FcPlane;

const float kInf = std::numeric_limits<float>::infinity();

// A luma plane whose every pixel is given by `value`, rows padded to 64 bytes.
FcPlane Luma(int32_t width, int32_t height, const std::function<int(int, int)>& value) {
    FcPlane plane(width, height, (width + 63) / 64 * 64);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < plane.pitch; ++x) plane.At(x, y) = static_cast<uint8_t>(value(x, y));
    return plane;
}

std::vector<float> DetectY(const FcPlane& luma, int32_t slider) {
    const int32_t pitch = neb_test::FcRefMapPitch(luma.width);
    std::vector<float> map(static_cast<size_t>(pitch / 4) * neb_test::FcRefMapRows(luma.height), 0.0f);
    neb_test::RefFCDetectY(luma, luma.width, luma.height, pitch, slider, &map);
    return map;
}

float Cell(const std::vector<float>& map, int32_t width, int32_t row, int32_t column) {
    return map[static_cast<size_t>(row) * (neb_test::FcRefMapPitch(width) / 4) + column];
}

TEST(FcReference, MapGeometryAndDetectionCap) {
    const struct {
        int32_t width, height, pitch, rows;
        float cap;
    } cases[] = {
        {1920, 1080, 2048, 270, 1.0f}, {1366, 768, 1536, 192, 0.50591f}, {1280, 720, 1280, 180, 0.44444f},
        {720, 480, 768, 120, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(neb_test::FcRefMapPitch(c.width), c.pitch);
        EXPECT_EQ(neb_test::FcRefMapRows(c.height), c.rows);
        EXPECT_NEAR(neb_test::FcRefDetectionCap(c.width, c.height), c.cap, 1e-4);
    }
}

// One window (cell (10, 10): pixels 42 ... 45 of rows 42 ... 45) on a flat grey frame; sample i of
// the window (row-major) is levels[i].
TEST(FcReference, LumaWindowValues) {
    const struct {
        const char* name;
        int32_t width, height;
        int levels[16];
        float value;
    } cases[] = {
        {"flat", 1920, 1080, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 1.0f},
        {"two even levels", 1920, 1080, {100, 101, 100, 101, 101, 100, 101, 100, 100, 101, 100, 101, 101, 100, 101, 100},
         0.25f},
        {"one odd sample", 1920, 1080, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 101},
         422.0f / 512.0f},
        {"capped below 1080p", 1280, 720, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 101},
         1280.0f * 720.0f / (1920.0f * 1080.0f)},
        {"range 6", 1920, 1080, {100, 106, 100, 106, 100, 106, 100, 106, 100, 106, 100, 106, 100, 106, 100, 106}, 0.5f},
        {"range 7", 1920, 1080, {100, 107, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, kInf},
        {"dark", 1920, 1080, {10, 12, 10, 12, 10, 12, 10, 12, 10, 12, 10, 12, 10, 12, 10, 12}, kInf},
        {"bright", 1920, 1080, {246, 250, 246, 250, 246, 250, 246, 250, 246, 250, 246, 250, 246, 250, 246, 250}, kInf},
        {"not dark", 1920, 1080, {18, 20, 18, 20, 18, 20, 18, 20, 18, 20, 18, 20, 18, 20, 18, 20}, 0.5f},
        {"dark but flat", 1920, 1080, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FcPlane luma = Luma(c.width, c.height, [&](int x, int y) {
            const bool inside = x >= 42 && x < 46 && y >= 42 && y < 46;
            return inside ? c.levels[(y - 42) * 4 + (x - 42)] : 128;
        });
        const std::vector<float> map = DetectY(luma, 60);
        EXPECT_FLOAT_EQ(Cell(map, c.width, 10, 10), c.value);
        EXPECT_FLOAT_EQ(Cell(map, c.width, 10, 12), 1.0f);
    }
}

// 16 x 16 tiles (offset by two pixels, as the windows are) of two interleaved levels, the tile
// bases in a checkerboard of 100 and 120, one tile of 140 among 120s: that tile's windows are
// an extreme of their neighbourhood and fail the test below slider 51.
TEST(FcReference, NeighbourhoodTestMarksAnIsolatedTileBelowSlider51) {
    const FcPlane luma = Luma(1920, 1080, [](int x, int y) {
        const int tx = (x - 2) / 16 - (x < 2), ty = (y - 2) / 16 - (y < 2);
        const int base = (tx == 10 && ty == 10) ? 140 : (((tx + ty) & 1) ? 100 : 120);
        return base + ((x + y) & 1);
    });
    const struct {
        int32_t slider;
        float centre;
    } cases[] = {{0, -1.0f}, {50, -1.0f}, {51, 0.25f}, {100, 0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        const std::vector<float> map = DetectY(luma, c.slider);
        for (int32_t r = 40; r < 44; ++r)
            for (int32_t i = 40; i < 44; ++i) EXPECT_FLOAT_EQ(Cell(map, 1920, r, i), c.centre) << r << "," << i;
        // A tile of the regular checkerboard keeps its value.
        EXPECT_FLOAT_EQ(Cell(map, 1920, 40, 60), 0.25f);
    }
}

TEST(FcReference, EdgeCellsAreZero) {
    const struct {
        int32_t width, height;
    } sizes[] = {{1920, 1080}, {1366, 768}, {720, 480}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const FcPlane luma = Luma(s.width, s.height, [](int, int) { return 90; });
        const std::vector<float> map = DetectY(luma, 50);
        const int32_t lastColumn = (s.width + 3) / 4 - 1, lastRow = (s.height + 3) / 4 - 1;
        for (int32_t r = 0; r <= lastRow; ++r) EXPECT_EQ(Cell(map, s.width, r, lastColumn), 0.0f) << r;
        for (int32_t i = 0; i <= lastColumn; ++i) EXPECT_EQ(Cell(map, s.width, lastRow, i), 0.0f) << i;
        EXPECT_EQ(Cell(map, s.width, lastRow - 1, lastColumn - 2), 1.0f);
    }
}

TEST(FcReference, ChromaWindowValues) {
    // Window 0 of item (1, 2): the U samples of chroma pixels 10 ... 13 in rows 10 ... 13, cell
    // (2, 4); window 1 (their V samples) is cell (2, 5).
    const struct {
        const char* name;
        int spread;
        float value;
    } cases[] = {{"flat", 0, 1.0f}, {"range 3", 3, 0.5f}, {"range 4", 4, kInf}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t width = 720, height = 240;
        FcPlane chroma(width, height, 768, 128);
        for (int32_t y = 10; y < 14; ++y)
            for (int32_t p = 10; p < 14; ++p) chroma.At(2 * p, y) = static_cast<uint8_t>(120 + ((p + y) & 1) * c.spread);
        const int32_t pitch = neb_test::FcRefMapPitch(width);
        std::vector<float> map(static_cast<size_t>(pitch / 4) * 60, 0.0f);
        neb_test::RefFCDetectUV(chroma, width, height, pitch, &map);
        EXPECT_FLOAT_EQ(map[2 * (pitch / 4) + 4], c.value);
        EXPECT_FLOAT_EQ(map[2 * (pitch / 4) + 5], 1.0f);
        // The last pair of cells of a row, and the last row, are at the frame's edge.
        EXPECT_EQ(map[2 * (pitch / 4) + width / 4 - 1], 0.0f);
        EXPECT_EQ(map[59 * (pitch / 4) + 4], 0.0f);
    }
}

// Removal passes a block through unchanged when its weight is 0: slider 0, a zero map, or a
// block whose range exceeds 6 (whatever its cell says).
TEST(FcReference, RemovalKeepsBlocksWithoutWeight) {
    const int32_t width = 256, height = 64, pitch = neb_test::FcRefMapPitch(width);
    std::vector<float> dither(256);
    for (size_t i = 0; i < dither.size(); ++i) dither[i] = static_cast<float>(static_cast<int>(i * 37 % 999) - 499) / 1000.0f;
    const FcPlane smooth = Luma(width, height, [](int x, int y) { return 80 + x / 24 + ((x * 7 + y * 3) % 3); });
    const FcPlane rough = Luma(width, height, [](int x, int y) { return 80 + ((x * 5 + y * 11) % 4) * 3; });
    const struct {
        const char* name;
        const FcPlane* luma;
        int32_t slider;
        float cell;
        bool same;
    } cases[] = {
        {"slider 0", &smooth, 0, 1.0f, true},      {"zero map", &smooth, 50, 0.0f, true},
        {"range above 6", &rough, 100, 1.0f, true}, {"marked smooth blocks change", &smooth, 100, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> map(static_cast<size_t>(pitch / 4) * (height / 4), c.cell);
        FcPlane out = *c.luma;
        neb_test::RefFCRemoveY(*c.luma, map, pitch, dither.data(), width, height, c.slider, &out);
        EXPECT_EQ(out.bytes == c.luma->bytes, c.same);
        FcPlane chromaOut = *c.luma;
        neb_test::RefFCRemoveUV(*c.luma, map, pitch, dither.data(), width, height, c.slider, &chromaOut);
        EXPECT_EQ(chromaOut.bytes == c.luma->bytes, c.same);
    }
}

}  // namespace

namespace {

// The chroma map is not low-passed: its zero cells at the right and bottom edge leave the last
// block column and the last block row of a smooth chroma plane as they were, while the blocks
// inside change.
TEST(FcReference, ChromaRemovalKeepsTheLastBlockColumnAndRow) {
    const struct {
        int32_t width, height;
    } sizes[] = {{1920, 540}, {720, 240}};
    std::vector<float> dither(256);
    for (size_t i = 0; i < dither.size(); ++i) dither[i] = static_cast<float>(static_cast<int>(i * 53 % 999) - 499) / 1000.0f;
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width));
        const int32_t pitch = (s.width + 63) / 64 * 64;
        FcPlane chroma(s.width, s.height, pitch);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < pitch; ++x) chroma.At(x, y) = static_cast<uint8_t>(120 + (x / 2 + y) / 24 % 2);
        const int32_t mapPitch = neb_test::FcRefMapPitch(s.width);
        std::vector<float> map(static_cast<size_t>(mapPitch / 4) * (s.height / 4), 0.0f);
        neb_test::RefFCDetectUV(chroma, s.width, s.height, mapPitch, &map);
        FcPlane out = chroma;
        neb_test::RefFCRemoveUV(chroma, map, mapPitch, dither.data(), s.width, s.height, 100, &out);
        EXPECT_NE(out.bytes, chroma.bytes);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = s.width - 8; x < s.width; ++x) EXPECT_EQ(out.At(x, y), chroma.At(x, y)) << x << "," << y;
        for (int32_t y = s.height - 4; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) EXPECT_EQ(out.At(x, y), chroma.At(x, y)) << x << "," << y;
    }
}

}  // namespace
