// What bob does to a moving picture: a 720 x 480 pan of 3 pixels per field, interlaced from its
// 60p source. Bob removes the combs that weaving the two moments into one frame makes, and
// stays close to the progressive truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "Deinterlacer/deinterlacefilter.h"
#include "deinterlace_test_support.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::NEBCSurface;

class DeinterlaceQualityTest : public deinterlacetest::DeinterlaceTest {};

TEST_F(DeinterlaceQualityTest, BobRemovesTheCombsOfAPan) {
    const int frames = 3;
    // Two passes of a 3 x 3 blur: detail enough that weaving two moments shows strong combs.
    const std::vector<Plane> source = cliptest::Pan(720, 480, 2 * frames, 3, 2024, 1, 2);
    NEBRefPtr<neb::compute::DeinterlaceFilter> filter = new neb::compute::DeinterlaceFilter(device_);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);

    double truthComb = 0, bobComb = 0, weaveComb = 0, psnr = 0;
    int outputs = 0;
    for (int k = 0; k < frames; ++k) {
        const Plane woven = cliptest::Interlace(source[2 * k], source[2 * k + 1], true);
        weaveComb += cliptest::CombEnergy(woven);
        NEBRefPtr<NEBCSurface> in = Surface(woven, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 0, 333666);
        for (int field = 0; field < 2; ++field) {
            NEBRefPtr<NEBCSurface> out;
            ASSERT_EQ(filter->Execute(in, &out), field == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
            const Plane bob = ReadLuma(out);
            const Plane& truth = source[2 * k + field];
            truthComb += cliptest::CombEnergy(truth);
            bobComb += cliptest::CombEnergy(bob);
            psnr += cliptest::Psnr(truth, bob);
            ++outputs;
        }
    }
    truthComb /= outputs;
    bobComb /= outputs;
    psnr /= outputs;
    weaveComb /= frames;
    RecordProperty("truth_comb", std::to_string(truthComb));
    RecordProperty("bob_comb", std::to_string(bobComb));
    RecordProperty("weave_comb", std::to_string(weaveComb));
    RecordProperty("bob_psnr", std::to_string(psnr));
    std::printf("comb energy: truth %.2f, bob %.2f, weave %.2f; bob Y-PSNR %.2f dB\n", truthComb, bobComb, weaveComb,
                psnr);
    EXPECT_LE(bobComb, truthComb);
    EXPECT_GE(weaveComb, 3 * truthComb);
    EXPECT_GE(psnr, 27.0);
    filter->Terminate();
}

}  // namespace
