// The edge- and detail-enhancement filters on the device, with a device over the real one that
// counts kernel launches and fails steps on request: property tables, the strength and the
// parameter reading, the kernel-type switch, the output against the references with the chroma
// copied exactly, buffers made again on a size change, and the refusals with their texts.
#include <gtest/gtest.h>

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
