// The per-frame joins of a compute filter, and the accessor's reads.
//
// PictureToSurfaceAndBack: a 1080p NV12 picture already in OpenCL images becomes a surface and
// comes back as itself, as a filter primitive does around every run; reported as a ratio to a
// memcpy of the frame timed in the same iteration ("x_memcpy"). It moves no pixel, so the aim is
// far below 0.1.
//
// LumaThroughAccessor: every sample of a 1080p luma plane summed through NEBBuffer2DAccessor,
// reported as a ratio to the same sum by a plain pointer loop in the same iteration
// ("x_pointer").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench_support.h"
#include "compute/picturesurfacehelpers.h"
#include "fake_pipeline.h"
#include "framework/picturebufferimpl.h"
#include "framework_test_objects.h"
#include "toolkit/picturebufferaccessor.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kBytes = size_t{kWidth} * kHeight * 3 / 2;

struct Setup {
    explicit Setup(NEB_MEMORY_TYPE kind) {
        resources = new neb_test::TestResources();
        resources->Acquire();
        if (!resources->Ready()) std::abort();
        pipeline = new neb_test::FakePipeline(resources);
        pipeline->Acquire();
        if (resources->Cache()->AllocPictureBuffer(kind, NEBPF_NV12, kWidth, kHeight, 0, 0, &picture) != NEB_OK)
            std::abort();
    }
    ~Setup() {
        picture->Release();
        pipeline->Release();
        resources->Release();
    }
    neb_test::TestResources* resources = nullptr;
    neb_test::FakePipeline* pipeline = nullptr;
    NEBPictureBuffer* picture = nullptr;
};

void PictureToSurfaceAndBack(benchmark::State& state) {
    Setup setup(NEBMT_IMAGEOPENCL);
    // The device is made once per pipeline, while its primitives are built.
    if (!NEBGetComputeDevice(setup.pipeline)) std::abort();
    nebbench::RunAgainstMemcpy(
        state, kBytes, [] {},
        [&] {
            NEBRefPtr<NEBCSurface> surface;
            if (NEBFromPictureToSurface(setup.pipeline, setup.picture, &surface) != NEB_OK) std::abort();
            NEBRefPtr<NEBPictureBuffer> back;
            if (NEBFromSurfaceToPicture(setup.pipeline, surface, &back) != NEB_OK) std::abort();
            benchmark::DoNotOptimize(static_cast<NEBPictureBuffer*>(back));
        });
}
BENCHMARK(PictureToSurfaceAndBack)->UseManualTime()->Unit(benchmark::kMicrosecond);

void LumaThroughAccessor(benchmark::State& state) {
    Setup setup(NEBMT_HOST);
    void* memory = nullptr;
    NEBBuffer* buffer = static_cast<NEBPictureBufferImpl*>(setup.picture);
    if (buffer->GetMemory(NEBMT_HOST, &memory) != NEB_OK) std::abort();
    const uint8_t* luma = static_cast<const uint8_t*>(memory);
    const int32_t pitch = setup.picture->GetPlaneHPitch(0);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) const_cast<uint8_t*>(luma)[y * pitch + x] = static_cast<uint8_t>(x ^ y);

    double accessor_total = 0, pointer_total = 0;
    for (auto _ : state) {
        nebbench::Clock::time_point start = nebbench::Clock::now();
        uint64_t plain = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* row = luma + size_t(y) * pitch;
            for (int32_t x = 0; x < kWidth; ++x) plain += row[x];
        }
        benchmark::DoNotOptimize(plain);
        nebbench::Clock::time_point end = nebbench::Clock::now();
        pointer_total += nebbench::Seconds(start, end);

        start = nebbench::Clock::now();
        NEBBuffer2DAccessor<uint8_t> accessor(setup.picture, NEBCOMP_Y);
        uint64_t viewed = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) viewed += static_cast<uint8_t>(accessor(y, x));
        benchmark::DoNotOptimize(viewed);
        end = nebbench::Clock::now();
        accessor_total += nebbench::Seconds(start, end);
        state.SetIterationTime(nebbench::Seconds(start, end));
        if (viewed != plain) std::abort();
    }
    state.counters["x_pointer"] = pointer_total > 0 ? accessor_total / pointer_total : 0;
}
BENCHMARK(LumaThroughAccessor)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
