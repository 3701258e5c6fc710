// The cases the denoise and deblocking references are written to: table rows, the clamp of a
// denoised byte, the edge threshold, and the map rules of the deblocking steps.
#include <gtest/gtest.h>

#include <vector>

#include "deblocking_reference.h"
#include "denoise_reference.h"

namespace {

TEST(DenoiseReferenceTest, RowsRampFromOneTenthToOne) {
    struct Case {
        uint32_t strength;
        int j;
        float value;
    };
    const Case cases[] = {{50, 1, 0.1f},     {50, 2, 0.1673f},   {50, 8, 0.9748f}, {50, 9, 1.0f},
                          {100, 2, 0.1148f}, {100, 31, 0.9705f}, {100, 32, 1.0f},  {1, 1, 0.1f},
                          {1, 2, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.strength) + " " + std::to_string(c.j));
        EXPECT_NEAR(neb_test::RefDenoiseRow(c.strength)[static_cast<size_t>(c.j)], c.value, 1e-4f);
    }
}

// A filtered byte stays inside the range of itself and its four vertical neighbours, and the
// border rows stand in for the rows beyond them.
TEST(DenoiseReferenceTest, ResultStaysInsideTheVerticalRange) {
    const std::vector<float> row = neb_test::RefDenoiseRow(100);
    // One column of five rows; the previous frame is far below.
    const uint8_t cur[5] = {100, 104, 102, 101, 103};
    const uint8_t prev[5] = {90, 90, 90, 90, 90};
    uint8_t out[5] = {};
    neb_test::RefDenoisePlane(cur, 1, prev, 1, out, 1, row.data(), 1, 5);
    // Row 0 sees rows 0..2 (100..104), row 2 sees all (100..104), row 4 sees rows 2..4 (101..103).
    const uint8_t expected[5] = {100, 100, 100, 101, 101};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>(expected, expected + 5));
}

TEST(DeblockingReferenceTest, EdgeThresholdFollowsTheSlider) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 100}, {12, 100}, {13, 118}, {50, 784}, {68, 1108}, {100, 1684}};
    for (const auto& [slider, threshold] : cases) EXPECT_EQ(neb_test::RefEdgeThreshold(slider), threshold) << slider;
}

// A vertical step of 8 codes at a block boundary of a flat picture is a block edge (class 2,
// strong weight); the same step with a line carrying most of it is not.
TEST(DeblockingReferenceTest, EvenStepIsABlockEdge) {
    neb_test::RefNV12 picture(32, 16, 100, 128);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 8; x < 32; ++x) picture.y.At(x, y) = 108;
    neb_test::RefBlockMaps maps(32, 16);
    neb_test::RefDetectBlocks(picture.y, 68, maps);
    EXPECT_EQ(maps.vFlag[0], 2);
    EXPECT_GT(maps.vWeight[0], 0.5f);
    EXPECT_EQ(maps.vWeight[1], 0.0f);  // flat inside
    EXPECT_EQ(maps.vFlag[3], 0);       // last column: never written
    neb_test::RefDetectBlocksPass2(maps);
    neb_test::RefNV12 filtered = picture;
    neb_test::RefVerticalRemoval(filtered, maps, false);
    // Two pixels a side move towards the other side.
    EXPECT_GT(filtered.y.At(7, 3), 100);
    EXPECT_GT(filtered.y.At(6, 3), 100);
    EXPECT_EQ(filtered.y.At(5, 3), 100);
    EXPECT_LT(filtered.y.At(8, 3), 108);
    EXPECT_LT(filtered.y.At(9, 3), 108);
    EXPECT_EQ(filtered.y.At(10, 3), 108);

    picture.y.At(7, 3) = 40;  // one line carries most of the step
    neb_test::RefDetectBlocks(picture.y, 68, maps);
    EXPECT_EQ(maps.vWeight[0], 0.0f);
}

TEST(DeblockingReferenceTest, FlatPictureIsUnchanged) {
    neb_test::RefNV12 picture(64, 32, 77, 120);
    const neb_test::RefNV12 before = picture;
    const neb_test::RefBlockMaps maps = neb_test::RefDeblock(picture, 68, false);
    EXPECT_EQ(picture.y.data, before.y.data);
    EXPECT_EQ(picture.uv.data, before.uv.data);
    for (float w : maps.vWeightOut) EXPECT_EQ(w, 0.0f);
}

}  // namespace
