// The stabilization filter with its defaults on 1920 x 1080 NV12 frames of a panning, shaking
// camera, one frame per iteration (the filter's Execute, then one Finish), timed against a memcpy
// of the NV12 frame in the same iteration (counter "x_memcpy"), with the frame-path counters
// (ms_per_frame, x_hot_memcpy, load_avg; the median of five repetitions) and the filter's frames
// per second ("fps"). "ME_ms" and "IMST_ms" split a frame between the filter's two metrics (the
// motion estimation, and the whole warp step), "ME_share" is the first's part of their sum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "StillpixVer2/ImageStabilization/MotionModel/from_driver/driverdevice.h"
#include "StillpixVer2/stillpixver2filter.h"
#include "bench_device.h"
#include "platform/perfmonitor.h"
#include "test_clips.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
// Frames of the clip the benchmark cycles through; the filter warms up on one round of them.
const int kClipFrames = 24;

void Discard(void*, const char*) {}

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-stillpix-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        SetImstPrintSink(&Discard, nullptr);
        const cliptest::ShakenClip clip = cliptest::MakeShakenClip(kWidth, kHeight, kClipFrames, true, 3);
        for (const cliptest::Plane& luma : clip.frames) {
            NEBRefPtr<NEBCSurface> frame = nebbench::MakeNV12(device, kWidth, kHeight, [&](int32_t plane, size_t i, int32_t pitch) {
                const size_t x = i % static_cast<size_t>(pitch), y = i / static_cast<size_t>(pitch);
                if (plane != 0) return uint8_t(128);
                return x < size_t(kWidth) && y < size_t(kHeight) ? luma.at(int(x), int(y)) : uint8_t(0);
            });
            if (!frame) return;
            frames.push_back(frame);
        }
        NEBGetPerformanceMonitor()->CreateCounter(L"StillpixBench", &counter);
        filter = new StillpixVer2Filter(device);
        filter->SetPerformanceCounter(counter);
        if (filter->Init() != NEB_OK) return;
        // Untimed: the programs are built and the model's history filled.
        for (int i = 0; i < kClipFrames; ++i) {
            if (!Step()) return;
        }
        ready = true;
    }
    ~Fixture() {
        if (device) device->Finish();
        frames.clear();
        if (filter) filter->Terminate();
        filter = nullptr;
        counter = nullptr;
        SetImstPrintSink(nullptr, nullptr);
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    // One frame of the clip through the filter.
    bool Step() {
        NEBRefPtr<NEBCSurface> output;
        const NEB_ERROR result = filter->Execute(frames[next++ % frames.size()], &output);
        device->Finish();
        return result == NEB_OK;
    }

    // The total nanoseconds and calls of one metric so far.
    void Metric(const wchar_t* name, int64_t* total, int64_t* calls) {
        *total = *calls = 0;
        for (int32_t i = 0; i < counter->GetMetricCount(); ++i) {
            if (std::wcscmp(counter->GetMetricName(i), name) == 0) {
                *total = counter->GetMetricTotal(i);
                *calls = counter->GetMetricCallCount(i);
            }
        }
    }

    bool ready = false;
    size_t next = 0;
    std::vector<NEBRefPtr<NEBCSurface>> frames;
    NEBRefPtr<NEBPerformanceCounter> counter;
    NEBRefPtr<StillpixVer2Filter> filter;
};

void BM_Stillpix1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or filter");
        return;
    }
    int64_t meTotal = 0, meCalls = 0, imstTotal = 0, imstCalls = 0;
    fixture.Metric(L"ME", &meTotal, &meCalls);
    fixture.Metric(L"IMST", &imstTotal, &imstCalls);
    nebbench::RunFrameAgainstMemcpy(state, kFrameBytes, "the stabilization filter failed", [&] { return fixture.Step(); });
    if (state.error_occurred()) return;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    int64_t meNow = 0, meCallsNow = 0, imstNow = 0, imstCallsNow = 0;
    fixture.Metric(L"ME", &meNow, &meCallsNow);
    fixture.Metric(L"IMST", &imstNow, &imstCallsNow);
    const double me = meCallsNow > meCalls ? double(meNow - meTotal) / double(meCallsNow - meCalls) * 1e-6 : 0;
    const double imst = imstCallsNow > imstCalls ? double(imstNow - imstTotal) / double(imstCallsNow - imstCalls) * 1e-6 : 0;
    state.counters["ME_ms"] = me;
    state.counters["IMST_ms"] = imst;
    state.counters["ME_share"] = me + imst > 0 ? me / (me + imst) : 0;
}

}  // namespace

BENCHMARK(BM_Stillpix1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
