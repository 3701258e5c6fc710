// Moving a 1080p NV12 picture between host memory, OpenCL images and a Direct3D 11 texture
// through GetMemory, each step reported as a ratio to a memcpy of the picture's bytes timed in
// the same run. With sharing on, a texture becomes OpenCL images (and back) without moving a
// pixel; with it off the same steps copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/picturebufferimpl.h"
#include "framework/resourcesimpl.h"

using namespace neb;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const uint32_t kBytes = kWidth * kHeight * 3 / 2;

// Every step of this file moves one frame's bytes.
template <class Prepare, class Step>
void RunAgainstMemcpy(benchmark::State& state, Prepare prepare, Step step) {
    nebbench::RunAgainstMemcpy(state, kBytes, prepare, step);
}

// The resources context keeps its logs and program cache below APPDATA: a folder of its own.
void UseOwnAppData() {
    static std::string folder;
    if (!folder.empty()) return;
    char name[] = "/tmp/neb-picture-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    folder = name;
    setenv("APPDATA", folder.c_str(), 1);
}

// A real resources context with its cache, and one NV12 picture in the given kind.
struct Setup {
    Setup(NEB_MEMORY_TYPE kind, bool sharing) {
        UseOwnAppData();
        resources = new NEBResourcesImpl();
        resources->Acquire();
        cl_command_queue queue = nullptr;
        if (resources->GetOpenCLCommandQueue(&queue) != NEB_OK) std::abort();
        resources->GetDX11InteropFunctions()->loaded = sharing;
        resources->GetDX9InteropFunctions()->loaded = sharing;
        if (resources->GetBufferCache()->AllocPictureBuffer(kind, NEBPF_NV12, kWidth, kHeight, 0, 0, &picture) != NEB_OK) {
            std::abort();
        }
    }
    ~Setup() {
        picture->Release();
        resources->GetBufferCache()->Clear();
        resources->Release();
    }
    void To(NEB_MEMORY_TYPE kind) {
        NEBBuffer* buffer = static_cast<NEBPictureBufferImpl*>(picture);
        void* memory = nullptr;
        if (buffer->GetMemory(kind, &memory) != NEB_OK || buffer->GetMemoryType() != kind) std::abort();
        // The copying conversion hands out a reference to a texture; the picture keeps its own.
        if (kind == NEBMT_SURFACEDX11 && memory) static_cast<ID3D11Texture2D*>(memory)->Release();
    }
    NEBResourcesImpl* resources;
    NEBPictureBuffer* picture = nullptr;
};

// range(0): the kind the picture starts in and returns to; range(1): the kind it goes to;
// range(2): sharing on (1) or off (0).
void BM_Picture(benchmark::State& state) {
    const NEB_MEMORY_TYPE from = NEB_MEMORY_TYPE(state.range(0));
    const NEB_MEMORY_TYPE to = NEB_MEMORY_TYPE(state.range(1));
    // A picture that is to share a texture starts as that texture.
    const bool texture = from == NEBMT_SURFACEDX11 || to == NEBMT_SURFACEDX11;
    Setup setup(texture ? NEBMT_SURFACEDX11 : from, state.range(2) != 0);
    RunAgainstMemcpy(
        state, [&] { setup.To(from); }, [&] { setup.To(to); });
}

// The runtime's own floor for the host <-> images steps: the two planes written into (range 0
// = 1) or read from (0) the picture's images with the bare OpenCL calls and one wait, as the
// picture's copy does them.
void BM_RuntimeFloor(benchmark::State& state) {
    const bool write = state.range(0) != 0;
    Setup setup(NEBMT_IMAGEOPENCL, true);
    cl_command_queue queue = nullptr;
    setup.resources->GetOpenCLCommandQueue(&queue);
    std::vector<uint8_t> host(kBytes, 3);
    cl_mem planes[2] = {};
    for (int32_t i = 0; i < 2; ++i) {
        void* image = nullptr;
        if (setup.picture->GetPlaneMemory(i, &image) != NEB_OK) std::abort();
        planes[i] = static_cast<cl_mem>(image);
    }
    RunAgainstMemcpy(
        state, [] {},
        [&] {
            const size_t origin[3] = {0, 0, 0};
            const size_t regions[2][3] = {{size_t(kWidth), size_t(kHeight), 1}, {size_t(kWidth / 2), size_t(kHeight / 2), 1}};
            uint8_t* bytes[2] = {host.data(), host.data() + size_t(kWidth) * kHeight};
            for (int i = 0; i < 2; ++i) {
                const cl_int status = write ? clEnqueueWriteImage(queue, planes[i], CL_FALSE, origin, regions[i], kWidth, 0,
                                                                  bytes[i], 0, nullptr, nullptr)
                                            : clEnqueueReadImage(queue, planes[i], CL_FALSE, origin, regions[i], kWidth, 0,
                                                                 bytes[i], 0, nullptr, nullptr);
                if (status != CL_SUCCESS) std::abort();
            }
            clFinish(queue);
        });
}

}  // namespace

// Host memory to OpenCL images and back.
BENCHMARK(BM_Picture)->Args({NEBMT_HOST, NEBMT_IMAGEOPENCL, 1})->Args({NEBMT_IMAGEOPENCL, NEBMT_HOST, 1})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
// A Direct3D 11 texture to OpenCL images and back, shared and copied.
BENCHMARK(BM_Picture)
    ->Args({NEBMT_SURFACEDX11, NEBMT_IMAGEOPENCL, 1})
    ->Args({NEBMT_IMAGEOPENCL, NEBMT_SURFACEDX11, 1})
    ->Args({NEBMT_SURFACEDX11, NEBMT_IMAGEOPENCL, 0})
    ->Args({NEBMT_IMAGEOPENCL, NEBMT_SURFACEDX11, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// The same bytes moved by the bare OpenCL calls: what the runtime itself costs.
BENCHMARK(BM_RuntimeFloor)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
