// The temporal denoise and the deblocking filter on 1920 x 1080 NV12 frames, one frame per
// iteration (the filter's Execute, then one Finish), each timed against a memcpy of the NV12
// frame in the same iteration (counter "x_memcpy"); "fps" is the filter's frames per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Deblocking/deblockingfilter.h"
#include "Denoise/denoisefilter.h"
#include "bench_support.h"
#include "compute/computedeviceimpl.h"
#include "framework/resourcesimpl.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture {
public:
    Fixture() {
        std::string folder = (std::filesystem::temp_directory_path() / "neb-noise-bench-XXXXXX").string();
        if (mkdtemp(folder.data())) m_folder = folder;
        setenv("APPDATA", m_folder.c_str(), 1);
        m_resources = new NEBResourcesImpl();
        if (NEBCreateComputeDeviceOCL(m_resources, &device) != NEB_OK) return;
        RegisterVQPrograms();
        // Two frames that differ a little, so every denoise frame is filtered.
        for (uint32_t frame = 0; frame < 2; ++frame) {
            device->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, kWidth, kHeight, 0, 0,
                                                      nullptr, &frames[frame]);
            if (!frames[frame]) return;
            for (int32_t index = 0; index < 2; ++index) {
                NEBRefPtr<NEBCPlane> plane = frames[frame]->GetPlane(index);
                std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
                for (size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<uint8_t>(100 + (i % 1920) / 32 + (i / 1920 / 8) % 16 + ((i * 7 + frame) % 5));
                plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data());
            }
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
        device = nullptr;
        m_resources = nullptr;
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    bool ready = false;
    NEBRefPtr<NEBCDevice> device;
    NEBRefPtr<NEBCSurface> frames[2];
    NEBRefPtr<DenoiseFilter> denoise;
    NEBRefPtr<DeblockingFilter> deblocking;

private:
    std::string m_folder;
    NEBRefPtr<NEBResourcesImpl> m_resources;
};

// One filter's Execute on alternating frames, with its frames per second beside the ratio.
void RunFilter(benchmark::State& state, NEBCFilter* filter) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    size_t next = 0;
    double seconds = 0;
    nebbench::RunAgainstMemcpy(state, kFrameBytes, [] {}, [&] {
        const nebbench::Clock::time_point start = nebbench::Clock::now();
        NEBRefPtr<NEBCSurface> output;
        filter->Execute(fixture.frames[next], &output);
        fixture.device->Finish();
        seconds += nebbench::Seconds(start, nebbench::Clock::now());
        next ^= 1;
    });
    state.counters["fps"] = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

void BM_Denoise1080p(benchmark::State& state) { RunFilter(state, Fixture::Instance().denoise); }
BENCHMARK(BM_Denoise1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Deblocking1080p(benchmark::State& state) { RunFilter(state, Fixture::Instance().deblocking); }
BENCHMARK(BM_Deblocking1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
