// The mosquito-noise filter: its parameters and lookup table, the analyzer's verdict, the
// filter's refusals and frame properties, the life of its work maps and table, the adaptive and
// synthetic strength control over frames, and the graphics that the strength clamp leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MosquitoNoise/mosquitonoisefilter.h"
#include "compat_opencl.h"
#include "MosquitoNoise/synthethicanalyzer.h"
#include "framework/pictureformat.h"
#include "mn_test_support.h"
#include "noise_test_support.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

// Reads what the filter keeps on the device.
class MosquitoNoiseFilterTestAccess {
public:
    static MosquitoAdaptiveState State(MosquitoNoiseFilter* filter) {
        MosquitoAdaptiveState state{};
        EXPECT_EQ(filter->m_pTextureClassified->CopyToSystemMemory(sizeof(state), 0, &state, true), NEB_OK);
        return state;
    }
};

}  // namespace compute
}  // namespace neb

namespace {

using neb::NEBRefPtr;
using neb::compute::MosquitoNoiseFilter;
using neb::compute::MosquitoNoiseFilterTestAccess;
using neb::compute::MosquitoNoiseParams;
using neb::compute::NEBCSurface;
using neb::compute::SynthethicAnalyzer;
using neb_test::RefNV12;

MosquitoNoiseParams Derived(int32_t slider, int32_t width, int32_t height) {
    MosquitoNoiseParams params{};
    MosquitoNoiseFilter::DeriveParams(static_cast<float>(slider) / 100.0f, width, height, &params);
    return params;
}

TEST(MosquitoNoiseParams, PresetsFromSliderAndSize) {
    const struct {
        int32_t slider, width, height;
        int32_t high, mid, flat, coeff, gain, order;
        float s3;  // the fourth spatial weight shows c
    } rows[] = {
        {50, 1920, 1080, 30, 45, 7, 5, 30, 0, 0.35f * 1.8f + 3.0f},    // preset B
        {100, 1920, 1080, 55, 30, 6, 10, 66, 1, 0.35f * 1.8f + 0.25f},  // preset C
        {100, 1280, 720, 55, 30, 8, 10, 66, 1, 0.35f * 1.2f + 0.25f},
        {75, 1920, 1080, 43, 38, 7, 8, 48, 1, 0.35f * 1.8f + 3.0f + (0.25f - 3.0f) * 0.5f},
        {74, 1920, 1080, 42, 38, 7, 7, 47, 0, 0.35f * 1.8f + 3.0f + (0.25f - 3.0f) * 0.48f},
        {50, 1280, 720, 30, 45, 7, 5, 30, 0, 0.35f * 1.2f + 3.0f},
        {50, 640, 400, 30, 45, 7, 5, 30, 0, 0.35f * 0.8f + 3.0f},    // below 480 lines
        {50, 3840, 2160, 30, 45, 7, 5, 30, 0, 0.35f * 1.8f + 3.0f},  // above 1080 lines
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.slider << " at " << row.width << "x" << row.height);
        const MosquitoNoiseParams p = Derived(row.slider, row.width, row.height);
        EXPECT_EQ(p.highDetailThres, row.high);
        EXPECT_EQ(p.midDetailThres, row.mid);
        EXPECT_EQ(p.absFlatnessThres, row.flat);
        EXPECT_EQ(p.MNRCoeff, row.coeff);
        EXPECT_EQ(p.filterGain, row.gain);
        EXPECT_EQ(p.filterOrder, row.order);
        EXPECT_FLOAT_EQ(p.spatialWeights[3], row.s3);
        EXPECT_EQ(p.filterType, 0);
        EXPECT_EQ(p.sectorProcThirdFlatnessThres, 78);
        EXPECT_FLOAT_EQ(p.edgedBlocksCountDev, 4.0f);
    }
    // Preset C's weights in full at c = 1.8.
    const MosquitoNoiseParams c = Derived(100, 1920, 1080);
    const float weights[8] = {1.0f, 0.0f, 0.4f, 0.88f, 1.12f, 1.12f, 1.12f, 1.12f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(c.spatialWeights[i], weights[i]) << i;
}

TEST(MosquitoNoiseParams, SlidersZeroAndBelowOnlySwitchTheFilterOff) {
    for (int32_t slider : {0, -1}) {
        SCOPED_TRACE(slider);
        MosquitoNoiseParams p = Derived(100, 1920, 1080);
        MosquitoNoiseFilter::DeriveParams(static_cast<float>(slider) / 100.0f, 1920, 1080, &p);
        const MosquitoNoiseParams c = Derived(100, 1920, 1080);
        EXPECT_EQ(p.MNRCoeff, 0);
        EXPECT_EQ(p.filterOrder, 0);
        EXPECT_EQ(p.highDetailThres, c.highDetailThres);
        EXPECT_EQ(p.filterGain, c.filterGain);
        EXPECT_FLOAT_EQ(p.spatialWeights[7], c.spatialWeights[7]);
    }
}

TEST(MosquitoNoiseParams, LookupTable) {
    MosquitoNoiseParams p = Derived(100, 1920, 1080);
    p.MNRCoeff = 5;
    float lut[64];
    MosquitoNoiseFilter::FillLut(p, lut);
    EXPECT_NEAR(lut[0], 1.0f, 1e-5);
    EXPECT_NEAR(lut[1], 0.91729f, 1e-5);
    EXPECT_NEAR(lut[5], 0.64433f, 1e-5);
    EXPECT_NEAR(lut[31], 0.0f, 1e-5);
    const float* s = p.spatialWeights;
    const float first[12] = {1, 0, 0, 1, s[0], s[1], 1, s[2], s[3], 1, s[4], s[5]};
    const float second[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, s[6], s[7]};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(lut[32 + i], first[i]) << i;
        EXPECT_EQ(lut[48 + i], second[i]) << i;
    }
    for (int i : {44, 45, 46, 47, 60, 61, 62, 63}) EXPECT_EQ(lut[i], 0.0f) << i;
    // Without a range width every range weight is 0.
    p.MNRCoeff = 0;
    MosquitoNoiseFilter::FillLut(p, lut);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(lut[i], 0.0f) << i;
}

TEST(SynthethicAnalyzer, DecisionOnSpikes) {
    const struct {
        const char* name;
        std::vector<std::pair<int, uint32_t>> bins;
        int32_t decision;
    } rows[] = {
        {"empty", {}, 0},
        {"one spike", {{100, 1000}}, 0},
        {"two one-bin spikes 20 apart", {{60, 1000}, {80, 1000}}, 1},
        {"two two-bin spikes", {{60, 1000}, {61, 900}, {120, 1000}, {121, 800}}, 1},
        {"second spike 5 after the first stays open to the end", {{60, 1000}, {65, 1000}}, 0},
        {"spikes below 17 do not count", {{10, 1000}, {14, 1000}, {100, 1000}}, 0},
        {"three-bin spikes are too wide", {{60, 900}, {61, 1000}, {62, 900}, {120, 900}, {121, 1000}, {122, 900}}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t bins[256] = {};
        for (const auto& bin : row.bins) bins[bin.first] = bin.second;
        EXPECT_EQ(SynthethicAnalyzer::Decide(bins), row.decision);
    }
}

// Squares of 8 pixels in three grey levels, each dithered between two adjacent codes: three
// narrow spikes in the histogram, and every classified block an edge block.
std::vector<uint8_t> GraphicsClip(int32_t width, int32_t height) {
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    const int levels[3] = {40, 120, 200};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            luma[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(levels[(x / 8 + 2 * (y / 8)) % 3] + ((x + y) & 1));
    return luma;
}

class MosquitoNoiseFilterTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    NEBRefPtr<MosquitoNoiseFilter> Filter(int64_t slider = 50, neb::compute::NEBCDevice* device = nullptr) {
        NEBRefPtr<MosquitoNoiseFilter> filter(
            new MosquitoNoiseFilter(device ? device : static_cast<neb::compute::NEBCDevice*>(device_)));
        EXPECT_EQ(filter->SetProperty(L"SliderValue", slider), neb::NEB_OK);
        EXPECT_EQ(filter->Init(), neb::NEB_OK);
        return filter;
    }
    // One frame through the filter; the output is a new surface.
    RefNV12 Run(MosquitoNoiseFilter* filter, const RefNV12& picture) {
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        EXPECT_NE(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
        return noisetest::Download(device_, out, picture.y.width, picture.y.height);
    }
    static RefNV12 Picture(const std::vector<uint8_t>& luma, int32_t width, int32_t height) {
        RefNV12 picture = noisetest::RandomPicture(width, height, 5);
        picture.y.data = luma;
        return picture;
    }
};

TEST_F(MosquitoNoiseFilterTest, RefusesWhatItCannotFilter) {
    NEBRefPtr<MosquitoNoiseFilter> filter = Filter();
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"MosquitoNoiseFilter", L"Execute invalid param"));
    NEBRefPtr<NEBCSurface> bgra;
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_UNSIGNED_INT8,
                                                         64, 16, 0, 0, nullptr, &bgra),
              neb::NEB_OK);
    EXPECT_EQ(filter->Execute(bgra, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(out);
    // The kernel types accept only the OpenCL kernels.
    EXPECT_NE(filter->SetProperty(L"maximumKernelType", int64_t{1}), neb::NEB_OK);
    EXPECT_NE(filter->SetProperty(L"SliderValue", int64_t{101}), neb::NEB_OK);
}

TEST_F(MosquitoNoiseFilterTest, OutputCarriesTheFrameAndSliderOffCopiesIt) {
    const RefNV12 picture = Picture(mntest::NoisyTextPicture(256, 96, 1), 256, 96);
    for (int64_t slider : {0, -1, 50}) {
        SCOPED_TRACE(slider);
        NEBRefPtr<MosquitoNoiseFilter> filter = Filter(slider);
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        in->SetDuration(333);
        in->SetPts(4444);
        in->SetFrameType(neb::NEBFT_FIELD_SINGLE_ODD);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        EXPECT_EQ(out->GetDuration(), 333);
        EXPECT_EQ(out->GetPts(), 4444);
        EXPECT_EQ(out->GetFrameType(), neb::NEBFT_FIELD_SINGLE_ODD);
        const RefNV12 result = noisetest::Download(device_, out, 256, 96);
        EXPECT_TRUE(result.uv.data == picture.uv.data);
        if (slider <= 0)
            EXPECT_TRUE(result.y.data == picture.y.data);
        else
            EXPECT_FALSE(result.y.data == picture.y.data);
    }
}

TEST_F(MosquitoNoiseFilterTest, FlatPictureComesOutUnchanged) {
    NEBRefPtr<MosquitoNoiseFilter> filter = Filter(100);
    const RefNV12 picture(128, 64, 90, 128);
    for (int frame = 0; frame < 2; ++frame) EXPECT_TRUE(Run(filter, picture).y.data == picture.y.data);
}

// The kernels read the picture through its buffer view: shared with the image where the vendor's
// functions exist, a copy where they do not. Both give the same pixels, over both passes.
TEST_F(MosquitoNoiseFilterTest, SameOutputsWithAndWithoutTheVendorFunctions) {
    const RefNV12 picture = Picture(mntest::NoisyTextPicture(200, 72, 3), 200, 72);
    RefNV12 outputs[2];
    for (bool vendor : {true, false}) {
        device_->Finish();
        device_ = nullptr;
        resources_ = nullptr;
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, vendor);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, vendor);
        MakeDevice();
        if (device_) {
            outputs[vendor] = Run(Filter(100), picture);
            device_->Finish();
        }
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
        ASSERT_TRUE(device_);
    }
    EXPECT_FALSE(outputs[1].y.data == picture.y.data);
    EXPECT_TRUE(outputs[0].y.data == outputs[1].y.data);
}

// A flat picture classifies no block, so each frame's strength is 1: the first frame's mean is
// (1 + 1.5) / 4, the fourth's 1. Without adaptive filtration the strength is 1 from the start.
TEST_F(MosquitoNoiseFilterTest, AdaptiveStrengthOverFrames) {
    const RefNV12 picture(128, 64, 90, 128);
    const struct {
        bool adaptive;
        float strengths[4];
    } rows[] = {{true, {0.625f, 0.75f, 0.875f, 1.0f}}, {false, {1.0f, 1.0f, 1.0f, 1.0f}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.adaptive);
        NEBRefPtr<MosquitoNoiseFilter> filter = Filter();
        ASSERT_EQ(filter->SetProperty(L"AdaptiveFiltration", row.adaptive), neb::NEB_OK);
        for (int frame = 0; frame < 4; ++frame) {
            Run(filter, picture);
            const neb::compute::MosquitoAdaptiveState state = MosquitoNoiseFilterTestAccess::State(filter);
            EXPECT_FLOAT_EQ(state.strength, row.strengths[frame]) << frame;
            EXPECT_EQ(state.mosquitoBlocks + state.edgeBlocks + state.textureBlocks + state.finishedGroups, 0);
            EXPECT_EQ(state.ringIndex, (frame + 1) % 4);
        }
    }
}

// Graphics: three of the last four judged frames synthetic first at the fourth frame after Init,
// all four from the fifth, where "Smooth" damping reaches its end. Unclamped, its strength would
// fall below 0 and every dithered square would get the strongest filtering.
TEST_F(MosquitoNoiseFilterTest, SyntheticDampingOverFrames) {
    const RefNV12 picture = Picture(GraphicsClip(192, 96), 192, 96);
    const struct {
        int64_t mode;
        bool damped[6];
    } rows[] = {{1, {false, false, false, true, true, true}}, {2, {false, false, false, true, true, true}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        NEBRefPtr<MosquitoNoiseFilter> filter = Filter(100);
        ASSERT_EQ(filter->SetProperty(L"Synth_detection", row.mode), neb::NEB_OK);
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(frame);
            const RefNV12 result = Run(filter, picture);
            const float strength = MosquitoNoiseFilterTestAccess::State(filter).strength;
            EXPECT_GE(strength, 0.0f);
            EXPECT_LE(strength, 1.0f);
            // Undamped, the many edge blocks keep the strength near its floor of 0.3.
            if (row.damped[frame])
                EXPECT_LT(strength, 0.2f);
            else
                EXPECT_GE(strength, 0.3f);
            if (frame >= 4) {
                EXPECT_EQ(strength, 0.0f);
                EXPECT_TRUE(result.y.data == picture.y.data);
            }
        }
    }
}

// The maps follow the pitches: a narrower or taller frame of the same pitches keeps them (they
// hold as many rows as the vertical pitch), a new pitch remakes all five. The table reaches the
// device once while the slider stays.
TEST_F(MosquitoNoiseFilterTest, MapsFollowThePitchesAndTheTableIsUploadedOnce) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<MosquitoNoiseFilter> filter = Filter(50, device);
    const int afterInit = faults.buffersMade;
    const int uploadsAfterInit = faults.uploads;
    const struct {
        int32_t width, height;
        int newMaps;
    } frames[] = {{640, 48, 5}, {640, 64, 0}, {632, 64, 0}, {1280, 64, 5}, {1280, 64, 0}};
    int made = afterInit;
    for (const auto& frame : frames) {
        SCOPED_TRACE(testing::Message() << frame.width << "x" << frame.height);
        const RefNV12 picture = Picture(mntest::NoisyTextPicture(frame.width, frame.height, 2), frame.width, frame.height);
        // Every frame reserves 64 rows.
        NEBRefPtr<NEBCSurface> in;
        ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                             neb::compute::NEBC_UNSIGNED_INT8, frame.width,
                                                             frame.height, 0, 64, nullptr, &in),
                  neb::NEB_OK);
        ASSERT_EQ(in->GetPlane(neb::compute::NEBC_PLANE_Y)->GetVPitch(), 64);
        noisetest::Put(in->GetPlane(neb::compute::NEBC_PLANE_Y), picture.y);
        noisetest::Put(in->GetPlane(neb::compute::NEBC_PLANE_UV), picture.uv);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        EXPECT_EQ(faults.buffersMade - made, frame.newMaps);
        made = faults.buffersMade;
        const RefNV12 result = noisetest::Download(device_, out, frame.width, frame.height);
        EXPECT_LE(noisetest::MaxDifference(result.y.data, picture.y.data), 64);
    }
    for (int frame = 0; frame < 5; ++frame) Run(filter, Picture(mntest::NoisyTextPicture(640, 64, 3), 640, 64));
    EXPECT_EQ(faults.uploads - uploadsAfterInit, 1);
    // A new slider makes a new table.
    ASSERT_EQ(filter->SetProperty(L"SliderValue", int64_t{90}), neb::NEB_OK);
    Run(filter, Picture(mntest::NoisyTextPicture(640, 64, 3), 640, 64));
    EXPECT_EQ(faults.uploads - uploadsAfterInit, 2);
}

TEST_F(MosquitoNoiseFilterTest, MissingKernelsFailTheFrame) {
    noisetest::Faults faults;
    faults.noKernels = true;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<MosquitoNoiseFilter> filter = Filter(50, device);
    NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, RefNV12(64, 32, 90, 128));
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_NOT_INITIALIZED);
    EXPECT_FALSE(out);
}

}  // namespace
