// Quality of the stabilization filter on a clip made here: a 640 x 360 camera panning one pixel a
// frame over a still picture, with a hand shake of three sines on top. Each output is registered
// against the picture it was cut from; what is left of the shake (the positions' spread around
// their own straight line) must be a small part of the input's, the pan must be kept, a camera
// without shake must stay steady and the picture must stay sharp. Both warp objects the filter
// offers run: the GPU one of the defaults and the host one ("Version" 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "StillpixVer2/stillpixver2filter.h"
#include "imst_test_support.h"
#include "noise_test_support.h"
#include "test_clips.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::NEBCSurface;
using neb::compute::StillpixVer2Filter;

const int kWidth = 640, kHeight = 360;
// The shaken clip is measured from frame 60 on, once the model has settled; a pan without shake
// has nothing to settle on and is measured over frames 30 to 58.
const int kFrames = 150, kFrom = 60, kSteadyFrames = 60, kSteadyFrom = 30;

// What one run of a clip gives, per axis x and y.
struct Measures {
    double jitterIn[2] = {}, jitterOut[2] = {}, slope[2] = {};
    double psnr = 0;  // of the outputs' central parts against the picture, over the measured frames
};

class StillpixQualityTest : public vqtest::VQTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Instrumented, a frame of the filter costs some 0.4 s: the clips would take minutes. A
        // 60-frame cut measured from frame 30 on would not do either: the model is still
        // settling there (residuals of 0.50 and 0.72 of the input's along x and y, above the
        // bounds the full clip holds).
        GTEST_SKIP() << "the clips take minutes in the sanitizer build; the normal build measures them";
#endif
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }

    // Every frame of `clip` through a filter with `version` ("Version" untouched when negative),
    // to the end of the stream: output k shows input k.
    std::vector<Plane> Run(const cliptest::ShakenClip& clip, int64_t version) {
        NEBRefPtr<StillpixVer2Filter> filter(new StillpixVer2Filter(device_));
        if (version >= 0) {
            EXPECT_EQ(filter->SetProperty(L"Version", version), neb::NEB_OK);
        }
        EXPECT_EQ(filter->Init(), neb::NEB_OK);
        std::vector<Plane> outputs;
        const auto keep = [&](NEBCSurface* out) {
            Plane luma(kWidth, kHeight);
            luma.data = noisetest::Download(device_, out, kWidth, kHeight).y.data;
            outputs.push_back(luma);
        };
        for (const Plane& frame : clip.frames) {
            neb_test::RefNV12 picture(kWidth, kHeight);
            picture.y.data = frame.data;
            NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture), out;
            EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
            if (out) keep(out);
        }
        for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
            NEBRefPtr<NEBCSurface> out;
            result = filter->Drain(&out);
            EXPECT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
            if (out) keep(out);
        }
        filter->Terminate();
        EXPECT_EQ(outputs.size(), clip.frames.size());
        return outputs;
    }

    // Registers the outputs from `from` on in the clip's picture (the search centred on where the
    // input was) and measures them.
    Measures Measure(const cliptest::ShakenClip& clip, const std::vector<Plane>& outputs, int from) {
        Measures m;
        std::vector<double> position[2];
        double squares = 0;
        size_t samples = 0;
        for (size_t k = 0; k < outputs.size(); ++k) {
            double x = clip.x[k], y = clip.y[k];
            if (k >= size_t(from)) {
                EXPECT_TRUE(cliptest::RegisterInBase(outputs[k], clip.base, clip.x[k], clip.y[k], &x, &y)) << k;
                const Plane centre = cliptest::CentralWindow(outputs[k]);
                const Plane expected = cliptest::BilinearWindow(clip.base, x + kWidth / 5, y + kHeight / 5,
                                                                centre.width, centre.height);
                for (size_t i = 0; i < centre.data.size(); ++i) {
                    const double d = double(centre.data[i]) - expected.data[i];
                    squares += d * d;
                }
                samples += centre.data.size();
            }
            position[0].push_back(x);
            position[1].push_back(y);
        }
        const std::vector<double>* input[2] = {&clip.x, &clip.y};
        for (int axis = 0; axis < 2; ++axis) {
            const std::vector<double> shown(input[axis]->begin(), input[axis]->begin() + outputs.size());
            m.jitterIn[axis] = cliptest::ResidualJitter(shown, size_t(from));
            m.jitterOut[axis] = cliptest::ResidualJitter(position[axis], size_t(from), &m.slope[axis]);
        }
        m.psnr = samples && squares > 0 ? 10 * std::log10(255.0 * 255.0 * double(samples) / squares) : 99;
        return m;
    }

    // The shaken clip through one version: most of the shake goes, the pan stays, the picture
    // stays sharp.
    void CheckShaken(int64_t version, const char* name) {
        imsttest::PrintCapture print;  // the model's diagnostic lines stay out of the log
        const cliptest::ShakenClip clip = cliptest::MakeShakenClip(kWidth, kHeight, kFrames, true, 63);
        const Measures m = Measure(clip, Run(clip, version), kFrom);
        std::printf("%s, shaken: residual x %.3f of %.3f px (%.3f), y %.3f of %.3f px (%.3f); slope x %.4f, "
                    "y %.4f; central PSNR %.2f dB\n",
                    name, m.jitterOut[0], m.jitterIn[0], m.jitterOut[0] / m.jitterIn[0], m.jitterOut[1],
                    m.jitterIn[1], m.jitterOut[1] / m.jitterIn[1], m.slope[0], m.slope[1], m.psnr);
        EXPECT_LE(m.jitterOut[0], kJitterShareX * m.jitterIn[0]);
        EXPECT_LE(m.jitterOut[1], kJitterShareY * m.jitterIn[1]);
        // The pan of one pixel a frame along x is kept, and nothing drifts along y.
        EXPECT_NEAR(m.slope[0], 1.0, kSlopeShare);
        EXPECT_NEAR(m.slope[1], 0.0, kSlopeShare);
        EXPECT_GE(m.psnr, kPsnr);
    }

    // The same pan without shake through one version: it comes out as steady as it went in.
    void CheckSteady(int64_t version, const char* name) {
        imsttest::PrintCapture print;
        const cliptest::ShakenClip clip = cliptest::MakeShakenClip(kWidth, kHeight, kSteadyFrames, false, 63);
        const Measures m = Measure(clip, Run(clip, version), kSteadyFrom);
        std::printf("%s, without shake: residual x %.3f, y %.3f px; slope x %.4f; central PSNR %.2f dB\n", name,
                    m.jitterOut[0], m.jitterOut[1], m.slope[0], m.psnr);
        EXPECT_LE(m.jitterOut[0], kSteadyResidual);
        EXPECT_LE(m.jitterOut[1], kSteadyResidual);
        EXPECT_NEAR(m.slope[0], 1.0, kSlopeShare);
        EXPECT_GE(m.psnr, kPsnr);
    }

    // Set from the host warp's measures (the GPU warp's are the same) with a margin: residual
    // shares 0.34 and 0.37 of the input's, slope 1.4 % off the pan, 0.00 pixel without shake,
    // 50 dB and 54 dB without shake.
    static constexpr double kJitterShareX = 0.45, kJitterShareY = 0.45, kSlopeShare = 0.05, kSteadyResidual = 0.1,
                            kPsnr = 45;
};

TEST_F(StillpixQualityTest, DefaultsKeepThePanAndRemoveTheShake) { CheckShaken(-1, "defaults (GPU warp)"); }
TEST_F(StillpixQualityTest, DefaultsLeaveASteadyPanSteady) { CheckSteady(-1, "defaults (GPU warp)"); }
TEST_F(StillpixQualityTest, HostWarpKeepsThePanAndRemovesTheShake) { CheckShaken(1, "host warp"); }
TEST_F(StillpixQualityTest, HostWarpLeavesASteadyPanSteady) { CheckSteady(1, "host warp"); }

}  // namespace
