// The mosquito-noise filter's effect on text quantised by an 8 x 8 DCT (1280 x 720, default
// slider 50): the ringing zone next to strong edges gets closer to the clean picture while the
// edges keep their steepness. The CPU reference of the whole chain is measured alongside, so
// that the bounds are checked against what the algorithm itself reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "MosquitoNoise/mosquitonoisefilter.h"
#include "mn_reference.h"
#include "mn_test_support.h"
#include "noise_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::MosquitoNoiseFilter;
using neb::compute::NEBCSurface;

const int32_t kWidth = 1280, kHeight = 720;

struct Zones {
    std::vector<bool> edge, ring;
};

// Strong edges of the clean picture (a step of 50 or more to the right or below), and the ring
// of pixels 1 to 5 from one that are not on one.
Zones FindZones(const std::vector<uint8_t>& clean) {
    Zones zones{std::vector<bool>(clean.size(), false), std::vector<bool>(clean.size(), false)};
    auto at = [&](int32_t x, int32_t y) { return static_cast<int>(clean[static_cast<size_t>(y) * kWidth + x]); };
    for (int32_t y = 0; y + 1 < kHeight; ++y)
        for (int32_t x = 0; x + 1 < kWidth; ++x)
            if (std::abs(at(x + 1, y) - at(x, y)) >= 50 || std::abs(at(x, y + 1) - at(x, y)) >= 50)
                zones.edge[static_cast<size_t>(y) * kWidth + x] = true;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            if (!zones.edge[static_cast<size_t>(y) * kWidth + x]) continue;
            for (int32_t dy = -5; dy <= 5; ++dy)
                for (int32_t dx = -5; dx <= 5; ++dx) {
                    const int32_t u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= kWidth || v >= kHeight) continue;
                    zones.ring[static_cast<size_t>(v) * kWidth + u] = true;
                }
        }
    for (size_t i = 0; i < clean.size(); ++i)
        if (zones.edge[i]) zones.ring[i] = false;
    return zones;
}

double RingPsnr(const std::vector<uint8_t>& clean, const std::vector<uint8_t>& picture, const Zones& zones) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (!zones.ring[i]) continue;
        const double d = static_cast<double>(clean[i]) - picture[i];
        sum += d * d;
        ++count;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

double EdgeGradient(const std::vector<uint8_t>& picture, const Zones& zones) {
    double sum = 0;
    size_t count = 0;
    for (int32_t y = 0; y + 1 < kHeight; ++y)
        for (int32_t x = 0; x + 1 < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            if (!zones.edge[i]) continue;
            sum += std::abs(picture[i + 1] - picture[i]) + std::abs(picture[i + kWidth] - picture[i]);
            ++count;
        }
    return sum / static_cast<double>(count);
}

class MosquitoNoiseQualityTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
};

TEST_F(MosquitoNoiseQualityTest, RingingFallsAndEdgesStay) {
    const std::vector<uint8_t> clean = mntest::TextPicture(kWidth, kHeight, 11);
    const std::vector<uint8_t> noisy = mntest::Quantise(clean, kWidth, kHeight, 40.0f);
    const Zones zones = FindZones(clean);
    const double psnrIn = RingPsnr(clean, noisy, zones), gradientIn = EdgeGradient(noisy, zones);

    // The reference chain, two frames, as the filter runs them. The strength is then still half
    // the start value 0.5; on this clip of many edge blocks it settles lower from the fourth
    // frame on, where both reach about a third of a decibel.
    neb_test::MnRefParams params;
    neb_test::RefMNDeriveParams(0.5f, kWidth, kHeight, &params);
    neb_test::MnRefState state;
    neb_test::MnRefFrame reference;
    for (int frame = 0; frame < 2; ++frame)
        reference = neb_test::RefMNRunFrame(noisy.data(), kWidth, kWidth, kHeight, params, {}, &state);
    const double psnrRef = RingPsnr(clean, reference.luma, zones), gradientRef = EdgeGradient(reference.luma, zones);

    NEBRefPtr<MosquitoNoiseFilter> filter(new MosquitoNoiseFilter(device_));
    ASSERT_EQ(filter->SetProperty(L"SliderValue", int64_t{50}), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    neb_test::RefNV12 picture(kWidth, kHeight);
    picture.y.data = noisy;
    NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
    NEBRefPtr<NEBCSurface> out;
    for (int frame = 0; frame < 2; ++frame) {
        out = nullptr;
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    }
    const std::vector<uint8_t> filtered = noisetest::Download(device_, out, kWidth, kHeight).y.data;
    const double psnrOut = RingPsnr(clean, filtered, zones), gradientOut = EdgeGradient(filtered, zones);
    std::printf("ring Y-PSNR: input %.2f dB, reference %.2f dB, filter %.2f dB; edge gradient: input %.1f, "
                "reference %.1f, filter %.1f\n",
                psnrIn, psnrRef, psnrOut, gradientIn, gradientRef, gradientOut);

    EXPECT_GE(psnrRef - psnrIn, 0.5);
    EXPECT_GE(gradientRef, 0.9 * gradientIn);
    EXPECT_GE(psnrOut - psnrIn, 0.5);
    EXPECT_GE(gradientOut, 0.9 * gradientIn);
    EXPECT_NEAR(psnrOut, psnrRef, 0.05);
}

}  // namespace
