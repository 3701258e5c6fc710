// The edge- and detail-enhancement filters on the device, with a device over the real one that
// counts kernel launches and fails steps on request: property tables, the strength and the
// parameter reading, the kernel-type switch, the output against the references with the chroma
// copied exactly, buffers made again on a size change, and the refusals with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DetailEnhancement/detailenhancementfilter.h"
#include "EdgeEnhancement/edgeenhancementfilter.h"
#include "de_reference.h"
#include "ee_reference.h"
#include "enhancement_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::DetailEnhancementFilter;
using neb::compute::EdgeEnhancementFilter;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

const wchar_t kEdgeScope[] = L"EdgeEnhancementFilter";
const wchar_t kDetailScope[] = L"DetailEnhancementFilter";

// The luma of the pictures that the row-padding tests run: flat, or flat with a ramp into the
// right border and a brighter band along the bottom rows, so that the last columns and rows have
// terms to take.
struct BorderPicture {
    const char* name;
    bool flat;
    int operator()(int32_t x, int32_t y, int32_t width, int32_t height) const {
        if (flat) return 100;
        return std::min(255, 60 + std::max(0, x - (width - 8)) * 22 + (y >= height - 2 ? 40 : 0));
    }
};
const BorderPicture kBorderPictures[] = {{"flat", true}, {"ramp at the right border", false}};

// Row padding as memory may hold it: zeros, or bytes that change from place to place.
int PaddingByte(int kind, int32_t x, int32_t y) {
    if (kind == 0) return 0;
    return static_cast<int>((static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 7) & 0xFF;
}

struct PaddedSize {
    int32_t width, height;
};
const PaddedSize kPaddedSizes[] = {{178, 146}, {22, 18}, {854, 24}};

// A frame's output planes read back whole, padding included.
struct PlaneRows {
    std::vector<uint8_t> luma, chroma;
    int32_t lumaPitch = 0, chromaPitch = 0, planeWidth = 0;
};

class EnhancementFiltersTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        faulty_ = new noisetest::FaultyDevice(device_, &faults_);
    }
    template <class Filter>
    NEBRefPtr<Filter> Make(bool init = true) {
        NEBRefPtr<Filter> filter(new Filter(faulty_));
        if (init) {
            EXPECT_EQ(filter->Init(), neb::NEB_OK);
        }
        return filter;
    }
    // One frame through `filter`; the output read back.
    template <class Filter>
    RefNV12 Run(Filter* filter, const RefNV12& picture, neb::NEB_ERROR expected = neb::NEB_OK) {
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBCSurface* out = nullptr;
        EXPECT_EQ(filter->Execute(in, &out), expected);
        NEBRefPtr<NEBCSurface> held(out);
        if (out) out->Release();
        if (expected != neb::NEB_OK) return RefNV12();
        return noisetest::Download(device_, out, picture.y.width, picture.y.height);
    }
    // One frame of a picture of `size` with padding of `kind` through `filter`, read back whole.
    template <class Filter>
    PlaneRows RunPadded(Filter* filter, PaddedSize size, const BorderPicture& picture, int kind) {
        const auto value = [&](int32_t x, int32_t y) { return picture(x, y, size.width, size.height); };
        const auto padding = [kind](int32_t x, int32_t y) { return PaddingByte(kind, x, y); };
        NEBRefPtr<NEBCSurface> in = PaddedSurface(size.width, size.height, value, padding);
        PlaneRows rows;
        if (!in) return rows;
        NEBCSurface* out = nullptr;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> held(out);
        if (out) out->Release();
        if (!out) return rows;
        NEBRefPtr<neb::compute::NEBCPlane> luma = out->GetPlane(neb::compute::NEBC_PLANE_Y);
        NEBRefPtr<neb::compute::NEBCPlane> chroma = out->GetPlane(neb::compute::NEBC_PLANE_UV);
        rows.luma = cmtest::PlaneBytes(device_, luma);
        rows.chroma = cmtest::PlaneBytes(device_, chroma);
        rows.lumaPitch = luma->GetHPitch();
        rows.chromaPitch = chroma->GetHPitch();
        rows.planeWidth = luma->GetWidth();
        return rows;
    }

    // An NV12 surface of a width x height picture: luma `value(x, y)`, chroma pairs U 90, V 170,
    // and every byte of a row right of the picture `padding(x, y)` in both planes.
    template <class Value, class PaddingOf>
    NEBRefPtr<NEBCSurface> PaddedSurface(int32_t width, int32_t height, const Value& value, const PaddingOf& padding) {
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                             neb::compute::NEBC_UNSIGNED_INT8, width, height, 0, 0,
                                                             nullptr, &surface),
                  neb::NEB_OK);
        if (!surface) return surface;
        for (const neb::compute::NEBC_PLANE_TYPE plane : {neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_PLANE_UV}) {
            NEBRefPtr<neb::compute::NEBCPlane> target = surface->GetPlane(plane);
            const int32_t pitch = target->GetHPitch();
            std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * target->GetHeight());
            const bool luma = plane == neb::compute::NEBC_PLANE_Y;
            for (int32_t y = 0; y < target->GetHeight(); ++y)
                for (int32_t x = 0; x < pitch; ++x)
                    bytes[static_cast<size_t>(y) * pitch + x] =
                        static_cast<uint8_t>(x >= width ? padding(x, y) : luma ? value(x, y) : x % 2 ? 170 : 90);
            EXPECT_EQ(target->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        }
        return surface;
    }

    // The picture's luma of `size`, rows `size.width` apart.
    static std::vector<uint8_t> Rows(PaddedSize size, const BorderPicture& picture) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size.width) * size.height);
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x)
                bytes[static_cast<size_t>(y) * size.width + x] =
                    static_cast<uint8_t>(picture(x, y, size.width, size.height));
        return bytes;
    }
    // The frames of one picture with two kinds of padding: a flat picture within 2 of its level,
    // the picture's columns within `tolerance` of `expected` (rows `size.width` apart), the luma
    // of both frames alike over the picture's columns, and over the plane's columns past it too
    // when `wholePlane`, the chroma as it went in.
    static void CheckPadded(const PlaneRows (&rows)[2], PaddedSize size, const BorderPicture& picture,
                            const std::vector<uint8_t>& expected, int tolerance, bool wholePlane) {
        const int32_t w = size.width, h = size.height;
        for (const PlaneRows& frame : rows) {
            ASSERT_FALSE(frame.luma.empty());
            ASSERT_GE(frame.planeWidth, w);
        }
        int offFlat = 0, offReference = 0, offPadding = 0, offChroma = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* luma = &rows[0].luma[static_cast<size_t>(y) * rows[0].lumaPitch];
            const uint8_t* other = &rows[1].luma[static_cast<size_t>(y) * rows[1].lumaPitch];
            for (int32_t x = 0; x < w; ++x) {
                offFlat += picture.flat && std::abs(luma[x] - picture(x, y, w, h)) > 2;
                offReference += std::abs(luma[x] - expected[static_cast<size_t>(y) * w + x]) > tolerance;
            }
            for (int32_t x = 0; x < (wholePlane ? rows[0].planeWidth : w); ++x) offPadding += luma[x] != other[x];
        }
        for (const PlaneRows& frame : rows)
            for (int32_t y = 0; y < h / 2; ++y)
                for (int32_t x = 0; x < w; ++x)
                    offChroma += frame.chroma[static_cast<size_t>(y) * frame.chromaPitch + x] != (x % 2 ? 170 : 90);
        EXPECT_EQ(offFlat, 0) << "pixels of the flat picture more than 2 away";
        EXPECT_EQ(offReference, 0) << "pixels unlike the reference";
        EXPECT_EQ(offPadding, 0) << "pixels that follow the padding";
        EXPECT_EQ(offChroma, 0) << "chroma bytes changed";
    }

    noisetest::Faults faults_;
    NEBRefPtr<neb::compute::NEBCDevice> faulty_;
};

// ---- edge enhancement ---------------------------------------------------------------------------

TEST_F(EnhancementFiltersTest, EdgePropertiesAndStrengthMapping) {
    NEBRefPtr<EdgeEnhancementFilter> filter = Make<EdgeEnhancementFilter>();
    EXPECT_EQ(filter->GetPropertiesInfoCount(), 3u);
    int32_t type = -1;
    ASSERT_EQ(filter->GetProperty(L"EdgeEnhancementKernelType", &type), neb::NEB_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(filter->SetProperty(L"Strength", int64_t{101}), neb::NEB_INVALID_PARAM);
    const RefNV12 picture = enhancetest::Picture(64, 16, 1);
    const struct {
        int64_t strength;
        float expected;
    } cases[] = {{1, 0.0f}, {50, 0.4949495f}, {100, 1.0f}};
    for (const auto& c : cases) {
        ASSERT_EQ(filter->SetProperty(L"Strength", c.strength), neb::NEB_OK);
        const RefNV12 out = Run(cmtest::Raw(filter), picture);
        EXPECT_FLOAT_EQ(filter->GetStrength(), c.expected) << c.strength;
        std::vector<uint8_t> expected(picture.y.data.size());
        neb_test::RefEdgeEnhancement(picture.y.data.data(), 64, expected.data(), 64, 64, 16, c.expected);
        EXPECT_EQ(out.y.data, expected) << c.strength;
        EXPECT_EQ(out.uv.data, picture.uv.data) << c.strength;
    }
}

TEST_F(EnhancementFiltersTest, EdgeKernelTypeSwitchesBetweenFrames) {
    NEBRefPtr<EdgeEnhancementFilter> filter = Make<EdgeEnhancementFilter>();
    const RefNV12 picture = enhancetest::Picture(70, 10, 2);
    const RefNV12 first = Run(cmtest::Raw(filter), picture);
    EXPECT_EQ(faults_.launches["EdgeEnhancement"], 1);
    ASSERT_EQ(filter->SetProperty(L"EdgeEnhancementKernelType", int64_t{1}), neb::NEB_OK);
    const RefNV12 second = Run(cmtest::Raw(filter), picture);
    EXPECT_EQ(faults_.launches["EdgeEnhancementLDS"], 1);
    EXPECT_EQ(faults_.launches["EdgeEnhancement"], 1);
    EXPECT_EQ(first.y.data, second.y.data);
    EXPECT_EQ(second.uv.data, picture.uv.data);
    EXPECT_NE(first.y.data, picture.y.data);
}

TEST_F(EnhancementFiltersTest, EdgeRefusalsAndFailuresWithTheirTexts) {
    NEBRefPtr<EdgeEnhancementFilter> filter = Make<EdgeEnhancementFilter>();
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kEdgeScope, L"Execute invalid param"));

    NEBRefPtr<NEBCSurface> real = noisetest::Upload(device_, enhancetest::Picture(64, 16, 3));
    NEBRefPtr<cmtest::FaultySurface> surface(new cmtest::FaultySurface(real));
    surface->lumaOnly = true;
    EXPECT_EQ(filter->Execute(surface, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Traced(kEdgeScope, L"Execute - the input surface is not NV12"));
    surface->lumaOnly = false;

    surface->Luma()->failToBuffer = true;
    EXPECT_EQ(filter->Execute(surface, &out), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(kEdgeScope, L"DeblockingFilter - PlaneToBuffer Y Failed"));
    surface->Luma()->failToBuffer = false;

    // A failed kernel run fails the frame rather than return an unwritten luma.
    faults_.failLaunchOf = "EdgeEnhancement";
    NEBRefPtr<NEBCSurface> made;
    EXPECT_EQ(filter->Execute(real, &made), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"EdgeEnhancementKernelsGPUVer1", L"m_pEdgeEnhancementKernel Execute failed"));
    faults_.failLaunchOf.clear();

    // The shared-term kernel addresses rows in 32-bit units.
    ASSERT_EQ(filter->SetProperty(L"EdgeEnhancementKernelType", int64_t{1}), neb::NEB_OK);
    surface->Luma()->pitch = 66;
    made = nullptr;
    EXPECT_EQ(filter->Execute(surface, &made), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_TRUE(Traced(L"EdgeEnhancementKernelsGPUVer2", L"Execute - the row pitch is not a multiple of 4"));
}

// A row's padding (its bytes right of the picture, in the plane's last texel and up to its pitch)
// holds whatever the memory held, and the filter takes none of it as picture: a flat picture comes
// out flat, the frame equals the reference over the picture's width with both kernels, the same
// picture with other padding gives the same luma, the plane's columns past the picture included,
// and the chroma passes unchanged.
TEST_F(EnhancementFiltersTest, EdgeReadsNothingRightOfThePicture) {
    for (const PaddedSize size : kPaddedSizes) {
        for (const BorderPicture& picture : kBorderPictures) {
            for (const int64_t type : {int64_t{0}, int64_t{1}}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + picture.name +
                             ", kernel type " + std::to_string(type));
                const int32_t w = size.width, h = size.height;
                NEBRefPtr<EdgeEnhancementFilter> filter = Make<EdgeEnhancementFilter>();
                ASSERT_EQ(filter->SetProperty(L"EdgeEnhancementKernelType", type), neb::NEB_OK);
                const PlaneRows rows[2] = {RunPadded(cmtest::Raw(filter), size, picture, 0),
                                           RunPadded(cmtest::Raw(filter), size, picture, 1)};

                std::vector<uint8_t> expected(static_cast<size_t>(w) * h);
                const std::vector<uint8_t> in = Rows(size, picture);
                neb_test::RefEdgeEnhancement(in.data(), w, expected.data(), w, w, h, filter->GetStrength());
                CheckPadded(rows, size, picture, expected, 0, true);
            }
        }
    }
}

TEST_F(EnhancementFiltersTest, KernelFetchFailureFailsInit) {
    faults_.noKernels = true;
    NEBRefPtr<EdgeEnhancementFilter> edge = Make<EdgeEnhancementFilter>(false);
    EXPECT_EQ(edge->Init(), neb::NEB_NOT_FOUND);
    EXPECT_TRUE(Traced(L"EdgeEnhancementKernelsGPUVer1", L"Init - GetKernel Failed"));
    EXPECT_EQ(edge->Terminate(), neb::NEB_OK);
    NEBRefPtr<DetailEnhancementFilter> detail = Make<DetailEnhancementFilter>(false);
    EXPECT_EQ(detail->Init(), neb::NEB_NOT_FOUND);
    EXPECT_TRUE(Traced(L"DetailEnhancementKernelsGPU", L"Init - GetKernel Failed"));
    EXPECT_TRUE(Traced(kDetailScope, L"Init - Init GPU kernels Failed"));
    EXPECT_EQ(detail->Terminate(), neb::NEB_OK);
}

// ---- detail enhancement -------------------------------------------------------------------------

TEST_F(EnhancementFiltersTest, DetailPresetsAndBandCounts) {
    const struct {
        const char* name;
        int64_t preset, bands;
        int32_t scaleCount;
        std::vector<float> amplify, overshoot, noise, adjust;
    } cases[] = {
        {"defaults", 0, 1, 1, {4}, {0.7f}, {64}, {1}},
        {"preset 5 ignores the band count", 5, 1, 3, {6, 4, 4}, {0.5f, 0.5f, 0.5f}, {16, 16, 16}, {1, 1, 1}},
        {"preset 10", 10, 1, 3, {20, 16, 4}, {1, 1, 0.75f}, {64, 48, 34}, {1, 1, 1}},
        {"two bands of the properties", 0, 2, 2, {4, 3}, {0.7f, 0.2f}, {64, 64}, {1, 0.4f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEBRefPtr<DetailEnhancementFilter> filter = Make<DetailEnhancementFilter>(false);
        EXPECT_EQ(filter->GetPropertiesInfoCount(), 18u);
        ASSERT_EQ(filter->SetProperty(L"Preset", c.preset), neb::NEB_OK);
        ASSERT_EQ(filter->SetProperty(L"scaleCount", c.bands), neb::NEB_OK);
        ASSERT_EQ(filter->SetProperty(L"amplify_1", 3.0), neb::NEB_OK);
        ASSERT_EQ(filter->SetProperty(L"controlOvershoot_1", int64_t{20}), neb::NEB_OK);
        ASSERT_EQ(filter->SetProperty(L"adjustBand_1", int64_t{40}), neb::NEB_OK);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        ASSERT_EQ(filter->GetScaleCount(), c.scaleCount);
        for (int32_t i = 0; i < c.scaleCount; ++i) {
            EXPECT_FLOAT_EQ(filter->GetAmplify()[i], c.amplify[i]) << i;
            EXPECT_FLOAT_EQ(filter->GetOvershoot()[i], c.overshoot[i]) << i;
            EXPECT_FLOAT_EQ(filter->GetNoise()[i], c.noise[i]) << i;
            EXPECT_FLOAT_EQ(filter->GetAdjust()[i], c.adjust[i]) << i;
        }
        // The bands that run: one launch of each, then the final pass.
        const RefNV12 picture = enhancetest::Picture(72, 14, 4);
        Run(cmtest::Raw(filter), picture);
        EXPECT_EQ(faults_.launches["ProcessFirstBand"], 1);
        EXPECT_EQ(faults_.launches["ProcessSecondBand"], c.scaleCount > 1 ? 1 : 0);
        EXPECT_EQ(faults_.launches["ProcessThirdBand"], c.scaleCount > 2 ? 1 : 0);
        EXPECT_EQ(faults_.launches["Finalize"], 1);
        faults_.launches.clear();
    }
}

// A property change reaches the bands on the next even-numbered frame.
TEST_F(EnhancementFiltersTest, DetailRereadsParametersOnEvenCalls) {
    NEBRefPtr<DetailEnhancementFilter> filter = Make<DetailEnhancementFilter>();
    const RefNV12 picture = enhancetest::Picture(64, 16, 5);
    ASSERT_EQ(filter->SetProperty(L"amplify_0", 8.0), neb::NEB_OK);
    Run(cmtest::Raw(filter), picture);
    EXPECT_FLOAT_EQ(filter->GetAmplify()[0], 4.0f);
    Run(cmtest::Raw(filter), picture);
    EXPECT_FLOAT_EQ(filter->GetAmplify()[0], 8.0f);
    ASSERT_EQ(filter->SetProperty(L"amplify_0", 2.0), neb::NEB_OK);
    Run(cmtest::Raw(filter), picture);
    EXPECT_FLOAT_EQ(filter->GetAmplify()[0], 8.0f);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    EXPECT_FLOAT_EQ(filter->GetAmplify()[0], 2.0f);
}

// The output against the reference, chroma exact; the band buffers follow the picture's size.
TEST_F(EnhancementFiltersTest, DetailOutputAndBuffersOnASizeChange) {
    NEBRefPtr<DetailEnhancementFilter> filter = Make<DetailEnhancementFilter>(false);
    ASSERT_EQ(filter->SetProperty(L"Preset", int64_t{4}), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const neb_test::DeRefBand bands[3] = {{4, 0.25f, 8, 1}, {2, 0.25f, 8, 1}, {2, 0.25f, 8, 1}};
    const struct {
        int32_t width, height, buffersMade;
    } frames[] = {{64, 16, 7}, {128, 30, 7}, {128, 30, 0}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
        const RefNV12 picture = enhancetest::Picture(frame.width, frame.height, 6);
        const int made = faults_.buffersMade;
        const RefNV12 out = Run(cmtest::Raw(filter), picture);
        EXPECT_EQ(faults_.buffersMade - made, frame.buffersMade);
        EXPECT_EQ(out.uv.data, picture.uv.data);
        std::vector<uint8_t> expected(picture.y.data.size());
        neb_test::RefDetailEnhancement(picture.y.data.data(), frame.width, expected.data(), frame.width, frame.width,
                                       frame.height, bands, 3);
        EXPECT_LE(noisetest::MaxDifference(out.y.data, expected), 1);
        EXPECT_NE(out.y.data, picture.y.data);
    }
}

// As the edge filter: the padding of a row is no part of the picture the bands and the final
// pass work on, with three bands of preset 4.
TEST_F(EnhancementFiltersTest, DetailReadsNothingRightOfThePicture) {
    const neb_test::DeRefBand bands[3] = {{4, 0.25f, 8, 1}, {2, 0.25f, 8, 1}, {2, 0.25f, 8, 1}};
    for (const PaddedSize size : kPaddedSizes) {
        for (const BorderPicture& picture : kBorderPictures) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + picture.name);
            NEBRefPtr<DetailEnhancementFilter> filter = Make<DetailEnhancementFilter>(false);
            ASSERT_EQ(filter->SetProperty(L"Preset", int64_t{4}), neb::NEB_OK);
            ASSERT_EQ(filter->Init(), neb::NEB_OK);
            const PlaneRows rows[2] = {RunPadded(cmtest::Raw(filter), size, picture, 0),
                                       RunPadded(cmtest::Raw(filter), size, picture, 1)};
            // The reference reads the rows' whole last quads: give it rows as long, padded with 0.
            const std::vector<uint8_t> rowsIn = Rows(size, picture);
            const int32_t pitch = (size.width + 3) / 4 * 4;
            std::vector<uint8_t> in(static_cast<size_t>(pitch) * size.height, 0);
            for (int32_t y = 0; y < size.height; ++y)
                std::copy_n(rowsIn.begin() + static_cast<size_t>(y) * size.width, size.width,
                            in.begin() + static_cast<size_t>(y) * pitch);
            std::vector<uint8_t> expected(rowsIn.size());
            neb_test::RefDetailEnhancement(in.data(), pitch, expected.data(), size.width, size.width, size.height,
                                           bands, 3);
            // The second and third bands take a lane's own sample as their centre, so the output's
            // columns past the picture follow the padding there; the picture's columns must not.
            CheckPadded(rows, size, picture, expected, 1, false);
        }
    }
}

TEST_F(EnhancementFiltersTest, DetailRefusalsWithTheirTexts) {
    NEBRefPtr<DetailEnhancementFilter> filter = Make<DetailEnhancementFilter>();
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kDetailScope, L"Execute invalid param"));
    NEBRefPtr<NEBCSurface> real = noisetest::Upload(device_, enhancetest::Picture(64, 16, 7));
    NEBRefPtr<cmtest::FaultySurface> surface(new cmtest::FaultySurface(real));
    surface->lumaOnly = true;
    EXPECT_EQ(filter->Execute(surface, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    surface->lumaOnly = false;
    surface->Luma()->pitch = 66;
    EXPECT_EQ(filter->Execute(surface, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Traced(kDetailScope, L"Execute - the luma row pitch is not a multiple of 4"));
    surface->Luma()->pitch = 0;
    surface->Luma()->failToBuffer = true;
    EXPECT_EQ(filter->Execute(surface, &out), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(kDetailScope, L"DeblockingFilter - PlaneToBuffer Y Failed"));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
