// The colour-management filter on 1920 x 1080 NV12 frames with skin tone, vibrance and blue
// stretch on, one frame per iteration (the filter's Execute, then one Finish), timed against a
// memcpy of the NV12 frame in the same iteration (counter "x_memcpy"); "fps" is the filter's
// frames per second. Every frame runs the skin histograms, the model fit, the skin table and the
// final pass; the vibrance tables are made once, before the timing.
#include <benchmark/benchmark.h>

#include "ColorManagement/colormanagementfilter.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-cm-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        frame = nebbench::MakeNV12(device, kWidth, kHeight);
        if (!frame) return;
        filter = new NEBColorManagementFilter(device);
        filter->SetProperty(L"SkinToneEnable", true);
        filter->SetProperty(L"ColorVibranceEnable", true);
        filter->SetProperty(L"BlueStretchEnable", true);
        if (filter->Init() != NEB_OK) return;
        // Untimed: the programs are built on first use, and the tables made once.
        NEBRefPtr<NEBCSurface> out;
        if (filter->Execute(frame, &out) != NEB_OK) return;
        device->Finish();
        ready = true;
    }
    ~Fixture() {
        if (device) device->Finish();
        frame = nullptr;
        if (filter) filter->Terminate();
        filter = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    bool ready = false;
    NEBRefPtr<NEBCSurface> frame;
    NEBRefPtr<NEBColorManagementFilter> filter;
};

void BM_ColorManagement1080pAll(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        NEBRefPtr<NEBCSurface> output;
        fixture.filter->Execute(fixture.frame, &output);
        fixture.device->Finish();
    });
}
BENCHMARK(BM_ColorManagement1080pAll)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
