// The edge- and detail-enhancement kernels on the device against their CPU references:
// "EdgeEnhancement" exactly, "EdgeEnhancementLDS" byte for byte equal to it (every column and
// row), and the detail bands with the final pass within one level, at widths that are and are
// not multiples of 4, odd heights and pictures lower than the bands' windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DetailEnhancement/detailenhancementkernels.h"
#include "EdgeEnhancement/edgeenhancementkernels.h"
#include "de_reference.h"
#include "ee_reference.h"
#include "enhancement_test_support.h"
#include "vqprograms.h"

namespace {

using enhancetest::Luma;
using neb::NEBRefPtr;
using neb::compute::NEBC_PLANE_Y;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCSurface;

class EnhancementKernelsTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }

    // An NV12 surface big enough for a width x height luma, holding `luma`'s rows at its own
    // pitch, bytes past the width `padding(x, y)`, or 0xCD without one.
    NEBRefPtr<NEBCSurface> Surface(const Luma& luma, const std::function<uint8_t(int32_t, int32_t)>& padding = {}) {
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                             neb::compute::NEBC_UNSIGNED_INT8, (luma.width + 1) & ~1,
                                                             (luma.height + 1) & ~1, 0, 0, nullptr, &surface),
                  neb::NEB_OK);
        if (!surface) return surface;
        NEBRefPtr<neb::compute::NEBCPlane> plane = surface->GetPlane(NEBC_PLANE_Y);
        const int32_t pitch = plane->GetHPitch();
        std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight(), 0xCD);
        for (int32_t y = 0; y < plane->GetHeight() && padding; ++y)
            for (int32_t x = luma.width; x < pitch; ++x) bytes[static_cast<size_t>(y) * pitch + x] = padding(x, y);
        for (int32_t y = 0; y < luma.height; ++y)
            std::copy_n(&luma.bytes[static_cast<size_t>(y) * luma.pitch], luma.width, &bytes[static_cast<size_t>(y) * pitch]);
        EXPECT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        return surface;
    }
    Luma Read(NEBCSurface* surface, const Luma& like) {
        Luma out(like.width, like.height, like.pitch);
        NEBRefPtr<neb::compute::NEBCPlane> plane = surface->GetPlane(NEBC_PLANE_Y);
        const std::vector<uint8_t> bytes = cmtest::PlaneBytes(device_, plane);
        for (int32_t y = 0; y < like.height; ++y)
            std::copy_n(&bytes[static_cast<size_t>(y) * plane->GetHPitch()], like.width,
                        &out.bytes[static_cast<size_t>(y) * out.pitch]);
        return out;
    }
    // One run of an edge holder over `in`, the input's row padding as Surface makes it; the
    // output read as wide as the picture, or as `readWidth` when it is given.
    Luma Edge(neb::compute::EdgeEnhancementKernels* holder, const Luma& in, float strength,
              const std::function<uint8_t(int32_t, int32_t)>& padding = {}, int32_t readWidth = 0) {
        NEBRefPtr<NEBCSurface> input = Surface(in, padding);
        NEBRefPtr<NEBCSurface> output = Surface(Luma(in.width, in.height, in.pitch));
        NEBRefPtr<neb::compute::NEBCPlane> from = input->GetPlane(NEBC_PLANE_Y), to = output->GetPlane(NEBC_PLANE_Y);
        EXPECT_EQ(holder->Execute(from, to, strength, in.width, in.height, from->GetHPitch(), to->GetHPitch()),
                  neb::NEB_OK);
        return Read(output, Luma(readWidth > 0 ? readWidth : in.width, in.height, in.pitch));
    }
    template <class Holder>
    std::unique_ptr<Holder> Holder_() {
        auto holder = std::make_unique<Holder>(device_, nullptr);
        EXPECT_EQ(holder->Init(), neb::NEB_OK);
        return holder;
    }
};

struct Size {
    int32_t width, height;
};
std::string Name(const Size& size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }
int32_t PitchOf(int32_t width) { return (width + 3) / 4 * 4 + 64; }

TEST_F(EnhancementKernelsTest, EdgeEnhancementMatchesTheReference) {
    auto ver1 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer1>();
    for (const Size size : {Size{64, 16}, Size{1366, 768}, Size{70, 9}}) {
        for (const float strength : {0.4949495f, 1.0f, 0.0f}) {
            SCOPED_TRACE(Name(size) + " strength " + std::to_string(strength));
            const Luma in = enhancetest::Textured(size.width, size.height, PitchOf(size.width), 3);
            const Luma out = Edge(ver1.get(), in, strength);
            Luma expected(in.width, in.height, in.pitch);
            neb_test::RefEdgeEnhancement(in.bytes.data(), in.pitch, expected.bytes.data(), expected.pitch, in.width,
                                         in.height, strength);
            EXPECT_EQ(enhancetest::Compare(out, expected).most, 0);
        }
    }
}

TEST_F(EnhancementKernelsTest, EdgeEnhancementLDSEqualsEdgeEnhancement) {
    auto ver1 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer1>();
    auto ver2 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer2>();
    for (const Size size : {Size{64, 16}, Size{1366, 768}, Size{2048, 768}, Size{1920, 1080}, Size{70, 9}}) {
        SCOPED_TRACE(Name(size));
        const Luma in = enhancetest::Textured(size.width, size.height, PitchOf(size.width), 5);
        const Luma one = Edge(ver1.get(), in, 0.4949495f);
        const Luma two = Edge(ver2.get(), in, 0.4949495f);
        EXPECT_EQ(enhancetest::Compare(one, two).most, 0);
        // Every column and row written: the unwritten output holds 0xCD everywhere.
        int untouched = 0;
        for (int32_t y = 0; y < in.height; ++y) untouched += two.At(in.width - 1, y) == 0xCD && one.At(in.width - 1, y) != 0xCD;
        EXPECT_EQ(untouched, 0);
    }
}

// Both kernels at widths that end inside a unit, over a flat picture and one with a ramp into
// the right border and a brighter band along the bottom rows: whatever the row padding holds
// (zeros, noise), the output equals the reference and is the same, the columns of the last unit
// past the picture included.
TEST_F(EnhancementKernelsTest, EdgeKernelsReadNothingRightOfThePicture) {
    auto ver1 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer1>();
    auto ver2 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer2>();
    const std::function<uint8_t(int32_t, int32_t)> paddings[] = {
        [](int32_t, int32_t) { return uint8_t{0}; },
        [](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 2654435761u ^ y * 40503u) >> 7); },
    };
    for (const Size size : {Size{178, 146}, Size{22, 18}, Size{854, 24}}) {
        for (const bool flat : {true, false}) {
            Luma in(size.width, size.height, PitchOf(size.width));
            for (int32_t y = 0; y < in.height; ++y)
                for (int32_t x = 0; x < in.width; ++x) {
                    const int ramp = 60 + std::max(0, x - (in.width - 8)) * 22 + (y >= in.height - 2 ? 40 : 0);
                    in.At(x, y) = static_cast<uint8_t>(flat ? 100 : std::min(255, ramp));
                }
            Luma expected(in.width, in.height, in.pitch);
            neb_test::RefEdgeEnhancement(in.bytes.data(), in.pitch, expected.bytes.data(), expected.pitch, in.width,
                                         in.height, 1.0f);
            for (neb::compute::EdgeEnhancementKernels* holder :
                 {static_cast<neb::compute::EdgeEnhancementKernels*>(ver1.get()),
                  static_cast<neb::compute::EdgeEnhancementKernels*>(ver2.get())}) {
                SCOPED_TRACE(Name(size) + (flat ? " flat" : " ramp") + (holder == ver1.get() ? " Ver1" : " Ver2"));
                // Read as wide as the units: the last unit's columns past the picture too.
                const int32_t unitsWide = 4 * ((in.width + 3) / 4);
                const Luma zeros = Edge(holder, in, 1.0f, paddings[0], unitsWide);
                const Luma noise = Edge(holder, in, 1.0f, paddings[1], unitsWide);
                EXPECT_EQ(enhancetest::Compare(expected, zeros).most, 0);
                EXPECT_EQ(cmtest::Compare(zeros.bytes, noise.bytes, in.pitch, unitsWide, in.height).most, 0);
            }
        }
    }
}

// The launches at full HD, and the shared-term kernel's groups cover every unit at any size.
TEST_F(EnhancementKernelsTest, EdgeWorkSizes) {
    auto ver1 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer1>();
    auto ver2 = Holder_<neb::compute::EdgeEnhancementKernelsGPUVer2>();
    size_t local[3], global[3];
    ver1->GetWorkSize(1920, 1080, local, global);
    EXPECT_EQ(std::vector<size_t>(local, local + 3), (std::vector<size_t>{8, 8, 1}));
    EXPECT_EQ(std::vector<size_t>(global, global + 3), (std::vector<size_t>{480, 1080, 1}));
    ver2->GetWorkSize(1920, 1080, local, global);
    EXPECT_EQ(std::vector<size_t>(local, local + 3), (std::vector<size_t>{16, 16, 1}));
    EXPECT_EQ(std::vector<size_t>(global, global + 3), (std::vector<size_t>{512, 1168, 1}));
    ver1->GetWorkSize(1366, 9, local, global);
    EXPECT_EQ(global[0], 344u);  // ceil(1366 / 4) = 342 units
    for (const Size size : {Size{2048, 768}, Size{4096, 1024}, Size{1366, 768}, Size{4, 1}, Size{854, 480}}) {
        ver2->GetWorkSize(size.width, size.height, local, global);
        EXPECT_GE(15 * (global[0] / 16) + 1, static_cast<size_t>((size.width + 3) / 4)) << Name(size);
        EXPECT_GE(15 * (global[1] / 16) + 1, static_cast<size_t>(size.height)) << Name(size);
    }
}

// ---- detail enhancement ---------------------------------------------------------------------------

struct DetailCase {
    Size size;
    int32_t bands;
};

class DetailKernelsTest : public EnhancementKernelsTest {
protected:
    NEBRefPtr<NEBCBuffer> Buffer(size_t bytes, const void* data = nullptr) { return cmtest::Buffer(device_, bytes, data); }

    // The holder's passes over `in` with `bands`, as the filter runs them.
    Luma Run(const Luma& in, const std::vector<neb_test::DeRefBand>& bands) {
        auto holder = Holder_<neb::compute::DetailEnhancementKernelsGPU>();
        const size_t size = static_cast<size_t>(in.pitch) * in.height;
        NEBRefPtr<NEBCBuffer> image = Buffer(size, in.bytes.data()), output = Buffer(size);
        NEBRefPtr<NEBCBuffer> accum = Buffer(4 * size), lopass1 = Buffer(4 * size), lopass2 = Buffer(4 * size);
        NEBRefPtr<NEBCBuffer> max1 = Buffer(size), min1 = Buffer(size), max2 = Buffer(size), min2 = Buffer(size);
        const int32_t W = in.width, H = in.height, P = in.pitch;
        const int32_t count = static_cast<int32_t>(bands.size());
        if (count > 0) {
            EXPECT_EQ(holder->ProcessFirstBand(accum, lopass1, max1, min1, image, W, H, P, bands[0].amplify,
                                               bands[0].overshoot, bands[0].noise, 0.0f),
                      neb::NEB_OK);
        }
        if (count > 1) {
            EXPECT_EQ(holder->ProcessSecondBand(accum, lopass2, max2, min2, image, lopass1, max1, min1, W, H, P,
                                                bands[1].amplify, bands[1].overshoot, bands[1].noise,
                                                1.0f - bands[1].adjust),
                      neb::NEB_OK);
        }
        if (count > 2) {
            EXPECT_EQ(holder->ProcessThirdBand(accum, image, lopass2, max2, min2, W, H, P, bands[2].amplify,
                                               bands[2].overshoot, bands[2].noise, 1.0f - bands[2].adjust),
                      neb::NEB_OK);
        }
        EXPECT_EQ(holder->Finalize(output, accum, W, H, P, 0.0f, 255.0f), neb::NEB_OK);
        Luma out(in.width, in.height, in.pitch);
        out.bytes = cmtest::Read<uint8_t>(device_, output);
        return out;
    }
    Luma Expected(const Luma& in, const std::vector<neb_test::DeRefBand>& bands) {
        Luma expected(in.width, in.height, in.pitch);
        neb_test::RefDetailEnhancement(in.bytes.data(), in.pitch, expected.bytes.data(), expected.pitch, in.width,
                                       in.height, bands.data(), static_cast<int32_t>(bands.size()));
        return expected;
    }
};

// Widths of 254 quads (the first band's group), 254.5 and 341.5 quads, odd heights, and
// pictures lower than the second and third bands' windows, for one, two and three bands.
TEST_F(DetailKernelsTest, BandsAndFinalPassMatchTheReference) {
    const DetailCase cases[] = {
        {{1016, 15}, 1}, {{1016, 15}, 3}, {{1018, 15}, 2}, {{1018, 15}, 3}, {{1366, 15}, 1}, {{1366, 15}, 2},
        {{1366, 15}, 3}, {{70, 13}, 3},   {{70, 3}, 1},     {{70, 3}, 3},     {{9, 3}, 3},
    };
    // Preset 10's amplification with the properties' overshoot and noise controls; band 2 at
    // 60 % adjustment, so that its band map is not 1.
    const std::vector<neb_test::DeRefBand> all = {{20.0f, 0.7f, 64.0f, 1.0f}, {16.0f, 0.7f, 48.0f, 0.6f},
                                                  {4.0f, 0.75f, 34.0f, 1.0f}};
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(Name(c.size) + " " + std::to_string(c.bands) + " bands");
        const std::vector<neb_test::DeRefBand> bands(all.begin(), all.begin() + c.bands);
        const Luma in = enhancetest::Textured(c.size.width, c.size.height, PitchOf(c.size.width), 7);
        const cmtest::Difference d = enhancetest::Compare(Run(in, bands), Expected(in, bands));
        EXPECT_LE(d.most, 1);
        EXPECT_LE(d.mean, 0.05);
    }
}

// Amplify 0, a flat area and windows that hold a 0 sample give the input back exactly.
TEST_F(DetailKernelsTest, AreasWithoutDetailPassUnchanged) {
    const struct {
        const char* name;
        Luma in;
        std::vector<neb_test::DeRefBand> bands;
    } cases[] = {
        {"amplify 0", enhancetest::Textured(1018, 15, PitchOf(1018), 9),
         {{0.0f, 0.7f, 64.0f, 1.0f}, {0.0f, 0.7f, 64.0f, 1.0f}, {0.0f, 0.7f, 64.0f, 1.0f}}},
        {"flat", Luma(70, 13, PitchOf(70)), {{20.0f, 1.0f, 1.0f, 1.0f}, {16.0f, 1.0f, 1.0f, 0.0f}}},
        {"a 0 sample in every window", enhancetest::Textured(70, 13, PitchOf(70), 11), {{20.0f, 1.0f, 1.0f, 1.0f}}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "flat")
            for (int32_t y = 0; y < c.in.height; ++y)
                for (int32_t x = 0; x < c.in.width; ++x) c.in.At(x, y) = 140;
        if (std::string(c.name) == "a 0 sample in every window")
            for (int32_t y = 0; y < c.in.height; y += 3)
                for (int32_t x = 0; x < c.in.width; ++x) c.in.At(x, y) = 0;
        EXPECT_EQ(enhancetest::Compare(Run(c.in, c.bands), c.in).most, 0);
    }
}

}  // namespace
