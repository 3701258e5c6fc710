// What the banding removal does to a banded luma ramp (60 to 100 in steps of 4 codes) at the
// default slider: the CPU reference of the kernels and the filter on the device, both measured
// against the ramp before banding, after a 16 x 16 box filter so that the dither does not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "FalseContours/falsecontoursfilter.h"
#include "FalseContours/fcdithering.h"
#include "fc_test_support.h"
#include "test_clips.h"

namespace {

using cliptest::Plane;
using fctest::FcPlane;
using neb::NEBRefPtr;
using neb::compute::NEBCSurface;

// The mean of the 16 x 16 samples around each sample (edges repeated), rounded: the dither is
// gone, the shape of the picture stays.
Plane Box16(const Plane& p) {
    const int w = p.width, h = p.height;
    // Rows first, then columns, each a sliding sum of 16 with the edge sample repeated outside.
    std::vector<int> rows(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        int sum = 0;
        for (int dx = -8; dx < 8; ++dx) sum += p.clamped(dx, y);
        for (int x = 0; x < w; ++x) {
            rows[static_cast<size_t>(y) * w + x] = sum;
            sum += p.clamped(x + 8, y) - p.clamped(x - 8, y);
        }
    }
    auto row = [&](int x, int y) { return rows[static_cast<size_t>(std::min(std::max(y, 0), h - 1)) * w + x]; };
    Plane out(w, h);
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int dy = -8; dy < 8; ++dy) sum += row(x, dy);
        for (int y = 0; y < h; ++y) {
            out.at(x, y) = static_cast<uint8_t>((sum + 128) / 256);
            sum += row(x, y + 8) - row(x, y - 8);
        }
    }
    return out;
}

// The largest difference between neighbouring columns of the column means.
double LargestColumnStep(const Plane& p) {
    std::vector<double> means(static_cast<size_t>(p.width), 0.0);
    for (int x = 0; x < p.width; ++x) {
        for (int y = 0; y < p.height; ++y) means[static_cast<size_t>(x)] += p.at(x, y);
        means[static_cast<size_t>(x)] /= p.height;
    }
    double most = 0.0;
    for (size_t x = 1; x < means.size(); ++x) most = std::max(most, std::fabs(means[x] - means[x - 1]));
    return most;
}

Plane ToPlane(const FcPlane& p) {
    Plane out(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) out.at(x, y) = p.At(x, y);
    return out;
}

struct Quality {
    double gain;     // dB of low-passed PSNR against the ramp before banding
    double largest;  // largest column-mean step
};

Quality Measure(const Plane& truth, const Plane& banded, const Plane& result) {
    const Plane truthLow = Box16(truth);
    return {cliptest::Psnr(Box16(result), truthLow) - cliptest::Psnr(Box16(banded), truthLow),
            LargestColumnStep(result)};
}

class FalseContoursQualityTest : public fctest::FcGpuTest {
protected:
    void Check(int32_t width, int32_t height) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const int step = 4;
        const Plane truth = cliptest::BandedRamp(width, height, 60, 100, 1);
        const Plane banded = cliptest::BandedRamp(width, height, 60, 100, step);
        ASSERT_GE(LargestColumnStep(banded), step);

        // The reference of the luma passes at slider 50.
        NEBRefPtr<NEBCSurface> in = Surface(width, height);
        FcPlane luma(width, height, in->GetPlane(0)->GetHPitch());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < luma.pitch; ++x) luma.At(x, y) = banded.at(std::min(x, width - 1), y);
        const int32_t fcPitch = neb_test::FcRefMapPitch(width);
        std::vector<float> map(static_cast<size_t>(fcPitch / 4) * neb_test::FcRefMapRows(height), 0.0f), low = map;
        neb_test::RefFCDetectY(luma, width, height, fcPitch, 50, &map);
        neb_test::RefFCLowPass(map, width, height, fcPitch, &low);
        FcPlane reference = luma;
        neb_test::RefFCRemoveY(luma, low, fcPitch, neb::kFCDitheringTable, width, height, 50, &reference);
        const Quality ref = Measure(truth, banded, ToPlane(reference));

        // The filter.
        Upload(in->GetPlane(0), luma);
        Upload(in->GetPlane(1), FcPlane(width, height / 2, in->GetPlane(1)->GetHPitch(), 128));
        NEBRefPtr<neb::FalseContoursRemovalFilter> filter = new neb::FalseContoursRemovalFilter(device_);
        filter->SetPerformanceCounter(counter_);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        const Quality gpu = Measure(truth, banded, ToPlane(Download(out->GetPlane(0), width, height)));

        std::cout << width << "x" << height << ": reference gain " << ref.gain << " dB, largest step "
                  << ref.largest << "; filter gain " << gpu.gain << " dB, largest step " << gpu.largest << "\n";
        RecordProperty("reference_gain_db", std::to_string(ref.gain));
        RecordProperty("filter_gain_db", std::to_string(gpu.gain));
        RecordProperty("filter_largest_step", std::to_string(gpu.largest));
        // The removal re-renders a band only within four blocks of its edges, so on bands of
        // 192 (1080p) or 128 (720p) pixels the low-passed PSNR rises by a few tenths of a dB
        // (reference: 0.14 and 0.22); the steps themselves turn into ramps.
        EXPECT_GE(gpu.gain, 0.1);
        EXPECT_NEAR(gpu.gain, ref.gain, 0.05);
        EXPECT_LE(gpu.largest, step / 2.0);
    }
};

TEST_F(FalseContoursQualityTest, BandedRampAt1080p) { Check(1920, 1080); }

TEST_F(FalseContoursQualityTest, BandedRampAt720p) { Check(1280, 720); }

}  // namespace
