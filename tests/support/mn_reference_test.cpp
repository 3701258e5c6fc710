// The mosquito-noise reference on hand-computed cases: the per-pixel ranges and flags, block
// statistics and the adaptive strength, the sectors and their classes, the gain formula and its
// windows, both removal filters with a simple table, the histogram and its verdict, and the
// host's strength control with its clamps. The kernels are compared with it in tests/primitives-vq.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mn_reference.h"

namespace {

using neb_test::MnRefBlockParams;
using neb_test::MnRefState;

// A luma picture of `words` x 4 pixels and `height` rows, pitch padded by one word.
struct Picture {
    Picture(int32_t w, int32_t h, const std::function<int(int, int)>& value)
        : words(w), height(h), pitch(4 * w + 4), bytes(static_cast<size_t>(pitch) * h, 0) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 4 * w; ++x) bytes[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>(value(x, y));
    }
    int32_t words, height, pitch;
    std::vector<uint8_t> bytes;
};

// A byte map of `words` words a row, every sample given by `value`.
std::vector<uint8_t> Map(int32_t words, int32_t rows, const std::function<int(int, int)>& value) {
    std::vector<uint8_t> map(static_cast<size_t>(words) * 4 * rows);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t s = 0; s < 4 * words; ++s) map[static_cast<size_t>(y) * words * 4 + s] = static_cast<uint8_t>(value(s, y));
    return map;
}

uint8_t At(const std::vector<uint8_t>& map, int32_t words, int32_t s, int32_t y) {
    return map[static_cast<size_t>(y) * words * 4 + s];
}

// A table whose range weight is 1 below 31 and 0 at 31, with the spatial triples (1, 0, 0),
// (1, 1, 0), (1, 0, 1), (1, 1, 1) for classes 0 to 3 at offset 32.
std::vector<float> SimpleLut() {
    std::vector<float> lut(64, 0.0f);
    for (int32_t b = 0; b < 31; ++b) lut[b] = 1.0f;
    const float triples[12] = {1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1};
    for (int32_t i = 0; i < 12; ++i) lut[32 + i] = triples[i];
    return lut;
}

// ---- pixel classification --------------------------------------------------------------------

// One spike of 100 on black: the range is 100 exactly for the pixels whose 4x4 window (columns
// p - 2 ... p + 1, rows y - 2 ... y + 1) holds it; beyond the picture the first or last sample
// and row repeat, which widens the window at the borders.
TEST(MnReference, PixelRangeWindowAndBorders) {
    const struct {
        const char* name;
        int32_t sx, sy;          // spike
        int32_t x0, x1, y0, y1;  // pixels of range 100 (inclusive)
    } cases[] = {
        {"inside", 5, 3, 4, 7, 2, 5},
        {"top left corner", 0, 0, 0, 2, 0, 2},
        {"bottom right corner", 15, 7, 14, 15, 6, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture pic(4, 8, [&](int x, int y) { return x == c.sx && y == c.sy ? 100 : 0; });
        std::vector<uint8_t> edge, flag;
        neb_test::RefMNPixelClassify(pic.bytes.data(), pic.pitch, 7, 35, 45, 4, 8, 5, 3, &edge, &flag);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t p = 0; p < 16; ++p) {
                const bool inside = p >= c.x0 && p <= c.x1 && y >= c.y0 && y <= c.y1;
                EXPECT_EQ(At(edge, 5, p, y), inside ? 100 : 0) << p << "," << y;
            }
        // Padding bytes of the map are not written.
        EXPECT_EQ(At(edge, 5, 16, 0), 0);
    }
}

// Flags per 2x2 pixels: bit 0 when the smaller range of a pixel pair is below flatThresh, bit 4
// when the larger is above midDetailThresh, OR'ed over the two rows.
TEST(MnReference, PixelFlagsPerPairAndRowPair) {
    // Spike at (4, 2): ranges of 100 on pixels 3 ... 6 of rows 1 ... 4.
    const Picture pic(4, 8, [](int x, int y) { return x == 4 && y == 2 ? 100 : 0; });
    const struct {
        const char* name;
        int32_t flat, mid;
        uint8_t expected[4][8];  // flag rows 0 ... 3, samples 0 ... 7
    } cases[] = {
        {"flat and detailed",
         7,
         45,
         {{0x01, 0x11, 0x11, 0x11, 0x01, 0x01, 0x01, 0x01},
          {0x01, 0x11, 0x10, 0x11, 0x01, 0x01, 0x01, 0x01},
          {0x01, 0x11, 0x11, 0x11, 0x01, 0x01, 0x01, 0x01},
          {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}}},
        {"range 100 is not detailed above 100, 0 not flat below 0",
         0,
         100,
         {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> edge, flag(3 * 4 * 4, 0xEE);
        neb_test::RefMNPixelClassify(pic.bytes.data(), pic.pitch, c.flat, 35, c.mid, 4, 8, 4, 3, &edge, &flag);
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(At(flag, 3, s, r), c.expected[r][s]) << s << "," << r;
        EXPECT_EQ(At(flag, 3, 8, 0), 0xEE);  // beyond the flag row: untouched
    }
}

// ---- block classification --------------------------------------------------------------------

TEST(MnReference, FrameStrengthFromBlockShares) {
    // 20 words x 80 rows: 10 x 10 = 100 blocks, so an edge count is a percentage.
    const struct {
        int32_t mosquito, edge, texture;
        float strength;
    } cases[] = {
        {0, 0, 0, 1.0f},        {0, 4, 0, 1.0f},     {0, 6, 0, 0.75003f}, {0, 8, 0, 0.50006f},
        {0, 10, 0, 0.3f},       {0, 0, 1, 0.3f},     {10, 0, 1, 1.0f},    {10, 0, 30, 0.3f},
        {10, 0, 18, 0.50092f},
    };
    const MnRefBlockParams params;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mosquito) + " " + std::to_string(c.edge) + " " + std::to_string(c.texture));
        EXPECT_NEAR(neb_test::RefMNFrameStrength(c.mosquito, c.edge, c.texture, 20, 80, params), c.strength, 1e-4);
    }
}

TEST(MnReference, BlockGroupsOfTheLaunch) {
    const struct {
        int32_t words, height, groups;
    } cases[] = {{480, 1080, 136}, {320, 720, 69}, {180, 480, 30}, {1, 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(neb_test::RefMNBlockClassifyGroups(c.words, c.height), c.groups) << c.words;
}

// Four blocks of 8 x 4 words x 16 rows: an edge block (9 detailed), a mosquito block (9 detailed,
// 9 mid), a texture block (9 mid), one that is none (8 detailed); the other four are flat.
TEST(MnReference, BlockCountsMaximaAndStrengthRing) {
    auto value = [](int p, int y) {
        const int block = p / 8 + 4 * (y / 8), i = (p % 8) + 8 * (y % 8);
        switch (block) {
            case 0: return i < 9 ? 200 : 0;
            case 1: return i < 9 ? 60 : (i < 18 ? 20 : 0);
            case 2: return i < 9 ? 20 : 0;
            case 3: return i < 8 ? 36 : 0;
            default: return 6;
        }
    };
    const std::vector<uint8_t> edge = Map(8, 16, value);
    std::vector<float> blocks(2 * 6, -1.0f);
    MnRefState state;
    neb_test::RefMNBlockClassify(edge, 8, 16, 8, 6, MnRefBlockParams(), &blocks, &state);
    const std::vector<float> expected = {200, 60, 20, 36, -1, -1, 6, 6, 6, 6, -1, -1};
    EXPECT_EQ(blocks, expected);
    EXPECT_EQ(state.mosquitoBlocks, 1);
    EXPECT_EQ(state.edgeBlocks, 1);
    EXPECT_EQ(state.textureBlocks, 1);
    EXPECT_EQ(state.finishedGroups, 1);
    // Texture ratio 1 / 1.801 gives 1, 12.5 % edge blocks the floor 0.3.
    EXPECT_EQ(state.ringIndex, 1);
    EXPECT_FLOAT_EQ(state.ring[0], 0.3f);
    EXPECT_FLOAT_EQ(state.strength, (0.3f + 1.5f) / 4.0f);

    // The maximum search clears the counts; four frames of the same decision make it the strength.
    std::vector<uint8_t> gain;
    const std::vector<uint8_t> mosq(4 * 4 * 8, 0);
    for (int32_t frame = 2; frame <= 5; ++frame) {
        neb_test::RefMNMaximum(edge, mosq, 8, 16, 8, 4, 8, 55, blocks, 6, false, &state, &gain);
        EXPECT_EQ(state.mosquitoBlocks + state.edgeBlocks + state.textureBlocks + state.finishedGroups, 0);
        if (frame == 5) break;
        neb_test::RefMNBlockClassify(edge, 8, 16, 8, 6, MnRefBlockParams(), &blocks, &state);
    }
    EXPECT_NEAR(state.strength, 0.3f, 1e-6);
    EXPECT_EQ(state.ringIndex, 0);

    // Counts left over from an unfinished frame stop the decision.
    MnRefState stale;
    stale.finishedGroups = 1;
    neb_test::RefMNBlockClassify(edge, 8, 16, 8, 6, MnRefBlockParams(), &blocks, &stale);
    EXPECT_EQ(stale.ringIndex, 0);
    EXPECT_FLOAT_EQ(stale.strength, 0.5f);
}

// The last block column and row read the last word and row again when the picture ends inside
// them: five detailed samples count ten times or twelve times.
TEST(MnReference, BlockClampsTheLastWordAndRow) {
    const struct {
        const char* name;
        int32_t words, height;
        int32_t sx, sy, count;
        int32_t edge;
    } cases[] = {
        {"last word read twice", 3, 8, 8, 0, 5, 1},  // samples 8 of rows 0..4 -> 10 detailed
        {"last row read four times", 4, 5, 0, 4, 3, 1},  // samples 0..2 of row 4 -> 12 detailed
        {"inside: too few", 4, 8, 0, 0, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> edge = Map(c.words, c.height, [&](int p, int y) {
            if (c.sy == 0) return p == c.sx && y < c.count ? 100 : 0;
            return y == c.sy && p >= c.sx && p < c.sx + c.count ? 100 : 0;
        });
        std::vector<float> blocks;
        MnRefState state;
        neb_test::RefMNBlockClassify(edge, c.words, c.height, c.words, 2, MnRefBlockParams(), &blocks, &state);
        EXPECT_EQ(state.edgeBlocks, c.edge);
    }
}

// ---- sector classification -------------------------------------------------------------------

TEST(MnReference, SectorsSplitTheWindowIntoEightOf28) {
    int32_t counts[8] = {};
    for (int32_t dy = -7; dy <= 7; ++dy)
        for (int32_t dx = -7; dx <= 7; ++dx) {
            const int32_t s = neb_test::RefMNSector(dx, dy);
            if (dx == 0 && dy == 0) {
                EXPECT_EQ(s, -1);
                continue;
            }
            ASSERT_GE(s, 0) << dx << "," << dy;
            ++counts[s];
        }
    for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(counts[s], 28) << s;
    const struct {
        int32_t dx, dy, sector;
    } spots[] = {{1, -1, 0}, {1, -7, 0}, {2, -1, 1}, {1, 0, 1}, {1, 1, 2}, {0, 1, 3}, {-1, 1, 4},
                 {-1, 0, 5}, {-2, 1, 5}, {-1, -1, 6}, {0, -1, 7}, {-6, -7, 7}, {7, 7, 2}, {-7, 7, 4}};
    for (const auto& s : spots) EXPECT_EQ(neb_test::RefMNSector(s.dx, s.dy), s.sector) << s.dx << "," << s.dy;
}

// 16 x 24 flag samples, all flat except the detailed ones listed: a sample whose opposite sector
// holds more than ThresholdDetail details (its own counting too) gets one level per flat
// threshold that the three sectors around the other direction exceed (84 flats here).
TEST(MnReference, SectorClassesFromDetailsOppositeFlats) {
    struct Spot {
        int32_t s, y;
    };
    const struct {
        const char* name;
        std::vector<Spot> details;
        int32_t t[4];
        Spot at;
        int32_t cls;
    } cases[] = {
        {"two details left", {{6, 10}, {7, 10}}, {1, 7, 35, 78}, {9, 10}, 3},
        {"one of them outside the inner square", {{6, 10}, {7, 10}}, {1, 7, 35, 78}, {11, 10}, 0},
        {"the centre's own detail counts", {{6, 10}, {7, 10}}, {1, 7, 35, 78}, {6, 10}, 3},
        {"details above", {{7, 7}, {8, 7}}, {1, 7, 35, 78}, {8, 10}, 3},
        {"84 flats do not pass 84", {{6, 10}, {7, 10}}, {1, 7, 35, 84}, {9, 10}, 2},
        {"one level", {{6, 10}, {7, 10}}, {1, 7, 84, 84}, {9, 10}, 1},
        {"no level", {{6, 10}, {7, 10}}, {1, 84, 84, 84}, {9, 10}, 0},
        {"two details do not pass 2", {{6, 10}, {7, 10}}, {2, 7, 35, 78}, {9, 10}, 0},
        {"left border repeats the first sample", {{0, 10}}, {1, 7, 35, 78}, {3, 10}, 3},
        {"... as far as the inner square", {{0, 10}}, {1, 7, 35, 78}, {4, 10}, 0},
        {"right border repeats the last sample", {{15, 10}}, {1, 7, 35, 78}, {12, 10}, 3},
        {"top row repeats", {{8, 0}}, {1, 7, 35, 78}, {8, 3}, 3},
        {"... as far as the inner square", {{8, 0}}, {1, 7, 35, 78}, {8, 4}, 0},
        {"bottom row repeats", {{8, 23}}, {1, 7, 35, 78}, {8, 20}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> flags = Map(4, 24, [&](int s, int y) {
            for (const Spot& d : c.details)
                if (d.s == s && d.y == y) return 0x10;
            return 0x01;
        });
        std::vector<uint8_t> mosq;
        neb_test::RefMNSectorClassify(flags, 4, 24, 4, 0, 5, c.t[0], c.t[1], c.t[2], c.t[3], &mosq);
        EXPECT_EQ(At(mosq, 5, c.at.s, c.at.y), c.cls);
        EXPECT_EQ(At(mosq, 5, 0, 0), 0);
    }
}

TEST(MnReference, UniformNeighbourhoodsHaveClassZero) {
    for (const int flag : {0x01, 0x10, 0x11, 0x00}) {
        SCOPED_TRACE(flag);
        const std::vector<uint8_t> flags = Map(4, 16, [&](int, int) { return flag; });
        std::vector<uint8_t> mosq;
        neb_test::RefMNSectorClassify(flags, 4, 16, 4, 0, 4, 1, 7, 35, 78, &mosq);
        // Flat and detailed at once: every sector holds both, so every direction qualifies.
        const uint8_t expected = flag == 0x11 ? 3 : 0;
        for (uint8_t cls : mosq) EXPECT_EQ(cls, expected);
    }
}

// ---- maximum search ----------------------------------------------------------------------------

TEST(MnReference, GainByteFormula) {
    const struct {
        const char* name;
        int32_t cur, big, small;
        float blockMax;
        int32_t cls;
        bool border;
        int32_t height;
        float strength;
        int32_t expected;
    } cases[] = {
        {"flat inside, strength 1", 0, 0, 0, 0, 0, false, 1080, 1.0f, 23},
        {"flat border, strength 1", 0, 0, 0, 0, 0, true, 1080, 1.0f, 23},
        {"flat inside, strength 0.5", 0, 0, 0, 0, 0, false, 1080, 0.5f, 11},
        {"flat border, strength 0.5", 0, 0, 0, 0, 0, true, 1080, 0.5f, 11},
        {"strong pixel drops a class", 100, 100, 0, 0, 3, false, 1080, 1.0f, 128 + 17},
        {"480 rows: c 0.55, M below 65", 0, 100, 0, 0, 3, false, 480, 1.0f, 128 + 33},
        {"M capped at 179.2", 0, 250, 0, 0, 1, false, 1080, 1.0f, 64 + 58},
        {"small window, M below 40", 0, 0, 45, 0, 3, false, 1080, 1.0f, 64 + 30},
        {"block maximum, border", 60, 0, 0, 70, 3, true, 1080, 0.5f, 128 + 14},
        {"2160 rows: c 1.45", 0, 0, 0, 0, 3, false, 2160, 1.0f, 64 + 23},
        {"negative strength: gain 0, class kept", 0, 0, 0, 0, 0, false, 1080, -0.00216f, 0},
        {"strength above 1: gain 63, class kept", 0, 250, 0, 0, 2, false, 1080, 3.0f, 128 + 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(neb_test::RefMNGainByte(c.cur, c.big, c.small, c.blockMax, c.cls, c.border, c.height, 55, c.strength),
                  c.expected);
    }
}

// One range of 100 at (16, 16) on an otherwise flat edge map: the big window reaches 7 columns
// and 7 rows (4 in field mode), the small one 4 and 4 (2).
TEST(MnReference, MaximumWindows) {
    const int32_t words = 8, height = 32;
    const std::vector<uint8_t> edge = Map(words, height, [](int p, int y) { return p == 16 && y == 16 ? 100 : 0; });
    const std::vector<uint8_t> mosq(static_cast<size_t>(4) * 4 * 16, 0);
    const std::vector<float> blocks(4 * 4, 0.0f);
    const struct {
        int32_t p, y;
        bool field;
        int32_t big, small;
    } cases[] = {
        {23, 16, false, 100, 0}, {24, 16, false, 0, 0},  {9, 16, false, 100, 0},  {20, 16, false, 100, 100},
        {21, 16, false, 100, 0}, {16, 23, false, 100, 0}, {16, 24, false, 0, 0},   {16, 20, false, 100, 100},
        {16, 20, true, 100, 0},  {16, 21, true, 0, 0},    {16, 18, true, 100, 100}, {16, 19, true, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + "," + std::to_string(c.y) + (c.field ? " field" : " frame"));
        MnRefState state;
        state.strength = 1.0f;
        std::vector<uint8_t> gain;
        neb_test::RefMNMaximum(edge, mosq, words, height, words, 4, words, 55, blocks, 4, c.field, &state, &gain);
        const bool border = c.p % 8 == 0 || c.p % 8 == 7 || c.y % 8 == 0 || c.y % 8 == 7;
        EXPECT_EQ(At(gain, words, c.p, c.y),
                  neb_test::RefMNGainByte(0, c.big, c.small, 0.0f, 0, border, height, 55, 1.0f));
    }
}

// A flat picture: gain 11 everywhere at strength 0.5; the class comes from the pixel's 2x2 sample.
TEST(MnReference, MaximumFlatPictureAndClassLookup) {
    const std::vector<uint8_t> edge(4 * 4 * 16, 0);
    const std::vector<uint8_t> mosq = Map(2, 8, [](int s, int y) { return s == 3 && y == 2 ? 1 : 0; });
    const std::vector<float> blocks(2 * 2, 0.0f);
    MnRefState state;
    std::vector<uint8_t> gain;
    neb_test::RefMNMaximum(edge, mosq, 4, 16, 4, 2, 4, 55, blocks, 2, false, &state, &gain);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t p = 0; p < 16; ++p) {
            const bool marked = p / 2 == 3 && y / 2 == 2;
            EXPECT_EQ(At(gain, 4, p, y), (marked ? 64 : 0) + 11) << p << "," << y;
        }
}

// ---- removal filters ---------------------------------------------------------------------------

// A 5x5 patch around (8, 8): centre 100, inner ring 110, outer ring 90, on 100; every pixel's
// gain byte is class k and gain 63, so the range weights are all 1.
TEST(MnReference, BilateralRingsAndClasses) {
    const Picture pic(5, 16, [](int x, int y) {
        const int dx = std::abs(x - 8), dy = std::abs(y - 8);
        if (dx == 0 && dy == 0) return 100;
        if (dx <= 1 && dy <= 1) return 110;
        if (dx <= 2 && dy <= 2) return 90;
        return 100;
    });
    const std::vector<float> lut = SimpleLut();
    const struct {
        int32_t cls;
        bool field;
        int expected;
    } cases[] = {
        {0, false, 100}, {1, false, 109}, {2, false, 91}, {3, false, 97},  // 980/9, 1540/17, 2420/25
        {0, true, 100},  {1, true, 108},  {2, true, 98},  {3, true, 101},  // 540/5, 1080/11, 1520/15
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cls) + (c.field ? " field" : " frame"));
        const std::vector<uint8_t> gain = Map(5, 16, [&](int, int) { return 64 * c.cls + 63; });
        std::vector<uint8_t> out;
        neb_test::RefMNBilateralRemove(pic.bytes.data(), pic.pitch, gain, 0, lut.data(), 0, 5, 16, 5, 6, 1.0f, 32,
                                       c.field, &out);
        EXPECT_EQ(At(out, 6, 8, 8), c.expected);
    }
}

// Range weights exclude neighbours too far in value: a gain of 1 makes every difference reach
// 31; a gain of 0 leaves any picture unchanged in both filters.
TEST(MnReference, LowGainLeavesPixelsUnchanged) {
    const Picture pic(4, 12, [](int x, int y) { return (x * 37 + y * 91) % 256; });
    const std::vector<float> lut = SimpleLut();
    for (const int gainByte : {0, 1, 192, 193}) {
        SCOPED_TRACE(gainByte);
        const std::vector<uint8_t> gain = Map(4, 12, [&](int, int) { return gainByte; });
        std::vector<uint8_t> bilateral, separate;
        neb_test::RefMNBilateralRemove(pic.bytes.data(), pic.pitch, gain, 0, lut.data(), 0, 4, 12, 4, 5, 1.5f, 32,
                                       false, &bilateral);
        neb_test::RefMNSeparateRemove(pic.bytes.data(), pic.pitch, gain, 0, lut.data(), 0, 4, 12, 4, 5, 1.5f, 32,
                                      false, &separate);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                EXPECT_EQ(At(bilateral, 5, x, y), pic.bytes[y * pic.pitch + x]) << x << "," << y;
                EXPECT_EQ(At(separate, 5, x, y), pic.bytes[y * pic.pitch + x]) << x << "," << y;
            }
    }
}

// At the left edge the words beyond the picture repeat column 0: with weights of 1 the 5x5 mean
// of a column of 100 beside 120s is 108 at the left edge and 112 at the right.
TEST(MnReference, BilateralBordersRepeatTheEdgeSamples) {
    const Picture pic(4, 8, [](int x, int) { return x == 0 || x == 15 ? 100 : 120; });
    const std::vector<float> lut = SimpleLut();
    const std::vector<uint8_t> gain = Map(4, 8, [](int, int) { return 255; });
    std::vector<uint8_t> out;
    neb_test::RefMNBilateralRemove(pic.bytes.data(), pic.pitch, gain, 0, lut.data(), 0, 4, 8, 4, 4, 1.0f, 32, false,
                                   &out);
    for (const int32_t y : {0, 4, 7}) {
        EXPECT_EQ(At(out, 4, 0, y), 108) << y;   // (100 + 860 + 1740) / 25
        EXPECT_EQ(At(out, 4, 15, y), 108) << y;
        EXPECT_EQ(At(out, 4, 1, y), 112) << y;   // 2 of 5 columns at 100
    }
}

// One pixel of 120 at (8, 8) on 100, all weights 1: the vertical then horizontal passes spread it
// over the 5x5 square (class 3), the 3x3 square (class 1), or 5 columns by 3 rows in field mode;
// class 0 keeps it.
TEST(MnReference, SeparablePassesSpreadASpike) {
    const Picture pic(5, 16, [](int x, int y) { return x == 8 && y == 8 ? 120 : 100; });
    const std::vector<float> lut = SimpleLut();
    const struct {
        int32_t cls;
        bool field;
        int32_t rx, ry;  // half extents of the raised square
        int value;
    } cases[] = {{3, false, 2, 2, 101}, {1, false, 1, 1, 102}, {3, true, 2, 1, 101}, {0, false, 0, 0, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cls) + (c.field ? " field" : " frame"));
        const std::vector<uint8_t> gain = Map(5, 16, [&](int, int) { return 64 * c.cls + 63; });
        std::vector<uint8_t> out;
        neb_test::RefMNSeparateRemove(pic.bytes.data(), pic.pitch, gain, 0, lut.data(), 0, 5, 16, 5, 5, 1.0f, 32,
                                      c.field, &out);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const bool raised = std::abs(x - 8) <= c.rx && std::abs(y - 8) <= c.ry;
                EXPECT_EQ(At(out, 5, x, y), raised ? c.value : 100) << x << "," << y;
            }
    }
}

// The two samples beyond either edge are the edge column's vertical results, filtered with the
// edge pixel's own gain: column 0 (and 15) holds 120 with 140 on row 8, every other pixel 100 and
// gain 0; the edge pixels have class 3, gain 63 and give (3 x 124 + 2 x 100) / 5 = 114.4.
TEST(MnReference, SeparableEdgeSamplesTakeTheEdgeGain) {
    const Picture pic(4, 16, [](int x, int y) {
        if (x != 0 && x != 15) return 100;
        return y == 8 ? 140 : 120;
    });
    const std::vector<float> lut = SimpleLut();
    const std::vector<uint8_t> gain = Map(4, 16, [](int s, int) { return s == 0 || s == 15 ? 255 : 0; });
    std::vector<uint8_t> out;
    neb_test::RefMNSeparateRemove(pic.bytes.data(), pic.pitch, gain, 0, lut.data(), 0, 4, 16, 4, 4, 1.0f, 32, false,
                                  &out);
    EXPECT_EQ(At(out, 4, 0, 8), 114);
    EXPECT_EQ(At(out, 4, 15, 8), 114);
    EXPECT_EQ(At(out, 4, 1, 8), 100);
}

// Offsets and pitches in words place the output and pick the gain row; nothing else is written.
TEST(MnReference, RemovalOffsetsAndPitches) {
    const Picture pic(2, 3, [](int x, int y) { return 10 * y + x; });
    const std::vector<float> lut = SimpleLut();
    std::vector<uint8_t> gain(4 * 4 * 3 + 4 * 2, 0);
    for (const bool bilateral : {true, false}) {
        SCOPED_TRACE(bilateral ? "bilateral" : "separable");
        std::vector<uint8_t> out(4 * 3 * 3 + 4 * 5, 0xEE);
        if (bilateral)
            neb_test::RefMNBilateralRemove(pic.bytes.data(), pic.pitch, gain, 2, lut.data(), 5, 2, 3, 4, 3, 1.0f, 32,
                                           false, &out);
        else
            neb_test::RefMNSeparateRemove(pic.bytes.data(), pic.pitch, gain, 2, lut.data(), 5, 2, 3, 4, 3, 1.0f, 32,
                                          false, &out);
        for (size_t i = 0; i < out.size(); ++i) {
            const int32_t word = static_cast<int32_t>(i / 4) - 5, row = word / 3, column = word % 3;
            const bool written = word >= 0 && column < 2;
            EXPECT_EQ(out[i], written ? 10 * row + 4 * column + static_cast<int>(i % 4) : 0xEE) << i;
        }
    }
}

// ---- histogram and synthetic content -----------------------------------------------------------

TEST(MnReference, HistogramCountsEveryPixelFromTheStart) {
    const Picture pic(2, 3, [](int x, int y) { return x < 5 ? 40 + y : 200; });
    const struct {
        int32_t startX, startY;
        uint32_t b40, b41, b42, b200, pixels;
    } cases[] = {{0, 0, 5, 5, 5, 9, 24}, {6, 0, 0, 0, 0, 6, 6}, {0, 2, 0, 0, 5, 3, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.startX) + "," + std::to_string(c.startY));
        uint32_t bins[256] = {};
        bins[200] = 1000;  // bins are added to
        neb_test::RefMNHistogram(pic.bytes.data(), pic.pitch, 8, 3, c.startX, c.startY, bins);
        EXPECT_EQ(bins[40], c.b40);
        EXPECT_EQ(bins[41], c.b41);
        EXPECT_EQ(bins[42], c.b42);
        EXPECT_EQ(bins[200], 1000 + c.b200);
        EXPECT_EQ(bins[0], 2 * c.pixels);
        EXPECT_EQ(bins[1], c.pixels);
    }
}

TEST(MnReference, HistogramDecision) {
    struct Spike {
        int32_t level, width;
        uint32_t count;
    };
    const struct {
        const char* name;
        uint32_t floor;
        std::vector<Spike> spikes;
        int32_t decision;
    } cases[] = {
        {"empty", 0, {}, 0},
        {"one spike", 0, {{100, 1, 5000}}, 0},
        {"two one-level spikes 20 apart", 0, {{40, 1, 5000}, {60, 1, 5000}}, 1},
        {"three two-level spikes", 0, {{40, 2, 3000}, {120, 2, 3000}, {200, 2, 3000}}, 1},
        {"spikes three levels wide", 0, {{40, 3, 3000}, {120, 3, 3000}}, 0},
        {"second spike 7 levels after the first", 0, {{40, 1, 5000}, {47, 1, 5000}}, 0},
        {"second spike 8 levels after the first", 0, {{40, 1, 5000}, {48, 1, 5000}}, 1},
        {"levels up to 16 are not read", 0, {{10, 1, 5000}, {60, 1, 5000}}, 0},
        {"spikes over a floor of natural content", 100, {{40, 1, 1000}, {90, 1, 1000}}, 1},
        {"bumps not six times the floor", 100, {{40, 1, 500}, {90, 1, 500}}, 0},
        {"a small spike under a sixth of the highest", 0, {{40, 1, 6000}, {90, 1, 900}}, 0},
        {"a spike at the last level", 0, {{100, 1, 5000}, {255, 1, 5000}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t bins[256];
        for (uint32_t& b : bins) b = c.floor;
        for (const Spike& s : c.spikes)
            for (int32_t i = 0; i < s.width; ++i) bins[s.level + i] = s.count;
        EXPECT_EQ(neb_test::RefMNHistogramDecision(bins), c.decision);
    }
}

TEST(MnReference, HostStrengthControl) {
    auto state = [](float strength, int32_t m, int32_t e, int32_t t) {
        MnRefState s;
        s.strength = strength;
        s.mosquitoBlocks = m;
        s.edgeBlocks = e;
        s.textureBlocks = t;
        return s;
    };
    const struct {
        const char* name;
        MnRefState s;
        bool adaptive;
        int32_t mode;
        float r;
        float expected;
    } cases[] = {
        {"adaptive, no synthetic detection", state(0.45f, 1, 1, 1), true, 0, 1.0f, 0.45f},
        {"fixed", state(0.45f, 1, 1, 1), false, 0, 0.0f, 1.0f},
        {"smooth, all graphics: clamped to 0", state(0.45f, 0, 100, 0), true, 1, 1.0f, 0.0f},
        {"smooth, at both thresholds: k is 0", state(0.45f, 51, 49, 0), true, 1, 0.7f, 1.0f},
        {"smooth, r 0.75 q 0.5", state(0.45f, 50, 50, 0), true, 1, 0.75f, 0.49329f},
        {"strong", state(0.45f, 50, 50, 0), true, 2, 0.75f, 0.0f},
        {"r below 0.7", state(0.45f, 0, 100, 0), true, 1, 0.5f, 0.45f},
        {"q below 0.49", state(0.45f, 52, 48, 0), true, 2, 1.0f, 0.45f},
        {"no classified block", state(0.45f, 0, 0, 0), true, 2, 1.0f, 0.45f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(neb_test::RefMNHostStrength(c.s, c.adaptive, c.mode, c.r), c.expected, 1e-5);
    }
}

// ---- the filter around the kernels -------------------------------------------------------------

TEST(MnReference, ParametersFromSliderAndSize) {
    using P = neb_test::MnRefParams;
    const struct {
        const char* name;
        int32_t slider, width, height;
        P expected;
    } cases[] = {
        {"50 is preset B", 50, 1920, 1080, P{30, 45, 7, 5, 30, 0, {0.8f, 0, 1, 3.63f, 1.14f, 0.75f, 0, 0}}},
        {"100 is preset C", 100, 1920, 1080, P{55, 30, 6, 10, 66, 1, {1, 0, 0.4f, 0.88f, 1.12f, 1.12f, 1.12f, 1.12f}}},
        {"C at 720 lines: c 1.2", 100, 1280, 720, P{55, 30, 8, 10, 66, 1, {1, 0, 0.4f, 0.67f, 0.88f, 0.88f, 0.88f, 0.88f}}},
        {"C below 480 lines: c 0.8", 100, 640, 400, P{55, 30, 9, 10, 66, 1, {1, 0, 0.4f, 0.53f, 0.72f, 0.72f, 0.72f, 0.72f}}},
        {"C above 1080 lines: c 1.8", 100, 3840, 2160, P{55, 30, 6, 10, 66, 1, {1, 0, 0.4f, 0.88f, 1.12f, 1.12f, 1.12f, 1.12f}}},
        {"75: second pass", 75, 1920, 1080, P{43, 38, 7, 8, 48, 1, {0.9f, 0, 0.7f, 2.255f, 1.13f, 0.935f, 0.56f, 0.56f}}},
        {"74: one pass", 74, 1920, 1080, P{42, 38, 7, 7, 47, 0, {0.896f, 0, 0.712f, 2.31f, 1.1304f, 0.9276f, 0.5376f, 0.5376f}}},
        {"25: A towards B", 25, 1920, 1080, P{25, 45, 6, 4, 15, 0, {0.8f, 0, 1, 3.63f, 1.14f, 0.75f, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P p;
        neb_test::RefMNDeriveParams(static_cast<float>(c.slider) / 100.0f, c.width, c.height, &p);
        EXPECT_EQ(p.highDetailThres, c.expected.highDetailThres);
        EXPECT_EQ(p.midDetailThres, c.expected.midDetailThres);
        EXPECT_EQ(p.absFlatnessThres, c.expected.absFlatnessThres);
        EXPECT_EQ(p.MNRCoeff, c.expected.MNRCoeff);
        EXPECT_EQ(p.filterGain, c.expected.filterGain);
        EXPECT_EQ(p.filterOrder, c.expected.filterOrder);
        for (int32_t i = 0; i < 8; ++i) EXPECT_NEAR(p.spatialWeights[i], c.expected.spatialWeights[i], 1e-5) << i;
    }
    // Sliders 0 and -1 switch the range weights and the second pass off and keep the rest.
    for (const int32_t slider : {0, -1}) {
        SCOPED_TRACE(slider);
        P p;
        neb_test::RefMNDeriveParams(1.0f, 1920, 1080, &p);
        neb_test::RefMNDeriveParams(static_cast<float>(slider) / 100.0f, 1920, 1080, &p);
        EXPECT_EQ(p.MNRCoeff, 0);
        EXPECT_EQ(p.filterOrder, 0);
        EXPECT_EQ(p.highDetailThres, 55);
        EXPECT_EQ(p.filterGain, 66);
        EXPECT_FLOAT_EQ(p.spatialWeights[7], 1.12f);
    }
}

TEST(MnReference, LookupTable) {
    neb_test::MnRefParams p;
    neb_test::RefMNDeriveParams(0.5f, 1920, 1080, &p);
    const std::vector<float> lut = neb_test::RefMNLut(p);
    ASSERT_EQ(lut.size(), 64u);
    EXPECT_FLOAT_EQ(lut[0], 1.0f);
    EXPECT_NEAR(lut[1], 0.91729f, 1e-5);
    EXPECT_NEAR(lut[5], 0.64433f, 1e-5);
    EXPECT_NEAR(lut[31], 0.0f, 1e-5);
    const float spatial[32] = {1, 0, 0, 1, 0.8f, 0, 1, 1, 3.63f, 1, 1.14f, 0.75f, 0, 0, 0, 0,
                               1, 0, 0, 1, 0,    0, 1, 0, 0,     1, 0,     0,     0, 0, 0, 0};
    for (int32_t i = 0; i < 32; ++i) EXPECT_NEAR(lut[32 + i], spatial[i], 1e-5) << 32 + i;
    for (const int32_t coeff : {0, 1}) {
        p.MNRCoeff = coeff;
        const std::vector<float> off = neb_test::RefMNLut(p);
        for (int32_t b = 0; b < 32; ++b) EXPECT_EQ(off[b], 0.0f) << coeff << " " << b;
    }
}

// Graphics: 8x8 squares of three grey levels, each dithered between two adjacent codes.
std::vector<uint8_t> GraphicsClip(int32_t width, int32_t height) {
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    const int levels[3] = {40, 120, 200};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(levels[(x / 8 + 2 * (y / 8)) % 3] + ((x + y) & 1));
    return luma;
}

TEST(MnReference, AnalyzerNeedsThreeOfFourFrames) {
    const std::vector<uint8_t> graphics = GraphicsClip(64, 32);
    neb_test::MnRefAnalyzer analyzer;
    const float expected[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (const float r : expected) EXPECT_EQ(analyzer.Analyze(graphics.data(), 64, 64, 32), r);
    // A ramp of levels three apart (spikes closer than 8 levels count as one wide spike) brings it
    // down again, one frame late.
    std::vector<uint8_t> ramp(64 * 32);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 64 * 3);
    EXPECT_EQ(analyzer.Analyze(ramp.data(), 64, 64, 32), 1.0f);
    EXPECT_EQ(analyzer.Analyze(ramp.data(), 64, 64, 32), 0.75f);
}

// A flat picture: nothing classified, so the frame's strength is 1 and the first frame's
// (1 + 3 x 0.5) / 4; every gain byte is class 0 with floor(23.24 x 0.625) = 14, and the picture
// comes out unchanged.
TEST(MnReference, FlatFrameThroughTheChain) {
    for (const int32_t slider : {50, 100}) {
        SCOPED_TRACE(slider);
        const std::vector<uint8_t> flat(64 * 32, 77);
        neb_test::MnRefParams p;
        neb_test::RefMNDeriveParams(static_cast<float>(slider) / 100.0f, 64, 32, &p);
        MnRefState state;
        const neb_test::MnRefFrame f = neb_test::RefMNRunFrame(flat.data(), 64, 64, 32, p, {}, &state);
        EXPECT_FLOAT_EQ(f.strength, 0.625f);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(f.gainMap[static_cast<size_t>(y) * f.alignedPitch + x], 14);
        EXPECT_EQ(f.luma, flat);
        EXPECT_EQ(state.ringIndex, 1);
        EXPECT_EQ(state.ring[0], 1.0f);
        EXPECT_EQ(state.mosquitoBlocks + state.edgeBlocks + state.textureBlocks + state.finishedGroups, 0);

        neb_test::MnRefFrameSettings fixed;
        fixed.adaptiveFiltration = false;
        EXPECT_EQ(neb_test::RefMNRunFrame(flat.data(), 64, 64, 32, p, fixed, &state).strength, 1.0f);
    }
}

// In "Smooth" mode graphics damp the strength from the fourth frame on; from the fifth (all four
// decisions 1, only edge blocks) it is 0, so every gain is 0 and the picture comes out unchanged,
// where an unclamped strength would give gain bytes of class 3 and gain 63.
TEST(MnReference, SmoothModeLeavesGraphicsAlone) {
    const std::vector<uint8_t> graphics = GraphicsClip(64, 32);
    neb_test::MnRefParams p;
    neb_test::RefMNDeriveParams(0.5f, 64, 32, &p);
    neb_test::MnRefAnalyzer analyzer;
    neb_test::MnRefFrameSettings smooth;
    smooth.synthMode = 1;
    MnRefState state;
    for (int32_t frame = 1; frame <= 6; ++frame) {
        SCOPED_TRACE(frame);
        smooth.synthShare = analyzer.Analyze(graphics.data(), 64, 64, 32);
        const neb_test::MnRefFrame f = neb_test::RefMNRunFrame(graphics.data(), 64, 64, 32, p, smooth, &state);
        if (frame < 4) {
            EXPECT_GT(f.strength, 0.3f);
        } else if (frame == 4) {
            EXPECT_NEAR(f.strength, 0.11336f, 1e-4);
        } else {
            EXPECT_EQ(f.strength, 0.0f);
            for (int32_t y = 0; y < 32; ++y)
                for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(f.gainMap[static_cast<size_t>(y) * f.alignedPitch + x] & 63, 0);
            EXPECT_EQ(f.luma, graphics);
        }
    }
}

}  // namespace
