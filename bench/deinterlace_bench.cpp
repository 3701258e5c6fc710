// Deinterlacing speed on 1920 x 1080 NV12 frames, each case timed against a memcpy of the same
// frame bytes in the same iteration (counter "x_memcpy"), with the frames per second it reaches
// (counter "fps"):
//  - bob of one field (the output surface made, both planes run, one Finish); the kernel reads
//    its input as an image through a sampler, which PoCL on the CPU does far slower than a
//    buffer read;
//  - a write-back binding of the luma plane to a buffer (made, then destroyed, one Finish), on
//    the shared path (the vendor's image functions on: the buffer is the image's memory) and on
//    the copying path (off: a copy in and a copy back).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Deinterlacer/deinterlacebob.h"
#include "bench_support.h"
#include "compat_opencl.h"
#include "compute/computedeviceimpl.h"
#include "framework/pictureformat.h"
#include "framework/resourcesimpl.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture {
public:
    // The vendor's image functions are switched before the context fetches them.
    explicit Fixture(bool vendorFunctions) {
        std::string folder = (std::filesystem::temp_directory_path() / "neb-deint-bench-XXXXXX").string();
        if (mkdtemp(folder.data())) m_folder = folder;
        setenv("APPDATA", m_folder.c_str(), 1);
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, vendorFunctions);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, vendorFunctions);
        m_resources = new NEBResourcesImpl();
        const bool made = NEBCreateComputeDeviceOCL(m_resources, &device) == NEB_OK;
        cl_context context = nullptr;
        if (made) device->GetNativeContext(&context);  // the functions are fetched here
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
        if (!made) return;
        RegisterVQPrograms();
        bob = new DeinterlaceBob(device, nullptr);
        device->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, kWidth, kHeight, 0, 0,
                                                  nullptr, &source);
        if (!source) return;
        source->SetFrameType(NEBFT_FIELD_SINGLE_EVEN);
        for (int32_t index = 0; index < 2; ++index) {
            NEBRefPtr<NEBCPlane> plane = source->GetPlane(index);
            std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1999);
            plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data());
        }
        // One frame untimed: the runtime builds the program on first use.
        NEBRefPtr<NEBCSurface> warm;
        bob->Execute(source, &warm);
        device->Finish();
    }
    ~Fixture() {
        if (device) device->Finish();
        source = nullptr;
        bob = nullptr;
        device = nullptr;
        m_resources = nullptr;
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    static Fixture& Shared() {
        static Fixture fixture(true);
        return fixture;
    }
    static Fixture& Copying() {
        static Fixture fixture(false);
        return fixture;
    }
    bool Ready() const { return bob && source; }

    NEBRefPtr<NEBCDevice> device;
    NEBRefPtr<DeinterlaceBob> bob;
    NEBRefPtr<NEBCSurface> source;

private:
    std::string m_folder;
    NEBRefPtr<NEBResourcesImpl> m_resources;
};

// RunAgainstMemcpy with the step's own frames per second added.
template <class Step>
void RunFrames(benchmark::State& state, Step step) {
    double total = 0;
    nebbench::RunAgainstMemcpy(state, kFrameBytes, [] {},
                               [&] {
                                   const nebbench::Clock::time_point start = nebbench::Clock::now();
                                   step();
                                   total += nebbench::Seconds(start, nebbench::Clock::now());
                               });
    state.counters["fps"] = total > 0 ? static_cast<double>(state.iterations()) / total : 0;
}

void BM_Bob1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Shared();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    RunFrames(state, [&] {
        NEBRefPtr<NEBCSurface> output;
        fixture.bob->Execute(fixture.source, &output);
        fixture.device->Finish();
    });
}
BENCHMARK(BM_Bob1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteBackBinding1080p(benchmark::State& state) {
    Fixture& fixture = state.range(0) ? Fixture::Shared() : Fixture::Copying();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    state.SetLabel(state.range(0) ? "shared" : "copying");
    NEBRefPtr<NEBCPlane> luma = fixture.source->GetPlane(NEBC_PLANE_Y);
    RunFrames(state, [&] {
        { NEBCPlaneBindedBuffer binding(luma, true); }
        fixture.device->Finish();
    });
}
BENCHMARK(BM_WriteBackBinding1080p)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
