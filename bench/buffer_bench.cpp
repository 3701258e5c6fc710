// Moving a 1080p NV12-sized buffer between host memory and an OpenCL buffer through GetMemory,
// each direction reported as a ratio to a memcpy of the same bytes timed in the same run. A
// GetMemory into the kind the buffer already has hands out the memory without moving a byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "framework/bufferimpl.h"
#include "framework_test_objects.h"

using namespace neb;

namespace {

const uint32_t kBytes = 1920 * 1080 * 3 / 2;  // 3,110,400

// Every step of this file moves one frame's bytes.
template <class Prepare, class Step>
void RunAgainstMemcpy(benchmark::State& state, Prepare prepare, Step step) {
    nebbench::RunAgainstMemcpy(state, kBytes, prepare, step);
}

// A context, a recycling cache and one buffer of kBytes in host memory.
struct Setup {
    Setup() : resources(new neb_test::TestResources()) {
        resources->Acquire();
        resources->Cache()->reuse = true;
        resources->Cache()->AllocBuffer(NEBMT_HOST, kBytes, &buffer);
        void* memory = nullptr;
        buffer->GetMemory(NEBMT_HOST, &memory);
        std::memset(memory, 7, kBytes);
    }
    ~Setup() {
        buffer->Release();
        resources->Release();
    }
    void To(NEB_MEMORY_TYPE memType) {
        void* memory = nullptr;
        if (buffer->GetMemory(memType, &memory) != NEB_OK) std::abort();
    }
    neb_test::TestResources* resources;
    NEBBuffer* buffer = nullptr;
};

void BM_HostToOpenCL(benchmark::State& state) {
    Setup setup;
    RunAgainstMemcpy(
        state, [&] { setup.To(NEBMT_HOST); }, [&] { setup.To(NEBMT_OPENCL); });
}

void BM_OpenCLToHost(benchmark::State& state) {
    Setup setup;
    RunAgainstMemcpy(
        state, [&] { setup.To(NEBMT_OPENCL); }, [&] { setup.To(NEBMT_HOST); });
}

// The buffer already holds the kind asked for: only the pointer is handed out.
void BM_SameKind(benchmark::State& state) {
    Setup setup;
    setup.To(NEB_MEMORY_TYPE(state.range(0)));
    RunAgainstMemcpy(
        state, [] {}, [&] { setup.To(NEB_MEMORY_TYPE(state.range(0))); });
}

}  // namespace

BENCHMARK(BM_HostToOpenCL)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCLToHost)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The step takes no measurable time, so the iterations are fixed rather than grown to a time.
BENCHMARK(BM_SameKind)->Arg(NEBMT_HOST)->Arg(NEBMT_OPENCL)->UseManualTime()->Iterations(300)->Unit(
    benchmark::kMicrosecond);

// The runtime's own blocking write and read of the same bytes, for reading the ratios above.
void BM_RuntimeWriteRead(benchmark::State& state) {
    Setup setup;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    setup.resources->GetOpenCL(&context);
    setup.resources->GetOpenCLCommandQueue(&queue);
    cl_mem memory = clCreateBuffer(context, CL_MEM_READ_WRITE, kBytes, nullptr, nullptr);
    std::vector<uint8_t> host(kBytes, 3);
    const bool write = state.range(0) != 0;
    RunAgainstMemcpy(
        state, [] {},
        [&] {
            if (write) {
                clEnqueueWriteBuffer(queue, memory, CL_TRUE, 0, kBytes, host.data(), 0, nullptr, nullptr);
            } else {
                clEnqueueReadBuffer(queue, memory, CL_TRUE, 0, kBytes, host.data(), 0, nullptr, nullptr);
            }
        });
    clReleaseMemObject(memory);
}
BENCHMARK(BM_RuntimeWriteRead)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
