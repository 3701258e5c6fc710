// A 1080p luma plane through the compute layer, each path as a ratio to a memcpy of the same
// bytes measured in the same run (counter "x_memcpy"; BM_Memcpy runs first and is the reference,
// wall time per iteration for all):
//   HostRoundTrip       - CopyFromSystemMemory then CopyToSystemMemory (two transfers);
//   ToFromBufferViews   - ToBuffer then FromBuffer with the vendor's image functions: views, no
//                         pixel moves (aim: below 0.1x);
//   ToFromBufferCopies  - the same without them: image to buffer and back (aim: within 2x);
//   QueuedBufferRead    - one blocking clEnqueueReadBuffer of the same bytes: the least that any
//                         copy through the runtime's command queue costs, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "compat_opencl.h"
#include "compute/computedeviceimpl.h"
#include "framework_test_objects.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920;
const int32_t kHeight = 1080;
const size_t kBytes = static_cast<size_t>(kWidth) * kHeight;

// Seconds of one memcpy of the plane's bytes: the median of many, measured once per run.
double MemcpySeconds() {
    static const double seconds = [] {
        std::vector<uint8_t> from(kBytes, 1), to(kBytes, 0);
        std::vector<double> times;
        for (int i = 0; i < 201; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), kBytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return times[times.size() / 2];
    }();
    return seconds;
}

// A test context, a compute device with the vendor's image functions on or off, and one 1080p plane.
class Fixture {
public:
    explicit Fixture(bool vendorFunctions) {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, vendorFunctions);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, vendorFunctions);
        m_resources = new neb_test::TestResources();
        m_resources->Acquire();
        NEBCreateComputeDeviceOCL(m_resources, &m_device);
        const std::vector<uint8_t> pixels(kBytes, 7);
        factory = m_device->GetMemoryFactory();
        factory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, kWidth, kHeight, kWidth, 0, pixels.data(), &plane);
    }
    ~Fixture() {
        plane = nullptr;
        factory = nullptr;
        m_device->Release();
        m_resources->Release();
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }
    bool Ready() const { return plane && plane->GetNative() != nullptr; }

    NEBRefPtr<NEBCMemoryFactory> factory;
    NEBRefPtr<NEBCPlane> plane;

private:
    neb_test::TestResources* m_resources;
    NEBCDevice* m_device = nullptr;
};

// The memcpy's mean time as BM_Memcpy measured it in this run, under the same load as the
// others; 0 until it has run.
double g_memcpyMean = 0;

// Runs `body` per iteration and reports its time as a multiple of the memcpy.
template <class Body>
void Measure(benchmark::State& state, Body body, bool isReference = false) {
    const double reference = g_memcpyMean > 0 ? g_memcpyMean : MemcpySeconds();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("operation failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mean = total / static_cast<double>(state.iterations());
    if (isReference) g_memcpyMean = mean;
    state.counters["x_memcpy"] = mean / (isReference ? mean : reference);
    state.counters["memcpy_us"] = (isReference ? g_memcpyMean : reference) * 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kBytes, 1), to(kBytes, 0);
    Measure(state, [&] {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        return true;
    }, true);
}

void BM_HostRoundTrip(benchmark::State& state) {
    Fixture fixture(true);
    if (!fixture.Ready()) return state.SkipWithError("no plane");
    const uint32_t size = static_cast<uint32_t>(fixture.plane->GetHPitch()) * kHeight;
    std::vector<uint8_t> host(size, 3);
    Measure(state, [&] {
        return fixture.plane->CopyFromSystemMemory(size, host.data()) == NEB_OK &&
               fixture.plane->CopyToSystemMemory(size, host.data()) == NEB_OK;
    });
}

void ToFromBuffer(benchmark::State& state, bool views) {
    Fixture fixture(views);
    if (!fixture.Ready()) return state.SkipWithError("no plane");
    Measure(state, [&] {
        NEBRefPtr<NEBCBuffer> buffer;
        return fixture.plane->ToBuffer(&buffer) == NEB_OK && fixture.plane->FromBuffer(buffer, 0) == NEB_OK;
    });
}

void BM_ToFromBufferViews(benchmark::State& state) { ToFromBuffer(state, true); }
void BM_ToFromBufferCopies(benchmark::State& state) { ToFromBuffer(state, false); }

void BM_QueuedBufferRead(benchmark::State& state) {
    Fixture fixture(true);
    if (!fixture.Ready()) return state.SkipWithError("no plane");
    NEBRefPtr<NEBCBuffer> buffer;
    std::vector<uint8_t> host(kBytes, 0);
    if (fixture.factory->CreateBuffer(static_cast<uint32_t>(kBytes), host.data(), &buffer) != NEB_OK) {
        return state.SkipWithError("no buffer");
    }
    Measure(state, [&] {
        return buffer->CopyToSystemMemory(static_cast<uint32_t>(kBytes), 0, host.data(), true) == NEB_OK;
    });
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToFromBufferViews)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToFromBufferCopies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueuedBufferRead)->Unit(benchmark::kMicrosecond);

}  // namespace
