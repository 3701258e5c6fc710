// The dynamic-contrast curve against its double-precision reference, per entry within 1e-4:
// the edge cases (empty histogram, one populated bin, filter strength 0, linear strength 1,
// protection off, a run reaching bin 255) and random histograms over several frames, and the
// smoothing factor of a scene cut at 3840 x 2160.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DynamicContrast/dynamiccontrastalgorithm.h"
#include "dc_reference.h"

namespace {

using neb::compute::TalvorDynamicContrastVer2Algorithm;
using Histogram = std::vector<uint32_t>;

// The pixel count is kept apart from the histogram because the two need not agree: the empty case
// has 1000 pixels and no counted sample.
struct Case {
    std::string name;
    Histogram hist;
    int32_t pixels;
    neb_test::DcRefSettings settings;
};

// Out-of-range levels are clamped and not dropped, so the bins add up to `samples`; a level of
// 262.3 is counted in bin 255. The seed makes a run repeatable, but the standard does not fix the
// algorithm of normal_distribution, so expected values should come from the reference and not from
// numbers noted down.
Histogram Gaussian(double mean, double deviation, int32_t samples, uint32_t seed) {
    Histogram hist(256, 0u);
    std::mt19937 random(seed);
    std::normal_distribution<double> level(mean, deviation);
    for (int32_t i = 0; i < samples; ++i) ++hist[static_cast<size_t>(std::clamp(std::lround(level(random)), 0L, 255L))];
    return hist;
}

// Compares one Process of a fresh algorithm, and the state it leaves, with the reference.
void ExpectLikeReference(TalvorDynamicContrastVer2Algorithm& algorithm, neb_test::RefDCCurve& reference,
                         const Case& c) {
    SCOPED_TRACE(c.name);
    algorithm.Process(c.hist.data(), c.pixels, static_cast<float>(c.settings.filterStrength),
                      static_cast<float>(c.settings.linearStrength), c.settings.protection);
    reference.Process(c.hist.data(), c.pixels, c.settings);
    // The delta is rebuilt from this histogram alone, while `reference` carries its state from
    // frame to frame. A mismatch in the delta therefore points at the curve, and one in the table
    // or gain alone points at the state.
    const std::vector<double> delta = neb_test::RefDCBuildCurve(c.hist.data(), c.pixels, c.settings);
    float lut[256];
    algorithm.GetLut(lut);
    for (int j = 0; j < 256; ++j) {
        // The algorithm works in float and the reference in double. Near 255 neighbouring floats
        // are about 1.5e-5 apart, so the tolerance leaves room for several rounding steps.
        EXPECT_NEAR(algorithm.GetDelta()[j], delta[j], 1e-4) << "delta " << j;
        EXPECT_NEAR(lut[j], reference.Lut()[j], 1e-4) << "lut " << j;
    }
    EXPECT_NEAR(algorithm.GetGainTarget(), neb_test::RefDCGainTarget(c.hist.data(), c.pixels, delta), 1e-4);
    EXPECT_NEAR(algorithm.GetGain(), reference.Gain(), 1e-4);
}

// Each case gets a new algorithm and a new reference, so no smoothing or gain from the case before
// reaches it.
TEST(DynamicContrastAlgorithmTest, EdgeCasesMatchTheReference) {
    std::vector<Case> cases;
    cases.push_back({"empty", Histogram(256, 0u), 1000, {}});
    Histogram one(256, 0u);
    one[128] = 1000;
    cases.push_back({"one bin", one, 1000, {}});
    const Histogram picture = Gaussian(125, 15, 640 * 360, 1);
    cases.push_back({"filter strength 0", picture, 640 * 360, {0.0, 0.5, true}});
    cases.push_back({"linear strength 1", picture, 640 * 360, {1.0, 1.0, true}});
    cases.push_back({"protection off", picture, 640 * 360, {1.0, 0.5, false}});
    // The mean lies one deviation below 255, so a good part of the samples is clamped into the
    // last bin and the populated range runs up to the end of the table.
    Histogram bright = Gaussian(235, 20, 640 * 360, 2);
    cases.push_back({"run reaching 255", bright, 640 * 360, {}});
    cases.push_back({"dark", Gaussian(30, 10, 640 * 360, 3), 640 * 360, {}});
    for (const Case& c : cases) {
        TalvorDynamicContrastVer2Algorithm algorithm;
        neb_test::RefDCCurve reference;
        ExpectLikeReference(algorithm, reference, c);
    }
}

// Exact comparison is possible because whole numbers up to 255 have exact float values. With
// nothing counted the gain stays at its starting 0 although the target is 1; the filter clamps
// such a gain to 0.8 before using it.
TEST(DynamicContrastAlgorithmTest, EmptyHistogramKeepsIdentityAndZeroGain) {
    TalvorDynamicContrastVer2Algorithm algorithm;
    const Histogram empty(256, 0u);
    algorithm.Process(empty.data(), 640 * 360, 1.0f, 0.5f, true);
    float lut[256];
    algorithm.GetLut(lut);
    for (int j = 0; j < 256; ++j) EXPECT_EQ(lut[j], static_cast<float>(j));
    EXPECT_EQ(algorithm.GetGain(), 0.0f);
    EXPECT_EQ(algorithm.GetGainTarget(), 1.0f);
}

// A single Process is enough here: at strength 0 the table is exactly the identity, even though
// the histogram is well populated.
TEST(DynamicContrastAlgorithmTest, FilterStrengthZeroConvergesToTheIdentity) {
    TalvorDynamicContrastVer2Algorithm algorithm;
    const Histogram picture = Gaussian(125, 15, 640 * 360, 4);
    algorithm.Process(picture.data(), 640 * 360, 0.0f, 0.5f, true);
    float lut[256];
    algorithm.GetLut(lut);
    for (int j = 0; j < 256; ++j) EXPECT_EQ(lut[j], static_cast<float>(j));
    EXPECT_EQ(algorithm.GetGainTarget(), 1.0f);
}

// One algorithm and one reference live through all 40 frames, so an error in the carried state
// would build up and show. Pixel count, histogram shape and settings change with each frame.
TEST(DynamicContrastAlgorithmTest, RandomHistogramsOverFramesMatchTheReference) {
    std::mt19937 random(77);
    TalvorDynamicContrastVer2Algorithm algorithm;
    neb_test::RefDCCurve reference;
    for (int frame = 0; frame < 40; ++frame) {
        const int32_t pixels = 1000 + static_cast<int32_t>(random() % 400000);
        Case c;
        c.name = "frame " + std::to_string(frame);
        c.pixels = pixels;
        if (frame % 3 == 0) {
            // Arbitrary bins, up to the sample count.
            c.hist.assign(256, 0u);
            int32_t left = pixels;
            for (int i = 0; i < 256 && left > 0; ++i) {
                // Takes at most an eighth of what is left, so the sum cannot pass `pixels`: with
                // 4000 left, n lies between 0 and 500. Samples may remain uncounted, and one bin
                // may be hit several times.
                const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(left / 8 + 1));
                c.hist[static_cast<size_t>(random() % 256)] += static_cast<uint32_t>(n);
                left -= n;
            }
        } else {
            c.hist = Gaussian(20.0 + random() % 216, 2.0 + random() % 40, pixels, static_cast<uint32_t>(frame));
        }
        // Hundredths from 0.00 to 1.00, both ends included, so the edge strengths can also come up
        // in the middle of a sequence.
        c.settings.filterStrength = (random() % 101) / 100.0;
        c.settings.linearStrength = (random() % 101) / 100.0;
        c.settings.protection = random() % 2;
        ExpectLikeReference(algorithm, reference, c);
    }
}

// 256 x sad would be about 4.2e9 at this size: past any 32-bit integer.
TEST(DynamicContrastAlgorithmTest, SceneCutAt2160pIsFollowedAtOnce) {
    // The two histograms share no bin, so their absolute differences add up to 2 x 8294400 =
    // 16588800. Times 256 that is 4246732800, well above the signed 32-bit maximum of 2147483647.
    const int32_t pixels = 3840 * 2160;
    Histogram dark(256, 0u), bright(256, 0u);
    dark[40] = static_cast<uint32_t>(pixels);
    bright[200] = static_cast<uint32_t>(pixels);
    TalvorDynamicContrastVer2Algorithm algorithm;
    algorithm.Process(dark.data(), pixels, 1.0f, 0.5f, true);
    // The first histogram is taken over whole, with nothing blended in, which gives the cut a
    // known starting point.
    EXPECT_EQ(algorithm.GetSmoothedHistogram()[40], static_cast<uint32_t>(pixels));
    algorithm.Process(bright.data(), pixels, 1.0f, 0.5f, true);
    EXPECT_EQ(algorithm.SmoothingFactor(), 0);  // after the adoption: the same as the smoothed
    EXPECT_EQ(algorithm.GetSmoothedHistogram()[200], static_cast<uint32_t>(pixels));
    // Nothing of the dark frame may remain: a partial blend would leave a share of the pixels in
    // bin 40.
    EXPECT_EQ(algorithm.GetSmoothedHistogram()[40], 0u);
    float lut[256];
    algorithm.GetLut(lut);
    // Built from the bright histogram alone, so the table has to reach its new shape within the
    // frame of the cut.
    const std::vector<double> delta = neb_test::RefDCBuildCurve(bright.data(), pixels, {});
    for (int j = 0; j < 256; ++j) EXPECT_NEAR(lut[j], j + delta[j], 1e-4) << j;
}

}  // namespace
