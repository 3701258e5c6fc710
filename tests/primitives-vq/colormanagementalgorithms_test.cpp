// The host halves of colour stretch and skin tone: the records Init writes against the
// reference's, the vibrance strength rule, one table generation per change, the skin model fit on
// hand-made histograms and the fast exponential over its whole range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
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

// Each test drives the algorithms through a wrapped device that counts kernel launches by name and
// fails chosen steps, both steered by `faults_`. Input pictures and plain buffers are made on the
// bare `device_`, so injected faults never reach the test's own setup. Host-side results are read
// back through getters, while device work is judged by its launch counts and recorded arguments.
class ColorAlgorithmsTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        // The wrapper needs a live device, so this comes first. A fatal assertion in SetUp makes
        // gtest skip the test body, so no test runs on a null device.
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        faulty_ = new noisetest::FaultyDevice(device_, &faults_);
    }
    // The wrapper keeps a pointer to this object. Members are destroyed in reverse order, so
    // `faulty_` drops its reference while `faults_` still exists.
    noisetest::Faults faults_;
    NEBRefPtr<neb::compute::NEBCDevice> faulty_;
};

// Compares the 22 slots with gtest's four-ULP float tolerance. The checks are non-fatal, so one
// run reports each differing slot by its number.
void ExpectRecord(const ColorSectorParams& record, const neb_test::CmRefSectorParams& reference) {
    for (int slot = 0; slot < 22; ++slot) EXPECT_FLOAT_EQ(record.slot[slot], reference.slot[slot]) << "slot " << slot;
}

// Init alone has to fill the records, with no table generated yet. The vibrance reference is built
// for a boost of 1.1, the value that holds until the gain first moves away from 0.5.
TEST_F(ColorAlgorithmsTest, InitWritesTheRecords) {
    ColorStretchAlgorithm algorithm;
    ASSERT_EQ(algorithm.Init(faulty_, nullptr), neb::NEB_OK);
    const std::vector<neb_test::CmRefSectorParams> stretch = neb_test::RefCMStretchSectors();
    const std::vector<neb_test::CmRefSectorParams> vibrance = neb_test::RefCMVibranceSectors(1.1f);
    // Slot 15 of the six sectors, in radians and a sixth of a turn (1.0471976) apart. The last
    // one, 7.0415311, lies beyond 2 pi: the centres keep rising and are not wrapped into one turn.
    const float centres[6] = {1.8055431f, 2.8527408f, 3.8999383f, 4.9471359f, 5.9943337f, 7.0415311f};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        ExpectRecord(algorithm.GetStretchSectors()[k], stretch[k]);
        ExpectRecord(algorithm.GetVibranceSectors()[k], vibrance[k]);
        EXPECT_FLOAT_EQ(algorithm.GetStretchSectors()[k].slot[15], centres[k]);
    }
    ExpectRecord(algorithm.GetGlobalParams(), neb_test::RefCMGlobalParams());
    // 256 x 256 entries of two bytes, and on the next line of four bytes.
    EXPECT_EQ(algorithm.GetLut16()->GetSize(), 131072u);
    EXPECT_EQ(algorithm.GetLut32()->GetSize(), 262144u);
    EXPECT_EQ(algorithm.Terminate(), neb::NEB_OK);
    // Terminate has to drop the table and the kernels, so both getters return null afterwards
    // instead of stale pointers.
    EXPECT_FALSE(algorithm.GetLut16());
    EXPECT_EQ(algorithm.GetKernels(0), nullptr);
}

// Slot 16 follows the gain once it has differed from 0.5; every change runs one generation and
// a repeat none.
TEST_F(ColorAlgorithmsTest, VibranceStrengthAndOneGenerationPerChange) {
    ColorStretchAlgorithm algorithm;
    ASSERT_EQ(algorithm.Init(faulty_, nullptr), neb::NEB_OK);
    // The rows run in order on one algorithm, so each depends on those before it. Once the gain
    // has moved, the boost is 1 + gain / 4: 0.6 gives 1.15, and a return to 0.5 gives 1.125
    // instead of the initial 1.1. With stretch on, a gain of 0.9 changes neither the boost nor the
    // table, and with both switches off nothing is launched.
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
        // The count is cumulative, so a needless regeneration in one row also shows in the rows
        // after it.
        EXPECT_EQ(faults_.launches["LUTGeneration"], step.generations);
    }
    // A NaN gain counts as a change.
    ASSERT_EQ(algorithm.GenerateLUT(false, true, std::nanf("")), neb::NEB_OK);
    // NaN compares unequal to any number, including the stored 0.5, so the total goes from 5 to 6.
    EXPECT_EQ(faults_.launches["LUTGeneration"], 6);
    // A failed generation is retried by the next call with the same switches.
    faults_.failLaunchOf = "LUTGeneration";
    // The switches also change here, from vibrance to stretch. If the algorithm noted the new
    // state before the launch succeeded, the retry below would find nothing to do and leave the
    // old table in use.
    EXPECT_EQ(algorithm.GenerateLUT(true, false, 0.5f), neb::NEB_OPENCL_FAILED);
    faults_.failLaunchOf.clear();
    EXPECT_EQ(algorithm.GenerateLUT(true, false, 0.5f), neb::NEB_OK);
    // A failed launch is counted too: 6 before, one that failed and one retry make 8.
    EXPECT_EQ(faults_.launches["LUTGeneration"], 8);
    EXPECT_EQ(algorithm.GenerateLUT(true, false, 0.5f), neb::NEB_OK);
    // After a success the state is remembered, so the same call launches nothing more.
    EXPECT_EQ(faults_.launches["LUTGeneration"], 8);
    algorithm.Terminate();
}

TEST_F(ColorAlgorithmsTest, HolderFetchFailuresGiveTheirTraces) {
    // With no kernels to fetch, the error passes through two layers and each leaves its own trace:
    // first the kernel holder, then the algorithm that owns it. The return code stays
    // NEB_NOT_FOUND all the way up.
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
    // Set before Init, which still has to succeed: the fault concerns the launch inside Execute.
    // The same `skin` object is initialised again here, so a failed Init must leave it usable.
    faults_.failLaunchOf = "HistNorm";
    ASSERT_EQ(skin.Init(faulty_, nullptr), neb::NEB_OK);
    NEBRefPtr<neb::compute::NEBCSurface> in = noisetest::Upload(device_, noisetest::RandomPicture(64, 32, 1));
    // Both planes are viewed as one-channel 32-bit texels, which puts two U, V pairs in each
    // chroma texel. The 64 byte wide picture becomes 16 texels wide.
    neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> uv(
        in->GetPlane(neb::compute::NEBC_PLANE_UV)),
        y(in->GetPlane(neb::compute::NEBC_PLANE_Y));
    // Room for the 256 x 256 chroma table at two bytes an entry, which Execute is given as its
    // output.
    NEBRefPtr<neb::compute::NEBCBuffer> table = cmtest::Buffer(device_, 131072);
    // The failed step stops the later kernels; the model still moves on and the buffers flip.
    EXPECT_EQ(skin.Execute(uv.Get(), y.Get(), cmtest::Raw(table)), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"SkinToneKernelsGPU", L"Execute() failed"));
    EXPECT_EQ(faults_.launches["UVCorrection"], 0);
    // The flip starts at 0, so 1 means that the state advanced although the frame failed.
    EXPECT_EQ(skin.GetState().flip, 1);
    skin.Terminate();
}

// The normalisation factor is the chroma plane's 16-bit units over 65535, rounded up.
TEST_F(ColorAlgorithmsTest, NormalisationFactorAndFlip) {
    SkinToneAlgorithm skin;
    ASSERT_EQ(skin.Init(device_, nullptr), neb::NEB_OK);
    NEBRefPtr<neb::compute::NEBCBuffer> table = cmtest::Buffer(device_, 131072);
    // Sizes on both sides of the rounding. With rows at a pitch equal to the width, 256 x 256 has
    // 128 * 128 = 16384 units and gives 1; 256 x 1024 has 65536, one more than 65535, and gives 2;
    // 1920 x 1080 has 518400 and gives 8.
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
        // Uses the pitch and not the width, so row padding is part of the count and the check
        // holds for whatever alignment the device picks.
        const uint32_t units = static_cast<uint32_t>(uv->GetHeight() * (uv->GetHPitch() / 2));
        EXPECT_EQ(skin.GetState().normFactor, (units + 65534) / 65535) << units;
        // The flip alternates between 0 and 1 with each frame, giving 1, 0, 1 over the three
        // sizes.
        flip = static_cast<uint8_t>(1 - flip);
        EXPECT_EQ(skin.GetState().flip, flip);
    }
    skin.Terminate();
}

// Every launch of the five kernels: its global and local sizes, no offset, the kind of each
// argument and the value of each scalar one. The chroma view of 1366 columns is 342 texels wide,
// the last one half padding.
TEST_F(ColorAlgorithmsTest, LaunchSizesAndArguments) {
    // For 1366 columns the 342 chroma texels round up to 344 in steps of 8 and to 352 in steps of
    // 32, and the 384 rows already fit. The last case has stretch and vibrance off, which covers
    // the path without a table generation.
    const struct {
        int32_t width, height;
        bool stretch, vibrance, skinTone, blueStretch;
        float gain;            // skin-tone strength
        size_t applyX, applyY;  // "ApplyLut": the chroma view rounded up to 8 x 8
        size_t histX, histY;    // "HistogramCollection": rounded up to 32 x 8
    } cases[] = {
        {64, 32, false, true, true, false, 50.0f, 16, 16, 32, 16},
        {1366, 768, true, false, false, true, 80.0f, 344, 384, 352, 384},
        {1366, 768, false, false, true, true, 0.0f, 344, 384, 352, 384},
    };
    using Kinds = std::map<uint32_t, char>;
    // Maps each argument index to the kind of value set there. Kind 'i' is read back with Int, 'f'
    // with Float, and 'x' is a structure passed by value whose raw bytes are compared.
    const Kinds applyKinds = {{0, 'b'},  {1, 'b'},  {2, 'b'},  {3, 'b'},  {4, 'b'},  {5, 'b'},
                              {6, 'b'},  {7, 'p'},  {8, 'p'},  {9, 'i'},  {10, 'i'}, {11, 'i'},
                              {12, 'i'}, {13, 'i'}, {14, 'i'}, {15, 'i'}, {16, 'i'}, {17, 'i'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.stretch << c.vibrance << c.skinTone
                                        << c.blueStretch);
        // The log is read by position below, so records of the previous case must go first.
        faults_.launchLog.clear();
        faults_.recordLaunches = true;
        NEBRefPtr<neb::compute::NEBCSurface> in = noisetest::Upload(device_, noisetest::RandomPicture(c.width, c.height, 3));
        ASSERT_TRUE(in);
        // These bare pointers hold no reference and rely on `in` staying alive until the end of
        // the case.
        neb::compute::NEBCPlane* yPlane = in->GetPlane(neb::compute::NEBC_PLANE_Y);
        neb::compute::NEBCPlane* uvPlane = in->GetPlane(neb::compute::NEBC_PLANE_UV);
        const int32_t yPitch = yPlane->GetHPitch(), uvPitch = uvPlane->GetHPitch();
        neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> uv(uvPlane),
            y(yPlane);
        NEBRefPtr<neb::compute::NEBCBuffer> table = cmtest::Buffer(device_, 131072);
        // The outputs take the input's pitches, because the same two values are handed to ApplyLUT
        // as the output row pitches. Chroma has half the rows.
        NEBRefPtr<neb::compute::NEBCBuffer> outY = cmtest::Buffer(device_, static_cast<size_t>(yPitch) * c.height);
        NEBRefPtr<neb::compute::NEBCBuffer> outUV = cmtest::Buffer(device_, static_cast<size_t>(uvPitch) * c.height / 2);

        SkinToneAlgorithm skin;
        ColorStretchAlgorithm stretch;
        ASSERT_EQ(skin.Init(faulty_, nullptr), neb::NEB_OK);
        ASSERT_EQ(stretch.Init(faulty_, nullptr), neb::NEB_OK);
        // Must come before Execute, which passes the gain on to the "UVCorrection" kernel.
        skin.SetGain(c.gain);
        // The order of these three calls fixes the log: three skin-tone launches, then the
        // generation if there is one, then the apply pass.
        ASSERT_EQ(skin.Execute(uv.Get(), y.Get(), cmtest::Raw(table)), neb::NEB_OK);
        ASSERT_EQ(stretch.GenerateLUT(c.stretch, c.vibrance, 0.5f), neb::NEB_OK);
        ASSERT_EQ(stretch.ApplyLUT(outUV, outY, yPitch, uvPitch, uv.Get(), y.Get(), cmtest::Raw(table), c.skinTone,
                                   c.blueStretch),
                  neb::NEB_OK);
        faults_.recordLaunches = false;

        const bool generates = c.stretch || c.vibrance;
        const std::vector<noisetest::LaunchRecord>& log = faults_.launchLog;
        // Fatal, because the indexing below would run past the end of a shorter log.
        ASSERT_EQ(log.size(), generates ? 5u : 4u);
        for (const auto& launch : log) EXPECT_FALSE(launch.offset) << launch.kernel;

        const noisetest::LaunchRecord& histogram = log[0];
        EXPECT_EQ(histogram.kernel, "HistogramCollection");
        EXPECT_EQ(histogram.global, (std::vector<size_t>{c.histX, c.histY}));
        EXPECT_EQ(histogram.local, (std::vector<size_t>{32, 8}));
        EXPECT_EQ(histogram.kinds, (Kinds{{0, 'b'}, {1, 'p'}, {2, 'p'}, {3, 'i'}, {4, 'i'}, {5, 'i'}, {6, 'i'}}));
        EXPECT_EQ(histogram.Int(3), 0);
        // The extent comes from the pitch, not from the picture width; the next comparisons cover
        // the other bounds, ending at the chroma row count.
        EXPECT_EQ(histogram.Int(4), yPitch / 2);
        EXPECT_EQ(histogram.Int(5), 0);
        EXPECT_EQ(histogram.Int(6), c.height / 2);

        // Counts per histogram unit: the chroma plane's 16-bit units over 65535, rounded up.
        const int64_t factor = (static_cast<int64_t>(c.height / 2) * (uvPitch / 2) + 65534) / 65535;
        const noisetest::LaunchRecord& norm = log[1];
        EXPECT_EQ(norm.kernel, "HistNorm");
        // Three work groups of 256 items.
        EXPECT_EQ(norm.global, (std::vector<size_t>{768, 1}));
        EXPECT_EQ(norm.local, (std::vector<size_t>{256, 1}));
        EXPECT_EQ(norm.kinds, (Kinds{{0, 'b'}, {1, 'b'}, {2, 'i'}}));
        EXPECT_EQ(norm.Int(2), factor);

        // Read after Execute, yet it has to equal what "UVCorrection" was given. The model must
        // therefore be updated before that launch and stay untouched after it.
        const neb::compute::SkinToneModelState state = skin.GetState();
        const noisetest::LaunchRecord& correction = log[2];
        EXPECT_EQ(correction.kernel, "UVCorrection");
        EXPECT_EQ(correction.global, (std::vector<size_t>{128, 256}));
        EXPECT_EQ(correction.local, (std::vector<size_t>{32, 8}));
        EXPECT_EQ(correction.kinds,
                  (Kinds{{0, 'b'}, {1, 'b'}, {2, 'i'}, {3, 'i'}, {4, 'f'}, {5, 'f'}, {6, 'x'}, {7, 'x'}}));
        EXPECT_EQ(correction.Int(2), factor);
        EXPECT_EQ(correction.Int(3), 128);
        EXPECT_EQ(correction.Float(4), c.gain);
        EXPECT_EQ(correction.Float(5), state.scale);
        // Copies a model's 16 bytes so that it can be compared with the recorded argument. The
        // size assertion that follows keeps the copy inside the structure and pins the layout
        // handed to the kernel.
        const auto bytesOf = [](const neb::compute::SkinToneGaussian& model) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&model);
            return std::vector<uint8_t>(bytes, bytes + 16);
        };
        ASSERT_EQ(sizeof(neb::compute::SkinToneGaussian), 16u);
        EXPECT_EQ(correction.values.at(6), bytesOf(state.modelA));
        EXPECT_EQ(correction.values.at(7), bytesOf(state.modelB));

        // Without a generation, index 3 is the apply pass, so these checks have to be skipped.
        if (generates) {
            const noisetest::LaunchRecord& generation = log[3];
            EXPECT_EQ(generation.kernel, "LUTGeneration");
            EXPECT_EQ(generation.global, (std::vector<size_t>{256, 256}));
            EXPECT_EQ(generation.local, (std::vector<size_t>{8, 8}));
            EXPECT_EQ(generation.kinds, (Kinds{{0, 'b'}, {1, 'b'}, {2, 'b'}}));
        }

        // The apply pass is last in both cases, at index 3 or 4.
        const noisetest::LaunchRecord& apply = log.back();
        EXPECT_EQ(apply.kernel, "ApplyLut");
        EXPECT_EQ(apply.global, (std::vector<size_t>{c.applyX, c.applyY}));
        EXPECT_EQ(apply.local, (std::vector<size_t>{8, 8}));
        EXPECT_EQ(apply.kinds, applyKinds);
        EXPECT_EQ(apply.Int(9), c.skinTone ? 1 : 0);
        // Stretch and vibrance share one flag: the kernel learns that a generated table is to be
        // used, not which switch produced it.
        EXPECT_EQ(apply.Int(10), generates ? 1 : 0);
        EXPECT_EQ(apply.Int(11), c.blueStretch ? 1 : 0);
        // Pitches are given in four-byte texels, so a row of 64 bytes is passed as 16.
        EXPECT_EQ(apply.Int(12), uvPitch / 4);
        EXPECT_EQ(apply.Int(13), yPitch / 4);
        EXPECT_EQ(apply.Int(14), 0);
        EXPECT_EQ(apply.Int(15), yPitch / 4);
        EXPECT_EQ(apply.Int(16), 0);
        EXPECT_EQ(apply.Int(17), c.height / 2);
        // Lets queued kernels complete before Terminate releases the buffers they work on.
        device_->Finish();
        skin.Terminate();
        stretch.Terminate();
    }
}

// FastExp is static and needs no device. NaN and very negative inputs have to give exactly 0, and
// an infinite input a finite value, so a degenerate fit cannot feed infinity into the model
// through it.
TEST(ColorSkinToneModel, FastExpIsDefinedEverywhere) {
    EXPECT_EQ(SkinToneAlgorithm::FastExp(std::nan("")), 0.0);
    EXPECT_EQ(SkinToneAlgorithm::FastExp(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(SkinToneAlgorithm::FastExp(-1000.0), 0.0);
    EXPECT_TRUE(std::isfinite(SkinToneAlgorithm::FastExp(std::numeric_limits<double>::infinity())));
    EXPECT_GT(SkinToneAlgorithm::FastExp(1e6), 1e300);
    // Testing the ratio makes the tolerance relative: 7 percent is about 1.4 at x = 3, where the
    // exponential is 20.09, but under 0.0005 at x = -5.
    for (double x : {-5.0, -1.0, 0.0, 1.0, 3.0}) EXPECT_NEAR(SkinToneAlgorithm::FastExp(x) / std::exp(x), 1.0, 0.07);
}

// The first frame after Init reads zero histograms: weight 1, nothing found, a model without
// position, and model A's error through the rule for errors that are not above 0.
TEST(ColorSkinToneModel, FirstFrameOfZeroHistograms) {
    // No Init is needed, since UpdateModel works on host arrays alone.
    SkinToneAlgorithm skin;
    const uint16_t zeros[256] = {};
    skin.UpdateModel(zeros, zeros, 1);
    const neb::compute::SkinToneModelState state = skin.GetState();
    EXPECT_EQ(state.weight, 1.0f);
    EXPECT_EQ(state.keep, 0.0f);
    EXPECT_EQ(state.modelA.position, 0.0f);
    EXPECT_EQ(state.modelA.variance, 0.0f);
    // An empty histogram offers nothing to measure an error against, so the result must be this
    // fixed value and not a NaN.
    EXPECT_EQ(state.modelA.error, 1.0f);
    EXPECT_NEAR(state.scale, 1.1428571f, 1e-6f);
    EXPECT_EQ(state.modelB.position, 0.0f);
}

// Histograms with a hue peak at 132 degrees and a saturation peak at 34: the fit finds both, a
// repeat holds them, and a picture without skin lets the model fade.
TEST(ColorSkinToneModel, FitsHandMadePeaks) {
    uint16_t hue[256] = {}, saturation[256] = {};
    for (int i = 0; i < 256; ++i) {
        // Bell curves with a variance of 30, cut down to whole counts. Ten bins from the peak the
        // hue count is 1000 * exp(-100 / 60), stored as 188.
        hue[i] = static_cast<uint16_t>(1000.0 * std::exp(-(i - 132.0) * (i - 132.0) / (2 * 30.0)));
        saturation[i] = static_cast<uint16_t>(800.0 * std::exp(-(i - 34.0) * (i - 34.0) / (2 * 30.0)));
    }
    SkinToneAlgorithm skin;
    skin.UpdateModel(hue, saturation, 1);
    neb::compute::SkinToneModelState state = skin.GetState();
    EXPECT_NEAR(state.modelA.position, 132.0f, 1.0f);
    EXPECT_GT(state.modelA.amplitude, 500.0f);
    // The curve was built with a variance of 30, well inside the accepted band of 11 to 52.
    EXPECT_GE(state.modelA.variance, 11.0f);
    EXPECT_LE(state.modelA.variance, 52.0f);
    EXPECT_NEAR(state.modelB.position, 34.0f, 1.0f);
    EXPECT_LT(state.modelA.error, 0.5f);
    // Five more identical frames. The weight, 1 on a first frame, has to fall below 0.001 while
    // the peaks stay within one bin of where they were put.
    for (int frame = 0; frame < 5; ++frame) skin.UpdateModel(hue, saturation, 1);
    state = skin.GetState();
    EXPECT_LT(state.weight, 0.001f);
    EXPECT_NEAR(state.modelA.position, 132.0f, 1.0f);
    EXPECT_NEAR(state.modelB.position, 34.0f, 1.0f);
    EXPECT_TRUE(std::isfinite(state.modelA.error));
}

}  // namespace
