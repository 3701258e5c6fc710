// Edge and detail enhancement on 1920 x 1080 NV12 frames, one frame per iteration (the filter's
// Execute, then one Finish), timed against a memcpy of the NV12 frame in the same iteration
// (counter "x_memcpy"); "fps" is the filter's frames per second. The edge filter with each of its
// kernels ("EdgeEnhancement", "EdgeEnhancementLDS") at strength 50, and the detail filter with
// preset 4 (three bands). The load average is printed with the results.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "DetailEnhancement/detailenhancementfilter.h"
#include "EdgeEnhancement/edgeenhancementfilter.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-ee-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        // Soft gradients with sharp-edged blocks, so that both filters find detail to work on.
        frame = nebbench::MakeNV12(device, kWidth, kHeight, [](int32_t, size_t i, int32_t) {
            const size_t x = i % 1920, y = i / 1920;
            const bool block = (x / 32) % 3 == 1 && (y / 24) % 2 == 1;
            return static_cast<uint8_t>((block ? 170 : 60) + (x + y) % 40 + (i * 13) % 7);
        });
        if (!frame) return;
        for (int64_t type : {0, 1}) {
            NEBRefPtr<EdgeEnhancementFilter> filter(new EdgeEnhancementFilter(device));
            filter->SetProperty(L"EdgeEnhancementKernelType", type);
            if (!Warm(filter)) return;
            filters.push_back(filter);
        }
        NEBRefPtr<DetailEnhancementFilter> detail(new DetailEnhancementFilter(device));
        detail->SetProperty(L"Preset", int64_t{4});
        if (!Warm(detail)) return;
        filters.push_back(detail);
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
    // Untimed: the programs are built on first use.
    bool Warm(NEBCFilterImpl* filter) {
        if (filter->Init() != NEB_OK) return false;
        NEBRefPtr<NEBCSurface> out;
        return filter->Execute(frame, &out) == NEB_OK;
    }

    bool ready = false;
    NEBRefPtr<NEBCSurface> frame;
    std::vector<NEBRefPtr<NEBCFilterImpl>> filters;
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
    state.counters["load_avg"] = nebbench::LoadAverage();
}

void BM_EdgeEnhancement1080pVer1(benchmark::State& state) { RunFilter(state, 0); }
BENCHMARK(BM_EdgeEnhancement1080pVer1)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

void BM_EdgeEnhancement1080pVer2(benchmark::State& state) { RunFilter(state, 1); }
BENCHMARK(BM_EdgeEnhancement1080pVer2)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

void BM_DetailEnhancement1080pPreset4(benchmark::State& state) { RunFilter(state, 2); }
BENCHMARK(BM_DetailEnhancement1080pPreset4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(nebbench::FramePathRepetitions);

}  // namespace
