// Dynamic contrast on a synthetic clip made here: 640 x 360, luma drawn around 125 with a
// standard deviation of 15, chroma at a fixed moderate saturation, five frames, default
// settings. From the second frame on (the first gets the identity curve) the contrast must
// rise clearly while the mean level stays, and the chroma must be scaled by the gain the filter
// applied. With no filter strength the curve is the identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "DynamicContrast/dynamiccontrastfilter.h"
#include "noise_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::DynamicContrastFilter;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

const int32_t kWidth = 640, kHeight = 360;
// U is 152 and V is 110, on opposite sides of the neutral 128. Even at a gain of 1.2 they reach
// only about 156.8 and 106.4, far from clamping, so the gain can be read back from them.
const int kU = 128 + 24, kV = 128 - 18;

RefNV12 Frame(uint32_t seed) {
    RefNV12 picture(kWidth, kHeight);
    std::mt19937 random(seed);
    std::normal_distribution<double> level(125.0, 15.0);
    // Clamped before the cast, because a value outside 0 to 255 would otherwise wrap to the far
    // end of the range.
    for (auto& byte : picture.y.data) byte = static_cast<uint8_t>(std::clamp(std::lround(level(random)), 0L, 255L));
    for (size_t i = 0; i < picture.uv.data.size(); i += 2) {
        picture.uv.data[i] = kU;
        picture.uv.data[i + 1] = kV;
    }
    return picture;
}

struct Measures {
    double mean = 0.0, deviation = 0.0;
    int spread = 0;  // 95th minus 5th percentile
};

// The deviation is the root of the mean square less the squared mean: half 110 and half 140 give
// 15850 - 15625 = 225, so 15. The luma must not be empty, as its size is a divisor.
Measures Measure(const std::vector<uint8_t>& luma) {
    Measures m;
    double sum = 0.0, squares = 0.0;
    std::vector<int> counts(256, 0);
    for (uint8_t v : luma) {
        sum += v;
        squares += static_cast<double>(v) * v;
        ++counts[v];
    }
    const double n = static_cast<double>(luma.size());
    m.mean = sum / n;
    m.deviation = std::sqrt(squares / n - m.mean * m.mean);
    // Returns the lowest level at which the running count reaches the share p. For 230400 samples
    // the 5th percentile is the level where 11520 are reached, the 95th where 218880 are.
    const auto percentile = [&](double p) {
        double seen = 0.0;
        for (int v = 0; v < 256; ++v) {
            seen += counts[static_cast<size_t>(v)];
            if (seen >= p * n) return v;
        }
        return 255;
    };
    m.spread = percentile(0.95) - percentile(0.05);
    return m;
}

class DynamicContrastQualityTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    RefNV12 Run(DynamicContrastFilter* filter, const RefNV12& picture) {
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBRefPtr<NEBCSurface> out;
        // EXPECT rather than ASSERT, since a fatal GoogleTest assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        return noisetest::Download(device_, out, kWidth, kHeight);
    }
};

TEST_F(DynamicContrastQualityTest, ContrastRisesMeanStaysChromaFollowsTheGain) {
    // One filter serves the whole clip. Made anew for each frame, it would treat every picture as
    // a first frame and never show a raised contrast.
    NEBRefPtr<DynamicContrastFilter> filter(new DynamicContrastFilter(device_));
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    for (uint32_t frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        // Each frame has its own seed: different noise with the same distribution, so the
        // statistics stay steady while the pixels change.
        const RefNV12 picture = Frame(frame + 1);
        const RefNV12 out = Run(filter, picture);
        const Measures before = Measure(picture.y.data), after = Measure(out.y.data);
        if (frame == 0) {
            EXPECT_EQ(out.y.data, picture.y.data);
            continue;
        }
        EXPECT_GE(after.deviation, 1.15 * before.deviation) << before.deviation << " -> " << after.deviation;
        EXPECT_GE(after.spread, 1.15 * before.spread) << before.spread << " -> " << after.spread;
        EXPECT_LE(std::fabs(after.mean - before.mean), 2.0) << before.mean << " -> " << after.mean;
        // Read after Run and before the next frame, so that it is the gain belonging to `out`.
        const float gain = filter->GetAppliedGain();
        EXPECT_GE(gain, 1.0f);
        EXPECT_LE(gain, 1.2f);
        for (size_t i = 0; i < out.uv.data.size(); i += 2) {
            // The tolerance of 1 allows for rounding to whole bytes: at a gain of 1.2 the U offset
            // is 28.8, so both 156 and 157 pass. ASSERT stops at the first bad pair instead of
            // reporting thousands.
            ASSERT_NEAR(out.uv.data[i] - 128.0, (kU - 128.0) * gain, 1.0) << i;
            ASSERT_NEAR(out.uv.data[i + 1] - 128.0, (kV - 128.0) * gain, 1.0) << i;
        }
    }
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
}

TEST_F(DynamicContrastQualityTest, NoFilterStrengthConvergesToTheIdentity) {
    NEBRefPtr<DynamicContrastFilter> filter(new DynamicContrastFilter(device_));
    // Set before Init, so the strength is in place from the first frame.
    ASSERT_EQ(filter->SetProperty(L"FilterStrength", 0.0), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    for (uint32_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const RefNV12 picture = Frame(frame + 10);
        const RefNV12 out = Run(filter, picture);
        // Compared exactly and from the first frame on: the curve may not drift from the identity
        // even by a fraction, which the rounded luma below could hide.
        for (int j = 0; j < 256; ++j) ASSERT_EQ(filter->GetHostLut()[j], static_cast<float>(j)) << j;
        EXPECT_EQ(out.y.data, picture.y.data);
    }
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
}

}  // namespace
