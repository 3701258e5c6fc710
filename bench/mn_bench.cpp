// The mosquito-noise filter on 1920 x 1080 NV12 frames, one frame per iteration (the filter's
// Execute, then one Finish), timed against a memcpy of the NV12 frame in the same iteration
// (counter "x_memcpy"), with the frame-path counters (ms_per_frame, x_hot_memcpy, load_avg; the
// median of five repetitions). Slider 50 (one filter pass, the transform's default) and 100 (two
// passes).
#include <benchmark/benchmark.h>

#include "MosquitoNoise/mosquitonoisefilter.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-mn-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        // Sharp-edged blocks with a little ringing next to the edges.
        frame = nebbench::MakeNV12(device, kWidth, kHeight, [](int32_t, size_t i, int32_t) {
            const size_t x = i % 1920, y = i / 1920;
            const bool dark = (x / 24) % 4 == 1 && (y / 40) % 3 == 1;
            return static_cast<uint8_t>((dark ? 40 : 160) + ((x % 8 == 3 || y % 8 == 5) ? (i * 7) % 9 : 0));
        });
        if (!frame) return;
        for (int64_t slider : {50, 100}) {
            NEBRefPtr<MosquitoNoiseFilter> filter(new MosquitoNoiseFilter(device));
            filter->SetProperty(L"SliderValue", slider);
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
    std::vector<NEBRefPtr<MosquitoNoiseFilter>> filters;
};

void RunFilter(benchmark::State& state, size_t index) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    nebbench::RunFrameAgainstMemcpy(state, kFrameBytes, "the mosquito-noise filter failed", [&] {
        NEBRefPtr<NEBCSurface> output;
        const NEB_ERROR result = fixture.filters[index]->Execute(fixture.frame, &output);
        fixture.device->Finish();
        return result == NEB_OK;
    });
}

void BM_MosquitoNoise1080pSlider50(benchmark::State& state) { RunFilter(state, 0); }
BENCHMARK(BM_MosquitoNoise1080pSlider50)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

void BM_MosquitoNoise1080pSlider100(benchmark::State& state) { RunFilter(state, 1); }
BENCHMARK(BM_MosquitoNoise1080pSlider100)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

}  // namespace
