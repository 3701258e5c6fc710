// The motion-estimation reference against values worked out by hand.
#include "me_reference.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using neb_test::MeRefLocation;
using neb_test::MeRefPlane;
using neb_test::MeRefSADInfo;

MeRefPlane Flat(int32_t width, int32_t height, uint8_t value) {
    MeRefPlane plane(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) plane.At(x, y) = value;
    return plane;
}

TEST(MeReferenceTest, RowSumsAreRaisedToTheFloorAndOutsideReadsAsZero) {
    const MeRefPlane a = Flat(64, 64, 10), b = Flat(64, 64, 13), c = Flat(64, 64, 11);
    // 32 rows of 32 x 3 = 96.
    EXPECT_EQ(neb_test::RefCandidateSAD(a, b, 0, 0, 0, 0, 32), 3072u);
    // Rows of 32 x 1 = 32 are raised to 40.
    EXPECT_EQ(neb_test::RefCandidateSAD(a, c, 0, 0, 0, 0, 40), 1280u);
    // Ten previous-frame rows above the plane read 0: ten rows of 320 and 22 of 96.
    EXPECT_EQ(neb_test::RefCandidateSAD(a, b, 0, 0, 0, -10, 0), 10u * 320 + 22u * 96);
}

TEST(MeReferenceTest, AFlatPairPicksTheWindowCentre) {
    const MeRefPlane plane = Flat(128, 96, 80);
    std::vector<MeRefSADInfo> records;
    std::vector<uint32_t> map;
    // Block 0 at (0, 0); block 1 at (33, 40): b = 2, so the block starts at column 32.
    neb_test::RefMotionSearch(plane, plane, {{0, 0, 0, 0}, {33, 40, 0, 0}}, 2, 1, 24, 32, &records, &map);
    ASSERT_EQ(records.size(), 2u);
    // The window of block 0 starts 16 columns and rows before it and partly outside the plane:
    // only the candidates fully inside cost 32 x 32; the best of those is the centre.
    EXPECT_EQ(records[0].bestSAD, 1024);
    EXPECT_EQ(records[0].dx, 0);
    EXPECT_EQ(records[0].dy, 0);
    EXPECT_EQ(records[0].x, 16);
    EXPECT_EQ(records[0].y, 16);
    EXPECT_EQ(records[1].bestSAD, 1024);
    EXPECT_EQ(records[1].nextBestSAD, 1024);
    EXPECT_EQ(records[1].maxSAD, 1024);
    EXPECT_EQ(records[1].atLimit, 0);
    EXPECT_EQ(records[1].dx, 0);
    EXPECT_EQ(records[1].x, 48);
    EXPECT_EQ(records[1].y, 56);
    // The map is 24 units (96 entries) wide and 64 rows high; block 1 writes units 8 to 15 of
    // rows 40 to 71 that lie inside it: entry (row 40, unit 8) is its candidate (0, 0).
    ASSERT_EQ(map.size(), 64u * 96);
    EXPECT_EQ(map[40 * 96 + 32], 1024u);
}

TEST(MeReferenceTest, AShiftedTextureGivesTwiceTheShiftWithTheOppositeSign) {
    std::mt19937 random(7);
    MeRefPlane prev(128, 128), next(128, 128);
    for (uint8_t& byte : prev.bytes) byte = static_cast<uint8_t>(random());
    // Content moves 3 right and 2 up.
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x) next.At(x, y) = prev.At((x - 3) & 127, (y + 2) & 127);
    std::vector<MeRefSADInfo> records;
    std::vector<uint32_t> map;
    neb_test::RefMotionSearch(next, prev, {{48, 48, 0, 0}}, 1, 1, 16, 32, &records, &map);
    EXPECT_EQ(records[0].dx, -6);
    EXPECT_EQ(records[0].dy, 4);
    // A random texture matches exactly only there: every row is at the floor.
    EXPECT_EQ(records[0].bestSAD, 32 * 32);
    EXPECT_GT(records[0].nextBestSAD, records[0].bestSAD);
    EXPECT_GE(records[0].maxSAD, records[0].nextBestSAD);
}

TEST(MeReferenceTest, EqualSizeScalingWithTheIdentityTapsCopies) {
    MeRefPlane src(20, 6);
    for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = static_cast<uint8_t>(i * 37);
    const float identity[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const MeRefPlane dst = neb_test::RefScalingBicubic(src, 20, 6, identity);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(dst.At(x, y), src.At(x, y));
}

TEST(MeReferenceTest, HalvingAveragesThreeSourceSamples) {
    // Columns 10, 20, 30, 40 in every row; destination column 1 sits at source column 2.
    MeRefPlane src(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) src.At(x, y) = static_cast<uint8_t>(10 * (x + 1));
    const float taps[4] = {0.25f, 0.5f, 0.25f, 0.0f};
    const MeRefPlane dst = neb_test::RefScalingBicubic(src, 2, 2, taps);
    // Column 0: 0.25 x 10 (clamped left) + 0.5 x 10 + 0.25 x 20 = 12.5, rounded 13.
    EXPECT_EQ(dst.At(0, 0), 13);
    // Column 1: 0.25 x 20 + 0.5 x 30 + 0.25 x 40 = 30.
    EXPECT_EQ(dst.At(1, 1), 30);
}

TEST(MeReferenceTest, TablesAreNormalisedAndTheUnitScaleHitsTheSample) {
    const std::vector<double> unit = neb_test::RefBicubicTable(1.0);
    EXPECT_DOUBLE_EQ(unit[0], 0.0);
    EXPECT_DOUBLE_EQ(unit[1], 1.0);
    EXPECT_DOUBLE_EQ(unit[2], 0.0);
    EXPECT_DOUBLE_EQ(unit[3], 0.0);
    const std::vector<double> half = neb_test::RefBicubicTable(0.5);
    // Phase 0 at half scale: sinc(pi / 2)^2 = 4 / pi^2 beside 1, normalised.
    const double side = 4.0 / (3.14159265358979323846 * 3.14159265358979323846);
    EXPECT_NEAR(half[0], side / (1.0 + 2.0 * side), 1e-12);
    EXPECT_NEAR(half[1], 1.0 / (1.0 + 2.0 * side), 1e-12);
    for (const std::vector<double>* table : {&unit, &half})
        for (int32_t p = 0; p < 128; ++p)
            EXPECT_NEAR(std::accumulate(table->begin() + 4 * p, table->begin() + 4 * p + 4, 0.0), 1.0, 1e-12);
}

TEST(MeReferenceTest, BinomialScalingWeighsThreeByThree) {
    MeRefPlane src(4, 4);
    src.At(1, 1) = 160;
    // Step 2: (0, 0) sees the pixel at weight 1 x 1 (160 / 16 = 10), as does (1, 0) centred on
    // column 2; step 1: (1, 1) sees it at 2 x 2, (640 + 8) / 16 = 40.
    const MeRefPlane halved = neb_test::RefScalingBinomial(src, 2, 2, 2);
    EXPECT_EQ(halved.At(0, 0), 10);
    EXPECT_EQ(halved.At(1, 0), 10);
    EXPECT_EQ(halved.At(1, 1), 10);
    const MeRefPlane same = neb_test::RefScalingBinomial(src, 4, 4, 1);
    EXPECT_EQ(same.At(1, 1), 40);
    EXPECT_EQ(same.At(2, 1), 20);
    EXPECT_EQ(same.At(3, 3), 0);
}

TEST(MeReferenceTest, HalfPelPlanesRoundAndSaturate) {
    // Rows of one pattern each, every row alike: the vertical plane is the source and the
    // diagonal one the horizontal.
    const uint8_t patterns[][8] = {{0, 0, 0, 32, 32, 32, 32, 32},  // an edge: its middle, 16
                                   {255, 0, 0, 0, 0, 0, 0, 0},     // +255 / 32, rounded: 8
                                   {0, 255, 0, 0, 0, 0, 0, 0},     // -5 x 255: 0
                                   {0, 0, 255, 255, 0, 0, 0, 0}};  // 40 x 255 / 32: 255
    const int32_t expected[] = {16, 8, 0, 255};
    for (size_t p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        MeRefPlane src(8, 6);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) src.At(x, y) = patterns[p][x];
        MeRefPlane h, v, d;
        neb_test::RefHalfPelPlanes(src, &h, &v, &d);
        EXPECT_EQ(h.At(2, 3), expected[p]);
        EXPECT_EQ(d.At(2, 3), expected[p]);
        EXPECT_EQ(v.At(2, 3), src.At(2, 3));
    }
}

TEST(MeReferenceTest, HalfPelRefinementTakesTheCheapestNeighbourBelowBestSAD) {
    // prev = 4x + 2y, so the half-pel planes hold it at x + 1/2 (+2), y + 1/2 (+1) and both (+3),
    // and next = 4x + 2y + 2 matches one half-pel right of the searched vector (0, 0).
    MeRefPlane prev(40, 40), next(40, 40);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            prev.At(x, y) = static_cast<uint8_t>(4 * x + 2 * y);
            next.At(x, y) = static_cast<uint8_t>(4 * x + 2 * y + 2);
        }
    MeRefPlane h, v, d;
    neb_test::RefHalfPelPlanes(prev, &h, &v, &d);
    EXPECT_EQ(neb_test::RefHalfPelSample(prev, h, v, d, 21, 20), 62);
    EXPECT_EQ(neb_test::RefHalfPelSample(prev, h, v, d, 20, 19), 4 * 10 + 2 * 9 + 1);
    EXPECT_EQ(neb_test::RefHalfPelSample(prev, h, v, d, 19, 21), 4 * 9 + 2 * 10 + 3);

    // The block from (4, 4); the integer vector cost 2 a pixel.
    const MeRefSADInfo searched{2048, 3000, 5000, 0, 0, 0, 20, 20};
    std::vector<MeRefSADInfo> records = {searched};
    neb_test::RefMotionSearchHalfPel(next, prev, h, v, d, 0, &records);
    EXPECT_EQ(records[0].bestSAD, 0);
    EXPECT_EQ(records[0].dx, 1);
    EXPECT_EQ(records[0].dy, 0);
    EXPECT_EQ(records[0].nextBestSAD, 3000);
    EXPECT_EQ(records[0].x, 20);
    // Raised to 100 a row, the match costs 3200, more than the record's 2048: nothing changes.
    records = {searched};
    neb_test::RefMotionSearchHalfPel(next, prev, h, v, d, 100, &records);
    EXPECT_EQ(records[0].bestSAD, 2048);
    EXPECT_EQ(records[0].dx, 0);
}

}  // namespace
