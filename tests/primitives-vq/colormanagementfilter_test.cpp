// The colour-management filter and its two algorithms on the device, with a device over the
// real one that counts kernel launches by name and fails steps on request.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "ColorManagement/colormanagementfilter.h"
#include "cm_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::NEBC_PLANE_UV;
using neb::compute::NEBC_PLANE_Y;
using neb::compute::NEBColorManagementFilter;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

// The scope under which the filter itself writes traces. Its algorithms and their kernel holders
// trace under names of their own, so a failure can be pinned to the layer that reported it.
const wchar_t kScope[] = L"NEBColorManagementFilter";

// Runs the whole filter on a real device behind a wrapper that counts launches and surfaces and
// fails chosen steps. A test sets properties, calls Execute on a random picture and then checks
// the returned surface, the launch counts, the traces or the algorithms' state. Inputs and
// caller-made outputs come from the bare `device_`, so the counters in `faults_` reflect the
// filter's own work.
class ColorManagementFilterTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        // The wrapper shares `faults_` with the test, so a fault set later in a test affects
        // filters that already exist.
        faulty_ = new noisetest::FaultyDevice(device_, &faults_);
    }
    void TearDown() override {
        VQTest::TearDown();
    }
    // Pass false to look at a filter before Init or to make Init itself fail. The check is an
    // EXPECT because gtest's fatal assertions cannot be used in a function that returns a value.
    NEBRefPtr<NEBColorManagementFilter> Filter(bool init = true) {
        NEBRefPtr<NEBColorManagementFilter> filter(new NEBColorManagementFilter(faulty_));
        if (init) {
            EXPECT_EQ(filter->Init(), neb::NEB_OK);
        }
        return filter;
    }
    // The content arguments are fixed, so tests differ by size alone. The upload bypasses the
    // wrapper and leaves the surface count as it was.
    NEBRefPtr<NEBCSurface> Picture(int32_t width = 64, int32_t height = 32) {
        return noisetest::Upload(device_, noisetest::RandomPicture(width, height, 11));
    }
    // Indexing adds a missing name with a count of 0, so a kernel that never ran reads as 0.
    int Launches(const char* kernel) { return faults_.launches[kernel]; }
    // Sums over all kernel names, which also catches a launch the test did not think to name.
    int AllLaunches() {
        int n = 0;
        for (const auto& entry : faults_.launches) n += entry.second;
        return n;
    }

    noisetest::Faults faults_;
    NEBRefPtr<neb::compute::NEBCDevice> faulty_;
};

TEST_F(ColorManagementFilterTest, PropertyTableAndDefaults) {
    // Properties have to work on a filter that was never initialised.
    NEBRefPtr<NEBColorManagementFilter> filter = Filter(false);
    EXPECT_EQ(filter->GetPropertiesInfoCount(), 8u);
    // Starts as true, so a getter that reports success without writing the value is noticed.
    bool value = true;
    for (const wchar_t* name : {L"SkinToneEnable", L"ColorStretchEnable", L"BlueStretchEnable", L"ColorVibranceEnable",
                                L"Skip"}) {
        ASSERT_EQ(filter->GetProperty(name, &value), neb::NEB_OK);
        EXPECT_FALSE(value);
    }
    int32_t number = 0;
    ASSERT_EQ(filter->GetProperty(L"SkinToneGain", &number), neb::NEB_OK);
    EXPECT_EQ(number, 50);
    ASSERT_EQ(filter->GetProperty(L"ColorVibranceGain", &number), neb::NEB_OK);
    EXPECT_EQ(number, 50);
    // One above the top of the range; 100 itself is accepted, as the gain test shows.
    EXPECT_EQ(filter->SetProperty(L"SkinToneGain", int64_t{101}), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(filter->SetProperty(L"ColorManagementKernelType", int64_t{1}), neb::NEB_INVALID_PARAM);
}

// Switching one of the two on must switch the other off, whichever comes first, so the last
// request wins and both are never on together.
TEST_F(ColorManagementFilterTest, StretchAndVibranceExcludeEachOtherBothWays) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter(false);
    bool stretch = false, vibrance = false;
    // Reads both flags together after each step, since the interesting effect is on the property
    // that was not set.
    auto read = [&] {
        filter->GetProperty(L"ColorStretchEnable", &stretch);
        filter->GetProperty(L"ColorVibranceEnable", &vibrance);
    };
    ASSERT_EQ(filter->SetProperty(L"ColorStretchEnable", true), neb::NEB_OK);
    ASSERT_EQ(filter->SetProperty(L"ColorVibranceEnable", true), neb::NEB_OK);
    read();
    EXPECT_FALSE(stretch);
    EXPECT_TRUE(vibrance);
    ASSERT_EQ(filter->SetProperty(L"ColorStretchEnable", true), neb::NEB_OK);
    read();
    EXPECT_TRUE(stretch);
    EXPECT_FALSE(vibrance);
    // Off changes nothing else.
    ASSERT_EQ(filter->SetProperty(L"ColorVibranceEnable", false), neb::NEB_OK);
    read();
    EXPECT_TRUE(stretch);
}

TEST_F(ColorManagementFilterTest, AllSwitchesOffPassTheSameObjectWithoutKernels) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    NEBRefPtr<NEBCSurface> in = Picture();
    // Counted after Init, so that whatever Init launches or creates is left out of the comparison.
    const int launches = AllLaunches();
    const int surfaces = faults_.surfacesMade;
    // A bare pointer, so no smart pointer releases the reference Execute adds. The test releases
    // it by hand and can check the count that remains.
    NEBCSurface* out = nullptr;
    ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    EXPECT_EQ(out, cmtest::Raw(in));
    EXPECT_EQ(in->Release(), 1u);  // the one Execute added goes, ours stays
    EXPECT_EQ(AllLaunches(), launches);
    EXPECT_EQ(faults_.surfacesMade, surfaces);
}

// The kernels each switch combination runs, on two frames: tables are made once per change.
TEST_F(ColorManagementFilterTest, EachSwitchRunsItsKernels) {
    // Histograms follow the picture and are taken on each frame, giving 2, while a table depends
    // on settings alone and is made once, giving 1. Blue stretch needs neither and runs just the
    // final pass.
    const struct {
        const char* name;
        bool skin, stretch, vibrance, blue;
        int histograms, tables;  // over two frames
    } cases[] = {
        {"blue stretch only", false, false, false, true, 0, 0},
        {"skin tone only", true, false, false, false, 2, 0},
        {"vibrance", false, false, true, false, 0, 1},
        {"stretch and skin tone", true, true, false, false, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        faults_.launches.clear();
        // A new filter for each case, because a table left from the previous case would hide a
        // generation.
        NEBRefPtr<NEBColorManagementFilter> filter = Filter();
        filter->SetProperty(L"SkinToneEnable", c.skin);
        filter->SetProperty(L"ColorStretchEnable", c.stretch);
        filter->SetProperty(L"ColorVibranceEnable", c.vibrance);
        filter->SetProperty(L"BlueStretchEnable", c.blue);
        NEBRefPtr<NEBCSurface> in = Picture();
        for (int frame = 0; frame < 2; ++frame) {
            // Empty on entry, which makes the filter create an output of its own.
            NEBRefPtr<NEBCSurface> out;
            ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
            ASSERT_TRUE(out);
            EXPECT_NE(cmtest::Raw(out), cmtest::Raw(in));
        }
        EXPECT_EQ(Launches("HistogramCollection"), c.histograms);
        EXPECT_EQ(Launches("HistNorm"), c.histograms);
        EXPECT_EQ(Launches("UVCorrection"), c.histograms);
        EXPECT_EQ(Launches("LUTGeneration"), c.tables);
        // One final pass for each of the two frames, whatever the switches.
        EXPECT_EQ(Launches("ApplyLut"), 2);
    }
}

TEST_F(ColorManagementFilterTest, VibranceOffWithSkinToneOnLeavesOnlySkinTone) {
    NEBRefPtr<NEBCSurface> in = Picture(128, 64);
    // Runs one frame and returns the picture as host memory, so two filters can be compared byte
    // for byte.
    auto run = [&](NEBColorManagementFilter* filter) {
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        return noisetest::Download(device_, out, 128, 64);
    };
    // The skin model carries state from frame to frame, so both filters must see the same number
    // of frames before their outputs can be equal.
    NEBRefPtr<NEBColorManagementFilter> both = Filter(), skinOnly = Filter();
    both->SetProperty(L"SkinToneEnable", true);
    both->SetProperty(L"ColorVibranceEnable", true);
    skinOnly->SetProperty(L"SkinToneEnable", true);
    const RefNV12 first = run(both);
    // The picture is not used, but the frame is needed: it brings this filter's skin model to the
    // same point as the other's.
    run(skinOnly);
    both->SetProperty(L"ColorVibranceEnable", false);
    const RefNV12 bothSecond = run(both), skinSecond = run(skinOnly);
    // The table made for vibrance still exists in `both`; once the switch is off it must have no
    // influence on the result.
    EXPECT_EQ(bothSecond.uv.data, skinSecond.uv.data);
    EXPECT_EQ(bothSecond.y.data, skinSecond.y.data);
    EXPECT_NE(first.uv.data, bothSecond.uv.data);
}

TEST_F(ColorManagementFilterTest, GainsReachTheAlgorithms) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    NEBRefPtr<NEBCSurface> in = Picture();
    // The vibrance gain is taken over only while vibrance is on; without this the boost would keep
    // its initial value.
    filter->SetProperty(L"ColorVibranceEnable", true);
    const struct {
        // Skin gain is passed on unscaled, while vibrance gain is divided by 100 and becomes 1 +
        // gain / 4: 60 gives 0.6 and a boost of 1.15. The default of 50 is left out because the
        // boost stays at 1.1 until the gain has moved once.
        int64_t skin, vibrance;
        float skinGain, boost;
    } cases[] = {{0, 0, 0.0f, 1.0f}, {100, 100, 100.0f, 1.25f}, {30, 60, 30.0f, 1.15f}};
    for (const auto& c : cases) {
        filter->SetProperty(L"SkinToneGain", c.skin);
        filter->SetProperty(L"ColorVibranceGain", c.vibrance);
        NEBRefPtr<NEBCSurface> out;
        // The gains are read from the algorithms after a frame, as Execute is what hands the
        // properties over.
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        EXPECT_EQ(filter->GetSkinTone()->GetGain(), c.skinGain);
        for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(filter->GetColorStretch()->GetVibranceSectors()[k].slot[16], c.boost);
    }
}

TEST_F(ColorManagementFilterTest, CallerOutputOfAnotherPitchIsWrittenInPlace) {
    const int32_t width = 200, height = 60;
    NEBRefPtr<NEBCSurface> in = Picture(width, height);
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    filter->SetProperty(L"BlueStretchEnable", true);
    filter->SetProperty(L"ColorVibranceEnable", true);
    // The filter's own output for the same input, used as the expected picture.
    NEBRefPtr<NEBCSurface> own;
    ASSERT_EQ(filter->Execute(in, &own), neb::NEB_OK);

    // A wider image holding the picture: its rows are further apart than the input's.
    NEBRefPtr<NEBCSurface> wide;
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                         neb::compute::NEBC_UNSIGNED_INT8, width + 256, height, 0, 0,
                                                         nullptr, &wide),
              neb::NEB_OK);
    // Without a larger pitch the test would prove nothing, so a device whose row alignment made
    // the two equal has to stop it here.
    ASSERT_GT(wide->GetPlane(NEBC_PLANE_Y)->GetHPitch(), in->GetPlane(NEBC_PLANE_Y)->GetHPitch());
    NEBRefPtr<cmtest::FaultySurface> output(new cmtest::FaultySurface(wide));
    // The wrapper reports the picture's 200 columns instead of the 456 of the image behind it.
    // Chroma counts U, V pairs and so reports 100.
    output->Luma()->width = width;
    output->Chroma()->width = width / 2;
    const int surfaces = faults_.surfacesMade;
    // A non-null pointer on entry asks the filter to write into this surface. It must come back
    // unchanged, with no surface created on the way.
    NEBCSurface* out = cmtest::Raw(output);
    ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    EXPECT_EQ(out, cmtest::Raw(output));
    EXPECT_EQ(faults_.surfacesMade, surfaces);
    const RefNV12 expected = noisetest::Download(device_, own, width, height);
    // Downloads from the real surface, since the wrapper's planes merely forward to it.
    const RefNV12 written = noisetest::Download(device_, wide, width, height);
    EXPECT_EQ(written.y.data, expected.y.data);
    EXPECT_EQ(written.uv.data, expected.uv.data);
}

TEST_F(ColorManagementFilterTest, FailedBindingOfAnOutputPlaneFailsTheFrame) {
    NEBRefPtr<NEBCSurface> in = Picture();
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    filter->SetProperty(L"BlueStretchEnable", true);
    // Fails the luma plane and then the chroma plane, each on a new output, so that both bindings
    // are exercised.
    for (bool luma : {true, false}) {
        NEBRefPtr<NEBCSurface> real;
        ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                             neb::compute::NEBC_UNSIGNED_INT8, 64, 32, 0, 0, nullptr,
                                                             &real),
                  neb::NEB_OK);
        NEBRefPtr<cmtest::FaultySurface> output(new cmtest::FaultySurface(real));
        (luma ? output->Luma() : output->Chroma())->failToBuffer = true;
        NEBCSurface* out = cmtest::Raw(output);
        const int launches = Launches("ApplyLut");
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OPENCL_FAILED);
        // Both outputs are bound before the kernel starts, so a failed binding must leave no
        // launch behind.
        EXPECT_EQ(Launches("ApplyLut"), launches);
        // The expected text names the luma plane for either failure.
        EXPECT_TRUE(Traced(kScope, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed"));
    }
}

TEST_F(ColorManagementFilterTest, BadInput) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    NEBCSurface* out = nullptr;
    // Rejected although `out` is valid, and before any property matters.
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"Execute invalid param"));

    // With the switches off a surface is handed straight back, as the pass-through test shows; one
    // has to be on for the frame to be processed.
    filter->SetProperty(L"SkinToneEnable", true);
    NEBRefPtr<NEBCSurface> real = Picture();
    NEBRefPtr<cmtest::FaultySurface> lumaOnly(new cmtest::FaultySurface(real));
    // The surface now reports one plane and a different format value, and returns null for chroma.
    lumaOnly->lumaOnly = true;
    const int surfaces = faults_.surfacesMade;
    EXPECT_EQ(filter->Execute(cmtest::Raw(lumaOnly), &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    // The format has to be checked before an output is made, so a refused frame leaves neither a
    // surface nor a changed `out`.
    EXPECT_EQ(faults_.surfacesMade, surfaces);
    EXPECT_TRUE(Traced(kScope, L"Execute - the input surface is not NV12"));
}

// A failed generation fails its frame and is made again on the next one.
TEST_F(ColorManagementFilterTest, FailedTableGenerationIsRetried) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    filter->SetProperty(L"ColorVibranceEnable", true);
    NEBRefPtr<NEBCSurface> in = Picture();
    // Set after Init, so it hits the first frame's table.
    faults_.failLaunchOf = "LUTGeneration";
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"ColorStretchKernelsGPU", L"GenerateLUT - Execute Failed"));
    EXPECT_TRUE(Traced(L"ColorStretchAlgorithm", L"GenerateLUT - GenerateLUT Failed"));
    // Without a valid table the frame must stop before the final pass, or it would be drawn from
    // undefined contents.
    EXPECT_EQ(Launches("ApplyLut"), 0);
    faults_.failLaunchOf.clear();
    // The first of these frames makes the table again and the second reuses it.
    for (int frame = 0; frame < 2; ++frame) {
        NEBRefPtr<NEBCSurface> next;
        EXPECT_EQ(filter->Execute(in, &next), neb::NEB_OK);
    }
    // The failed launch and the successful retry make 2; the last frame adds none.
    EXPECT_EQ(Launches("LUTGeneration"), 2);
    EXPECT_EQ(Launches("ApplyLut"), 2);
}

TEST_F(ColorManagementFilterTest, FailedFinalPassFailsTheFrame) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    // Blue stretch alone needs no histogram or table, so the final pass is the one launch that can
    // fail here.
    filter->SetProperty(L"BlueStretchEnable", true);
    faults_.failLaunchOf = "ApplyLut";
    NEBRefPtr<NEBCSurface> in = Picture();
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"ColorStretchKernelsGPU", L"ApplyLUT - Execute Failed"));
    EXPECT_TRUE(Traced(L"ColorStretchAlgorithm", L"ApplyLUT - ApplyLUT Failed"));
}

TEST_F(ColorManagementFilterTest, InitFailuresGiveTheirTracesAndCodes) {
    // Skin tone is initialised first, so missing kernels stop Init there. The failure is then
    // traced at three levels: kernel holder, algorithm and filter.
    faults_.noKernels = true;
    NEBRefPtr<NEBColorManagementFilter> filter = Filter(false);
    EXPECT_EQ(filter->Init(), neb::NEB_NOT_FOUND);
    EXPECT_TRUE(Traced(L"SkinToneKernelsGPU", L"Init - GetKernel Failed"));
    EXPECT_TRUE(Traced(L"SkinToneAlgorithm", L"Init - Init CPU kernels Failed"));
    EXPECT_TRUE(Traced(kScope, L"Init - Skin Tone Initialization Failed"));
    // Terminate has to cope with a filter that is only partly set up.
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);

    // Buffer creations in Init: skin tone's three, the stretch holder's two, its two tables,
    // then the filter's table.
    faults_.noKernels = false;
    // `from` is the zero-based index of the first creation that fails. Skin tone takes 0 to 2, the
    // stretch holder 3 and 4, the stretch tables 5 and 6, and the filter 7. A buffer added to Init
    // shifts these numbers.
    const struct {
        int from;
        const wchar_t* scope;
        const wchar_t* text;
    } buffers[] = {
        {0, kScope, L"Init - Skin Tone Initialization Failed"},
        {3, L"ColorStretchKernelsGPU", L"Init - CreateBuffer Failed"},
        {5, kScope, L"Init - Color Stretch Initialization Failed"},
        {7, kScope, L"Init - CreateBuffer Failed"},
    };
    for (const auto& b : buffers) {
        SCOPED_TRACE(b.from);
        // Some texts and scopes repeat between cases, so a trace left from an earlier one could
        // satisfy this check.
        trace_.traces.clear();
        // Restarts the numbering, so that `from` counts from the beginning of this Init.
        faults_.buffersMade = 0;
        faults_.failBufferFrom = b.from;
        NEBRefPtr<NEBColorManagementFilter> failing = Filter(false);
        EXPECT_EQ(failing->Init(), neb::NEB_OPENCL_FAILED);
        EXPECT_TRUE(Traced(b.scope, b.text));
        EXPECT_EQ(failing->Terminate(), neb::NEB_OK);
    }
}

TEST_F(ColorManagementFilterTest, InitMakesTheIdentityTableAndTerminateReleasesIt) {
    NEBRefPtr<NEBColorManagementFilter> filter = Filter();
    // Read before any frame runs, because skin tone writes corrected values into this table.
    const std::vector<uint8_t> table = cmtest::Read<uint8_t>(device_, filter->GetUVLut());
    ASSERT_EQ(table.size(), 131072u);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            // Entries are two bytes and rows 512 bytes. Row 3, column 5 starts at byte 1546 and
            // must hold 3 and then 5, so a lookup returns the pair it was asked for.
            ASSERT_EQ(table[r * 512 + c * 2], r);
            ASSERT_EQ(table[r * 512 + c * 2 + 1], c);
        }
    filter->SetProperty(L"SkinToneEnable", true);
    NEBRefPtr<NEBCSurface> in = Picture(), out;
    ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    // The size is known only after a frame has been processed, and Terminate has to set it back to
    // 0.
    EXPECT_EQ(filter->GetWidth(), 64);
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    EXPECT_FALSE(filter->GetUVLut());
    EXPECT_EQ(filter->GetWidth(), 0);
}

// The angle of (a, b) measured from the positive b axis towards positive a, so a plays the sine
// and b the cosine. For negative b the result is moved by pi, up when a is at least 0 and down
// otherwise, which keeps it between -pi and pi.
TEST(ColorManagementHueAngle, HandWorkedAngles) {
    const float pi = 3.14159265f;
    const struct {
        float a, b, angle;
    } cases[] = {
        {1, 1, pi / 4},                       // asin(1 / sqrt(2))
        {std::sqrt(3.0f), 1, pi / 3},         // asin(sqrt(3) / 2)
        {-1, std::sqrt(3.0f), -pi / 6},       // asin(-1 / 2)
        {0, 5, 0},                            // on the positive axis
        {1, -1, 3 * pi / 4},                  // -pi / 4 + pi
        {0, -2, pi},                          // a = 0 counts as a >= 0
        {-1, -1, -3 * pi / 4},                // pi / 4 - pi
        {-0.5f, -0.5f * std::sqrt(3.0f), -5 * pi / 6},  // pi / 6 - pi
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.a << ", " << c.b << ")");
        // Near pi neighbouring floats are about 2.4e-7 apart, so the tolerance allows roughly four
        // steps of rounding.
        EXPECT_NEAR(neb::compute::HueAngle(c.a, c.b), c.angle, 1e-6f);
    }
    // The axis b = 0 gives the constants themselves.
    EXPECT_EQ(neb::compute::HueAngle(2, 0), 1.5707964f);
    EXPECT_EQ(neb::compute::HueAngle(-3, 0), -1.5707964f);
    // The origin has no direction, and the function settles on 0 instead of returning NaN.
    EXPECT_EQ(neb::compute::HueAngle(0, 0), 0.0f);
    // Negative zero compares equal to zero and takes the same path. std::atan2 would give pi for
    // these arguments, so it is not a drop-in replacement.
    EXPECT_EQ(neb::compute::HueAngle(0, -0.0f), 0.0f);
}

}  // namespace
