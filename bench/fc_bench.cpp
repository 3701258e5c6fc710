// The banding-removal filter per 1080p NV12 frame (both detections, the low-pass, both removals,
// the output surface and its write-backs, then one Finish), timed against a memcpy of the same
// frame in the same iteration (counter "x_memcpy"); "fps" is the filter's frames per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FalseContours/falsecontoursfilter.h"
#include "bench_support.h"
#include "compute/computedeviceimpl.h"
#include "framework/resourcesimpl.h"
#include "platform/perfmonitor.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;

// A real resources context (program cache in a temporary application-data folder), the
// programs registered, an initialised filter and an NV12 source holding a banded ramp.
class Fixture {
public:
    Fixture() {
        std::string folder = (std::filesystem::temp_directory_path() / "neb-fc-bench-XXXXXX").string();
        if (mkdtemp(folder.data())) m_folder = folder;
        setenv("APPDATA", m_folder.c_str(), 1);
        m_resources = new NEBResourcesImpl();
        if (NEBCreateComputeDeviceOCL(m_resources, &device) != NEB_OK) return;
        RegisterVQPrograms();
        NEBGetPerformanceMonitor()->CreateCounter(L"FalseContoursBench", &m_counter);
        filter = new FalseContoursRemovalFilter(device);
        filter->SetPerformanceCounter(m_counter);
        if (filter->Init() != NEB_OK) return;
        NEBRefPtr<NEBCMemoryFactory> memory = device->GetMemoryFactory();
        memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, kWidth, kHeight, 0, 0, nullptr, &source);
        if (!source) return;
        for (int32_t index = 0; index < 2; ++index) {
            NEBRefPtr<NEBCPlane> plane = source->GetPlane(index);
            const int32_t pitch = plane->GetHPitch();
            std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight());
            for (size_t i = 0; i < bytes.size(); ++i) {
                const int32_t x = static_cast<int32_t>(i % pitch);
                bytes[i] = static_cast<uint8_t>(index == 0 ? 60 + x * 40 / kWidth / 4 * 4 : 128 + x / 200);
            }
            plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data());
        }
    }
    ~Fixture() {
        if (device) device->Finish();
        source = nullptr;
        if (filter) filter->Terminate();
        filter = nullptr;
        device = nullptr;
        m_counter = nullptr;
        m_resources = nullptr;
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return filter && source; }

    NEBRefPtr<NEBCDevice> device;
    NEBRefPtr<FalseContoursRemovalFilter> filter;
    NEBRefPtr<NEBCSurface> source;

private:
    std::string m_folder;
    NEBRefPtr<NEBResourcesImpl> m_resources;
    NEBRefPtr<NEBPerformanceCounter> m_counter;
};

void BM_FalseContoursRemoval1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or filter");
        return;
    }
    NEB_ERROR result = NEB_OK;
    auto frame = [&] {
        NEBRefPtr<NEBCSurface> out;
        result = fixture.filter->Execute(fixture.source, &out);
        fixture.device->Finish();
    };
    frame();  // builds the programs and the maps outside the timing
    if (result != NEB_OK) {
        state.SkipWithError("the filter failed");
        return;
    }
    nebbench::RunAgainstMemcpy(state, static_cast<size_t>(kWidth) * kHeight * 3 / 2, [] {}, frame);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FalseContoursRemoval1080p)->UseManualTime()->Unit(benchmark::kMillisecond);
