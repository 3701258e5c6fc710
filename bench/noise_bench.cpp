// The temporal denoise and the deblocking filter on 1920 x 1080 NV12 frames, one frame per
// iteration (the filter's Execute, then one Finish), each timed against a memcpy of the NV12
// frame in the same iteration (counter "x_memcpy"); "fps" is the filter's frames per second.
#include <benchmark/benchmark.h>

#include "Deblocking/deblockingfilter.h"
#include "Denoise/denoisefilter.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-noise-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        // Two frames that differ a little, so every denoise frame is filtered.
        for (uint32_t frame = 0; frame < 2; ++frame) {
            frames[frame] = nebbench::MakeNV12(device, kWidth, kHeight, [frame](int32_t, size_t i, int32_t) {
                return static_cast<uint8_t>(100 + (i % 1920) / 32 + (i / 1920 / 8) % 16 + ((i * 7 + frame) % 5));
            });
            if (!frames[frame]) return;
        }
        denoise = new DenoiseFilter(device);
        deblocking = new DeblockingFilter(device);
        deblocking->SetProperty(L"DeblockingSlider", int64_t{68});
        if (denoise->Init() != NEB_OK || deblocking->Init() != NEB_OK) return;
        // Untimed: the programs are built on first use, and denoise's first frame starts its
        // history.
        for (const auto& frame : frames) {
            NEBRefPtr<NEBCSurface> out;
            denoise->Execute(frame, &out);
            out = nullptr;
            deblocking->Execute(frame, &out);
        }
        device->Finish();
        ready = true;
    }
    ~Fixture() {
        if (device) device->Finish();
        for (auto& frame : frames) frame = nullptr;
        if (denoise) denoise->Terminate();
        if (deblocking) deblocking->Terminate();
        denoise = nullptr;
        deblocking = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    bool ready = false;
    NEBRefPtr<NEBCSurface> frames[2];
    NEBRefPtr<DenoiseFilter> denoise;
    NEBRefPtr<DeblockingFilter> deblocking;
};

// One filter's Execute on alternating frames, with its frames per second beside the ratio.
void RunFilter(benchmark::State& state, NEBCFilter* filter) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    size_t next = 0;
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        NEBRefPtr<NEBCSurface> output;
        filter->Execute(fixture.frames[next], &output);
        fixture.device->Finish();
        next ^= 1;
    });
}

void BM_Denoise1080p(benchmark::State& state) { RunFilter(state, Fixture::Instance().denoise); }
BENCHMARK(BM_Denoise1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Deblocking1080p(benchmark::State& state) { RunFilter(state, Fixture::Instance().deblocking); }
BENCHMARK(BM_Deblocking1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
