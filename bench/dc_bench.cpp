// The dynamic-contrast filter on 1920 x 1080 NV12 frames, one frame per iteration (the filter's
// Execute, then one Finish), timed against a memcpy of the NV12 frame in the same iteration
// (counter "x_memcpy"); "fps" is the filter's frames per second. Default settings, with
// "AnalyzePrev" on (the histogram read-back overlaps the next frame) and off (each frame waits
// for its own histogram before its curve).
#include <benchmark/benchmark.h>

#include "DynamicContrast/dynamiccontrastfilter.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-dc-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        // A soft gradient of moderate contrast with some texture, chroma off grey.
        frame = nebbench::MakeNV12(device, kWidth, kHeight, [](int32_t plane, size_t i, int32_t pitch) {
            if (plane != 0) return static_cast<uint8_t>(i % 2 ? 110 : 150);
            const size_t x = i % static_cast<size_t>(pitch), y = i / static_cast<size_t>(pitch);
            return static_cast<uint8_t>(90 + (x + y) / 40 + (i * 13) % 11);
        });
        if (!frame) return;
        for (bool analyzePrev : {true, false}) {
            NEBRefPtr<DynamicContrastFilter> filter(new DynamicContrastFilter(device));
            filter->SetProperty(L"AnalyzePrev", analyzePrev);
            if (filter->Init() != NEB_OK) return;
            // Untimed: the programs are built on first use.
            NEBRefPtr<NEBCSurface> out;
            filter->Execute(frame, &out);
            filters.push_back(filter);
        }
        device->Finish();
        ready = true;
    }
    ~Fixture() {
        if (device) device->Finish();
        frame = nullptr;
        for (auto& filter : filters) filter->Terminate();
        filters.clear();
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    bool ready = false;
    NEBRefPtr<NEBCSurface> frame;
    std::vector<NEBRefPtr<DynamicContrastFilter>> filters;
};

void RunFilter(benchmark::State& state, size_t index) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        NEBRefPtr<NEBCSurface> output;
        fixture.filters[index]->Execute(fixture.frame, &output);
        fixture.device->Finish();
    });
}

void BM_DynamicContrast1080pAnalyzePrev(benchmark::State& state) { RunFilter(state, 0); }
BENCHMARK(BM_DynamicContrast1080pAnalyzePrev)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DynamicContrast1080pCurrentFrame(benchmark::State& state) { RunFilter(state, 1); }
BENCHMARK(BM_DynamicContrast1080pCurrentFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
