// The host halves of colour stretch and skin tone: the records Init writes against the
// reference's, the vibrance strength rule, one table generation per change, the skin model fit on
// hand-made histograms and the fast exponential over its whole range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "ColorManagement/colorstretch.h"
#include "ColorManagement/skintone.h"
#include "cm_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::ColorSectorParams;
using neb::compute::ColorStretchAlgorithm;
using neb::compute::SkinToneAlgorithm;

class ColorAlgorithmsTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        faulty_ = new noisetest::FaultyDevice(device_, &faults_);
    }
    noisetest::Faults faults_;
    NEBRefPtr<neb::compute::NEBCDevice> faulty_;
};

void ExpectRecord(const ColorSectorParams& record, const neb_test::CmRefSectorParams& reference) {
    for (int slot = 0; slot < 22; ++slot) EXPECT_FLOAT_EQ(record.slot[slot], reference.slot[slot]) << "slot " << slot;
}

TEST_F(ColorAlgorithmsTest, InitWritesTheRecords) {
    ColorStretchAlgorithm algorithm;
    ASSERT_EQ(algorithm.Init(faulty_, nullptr), neb::NEB_OK);
    const std::vector<neb_test::CmRefSectorParams> stretch = neb_test::RefCMStretchSectors();
    const std::vector<neb_test::CmRefSectorParams> vibrance = neb_test::RefCMVibranceSectors(1.1f);
    const float centres[6] = {1.8055431f, 2.8527408f, 3.8999383f, 4.9471359f, 5.9943337f, 7.0415311f};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        ExpectRecord(algorithm.GetStretchSectors()[k], stretch[k]);
        ExpectRecord(algorithm.GetVibranceSectors()[k], vibrance[k]);
        EXPECT_FLOAT_EQ(algorithm.GetStretchSectors()[k].slot[15], centres[k]);
    }
    ExpectRecord(algorithm.GetGlobalParams(), neb_test::RefCMGlobalParams());
    EXPECT_EQ(algorithm.GetLut16()->GetSize(), 131072u);
    EXPECT_EQ(algorithm.GetLut32()->GetSize(), 262144u);
    EXPECT_EQ(algorithm.Terminate(), neb::NEB_OK);
    EXPECT_FALSE(algorithm.GetLut16());
    EXPECT_EQ(algorithm.GetKernels(0), nullptr);
}

// Slot 16 follows the gain once it has differed from 0.5; every change runs one generation and
// a repeat none.
TEST_F(ColorAlgorithmsTest, VibranceStrengthAndOneGenerationPerChange) {
    ColorStretchAlgorithm algorithm;
    ASSERT_EQ(algorithm.Init(faulty_, nullptr), neb::NEB_OK);
    const struct {
        bool stretch, vibrance;
        float gain;
        float boost;
        int generations;  // in total so far
    } steps[] = {
        {false, false, 0.5f, 1.1f, 0},  {false, true, 0.5f, 1.1f, 1},    {false, true, 0.5f, 1.1f, 1},
        {false, true, 0.6f, 1.15f, 2},  {false, true, 0.5f, 1.125f, 3},  {true, false, 0.5f, 1.125f, 4},
        {true, false, 0.9f, 1.125f, 4}, {false, false, 0.9f, 1.125f, 4}, {false, true, 0.5f, 1.125f, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.stretch << step.vibrance << " " << step.gain);
        ASSERT_EQ(algorithm.GenerateLUT(step.stretch, step.vibrance, step.gain), neb::NEB_OK);
        for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(algorithm.GetVibranceSectors()[k].slot[16], step.boost);
        EXPECT_EQ(faults_.launches["LUTGeneration"], step.generations);
    }
    // A NaN gain counts as a change.
    ASSERT_EQ(algorithm.GenerateLUT(false, true, std::nanf("")), neb::NEB_OK);
    EXPECT_EQ(faults_.launches["LUTGeneration"], 6);
    // A failed generation is retried by the next call with the same switches.
    faults_.failLaunchOf = "LUTGeneration";
    EXPECT_EQ(algorithm.GenerateLUT(true, false, 0.5f), neb::NEB_OPENCL_FAILED);
    faults_.failLaunchOf.clear();
    EXPECT_EQ(algorithm.GenerateLUT(true, false, 0.5f), neb::NEB_OK);
    EXPECT_EQ(faults_.launches["LUTGeneration"], 8);
    EXPECT_EQ(algorithm.GenerateLUT(true, false, 0.5f), neb::NEB_OK);
    EXPECT_EQ(faults_.launches["LUTGeneration"], 8);
    algorithm.Terminate();
}

TEST_F(ColorAlgorithmsTest, HolderFetchFailuresGiveTheirTraces) {
    faults_.noKernels = true;
    ColorStretchAlgorithm stretch;
    EXPECT_EQ(stretch.Init(faulty_, nullptr), neb::NEB_NOT_FOUND);
    EXPECT_TRUE(Traced(L"ColorStretchKernelsGPU", L"Init - GetKernel Failed"));
    EXPECT_TRUE(Traced(L"ColorStretchAlgorithm", L"Init - Init GPU kernels Failed"));
    SkinToneAlgorithm skin;
    EXPECT_EQ(skin.Init(faulty_, nullptr), neb::NEB_NOT_FOUND);
    EXPECT_TRUE(Traced(L"SkinToneKernelsGPU", L"Init - GetKernel Failed"));
    EXPECT_TRUE(Traced(L"SkinToneAlgorithm", L"Init - Init CPU kernels Failed"));
    faults_.noKernels = false;
    faults_.failLaunchOf = "HistNorm";
    ASSERT_EQ(skin.Init(faulty_, nullptr), neb::NEB_OK);
    NEBRefPtr<neb::compute::NEBCSurface> in = noisetest::Upload(device_, noisetest::RandomPicture(64, 32, 1));
    neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> uv(
        in->GetPlane(neb::compute::NEBC_PLANE_UV)),
        y(in->GetPlane(neb::compute::NEBC_PLANE_Y));
    NEBRefPtr<neb::compute::NEBCBuffer> table = cmtest::Buffer(device_, 131072);
    // The failed step stops the later kernels; the model still moves on and the buffers flip.
    EXPECT_EQ(skin.Execute(uv.Get(), y.Get(), cmtest::Raw(table)), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"SkinToneKernelsGPU", L"Execute() failed"));
    EXPECT_EQ(faults_.launches["UVCorrection"], 0);
    EXPECT_EQ(skin.GetState().flip, 1);
    skin.Terminate();
}

// The normalisation factor is the chroma plane's 16-bit units over 65535, rounded up.
TEST_F(ColorAlgorithmsTest, NormalisationFactorAndFlip) {
    SkinToneAlgorithm skin;
    ASSERT_EQ(skin.Init(device_, nullptr), neb::NEB_OK);
    NEBRefPtr<neb::compute::NEBCBuffer> table = cmtest::Buffer(device_, 131072);
    const struct {
        int32_t width, height;
    } sizes[] = {{256, 256}, {256, 1024}, {1920, 1080}};
    uint8_t flip = 0;
    for (const auto& size : sizes) {
        NEBRefPtr<neb::compute::NEBCSurface> in =
            noisetest::Upload(device_, noisetest::RandomPicture(size.width, size.height, 2));
        neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> uv(
            in->GetPlane(neb::compute::NEBC_PLANE_UV)),
            y(in->GetPlane(neb::compute::NEBC_PLANE_Y));
        ASSERT_EQ(skin.Execute(uv.Get(), y.Get(), cmtest::Raw(table)), neb::NEB_OK);
        const uint32_t units = static_cast<uint32_t>(uv->GetHeight() * (uv->GetHPitch() / 2));
        EXPECT_EQ(skin.GetState().normFactor, (units + 65534) / 65535) << units;
        flip = static_cast<uint8_t>(1 - flip);
        EXPECT_EQ(skin.GetState().flip, flip);
    }
    skin.Terminate();
}

TEST(ColorSkinToneModel, FastExpIsDefinedEverywhere) {
    EXPECT_EQ(SkinToneAlgorithm::FastExp(std::nan("")), 0.0);
    EXPECT_EQ(SkinToneAlgorithm::FastExp(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(SkinToneAlgorithm::FastExp(-1000.0), 0.0);
    EXPECT_TRUE(std::isfinite(SkinToneAlgorithm::FastExp(std::numeric_limits<double>::infinity())));
    EXPECT_GT(SkinToneAlgorithm::FastExp(1e6), 1e300);
    for (double x : {-5.0, -1.0, 0.0, 1.0, 3.0}) EXPECT_NEAR(SkinToneAlgorithm::FastExp(x) / std::exp(x), 1.0, 0.07);
}

// The first frame after Init reads zero histograms: weight 1, nothing found, a model without
// position, and model A's error through the rule for errors that are not above 0.
TEST(ColorSkinToneModel, FirstFrameOfZeroHistograms) {
    SkinToneAlgorithm skin;
    const uint16_t zeros[256] = {};
    skin.UpdateModel(zeros, zeros, 1);
    const neb::compute::SkinToneModelState state = skin.GetState();
    EXPECT_EQ(state.weight, 1.0f);
    EXPECT_EQ(state.keep, 0.0f);
    EXPECT_EQ(state.modelA.position, 0.0f);
    EXPECT_EQ(state.modelA.variance, 0.0f);
    EXPECT_EQ(state.modelA.error, 1.0f);
    EXPECT_NEAR(state.scale, 1.1428571f, 1e-6f);
    EXPECT_EQ(state.modelB.position, 0.0f);
}

// Histograms with a hue peak at 132 degrees and a saturation peak at 34: the fit finds both, a
// repeat holds them, and a picture without skin lets the model fade.
TEST(ColorSkinToneModel, FitsHandMadePeaks) {
    uint16_t hue[256] = {}, saturation[256] = {};
    for (int i = 0; i < 256; ++i) {
        hue[i] = static_cast<uint16_t>(1000.0 * std::exp(-(i - 132.0) * (i - 132.0) / (2 * 30.0)));
        saturation[i] = static_cast<uint16_t>(800.0 * std::exp(-(i - 34.0) * (i - 34.0) / (2 * 30.0)));
    }
    SkinToneAlgorithm skin;
    skin.UpdateModel(hue, saturation, 1);
    neb::compute::SkinToneModelState state = skin.GetState();
    EXPECT_NEAR(state.modelA.position, 132.0f, 1.0f);
    EXPECT_GT(state.modelA.amplitude, 500.0f);
    EXPECT_GE(state.modelA.variance, 11.0f);
    EXPECT_LE(state.modelA.variance, 52.0f);
    EXPECT_NEAR(state.modelB.position, 34.0f, 1.0f);
    EXPECT_LT(state.modelA.error, 0.5f);
    for (int frame = 0; frame < 5; ++frame) skin.UpdateModel(hue, saturation, 1);
    state = skin.GetState();
    EXPECT_LT(state.weight, 0.001f);
    EXPECT_NEAR(state.modelA.position, 132.0f, 1.0f);
    EXPECT_NEAR(state.modelB.position, 34.0f, 1.0f);
    EXPECT_TRUE(std::isfinite(state.modelA.error));
}

}  // namespace
