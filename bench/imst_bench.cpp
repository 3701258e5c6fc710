// The image stabilization model's frame (Process of the version-2 model the driver runs) on the
// 1080p plan: 91 records of a 452 x 256 level, a pan with shake. Timed against a memcpy of one
// 1080p NV12 frame in the same iteration (counter "x_memcpy"); "fps" is the model's frames per
// second, "load_avg" the machine's load beside them. The diagnostic lines are formatted and
// dropped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "StillpixVer2/ImageStabilization/MotionModel/from_driver/imagestabilization.h"
#include "bench_support.h"

using namespace neb::compute;

namespace {

const uint32_t kLevel = 2, kColumns = 13, kRows = 7, kBlocks = kColumns * kRows;
const int kStreamFrames = 64;

void Discard(void*, const char*) {}

// The frames' records: a pan of 1 pixel a frame plus a shake, each block with its own rounding.
std::vector<std::vector<SADInfo>> Stream() {
    std::vector<std::vector<SADInfo>> frames;
    for (int t = 0; t < kStreamFrames; ++t) {
        const double mx = 1.0 + 2.5 * std::sin(t * 0.9), my = 1.8 * std::cos(t * 0.6);
        std::vector<SADInfo> records;
        for (uint32_t i = 0; i < kBlocks; ++i) {
            const double jitter = 0.3 * std::sin(i * 2.3 + t);
            records.push_back(SADInfo{1000, 3500, 9000, 0, int32_t(std::lround(2 * mx + jitter)),
                                      int32_t(std::lround(2 * my - jitter)), int32_t(32 + 32 * (i % kColumns)),
                                      int32_t(32 + 32 * (i / kColumns))});
        }
        frames.push_back(records);
    }
    return frames;
}

void BM_ImstProcess1080p(benchmark::State& state) {
    SetImstPrintSink(&Discard, nullptr);
    DriverDevice device;
    device.GetEvents()->SetShakeStrength(3);
    device.GetEvents()->SetVideoDelay(1);
    device.GetEvents()->SetZoomFactor(95);
    TalvorImageStabilizationFilterVer2 model;
    MEPlan plans[kMELevelCount];
    plans[0].width = 1920, plans[0].height = 1080;
    plans[kLevel].width = 452, plans[kLevel].height = 256;
    plans[kLevel].blockCountX = kColumns, plans[kLevel].blockCountY = kRows, plans[kLevel].blockCountTotal = kBlocks;
    std::vector<std::vector<SADInfo>> frames = Stream();
    int frame = 0;
    // A full history first, as the running filter has it.
    auto step = [&] {
        SADInfo* perLevel[kMELevelCount] = {};
        perLevel[kLevel] = frames[size_t(frame % kStreamFrames)].data();
        MotionModelOutput out{};
        model.Process(&device, 1920, 1080, perLevel, plans, kLevel, kLevel, &out, frame == 0, false, false, 0, false);
        benchmark::DoNotOptimize(out);
        ++frame;
    };
    for (int i = 0; i < 300; ++i) step();
    nebbench::RunFramesAgainstMemcpy(state, nebbench::kHotMemcpyFrameBytes, step);
    state.counters["load_avg"] = nebbench::LoadAverage();
    model.ReleaseBuffers(&device);
    SetImstPrintSink(nullptr, nullptr);
}
BENCHMARK(BM_ImstProcess1080p)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(nebbench::FramePathRepetitions);

}  // namespace
