// The per-frame cost of a compute kernel: Execute of a small kernel with four arguments
// (profiling off) against setting the same four arguments and enqueuing the same program's kernel
// directly with OpenCL, as a ratio measured in the same run (counter "x_direct"; BM_DirectEnqueue
// runs first and is the reference). What the ratio shows is the registry's stamp lookup and the
// argument records. Calls are timed in batches of 64; the queue is drained after each batch,
// outside the timed part, so that the work waiting in it stays small.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_device.h"
#include "compute/computekernel.h"
#include "kernel_programs/compute_kernel_test_kernels.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int kBatch = 64;
const size_t kItems = 8;

// A real resources context (its program cache in a temporary application-data folder), a
// compute device, the "scale" kernel of the test kernels with its four arguments set, and a
// second OpenCL kernel of the same program for the direct calls.
class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-kernel-bench") {
        if (!OpenDevice()) return;
        int64_t id = 0;
        NEBCKernelFactory::RegisterKernelBinary(&id, kernel_programs::compute_kernel_test_kernels_size,
                                                kernel_programs::compute_kernel_test_kernels, nullptr);
        device->GetKernelFactory()->GetKernel("scale", id, &kernel);
        NEBRefPtr<NEBCMemoryFactory> memory = device->GetMemoryFactory();
        const std::vector<int32_t> values(kItems, 1);
        const uint32_t bytes = static_cast<uint32_t>(kItems * sizeof(int32_t));
        memory->CreateBuffer(bytes, values.data(), &out);
        memory->CreateBuffer(bytes, values.data(), &in);
        device->GetNativeQueue(&queue);
        cl_kernel native = nullptr;
        if (!kernel || !out || !in || !queue || kernel->GetNative(&native) != NEB_OK) return;
        kernel->SetArgBuffer(0, out);
        kernel->SetArgBuffer(1, in);
        kernel->SetArgInt32(2, 3);
        kernel->SetArgInt32(3, 1);
        const size_t global[] = {kItems};
        kernel->SetExecutionSettings(1, nullptr, global, nullptr);
        cl_program program = nullptr;
        clGetKernelInfo(native, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr);
        cl_int status = CL_SUCCESS;
        direct = clCreateKernel(program, "scale", &status);
        outMemory = static_cast<cl_mem>(out->GetNative());
        inMemory = static_cast<cl_mem>(in->GetNative());
    }
    ~Fixture() {
        if (queue) clFinish(queue);
        if (direct) clReleaseKernel(direct);
        kernel = nullptr;
        out = nullptr;
        in = nullptr;
    }
    bool Ready() const { return direct != nullptr; }

    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    NEBRefPtr<NEBCKernel> kernel;
    NEBRefPtr<NEBCBuffer> out;
    NEBRefPtr<NEBCBuffer> in;
    cl_command_queue queue = nullptr;
    cl_kernel direct = nullptr;
    cl_mem outMemory = nullptr;
    cl_mem inMemory = nullptr;
};

// Mean seconds of one direct call, as BM_DirectEnqueue measured it in this run.
double g_directMean = 0;

// Times `call` kBatch times per iteration, drains the queue untimed, and reports the mean per
// call, as a multiple of the direct calls.
template <class Call>
void Measure(benchmark::State& state, Call call, bool isReference) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) return state.SkipWithError("no kernel");
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!call(fixture)) return state.SkipWithError("call failed");
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        clFinish(fixture.queue);
    }
    const double mean = total / static_cast<double>(state.iterations() * kBatch);
    if (isReference) g_directMean = mean;
    state.counters["call_us"] = mean * 1e6;
    if (g_directMean > 0) state.counters["x_direct"] = mean / g_directMean;
}

void BM_DirectEnqueue(benchmark::State& state) {
    const int32_t a = 3;
    const int32_t b = 1;
    const size_t global[] = {kItems};
    Measure(state, [&](Fixture& f) {
        return clSetKernelArg(f.direct, 0, sizeof(cl_mem), &f.outMemory) == CL_SUCCESS &&
               clSetKernelArg(f.direct, 1, sizeof(cl_mem), &f.inMemory) == CL_SUCCESS &&
               clSetKernelArg(f.direct, 2, sizeof(a), &a) == CL_SUCCESS &&
               clSetKernelArg(f.direct, 3, sizeof(b), &b) == CL_SUCCESS &&
               clEnqueueNDRangeKernel(f.queue, f.direct, 1, nullptr, global, nullptr, 0, nullptr, nullptr) ==
                   CL_SUCCESS;
    }, true);
}

void BM_KernelExecute(benchmark::State& state) {
    Measure(state, [](Fixture& f) { return f.kernel->Execute() == NEB_OK; }, false);
}

BENCHMARK(BM_DirectEnqueue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelExecute)->Unit(benchmark::kMicrosecond);

}  // namespace
