// Deinterlacing speed on 1920 x 1080 NV12 frames, each case timed against a memcpy of the same
// frame bytes in the same iteration (counter "x_memcpy"), with the frames per second it reaches
// (counter "fps"):
//  - bob of one field (the output surface made, both planes run, one Finish); the kernel reads
//    its input as an image through a sampler, which PoCL on the CPU does far slower than a
//    buffer read;
//  - the directional algorithm through the deinterlace filter, one output frame (one field of an
//    interleaved frame) per iteration after its four-field warm-up, queued without waits between
//    its kernels, with the frame-path counters (ms_per_frame, x_hot_memcpy, load_avg; the median
//    of five repetitions);
//  - a write-back binding of the luma plane to a buffer (made, then destroyed, one Finish), on
//    the shared path (the vendor's image functions on: the buffer is the image's memory) and on
//    the copying path (off: a copy in and a copy back).
#include <benchmark/benchmark.h>

#include "Deinterlacer/deinterlacebob.h"
#include "Deinterlacer/deinterlacefilter.h"
#include "bench_device.h"
#include "compat_opencl.h"
#include "framework/pictureformat.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

class Fixture : public nebbench::ComputeContext {
public:
    // The vendor's image functions are switched before the context fetches them.
    explicit Fixture(bool vendorFunctions) : ComputeContext("neb-deint-bench") {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, vendorFunctions);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, vendorFunctions);
        const bool made = OpenDevice();
        cl_context context = nullptr;
        if (made) device->GetNativeContext(&context);  // the functions are fetched here
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
        if (!made) return;
        RegisterVQPrograms();
        bob = new DeinterlaceBob(device, nullptr);
        source = nebbench::MakeNV12(device, kWidth, kHeight);
        if (!source) return;
        source->SetFrameType(NEBFT_FIELD_SINGLE_EVEN);
        // One frame untimed: the runtime builds the program on first use.
        NEBRefPtr<NEBCSurface> warm;
        bob->Execute(source, &warm);
        device->Finish();
    }
    ~Fixture() {
        if (device) device->Finish();
        source = nullptr;
        bob = nullptr;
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

    NEBRefPtr<DeinterlaceBob> bob;
    NEBRefPtr<NEBCSurface> source;
};

void BM_Bob1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Shared();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        NEBRefPtr<NEBCSurface> output;
        fixture.bob->Execute(fixture.source, &output);
        fixture.device->Finish();
    });
}
BENCHMARK(BM_Bob1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Directional1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Shared();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    NEBRefPtr<NEBCSurface> frame = nebbench::MakeNV12(fixture.device, kWidth, kHeight);
    NEBRefPtr<DeinterlaceFilter> filter = new DeinterlaceFilter(fixture.device);
    if (!frame || filter->Init() != NEB_OK ||
        filter->SetProperty(L"DeinterlaceAlgorithm", NEBVariant(static_cast<int64_t>(1))) != NEB_OK) {
        state.SkipWithError("no directional deinterlacer");
        return;
    }
    frame->SetFrameType(NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
    // Untimed: the history fills and the programs are built.
    for (int k = 0; k < 6; ++k) {
        NEBCSurface* out = nullptr;
        filter->Execute(frame, &out);
        if (out) out->Release();
    }
    fixture.device->Finish();
    nebbench::RunFrameAgainstMemcpy(state, kFrameBytes, "the directional deinterlacer failed", [&] {
        NEBCSurface* out = nullptr;
        const NEB_ERROR result = filter->Execute(frame, &out);
        fixture.device->Finish();
        if (out) out->Release();
        // The first field of an interleaved frame asks for the call again (NEB_REPEAT).
        return result == NEB_OK || result == NEB_REPEAT;
    });
    filter->Terminate();
}
BENCHMARK(BM_Directional1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

void BM_WriteBackBinding1080p(benchmark::State& state) {
    Fixture& fixture = state.range(0) ? Fixture::Shared() : Fixture::Copying();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    state.SetLabel(state.range(0) ? "shared" : "copying");
    NEBRefPtr<NEBCPlane> luma = fixture.source->GetPlane(NEBC_PLANE_Y);
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        { NEBCPlaneBindedBuffer binding(luma, true); }
        fixture.device->Finish();
    });
}
BENCHMARK(BM_WriteBackBinding1080p)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
