// The banding-removal filter per 1080p NV12 frame (both detections, the low-pass, both removals,
// the output surface and its write-backs, then one Finish), timed against a memcpy of the same
// frame in the same iteration (counter "x_memcpy"); "fps" is the filter's frames per second.
#include <benchmark/benchmark.h>

#include "FalseContours/falsecontoursfilter.h"
#include "bench_device.h"
#include "platform/perfmonitor.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;

// A real resources context (program cache in a temporary application-data folder), the
// programs registered, an initialised filter and an NV12 source holding a banded ramp.
class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-fc-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        NEBGetPerformanceMonitor()->CreateCounter(L"FalseContoursBench", &m_counter);
        filter = new FalseContoursRemovalFilter(device);
        filter->SetPerformanceCounter(m_counter);
        if (filter->Init() != NEB_OK) return;
        source = nebbench::MakeNV12(device, kWidth, kHeight, [](int32_t index, size_t i, int32_t pitch) {
            const int32_t x = static_cast<int32_t>(i % pitch);
            return static_cast<uint8_t>(index == 0 ? 60 + x * 40 / kWidth / 4 * 4 : 128 + x / 200);
        });
    }
    ~Fixture() {
        if (device) device->Finish();
        source = nullptr;
        if (filter) filter->Terminate();
        filter = nullptr;
        m_counter = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return filter && source; }

    NEBRefPtr<FalseContoursRemovalFilter> filter;
    NEBRefPtr<NEBCSurface> source;

private:
    NEBRefPtr<NEBPerformanceCounter> m_counter;
};

void BM_FalseContoursRemoval1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or filter");
        return;
    }
    // The first frame, untimed, builds the programs and the maps.
    nebbench::RunFrameAgainstMemcpy(state, static_cast<size_t>(kWidth) * kHeight * 3 / 2, "the filter failed", [&] {
        NEBRefPtr<NEBCSurface> out;
        const NEB_ERROR result = fixture.filter->Execute(fixture.source, &out);
        fixture.device->Finish();
        return result == NEB_OK;
    });
    if (state.error_occurred()) return;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FalseContoursRemoval1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
