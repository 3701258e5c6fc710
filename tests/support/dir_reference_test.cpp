// The directional deinterlacer's kernel reference on hand-computed cases: the fills, the
// pull-down detector's per-group sums, the spatial kernel's candidates, long-range directions,
// codes and boundary rows, the temporal kernel's spatial value, direction vote, motion decisions,
// line beside one field line only and pull-down countdown, and the chroma kernel's use of the
// motion map. The kernels are
// compared with this reference in tests/primitives-vq.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "dir_reference.h"
#include "test_clips.h"

namespace {

using neb_test::DirBuild;
using neb_test::DirImage;

const uint8_t kUntouched = 0xEE;

// An image owning its bytes: `width` texels by `height` rows, each row followed by eight bytes
// of padding that a border or edge read must never see.
struct Field {
    Field(int32_t w, int32_t h, const std::function<int(int32_t x, int32_t row)>& value)
        : width(w), height(h), pitch(4 * w + 8), bytes(static_cast<size_t>(pitch) * h, 0xC8) {
        for (int32_t row = 0; row < h; ++row)
            for (int32_t x = 0; x < 4 * w; ++x) bytes[static_cast<size_t>(row) * pitch + x] = static_cast<uint8_t>(value(x, row));
    }
    DirImage View() const { return {bytes.data(), width, height, pitch}; }

    int32_t width, height, pitch;
    std::vector<uint8_t> bytes;
};

Field Flat(int32_t w, int32_t h, int value) {
    return Field(w, h, [value](int32_t, int32_t) { return value; });
}

uint8_t At(const std::vector<uint8_t>& buffer, int32_t row, int32_t rowBytes, int32_t x) {
    return buffer[static_cast<size_t>(row) * rowBytes + x];
}

// --- Fills -----------------------------------------------------------------------------------

TEST(DirReference, FillsWriteExactlyTheirRectangle) {
    const struct {
        const char* name;
        int32_t width, height, pitch, size;
        std::vector<int> written;  // indexes expected to hold the value
    } cases[] = {
        {"32-byte buffer as eight words", 8, 1, 1, 9, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"two rows of three, pitch four", 3, 2, 4, 9, {0, 1, 2, 4, 5, 6}},
        {"rectangle past the end is cut", 3, 3, 4, 10, {0, 1, 2, 4, 5, 6, 8, 9}},
        {"empty", 0, 4, 4, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> words(static_cast<size_t>(c.size), -5);
        std::vector<uint8_t> bytes(static_cast<size_t>(c.size), kUntouched);
        neb_test::RefFillBufferInt32(&words, c.width, c.height, c.pitch, 0);
        neb_test::RefFillBufferInt8(&bytes, c.width, c.height, c.pitch, 0x5A);
        for (int32_t n = 0; n < c.size; ++n) {
            const bool expected = std::find(c.written.begin(), c.written.end(), n) != c.written.end();
            EXPECT_EQ(words[static_cast<size_t>(n)], expected ? 0 : -5) << "word " << n;
            EXPECT_EQ(bytes[static_cast<size_t>(n)], expected ? 0x5A : kUntouched) << "byte " << n;
        }
    }
}

// --- Pull-down detector ----------------------------------------------------------------------

TEST(DirReference, PullDownDetectorAddsShiftedGroupSums) {
    // Each work item's texel differs by 255 in every byte where `differs` says so: 1020 a texel.
    const struct {
        const char* name;
        int32_t width, height, parity;
        std::function<bool(int32_t row)> differs;
        int32_t added;
    } cases[] = {
        // 256 items x 1020 = 261120 per row sum; >> 9 = 510 each.
        {"one full group", 16, 32, 0, [](int32_t) { return true; }, 1020},
        // A group of 16 columns and one of 4: 16320 >> 9 = 31 and 4080 >> 9 = 7, per row.
        {"sums shifted per group", 20, 2, 1, [](int32_t) { return true; }, 76},
        // Three rows: the second item's odd row is the last row again, so it counts twice.
        {"odd height repeats the last row", 16, 3, 0, [](int32_t row) { return row == 2; }, 62},
        {"one row of the pair", 16, 3, 0, [](int32_t row) { return row == 0; }, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Field curr = Flat(c.width, c.height, 0);
        const Field next = Field(c.width, c.height, [&](int32_t, int32_t row) { return c.differs(row) ? 255 : 0; });
        int32_t out[8] = {1, 2, 3, 4, 5, 100, 7, 8};
        int32_t expected[8] = {1, 2, 3, 4, 5, 100, 7, 8};
        expected[4 * c.parity + 1] += c.added;
        neb_test::RefPDDetector(out, curr.View(), next.View(), c.parity);
        for (int n = 0; n < 8; ++n) EXPECT_EQ(out[n], expected[n]) << "word " << n;
    }
}

// --- Spatial kernel --------------------------------------------------------------------------

// Field rows r of a straight edge: `high` right of a line that moves `shift` pixels left per
// field row (a positive shift: the upper row's edge lies right of the lower row's), `low` left
// of it.
Field Edge(int32_t shift, int32_t at, int low, int high) {
    return Field(8, 8, [=](int32_t x, int32_t row) { return x + shift * row >= at ? high : low; });
}

TEST(DirReference, LocalSearchFindsTheEdgeShift) {
    // Missing pixel x = 10 below field row 5 of a top field: U row 5, L row 6. The penalties of
    // the shift-2 candidates are 0 (every diagonal contrast is 0), so the best value is the bare
    // direction byte with kind 3. The runner-up is the mirrored family at shift 0, whose cheapest
    // candidate is the third: 768 + ((xy + zw) << 10) with xy = 450, zw = 1050.
    const struct {
        const char* name;
        DirBuild build;
        int32_t shift, at, low, high;
        uint32_t best, second;  // second 0: not computed by hand
    } cases[] = {
        {"first family, standard", DirBuild::Standard, 2, 20, 50, 200, 770u, 1536768u},
        {"first family, wide", DirBuild::Wide, 2, 20, 50, 200, 770u, 1536768u},
        {"mirrored family, standard", DirBuild::Standard, -2, 0, 50, 200, 1022u, 0u},
        {"mirrored family, wide", DirBuild::Wide, -2, 0, 50, 200, 1022u, 0u},
        // Shift 3 with levels 5 and 250: after k = 1 the upper-right contrast |U(11) - R0(13)| is
        // 245, the three others 0, so smoothnessULR = 98 and 98 x 3 > 288 makes the zero-cost
        // zw candidate one-sided (kind 1) while smoothnessL stays 0: 3 | 256.
        {"one-sided, kind 1", DirBuild::Standard, 3, 26, 5, 250, 259u, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Field field = Edge(c.shift, c.at, c.low, c.high);
        const neb_test::DirLocalResult result = neb_test::RefDirLocalSearch(c.build, field.View(), 0, 5, 10);
        EXPECT_EQ(result.best, c.best);
        if (c.second != 0) {
            EXPECT_EQ(result.second, c.second);
        }
        EXPECT_GT(result.second, result.best);
    }
}

TEST(DirReference, LocalSearchOnAFlatFieldPicksDirectionZero) {
    for (const DirBuild build : {DirBuild::Standard, DirBuild::Wide}) {
        const Field field = Flat(12, 4, 100);
        const neb_test::DirLocalResult result = neb_test::RefDirLocalSearch(build, field.View(), 0, 1, 20);
        EXPECT_EQ(result.best, 768u);
        EXPECT_EQ(result.second, 768u);
    }
}

TEST(DirReference, LongSearchRatesRamps) {
    // A ramp of `slope` per pixel whose rows are displaced by `rowShift` pixels: along the
    // displacement d = rowShift / 2 the rows match. With gradient g and shift s the rating of d
    // is g |2d - s| + g + 0.205 (2g |d| + 2g): s = 10, g = 4 gives 13.84 at d = 5 against 32.92
    // for the best near candidate (d = 2); dv = 40 / 13 passes.
    const struct {
        const char* name;
        DirBuild build;
        int32_t slope, rowShift;
        int32_t longDirection, farDirection;
    } cases[] = {
        {"far displacement 5", DirBuild::Standard, 4, 10, 10, 10},
        {"mirrored", DirBuild::Standard, 4, -10, -10, -10},
        // The wide build rates only even displacements: 4 (20.2) wins, dv = 40 / 20.
        {"odd displacement, wide", DirBuild::Wide, 4, 10, 8, 8},
        {"even displacement, wide", DirBuild::Wide, 3, 12, 12, 12},
        {"even displacement, standard", DirBuild::Standard, 3, 12, 12, 12},
        // A near displacement (1) wins and is too small to keep; the far winner (3) too.
        {"near displacement", DirBuild::Standard, 4, 2, 0, 0},
        // Every rating is 0: the last candidate of each set wins ties, and a rating below 1 passes
        // the vertical test.
        {"flat", DirBuild::Standard, 0, 0, 24, 24},
        {"flat, wide", DirBuild::Wide, 0, 0, 24, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t base = c.rowShift < 0 ? 120 : 10;
        const Field field(8, 4, [&](int32_t x, int32_t row) { return base + c.slope * (x + c.rowShift * row); });
        const neb_test::DirLongResult result = neb_test::RefDirLongSearch(c.build, field.View(), 0, 1, 16);
        EXPECT_EQ(result.longDirection, c.longDirection);
        EXPECT_EQ(result.farDirection, c.farDirection);
    }
}

TEST(DirReference, CodesPackDirectionAndKind) {
    const struct {
        uint32_t packed;
        uint8_t code;
    } cases[] = {
        {768u, 0x03}, {770u, 0x0B}, {1022u, 0xFB}, {(3u << 8) | 24u, 0x63}, {(3u << 8) | (static_cast<uint32_t>(-24) & 255u), 0xA3},
        {(5u << 16) | 512u | 250u, 0xEA}, {(7u << 16) | 256u | 11u, 0x2D},
    };
    for (const auto& c : cases) EXPECT_EQ(neb_test::RefDirCode(c.packed), c.code) << c.packed;
}

// The spatial kernel over a whole field: the copy of the field rows, the padding work items of
// the launch, the one-sided boundary line and the codes of a flat interior.
TEST(DirReference, SpatialKernelCopiesRowsAndWritesCodes) {
    const struct {
        const char* name;
        DirBuild build;
        int32_t width, parity;
    } cases[] = {
        {"top field", DirBuild::Standard, 12, 0},
        {"bottom field", DirBuild::Standard, 12, 1},
        {"odd width, wide", DirBuild::Wide, 13, 0},
    };
    const int32_t height = 4, outputPitch = 32, rowBytes = 4 * outputPitch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Field field = Field(c.width, height, [](int32_t x, int32_t row) { return x < 36 ? 100 : 60 + row; });
        std::vector<uint8_t> out(static_cast<size_t>(rowBytes) * 2 * height, kUntouched);
        std::vector<uint8_t> map(out.size(), kUntouched);
        neb_test::RefDirectionalDeinterlaceY(c.build, &out, &map, field.View(), outputPitch, c.parity);
        const int32_t launched = (c.width + 7) / 8 * 8 * 4;  // pixels of the rounded-up launch
        for (int32_t i = 0; i < height; ++i) {
            const int32_t own = 2 * i + c.parity;
            for (int32_t x = 0; x < rowBytes; ++x) {
                const int expected = x < 4 * c.width ? field.bytes[static_cast<size_t>(i) * field.pitch + x]
                                                     : x < launched ? 0 : kUntouched;
                ASSERT_EQ(At(out, own, rowBytes, x), expected) << "row " << own << " x " << x;
                ASSERT_EQ(At(out, own + 1 - 2 * c.parity, rowBytes, x), kUntouched) << "missing row, x " << x;
                if (x >= launched) {
                    ASSERT_EQ(At(map, 2 * i, rowBytes, x), kUntouched) << "map x " << x;
                }
            }
            const bool oneSided = (c.parity == 1 && i == 0) || (c.parity == 0 && i == height - 1);
            for (int32_t x = 0; x < launched; ++x) {
                if (oneSided) {
                    ASSERT_EQ(At(map, 2 * i, rowBytes, x), 0x03) << "first, x " << x;
                    ASSERT_EQ(At(map, 2 * i + 1, rowBytes, x), 0x03) << "second, x " << x;
                }
            }
            const int32_t upper = i - c.parity;
            if (upper - 1 >= 0 && upper + 2 < height) {
                // Pixels 16..19 see only the flat 100 area within their reach: every local cost
                // and every long-range rating is 0, and the last long candidate (+12) wins.
                for (int32_t x = 16; x < 20; ++x) {
                    EXPECT_EQ(At(map, 2 * i, rowBytes, x), 0x63) << "row " << i << " x " << x;
                    EXPECT_EQ(At(map, 2 * i + 1, rowBytes, x), 0x03) << "row " << i << " x " << x;
                }
            }
        }
    }
}

// --- Temporal kernel -------------------------------------------------------------------------

struct TemporalResult {
    std::vector<uint8_t> out, motion, futr;
    int32_t pullDown[8];
};

const int32_t kPitch = 16;  // output pitch in words
const int32_t kRowBytes = 4 * kPitch;

TemporalResult RunTemporal(DirBuild build, const Field& curr, const Field& prev, const Field& next, const Field& next2,
                           const std::vector<uint8_t>& map, uint8_t pastByte, int32_t argument,
                           const std::array<int32_t, 8>& pullDown = {}) {
    TemporalResult r;
    r.out.assign(static_cast<size_t>(kRowBytes) * 2 * curr.height, kUntouched);
    // Room for every row of the launch, so that rows past the field show they stay untouched.
    r.motion.assign(static_cast<size_t>(kPitch) * ((curr.height + 7) / 8 * 8), kUntouched);
    r.futr.assign(static_cast<size_t>(kRowBytes) * curr.height, kUntouched);
    std::copy(pullDown.begin(), pullDown.end(), r.pullDown);
    const std::vector<uint8_t> past(r.futr.size(), pastByte);
    neb_test::RefTemporalDeinterlaceY(build, &r.out, map, &r.motion, past, &r.futr, r.pullDown, curr.View(),
                                      prev.View(), Flat(curr.width, curr.height, 0).View(), next.View(), next2.View(),
                                      kPitch, argument);
    return r;
}

std::vector<uint8_t> CodeMap(int32_t height, uint8_t first, uint8_t second) {
    std::vector<uint8_t> map(static_cast<size_t>(kRowBytes) * 2 * height, first);
    for (int32_t row = 1; row < 2 * height; row += 2)
        std::fill(map.begin() + row * kRowBytes, map.begin() + (row + 1) * kRowBytes, second);
    return map;
}

// A moving area (the field two later differs everywhere by 128, the past difference is full),
// so the output is the spatial value. Field rows 1, 2 are 40 and rows 3, 4 are 200, except the
// given columns of U (row 2) and L (row 3); the missing pixel is x = 9 below field row 2.
TEST(DirReference, TemporalSpatialValueFollowsTheDirection) {
    const struct {
        const char* name;
        uint8_t code;
        std::vector<std::pair<int32_t, int>> upper, lower;  // (offset from x, value)
        int expected;
    } cases[] = {
        {"direction 0: mean of the pixels above and below", 0x03, {}, {}, 120},
        // P_up = 2 * 180, P_dn = 2 * 176, c = min(|180 - 200|, |40 - 176|) = 20 > 16.
        {"direction 2", 0x0B, {{1, 180}}, {{-1, 176}}, 178},
        {"direction 2, kind 1: both from the lower row", 0x09, {{1, 180}}, {{-1, 176}}, 176},
        {"direction 2, kind 2: both from the upper row", 0x0A, {{1, 180}}, {{-1, 176}}, 180},
        // P_up = 2 * L(x + 1) = 400, P_dn = 2 * U(x - 1) = 80.
        {"direction -2", 0xFB, {{1, 180}}, {{-1, 176}}, 120},
        // Direction 3: P_up = U(x + 1) + U(x + 2), P_dn = L(x - 1) + L(x - 2).
        {"direction 3, half-pixel line", 0x0F, {{1, 180}, {2, 170}}, {{-1, 176}, {-2, 166}}, 173},
        // c = min(|180 - 190|, |40 - 10|) = 10: the middle values 80 and 360 of 80, 400, 360, 20.
        {"low contrast takes the median", 0x0B, {{1, 180}}, {{1, 190}, {-1, 10}}, 110},
        // |a| = 12 >= 11: the median although c = 20.
        {"long direction takes the median", 0x33, {{6, 180}}, {{-6, 10}}, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t x = 9;
        const Field curr(6, 6, [&](int32_t px, int32_t row) {
            const auto& overrides = row == 2 ? c.upper : c.lower;
            if (row == 2 || row == 3)
                for (const auto& o : overrides)
                    if (px == x + o.first) return o.second;
            return row <= 2 ? 40 : 200;
        });
        const Field next2(6, 6, [&](int32_t px, int32_t row) { return curr.bytes[static_cast<size_t>(row) * curr.pitch + px] ^ 0x80; });
        const Field around = Flat(6, 6, 120);
        const TemporalResult r = RunTemporal(DirBuild::Standard, curr, around, around, next2, CodeMap(6, c.code, c.code), 255, 0);
        EXPECT_EQ(At(r.out, 5, kRowBytes, x), c.expected);
        EXPECT_EQ(At(r.motion, 2, kPitch, 2) & 0x0C, 0) << "pixel 1 must be moving";
        EXPECT_EQ(At(r.futr, 2, kRowBytes, x), 255);
    }
}

TEST(DirReference, TemporalVoteFallsBackToTheSecondChoice) {
    // Pixel x = 9 (word 2, pixel 1) has first choice +2 (spatial value 178) and second choice 0
    // (120); `agreeing` of its eight neighbours share the sign of +2, the others are -2.
    const struct {
        const char* name;
        DirBuild build;
        int32_t agreeing;
        int expected;
    } cases[] = {
        {"no neighbour agrees", DirBuild::Standard, 0, 120},
        {"one neighbour agrees: a vote of 2", DirBuild::Standard, 1, 120},
        {"two neighbours agree: a vote of 3", DirBuild::Standard, 2, 178},
        {"the wide build never votes", DirBuild::Wide, 0, 178},
    };
    const int32_t x = 9, i = 2;
    const std::pair<int32_t, int32_t> neighbours[] = {{2 * i, x - 1},     {2 * i, x + 1},     {2 * i - 2, x - 1},
                                                      {2 * i - 2, x},     {2 * i - 2, x + 1}, {2 * i + 2, x - 1},
                                                      {2 * i + 2, x},     {2 * i + 2, x + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> map = CodeMap(6, 0xFB, 0x03);
        map[static_cast<size_t>(2 * i) * kRowBytes + x] = 0x0B;
        for (int32_t n = 0; n < c.agreeing; ++n)
            map[static_cast<size_t>(neighbours[n].first) * kRowBytes + neighbours[n].second] = 0x2B;  // +10
        const Field curr(6, 6, [&](int32_t px, int32_t row) {
            if (row == 2 && px == x + 1) return 180;
            if (row == 3 && px == x - 1) return 176;
            return row <= 2 ? 40 : 200;
        });
        const Field next2(6, 6, [&](int32_t px, int32_t row) { return curr.bytes[static_cast<size_t>(row) * curr.pitch + px] ^ 0x80; });
        const Field around = Flat(6, 6, 120);
        const TemporalResult r = RunTemporal(c.build, curr, around, around, next2, map, 255, 0);
        EXPECT_EQ(At(r.out, 5, kRowBytes, x), c.expected);
    }
}

// Flat fields: the window of every interior pixel holds the current value only, so
// lum = (28 c + p + n) / 30, futrDiff = 28 * (|n2 - c| / 4) capped at 255, and the spatial value
// is c (direction 0).
TEST(DirReference, TemporalMotionDecisions) {
    const struct {
        const char* name;
        int curr, prev, next, next2, past, type;
        int out, code, futr;
    } cases[] = {
        {"still", 100, 100, 100, 100, 0, 0, 100, 3, 0},
        // thrMotion = floor(201 / 512 * 32) = 12; T = 120, tolerance 0.
        {"static both ways: the temporal mean", 100, 120, 120, 100, 0, 0, 120, 3, 0},
        // The opposite fields differ by 1: tolerance (4 + 4) / 8 around T = 121.
        {"tolerance from the opposite fields", 100, 121, 120, 100, 0, 0, 120, 3, 0},
        // Tolerance 20 around T = 120 holds the spatial value.
        {"wide tolerance keeps the spatial value", 100, 130, 110, 100, 0, 0, 100, 3, 0},
        {"moving", 100, 120, 120, 180, 255, 0, 100, 0, 255},
        // Future static, past not: a flat window (range 0) with futr + past >= 32 keeps nothing.
        {"one side static in a flat area", 100, 120, 120, 100, 255, 0, 100, 0, 0},
        // contrast 2, thrMotion 25: futr 28 < 2 * 16; tolerance (28 * 8 / 28) / 8 = 1.
        {"small future difference, type 0", 100, 140, 140, 104, 0, 0, 139, 3, 28},
        // Type 3: futr 28 >= 25 / 4 and futrDiff2 = 35 + 28 >= 16, so not static towards the
        // future, and both become not static.
        {"small future difference, pull-down", 100, 140, 140, 104, 0, 3, 100, 0, 28},
        // contrast 3, thrMotion 38: both static, but a flat window with futr + past >= 32 keeps
        // neither.
        {"flat window, both differences moderate", 100, 180, 180, 104, 28, 0, 100, 0, 28},
        {"futr below thrMotion", 100, 180, 180, 104, 0, 0, 179, 3, 28},
        // Pull-down fields compare futr with a quarter of thrMotion (9); futrDiff2 = 70 + 28.
        {"futr below thrMotion but not its quarter, pull-down", 100, 180, 180, 104, 0, 3, 100, 0, 28},
        // lum + minPix = 20: coeff 20 / 512 < 0.1 becomes 2, thrMotion 64.
        {"dark: coefficient 2", 10, 20, 20, 14, 0, 0, 19, 3, 28},
        {"warm-up, bright", 100, 100, 100, 100, 0, 4, 100, 0, 0},
        {"warm-up, dark areas are static", 20, 30, 30, 20, 0, 4, 30, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporalResult r = RunTemporal(DirBuild::Standard, Flat(4, 8, c.curr), Flat(4, 8, c.prev),
                                             Flat(4, 8, c.next), Flat(4, 8, c.next2), CodeMap(8, 0x03, 0x03),
                                             static_cast<uint8_t>(c.past), c.type << 1);
        // Field row 3, texel 1: pixels 4..7, all interior.
        for (int32_t x = 4; x < 8; ++x) {
            EXPECT_EQ(At(r.out, 7, kRowBytes, x), c.out) << "x " << x;
            EXPECT_EQ(At(r.futr, 3, kRowBytes, x), c.futr) << "x " << x;
        }
        EXPECT_EQ(At(r.motion, 3, kPitch, 1), c.code * 0x55);
    }
}

// Textured windows for the rules a flat window cannot reach. The missing pixel is x = 5 below
// field row 3 of a top field (texel 1, pixel 1); its spatial value is the mean of U and L.
TEST(DirReference, TemporalMotionDecisionsOnTexture) {
    using Value = std::function<int(int32_t x, int32_t row)>;
    // Field rows all alike: 100, with 100 + delta in column 8 (x + 3): range delta, and
    // dh / dv = 4 delta > 2, so contrast 0.5 and a quarter of thrMotion (9 for delta 80).
    auto column = [](int delta) -> Value { return [delta](int32_t x, int32_t) { return x == 8 ? 100 + delta : 100; }; };
    auto plus = [](Value v, int d) -> Value { return [v, d](int32_t x, int32_t row) { return v(x, row) + d; }; };
    auto flipped = [](Value v) -> Value { return [v](int32_t x, int32_t row) { return v(x, row) ^ 0x80; }; };
    auto flat = [](int value) -> Value { return [value](int32_t, int32_t) { return value; }; };
    // Rows alternating 100 (even) and 180 (odd): dh / dv = 0, range 80, spatial value 140.
    const Value stripes = [](int32_t, int32_t row) { return row % 2 ? 180 : 100; };
    const struct {
        const char* name;
        Value curr, prev, next, next2;
        int past, type;
        int out, code;
    } cases[] = {
        // Static towards the future only, window range 40 <= 64 and futr + past >= 32: dropped.
        {"one side static needs range above 64", column(40), flat(120), flat(124), column(40), 255, 0, 100, 0},
        // Range 80: kept; T = next = 124, tolerance cc / 4 = 4 * 4 / 4.
        {"future static: the next field", column(80), flat(120), flat(124), column(80), 255, 0, 120, 2},
        {"past static: the previous field", column(80), flat(120), flat(124), flipped(column(80)), 0, 0, 116, 1},
        // futr 28 is below thrMotion (39) but not below its quarter.
        {"dh / dv above 2 lowers the threshold", column(80), flat(120), flat(124), plus(column(80), 4), 0, 0, 116, 1},
        // Future static (futr 28 < thrMotion 45), past not; futrDiff2 = 33 + 28 >= 45 and futr >= 16.
        {"one side static without a small difference", stripes, flat(150), flat(150), plus(stripes, 4), 255, 0, 140, 0},
        // The opposite field's rows 2, 3, 4 are 120, 121, 120: their rounded-up mean 121 gives
        // futrDiff2 = 14 / 4 + futr 7 = 10, not below 8; the past side alone is not enough.
        {"pull-down: rounded-up mean of the opposite field", flat(117), flat(117),
         [](int32_t, int32_t row) { return row == 3 ? 121 : 120; },
         [](int32_t, int32_t row) { return row == 3 ? 121 : 117; }, 0, 3, 117, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporalResult r = RunTemporal(DirBuild::Standard, Field(4, 8, c.curr), Field(4, 8, c.prev),
                                             Field(4, 8, c.next), Field(4, 8, c.next2), CodeMap(8, 0x03, 0x03),
                                             static_cast<uint8_t>(c.past), c.type << 1);
        EXPECT_EQ(At(r.out, 7, kRowBytes, 5), c.out);
        EXPECT_EQ((At(r.motion, 3, kPitch, 1) >> 2) & 3, c.code);
    }
}

TEST(DirReference, TemporalKernelLayout) {
    // A moving flat field: every missing pixel is the spatial value, 100, the top row of a bottom
    // field and the last row of a top field too (they read the field's nearest row beyond it).
    for (const int32_t parity : {0, 1}) {
        SCOPED_TRACE(parity);
        const int32_t width = 5, height = 3;
        const TemporalResult r = RunTemporal(DirBuild::Standard, Flat(width, height, 100), Flat(width, height, 100),
                                             Flat(width, height, 100), Flat(width, height, 0),
                                             CodeMap(height, 0x03, 0x03), 255, parity);
        for (int32_t i = 0; i < height; ++i) {
            const int32_t missing = 2 * i + 1 - parity;
            const bool edge = (parity == 1 && i == 0) || (parity == 0 && i == height - 1);
            EXPECT_EQ(At(r.out, missing, kRowBytes, 8), 100) << "row " << missing << (edge ? " (edge)" : "");
            EXPECT_EQ(At(r.out, missing - 1 + 2 * parity, kRowBytes, 8), kUntouched) << "field row";
            for (int32_t j = width; j < kPitch; ++j) {
                // The launch covers 8 texels: its padding items see only 0 and write 0.
                const bool launched = j < 8;
                EXPECT_EQ(At(r.out, missing, kRowBytes, 4 * j), launched ? 0 : kUntouched) << "texel " << j;
                if (!launched) {
                    EXPECT_EQ(At(r.motion, i, kPitch, j), kUntouched) << "motion byte " << j;
                    EXPECT_EQ(At(r.futr, i, kRowBytes, 4 * j), kUntouched) << "difference byte " << j;
                }
            }
        }
        for (int32_t i = height; i < 8; ++i) EXPECT_EQ(At(r.motion, i, kPitch, 0), kUntouched);
    }
}

// The missing line with a field line on one side only (the first of a bottom field, the last
// of a top field) reads every field's rows beyond the current field as its nearest row: where
// the picture moves it is that field line itself, in every pull-down state, and where it stands
// still the opposite fields' line, as inside the picture. Lines with field lines on both sides
// still read 0 beyond the field: the line next to the edge one keeps its mean with black.
TEST(DirReference, TemporalLineBesideOneFieldLine) {
    const int32_t width = 4, height = 6;
    // Field row r, pixel x: a ramp that differs on every row and column.
    const Field curr(width, height, [](int32_t x, int32_t row) { return 60 + 3 * x + 11 * row; });
    const Field moved(width, height, [&](int32_t x, int32_t row) { return (60 + 3 * x + 11 * row) ^ 0x80; });
    const Field opposite(width, height, [](int32_t x, int32_t row) { return 70 + 3 * x + 11 * row; });
    const struct {
        const char* name;
        bool still;
        int type;
    } cases[] = {
        {"moving", false, 0}, {"moving, pull-down", false, 3}, {"moving, warm-up", false, 4}, {"still", true, 0},
    };
    for (const auto& c : cases) {
        for (const int32_t parity : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << " parity " << parity);
            const TemporalResult r = RunTemporal(DirBuild::Standard, curr, opposite, opposite, c.still ? curr : moved,
                                                 CodeMap(height, 0x03, 0x03), c.still ? 0 : 255,
                                                 parity | (c.type << 1));
            const int32_t edgeRow = parity ? 0 : height - 1;     // field row of the edge line
            const int32_t missing = parity ? 0 : 2 * height - 1;  // its frame row
            for (int32_t x = 4; x < 12; ++x) {
                const int own = curr.bytes[static_cast<size_t>(edgeRow) * curr.pitch + x];
                const int across = opposite.bytes[static_cast<size_t>(edgeRow) * opposite.pitch + x];
                EXPECT_EQ(At(r.out, missing, kRowBytes, x), c.still ? across : own) << "x " << x;
            }
            // The next line in has the edge row on one side and the row beyond it on the other.
            const int32_t next = parity ? 2 : 2 * height - 3;
            if (!c.still) {
                const int32_t u = parity ? 0 : height - 2;
                for (int32_t x = 4; x < 12; ++x) {
                    const int above = curr.bytes[static_cast<size_t>(u) * curr.pitch + x];
                    const int below = curr.bytes[static_cast<size_t>(u + 1) * curr.pitch + x];
                    EXPECT_EQ(At(r.out, next, kRowBytes, x), (above + below) / 2) << "next line, x " << x;
                }
            }
        }
    }
}

TEST(DirReference, TemporalPullDownCountdown) {
    // N blocks of 8 texels by 32 rows of the launch; the sums are divided by 32 N.
    const struct {
        const char* name;
        int32_t width, height, argument;
        int32_t before[8], after[8];
    } cases[] = {
        {"both sums zero: countdown runs on", 4, 8, 0, {0, 0, 0, 0, 7, 8, 9, 10}, {0, 0, 0, 0, 8, 0, -1, 0}},
        {"one sum zero: countdown 3", 4, 8, 0, {64, 0, 0, 0, 7, 8, 9, 10}, {64, 0, 0, 0, 8, 0, 2, 0}},
        {"divided in integers", 4, 8, 0, {31, 64, 0, 0, 7, 8, 9, 10}, {31, 64, 0, 0, 8, 0, 2, 0}},
        {"both sums positive keep the count", 4, 8, 0, {64, 64, 2, 0, 7, 8, 9, 10}, {64, 64, 2, 0, 8, 0, 1, 0}},
        {"warm-up ignores the sums", 4, 8, 4 << 1, {64, 0, 0, 0, 7, 8, 9, 10}, {64, 0, 0, 0, 8, 0, -1, 0}},
        {"bottom field prepares the top words", 4, 8, 1, {1, 2, 3, 4, 64, 0, 0, 5}, {2, 0, 2, 0, 64, 0, 0, 5}},
        // 24 x 40 launch: 3 x 2 blocks, divisor 192.
        {"block count", 20, 40, 0, {191, 192, 0, 0, 0, 0, 0, 0}, {191, 192, 0, 0, 0, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Field flat = Flat(c.width, c.height, 100);
        std::vector<uint8_t> map(static_cast<size_t>(4 * (c.width + 8)) * 2 * c.height, 0x03);
        std::vector<uint8_t> out(map.size()), motion(map.size()), futr(map.size()), past(map.size());
        int32_t pullDown[8];
        std::copy(c.before, c.before + 8, pullDown);
        neb_test::RefTemporalDeinterlaceY(DirBuild::Standard, &out, map, &motion, past, &futr, pullDown, flat.View(),
                                          flat.View(), flat.View(), flat.View(), flat.View(), c.width + 8, c.argument);
        for (int n = 0; n < 8; ++n) EXPECT_EQ(pullDown[n], c.after[n]) << "word " << n;
    }
}

TEST(DirReference, CountdownSetsThePullDownType) {
    // A running countdown (2) becomes the pull-down type and judges the small-difference case of
    // TemporalMotionDecisions as a pull-down field: not static.
    const std::array<int32_t, 8> pullDown = {64, 64, 2, 0, 0, 0, 0, 0};
    const TemporalResult r = RunTemporal(DirBuild::Standard, Flat(4, 8, 100), Flat(4, 8, 140), Flat(4, 8, 140),
                                         Flat(4, 8, 104), CodeMap(8, 0x03, 0x03), 0, 0, pullDown);
    EXPECT_EQ(At(r.out, 7, kRowBytes, 4), 100);
    EXPECT_EQ(At(r.motion, 3, kPitch, 1), 0);
}

// --- Chroma kernel ---------------------------------------------------------------------------

TEST(DirReference, ChromaFollowsTheLumaMotionMap) {
    // Chroma field rows of texel bytes (U0, V0, U1, V1) = (10 + 40 row, 20 + 40 row, ...);
    // previous field bytes 201..204, next field 101..104.
    const struct {
        const char* name;
        int32_t parity, row;
        uint8_t map0, map1;  // motion bytes of luma rows 2i and 2i + 1
        int expected[4];
    } cases[] = {
        {"moving: mean of the rows around", 0, 0, 0x00, 0x00, {30, 40, 50, 60}},
        {"moving, last row of a top field repeats it", 0, 2, 0x00, 0x00, {90, 100, 110, 120}},
        {"moving, first row of a bottom field repeats it", 1, 0, 0x00, 0x00, {10, 20, 30, 40}},
        {"static both ways: mean of previous and next", 0, 0, 0xFF, 0xFF, {151, 152, 153, 154}},
        {"static towards the future: next", 1, 1, 0xAA, 0xFF, {101, 102, 103, 104}},
        {"static towards the past: previous", 0, 1, 0x55, 0x55, {201, 202, 203, 204}},
        {"pixels 0, 1 decide pair 0", 0, 0, 0x0F, 0xFF, {151, 152, 30 + 20, 40 + 20}},
        {"codes combine with AND", 0, 0, 0x09, 0x09, {30, 40, 50, 60}},
        {"rows combine with AND", 0, 0, 0xFF, 0xA0, {30, 40, 103, 104}},
    };
    const int32_t width = 3, height = 3, outputPitch = 16, rowBytes = 64, mapPitch = 16;
    const Field curr(width, height, [](int32_t x, int32_t row) { return 10 * (x % 4 + 1) + 40 * row; });
    const Field prev(width, height, [](int32_t x, int32_t) { return 201 + x % 4; });
    const Field next(width, height, [](int32_t x, int32_t) { return 101 + x % 4; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> map(static_cast<size_t>(mapPitch) * 2 * height, 0);
        map[static_cast<size_t>(2 * c.row) * mapPitch + 1] = c.map0;
        map[static_cast<size_t>(2 * c.row + 1) * mapPitch + 1] = c.map1;
        std::vector<uint8_t> out(static_cast<size_t>(rowBytes) * 2 * height, kUntouched);
        neb_test::RefDirectionalDeinterlaceUV(&out, map, curr.View(), prev.View(), next.View(), outputPitch, mapPitch,
                                              c.parity);
        const int32_t missing = 2 * c.row + 1 - c.parity;
        for (int32_t b = 0; b < 4; ++b) {
            EXPECT_EQ(At(out, missing, rowBytes, 4 + b), c.expected[b]) << "byte " << b;
            EXPECT_EQ(At(out, 2 * c.row + c.parity, rowBytes, 4 + b), 10 * (b + 1) + 40 * c.row) << "own byte " << b;
        }
        // Texels past the field's width read its last texel; the launch ends at 8 texels.
        EXPECT_EQ(At(out, 2 * c.row + c.parity, rowBytes, 4 * 7 + 1), 20 + 40 * c.row);
        EXPECT_EQ(At(out, 2 * c.row + c.parity, rowBytes, 4 * 8), kUntouched);
    }
}

}  // namespace

// --- Whole sequence ----------------------------------------------------------------------------

namespace {

struct Clip {
    cliptest::Plane luma, chroma;
};

Clip Picture(int32_t width, int32_t height, uint32_t seed) {
    return {cliptest::BlurredTexture(width, height, seed, 1, 1), cliptest::BlurredTexture(width, height / 2, seed + 1, 1, 1)};
}

bool SameRows(const cliptest::Plane& expected, const std::vector<uint8_t>& out, int32_t pitch) {
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x)
            if (out[static_cast<size_t>(y) * pitch + x] != expected.at(x, y)) return false;
    return true;
}

// A still picture, interlaced: once the warm-up is over (the sixth output), every missing pixel
// is static both ways with tolerance 0, so each output is the progressive picture again.
TEST(DirReference, StillPictureComesBackWhole) {
    const struct {
        const char* name;
        int32_t width, height;
        bool bottomFirst;
    } cases[] = {
        {"standard, odd texel count", 70, 24, false},
        {"standard, bottom first", 64, 20, true},
        {"wide", 1280, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip picture = Picture(c.width, c.height, 7);
        neb_test::RefDirectionalDeinterlacer deinterlacer(c.width, c.height);
        std::vector<uint8_t> luma, chroma;
        int outputs = 0;
        for (int field = 0; field < 12; ++field) {
            const int32_t parity = (field % 2) ^ (c.bottomFirst ? 1 : 0);
            if (!deinterlacer.Push(picture.luma.data.data(), c.width, picture.chroma.data.data(), c.width, parity,
                                   &luma, &chroma))
                continue;
            ++outputs;
            const bool whole = SameRows(picture.luma, luma, deinterlacer.OutputPitch()) &&
                               SameRows(picture.chroma, chroma, deinterlacer.OutputPitch());
            if (outputs >= 6) {
                EXPECT_TRUE(whole) << "output " << outputs;
            }
            if (outputs == 1) {
                EXPECT_FALSE(whole) << "the warm-up judges bright areas moving";
            }
        }
        EXPECT_EQ(outputs, 8);
    }
}

}  // namespace
