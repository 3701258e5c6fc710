// The blit toolbox: coefficient generators, Lanczos cut-offs, texture transform, chroma deltas,
// rectangles and the output surface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BLT/bltcommon.h"
#include "compute_fixture.h"
#include "framework_test_objects.h"

namespace {

using neb::NEBFloatRect;

struct Row {
    const char* name;
    int index;  // row of the block
    float expected[4];
};

// Reads the four weights from table[4 * index] on, so for a table's second block the caller must
// move the pointer first.
void ExpectRow(const float* table, const Row& row) {
    SCOPED_TRACE(row.name);
    for (int t = 0; t < 4; ++t) EXPECT_NEAR(table[4 * row.index + t], row.expected[t], 1e-6) << "tap " << t;
}

// The 72 floats are two blocks of 36, nine rows of four taps. Both ratios are passed equal, so
// both blocks are held to the same rows. Row 0 is the phase on a source sample and row 8 the one
// halfway between two, where the weights are symmetric. In each expected row the weights add up to
// 1, for instance 2 * 0.6125 - 2 * 0.1125. At ratio 0.5 the filter widens: row 0 gives its
// neighbours 0.220885 instead of 0.
TEST(BltCoefficients, AdaptiveTablesAtFullAndHalfRatio) {
    std::vector<float> full(neb::GetAdaptiveTablesSize()), half(72);
    ASSERT_EQ(full.size(), 72u);
    neb::GenerateAdaptiveTables(full.data(), 1.0f, 1.0f);
    neb::GenerateAdaptiveTables(half.data(), 0.5f, 0.5f);
    const Row fullRows[] = {{"ratio 1 row 0", 0, {0, 1, 0, 0}},
                            {"ratio 1 row 4", 4, {-0.126562f, 0.885937f, 0.282812f, -0.042187f}},
                            {"ratio 1 row 8", 8, {-0.1125f, 0.6125f, 0.6125f, -0.1125f}}};
    const Row halfRows[] = {{"ratio 0.5 row 0", 0, {0.220885f, 0.558230f, 0.220885f, 0}},
                            {"ratio 0.5 row 8", 8, {0.045799f, 0.454201f, 0.454201f, 0.045799f}}};
    for (int block = 0; block < 2; ++block) {
        for (const Row& row : fullRows) ExpectRow(full.data() + 36 * block, row);
        for (const Row& row : halfRows) ExpectRow(half.data() + 36 * block, row);
    }
}

TEST(BltCoefficients, BicubicBlocksAreEqualAndMatchTheCubicKernel) {
    std::vector<float> table(neb::GetBicubicTablesSize()), adaptive(72);
    ASSERT_EQ(table.size(), 1032u);
    neb::GenerateBicubicTables(table.data());
    neb::GenerateAdaptiveTables(adaptive.data(), 1.0f, 1.0f);
    for (int i = 0; i < 516; ++i) ASSERT_EQ(table[i], table[516 + i]) << i;
    // A block here has 129 rows, with the halfway phase at row 64 instead of row 8. Row 32 and the
    // adaptive row 4 therefore both stand for a quarter, and the two generators must agree there.
    for (int t = 0; t < 4; ++t) EXPECT_NEAR(table[4 * 32 + t], adaptive[4 * 4 + t], 1e-6);
    ExpectRow(table.data(), {"row 64", 64, {-0.1125f, 0.6125f, 0.6125f, -0.1125f}});
    ExpectRow(table.data(), {"row 128", 128, {0, 1, 0, 0}});
    ExpectRow(table.data(), {"row 0", 0, {0, 1, 0, 0}});
}

TEST(BltCoefficients, LanczosTablesAtFullAndHalfSizeLeaveTheLastFloats) {
    // No expected weight comes near 42, so a float that still holds it was not written.
    const float kUntouched = 42.0f;
    std::vector<float> full(neb::GetLanczosTablesSize(), kUntouched), half(1032, kUntouched);
    ASSERT_EQ(full.size(), 1032u);
    const NEBFloatRect src(1920, 1080), same(1920, 1080), halfSize(960, 540);
    neb::GenerateLanczosTables(&src, &same, full.data());
    neb::GenerateLanczosTables(&src, &halfSize, half.data());
    for (int block = 0; block < 2; ++block) {
        const float* f = full.data() + 516 * block;
        const float* h = half.data() + 516 * block;
        ExpectRow(f, {"full row 0", 0, {0, 1, 0, 0}});
        // ExpectRow lets 1e-6 pass; at full size the two neighbours of the centre tap have to be
        // closer to zero than that.
        EXPECT_LT(std::fabs(f[0]), 1e-7);
        EXPECT_LT(std::fabs(f[2]), 1e-7);
        ExpectRow(f, {"full row 64", 64, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}});
        ExpectRow(h, {"half row 0", 0, {0.250316f, 0.499368f, 0.250316f, 0}});
        ExpectRow(h, {"half row 64", 64, {0.082660f, 0.417340f, 0.417340f, 0.082660f}});
        // Floats 512 to 515, row 128 of a block, keep what the caller put there, unlike in the
        // bicubic table, where row 128 is filled.
        for (int i = 512; i < 516; ++i) {
            EXPECT_EQ(f[i], kUntouched);
            EXPECT_EQ(h[i], kUntouched);
        }
    }
}

TEST(BltCoefficients, LanczosCutoffs) {
    // 0.05 and 1920 -> 100 lie below 1/16, where the ratio rows are the two lowest of the table.
    const struct {
        float ratio;
        float cutoff;
    } rows[] = {{0.99f, 0.98692f}, {0.9f, 0.875665f}, {0.8f, 0.745893f}, {0.75f, 0.731186f}, {0.5f, 0.372028f},
                {0.3f, 0.01f},     {1.5f, 1.0f},      {1.0f, 1.0f},      {0.05f, 0.01f},     {100.0f / 1920.0f, 0.01f},
                {0.001f, 0.01f}};
    // In these rows the cut-off falls with the ratio until it reaches 0.01, which holds from 0.3
    // on down, and a ratio above 1 counts as 1.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ratio);
        EXPECT_NEAR(neb::LanczosFilterGenerator::LanczosCutoff(row.ratio), row.cutoff, 1e-6);
    }
    EXPECT_EQ(neb::LanczosFilterGenerator::LanczosCutoff(1.0f), 1.0f);
}

// Rotate maps the destination's corners onto the source's corners, turned clockwise.
TEST(BltTransform, RotateMapsCornersForEveryAngle) {
    // The source is 100 x 50 and the destination 200 x 400, so mixed-up axes give different
    // scales. At 90 degrees a step in x moves the source y by -50 / 200 = -0.25 and a step in y
    // moves the source x by 100 / 400 = 0.25. With the origin (8.5, 71) the corner (4, 6) lands on
    // (10, 70).
    const NEBFloatRect src(10, 20, 110, 70), dst(4, 6, 204, 406);
    struct Point {
        float x, y;
    };
    const struct {
        int angle;
        Point topLeft, topRight, bottomLeft;  // source points of these destination corners
    } rows[] = {
        {0, {10, 20}, {110, 20}, {10, 70}},
        {90, {10, 70}, {10, 20}, {110, 70}},
        {180, {110, 70}, {10, 70}, {110, 20}},
        {270, {110, 20}, {110, 70}, {10, 20}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.angle);
        float origin[2], m[2][2];
        neb::Rotate(row.angle, &src, &dst, origin, m);
        // The source point is origin + m * (x, y). Three corners fix such a map, so the fourth
        // needs no check.
        auto check = [&](float x, float y, Point expected) {
            EXPECT_NEAR(origin[0] + m[0][0] * x + m[0][1] * y, expected.x, 1e-4);
            EXPECT_NEAR(origin[1] + m[1][0] * x + m[1][1] * y, expected.y, 1e-4);
        };
        check(dst.GetLeft(), dst.GetTop(), row.topLeft);
        check(dst.GetRight(), dst.GetTop(), row.topRight);
        check(dst.GetLeft(), dst.GetBottom(), row.bottomLeft);
    }
}

TEST(BltTransform, RotateIdentityAndUnexpectedAngle) {
    neb_test::TraceCapture trace;
    const NEBFloatRect src(10, 20, 110, 70), dst(4, 6, 204, 406), unit(1, 1);
    float origin[2], m[2][2];
    neb::Rotate(0, &unit, &unit, origin, m);
    EXPECT_EQ(origin[0], 0.0f);
    EXPECT_EQ(origin[1], 0.0f);
    EXPECT_EQ(m[0][0], 1.0f);
    EXPECT_EQ(m[0][1], 0.0f);
    EXPECT_EQ(m[1][0], 0.0f);
    EXPECT_EQ(m[1][1], 1.0f);
    EXPECT_TRUE(trace.traces.empty());

    float origin0[2], m0[2][2];
    // The result for 0 is the reference: angle 45 must give the same numbers and add the one
    // trace.
    neb::Rotate(0, &src, &dst, origin0, m0);
    neb::Rotate(45, &src, &dst, origin, m);
    EXPECT_TRUE(neb_test::Traced(trace, L"BltCommon", L"Rotate() - unexpected angle value. Using default value 0."));
    EXPECT_EQ(trace.traces.size(), 1u);
    EXPECT_EQ(origin[0], origin0[0]);
    EXPECT_EQ(origin[1], origin0[1]);
    EXPECT_EQ(m[0][0], m0[0][0]);
    EXPECT_EQ(m[0][1], 0.0f);
    EXPECT_EQ(m[1][0], 0.0f);
    EXPECT_EQ(m[1][1], m0[1][1]);
}

TEST(BltTransform, SetupTextureTransformNormalisesBothRectangles) {
    NEBFloatRect src(0, 0, 960, 540), dst(0, 0, 640, 360);
    float origin[2], m[2][2];
    // Both rectangles are divided in place by the size of their surface: 960 / 1920 and 360 / 720
    // are both 0.5. Equal normalised rectangles leave a scale of 1.
    neb::SetupTextureTransform(1920, 1080, 1280, 720, &src, &dst, 0, origin, m);
    EXPECT_FLOAT_EQ(src.GetRight(), 0.5f);
    EXPECT_FLOAT_EQ(dst.GetBottom(), 0.5f);
    EXPECT_FLOAT_EQ(m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(m[1][1], 1.0f);
}

// The expected step is half a ratio of b to a: at 0 degrees 0.5 * 4 / 8 = 0.25 from the widths, at
// 90 degrees 0.5 * 2 / 8 = 0.125 from b's height and a's width, now in the second component. 180
// and 270 negate these.
TEST(BltTransform, AdjustDeltaUVValuesAtTheFourAngles) {
    neb_test::TraceCapture trace;
    const NEBFloatRect a(0, 0, 8, 4), b(0, 0, 4, 2);
    const struct {
        int angle;
        float delta[2];
        // -0.0f == 0.0f is true, so the sign of a zero is listed apart and checked with signbit.
        bool negativeZero[2];
    } rows[] = {
        {0, {0.25f, 0.0f}, {false, false}},
        {90, {0.0f, 0.125f}, {false, false}},
        {180, {-0.25f, 0.0f}, {false, true}},
        {270, {0.0f, -0.125f}, {true, false}},
        {45, {0.25f, 0.0f}, {false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.angle);
        // The 7s make an element that is left unwritten fail.
        float delta[2] = {7, 7};
        neb::AdjustDeltaUVValues(&a, &b, row.angle, delta);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(delta[i], row.delta[i]);
            if (row.delta[i] == 0.0f) {
                EXPECT_EQ(std::signbit(delta[i]), row.negativeZero[i]);
            }
        }
    }
    // One trace for five angles: 45 alone is unexpected, and it falls back to the values of 0.
    EXPECT_EQ(trace.traces.size(), 1u);
    EXPECT_TRUE(neb_test::Traced(trace, L"BltCommon",
                                 L"AdjustDeltaUVValues() - unexpected angle value. Using default value 0."));
    float delta[2];
    neb::AdjustDeltaUVValues(&a, &a, 90, delta);
    EXPECT_EQ(delta[1], 0.5f * 4 / 8);
}

TEST(BltRect, SizesAndHasSameSize) {
    const NEBFloatRect a(0, 0, 4, 2), b(10, 10, 14, 12), c(0, 0, 4, 3);
    EXPECT_TRUE(a.HasSameSize(&b));
    EXPECT_FALSE(a.HasSameSize(&c));
    EXPECT_FALSE(a.HasSameSize(nullptr));
    // NaN differs from itself, so a rectangle with a NaN side does not even have its own size.
    const NEBFloatRect nan(0, 0, NAN, 2);
    EXPECT_FALSE(nan.HasSameSize(&nan));
    NEBFloatRect scaled(2, 4, 6, 8);
    // Scale multiplies x by 0.5 and y by 2: top 4 becomes 8 and bottom 8 becomes 16, so the height
    // is 8.
    scaled.Scale(0.5f, 2.0f);
    EXPECT_EQ(scaled.GetLeft(), 1.0f);
    EXPECT_EQ(scaled.GetRight(), 3.0f);
    EXPECT_EQ(scaled.GetTop(), 8.0f);
    EXPECT_EQ(scaled.GetHeight(), 8.0f);
    NEBFloatRect normal(480, 270, 1440, 810);
    neb::NormalizeRect(1920, 1080, &normal);
    EXPECT_EQ(normal.GetLeft(), 0.25f);
    EXPECT_EQ(normal.GetBottom(), 0.75f);
}

class BltOutputSurfaceTest : public neb_test::ComputeTest {};

TEST_F(BltOutputSurfaceTest, CreateGivesViewsOfThePlanes) {
    const struct {
        int32_t format;
        bool uv;
    } rows[] = {{neb::compute::NEBC_SURFACE_NV12, true}, {neb::compute::NEBC_SURFACE_BGRA, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        neb::BltOutputSurface out;
        ASSERT_EQ(out.Create(64, 32, row.format, neb::compute::NEBC_UNSIGNED_INT8, device_, 0, nullptr), neb::NEB_OK);
        EXPECT_EQ(out.GetFormat(), row.format);
        EXPECT_EQ(out.GetWidth(), 64);
        EXPECT_EQ(out.GetHeight(), 32);
        ASSERT_TRUE(out.GetBuffer(0));
        EXPECT_EQ(static_cast<bool>(out.GetBuffer(1)), row.uv);
        EXPECT_GE(out.GetBuffer(0)->GetSize(), static_cast<uint32_t>(out.GetPlanePitch(0) * 32));
        neb::NEBRefPtr<neb::compute::NEBCSurface> surface;
        EXPECT_EQ(out.ToSurface(false, &surface), neb::NEB_OK);
        EXPECT_EQ(static_cast<neb::compute::NEBCSurface*>(surface), static_cast<neb::compute::NEBCSurface*>(out.m_pSurface));
        // One reference belongs to out and one to surface: ToSurface hands out the same object
        // with its count raised.
        EXPECT_EQ(surface->GetRefCount(), 2);
        EXPECT_EQ(out.ToSurface(true, &surface), neb::NEB_OK);
    }
}

TEST_F(BltOutputSurfaceTest, UnsupportedFormatLeavesTheObjectAsItWas) {
    neb::BltOutputSurface out;
    // A refused format must leave no trace in the object, which is tried on an empty one here and
    // on a filled one below.
    EXPECT_EQ(out.Create(64, 32, neb::compute::NEBC_SURFACE_YUY2, neb::compute::NEBC_UNSIGNED_INT8, device_, 0, nullptr),
              47);
    EXPECT_FALSE(out.m_pSurface);
    EXPECT_FALSE(out.GetBuffer(0));
    ASSERT_EQ(out.Create(64, 32, neb::compute::NEBC_SURFACE_NV12, neb::compute::NEBC_UNSIGNED_INT8, device_, 0, nullptr),
              neb::NEB_OK);
    // held takes no reference; it serves to compare addresses after the refused call.
    neb::compute::NEBCSurface* held = out.m_pSurface;
    EXPECT_EQ(out.Create(64, 32, neb::compute::NEBC_SURFACE_YUY2, neb::compute::NEBC_UNSIGNED_INT8, device_, 0, nullptr),
              47);
    EXPECT_EQ(static_cast<neb::compute::NEBCSurface*>(out.m_pSurface), held);
    EXPECT_TRUE(out.GetBuffer(1));
}

}  // namespace
