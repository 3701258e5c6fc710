// What the colour-management filter does to a synthetic 640 x 360 clip of ten frames, against
// thresholds taken from a float model of the corrections: skin tone pulls skin hues towards
// 128 degrees and leaves other pairs alone; vibrance lifts weak saturation outside the skin hues
// and leaves strong saturation alone; blue stretch moves bright neutral pairs towards blue only.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ColorManagement/colormanagementfilter.h"
#include "cm_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::NEBColorManagementFilter;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

// The chroma grid is therefore 320 x 180 pairs. The row limits of 60 and 120 used by the patch
// tests cut it into three equal bands, so a change of height needs those limits changed too.
constexpr int32_t kWidth = 640, kHeight = 360, kFrames = 10;

// One chroma pair with the luma of its 2 x 2 block.
struct Pixel {
    uint8_t y, u, v;
};

// Here x and y count chroma pairs, not pixels: pair (10, 5) also sets the luma of columns 20 and
// 21 in rows 10 and 11.
void SetPair(RefNV12* picture, int32_t x, int32_t y, Pixel p) {
    picture->uv.At(x, y, 0) = p.u;
    picture->uv.At(x, y, 1) = p.v;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) picture->y.At(2 * x + dx, 2 * y + dy) = p.y;
}

// Reads the top left luma sample of the block alone. That is enough for a picture built with
// SetPair; where luma must not change at all, tests compare the whole plane instead.
Pixel PairOf(const RefNV12& picture, int32_t x, int32_t y) {
    return {picture.y.At(2 * x, 2 * y), picture.uv.At(x, y, 0), picture.uv.At(x, y, 1)};
}

// The pair is stored as whole bytes, so its real hue and saturation lie slightly off the ones
// asked for. The tests therefore measure the input with HueOf and SaturationOf too.
Pixel Polar(uint8_t luma, double degrees, double radius) {
    Pixel p{luma, 0, 0};
    cmtest::Pair(degrees, radius, &p.u, &p.v);
    return p;
}

class ColorManagementQualityTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        filter_ = new NEBColorManagementFilter(device_);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        // filter_ is still null if SetUp stopped at the device check. The filter is terminated
        // before the base class tears down, because it was created on that device.
        if (filter_) filter_->Terminate();
        VQTest::TearDown();
    }
    // Runs one frame through the fixture's single filter, so whatever the filter keeps between
    // frames carries over from call to call. It uses EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    RefNV12 Run(const RefNV12& picture) {
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture), out;
        EXPECT_EQ(filter_->Execute(in, &out), neb::NEB_OK);
        return noisetest::Download(device_, out, kWidth, kHeight);
    }
    NEBRefPtr<NEBColorManagementFilter> filter_;
};

// A quarter of the pairs (the left half of the top half) are skin: hue N(140, 4) degrees,
// saturation N(38, 4), luma 128. The rest lie far from skin hues.
TEST_F(ColorManagementQualityTest, SkinTonePullsSkinHuesTowards128Degrees) {
    ASSERT_EQ(filter_->SetProperty(L"SkinToneEnable", true), neb::NEB_OK);
    double inputHue = 0.0;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        RefNV12 picture(kWidth, kHeight);
        // The seed depends on the frame, so the noise changes from frame to frame yet is the same
        // in every run of the test.
        std::mt19937 random(frame + 1);
        std::normal_distribution<double> hue(140.0, 4.0), saturation(38.0, 4.0);
        std::uniform_real_distribution<double> otherHue(200.0, 340.0), otherSaturation(5.0, 60.0);
        std::vector<bool> skin(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
        for (int32_t y = 0; y < kHeight / 2; ++y)
            for (int32_t x = 0; x < kWidth / 2; ++x) {
                // 160 x 90 of the 320 x 180 pairs, 14400 of 57600, which also keeps the divisor
                // count above zero.
                const bool isSkin = x < kWidth / 4 && y < kHeight / 4;
                skin[static_cast<size_t>(y) * (kWidth / 2) + x] = isSkin;
                SetPair(&picture, x, y,
                        isSkin ? Polar(128, hue(random), saturation(random))
                               : Polar(static_cast<uint8_t>(40 + random() % 180), otherHue(random),
                                       otherSaturation(random)));
            }
        const RefNV12 out = Run(picture);
        double before = 0.0, after = 0.0;
        int count = 0, otherChanged = 0;
        for (int32_t y = 0; y < kHeight / 2; ++y)
            for (int32_t x = 0; x < kWidth / 2; ++x) {
                const Pixel in = PairOf(picture, x, y), o = PairOf(out, x, y);
                if (skin[static_cast<size_t>(y) * (kWidth / 2) + x]) {
                    before += cmtest::HueOf(in.u, in.v);
                    after += cmtest::HueOf(o.u, o.v);
                    ++count;
                } else {
                    otherChanged += in.u != o.u || in.v != o.v || in.y != o.y;
                }
            }
        before /= count;
        after /= count;
        inputHue = before;
        // No slack outside the skin area: one changed code in u, v or luma fails the frame.
        EXPECT_EQ(otherChanged, 0);
        EXPECT_EQ(out.y.data, picture.y.data);
        // The first three frames are exempt, which gives the filter time to settle. After that the
        // distance to 128 must at least halve: an input mean of 140 is 12 away, so the output mean
        // has to lie between 122 and 134.
        if (frame >= 3) {
            EXPECT_LE(std::fabs(after - 128.0), std::fabs(inputHue - 128.0) / 2.0) << "mean hue " << after;
        }
    }
}

TEST_F(ColorManagementQualityTest, VibranceLiftsWeakSaturationOnly) {
    ASSERT_EQ(filter_->SetProperty(L"ColorVibranceEnable", true), neb::NEB_OK);
    // Rows of patches: weak saturation at 30 degrees; the skin hues 124 to 143 degrees; strong
    // saturation all round.
    RefNV12 picture(kWidth, kHeight);
    for (int32_t y = 0; y < kHeight / 2; ++y)
        for (int32_t x = 0; x < kWidth / 2; ++x) {
            Pixel p;
            // The second band sweeps the hue from 124 at x = 0 to 143 at x = 319. The third goes
            // once round the circle in steps of 1.125 degrees, with saturation from 90.6 to 119.6.
            if (y < 60)
                p = Polar(160, 30.0, 40.0);
            else if (y < 120)
                p = Polar(160, 124.0 + 19.0 * x / (kWidth / 2 - 1), 40.0);
            else
                p = Polar(static_cast<uint8_t>(60 + x % 150), 360.0 * x / (kWidth / 2), 0.7 * 128 + 1 + y % 30);
            SetPair(&picture, x, y, p);
        }
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        const RefNV12 out = Run(picture);
        double gain = 0.0;
        int worst = 0;
        for (int32_t y = 0; y < kHeight / 2; ++y)
            for (int32_t x = 0; x < kWidth / 2; ++x) {
                const Pixel in = PairOf(picture, x, y), o = PairOf(out, x, y);
                if (y < 60) {
                    // A ratio for each pair, averaged below over the 60 x 320 pairs of the band.
                    // The input saturation is about 40, so the division is well defined.
                    gain += cmtest::SaturationOf(o.u, o.v) / cmtest::SaturationOf(in.u, in.v);
                } else {
                    // One maximum for u, v and luma over both lower bands; a single step of
                    // rounding is tolerated there.
                    worst = std::max({worst, std::abs(in.u - o.u), std::abs(in.v - o.v), std::abs(in.y - o.y)});
                }
            }
        gain /= 60.0 * (kWidth / 2);
        // Checked from frame 0 on, unlike the skin tone test, so vibrance gets no frames to
        // settle.
        EXPECT_GE(gain, 1.10);
        EXPECT_LE(worst, 1);
    }
}

TEST_F(ColorManagementQualityTest, BlueStretchMovesBrightNeutralPairsOnly) {
    ASSERT_EQ(filter_->SetProperty(L"BlueStretchEnable", true), neb::NEB_OK);
    RefNV12 picture(kWidth, kHeight);
    const Pixel neutral{235, 128, 128}, saturated = Polar(235, 250.0, 80.0), dark{60, 128, 128};
    // Neutral and dark share the chroma pair 128, 128 and differ only in luma, while saturated has
    // the luma of neutral. A filter that looked at brightness alone, or at chroma alone, would
    // fail one of the bands.
    for (int32_t y = 0; y < kHeight / 2; ++y)
        for (int32_t x = 0; x < kWidth / 2; ++x) SetPair(&picture, x, y, y < 60 ? neutral : y < 120 ? saturated : dark);
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        const RefNV12 out = Run(picture);
        EXPECT_EQ(out.y.data, picture.y.data);
        int wrong = 0;
        for (int32_t y = 0; y < kHeight / 2; ++y)
            for (int32_t x = 0; x < kWidth / 2; ++x) {
                const Pixel in = PairOf(picture, x, y), o = PairOf(out, x, y);
                const bool moved = y < 60;
                // The bright neutral pair must become exactly 133, 127: u up by five, v down by
                // one. The other two bands must come back unchanged, with no rounding slack.
                wrong += moved ? (o.u != 133 || o.v != 127) : (o.u != in.u || o.v != in.v);
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
