// Quality of the stabilising warp on patterns made here: a smooth picture warped by a
// similarity against its analytic rendering, and the border fill of a synthetic pan against the
// true picture of the band the warp uncovers. The bounds were set from the double-precision
// reference on the same patterns, with a margin, and never below the floors that catch a broken
// warp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "warp_test_support.h"

namespace {

using neb::NEBFloatRect;
using neb::NEBRefPtr;
using neb::compute::NEBCPlane;
using neb::compute::NEBCPlaneInY;
using neb::compute::WarpFuseKernels;
using neb_test::WarpRefPlane;
using warptest::Similarity;

typedef std::function<double(double, double)> Picture;

// Sums of sines, in pixel coordinates (pixel i's centre at i), with periods of 23 to 50 pixels:
// fine enough that the interpolation, not the 8-bit rounding, sets the error.
double SmoothAt(double x, double y) {
    return 128 + 50 * std::sin(0.275 * x + 0.3) * std::cos(0.175 * y) + 30 * std::sin(0.125 * (x + y)) + 0.08 * x;
}

WarpRefPlane Render(const Picture& picture, int32_t width, int32_t height, double x0 = 0) {
    WarpRefPlane p(width, height, 1);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            p.data[size_t(y) * width + x] = uint8_t(std::clamp(std::lround(picture(x + x0, y)), 0L, 255L));
    return p;
}

// PSNR over columns [x0, x1) and rows [y0, y1) against the picture's true values there.
double Psnr(const WarpRefPlane& out, const std::function<double(int32_t, int32_t)>& truth, int32_t x0, int32_t x1,
            int32_t y0, int32_t y1) {
    double sum = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const double d = out.At(x, y) - std::clamp(truth(x, y), 0.0, 255.0);
            sum += d * d;
        }
    const double mse = sum / (double(x1 - x0) * (y1 - y0));
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-10));
}

class WarpQualityTest : public warptest::WarpTest {
protected:
    WarpRefPlane Warp(const WarpRefPlane& src, const std::vector<float>& coeffs, int kind, int usable = 1,
                      const std::vector<WarpRefPlane>& older = {}, const NEBFloatRect& full = NEBFloatRect(0, 0, 1, 1)) {
        warptest::TestWarpGpu warp(device_, nullptr);
        for (size_t i = 0; i < older.size(); ++i) EXPECT_EQ(warp.StoreInputImage(int32_t(i) + 1, Plane(older[i]), false), neb::NEB_OK);
        int32_t dti[7];
        for (int i = 0; i < 7; ++i) dti[i] = i < usable ? i : -1;
        NEBRefPtr<NEBCPlane> in = Plane(src), out = Empty(src);
        neb::NEB_ERROR result;
        if (kind == 3)
            result = warp.WarpFuseWithBorderFill(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, coeffs.data(), full);
        else if (kind == 4)
            result = warp.WarpFuseWithBorderFillBicubic(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, coeffs.data(), full);
        else
            result = warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, kind, coeffs.data(), full);
        EXPECT_EQ(result, neb::NEB_OK);
        return Read(out, 1);
    }
};

std::vector<float> Seven(const std::vector<std::vector<float>>& transforms) {
    std::vector<float> all(7 * 16, 0.0f);
    for (size_t i = 0; i < transforms.size(); ++i) std::copy(transforms[i].begin(), transforms[i].end(), all.begin() + 16 * i);
    return all;
}

TEST_F(WarpQualityTest, ASimilarityOfASmoothPictureMatchesItsAnalyticRendering) {
    const int32_t W = 256, H = 128;
    const WarpRefPlane src = Render(SmoothAt, W, H);
    const std::vector<float> m = Similarity(1.0, 1.05, 3.3 / W, 0.0);
    // Output pixel (x, y) shows the source at its centre mapped by the transform.
    auto truth = [&](int32_t x, int32_t y) {
        const double cx = x + 0.5 - W / 2.0, cy = y + 0.5 - H / 2.0;
        const double sx = cx * m[0] + cy * m[1] + W * double(m[3]) + W / 2.0 - 0.5;
        const double sy = cx * m[4] + cy * m[5] + H * double(m[7]) + H / 2.0 - 0.5;
        return SmoothAt(sx, sy);
    };
    const std::vector<float> coeffs = Seven({m});
    const double bilinear = Psnr(Warp(src, coeffs, 1), truth, 24, W - 24, 16, H - 16);
    const double bicubic = Psnr(Warp(src, coeffs, 4), truth, 24, W - 24, 16, H - 16);
    // The reference measured 55.6 dB (bilinear) and 56.1 dB (bicubic) on this picture.
    EXPECT_GE(bilinear, 50.0);
    EXPECT_GE(bicubic, bilinear - 0.5);
    RecordProperty("bilinear_psnr", std::to_string(bilinear));
    RecordProperty("bicubic_psnr", std::to_string(bicubic));
}

// A wide picture; frame k is the window starting 6 k pixels further right, frame 0 the current
// one. The warp shows the current frame moved 12 pixels left, uncovering a band of 12 columns at
// the right that the older frames saw.
struct Pan {
    static constexpr int32_t W = 128, H = 64, band = 12;
    static double Wide(double x, double y) {
        return 128 + 60 * std::sin(0.23 * x + 0.1 * y) * std::cos(0.05 * x * 0.7) + 25 * std::sin(0.031 * x * x / 40 + y * 0.2);
    }
    Pan() {
        for (int k = 0; k < 5; ++k) frames.push_back(Render(Wide, W, H, 6.0 * k));
        std::vector<std::vector<float>> transforms;
        for (int k = 0; k < 5; ++k) transforms.push_back(Similarity(0, 1, (band - 6.0 * k) / W, 0));
        coeffs = Seven(transforms);
        older.assign(frames.begin() + 1, frames.end());
    }
    double Truth(int32_t x, int32_t y) const { return Wide(x + band, y); }
    std::vector<WarpRefPlane> frames, older;
    std::vector<float> coeffs;
};

TEST_F(WarpQualityTest, BorderFillOfAPanRecoversTheUncoveredBand) {
    const Pan pan;
    const int32_t W = Pan::W, H = Pan::H, band = Pan::band;
    const std::vector<WarpRefPlane>& frames = pan.frames;
    const std::vector<WarpRefPlane>& older = pan.older;
    const std::vector<float>& coeffs = pan.coeffs;
    auto truth = [&](int32_t x, int32_t y) { return pan.Truth(x, y); };
    const double fused = Psnr(Warp(frames[0], coeffs, 3, 5, older), truth, W - band, W, 4, H - 4);
    const double mirrored = Psnr(Warp(frames[0], coeffs, 2), truth, W - band, W, 4, H - 4);
    const double black = Psnr(Warp(frames[0], coeffs, 0), truth, W - band, W, 4, H - 4);
    // The reference measured 59.1 dB fused, 18.5 dB mirrored and 6.1 dB black on this pan.
    EXPECT_GE(fused, 50.0);
    EXPECT_GE(fused, mirrored + 6.0);
    EXPECT_GE(fused, black + 6.0);
    RecordProperty("fused_psnr", std::to_string(fused));
    RecordProperty("mirror_psnr", std::to_string(mirrored));
}

// The same pan sampled within a rectangle 8 pixels inside the picture, as the filter's default
// margin makes it: the band the warp uncovers next to the rectangle's right edge comes from the
// older frames. The current frame's reads past that edge are reflections of what lies inside it,
// and must take no weight there.
TEST_F(WarpQualityTest, BorderFillWithinASampledRectangleTakesTheBandFromOlderFrames) {
    const Pan pan;
    const int32_t W = Pan::W, H = Pan::H, band = Pan::band, margin = 8;
    const NEBFloatRect rect(float(margin) / W, float(margin) / H, float(W - margin) / W, float(H - margin) / H);
    const WarpRefPlane out = Warp(pan.frames[0], pan.coeffs, 3, 5, pan.older, rect);
    auto truth = [&](int32_t x, int32_t y) { return pan.Truth(x, y); };
    const double fused = Psnr(out, truth, W - margin - band, W - margin, margin + 4, H - margin - 4);
    const double inside = Psnr(out, truth, margin + 4, W - margin - band, margin + 4, H - margin - 4);
    EXPECT_GE(fused, 50.0);
    EXPECT_GE(inside, 50.0);
    RecordProperty("fused_psnr", std::to_string(fused));
}

}  // namespace
