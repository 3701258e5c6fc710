// What edge and detail enhancement do to a picture: a synthetic pattern of bars, a checkerboard
// and a diagonal edge at levels 50 and 180, blurred by a 5-tap binomial filter in both
// directions, gains sharpness (the mean absolute difference of horizontal neighbours) and, for
// the detail filter, comes closer to the unblurred pattern, while the output leaves the pattern's
// range by a bounded overshoot. Flat noise and the neutral settings pass unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "DetailEnhancement/detailenhancementfilter.h"
#include "EdgeEnhancement/edgeenhancementfilter.h"
#include "enhancement_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

const int32_t kWidth = 128, kHeight = 64;
// The levels leave room on both sides, so the overshoots allowed below stay inside a byte: 40
// beyond them spans 10 to 220, and nothing is hidden by clipping at 0 or 255.
const int kLow = 50, kHigh = 180;

// Bars 8 wide on the left, an 8 x 8 checkerboard in the middle, a diagonal edge on the right.
RefNV12 Pattern() {
    RefNV12 picture(kWidth, kHeight, 0, 128);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            bool high;
            // Bars start low, with columns 8 to 15 high. The region ends at 43, not at a multiple
            // of 8, so its last high bar keeps only columns 40 to 42.
            if (x < 43)
                high = (x / 8) % 2 == 1;
            else if (x < 86)
                high = ((x / 8) + (y / 8)) % 2 == 1;
            else
                high = (x - 86) > y;
            picture.y.At(x, y) = static_cast<uint8_t>(high ? kHigh : kLow);
        }
    return picture;
}

// The luma filtered by (1 4 6 4 1) / 16 along rows, then along columns, edges repeated.
RefNV12 Blurred(const RefNV12& sharp) {
    const int weights[5] = {1, 4, 6, 4, 1};
    // The row pass keeps its sums undivided, up to 16 * 180 = 2880, so rounding happens once,
    // after both passes.
    std::vector<int> rows(sharp.y.data.size());
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            int sum = 0;
            for (int d = -2; d <= 2; ++d) sum += weights[d + 2] * sharp.y.At(std::clamp(x + d, 0, kWidth - 1), y);
            rows[static_cast<size_t>(y) * kWidth + x] = sum;
        }
    // Copying the whole picture carries the chroma over unblurred; only luma is rewritten below.
    RefNV12 blurred = sharp;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            int sum = 0;
            for (int d = -2; d <= 2; ++d)
                sum += weights[d + 2] * rows[static_cast<size_t>(std::clamp(y + d, 0, kHeight - 1)) * kWidth + x];
            // Both passes together weigh 16 * 16 = 256, and adding 128 rounds to nearest. A flat
            // area of 180 gives (46080 + 128) / 256 = 180, so flat parts keep their level.
            blurred.y.At(x, y) = static_cast<uint8_t>((sum + 128) / 256);
        }
    return blurred;
}

// A monotone ramp sums to its full height however wide it is, 130 for a step from 50 to 180. The
// measure therefore rises mainly through swings added beside an edge, which is why the tests bound
// the overshoot as well.
double Sharpness(const RefNV12& picture) {
    double sum = 0.0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x + 1 < kWidth; ++x) sum += std::abs(picture.y.At(x + 1, y) - picture.y.At(x, y));
    return sum / (static_cast<double>(kWidth - 1) * kHeight);
}

// How far the luma leaves the pattern's levels.
int Overshoot(const RefNV12& picture) {
    const auto [low, high] = std::minmax_element(picture.y.data.begin(), picture.y.data.end());
    // The worse side counts, not the sum: a luma range of 30 to 190 gives max(0, 10, 20) = 20. The
    // 0 covers pictures that stay inside the levels.
    return std::max({0, *high - kHigh, kLow - *low});
}

// Luma only, and b must hold at least as many samples as a. Equal planes would divide by zero, so
// this is for pictures that differ.
double Psnr(const RefNV12& a, const RefNV12& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.y.data.size(); ++i) {
        const double d = a.y.data[i] - b.y.data[i];
        sum += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / a.y.data.size()));
}

class EnhancementQualityTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    template <class Filter>
    RefNV12 Run(Filter* filter, const RefNV12& picture) {
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBCSurface* out = nullptr;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        // Execute hands over a reference. `held` takes its own before that one is released, which
        // keeps the surface alive until the download is done.
        NEBRefPtr<NEBCSurface> held(out);
        if (out) out->Release();
        return noisetest::Download(device_, out, picture.y.width, picture.y.height);
    }
    template <class Filter>
    NEBRefPtr<Filter> Make(const wchar_t* name = nullptr, int64_t value = 0) {
        NEBRefPtr<Filter> filter(new Filter(device_));
        // The property is set before Init; without a name the filter keeps its defaults. Failures
        // are EXPECTs because ASSERT macros need a function returning void.
        if (name) {
            EXPECT_EQ(filter->SetProperty(name, value), neb::NEB_OK);
        }
        EXPECT_EQ(filter->Init(), neb::NEB_OK);
        return filter;
    }
};

TEST_F(EnhancementQualityTest, EdgeEnhancementSharpensWithBoundedOvershoot) {
    const RefNV12 blurred = Blurred(Pattern());
    for (const int64_t type : {0, 1}) {
        SCOPED_TRACE(type);
        NEBRefPtr<neb::compute::EdgeEnhancementFilter> filter =
            Make<neb::compute::EdgeEnhancementFilter>(L"EdgeEnhancementKernelType", type);
        const RefNV12 out = Run(cmtest::Raw(filter), blurred);
        EXPECT_GE(Sharpness(out), 1.5 * Sharpness(blurred));
        EXPECT_LE(Overshoot(out), 40);
        RecordProperty("sharpness_ratio", std::to_string(Sharpness(out) / Sharpness(blurred)));
        RecordProperty("overshoot", Overshoot(out));
        // Strength 1 is the neutral setting. It is changed on the filter that has just run, so the
        // next Execute must pick it up without another Init.
        ASSERT_EQ(filter->SetProperty(L"Strength", int64_t{1}), neb::NEB_OK);
        EXPECT_EQ(Run(cmtest::Raw(filter), blurred).y.data, blurred.y.data);
    }
}

TEST_F(EnhancementQualityTest, EdgeEnhancementLeavesFlatNoiseAlone) {
    RefNV12 noisy(kWidth, kHeight, 0, 128);
    std::mt19937 random(17);
    // Samples lie in 95 to 105. The engine's sequence is fixed by the C++ standard, so seed 17
    // makes the same noise on each platform.
    for (uint8_t& sample : noisy.y.data) sample = static_cast<uint8_t>(100 + static_cast<int>(random() % 11) - 5);
    NEBRefPtr<neb::compute::EdgeEnhancementFilter> filter =
        Make<neb::compute::EdgeEnhancementFilter>(L"Strength", int64_t{100});
    EXPECT_EQ(Run(cmtest::Raw(filter), noisy).y.data, noisy.y.data);
}

TEST_F(EnhancementQualityTest, DetailEnhancementRestoresDetailWithBoundedOvershoot) {
    const RefNV12 sharp = Pattern(), blurred = Blurred(sharp);
    NEBRefPtr<neb::compute::DetailEnhancementFilter> defaults = Make<neb::compute::DetailEnhancementFilter>();
    const RefNV12 out = Run(cmtest::Raw(defaults), blurred);
    // A gain of 1 dB means the mean squared error against the unblurred pattern falls by about a
    // fifth.
    EXPECT_GE(Psnr(out, sharp), Psnr(blurred, sharp) + 1.0);
    EXPECT_LE(Overshoot(out), 12);
    RecordProperty("psnr_gain", std::to_string(Psnr(out, sharp) - Psnr(blurred, sharp)));
    RecordProperty("overshoot", Overshoot(out));

    NEBRefPtr<neb::compute::DetailEnhancementFilter> preset4 =
        Make<neb::compute::DetailEnhancementFilter>(L"Preset", int64_t{4});
    // Preset 4 must sharpen more than the default settings on the same input; its overshoot is not
    // bounded here.
    EXPECT_GT(Sharpness(Run(cmtest::Raw(preset4), blurred)), Sharpness(out));
}

}  // namespace
