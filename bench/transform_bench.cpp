// The desktop transform end to end, driven through our Media Foundation host as a Windows
// application drives it: 1080p input in both modes with every stage off (NV12 out at the input
// size, and RGB32 out at 720p), with the defaults on interlaced input, and with the four noise
// stages on. Each iteration feeds a batch of frames; its time is set against a memcpy of the
// same frames in the same iteration ("x_memcpy"), and "fps" counts input frames per second of
// the transform's own time ("out_fps" the output frames, two per interlaced input). The frame-path
// counters of bench_support.h give the time per input frame against a hot memcpy of one frame;
// the synchronous cases with every stage off, with the defaults on interlaced input and with the
// noise stages on run five times and report the median.
#include <mfhost.h>
#include <nebtransformattributes.h>

#include <cstring>
#include <vector>

#include "bench_support.h"

namespace {

constexpr UINT32 kWidth = 1920;
constexpr UINT32 kHeight = 1080;
constexpr int kDistinctFrames = 8;  // the source cycles through these
constexpr int kWarmUpFrames = 8;    // untimed: the programs and the output pool are made here
constexpr int kBatch = 4;           // input frames per iteration

enum class Stages { AllOff, Defaults, NoiseStages };

struct Case {
    mfhost::HostMode mode;
    mfhost::OutputFormat output;
    UINT32 outWidth, outHeight;  // 0: the input size
    bool interlaced;
    Stages stages;
};

// Attribute writes that set the stages of a case; the defaults need none.
std::vector<std::pair<GUID, UINT32>> AttributesOf(Stages stages) {
    switch (stages) {
        case Stages::AllOff:
            return {{VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0}, {VT_ATTRIBUTE_DENOISE_ENABLE, 0},
                    {VT_ATTRIBUTE_DEBLOCKING_ENABLE, 0},         {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 0},
                    {VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 0}};
        case Stages::NoiseStages:
            return {{VT_ATTRIBUTE_DENOISE_ENABLE, 1},
                    {VT_ATTRIBUTE_DEBLOCKING_ENABLE, 1},
                    {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 1},
                    {VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 1}};
        case Stages::Defaults:
            break;
    }
    return {};
}

// Distinct packed NV12 frames with varied content, made once.
const std::vector<std::vector<BYTE>>& Frames() {
    static const std::vector<std::vector<BYTE>> frames = [] {
        std::vector<std::vector<BYTE>> made(kDistinctFrames, std::vector<BYTE>(size_t(kWidth) * kHeight * 3 / 2));
        for (int f = 0; f < kDistinctFrames; ++f)
            for (size_t i = 0; i < made[f].size(); ++i) made[f][i] = nebbench::FramePattern(i + size_t(f) * 4099);
        return made;
    }();
    return frames;
}

void BM_Transform(benchmark::State& state, Case c) {
    nebbench::TempAppData appData("neb-transform-bench");
    mfhost::ClipConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.interlaced = c.interlaced;
    config.mode = c.mode;
    config.output = c.output;
    config.outWidth = c.outWidth;
    config.outHeight = c.outHeight;
    config.attributes = AttributesOf(c.stages);
    mfhost::Host host;
    if (FAILED(host.Open(config)) || FAILED(host.Start())) {
        state.SkipWithError("the host could not open the transform");
        return;
    }
    const mfhost::FrameSource source = [](int index, std::vector<BYTE>* nv12) {
        *nv12 = Frames()[size_t(index) % kDistinctFrames];
        return true;
    };
    mfhost::RunResult warmUp;
    if (FAILED(host.Run(source, 0, kWarmUpFrames, false, &warmUp)) || warmUp.outputs.empty()) {
        state.SkipWithError("the first frames did not come through");
        return;
    }

    int next = kWarmUpFrames;
    int framesIn = 0;
    size_t framesOut = 0;
    double seconds = 0;
    bool failed = false;
    nebbench::RunAgainstMemcpy(state, size_t(kBatch) * Frames()[0].size(), [] {}, [&] {
        mfhost::RunResult run;
        const auto start = nebbench::Clock::now();
        failed |= FAILED(host.Run(source, next, kBatch, false, &run));
        seconds += nebbench::Seconds(start, nebbench::Clock::now());
        next += kBatch;
        framesIn += run.framesIn;
        framesOut += run.outputs.size();
    });
    if (failed) state.SkipWithError("a run failed");
    state.counters["fps"] = seconds > 0 ? framesIn / seconds : 0;
    state.counters["out_fps"] = seconds > 0 ? double(framesOut) / seconds : 0;
    nebbench::SetFramePathCounters(state, seconds, framesIn);
    mfhost::RunResult drained;
    host.Drain(&drained);
    host.Close();
}

using mfhost::HostMode;
using mfhost::OutputFormat;

}  // namespace

BENCHMARK_CAPTURE(BM_Transform, Sync_AllOff_NV12_1080p, Case{HostMode::Sync, OutputFormat::NV12, 0, 0, false, Stages::AllOff})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK_CAPTURE(BM_Transform, Async_AllOff_NV12_1080p, Case{HostMode::Async, OutputFormat::NV12, 0, 0, false, Stages::AllOff})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transform, Sync_AllOff_RGB32_720p, Case{HostMode::Sync, OutputFormat::RGB32, 1280, 720, false, Stages::AllOff})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK_CAPTURE(BM_Transform, Async_AllOff_RGB32_720p, Case{HostMode::Async, OutputFormat::RGB32, 1280, 720, false, Stages::AllOff})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transform, Sync_Defaults_Interlaced, Case{HostMode::Sync, OutputFormat::NV12, 0, 0, true, Stages::Defaults})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK_CAPTURE(BM_Transform, Async_Defaults_Interlaced, Case{HostMode::Async, OutputFormat::NV12, 0, 0, true, Stages::Defaults})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transform, Sync_NoiseStages, Case{HostMode::Sync, OutputFormat::NV12, 0, 0, false, Stages::NoiseStages})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK_CAPTURE(BM_Transform, Async_NoiseStages, Case{HostMode::Async, OutputFormat::NV12, 0, 0, false, Stages::NoiseStages})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
