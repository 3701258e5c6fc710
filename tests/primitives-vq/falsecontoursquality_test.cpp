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
    // Sums over a rectangle from a table of prefix sums.
    const int w = p.width, h = p.height;
    std::vector<int64_t> sums(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sums[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = p.at(x, y) + sums[static_cast<size_t>(y) * (w + 1) + x + 1] +
                                                                 sums[static_cast<size_t>(y + 1) * (w + 1) + x] -
                                                                 sums[static_cast<size_t>(y) * (w + 1) + x];
    auto area = [&](int x0, int y0, int x1, int y1) {  // [x0, x1) x [y0, y1), inside the plane
        return sums[static_cast<size_t>(y1) * (w + 1) + x1] - sums[static_cast<size_t>(y0) * (w + 1) + x1] -
               sums[static_cast<size_t>(y1) * (w + 1) + x0] + sums[static_cast<size_t>(y0) * (w + 1) + x0];
    };
    Plane out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Inside the plane the window's own samples; beyond an edge the edge samples repeated.
            int64_t sum = 0;
            for (int dy = -8; dy < 8; ++dy) {
                const int yy = std::min(std::max(y + dy, 0), h - 1);
                const int x0 = x - 8, x1 = x + 8;
                const int in0 = std::max(x0, 0), in1 = std::min(x1, w);
                sum += area(in0, yy, in1, yy + 1) + static_cast<int64_t>(in0 - x0) * p.at(0, yy) +
                       static_cast<int64_t>(x1 - in1) * p.at(w - 1, yy);
            }
            out.at(x, y) = static_cast<uint8_t>((sum + 128) / 256);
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
