// The temporal denoise filter: its table, the kernel against the CPU reference through the
// filter on both plane paths, the pass-through and history rules, the strength upload, and the
// failures it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Denoise/denoisefilter.h"
#include "compat_opencl.h"
#include "denoise_reference.h"
#include "noise_test_support.h"
#include "platform/perfmonitor.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::DenoiseFilter;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

// The fixture pairs the filter under test with a CPU reference. A test gets a filter from
// Filter(), initializes it, then feeds frames through Run() or Frame(), and compares the bytes
// with Expected(). The filter keeps its own last output as history, so a test that checks filtered
// frames must carry that output forward as the previous picture. Near() makes the following frame
// from it, close enough that the temporal differences stay small.
class DenoiseFilterTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // device.
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    // The filter comes back with its strength set but not initialized; the caller calls Init(),
    // and can attach a counter before that. The cast gives both arms of the conditional the same
    // pointer type. The default strength of 50 is relied on by tests that pass 50 to Expected().
    NEBRefPtr<DenoiseFilter> Filter(neb::compute::NEBCDevice* device = nullptr, int64_t strength = 50) {
        NEBRefPtr<DenoiseFilter> filter(new DenoiseFilter(device ? device : static_cast<neb::compute::NEBCDevice*>(device_)));
        EXPECT_EQ(filter->SetProperty(L"Strength", strength), neb::NEB_OK);
        return filter;
    }
    // Runs one frame; the output, or an empty pointer.
    NEBRefPtr<NEBCSurface> Run(DenoiseFilter* filter, const RefNV12& picture, neb::NEB_ERROR expected = neb::NEB_OK) {
        // The input is uploaded through the plain device_, even when the filter runs on a
        // fault-injecting device. The upload therefore neither trips an injected failure nor
        // changes the counts that tests read from Faults.
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBRefPtr<NEBCSurface> result;
        EXPECT_EQ(filter->Execute(in, &result), expected);
        return result;
    }
    // Expects the frame to succeed and reads the output back at the input's size; for a frame that
    // is meant to fail, use Run() with the expected code.
    RefNV12 Frame(DenoiseFilter* filter, const RefNV12& picture) {
        NEBRefPtr<NEBCSurface> out = Run(filter, picture);
        return noisetest::Download(device_, out, picture.y.width, picture.y.height);
    }
    // What the reference makes of `cur` against the previous output `prev`.
    static RefNV12 Expected(const RefNV12& cur, const RefNV12& prev, uint32_t strength) {
        // The table row depends on the strength alone, so luma and chroma share it.
        const std::vector<float> row = neb_test::RefDenoiseRow(strength);
        RefNV12 out(cur.y.width, cur.y.height);
        for (int plane = 0; plane < 2; ++plane) {
            const neb_test::RefPlane& c = plane ? cur.uv : cur.y;
            const neb_test::RefPlane& p = plane ? prev.uv : prev.y;
            neb_test::RefPlane& o = plane ? out.uv : out.y;
            // Rows are compared as bytes, not pixels: a plane 32 wide with 2 channels has 64 bytes
            // per row. The same number serves as the pitch, because the reference planes are
            // packed without padding.
            const int32_t bytes = c.width * c.channels;
            neb_test::RefDenoisePlane(c.data.data(), bytes, p.data.data(), bytes, o.data.data(), bytes, row.data(),
                                      bytes, c.height);
        }
        return out;
    }
    // A frame near `base`: every byte moved by up to +-`spread`.
    static RefNV12 Near(const RefNV12& base, int spread, uint32_t seed) {
        RefNV12 next = base;
        // A fixed seed makes the noise repeatable. Luma and chroma draw from the same generator in
        // turn, so the order of the planes is part of the result.
        std::mt19937 random(seed);
        // With spread 6 the remainder is 0 to 12, and subtracting 6 gives -6 to +6. The remainder
        // is cast to int first because the generator is unsigned and a negative offset would wrap.
        // The clamp keeps bytes near 0 or 255 from wrapping, so their real change can be smaller
        // than the offset drawn.
        for (auto* plane : {&next.y, &next.uv})
            for (auto& byte : plane->data)
                byte = static_cast<uint8_t>(std::clamp(byte + static_cast<int>(random() % (2 * spread + 1)) - spread, 0, 255));
        return next;
    }
    // Returns -1 for a metric that is not there, which differs from a metric with no calls yet. A
    // check for 0 calls therefore also proves that the metric exists.
    int64_t Calls(neb::NEBPerformanceCounter* counter, const wchar_t* metric) {
        for (int32_t i = 0; i < counter->GetMetricCount(); ++i)
            if (std::wstring(counter->GetMetricName(i)) == metric) return counter->GetMetricCallCount(i);
        return -1;
    }
};

TEST_F(DenoiseFilterTest, TableRowsMatchTheirTellingValues) {
    struct Case {
        uint32_t strength;
        std::vector<std::pair<int, float>> entries;  // (j, value)
    };
    // The rows start at 0.1 and rise to 1.0, more slowly the higher the strength. At 50 the value
    // grows by about 0.1346 per step from j = 2 and is capped at 1.0 from j = 9; at 100 it grows
    // by about 0.0295 and reaches 1.0 at j = 32. At 1 there is no ramp: it jumps from 0.1 to 1.0
    // at j = 2.
    const Case cases[] = {
        {50, {{0, 0.1f}, {1, 0.1f}, {2, 0.1673f}, {3, 0.3019f}, {4, 0.4365f}, {5, 0.5711f}, {6, 0.7057f},
              {7, 0.8403f}, {8, 0.9748f}, {9, 1.0f}, {255, 1.0f}}},
        {100, {{0, 0.1f}, {1, 0.1f}, {2, 0.1148f}, {3, 0.1443f}, {31, 0.9705f}, {32, 1.0f}, {200, 1.0f}}},
        {1, {{0, 0.1f}, {1, 0.1f}, {2, 1.0f}, {3, 1.0f}}},
    };
    NEBRefPtr<DenoiseFilter> filter = Filter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        const float* row = filter->GetLookupTable().GetRow(c.strength);
        for (const auto& [j, value] : c.entries) EXPECT_NEAR(row[j], value, 1e-4f) << "j = " << j;
    }
    // Every row is the reference's, bit for bit; 0 wraps to the last row.
    for (uint32_t s = 1; s <= 100; ++s) {
        const std::vector<float> expected = neb_test::RefDenoiseRow(s);
        EXPECT_EQ(std::vector<float>(filter->GetLookupTable().GetRow(s), filter->GetLookupTable().GetRow(s) + 256),
                  expected)
            << "strength " << s;
    }
    // This compares pointers, not contents: strength 0 must give the very same row in memory as
    // strength 100.
    EXPECT_EQ(filter->GetLookupTable().GetRow(0), filter->GetLookupTable().GetRow(100));
}

TEST_F(DenoiseFilterTest, StrengthOutsideItsRangeIsRefused) {
    NEBRefPtr<DenoiseFilter> filter = Filter();
    for (int64_t strength : {0, 101, -1}) {
        SCOPED_TRACE(strength);
        EXPECT_NE(filter->SetProperty(L"Strength", strength), neb::NEB_OK);
    }
    // The kernel type is refused at 1, so the property cannot be used to switch to another kernel.
    EXPECT_NE(filter->SetProperty(L"DenoiseKernelType", int64_t{1}), neb::NEB_OK);
    // Starting from 0 shows that GetProperty really wrote the value. The result must still be the
    // 50 set by Filter(), so a refused value leaves the old one in place.
    int64_t strength = 0;
    EXPECT_EQ(filter->GetProperty(L"Strength", &strength), neb::NEB_OK);
    EXPECT_EQ(strength, 50);
}

TEST_F(DenoiseFilterTest, MissingArgumentsGiveFailWithoutOutput) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DenoiseFilter> filter = Filter(device);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // Counted after Init(), so only surfaces made by the two refused calls would show. Arguments
    // have to be checked before the output is allocated.
    const int surfaces = faults.surfacesMade;
    NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, RefNV12(16, 8));
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(filter->Execute(in, nullptr), neb::NEB_FAIL);
    EXPECT_TRUE(Traced(L"DenoiseFilter", L"Incorrect parameter"));
    EXPECT_EQ(faults.surfacesMade, surfaces);
}

TEST_F(DenoiseFilterTest, SurfaceWithoutNv12PlanesIsRefused) {
    NEBRefPtr<DenoiseFilter> filter = Filter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> bgra;
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_BGRA,
                                                         neb::compute::NEBC_UNSIGNED_INT8, 16, 8, 0, 0, nullptr, &bgra),
              neb::NEB_OK);
    // Starts as null so that the check below can tell that a refused call handed nothing out.
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(bgra, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Traced(L"DenoiseFilter", L"Execute(): the surface is not NV12"));
}

// The first frame, and a frame of a new size, pass through unchanged without a kernel pass and
// restart the history; the next frame of that size is filtered against it.
TEST_F(DenoiseFilterTest, NewHistoryPassesTheFrameThrough) {
    NEBRefPtr<neb::NEBPerformanceCounter> counter;
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"denoise", &counter), neb::NEB_OK);
    NEBRefPtr<DenoiseFilter> filter = Filter(nullptr, 100);
    filter->SetPerformanceCounter(counter);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    struct Step {
        int32_t width, height;
        bool filtered;
    };
    // The number of kernel passes after the five steps is 0, 1, 1, 2, 3: the change from 64 to 32
    // wide costs one pass-through. A filtered step must follow a step of the same size, since its
    // input is derived from the previous output.
    const Step steps[] = {{64, 16, false}, {64, 16, true}, {32, 16, false}, {32, 16, true}, {32, 16, true}};
    RefNV12 previous;
    int64_t passes = 0;
    uint32_t seed = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height) + (step.filtered ? " filtered" : ""));
        const RefNV12 in = step.filtered ? Near(previous, 6, seed++) : noisetest::RandomPicture(step.width, step.height, seed++);
        const RefNV12 out = Frame(filter, in);
        const RefNV12 expected = step.filtered ? Expected(in, previous, 100) : in;
        EXPECT_EQ(out.y.data, expected.y.data);
        EXPECT_EQ(out.uv.data, expected.uv.data);
        passes += step.filtered ? 1 : 0;
        EXPECT_EQ(Calls(counter, L"DenoiseY"), passes);
        EXPECT_EQ(Calls(counter, L"DenoiseUV"), passes);
        // The history is the filter's output, not its input, so the output is what the next step
        // is measured against.
        previous = out;
    }
    filter->SetPerformanceCounter(nullptr);
}

// Strength 1: a temporal difference of -1, 0 or +1 takes the previous output's byte; 2 or more
// either way passes the current byte. The column is a ramp, so the clamp lets both through.
TEST_F(DenoiseFilterTest, StrengthOneKeepsOnlyDifferencesOfOne) {
    NEBRefPtr<DenoiseFilter> filter = Filter(nullptr, 1);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // Row 4 holds 106 between neighbours of 102 and 110. The deltas put the previous bytes at 103
    // to 109, inside that range, so only the table decides the result.
    RefNV12 prev(16, 8), cur(16, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) prev.y.At(x, y) = cur.y.At(x, y) = static_cast<uint8_t>(90 + 4 * y);
    const int deltas[] = {-3, -2, -1, 0, 1, 2, 3};
    for (int32_t x = 0; x < 7; ++x) prev.y.At(x, 4) = static_cast<uint8_t>(cur.y.At(x, 4) + deltas[x]);
    // As the first frame it passes through unchanged, which makes prev the history, deltas
    // included.
    Frame(filter, prev);
    const RefNV12 out = Frame(filter, cur);
    for (int32_t x = 0; x < 7; ++x) {
        SCOPED_TRACE(deltas[x]);
        // With the current byte at 106, previous bytes of 105, 106 and 107 are kept, while 103,
        // 104, 108 and 109 give 106.
        EXPECT_EQ(out.y.At(x, 4), std::abs(deltas[x]) <= 1 ? prev.y.At(x, 4) : cur.y.At(x, 4));
    }
}

// "Denoise" against the reference byte for byte, luma and chroma, at widths that are and are
// not multiples of four bytes, through the shared and the copying plane paths.
class DenoiseKernelTest : public DenoiseFilterTest, public ::testing::WithParamInterface<bool> {
protected:
    // The switch is set before the base class makes the device, so that the device is created with
    // the chosen path in force.
    void SetUp() override {
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, GetParam());
        DenoiseFilterTest::SetUp();
    }
    // The switch outlives the fixture, so it goes back to true; otherwise later tests would run on
    // the copying path after the false case.
    void TearDown() override {
        DenoiseFilterTest::TearDown();
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }
};

TEST_P(DenoiseKernelTest, MatchesTheReference) {
    struct Case {
        int32_t width, height;
        int64_t strength;
    };
    // 1366 and 854 both leave a remainder of 2 when divided by four; 1920 and 36 leave none.
    const Case cases[] = {{1920, 1080, 50}, {1366, 768, 100}, {854, 480, 1}, {36, 10, 77}};
    uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        NEBRefPtr<DenoiseFilter> filter = Filter(nullptr, c.strength);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        RefNV12 previous = Frame(filter, noisetest::RandomPicture(c.width, c.height, seed++));
        // Two filtered frames: the second is filtered against the first one's output.
        for (int frame = 0; frame < 2; ++frame) {
            // A spread of 40 goes past j = 32, where the row for strength 100 reaches 1.0, so both
            // the ramp and the flat end are exercised.
            const RefNV12 in = Near(previous, 40, seed++);
            const RefNV12 out = Frame(filter, in);
            const RefNV12 expected = Expected(in, previous, static_cast<uint32_t>(c.strength));
            EXPECT_EQ(out.y.data, expected.y.data);
            EXPECT_EQ(out.uv.data, expected.uv.data);
            previous = out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Views, DenoiseKernelTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Shared" : "Copied"; });

TEST_F(DenoiseFilterTest, StrengthChangeUploadsOneRowOnce) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DenoiseFilter> filter = Filter(device, 50);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    struct Step {
        int64_t strength;
        int uploads;  // in total, after the frame
    };
    // The first frame passes through and needs no row.
    const Step steps[] = {{50, 0}, {50, 1}, {50, 1}, {80, 2}, {80, 2}, {50, 3}};
    RefNV12 previous = noisetest::RandomPicture(32, 8, 3);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.strength);
        ASSERT_EQ(filter->SetProperty(L"Strength", step.strength), neb::NEB_OK);
        const RefNV12 in = Near(previous, 20, static_cast<uint32_t>(step.uploads + 11));
        NEBRefPtr<NEBCSurface> out = Run(filter, in);
        EXPECT_EQ(faults.uploads, step.uploads);
        previous = noisetest::Download(device_, out, 32, 8);
    }
}

// A failure while the output is being written is returned and nothing goes on; the history
// keeps the previous output, against which the next frame is filtered.
TEST_F(DenoiseFilterTest, FailedPassReturnsItsCodeAndKeepsTheHistory) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DenoiseFilter> filter = Filter(device, 60);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const RefNV12 first = noisetest::RandomPicture(40, 8, 5);
    Frame(filter, first);
    faults.failLaunch = true;
    // An empty pointer is expected along with the code: the partly written output is not handed
    // out.
    EXPECT_FALSE(Run(filter, Near(first, 10, 6), neb::NEB_OPENCL_FAILED));
    EXPECT_TRUE(Traced(L"DenoiseKernelsGPU", L"Denoise kernel failed"));
    EXPECT_TRUE(Traced(L"DenoiseFilter", L"GPU process failed"));
    faults.failLaunch = false;
    // Derived from the first frame with a different seed than the failed one. Had the failed frame
    // replaced the history, the comparison with first as the previous picture would not hold.
    const RefNV12 next = Near(first, 10, 7);
    const RefNV12 out = Frame(filter, next);
    const RefNV12 expected = Expected(next, first, 60);
    EXPECT_EQ(out.y.data, expected.y.data);
    EXPECT_EQ(out.uv.data, expected.uv.data);
}

TEST_F(DenoiseFilterTest, MissingKernelOrTableIsNotInitialized) {
    struct Case {
        const char* name;
        bool noKernels;
        int failBufferFrom;
        const wchar_t* scope;
        const wchar_t* trace;
    };
    const Case cases[] = {
        {"kernel", true, -1, L"DenoiseKernelsGPU", L"Denoise kernel not available"},
        {"table buffer", false, 0, L"DenoiseFilter", L"Copy failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        noisetest::Faults faults;
        faults.noKernels = c.noKernels;
        faults.failBufferFrom = c.failBufferFrom;
        NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
        NEBRefPtr<DenoiseFilter> filter = Filter(device);
        // Init() succeeds even with the kernel or the table buffer missing. The first frame still
        // passes because it needs neither; the error shows only at the second frame, the first
        // that has to be filtered.
        EXPECT_EQ(filter->Init(), neb::NEB_OK);
        const RefNV12 first = noisetest::RandomPicture(16, 8, 9);
        EXPECT_TRUE(Run(filter, first));
        EXPECT_FALSE(Run(filter, first, neb::NEB_NOT_INITIALIZED));
        EXPECT_TRUE(Traced(c.scope, c.trace));
        EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    }
}

// A history surface that cannot be made is reported, and the next frame tries again.
TEST_F(DenoiseFilterTest, FailedHistoryIsReportedAndMadeAgain) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DenoiseFilter> filter = Filter(device);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // The output is the frame's first surface, the history its second.
    faults.failSurfaceFrom = faults.surfacesMade + 1;
    const RefNV12 first = noisetest::RandomPicture(16, 8, 12);
    // If n surfaces exist after Init(), the output takes index n and succeeds, and the history
    // would take n + 1 and fails. The caller gets no output although that surface was made.
    EXPECT_FALSE(Run(filter, first, neb::NEB_SURFACE_CREATE_FAILED));
    EXPECT_TRUE(Traced(L"DenoiseFilter", L"Execute(): history CreateSurface failed"));
    faults.failSurfaceFrom = -1;
    // Passed through again: the size was not kept.
    const RefNV12 out = Frame(filter, first);
    EXPECT_EQ(out.y.data, first.y.data);
    EXPECT_EQ(out.uv.data, first.uv.data);
    // The retried frame has become the history, so this one is filtered against it at the default
    // strength of 50.
    const RefNV12 next = Near(first, 10, 13);
    EXPECT_EQ(Frame(filter, next).y.data, Expected(next, first, 50).y.data);
}

TEST_F(DenoiseFilterTest, StaticCleanClipIsUnchanged) {
    NEBRefPtr<DenoiseFilter> filter = Filter(nullptr, 100);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const RefNV12 clip = noisetest::RandomPicture(64, 32, 21);
    // The first frame passes through and the other three are filtered against an identical
    // picture. Each output feeds the next frame, so even a small rounding error would show.
    for (int frame = 0; frame < 4; ++frame) {
        const RefNV12 out = Frame(filter, clip);
        EXPECT_EQ(out.y.data, clip.y.data);
        EXPECT_EQ(out.uv.data, clip.uv.data);
    }
}

}  // namespace
