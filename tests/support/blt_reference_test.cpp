// The CPU reference itself, on tiny images whose values are worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "BLT/bltcolormatrices.h"
#include "blt_reference.h"

namespace {

using neb::NEBFloatRect;
using neb_test::RefPlane;

RefPlane Row(std::vector<uint8_t> values) {
    RefPlane plane(static_cast<int32_t>(values.size()), 1, 1);
    plane.data = values;
    return plane;
}

TEST(BltReference, BilinearUpscaleClampsAtTheEdges) {
    // Destination centres 0.5 ... 3.5 land on source 0.25, 0.75, 1.25, 1.75: the outer two lie
    // beyond the outer texel centres and read the edge texel alone.
    const RefPlane src = Row({0, 100});
    RefPlane dst(4, 1, 1, 7);
    neb_test::RefLinear(src, NEBFloatRect(2, 1), dst, NEBFloatRect(4, 1), 0);
    EXPECT_EQ(dst.data, (std::vector<uint8_t>{0, 25, 75, 100}));
}

TEST(BltReference, BilinearWritesOnlyInsideTheRectangleAndRotates) {
    RefPlane src(2, 2, 1);
    src.data = {10, 20, 30, 40};
    RefPlane dst(3, 3, 1, 7);
    neb_test::RefLinear(src, NEBFloatRect(2, 2), dst, NEBFloatRect(1, 1, 3, 3), 90);
    // Turned clockwise: the destination's top-left takes the source's bottom-left.
    EXPECT_EQ(dst.data, (std::vector<uint8_t>{7, 7, 7, 7, 30, 10, 7, 40, 20}));
}

TEST(BltReference, FourTapAtPhaseZeroAndOneHalf) {
    std::vector<float> bicubic(1032);
    neb::GenerateBicubicTables(bicubic.data());
    const RefPlane src = Row({0, 0, 100, 0});
    RefPlane same(4, 1, 1);
    neb_test::RefTable(src, NEBFloatRect(4, 1), same, NEBFloatRect(4, 1), bicubic.data(), bicubic.data(), 4, 128);
    EXPECT_EQ(same.data, src.data);
    // Half a pixel to the right: destination pixel 1 lies halfway between source 1 and 2 and
    // reads row 64, {-0.1125, 0.6125, 0.6125, -0.1125}, over pixels 0 to 3.
    RefPlane half(4, 1, 1);
    neb_test::RefTable(src, NEBFloatRect(0.5f, 0, 4.5f, 1), half, NEBFloatRect(4, 1), bicubic.data(), bicubic.data(),
                       4, 128);
    EXPECT_EQ(half.At(1, 0), 61);  // 0.6125 × 100
    EXPECT_EQ(half.At(0, 0), 0);   // -0.1125 × 100 saturates
}

TEST(BltReference, SixTapWeighsTwoPixelsLeftToThreeRight) {
    std::vector<float> box(64 * 6, 1.0f / 6.0f);
    const RefPlane src = Row({0, 0, 0, 60, 0, 0, 0, 0});
    RefPlane dst(8, 1, 1);
    neb_test::RefTable(src, NEBFloatRect(8, 1), dst, NEBFloatRect(8, 1), box.data(), box.data(), 6, 64);
    EXPECT_EQ(dst.data, (std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 0, 0}));
}

TEST(BltReference, HalfTableExpandsByMirroring) {
    std::vector<float> adaptive(72);
    neb::GenerateAdaptiveTables(adaptive.data(), 0.5f, 0.5f);
    const std::vector<float> full = neb_test::ExpandHalfTable(adaptive.data(), 4, 16);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(full[4 * 3 + t], adaptive[4 * 3 + t]);
        EXPECT_EQ(full[4 * 13 + t], adaptive[4 * 3 + 3 - t]);
    }
}

TEST(BltReference, OneColourCasePerMatrix) {
    const neb::BltColorAdjustment record = {0, 1, 0, 1, 1, neb::BltDynamicRange(0)};
    neb::BltYuvToRgbTriples triples;
    float a[12], d[12], c[12];
    ASSERT_EQ(neb::BuildYuvToRgbMatrix(record, &triples), neb::NEB_OK);
    neb::ToMatrix3x4(triples, a);
    ASSERT_EQ(neb::BuildRgbToYuvMatrix(record, d), neb::NEB_OK);
    neb::ComposeColorMatrix(d, a, c);

    // A: studio red (81, 90, 240): R = 1.1643835·65 + 1.5960271·112 = 254.43, G and B below 0.
    const auto rgb = neb_test::RefYuvToRgb(a, 1.0f, 81, 90, 240);
    EXPECT_NEAR(rgb[0], 254.43f, 0.01f);
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(rgb[2], 0.0f);
    // Gamma 2 in RGB: mid grey 128 gives R = G = B = 1.1643835·112 = 130.41, squared.
    const auto gamma = neb_test::RefYuvToRgb(a, 2.0f, 128, 128, 128);
    EXPECT_NEAR(gamma[1], 130.41f * 130.41f / 255.0f, 0.01f);
    // D after A: Y 100 gives RGB 97.81 and Y = 0.859·97.81 + 0.062·255 = 99.83.
    const auto yuv = neb_test::RefYuvToYuv(a, d, 1.0f, 100, 128, 128);
    EXPECT_NEAR(yuv[0], 99.83f, 0.01f);
    // C in one step, no clamp in between: the same value.
    const auto fast = neb_test::RefYuvToYuvFast(c, 100, 128, 128);
    EXPECT_NEAR(fast[0], 99.83f, 0.01f);
}

TEST(BltReference, AdjustColorsAveragesChromaOverItsBlock) {
    neb_test::RefNV12 src(4, 2, 100, 128), dst(4, 2, 7, 7);
    src.y.At(0, 0) = 200;
    const neb::BltColorAdjustment brighter = {10, 1, 0, 1, 1, neb::BltDynamicRange(0)};
    neb_test::RefAdjustColors(src, dst, NEBFloatRect(0, 0, 2, 2), brighter);
    // Y' = 0.859·1.1643835·(Y - 16 + 10) + 15.81.
    EXPECT_EQ(dst.y.At(0, 0), 210);
    EXPECT_EQ(dst.y.At(1, 0), 110);
    EXPECT_EQ(dst.y.At(2, 0), 7);
    EXPECT_EQ(dst.uv.At(0, 0, 0), 128);
    EXPECT_EQ(dst.uv.At(1, 0, 0), 7);
}

}  // namespace
