// The stabilising warp: its shared machinery (bicubic table, coefficient records, crop band,
// history sequence), every kernel against the double-precision reference on small fixtures and
// at 1366 x 768, identity and shift exactness of the GPU and host paths, saturation, and bad
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "warp_test_support.h"

namespace {

using neb::NEBRefPtr;
using neb::NEBFloatRect;
using neb::compute::NEBCPlane;
using neb::compute::NEBCPlaneInUV;
using neb::compute::NEBCPlaneInY;
using neb::compute::WarpFuseKernels;
using neb_test::WarpRefPlane;
using neb_test::WarpRefRect;
using warptest::Similarity;
using warptest::TestWarpCpu;
using warptest::TestWarpGpu;

// Rectangles are fractions of the picture, so 0 to 1 on both axes covers it whole at whatever size
// a fixture has.
const NEBFloatRect kFull(0.0f, 0.0f, 1.0f, 1.0f);

// Seven transform records, position i the given one.
std::vector<float> Records(const std::vector<std::vector<float>>& transforms) {
    // A record is 16 floats. Positions the caller leaves out stay all zero, so Records({m}) gives
    // m at position 0 and six zero records, and entries past the seventh are ignored.
    std::vector<float> all(7 * 16, 0.0f);
    for (size_t i = 0; i < transforms.size() && i < 7; ++i) std::copy(transforms[i].begin(), transforms[i].end(), all.begin() + 16 * i);
    return all;
}

// Builds the seven coefficient records the reference takes, using the library's own PrepareCoefs,
// so a mistake in that function would reach both sides of a comparison;
// CoefficientRecordsInBothForms is what checks it independently. With pixelFirst, position 0 takes
// the pixel form, which the bicubic reference needs for its main frame, while the other six stay
// normalised.
std::vector<float> Normalized(const std::vector<float>& transforms, int32_t w, int32_t h, bool pixelFirst = false) {
    std::vector<float> records(7 * 16);
    for (int i = 0; i < 7; ++i)
        WarpFuseKernels::PrepareCoefs(&transforms[16 * i],
                                      i == 0 && pixelFirst ? WarpFuseKernels::CoefsPixel : WarpFuseKernels::CoefsNormalized,
                                      w, h, &records[16 * i]);
    return records;
}

WarpRefRect Rect(const NEBFloatRect& r) { return {r.GetLeft(), r.GetTop(), r.GetRight(), r.GetBottom()}; }

// ---- shared machinery ---------------------------------------------------------------------------

TEST(WarpFuseKernelsTest, BicubicTableStartsAtTheCentreTapAndEveryPhaseSumsToOne) {
    // The table is read with a null device and without Init, which RefFill also relies on to hand
    // the table to the bicubic reference.
    TestWarpCpu warp(nullptr, nullptr);
    const float* table = warp.GetBicubicCoefs();
    EXPECT_FLOAT_EQ(table[0], 0.0f);
    EXPECT_FLOAT_EQ(table[1], 1.0f);
    EXPECT_FLOAT_EQ(table[2], 0.0f);
    EXPECT_FLOAT_EQ(table[3], 0.0f);
    // There are 128 phases of four taps, phase p at table[4 * p]. A sum other than one would
    // brighten or darken flat areas depending on the sampling position.
    for (int p = 0; p < 128; ++p) EXPECT_NEAR(table[4 * p] + table[4 * p + 1] + table[4 * p + 2] + table[4 * p + 3], 1.0, 1e-6);
    // Half-way: symmetric, with the negative lobes of a = -0.6.
    EXPECT_NEAR(table[4 * 64 + 1], table[4 * 64 + 2], 1e-6);
    // Phase 64 of 128 is the fraction 0.5. The cubic convolution kernel with a = -0.6 gives 0.575
    // for the two inner taps and -0.075 for the two outer ones, and 2 * (0.575 - 0.075) = 1.
    EXPECT_LT(table[4 * 64], 0.0f);
}

// Spells out the layout of the 16 floats element by element. The same records feed the kernels and
// the reference, so a change of layout has to be made here, in the kernels and in the reference
// together.
TEST(WarpFuseKernelsTest, CoefficientRecordsInBothForms) {
    const std::vector<float> m = Similarity(2.0, 1.1, 0.01, -0.02);
    float n[16], p[16];
    WarpFuseKernels::PrepareCoefs(m.data(), WarpFuseKernels::CoefsNormalized, 1920, 1080, n);
    WarpFuseKernels::PrepareCoefs(m.data(), WarpFuseKernels::CoefsPixel, 1920, 1080, p);
    // The 2 x 2 part is stored by columns (m0, m4, m1, m5), then the shift moved to the centre of
    // output pixel 0, then the source step for one output pixel to the right. For the identity at
    // 1920 x 1080 the shift would be 0.5 / 1920 and 0.5 / 1080, and the step 1 / 1920 and 0.
    const float expectedN[8] = {m[0], m[4], m[1], m[5], m[3] + (m[0] + m[1]) * 0.5f / 1920, m[7] + (m[4] + m[5]) * 0.5f / 1080,
                                m[0] / 1920, m[4] / 1080};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(n[i], expectedN[i]) << i;
    // n starts uninitialised, so zeros here show that PrepareCoefs writes the unused half of the
    // record itself.
    for (int i = 8; i < 16; ++i) EXPECT_EQ(n[i], 0.0f) << i;
    // The pixel form's shifts map pixel centres to pixel centres, as the normalised form does.
    const float expectedP[16] = {m[0], m[4], m[1], m[5], 1920 * m[3] + 0.5f * (m[0] + m[1]) - 0.5f,
                                 1080 * m[7] + 0.5f * (m[4] + m[5]) - 0.5f, m[0], m[4], 240.0f, 540.0f,
                                 16 * m[4] + 1, 1.0f, expectedN[4], expectedN[5], expectedN[6], expectedN[7]};
    // For the identity the pixel shift is 0.5 * 1 - 0.5 = 0, so pixel 0 maps to pixel 0. The last
    // four elements repeat the normalised shift and step, so the pixel record carries both forms.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p[i], expectedP[i]) << i;
    // A rotation the other way reserves rows above instead of columns to the left.
    const std::vector<float> back = Similarity(-2.0, 1.0, 0, 0);
    WarpFuseKernels::PrepareCoefs(back.data(), WarpFuseKernels::CoefsPixel, 64, 32, p);
    // The sign of m4 decides which of elements 10 and 11 grows by 16 times its size; the other
    // stays at 1. Both signs are tested because a mix-up would place the tile on the wrong side of
    // the block.
    EXPECT_FLOAT_EQ(p[10], 1.0f);
    EXPECT_FLOAT_EQ(p[11], 1 - 16 * back[4]);
}

// The expected bands fit rounding to the nearest multiple of four luma rows or two chroma rows,
// halves upwards. 5% of 1080 is 54, or 13.5 fours, which gives 56; 5% of 540 chroma rows is 27, or
// 13.5 pairs, which gives 28. The chroma band is thus half the luma band and both cover the same
// part of the picture. 1% of 32 rows is 0.32 and rounds down to no band.
TEST(WarpFuseKernelsTest, CropBandInSinglePrecision) {
    const struct {
        float crop;
        int32_t height;
        bool chroma;
        int32_t band;
    } rows[] = {{0, 1080, false, 0}, {10, 1080, false, 108}, {10, 540, true, 54}, {5, 1080, false, 56},
                {5, 540, true, 28},  {1, 32, false, 0},      {50, 32, false, 16}};
    for (const auto& row : rows)
        EXPECT_EQ(WarpFuseKernels::CalcCropDst(row.crop, row.height, row.chroma), row.band)
            << row.crop << "% of " << row.height << (row.chroma ? " chroma" : " luma");
}

TEST(WarpFuseKernelsTest, MultiplyMatrices) {
    const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    float c[4];
    WarpFuseKernels::MultiplyMatrices(a, b, c, 2);
    // Matrices are row by row and the product is a times b: 1 * 5 + 2 * 7 = 19 comes first. The
    // reversed order would start with 5 * 1 + 6 * 3 = 23.
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{19, 22, 43, 50}));
}

// ---- history ------------------------------------------------------------------------------------

class WarpHistoryTest : public warptest::WarpTest {};

// Position i of dti names the history slot to sample there. The sequence runs from position 0 up
// to the first entry that is negative or names a slot without a picture; later entries are ignored
// even when they are usable.
TEST_F(WarpHistoryTest, SequenceCountsTheLeadingUsableSlotsAndEmptySlotsEndIt) {
    TestWarpCpu warp(device_, nullptr);
    ASSERT_EQ(warp.Init(), neb::NEB_OK);
    const WarpRefPlane picture = warptest::Random(16, 8, 1, 1);
    // Slots 3, 5 and 6 stay empty, which the last two rows of the table depend on.
    for (int slot : {0, 1, 2, 4}) ASSERT_EQ(warp.StoreInputImage(slot, Plane(picture), false), neb::NEB_OK);
    const std::vector<float> coeffs = Records({Similarity(0, 1, 0, 0)});
    const struct {
        std::vector<int32_t> dti;
        int32_t numHist;
        std::vector<int32_t> frameSeq;
    } rows[] = {
        {{4, -1, 2, 1, 0, 0, 0}, 1, {4, 4, 4, 4, 4, 4, 4}},
        {{0, 1, 2, -1, 4, 4, 4}, 3, {0, 1, 2, 0, 0, 0, 0}},
        {{0, 1, 2, 4, 0, 1, 2}, 7, {0, 1, 2, 4, 0, 1, 2}},
        {{0, 1, 3, 4, 4, 4, 4}, 2, {0, 1, 0, 0, 0, 0, 0}},  // slot 3 was never stored
        {{5, 1, 2, 4, 4, 4, 4}, 7, {2, 1, 2, 4, 4, 4, 4}},  // empty position 0: the slot just stored
    };
    // In the first row -1 at position 1 ends the sequence after slot 4, although slots 2 and 1
    // follow and hold pictures. In the last row position 0 names empty slot 5, so slot 2, passed
    // below as the one just stored, takes its place and the sequence goes on to its full seven.
    for (const auto& row : rows) {
        int32_t frameSeq[7];
        float records[7 * 16];
        // Filled with ones so that the zero records expected past the end of the sequence must
        // have been written by PrepareSequence.
        std::fill_n(records, 7 * 16, 1.0f);
        const int32_t numHist = warp.PrepareSequence(false, row.dti.data(), 2, coeffs.data(), 16, 8,
                                                     WarpFuseKernels::CoefsNormalized, frameSeq, records);
        EXPECT_EQ(numHist, row.numHist);
        std::vector<int32_t> expected = row.frameSeq;
        // Positions past the count repeat the slot of position 0, so all seven still name a stored
        // picture, while their zero records mark them as unused. Element 0 itself keeps the
        // table's value, so a wrong first slot still fails.
        for (int i = numHist; i < 7; ++i) expected[i] = frameSeq[0];
        EXPECT_EQ(std::vector<int32_t>(frameSeq, frameSeq + 7), expected);
        for (int i = numHist; i < 7; ++i)
            for (int e = 0; e < 16; ++e) EXPECT_EQ(records[16 * i + e], 0.0f);
    }
}

TEST_F(WarpHistoryTest, ASlotIsRemadeWhenTheSizeChanges) {
    TestWarpCpu warp(device_, nullptr);
    ASSERT_EQ(warp.StoreInputImage(3, Plane(warptest::Random(16, 8, 1, 1)), false), neb::NEB_OK);
    // Used only for the null check. The second store replaces the plane, so this pointer must not
    // be followed afterwards; the width read from a fresh lookup shows the change.
    NEBCPlane* first = warp.GetHistoryPlane(false, 3);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(warp.StoreInputImage(3, Plane(warptest::Random(24, 8, 1, 2)), false), neb::NEB_OK);
    ASSERT_NE(warp.GetHistoryPlane(false, 3), nullptr);
    EXPECT_EQ(warp.GetHistoryPlane(false, 3)->GetWidth(), 24);
    // Luma and chroma histories are separate sets: storing luma in slot 3 leaves chroma slot 3
    // empty.
    EXPECT_EQ(warp.GetHistoryPlane(true, 3), nullptr);
    EXPECT_EQ(warp.Terminate(), neb::NEB_OK);
    EXPECT_EQ(warp.GetHistoryPlane(false, 3), nullptr);
}

// ---- kernels against the reference ----------------------------------------------------------------

// The views the kernels sample are as wide as the row's whole 32-bit units: a 1366-pixel plane
// is seen 1368 wide, its two padding columns (zero in a fresh history plane) part of the picture.
WarpRefPlane AsViewed(const WarpRefPlane& p) {
    // Rounds the row up to whole four-byte units. A luma row of 1366 bytes becomes 1368, two extra
    // columns; a chroma row of 683 pairs is also 1366 bytes and becomes 684 pairs, one extra.
    const int32_t bytes = (p.width * p.channels + 3) / 4 * 4;
    WarpRefPlane wide(bytes / p.channels, p.height, p.channels);
    for (int32_t y = 0; y < p.height; ++y)
        std::copy_n(p.data.begin() + size_t(y) * p.width * p.channels, p.width * p.channels,
                    wide.data.begin() + size_t(y) * bytes);
    return wide;
}

// Undoes AsViewed on a result: keeps the left width columns of each row, so that the reference can
// be compared with a plane read back at its real size. The width must not exceed that of the wide
// plane.
WarpRefPlane Cut(const WarpRefPlane& wide, int32_t width) {
    WarpRefPlane p(width, wide.height, wide.channels);
    for (int32_t y = 0; y < p.height; ++y)
        std::copy_n(wide.data.begin() + size_t(y) * wide.width * wide.channels, width * wide.channels,
                    p.data.begin() + size_t(y) * width * p.channels);
    return p;
}


// Pairs of helpers that run the same case twice: GpuWarp with RefWarp for a single warp, GpuFill
// with RefFill for the border fill. Both sides of a pair must get the same arguments.
class WarpKernelsTest : public warptest::WarpTest {
protected:
    // One warp kernel run on a fresh object (the first call's border mode fixes the kernel).
    WarpRefPlane GpuWarp(const WarpRefPlane& src, int32_t mode, const std::vector<float>& m, float crop,
                         const NEBFloatRect& rect) {
        TestWarpGpu warp(device_, nullptr);
        EXPECT_EQ(warp.Init(), neb::NEB_OK);
        NEBRefPtr<NEBCPlane> in = Plane(src), out = Empty(src);
        // The input is stored in slot 1, the argument after dti, and position 0 names that slot,
        // so the frame sampled is the one just passed in. Slot 1 instead of 0 would show up code
        // that confuses slots with positions.
        const int32_t dti[7] = {1, -1, -1, -1, -1, -1, -1};
        const std::vector<float> coeffs = Records({m});
        const neb::NEB_ERROR result =
            src.channels == 2 ? warp.WarpFuse(NEBCPlaneInUV(in), NEBCPlaneInUV(out), crop, dti, 1, mode, coeffs.data(), rect)
                              : warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), crop, dti, 1, mode, coeffs.data(), rect);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and do not compile
        // in a function that returns a plane.
        EXPECT_EQ(result, neb::NEB_OK);
        return Read(out, src.channels);
    }
    // Samples the source without padding, so it only suits rows that are whole four-byte units.
    // The small fixtures have 64 or 60 bytes a row in luma and chroma alike; the 1366-pixel test
    // widens the source with AsViewed and calls the reference directly.
    WarpRefPlane RefWarp(const WarpRefPlane& src, int32_t mode, const std::vector<float>& m, float crop,
                         const NEBFloatRect& rect) {
        float record[16];
        WarpFuseKernels::PrepareCoefs(m.data(), WarpFuseKernels::CoefsNormalized, src.width, src.height, record);
        return neb_test::WarpRefWarp(src, neb_test::WarpRefMode(mode), record, double(float(src.width) / float(src.height)),
                                     uint32_t(WarpFuseKernels::CalcCropDst(crop, src.height, src.channels == 2)), Rect(rect));
    }

    // The border fill over frames stored in slots 0 .. 6, `usable` of them leading the sequence;
    // the input is frames[0], stored in slot 0.
    template <class Warp>
    WarpRefPlane FillOn(Warp& warp, const std::vector<WarpRefPlane>& frames, int32_t usable,
                        const std::vector<float>& transforms, bool bicubic, float crop, const NEBFloatRect& rect) {
        const bool chroma = frames[0].channels == 2;
        // Slot 0 is left out because the fill call below stores the input, frames[0], there
        // itself.
        for (int i = 1; i < 7; ++i) EXPECT_EQ(warp.StoreInputImage(i, Plane(frames[i]), chroma), neb::NEB_OK);
        int32_t dti[7];
        // With usable = 3 this gives 0, 1, 2, -1, -1, -1, -1. All seven slots hold pictures, so it
        // is the -1 that ends the sequence, not an empty slot.
        for (int i = 0; i < 7; ++i) dti[i] = i < usable ? i : -1;
        NEBRefPtr<NEBCPlane> in = Plane(frames[0]), out = Empty(frames[0]);
        neb::NEB_ERROR result;
        // Chroma is decided first, so the bicubic flag has no effect on two-channel frames; the
        // bicubic call takes luma planes.
        if (chroma)
            result = warp.WarpFuseWithBorderFill(NEBCPlaneInUV(in), NEBCPlaneInUV(out), crop, dti, 0, transforms.data(), rect);
        else if (bicubic)
            result = warp.WarpFuseWithBorderFillBicubic(NEBCPlaneInY(in), NEBCPlaneInY(out), crop, dti, 0, transforms.data(), rect);
        else
            result = warp.WarpFuseWithBorderFill(NEBCPlaneInY(in), NEBCPlaneInY(out), crop, dti, 0, transforms.data(), rect);
        EXPECT_EQ(result, neb::NEB_OK);
        return Read(out, frames[0].channels);
    }
    WarpRefPlane GpuFill(const std::vector<WarpRefPlane>& frames, int32_t usable, const std::vector<float>& transforms,
                         bool bicubic, float crop, const NEBFloatRect& rect) {
        TestWarpGpu warp(device_, nullptr);
        return FillOn(warp, frames, usable, transforms, bicubic, crop, rect);
    }
    WarpRefPlane RefFill(const std::vector<WarpRefPlane>& frames, int32_t usable, const std::vector<float>& transforms,
                         bool bicubic, float crop, const NEBFloatRect& rect) {
        const WarpRefPlane& f0 = frames[0];
        // Coefficients and the aspect ratio below come from the real width, while the sampled
        // planes are the padded views. Using 1368 in place of 1366 here would shift the reference
        // against the kernels.
        std::vector<float> records = Normalized(transforms, f0.width, f0.height, bicubic);
        std::vector<WarpRefPlane> viewed;
        for (const WarpRefPlane& frame : frames) viewed.push_back(AsViewed(frame));
        // Repeats what PrepareSequence does past the end of the sequence: zero records here, and
        // frame 0 in place of the missing planes below. Without it the reference would get live
        // transforms for frames the kernels leave out.
        for (int i = usable; i < 7; ++i) std::fill_n(records.begin() + 16 * i, 16, 0.0f);
        std::vector<const WarpRefPlane*> planes;
        for (int i = 0; i < 7; ++i) planes.push_back(&viewed[i < usable ? i : 0]);
        const double ratio = double(float(f0.width) / float(f0.height));
        const uint32_t band = uint32_t(WarpFuseKernels::CalcCropDst(crop, f0.height, f0.channels == 2));
        if (bicubic) {
            // An object made only for its coefficient table; it needs no device.
            TestWarpCpu tables(nullptr, nullptr);
            return Cut(neb_test::WarpRefBorderFillBicubic(planes, usable, records.data(), tables.GetBicubicCoefs(), ratio,
                                                          band, Rect(rect)),
                       f0.width);
        }
        return Cut(neb_test::WarpRefBorderFill(planes, usable, records.data(), ratio, band, Rect(rect)), f0.width);
    }
};

// Luma sizes; chroma planes are half of each.
struct Fixture {
    int32_t width, height;
};
// Halved for chroma, the second gives 30 x 15 pairs, so an odd row count is covered as well.
const Fixture kSmall[] = {{64, 32}, {60, 30}};  // the second not a multiple of 8

// Each border mode with a rotation, a zoom and a shift, the first also on a narrower rectangle.
class WarpModeTest : public WarpKernelsTest {
protected:
    // Runs 16 cases for a mode: two sizes, luma and chroma, and four values of t. t = 3 wraps
    // round to transform 0, the rotation, and is the one run on the narrow rectangle. The picture
    // changes with t too.
    void Check(int mode) {
        const std::vector<float> transforms[] = {Similarity(3.7, 1, 0, 0), Similarity(0, 1.13, 0, 0),
                                                 Similarity(0, 1, 0.061, -0.043)};
        const NEBFloatRect narrow(0.1f, 0.05f, 0.9f, 0.95f);
        for (const Fixture& f : kSmall)
            for (int channels : {1, 2})
                for (int t = 0; t < 4; ++t) {
                    const NEBFloatRect& rect = t == 3 ? narrow : kFull;
                    SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " channels " << channels
                                                      << " transform " << t);
                    const WarpRefPlane src =
                        warptest::Smooth(f.width / channels, f.height / channels, channels, 0.5 * t);
                    const std::vector<float>& m = transforms[t % 3];
                    EXPECT_MATCHES_REFERENCE(GpuWarp(src, mode, m, 0, rect), RefWarp(src, mode, m, 0, rect));
                }
    }
};

// The border mode is passed as a plain number: 0 black, 1 clamp to edge, 2 mirror.
TEST_F(WarpModeTest, BlackMatchesTheReference) { Check(0); }
TEST_F(WarpModeTest, ClampToEdgeMatchesTheReference) { Check(1); }
TEST_F(WarpModeTest, MirrorMatchesTheReference) { Check(2); }

TEST_F(WarpKernelsTest, WarpKernelsMatchTheReferenceAt1366x768WithACropBand) {
    for (int channels : {1, 2}) {
        const WarpRefPlane src = warptest::Smooth(1366 / channels, 768 / channels, channels, 0.2);
        const std::vector<float> m = Similarity(1.5, 1.05, 0.01, 0.02);
        for (int mode : {0, 2}) {
            SCOPED_TRACE(::testing::Message() << "channels " << channels << " mode " << mode);
            const WarpRefPlane gpu = GpuWarp(src, mode, m, 5, kFull);
            // 1366 bytes a row is not a whole number of four-byte units, so the reference must see
            // the padded view, while the record and ratio below keep the real width. The result is
            // cut back before the comparison.
            const WarpRefPlane wide = AsViewed(src);
            float record[16];
            WarpFuseKernels::PrepareCoefs(m.data(), WarpFuseKernels::CoefsNormalized, src.width, src.height, record);
            const WarpRefPlane ref = neb_test::WarpRefWarp(
                wide, neb_test::WarpRefMode(mode), record, double(float(src.width) / float(src.height)),
                uint32_t(WarpFuseKernels::CalcCropDst(5, src.height, channels == 2)), Rect(kFull));
            EXPECT_MATCHES_REFERENCE(gpu, Cut(ref, src.width));
            // The crop band: the top rows are black.
            const int black = channels == 1 ? 0 : 128;
            // The index stays within one row, so this reads row 0 only; the remaining rows of the
            // band are covered by the comparison above. Black is 0 in luma, but 128, the neutral
            // value, in both chroma channels.
            for (int32_t x = 0; x < gpu.width * channels; ++x) EXPECT_EQ(gpu.data[x], black);
        }
    }
}

// One frame leaves nothing to fill from, three end the sequence early, and seven use it in full.
// For one and three frames the later transforms are present but must have no effect.
TEST_F(WarpKernelsTest, BorderFillMatchesTheReferenceWithOneThreeAndSevenFrames) {
    const std::vector<float> transforms = Records({Similarity(1, 1.02, 0.04, 0), Similarity(0, 1, 0.02, 0.01),
                                                   Similarity(-1, 1, -0.01, 0), Similarity(0, 1.01, 0.05, 0.02),
                                                   Similarity(2, 1, 0, 0.05), Similarity(0, 1, 0, 0),
                                                   Similarity(0, 1, 0, 0)});
    const NEBFloatRect narrow(0.05f, 0.0f, 0.95f, 1.0f);
    for (int channels : {1, 2})
        for (int usable : {1, 3, 7})
            for (const NEBFloatRect* rect : {&kFull, &narrow}) {
                SCOPED_TRACE(::testing::Message() << "channels " << channels << " frames " << usable);
                std::vector<WarpRefPlane> frames;
                // The phase grows by 0.3 a frame, so the frames differ and sampling the wrong slot
                // or the wrong order changes the result.
                for (int i = 0; i < 7; ++i) frames.push_back(warptest::Smooth(64 / channels, 32, channels, 0.3 * i));
                EXPECT_MATCHES_REFERENCE(GpuFill(frames, usable, transforms, false, 0, *rect),
                                         RefFill(frames, usable, transforms, false, 0, *rect));
            }
}

TEST_F(WarpKernelsTest, BicubicBorderFillMatchesTheReference) {
    // Only three transforms are given, so usable must not go above 3 here; a fourth frame would be
    // sampled through an all-zero transform.
    const std::vector<float> transforms =
        Records({Similarity(2, 1.05, 0.03, -0.02), Similarity(0, 1, 0.02, 0.01), Similarity(-1, 1, -0.01, 0)});
    const NEBFloatRect narrow(0.1f, 0.05f, 0.9f, 0.95f);
    // The large size brings in the padded view on the bicubic path, and the crop of 3 below adds a
    // black band to these cases.
    for (const Fixture& f : {Fixture{64, 32}, Fixture{1366, 768}})
        for (int usable : {1, 3})
            for (const NEBFloatRect* rect : {&kFull, &narrow}) {
                SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " frames " << usable);
                std::vector<WarpRefPlane> frames;
                for (int i = 0; i < 7; ++i) frames.push_back(warptest::Smooth(f.width, f.height, 1, 0.4 * i));
                EXPECT_MATCHES_REFERENCE(GpuFill(frames, usable, transforms, true, 3, *rect),
                                         RefFill(frames, usable, transforms, true, 3, *rect));
            }
}

TEST_F(WarpKernelsTest, BicubicOvershootSaturatesAndExtremeTransformsStayInTheTile) {
    // A 0/255 step zoomed by 1.3: the cubic's overshoot must saturate, never wrap into specks.
    WarpRefPlane step(64, 32, 1);
    // Near the edge the taps at phase one half can read 0, 255, 255, 255. With weights -0.075,
    // 0.575, 0.575, -0.075 that is 1.075 * 255, about 274, which must become 255; kept to eight
    // bits it would wrap to 18.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) step.data[size_t(y) * 64 + x] = x < 30 ? 0 : 255;
    std::vector<WarpRefPlane> frames(7, step);
    const std::vector<float> zoom = Records({Similarity(0, 1.3, 0, 0)});
    const WarpRefPlane gpu = GpuFill(frames, 1, zoom, true, 0, kFull);
    EXPECT_MATCHES_REFERENCE(gpu, RefFill(frames, 1, zoom, true, 0, kFull));
    // These columns lie on the bright side of the edge, where a wrapped value would be close to
    // black. The bound of 200 catches it even if the reference had the same error.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 36; x < 64; ++x) EXPECT_GE(gpu.data[size_t(y) * 64 + x], 200) << x << "," << y;
    // The border-fill ramp: where a frame's weight fades, the outer lanes' weights can drop below
    // zero; on a 0/255 picture the result must saturate like the reference, never wrap.
    std::vector<WarpRefPlane> steps;
    // (x + 3 * i) / 3 equals x / 3 + i, so the stripes are three columns wide and swap black and
    // white from one frame to the next. Blending neighbouring frames therefore mixes 0 with 255,
    // the hardest case for weights outside 0 to 1.
    for (int i = 0; i < 7; ++i) {
        WarpRefPlane stripes(64, 32, 1);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 64; ++x) stripes.data[size_t(y) * 64 + x] = ((x + 3 * i) / 3) % 2 ? 255 : 0;
        steps.push_back(stripes);
    }
    const std::vector<float> ramp = Records({Similarity(3, 1.0, 0.03, 0.02), Similarity(-2, 1, -0.02, 0.01),
                                             Similarity(1, 1.02, 0.01, -0.03)});
    EXPECT_MATCHES_REFERENCE(GpuFill(steps, 3, ramp, false, 0, kFull), RefFill(steps, 3, ramp, false, 0, kFull));
    EXPECT_MATCHES_REFERENCE(GpuFill(steps, 3, ramp, true, 0, kFull), RefFill(steps, 3, ramp, true, 0, kFull));
    // Strong rotation and zoom: taps beyond the tile are clamped into it, on both sides alike.
    const WarpRefPlane random = warptest::Random(64, 32, 1, 9);
    // Random pixels make a tap taken from the wrong place visible, where a smooth picture could
    // hide it within the tolerance.
    for (const auto& m : {Similarity(30, 1, 0, 0), Similarity(0, 0.5, 0, 0), Similarity(0, 2, 0, 0)}) {
        std::vector<WarpRefPlane> same(7, random);
        const std::vector<float> t = Records({m});
        EXPECT_MATCHES_REFERENCE(GpuFill(same, 1, t, true, 0, kFull), RefFill(same, 1, t, true, 0, kFull));
    }
}

// ---- exactness ---------------------------------------------------------------------------------

TEST_F(WarpKernelsTest, TheIdentityReproducesTheInput) {
    // With the identity, sample positions fall on pixel centres, so the results are compared for
    // equality and not within a tolerance. A half-pixel error in the shifts would blur the random
    // picture and fail at once.
    const std::vector<float> identity = Similarity(0, 1, 0, 0);
    for (int channels : {1, 2}) {
        const WarpRefPlane src = warptest::Random(64 / channels, 32, channels, 11);
        for (int mode : {1, 2}) EXPECT_EQ(GpuWarp(src, mode, identity, 0, kFull).data, src.data) << "mode " << mode;
        // Black: the last pixel pair (chroma pair) of each row and the last row pair are blackened.
        const WarpRefPlane black = GpuWarp(src, 0, identity, 0, kFull);
        // The margin left out at the right is 2 * channels * edge bytes: 2 * 1 * 2 = 4 for luma
        // and 2 * 2 * 1 = 4 for chroma. Rows are 64 bytes in both cases, so bytes 0 to 59 are
        // compared, in all rows but the last two.
        const int32_t rowBytes = src.width * channels, edge = channels == 1 ? 2 : 1;
        for (int32_t y = 0; y + 2 < src.height; ++y)
            for (int32_t x = 0; x < rowBytes - 2 * channels * edge; ++x)
                EXPECT_EQ(black.data[size_t(y) * rowBytes + x], src.data[size_t(y) * rowBytes + x]) << x << "," << y;
        std::vector<WarpRefPlane> frames(7, src);
        EXPECT_EQ(GpuFill(frames, 1, Records({identity}), false, 0, kFull).data, src.data) << "channels " << channels;
    }
    const WarpRefPlane luma = warptest::Random(64, 32, 1, 12);
    std::vector<WarpRefPlane> frames(7, luma);
    EXPECT_EQ(GpuFill(frames, 1, Records({identity}), true, 0, kFull).data, luma.data);
}

TEST_F(WarpKernelsTest, AWholePixelShiftMovesTheInput) {
    const WarpRefPlane src = warptest::Random(64, 32, 1, 13);
    // Output pixel x samples x + 4: m3 is a fraction of the width.
    const WarpRefPlane out = GpuWarp(src, 1, Similarity(0, 1, 4.0 / 64, 2.0 / 32), 0, kFull);
    // Stops at 60 columns and 30 rows, since x + 4 and y + 2 would leave the 64 x 32 source beyond
    // that and the border mode would decide the value.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 60; ++x) EXPECT_EQ(out.data[size_t(y) * 64 + x], src.At(x + 4, y + 2)) << x << "," << y;
}

TEST_F(WarpKernelsTest, TheHostPathReproducesTheInputInModesOneAndTwo) {
    const std::vector<float> identity = Records({Similarity(0, 1, 0, 0)});
    const int32_t dti[7] = {0, -1, -1, -1, -1, -1, -1};
    for (int channels : {1, 2}) {
        // 62 columns of luma or 31 pairs of chroma make rows of 62 bytes, which is not a whole
        // number of four-byte units, so the host path's handling of row ends is tested too.
        const WarpRefPlane src = warptest::Random(62 / channels, 30, channels, 14);
        for (int mode : {1, 2}) {
            // A new object for each mode, because the border mode of the first call stays in force
            // for the object.
            TestWarpCpu warp(device_, nullptr);
            NEBRefPtr<NEBCPlane> in = Plane(src), out = Empty(src);
            const neb::NEB_ERROR result =
                channels == 2 ? warp.WarpFuse(NEBCPlaneInUV(in), NEBCPlaneInUV(out), 0, dti, 0, mode, identity.data(), kFull)
                              : warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, mode, identity.data(), kFull);
            ASSERT_EQ(result, neb::NEB_OK);
            EXPECT_EQ(Read(out, channels).data, src.data) << "channels " << channels << " mode " << mode;
        }
        // Border fill with one frame as well, bicubic included for luma.
        std::vector<WarpRefPlane> frames(7, src);
        TestWarpCpu fill(device_, nullptr);
        EXPECT_EQ(FillOn(fill, frames, 1, identity, false, 0, kFull).data, src.data);
        if (channels == 1) {
            // Within one level: a position a rounding error short of a pixel takes the last phase.
            TestWarpCpu bicubic(device_, nullptr);
            // The largest difference over the plane may be one level. The last of the 128 phases
            // lies just short of the next pixel, so its weights let a little of the neighbours in.
            // The GPU path is held to equality in the test above.
            EXPECT_LE(warptest::Compare(FillOn(bicubic, frames, 1, identity, true, 0, kFull), src).most, 1);
        }
    }
}

// ---- the kernels no operation launches -------------------------------------------------------

class WarpPixelKernelsTest : public warptest::WarpTest {
protected:
    // Runs one kernel by name and returns its output buffer of pitch4 * rows 32-bit words.
    // Arguments 0 to 2 (pitch, source plane, output) are set here; the callback sets the rest,
    // starting from index 3.
    std::vector<uint32_t> Run(const char* name, NEBCPlane* src, int32_t pitch4, int32_t rows,
                              const std::function<void(neb::compute::NEBCKernel*)>& args) {
        NEBRefPtr<neb::compute::NEBCKernel> kernel = Kernel(name, neb::ProgramIdStillpixVer2WarpFuse);
        NEBRefPtr<neb::compute::NEBCBuffer> out;
        // Despite its name the buffer starts out filled with a marker word, so a word the kernel
        // does not write shows up as a mismatch against the reference.
        std::vector<uint32_t> zeros(size_t(pitch4) * rows, 0xDEADBEEF);
        EXPECT_EQ(device_->GetMemoryFactory()->CreateBuffer(uint32_t(zeros.size() * 4), zeros.data(), &out), neb::NEB_OK);
        EXPECT_EQ(kernel->SetArgInt32(0, pitch4), neb::NEB_OK);
        EXPECT_EQ(kernel->SetArgPlane(1, src), neb::NEB_OK);
        EXPECT_EQ(kernel->SetArgBuffer(2, out), neb::NEB_OK);
        args(kernel);
        // The global size has to be a multiple of the 8 x 8 group, so it is rounded up. The
        // callers' sizes, 16 x 32 and 16 x 16, already fit, so no work item lies outside the
        // output.
        const size_t local[3] = {8, 8, 1}, global[3] = {size_t((pitch4 + 7) / 8 * 8), size_t((rows + 7) / 8 * 8), 1};
        EXPECT_EQ(kernel->SetExecutionSettings(3, nullptr, global, local), neb::NEB_OK);
        EXPECT_EQ(kernel->Execute(), neb::NEB_OK);
        device_->Finish();
        std::vector<uint32_t> words(zeros.size());
        EXPECT_EQ(out->CopyToSystemMemory(uint32_t(words.size() * 4), 0, words.data(), true), neb::NEB_OK);
        return words;
    }
};

TEST_F(WarpPixelKernelsTest, WarpFuseYMatchesTheReference) {
    const WarpRefPlane src = warptest::Random(64, 32, 1, 21);
    // a is the 2 x 2 matrix and d holds four x, y offsets, one for each luma pixel packed into an
    // output word; x goes up by 1 from one to the next. cx and cy are half of the 16 words and 32
    // rows.
    const float a[4] = {0.98f, 0.05f, -0.05f, 0.98f}, d[8] = {0.3f, 0.1f, 1.3f, 0.15f, 2.3f, 0.2f, 3.3f, 0.25f};
    const float cx = 8.0f, cy = 16.0f;
    const auto words = Run("WarpFuseY", Plane(src), 16, 32, [&](neb::compute::NEBCKernel* k) {
        // Kernel arguments are positional: a takes 3 to 6, d takes 7 to 14, then cx is 15 and cy
        // 16. The order must follow the kernel's parameter list.
        int i = 3;
        for (float v : a) k->SetArgFloat(i++, v);
        for (float v : d) k->SetArgFloat(i++, v);
        k->SetArgFloat(i++, cx);
        k->SetArgFloat(i++, cy);
    });
    EXPECT_EQ(words, neb_test::WarpRefWarpFuseY(src, 16, a, d, cx, cy));
}

TEST_F(WarpPixelKernelsTest, WarpFuseUVMatchesTheReference) {
    const WarpRefPlane src = warptest::Random(32, 16, 2, 22);
    // An output word holds two chroma pairs, so d has two x, y offsets here instead of four. That
    // moves cx and cy to arguments 11 and 12.
    const float a[4] = {1.02f, -0.04f, 0.04f, 1.02f}, d[4] = {0.4f, 0.2f, 1.4f, 0.25f};
    const float cx = 8.0f, cy = 8.0f;
    const auto words = Run("WarpFuseUV", Plane(src), 16, 16, [&](neb::compute::NEBCKernel* k) {
        int i = 3;
        for (float v : a) k->SetArgFloat(i++, v);
        for (float v : d) k->SetArgFloat(i++, v);
        k->SetArgFloat(i++, cx);
        k->SetArgFloat(i++, cy);
    });
    EXPECT_EQ(words, neb_test::WarpRefWarpFuseUV(src, 16, a, d, cx, cy));
}

TEST_F(WarpPixelKernelsTest, FrameShiftYMovesWholeGroupsAndRows) {
    const WarpRefPlane src = warptest::Random(64, 32, 1, 23);
    // The luma bytes seen as four-channel texels.
    NEBRefPtr<NEBCPlane> texels;
    // 16 texels of four bytes hold the 64 luma bytes of a row, so one texel matches one 32-bit
    // output word.
    ASSERT_EQ(device_->GetMemoryFactory()->CreatePlane(neb::compute::NEBC_PLANE_RGBA, neb::compute::NEBC_UNSIGNED_INT8, 16,
                                                       32, 0, 0, nullptr, &texels),
              neb::NEB_OK);
    // The plane's pitch may be larger than 64 bytes, so the upload buffer follows that pitch and
    // the rows are copied one at a time. One copy of the whole picture would skew it whenever the
    // two differ.
    std::vector<uint8_t> bytes(size_t(texels->GetHPitch()) * 32, 0);
    for (int32_t y = 0; y < 32; ++y) std::copy_n(src.data.begin() + 64 * y, 64, bytes.begin() + size_t(y) * texels->GetHPitch());
    ASSERT_EQ(texels->CopyFromSystemMemory(uint32_t(bytes.size()), bytes.data()), neb::NEB_OK);
    // Covers both directions, and horizontal shifts that are multiples of four and ones that are
    // not.
    for (const auto& shift : {std::pair<int, int>{8, 3}, {-6, -2}, {3, 0}}) {
        const auto words = Run("FrameShiftY", texels, 16, 32, [&](neb::compute::NEBCKernel* k) {
            k->SetArgInt32(3, shift.first);
            k->SetArgInt32(4, shift.second);
        });
        EXPECT_EQ(words, neb_test::WarpRefFrameShiftY(src, 16, shift.first, shift.second)) << shift.first;
    }
}

// ---- bad input ---------------------------------------------------------------------------------

TEST_F(WarpKernelsTest, BadInputIsRefusedByBothPaths) {
    const WarpRefPlane luma = warptest::Random(64, 32, 1, 30), other = warptest::Random(32, 32, 1, 31);
    const std::vector<float> coeffs = Records({Similarity(0, 1, 0, 0)});
    const int32_t dti[7] = {0, -1, -1, -1, -1, -1, -1};
    // Held through the base class, so the GPU and host objects must give the same error code for
    // the same call.
    std::unique_ptr<WarpFuseKernels> objects[] = {std::make_unique<TestWarpGpu>(device_, nullptr),
                                                  std::make_unique<TestWarpCpu>(device_, nullptr)};
    for (auto& warp : objects) {
        // small is 32 x 32 against an input of 64 x 32, so it differs in width alone.
        NEBRefPtr<NEBCPlane> in = Plane(luma), out = Empty(luma), small = Empty(other);
        EXPECT_EQ(warp->WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(small), 0, dti, 0, 1, coeffs.data(), kFull),
                  neb::NEB_INVALID_PARAM);
        EXPECT_EQ(warp->WarpFuseWithBorderFill(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, nullptr, 0, coeffs.data(), kFull),
                  neb::NEB_INVALID_PARAM);
        EXPECT_EQ(warp->WarpFuseWithBorderFillBicubic(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, nullptr, kFull),
                  neb::NEB_INVALID_PARAM);
        // Slot 9 lies outside the seven history slots, 0 to 6; the planes and pointers are valid,
        // so the slot alone causes the refusal.
        EXPECT_EQ(warp->WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 9, 1, coeffs.data(), kFull),
                  neb::NEB_INVALID_PARAM);
        EXPECT_EQ(warp->WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(NEBRefPtr<NEBCPlane>()), 0, dti, 0, 1, coeffs.data(), kFull),
                  neb::NEB_INVALID_PARAM);
        // A chroma plane handed in as luma (the typed reference's own check reports it first).
        NEBRefPtr<NEBCPlane> uv = Plane(warptest::Random(32, 32, 2, 32));
        // A real two-channel plane must still be accepted after the refusals above, which shows
        // that they leave the object usable.
        EXPECT_EQ(warp->WarpFuseWithBorderFill(NEBCPlaneInUV(uv), NEBCPlaneInUV(Empty(warptest::Random(32, 32, 2, 33))),
                                               0, dti, 0, coeffs.data(), kFull),
                  neb::NEB_OK);
        EXPECT_EQ(warp->WarpFuse(NEBCPlaneInUV(in), NEBCPlaneInUV(out), 0, dti, 0, 1, coeffs.data(), kFull),
                  neb::NEB_INVALID_PARAM);
        // A never-stored slot at position 0 samples the frame just stored.
        const int32_t empty[7] = {5, 6, -1, -1, -1, -1, -1};
        EXPECT_EQ(warp->WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, empty, 2, 1, coeffs.data(), kFull), neb::NEB_OK);
        EXPECT_EQ(Read(out, 1).data, luma.data);
    }
}

}  // namespace
