// The blit's colour matrices.
#include <gtest/gtest.h>

#include <cmath>

#include "BLT/bltcolormatrices.h"
#include "blt_reference.h"
#include "framework_test_objects.h"

namespace {

using neb::BltColorAdjustment;

// The defaults are the neutral record. The values go in by position, so the braces must keep the
// order of the record's fields.
BltColorAdjustment Record(int32_t range, float brightness = 0, float contrast = 1, float hue = 0, float saturation = 1,
                          float gamma = 1) {
    return {brightness, contrast, hue, saturation, gamma, neb::BltDynamicRange(range)};
}

// Fills a with the 3x4 matrix that turns YUV into RGB. A caller that also wants the offsets passes
// triples; otherwise a local takes their place. The ASSERT leaves just this helper, so after a
// failed build the caller goes on with a unfilled.
void MatrixA(const BltColorAdjustment& record, float a[12], neb::BltYuvToRgbTriples* triples = nullptr) {
    neb::BltYuvToRgbTriples local;
    if (!triples) triples = &local;
    ASSERT_EQ(neb::BuildYuvToRgbMatrix(record, triples), neb::NEB_OK);
    neb::ToMatrix3x4(*triples, a);
}

TEST(BltColorMatrices, DefaultRecordFoldsTheOffsetsIn) {
    float a[12];
    MatrixA(Record(0), a);
    EXPECT_FLOAT_EQ(a[0], 1.1643835f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_FLOAT_EQ(a[2], 1.5960271f);
    // The offsets -16 and -128 are folded into the fourth column in units of 0..1: (-16 *
    // 1.1643835 - 128 * 1.5960271) / 255 = -0.874202.
    EXPECT_NEAR(a[3], -0.87420243f, 1e-6);
    // Ranges 1 and 3 take luma without offset and with a unit coefficient.
    for (int range : {1, 3}) {
        neb::BltYuvToRgbTriples triples;
        MatrixA(Record(range), a, &triples);
        EXPECT_EQ(triples.offset[0], 0.0f);
        EXPECT_EQ(a[0], 1.0000002f);
    }
}

TEST(BltColorMatrices, HueRotatesTheChromaPair) {
    neb::BltYuvToRgbTriples plain, turned;
    float a[12], b[12];
    MatrixA(Record(2), a, &plain);
    MatrixA(Record(2, 0, 1, 30), b, &turned);
    // At 30 degrees c is 0.866 and s is 0.5, so a row with u = 0 ends with -0.5 v and 0.866 v.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(turned.offset[row], plain.offset[row]);
        EXPECT_EQ(b[4 * row], a[4 * row]);
        const double u = a[4 * row + 1], v = a[4 * row + 2];
        EXPECT_NEAR(b[4 * row + 1], c * u - s * v, 1e-6);
        EXPECT_NEAR(b[4 * row + 2], s * u + c * v, 1e-6);
        // The constant has to be folded anew from the turned coefficients, although the offsets
        // stay the same. The division by 255 takes them from codes to 0..1.
        EXPECT_NEAR(b[4 * row + 3],
                    (plain.offset[0] * b[4 * row] + plain.offset[1] * b[4 * row + 1] + plain.offset[2] * b[4 * row + 2]) / 255.0,
                    1e-6);
    }
}

TEST(BltColorMatrices, SaturationAndContrastZero) {
    float a[12];
    MatrixA(Record(0, 0, 1, 0, 0), a);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(a[4 * row + 1], 0.0f);
        EXPECT_EQ(a[4 * row + 2], 0.0f);
        EXPECT_EQ(a[4 * row], 1.1643835f);
    }
    // Brightness 10 has no effect here: contrast 0 clears the constant column as well as the
    // coefficients.
    MatrixA(Record(0, 10, 0), a);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], 0.0f) << i;
}

TEST(BltColorMatrices, ForwardMatrixRowsAreVUY) {
    float d[12];
    ASSERT_EQ(neb::BuildRgbToYuvMatrix(Record(0), d), neb::NEB_OK);
    // The columns are B, G, R and a constant. White gives 0.098 + 0.504 + 0.257 + 0.062 = 0.921,
    // about code 235. In the V row the three weights add up to 0, which leaves grey at 0.5.
    const float y[4] = {0.098f, 0.504f, 0.257f, 0.062f};
    const float v[4] = {-0.071f, -0.368f, 0.439f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d[8 + i], y[i]);
        EXPECT_EQ(d[i], v[i]);
    }
}

TEST(BltColorMatrices, InvalidRangeReadsNoTable) {
    neb_test::TraceCapture trace;
    for (int range : {7, -1, 4}) {
        SCOPED_TRACE(range);
        float d[12], a[12];
        // 9 marks both outputs, so a write made in spite of the refused range shows up.
        std::fill(d, d + 12, 9.0f);
        neb::BltYuvToRgbTriples triples{};
        triples.offset[0] = 9.0f;
        EXPECT_EQ(neb::BuildRgbToYuvMatrix(Record(range), d), neb::NEB_INVALID_PARAM);
        EXPECT_EQ(neb::BuildYuvToRgbMatrix(Record(range), &triples), neb::NEB_INVALID_PARAM);
        EXPECT_EQ(d[0], 9.0f);
        EXPECT_EQ(triples.offset[0], 9.0f);
        (void)a;
    }
    EXPECT_TRUE(neb_test::Traced(trace, L"BltKernels", L"Invalid dynamic range 7."));
}

// Grey goes through A and back through D (and through the composite) within one code, in every
// range: the forward tables of ranges 1 and 3 put back no luma offset that A did not take.
TEST(BltColorMatrices, GreySurvivesARoundTripInEveryRange) {
    for (int range = 0; range < 4; ++range) {
        float a[12], d[12], c[12];
        MatrixA(Record(range), a);
        ASSERT_EQ(neb::BuildRgbToYuvMatrix(Record(range), d), neb::NEB_OK);
        neb::ComposeColorMatrix(d, a, c);
        // Ranges 0 and 2 keep luma to 16..235, 1 and 3 use 0..255. With steps of 17 the greys end
        // at 220 and at 255.
        const int low = range % 2 == 0 ? 16 : 0, high = range % 2 == 0 ? 235 : 255;
        for (int grey = low; grey <= high; grey += 17) {
            SCOPED_TRACE(testing::Message() << "range " << range << " grey " << grey);
            const auto full = neb_test::RefYuvToYuv(a, d, 1.0f, grey, 128, 128);
            const auto fast = neb_test::RefYuvToYuvFast(c, grey, 128, 128);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(full[i], i == 0 ? grey : 128, 1.0);
                // The composite does the same arithmetic in one step, so it may differ from the
                // two-step result by float rounding alone, far less than a code.
                EXPECT_NEAR(fast[i], full[i], 1e-3);
            }
        }
    }
}

TEST(BltColorMatrices, CompositeIsDAfterA) {
    float a[12], d[12], c[12];
    MatrixA(Record(3, 5, 1.1f, 20, 0.9f), a);
    ASSERT_EQ(neb::BuildRgbToYuvMatrix(Record(3), d), neb::NEB_OK);
    neb::ComposeColorMatrix(d, a, c);
    const float x[3] = {0.4f, 0.45f, 0.55f};
    float rgb[3];
    for (int r = 0; r < 3; ++r) rgb[r] = a[4 * r] * x[0] + a[4 * r + 1] * x[1] + a[4 * r + 2] * x[2] + a[4 * r + 3];
    for (int i = 0; i < 3; ++i) {
        // D takes its input as B, G, R while A's rows give R, G, B, hence rgb[2] first.
        const float direct = d[4 * i] * rgb[2] + d[4 * i + 1] * rgb[1] + d[4 * i + 2] * rgb[0] + d[4 * i + 3];
        EXPECT_NEAR(c[4 * i] * x[0] + c[4 * i + 1] * x[1] + c[4 * i + 2] * x[2] + c[4 * i + 3], direct, 1e-6);
    }
}

}  // namespace
