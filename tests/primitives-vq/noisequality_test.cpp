// What the temporal denoise and the deblocking filter do to pictures, measured on clips made
// here: luma PSNR against the clean source, and blockiness across the 8-pixel grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Deblocking/deblockingfilter.h"
#include "Denoise/denoisefilter.h"
#include "noise_test_support.h"
#include "test_clips.h"
#include "vqprograms.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

// A frame with `luma` and flat chroma.
RefNV12 Nv12Of(const Plane& luma) {
    // The luma fill of 0 is replaced at once by the frame's own samples, while chroma stays at
    // 128, the neutral value. Both planes hold packed rows, so the data can be copied whole.
    RefNV12 picture(luma.width, luma.height, 0, 128);
    picture.y.data = luma.data;
    return picture;
}

// Drops the chroma, since the measurements here are made on luma alone.
Plane LumaOf(const RefNV12& picture) {
    Plane luma(picture.y.width, picture.y.height);
    luma.data = picture.y.data;
    return luma;
}

class NoiseQualityTest : public vqtest::VQTest {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use device_
    // without checking it. The programs are registered here, before a test creates and initialises
    // its filter.
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    // One frame through `filter`; the output's luma.
    Plane Filter(neb::compute::NEBCFilter* filter, const Plane& luma) {
        // Every frame gets its own input surface, but `filter` is the caller's, so whatever it
        // keeps from earlier frames carries over between calls. If Execute fails and leaves `out`
        // null, Download records that as well and still returns a picture of the right size.
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, Nv12Of(luma));
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        return LumaOf(noisetest::Download(device_, out, luma.width, luma.height));
    }
};

// ---- denoise ----------------------------------------------------------------------------------

const int kWidth = 384, kHeight = 192, kSquare = 64, kSquareY = 64, kFrames = 40, kFirstMeasured = 10;

// A textured square moving 8 pixels a frame to the right, over a static gradient or, alone,
// over flat grey.
Plane CleanFrame(int frame, const Plane& texture, bool gradient) {
    // Grey 128 is the background when the gradient is off. The gradient runs from 40 at the top
    // left to 40 + 119 + 59 = 218 at the bottom right, so it fits a byte.
    Plane picture(kWidth, kHeight, 128);
    for (int y = 0; y < kHeight && gradient; ++y)
        for (int x = 0; x < kWidth; ++x) picture.at(x, y) = static_cast<uint8_t>(40 + x * 120 / kWidth + y * 60 / kHeight);
    // Nothing clips the square, so `frame` must lie between 0 and 40. The last frame used, 39,
    // puts it at columns 312 to 375 of 384.
    const int left = 8 * frame;
    for (int y = 0; y < kSquare; ++y)
        for (int x = 0; x < kSquare; ++x) picture.at(left + x, kSquareY + y) = texture.at(x, y);
    return picture;
}

// Mean luma PSNR of frames 10 to 39, before and after the filter.
TEST_F(NoiseQualityTest, DenoiseRaisesThePsnrOfNoisyClips) {
    struct Case {
        const char* name;
        double sigma;
        int64_t strength;
        bool gradient;
        // In dB, averaged over the measured frames.
        double minimumGain;
    };
    const Case cases[] = {
        {"sigma 8, strength 100", 8.0, 100, true, 3.0},
        {"sigma 2, strength 50", 2.0, 50, true, 4.0},
        {"moving square alone, sigma 4, strength 100", 4.0, 100, false, 2.0},
    };
    const Plane texture = cliptest::BlurredTexture(kSquare, kSquare, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each case, so that no history from the previous clip leaks into this
        // one.
        NEBRefPtr<neb::compute::DenoiseFilter> filter(new neb::compute::DenoiseFilter(device_));
        ASSERT_EQ(filter->SetProperty(L"Strength", c.strength), neb::NEB_OK);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        double before = 0, after = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            const Plane clean = CleanFrame(frame, texture, c.gradient);
            // The seed differs from frame to frame, because noise that repeated exactly would look
            // like static picture content to a temporal filter. It depends on nothing else, so
            // each run sees the same noise.
            const Plane noisy = cliptest::AddGaussianNoise(clean, c.sigma, 1000u + static_cast<uint32_t>(frame));
            const Plane out = Filter(filter, noisy);
            // The first ten frames still go through the filter to build up its history; they are
            // just left out of the mean.
            if (frame < kFirstMeasured) continue;
            // Dividing each term by the 30 measured frames makes the sum the mean.
            before += cliptest::Psnr(noisy, clean) / (kFrames - kFirstMeasured);
            after += cliptest::Psnr(out, clean) / (kFrames - kFirstMeasured);
        }
        std::printf("%s: %.2f dB -> %.2f dB (%+.2f)\n", c.name, before, after, after - before);
        EXPECT_GE(after - before, c.minimumGain);
    }
}

// At strength 100 a repeated noise-free frame must come back bit for bit, from the first frame,
// which has no history, through the fifth. The moving square is frozen at frame 3, so the picture
// has edges and texture as well as the gradient.
TEST_F(NoiseQualityTest, DenoiseLeavesAStaticCleanClipAlone) {
    NEBRefPtr<neb::compute::DenoiseFilter> filter(new neb::compute::DenoiseFilter(device_));
    ASSERT_EQ(filter->SetProperty(L"Strength", int64_t{100}), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const Plane clean = CleanFrame(3, cliptest::BlurredTexture(kSquare, kSquare, 5), true);
    for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(Filter(filter, clean), clean) << frame;
}

// ---- deblocking -------------------------------------------------------------------------------

// A smooth picture (a blurred texture enlarged four times, bilinearly), and the same with a
// fine texture of +-3 codes on top.
Plane Smooth() {
    // One extra column and row give the last pixels a right and lower neighbour: x = 639 reads
    // columns 159 and 160 of the 161.
    const Plane small = cliptest::BlurredTexture(640 / 4 + 1, 480 / 4 + 1, 11);
    Plane picture(640, 480);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int x0 = x / 4, y0 = y / 4;
            // The weights are 0, 0.25, 0.5 or 0.75. For x = 6, x0 is 1 and fx is 0.5, the average
            // of columns 1 and 2. Weighted means of bytes stay within 0 to 255, so no clamp is
            // needed.
            const double fx = (x % 4) / 4.0, fy = (y % 4) / 4.0;
            const double top = small.at(x0, y0) * (1 - fx) + small.at(x0 + 1, y0) * fx;
            const double bottom = small.at(x0, y0 + 1) * (1 - fx) + small.at(x0 + 1, y0 + 1) * fx;
            picture.at(x, y) = static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
        }
    }
    return picture;
}

Plane FineTextured() {
    Plane picture = Smooth();
    // The remainder, 0 to 6, less 3 gives the offset: at x = 0, y = 1 it is 13 % 7 - 3 = 3. The
    // sum is an int and is clamped before narrowing, so 254 + 3 becomes 255 and does not wrap to
    // 1.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.at(x, y) = static_cast<uint8_t>(std::clamp(picture.at(x, y) + ((x * 7 + y * 13) % 7) - 3, 0, 255));
    return picture;
}

TEST_F(NoiseQualityTest, DeblockingSmoothsQuantisedPictures) {
    struct Case {
        const char* name;
        bool fine;
        double q;
        // A limit on the filtered picture itself, not on the change from the coded one.
        double maximumBlockiness;
        // With -inf the comparison below holds for any finite gain, which is still printed.
        double minimumGain;  // dB; -inf: not measured
    };
    const Case cases[] = {
        {"smooth, Q 16", false, 16, 1.3, 0.3},
        {"smooth, Q 28", false, 28, 2.5, 1.0},
        {"fine texture, Q 8", true, 8, 1.15, -INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Plane clean = c.fine ? FineTextured() : Smooth();
        // The filter sees the quantised picture, while `clean` is kept as the reference for both
        // PSNR values.
        const Plane coded = cliptest::DctQuantise(clean, c.q);
        NEBRefPtr<neb::compute::DeblockingFilter> filter(new neb::compute::DeblockingFilter(device_));
        ASSERT_EQ(filter->SetProperty(L"DeblockingSlider", int64_t{68}), neb::NEB_OK);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        const Plane out = Filter(filter, coded);
        // Positive when filtering brought the picture closer to the clean source than the coded
        // one was.
        const double gain = cliptest::Psnr(out, clean) - cliptest::Psnr(coded, clean);
        std::printf("%s: blockiness %.2f -> %.2f, PSNR %.2f dB (%+.2f)\n", c.name, cliptest::Blockiness(coded),
                    cliptest::Blockiness(out), cliptest::Psnr(coded, clean), gain);
        EXPECT_LE(cliptest::Blockiness(out), c.maximumBlockiness);
        EXPECT_GE(gain, c.minimumGain);
    }
}

// Guards against smoothing where there are no block edges to remove, at the same slider value as
// the test above. A flat picture must come back exactly, while a smooth one may move by up to 4
// codes at any pixel. One filter handles both pictures in turn.
TEST_F(NoiseQualityTest, DeblockingBarelyTouchesCleanPictures) {
    NEBRefPtr<neb::compute::DeblockingFilter> filter(new neb::compute::DeblockingFilter(device_));
    ASSERT_EQ(filter->SetProperty(L"DeblockingSlider", int64_t{68}), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const Plane flat(640, 480, 90);
    EXPECT_EQ(Filter(filter, flat), flat);
    const Plane smooth = Smooth();
    const Plane out = Filter(filter, smooth);
    int most = 0;
    // Looks at the worst single pixel, since a mean would hide a few strongly changed ones.
    for (size_t i = 0; i < out.data.size(); ++i) most = std::max(most, std::abs(out.data[i] - smooth.data[i]));
    EXPECT_LE(most, 4);
}

}  // namespace
