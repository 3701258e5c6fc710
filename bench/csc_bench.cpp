// Colour-space conversion of one 1920 x 1080 NV12 frame to BGRA per iteration (the output
// surface made, the kernel run, the result in the output's planes, then one Finish), timed in the
// same iteration against a memcpy of the NV12 frame (counter "x_memcpy") and against the blit's
// bilinear NV12 to BGRA of the same frame at 1:1 on the same device, also ending with a Finish
// (counter "x_blit"); with the frame-path counters of bench_support.h, median of five runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "BLT/bltkernelsgpu.h"
#include "ColorspaceConverter/colorspaceconversion.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;

class BenchConversion : public NEBColorSpaceConversion {
public:
    explicit BenchConversion(NEBCDevice* device) : NEBColorSpaceConversion(device) {}
    const wchar_t* GetName() override { return L"csc"; }
    void SetName(const wchar_t*) override {}
    NEB_ERROR OnOutputFormatChanged() override { return NEB_OK; }
    NEB_PICTURE_FORMAT GetInputPictureFormat() override { return NEBPF_NV12; }
};

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-csc-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        filter = new BenchConversion(device);
        if (filter->Init() != NEB_OK) return;
        source = nebbench::MakeNV12(device, kWidth, kHeight);
        if (!source) return;
        blit.reset(new BltKernelsGPU(device, nullptr));
        if (blit->Init() != NEB_OK) return;
        if (bgra.Create(kWidth, kHeight, NEBC_SURFACE_BGRA, NEBC_UNSIGNED_INT8, device, 0, nullptr) != NEB_OK) return;
        // One frame of each untimed: the runtime builds the programs on first use.
        NEBRefPtr<NEBCSurface> warm;
        filter->Execute(source, &warm);
        m_blitReady = Blit() == NEB_OK;
        device->Finish();
    }
    ~Fixture() {
        if (device) device->Finish();
        source = nullptr;
        blit.reset();
        bgra.m_pSurface = nullptr;
        bgra.m_pOutputBuffer = nullptr;
        bgra.m_pOutputBufferUV = nullptr;
        if (filter) filter->Terminate();
        filter = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return filter && source && m_blitReady; }
    NEB_ERROR Blit() {
        const NEBFloatRect rect(kWidth, kHeight);
        return blit->Blt(source, &bgra, &rect, &rect, BLT_SCALING_BILINEAR, 0, nullptr);
    }

    NEBRefPtr<BenchConversion> filter;
    NEBRefPtr<NEBCSurface> source;
    std::unique_ptr<BltKernelsGPU> blit;
    BltOutputSurface bgra;

private:
    bool m_blitReady = false;
};

void BM_Nv12ToBgra1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device, kernel or blit");
        return;
    }
    double blitTotal = 0, conversionTotal = 0;
    nebbench::RunAgainstMemcpy(
        state, static_cast<size_t>(kWidth) * kHeight * 3 / 2,
        [&] {
            // Untimed for the iteration, timed for the second ratio.
            const nebbench::Clock::time_point start = nebbench::Clock::now();
            if (fixture.Blit() != NEB_OK) std::abort();
            fixture.device->Finish();
            blitTotal += nebbench::Seconds(start, nebbench::Clock::now());
        },
        [&] {
            const nebbench::Clock::time_point start = nebbench::Clock::now();
            NEBRefPtr<NEBCSurface> output;
            fixture.filter->Execute(fixture.source, &output);
            fixture.device->Finish();
            conversionTotal += nebbench::Seconds(start, nebbench::Clock::now());
        });
    state.counters["x_blit"] = blitTotal > 0 ? conversionTotal / blitTotal : 0;
    nebbench::SetFramePathCounters(state, conversionTotal, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Nv12ToBgra1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

}  // namespace
