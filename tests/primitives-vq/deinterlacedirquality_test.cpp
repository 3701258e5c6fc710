// What the directional deinterlacer does to a moving picture: fields of a 60p clip (a still
// textured background with a bright diamond, whose edges are diagonal, moving across it),
// against the progressive frame at each field's time, beside bob on the same fields and the
// CPU reference of the same algorithm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Deinterlacer/deinterlacefilter.h"
#include "deinterlace_test_support.h"
#include "dir_reference.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::NEBCSurface;

// Frame k of the 60p source: the background with the diamond's centre moved (3, 2) pixels a
// frame from the upper left.
std::vector<Plane> MovingDiamond(int width, int height, int frames) {
    const Plane background = cliptest::BlurredTexture(width, height, 77, 1, 2);
    const int radius = height / 6;
    std::vector<Plane> clip;
    for (int k = 0; k < frames; ++k) {
        Plane frame = background;
        const int cx = width / 4 + 3 * k, cy = height / 3 + 2 * k;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::abs(x - cx) + std::abs(y - cy) <= radius) frame.at(x, y) = 220;
        clip.push_back(frame);
    }
    return clip;
}

class DeinterlaceDirQualityTest : public deinterlacetest::DeinterlaceTest,
                                  public testing::WithParamInterface<int> {};

struct Scores {
    double psnr = 0, comb = 0;
    int count = 0;
    void Add(const Plane& truth, const Plane& picture) {
        psnr += cliptest::Psnr(truth, picture);
        comb += cliptest::CombEnergy(picture);
        ++count;
    }
    double Psnr() const { return psnr / count; }
    double Comb() const { return comb / count; }
};

TEST_P(DeinterlaceDirQualityTest, BeatsBobOnAMovingDiamond) {
    const int width = GetParam() == 1080 ? 1920 : 720, height = GetParam();
    const int frames = 6;
    const std::vector<Plane> source = MovingDiamond(width, height, 2 * frames);
    // Bob is scored from the sixth field on, the directional algorithm from the eighth: the
    // history and the detector's warm-up are past.
    const size_t firstScored = 5;

    Scores truth, directional, bob, reference;
    for (int algorithm : {1, 0}) {
        NEBRefPtr<neb::compute::DeinterlaceFilter> filter = new neb::compute::DeinterlaceFilter(device_);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        ASSERT_EQ(filter->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(static_cast<int64_t>(algorithm))),
                  neb::NEB_OK);
        std::vector<Plane> outputs;
        for (int k = 0; k < frames; ++k) {
            const Plane woven = cliptest::Interlace(source[2 * k], source[2 * k + 1], true);
            NEBRefPtr<NEBCSurface> in = Surface(woven, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 0, 333666);
            for (int field = 0; field < 2; ++field) {
                NEBRefPtr<NEBCSurface> out;
                ASSERT_EQ(filter->Execute(in, &out), field == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
                if (out) outputs.push_back(ReadLuma(out));
            }
        }
        filter->Terminate();
        // Both show every field in order (the directional algorithm two calls later, its last two
        // only at the end of the stream, which this run does not reach).
        for (size_t n = firstScored + (algorithm == 1 ? 2 : 0); n < source.size() && n < outputs.size(); ++n) {
            const Plane& field = source[n];
            (algorithm == 1 ? directional : bob).Add(field, outputs[n]);
            if (algorithm == 1) truth.Add(field, field);
        }
    }
    // The CPU reference on the same fields (at the smaller size: it is slow at full HD).
    if (height <= 480) {
        neb_test::RefDirectionalDeinterlacer ref(width, height);
        const std::vector<uint8_t> chroma(static_cast<size_t>(width) * height / 2, 128);
        size_t n = 0;
        for (int k = 0; k < frames; ++k) {
            const Plane woven = cliptest::Interlace(source[2 * k], source[2 * k + 1], true);
            for (int parity = 0; parity < 2; ++parity) {
                std::vector<uint8_t> luma, uv;
                if (!ref.Push(woven.data.data(), width, chroma.data(), width, parity, &luma, &uv)) continue;
                if (n >= firstScored) {
                    Plane picture(width, height);
                    for (int y = 0; y < height; ++y)
                        std::copy_n(&luma[static_cast<size_t>(y) * ref.OutputPitch()], width, &picture.at(0, y));
                    reference.Add(source[n + 2], picture);
                }
                ++n;
            }
        }
    }
    std::printf("%dx%d: Y-PSNR directional %.2f dB, bob %.2f dB, reference %.2f dB; comb energy truth %.2f, "
                "directional %.2f, bob %.2f, reference %.2f\n",
                width, height, directional.Psnr(), bob.Psnr(), reference.count ? reference.Psnr() : 0.0, truth.Comb(),
                directional.Comb(), bob.Comb(), reference.count ? reference.Comb() : 0.0);
    RecordProperty("directional_psnr", std::to_string(directional.Psnr()));
    RecordProperty("bob_psnr", std::to_string(bob.Psnr()));
    ASSERT_GT(directional.count, 2);
    EXPECT_GE(directional.Psnr(), bob.Psnr() + 1.0);
    EXPECT_LE(directional.Comb(), 1.1 * truth.Comb());
    if (reference.count) {
        EXPECT_NEAR(reference.Psnr(), directional.Psnr(), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeinterlaceDirQualityTest, testing::Values(480, 1080),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "p"; });

}  // namespace
