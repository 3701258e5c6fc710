// The blit's NV12 paths per frame, 1920 x 1080 to 1280 x 720: every pass of a type queued, then
// one Finish, timed against a memcpy of the same source frame in the same iteration (counter
// "x_memcpy"). Bicubic with brightness 10 adds the intermediate surface, the adjustment pass and
// its read-back of matrix A.
//
// The BGRA paths per frame: NV12 1920 x 1080 to BGRA 1280 x 720 and 1920 x 1080, bilinear and
// bicubic, through the holder, and the blit filter's Execute on the same frames (output creation
// and hand-out included), each against the same memcpy. A filter that costs clearly more than
// its kernels is waiting somewhere.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BLT/bltfilter.h"
#include "BLT/bltkernelsgpu.h"
#include "bench_support.h"
#include "compute/computedeviceimpl.h"
#include "framework/resourcesimpl.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kSrcWidth = 1920, kSrcHeight = 1080, kDstWidth = 1280, kDstHeight = 720;

// A real resources context (program cache in a temporary application-data folder), the
// programs registered, a holder, an NV12 source with a pattern and an NV12 destination.
class Fixture {
public:
    Fixture() {
        std::string folder = (std::filesystem::temp_directory_path() / "neb-blt-bench-XXXXXX").string();
        if (mkdtemp(folder.data())) m_folder = folder;
        setenv("APPDATA", m_folder.c_str(), 1);
        m_resources = new NEBResourcesImpl();
        if (NEBCreateComputeDeviceOCL(m_resources, &device) != NEB_OK) return;
        RegisterVQPrograms();
        kernels.reset(new BltKernelsGPU(device, nullptr));
        if (kernels->Init() != NEB_OK) return;
        NEBRefPtr<NEBCMemoryFactory> memory = device->GetMemoryFactory();
        memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, kSrcWidth, kSrcHeight, 0, 0, nullptr, &source);
        if (!source) return;
        for (int32_t index = 0; index < 2; ++index) {
            NEBRefPtr<NEBCPlane> plane = source->GetPlane(index);
            std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1999);
            plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data());
        }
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
        destination.m_pSurface = nullptr;
        destination.m_pOutputBuffer = nullptr;
        destination.m_pOutputBufferUV = nullptr;
        device = nullptr;
        m_resources = nullptr;
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return kernels && source && destination.m_pOutputBufferUV; }

    NEBRefPtr<NEBCDevice> device;
    std::unique_ptr<BltKernelsGPU> kernels;
    NEBRefPtr<NEBCSurface> source;
    BltOutputSurface destination;
    BltOutputSurface bgra720, bgra1080;
    NEBRefPtr<BltFilter> filter;

private:
    std::string m_folder;
    NEBRefPtr<NEBResourcesImpl> m_resources;
};

void Run(benchmark::State& state, int32_t type, const BltColorAdjustment* adjustment) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or blit kernels");
        return;
    }
    const NEBFloatRect srcRect(kSrcWidth, kSrcHeight), dstRect(kDstWidth, kDstHeight);
    NEB_ERROR result = NEB_OK;
    auto frame = [&] {
        result = fixture.kernels->Blt(fixture.source, &fixture.destination, &srcRect, &dstRect, type, 0, adjustment);
        fixture.device->Finish();
    };
    frame();  // builds the programs and the tables outside the timing
    if (result != NEB_OK) {
        state.SkipWithError("the blit failed");
        return;
    }
    nebbench::RunAgainstMemcpy(state, static_cast<size_t>(kSrcWidth) * kSrcHeight * 3 / 2, [] {}, frame);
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
    NEB_ERROR result = NEB_OK;
    auto frame = [&] {
        result = fixture.kernels->Blt(fixture.source, &out, &srcRect, &dstRect, type, 0, nullptr);
        fixture.device->Finish();
    };
    frame();
    if (result != NEB_OK) {
        state.SkipWithError("the blit failed");
        return;
    }
    nebbench::RunAgainstMemcpy(state, static_cast<size_t>(kSrcWidth) * kSrcHeight * 3 / 2, [] {}, frame);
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
    NEB_ERROR result = NEB_OK;
    auto frame = [&] {
        NEBCSurface* out = nullptr;
        result = fixture.filter->Execute(fixture.source, &out);
        fixture.device->Finish();
        if (out) out->Release();
    };
    frame();
    if (result != NEB_OK) {
        state.SkipWithError("the filter failed");
        return;
    }
    nebbench::RunAgainstMemcpy(state, static_cast<size_t>(kSrcWidth) * kSrcHeight * 3 / 2, [] {}, frame);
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

BENCHMARK(BM_BltToBgra720Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltToBgra720Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltToBgra1080Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltToBgra1080Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra720Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra720Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra1080Bilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltFilterToBgra1080Bicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltBilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltBicubic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltLanczos)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltAdaptive)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BltBicubicBrightness)->UseManualTime()->Unit(benchmark::kMillisecond);
