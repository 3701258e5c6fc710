// How soon the transform pipeline answers a synchronous host that asks for more output once every
// frame it was given has come out: the wait (GetPendingOutput, a minute allowed) must end as the
// chain falls idle, not sit out its time. The chain is the transform pipeline tests' chain of the
// real pipeline and factory, the stream primitives and a pass-through in the blit's place, with
// 1080p NV12 host frames in and pool-like texture samples out. Each iteration puts one frame
// through untimed and then times the ask for more, against a memcpy of the frame's bytes in the
// same iteration ("x_memcpy"); the frame-path counters of bench_support.h set the time per frame
// against a hot memcpy of one such frame measured in the same run, and the report gives the
// median of five repetitions.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "devicemanagerholder.h"
#include "frame_helpers.h"
#include "passthrough_primitive.h"
#include "primitive_standin.h"
#include "stream_callbacks.h"
#include "transformpipeline.h"
#include "velotx_test_devices.h"
#include "wait_for.h"

using namespace neb;
using namespace velotest;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr DWORD kBytes = DWORD(kWidth) * kHeight * 3 / 2;
// Enough frames for a steady median; each goes through the chain untimed first.
constexpr int kFrames = 50;

const wchar_t kBlit[] = L"Nebwork VQ-Filters|BLT Filter";
const wchar_t kDemoMode[] = L"VELO-TX|Demo mode";

// The chain's next output, waited for as the tests wait (the first frame builds the chain's
// programs).
CComPtr<IMFSample> NextSample(TransformPipeline& pipeline) {
    CComPtr<IMFSample> sample;
    neb_test::WaitForAnswer([&] {
        pipeline.GetOutput(&sample, 100);
        return sample.p != nullptr;
    });
    return sample;
}

void BM_PendingOutputOnceAllIsOut(benchmark::State& state) {
    // First, so that it is made before and removed after everything that uses the program cache.
    nebbench::TempAppData appData("neb-pipeline-bench");
    const PrimitiveStandIn demoMode(kDemoMode, nullptr);
    const PrimitiveStandIn blit(kBlit, &CreateStandIn<&PassThroughPrimitive::Create>);
    CComPtr<ID3D11Device> device = NewD3D11Device();
    DeviceManagerHolder holder;
    holder.SetDXGIDeviceManager(NewDXGIManager(device));
    TransformPipeline pipeline;
    pipeline.SetDeviceManagerHolder(&holder);
    NEBRefPtr<FakeOutCallback> out(new FakeOutCallback());
    out->makeSample = [&] { return SampleOf(TextureBuffer(NewTexture(device, kWidth, kHeight))); };
    NEBRefPtr<FakeInCallback> in(new FakeInCallback());
    if (pipeline.Create() != NEB_OK || pipeline.SetInStreamCallback(in) != NEB_OK ||
        pipeline.SetOutputCallback(out) != NEB_OK || pipeline.SetInputSize(kWidth, kHeight, kWidth) != NEB_OK) {
        state.SkipWithError("the chain could not be built");
        return;
    }
    // The stages whose own defaults change the picture, off as the transform's attributes leave them.
    for (const wchar_t* stage : {L"Nebwork VQ-Filters|Still Pix Ver.2 Filter",
                                 L"Nebwork VQ-Filters|Dynamic Contrast Filter",
                                 L"Nebwork VQ-Filters|Edge Enhancement Filter"})
        pipeline.SetFilterProperty(stage, L"Skip", NEBVariant(true));
    if (pipeline.Start() != NEB_OK) {
        state.SkipWithError("the chain could not be started");
        return;
    }
    // One frame through the chain and out; false when it did not come out.
    int seed = 0;
    const auto through = [&] {
        return pipeline.SubmitInput(SampleOf(HostBuffer(kWidth, kHeight, kWidth, kBytes, seed++))) == NEB_OK &&
               NextSample(pipeline);
    };
    bool failed = !through();
    double seconds = 0;
    if (!failed) {
        nebbench::RunAgainstMemcpy(
            state, kBytes, [&] { failed = failed || !through(); },
            [&] {
                CComPtr<IMFSample> more;
                const auto start = nebbench::Clock::now();
                failed = failed || pipeline.GetPendingOutput(&more, 60000) != NEB_OK || more;
                seconds += nebbench::Seconds(start, nebbench::Clock::now());
            });
    }
    if (failed) {
        state.SkipWithError("a frame did not come through, or the ask for more gave one");
    } else {
        nebbench::SetFramePathCounters(state, seconds, static_cast<double>(state.iterations()));
    }
    pipeline.Terminate();
    pipeline.Flush();
}
BENCHMARK(BM_PendingOutputOnceAllIsOut)
    ->UseManualTime()
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(nebbench::FramePathRepetitions);

}  // namespace
