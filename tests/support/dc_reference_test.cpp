// The dynamic-contrast reference on hand-computed cases: the dither words, the histogram window,
// the table pass (identity and a half-way entry), the chroma gain, and the curve's edge cases
// (empty histogram, one populated bin, runs for the chroma gain, the smoothing factor of a cut at
// 3840 x 2160). The kernels and the host algorithm are compared with it in tests/primitives-vq.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dc_reference.h"

namespace {

using neb_test::DcRefImage;
using neb_test::kDcRefBins;

struct Bytes {
    Bytes(int32_t texels, int32_t rows, int32_t padding = 4)
        : pitch(texels * 4 + padding), data(static_cast<size_t>(pitch) * rows, 0) {
        image.data = data.data();
        image.pitch = pitch;
        image.width = texels;
        image.height = rows;
    }
    uint8_t& At(int32_t byte, int32_t row) { return data[static_cast<size_t>(row) * pitch + byte]; }
    int32_t pitch;
    std::vector<uint8_t> data;
    DcRefImage image;
};

TEST(DcReferenceTest, DitherWordsOfKnownItems) {
    const struct {
        uint32_t g0, g1, s0, s1;
        int bytes[4];
    } cases[] = {
        {0, 0, 32, 128, {0, 0, 0, 0}},
        {1, 0, 32, 128, {235, 77, 18, 36}},
        {5, 7, 352, 128, {108, 43, 150, 222}},
        {31, 127, 32, 128, {140, 18, 146, 177}},
    };
    for (const auto& c : cases) {
        float dither[4];
        neb_test::RefDCDither(c.g0, c.g1, c.s0, c.s1, dither);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(dither[b], c.bytes[b] / 256.0f) << c.g0 << "," << c.g1 << " byte " << b;
    }
}

TEST(DcReferenceTest, HistogramCountsEveryByteOfTheWindow) {
    Bytes picture(3, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 12; ++x) picture.At(x, y) = static_cast<uint8_t>(x < 4 ? 10 : 200);
    picture.At(12, 0) = 77;  // padding: outside the texels
    uint32_t bins[kDcRefBins];
    neb_test::RefDCHistogram(picture.image, 0, 0, bins);
    EXPECT_EQ(bins[10], 16u);
    EXPECT_EQ(bins[200], 32u);
    EXPECT_EQ(bins[77], 0u);
    neb_test::RefDCHistogram(picture.image, 1, 3, bins);
    EXPECT_EQ(bins[10], 0u);
    EXPECT_EQ(bins[200], 8u);
    neb_test::RefDCHistogram(picture.image, 3, 0, bins);
    EXPECT_EQ(bins[200], 0u);
}

TEST(DcReferenceTest, TablePassIdentityAndHalfWayEntry) {
    Bytes picture(2, 3), out(2, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 8; ++x) picture.At(x, y) = static_cast<uint8_t>(y * 8 + x == 0 ? 99 : 40 * y + x);
    float identity[kDcRefBins], half[kDcRefBins];
    for (int j = 0; j < kDcRefBins; ++j) identity[j] = half[j] = static_cast<float>(j);
    neb_test::RefDCLut(picture.image, identity, 0, 0, 32, 128, out.data.data(), out.pitch);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(out.At(x, y), picture.At(x, y));

    // Item (1, 0) of a 32 x 128 launch has dither bytes 235, 77, 18, 36: byte 0 rounds up, the
    // others down. Window from texel 1: texel 0 stays as it was (0 here).
    half[99] = 99.5f;
    for (int32_t x = 4; x < 8; ++x) picture.At(x, 0) = 99;
    Bytes shifted(2, 3);
    neb_test::RefDCLut(picture.image, half, 0, 0, 32, 128, shifted.data.data(), shifted.pitch);
    EXPECT_EQ(shifted.At(0, 0), 99);  // item (0, 0): no dither
    EXPECT_EQ(shifted.At(4, 0), 100);
    EXPECT_EQ(shifted.At(5, 0), 99);
    Bytes window(2, 3);
    neb_test::RefDCLut(picture.image, half, 1, 0, 32, 128, window.data.data(), window.pitch);
    EXPECT_EQ(window.At(0, 0), 0);
    EXPECT_EQ(window.At(4, 0), 99);  // written by item (0, 0)
}

TEST(DcReferenceTest, ChromaGain) {
    Bytes picture(1, 2), out(1, 2);
    const uint8_t values[4] = {228, 20, 128, 0};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t b = 0; b < 4; ++b) picture.At(b, y) = values[b];
    neb_test::RefDCGainUV(picture.image, 1.2f, 0, 0, out.data.data(), out.pitch);
    EXPECT_EQ(out.At(0, 0), 248);
    EXPECT_EQ(out.At(1, 0), 0);
    EXPECT_EQ(out.At(2, 0), 128);
    neb_test::RefDCGainUV(picture.image, 1.0f, 0, 1, out.data.data(), out.pitch);
    for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(out.At(b, 1), values[b]);
    Bytes untouched(1, 2);
    neb_test::RefDCGainUV(picture.image, 1.2f, 1, 0, untouched.data.data(), untouched.pitch);
    EXPECT_EQ(untouched.At(0, 0), 0);
}

TEST(DcReferenceTest, EmptyHistogramGivesTheIdentity) {
    const uint32_t hist[kDcRefBins] = {};
    const std::vector<double> d = neb_test::RefDCBuildCurve(hist, 1000, neb_test::DcRefSettings());
    for (double v : d) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(neb_test::RefDCGainTarget(hist, 1000, d), 1.0);
    neb_test::RefDCCurve curve;
    curve.Process(hist, 1000, neb_test::DcRefSettings());
    EXPECT_EQ(curve.LastFactor(), 0);
    for (int j = 0; j < kDcRefBins; ++j) EXPECT_EQ(curve.Lut()[j], j);
    EXPECT_EQ(curve.Gain(), 0.0);
}

// 1000 samples in bin 128: the clip limit is 6, the excess 994 gives 4 to each level of the
// video range, so bin 128 holds 10 of 870. The equalised deviation peaks at bin 128 with
// 442 x 216 / 870 - 108, the amplitude is (215 x 0.15 / 2) x 1 / (3 x 16.125) = 1/3, so every
// deviation is scaled by (1/3) / peak; level 235 keeps 1 x that scale (neither tent nor blend
// reach it), and the levels outside the video range stay 0.
TEST(DcReferenceTest, OnePopulatedBin) {
    uint32_t hist[kDcRefBins] = {};
    hist[128] = 1000;
    neb_test::DcRefSettings settings;
    settings.protection = false;
    settings.linearStrength = 1.0;
    const std::vector<double> d = neb_test::RefDCBuildCurve(hist, 1000, settings);
    const double peak = 442.0 * 216.0 / 870.0 - 108.0;
    const double scale = (1.0 / 3.0) / peak;
    EXPECT_NEAR(d[235], scale, 1e-12);
    for (int j = 0; j < 20; ++j) EXPECT_EQ(d[j], 0.0);
    for (int j = 236; j < kDcRefBins; ++j) EXPECT_EQ(d[j], 0.0);
    // The mean shift is 1/3, clamped to half the amplitude: B = 1/6; the pivot is 128, where the
    // tent has risen to B x 107 / 108.
    EXPECT_NEAR(d[128], 1.0 / 3.0 - (1.0 / 6.0) * 107.0 / 108.0, 1e-12);
    EXPECT_NEAR(d[21], (8.0 * 216.0 / 870.0 - 1.0) * scale, 1e-12);
    settings.linearStrength = 0.5;
    const std::vector<double> half = neb_test::RefDCBuildCurve(hist, 1000, settings);
    EXPECT_NEAR(half[128], d[128] / 2, 1e-12);
    EXPECT_EQ(half[235], d[235]);
}

TEST(DcReferenceTest, GainTargetOfRuns) {
    uint32_t hist[kDcRefBins] = {};
    std::vector<double> d(kDcRefBins, 0.0);
    // Clip limit 6 at 1000 samples. One run of three bins: mean 1, deviation (1 + 2 + 1) / 9.
    hist[100] = hist[101] = hist[102] = 300;
    d[101] = 3.0;
    // A lone bin is no run.
    hist[150] = 50;
    d[150] = 10.0;
    EXPECT_NEAR(neb_test::RefDCGainTarget(hist, 1000, d), 900.0 * 4.0 / 9.0 / 901.0 + 1.0, 1e-12);
    // A run reaching bin 255 counts bin 255 with 7 more samples.
    uint32_t top[kDcRefBins] = {};
    top[254] = 100;
    std::vector<double> dt(kDcRefBins, 0.0);
    dt[254] = 2.0;
    EXPECT_NEAR(neb_test::RefDCGainTarget(top, 1000, dt), 107.0 * 0.5 / 108.0 + 1.0, 1e-12);
}

TEST(DcReferenceTest, SmoothingFactorOfACutAt2160p) {
    const int32_t pixels = 3840 * 2160;
    uint32_t hist[kDcRefBins] = {};
    int64_t smoothed[kDcRefBins] = {};
    hist[200] = static_cast<uint32_t>(pixels);
    smoothed[50] = pixels;
    EXPECT_EQ(neb_test::RefDCSmoothingFactor(hist, smoothed, pixels), 256);
    smoothed[50] = pixels - 2 * 32400;
    smoothed[200] = 2 * 32400;
    // sad = 2 x (N - 64800): still above a whole picture.
    EXPECT_EQ(neb_test::RefDCSmoothingFactor(hist, smoothed, pixels), 256);
    smoothed[50] = 32400;
    smoothed[200] = pixels - 32400;
    EXPECT_EQ(neb_test::RefDCSmoothingFactor(hist, smoothed, pixels), 256 * 64800 / pixels);
}

TEST(DcReferenceTest, FirstRealHistogramIsAdoptedAtOnce) {
    uint32_t hist[kDcRefBins] = {};
    for (int j = 60; j < 190; ++j) hist[j] = 100;
    const int32_t pixels = 130 * 100;
    neb_test::RefDCCurve curve;
    curve.Process(hist, pixels, neb_test::DcRefSettings());
    EXPECT_EQ(curve.LastFactor(), 256);
    const std::vector<double> d = neb_test::RefDCBuildCurve(hist, pixels, neb_test::DcRefSettings());
    for (int j = 0; j < kDcRefBins; ++j) EXPECT_DOUBLE_EQ(curve.Lut()[j], j + d[j]);
    EXPECT_DOUBLE_EQ(curve.Gain(), neb_test::RefDCGainTarget(hist, pixels, d));
    // The same histogram again: nothing moves.
    const std::vector<double> before = curve.Lut();
    curve.Process(hist, pixels, neb_test::DcRefSettings());
    EXPECT_EQ(curve.LastFactor(), 0);
    EXPECT_EQ(curve.Lut(), before);
}

}  // namespace
