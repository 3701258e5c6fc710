// The blit's NV12 paths per frame, 1920 x 1080 to 1280 x 720: every pass of a type queued, then
// one Finish, timed against a memcpy of the same source frame in the same iteration (counter
// "x_memcpy"). Bicubic with brightness 10 adds the intermediate surface, the adjustment pass and
// its read-back of matrix A. HQ is timed against bilinear of the same frame in the same iteration
// (counter "x_bilinear").
//
// Every benchmark also reports the frame-path counters (bench_support.h): milliseconds per frame
// and the ratio to a hot memcpy of one 1080p NV12 frame, with the load average; the rows of the
// frame path run five times and report the median.
//
// The BGRA paths per frame: NV12 1920 x 1080 to BGRA 1280 x 720 and 1920 x 1080, bilinear and
// bicubic, through the holder, and the blit filter's Execute on the same frames (output creation
// and hand-out included), each against the same memcpy. A filter that costs clearly more than
// its kernels is waiting somewhere.
#include <benchmark/benchmark.h>

#include <memory>

#include "BLT/bltfilter.h"
#include "BLT/bltkernelsgpu.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kSrcWidth = 1920, kSrcHeight = 1080, kDstWidth = 1280, kDstHeight = 720;
const size_t kSrcFrameBytes = static_cast<size_t>(kSrcWidth) * kSrcHeight * 3 / 2;

// A real resources context (program cache in a temporary application-data folder), the
// programs registered, a holder, an NV12 source with a pattern and an NV12 destination.
class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-blt-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        kernels.reset(new BltKernelsGPU(device, nullptr));
        if (kernels->Init() != NEB_OK) return;
        source = nebbench::MakeNV12(device, kSrcWidth, kSrcHeight);
        if (!source) return;
        destination.Create(kDstWidth, kDstHeight, NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, device, 0, nullptr);
        bgra720.Create(kDstWidth, kDstHeight, NEBC_SURFACE_BGRA, NEBC_UNSIGNED_INT8, device, 0, nullptr);
        bgra1080.Create(kSrcWidth, kSrcHeight, NEBC_SURFACE_BGRA, NEBC_UNSIGNED_INT8, device, 0, nullptr);
        filter = new BltFilter(device);
        filter->Init();
    }
    ~Fixture() {
        if (device) device->Finish();
        kernels.reset();
        if (filter) filter->Terminate();
        filter = nullptr;
        for (BltOutputSurface* out : {&destination, &bgra720, &bgra1080}) {
            out->m_pSurface = nullptr;
            out->m_pOutputBuffer = nullptr;
            out->m_pOutputBufferUV = nullptr;
        }
        source = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return kernels && source && destination.m_pOutputBufferUV; }

    std::unique_ptr<BltKernelsGPU> kernels;
    NEBRefPtr<NEBCSurface> source;
    BltOutputSurface destination;
    BltOutputSurface bgra720, bgra1080;
    NEBRefPtr<BltFilter> filter;
};

void Run(benchmark::State& state, int32_t type, const BltColorAdjustment* adjustment) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or blit kernels");
        return;
    }
    const NEBFloatRect srcRect(kSrcWidth, kSrcHeight), dstRect(kDstWidth, kDstHeight);
    nebbench::RunFrameAgainstMemcpy(state, kSrcFrameBytes, "the blit failed", [&] {
        const NEB_ERROR result =
            fixture.kernels->Blt(fixture.source, &fixture.destination, &srcRect, &dstRect, type, 0, adjustment);
        fixture.device->Finish();
        return result == NEB_OK;
    });
}

// HQ and bilinear alternate in every iteration; the iteration time is HQ's.
void BM_BltHQ(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or blit kernels");
        return;
    }
    const NEBFloatRect srcRect(kSrcWidth, kSrcHeight), dstRect(kDstWidth, kDstHeight);
    auto frame = [&](int32_t type) {
        const NEB_ERROR result = fixture.kernels->Blt(fixture.source, &fixture.destination, &srcRect, &dstRect, type, 0,
                                                      nullptr);
        fixture.device->Finish();
        return result;
    };
    if (frame(BLT_SCALING_HQ) != NEB_OK || frame(BLT_SCALING_BILINEAR) != NEB_OK) {
        state.SkipWithError("the blit failed");
        return;
    }
    double hq = 0, bilinear = 0;
    for (auto _ : state) {
        nebbench::Clock::time_point start = nebbench::Clock::now();
        frame(BLT_SCALING_BILINEAR);
        nebbench::Clock::time_point end = nebbench::Clock::now();
        bilinear += nebbench::Seconds(start, end);
        start = nebbench::Clock::now();
        frame(BLT_SCALING_HQ);
        end = nebbench::Clock::now();
        hq += nebbench::Seconds(start, end);
        state.SetIterationTime(nebbench::Seconds(start, end));
    }
    state.counters["x_bilinear"] = bilinear > 0 ? hq / bilinear : 0;
    nebbench::SetFramePathCounters(state, hq, static_cast<double>(state.iterations()));
}

void BM_BltBilinear(benchmark::State& state) { Run(state, BLT_SCALING_BILINEAR, nullptr); }
void BM_BltBicubic(benchmark::State& state) { Run(state, BLT_SCALING_BICUBIC, nullptr); }
void BM_BltLanczos(benchmark::State& state) { Run(state, BLT_SCALING_LANCZOS, nullptr); }
void BM_BltAdaptive(benchmark::State& state) { Run(state, BLT_SCALING_ADAPTIVE, nullptr); }
void BM_BltBicubicBrightness(benchmark::State& state) {
    const BltColorAdjustment brighter = {10, 1, 0, 1, 1, BltDynamicRange(-1)};
    Run(state, BLT_SCALING_BICUBIC, &brighter);
}

// NV12 to BGRA through the holder.
void RunBGRA(benchmark::State& state, int32_t type, bool full) {
    Fixture& fixture = Fixture::Instance();
    BltOutputSurface& out = full ? fixture.bgra1080 : fixture.bgra720;
    if (!fixture.Ready() || !out.m_pSurface) {
        state.SkipWithError("no compute device or blit kernels");
        return;
    }
    const NEBFloatRect srcRect(kSrcWidth, kSrcHeight), dstRect(static_cast<float>(out.GetWidth()),
                                                                 static_cast<float>(out.GetHeight()));
    nebbench::RunFrameAgainstMemcpy(state, kSrcFrameBytes, "the blit failed", [&] {
        const NEB_ERROR result = fixture.kernels->Blt(fixture.source, &out, &srcRect, &dstRect, type, 0, nullptr);
        fixture.device->Finish();
        return result == NEB_OK;
    });
}

// The same through the filter's Execute: output surface made, blitted and handed out per frame.
void RunFilter(benchmark::State& state, int32_t type, bool full) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready() || !fixture.filter) {
        state.SkipWithError("no compute device or blit kernels");
        return;
    }
    fixture.filter->SetProperty(L"OutputPictureFormat", int64_t{2});
    fixture.filter->SetProperty(L"OutputWidth", int64_t{full ? kSrcWidth : kDstWidth});
    fixture.filter->SetProperty(L"OutputHeight", int64_t{full ? kSrcHeight : kDstHeight});
    fixture.filter->SetProperty(L"ScalingType", int64_t{type});
    nebbench::RunFrameAgainstMemcpy(state, kSrcFrameBytes, "the filter failed", [&] {
        NEBCSurface* out = nullptr;
        const NEB_ERROR result = fixture.filter->Execute(fixture.source, &out);
        fixture.device->Finish();
        if (out) out->Release();
        return result == NEB_OK;
    });
}

void BM_BltToBgra720Bilinear(benchmark::State& state) { RunBGRA(state, BLT_SCALING_BILINEAR, false); }
void BM_BltToBgra720Bicubic(benchmark::State& state) { RunBGRA(state, BLT_SCALING_BICUBIC, false); }
void BM_BltToBgra1080Bilinear(benchmark::State& state) { RunBGRA(state, BLT_SCALING_BILINEAR, true); }
void BM_BltToBgra1080Bicubic(benchmark::State& state) { RunBGRA(state, BLT_SCALING_BICUBIC, true); }
void BM_BltFilterToBgra720Bilinear(benchmark::State& state) { RunFilter(state, BLT_SCALING_BILINEAR, false); }
void BM_BltFilterToBgra720Bicubic(benchmark::State& state) { RunFilter(state, BLT_SCALING_BICUBIC, false); }
void BM_BltFilterToBgra1080Bilinear(benchmark::State& state) { RunFilter(state, BLT_SCALING_BILINEAR, true); }
void BM_BltFilterToBgra1080Bicubic(benchmark::State& state) { RunFilter(state, BLT_SCALING_BICUBIC, true); }

}  // namespace

BENCHMARK(BM_BltToBgra720Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltToBgra720Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltToBgra1080Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltToBgra1080Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra720Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra720Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra1080Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra1080Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltBilinear)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltBicubic)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltLanczos)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltAdaptive)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_BltBicubicBrightness)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltHQ)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
