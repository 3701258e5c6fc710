// The stream bridge's conversions at 1080p NV12, each reported as a ratio to a memcpy of the
// frame's bytes timed in the same run: the copy of a host frame into a picture, the copy of a
// finished picture into an output sample (through OpenCL sharing and through CopyResource), the
// wrap of a Direct3D 11 texture, and the demo mode's copy of a frame into OpenCL images.
#include <benchmark/benchmark.h>
#include <compat_opencl.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "convert.h"
#include "test_pipeline.h"
#include "frame_helpers.h"
#include "framework/picturebuffer.h"

using namespace neb;
using namespace velotest;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const uint32_t kBytes = kWidth * kHeight * 3 / 2;

void UseOwnAppData() {
    static std::string folder;
    if (!folder.empty()) return;
    char name[] = "/tmp/neb-bridge-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    folder = name;
    setenv("APPDATA", folder.c_str(), 1);
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// A pipeline over a new Direct3D 11 device, OpenCL opened; sharing tables as asked.
struct Setup {
    explicit Setup(bool sharing) {
        UseOwnAppData();
        Check(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &device, nullptr, nullptr)));
        pipeline = NewPipeline(nullptr, device);
        cl_command_queue queue = nullptr;
        Check(pipeline->GetResources()->GetOpenCLCommandQueue(&queue) == NEB_OK);
        pipeline->GetResources()->GetDX11InteropFunctions()->loaded = sharing;
    }
    ~Setup() { pipeline->GetBufferCache()->Clear(); }

    // A 1080p picture holding the pattern, in the given memory.
    NEBRefPtr<NEBBuffer> Picture(NEB_MEMORY_TYPE kind) {
        NEBRefPtr<NEBPictureBuffer> picture;
        Check(pipeline->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, kWidth, kHeight, 0, 0,
                                                             &picture) == NEB_OK);
        NEBRefPtr<NEBBuffer> buffer(picture);
        void* memory = nullptr;
        Check(buffer->GetMemory(NEBMT_HOST, &memory) == NEB_OK);
        FillNV12(static_cast<BYTE*>(memory), kWidth, kHeight, picture->GetHPitch());
        Check(buffer->GetMemory(kind, &memory) == NEB_OK);
        if (kind == NEBMT_SURFACEDX11) static_cast<IUnknown*>(memory)->Release();
        return buffer;
    }
    void Finish() {
        cl_command_queue queue = nullptr;
        pipeline->GetResources()->GetOpenCLCommandQueue(&queue);
        clFinish(queue);
    }

    CComPtr<ID3D11Device> device;
    NEBRefPtr<NEBPipeline> pipeline;
};

void BM_HostFrameToPicture(benchmark::State& state) {
    Setup setup(true);
    CComPtr<IMFMediaBuffer> buffer = HostBuffer(kWidth, kHeight, kWidth, kBytes);
    NEBRefPtr<NEBBuffer> picture;
    nebbench::RunAgainstMemcpy(
        state, kBytes, [&] { picture = 0; },
        [&] { Check(MFBufferToNEBBuffer(setup.pipeline, buffer, &picture, 0, kWidth, kHeight, kWidth) == S_OK); });
}
BENCHMARK(BM_HostFrameToPicture)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PictureToSample(benchmark::State& state, bool sharing) {
    Setup setup(sharing);
    NEBRefPtr<NEBBuffer> source = setup.Picture(sharing ? NEBMT_IMAGEOPENCL : NEBMT_SURFACEDX11);
    CComPtr<IMFSample> sample = SampleOf(TextureBuffer(NewTexture(setup.device, kWidth, kHeight)));
    nebbench::RunAgainstMemcpy(
        state, kBytes, [] {},
        [&] {
            Check(NEBBufferCopyToMFSample(setup.pipeline, source, sample, nullptr) == S_OK);
            setup.Finish();
        });
}
BENCHMARK_CAPTURE(BM_PictureToSample, OpenCL, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PictureToSample, CopyResource, false)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextureWrap(benchmark::State& state) {
    Setup setup(true);
    CComPtr<IMFMediaBuffer> buffer = TextureBuffer(NewTexture(setup.device, kWidth, kHeight));
    NEBRefPtr<NEBBuffer> picture;
    nebbench::RunAgainstMemcpy(
        state, kBytes, [&] { picture = 0; },
        [&] { Check(MFBufferToNEBBuffer(setup.pipeline, buffer, &picture, 0, 0, 0, 0) == S_OK); });
}
BENCHMARK(BM_TextureWrap)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the demo mode adds per frame: a copy of the frame into new OpenCL images.
void BM_DemoCopy(benchmark::State& state) {
    Setup setup(true);
    NEBRefPtr<NEBBuffer> source = setup.Picture(NEBMT_IMAGEOPENCL);
    NEBRefPtr<NEBBuffer> copy;
    nebbench::RunAgainstMemcpy(
        state, kBytes, [&] { copy = 0; },
        [&] {
            Check(source->Duplicate(NEBMT_IMAGEOPENCL, &copy) == NEB_OK);
            setup.Finish();
        });
}
BENCHMARK(BM_DemoCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
