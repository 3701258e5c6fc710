// The stabilising warp on 1920 x 1080 NV12 frames, one frame per iteration (luma, then chroma,
// then one Finish), timed against a memcpy of the NV12 frame in the same iteration (counter
// "x_memcpy"); "fps" is the warp's frames per second. WarpFuse clamping to the edge, border fill
// from five frames and the bicubic border fill (its chroma by the bilinear border fill), each on
// the GPU path and on the host path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusecpu.h"
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusegpu.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

// One frame is 1920 x 1080 luma bytes plus half as many for the interleaved chroma, 3,110,400
// bytes in all, which is the size the memcpy copies.
const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

enum Operation { OpWarp, OpBorderFill, OpBicubic };

// A small rotation, zoom and shift per history position, as a shaking camera gives.
std::vector<float> Transforms() {
    // Seven row-major 4 x 4 matrices lie end to end, so matrix i starts at element 16 * i.
    // Elements not set below stay zero.
    std::vector<float> all(7 * 16, 0.0f);
    for (int i = 0; i < 7; ++i) {
        // The angle grows from 0.5 degrees at i = 0 to 1.7 at i = 6. Dividing by the zoom scales
        // the rotation terms: at i = 0, m[0] is about 0.971 and m[4] about 0.0085.
        const double a = (0.5 + 0.2 * i) * M_PI / 180.0, zoom = 1.03;
        float* m = &all[16 * i];
        m[0] = float(std::cos(a) / zoom);
        m[1] = float(-std::sin(a) / zoom);
        m[4] = float(std::sin(a) / zoom);
        m[5] = float(std::cos(a) / zoom);
        // The shift sits in the fourth column and grows with i, from none at i = 0 to 0.024 and
        // -0.018 at i = 6.
        m[3] = 0.004f * i;
        m[7] = -0.003f * i;
        m[10] = m[15] = 1.0f;
    }
    return all;
}

// Holds the device, the surfaces and both warp objects for all the benchmarks below. The
// constructor returns early on failure and leaves ready false, so callers must test ready before
// they touch anything else.
class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-warp-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        frame = nebbench::MakeNV12(device, kWidth, kHeight);
        device->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, kWidth, kHeight, 0, 0, nullptr,
                                                  &output);
        if (!frame || !output) return;
        coeffs = Transforms();
        // The order of this loop fixes the indexes into warps: 0 is the GPU object, 1 the host
        // object.
        for (int host = 0; host < 2; ++host) {
            NEBRefPtr<WarpFuseKernels> warp;
            if (host)
                warp = new WarpFuseCpu(device, nullptr);
            else
                warp = new WarpFuseGpu(device, nullptr);
            warp->Init();
            // Stored before the warm-up, so that the destructor still terminates this object if a
            // warm-up run fails.
            warps.push_back(warp);
            // Untimed: five history frames stored, programs built.
            for (int32_t slot = 4; slot >= 0; --slot)
                for (Operation op : {OpWarp, OpBorderFill, OpBicubic})
                    if (Run(warp, op, slot) != NEB_OK) return;
        }
        // Ends the queued warm-up work here, so that none of it runs into the first timed
        // iteration.
        device->Finish();
        ready = true;
    }
    ~Fixture() {
        // Queued work may still use the kernels and surfaces, so it must end before they are
        // terminated and released.
        if (device) device->Finish();
        for (auto& warp : warps) warp->Terminate();
        warps.clear();
        frame = nullptr;
        output = nullptr;
    }
    // Built on the first call, outside any timed loop, then shared by later benchmarks and
    // repetitions, so the setup is paid for once.
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }

    NEB_ERROR Run(WarpFuseKernels* warp, Operation op, int32_t currIndex) {
        // Slot numbers by history position, the current frame first. With currIndex 0 this gives
        // the five distinct slots 0 to 4. The warm-up counts down from 4 so that it ends on slot 0
        // with the others already filled.
        const int32_t dti[7] = {currIndex, 1, 2, 3, 4, -1, -1};
        const NEBFloatRect rect(0.0f, 0.0f, 1.0f, 1.0f);
        NEBCPlaneInY y(frame->GetPlane(NEBC_PLANE_Y)), yOut(output->GetPlane(NEBC_PLANE_Y));
        NEBCPlaneInUV uv(frame->GetPlane(NEBC_PLANE_UV)), uvOut(output->GetPlane(NEBC_PLANE_UV));
        NEB_ERROR a = NEB_OK, b = NEB_OK;
        switch (op) {
            case OpWarp:
                a = warp->WarpFuse(y, yOut, 2, dti, currIndex, 1, coeffs.data(), rect);
                b = warp->WarpFuse(uv, uvOut, 2, dti, currIndex, 1, coeffs.data(), rect);
                break;
            case OpBorderFill:
                a = warp->WarpFuseWithBorderFill(y, yOut, 2, dti, currIndex, coeffs.data(), rect);
                b = warp->WarpFuseWithBorderFill(uv, uvOut, 2, dti, currIndex, coeffs.data(), rect);
                break;
            case OpBicubic:
                a = warp->WarpFuseWithBorderFillBicubic(y, yOut, 2, dti, currIndex, coeffs.data(), rect);
                b = warp->WarpFuseWithBorderFill(uv, uvOut, 2, dti, currIndex, coeffs.data(), rect);
                break;
        }
        // Both planes are run even when luma fails; the luma error takes precedence.
        return a != NEB_OK ? a : b;
    }

    bool ready = false;
    NEBRefPtr<NEBCSurface> frame, output;
    std::vector<float> coeffs;
    std::vector<NEBRefPtr<WarpFuseKernels>> warps;
};

void RunWarp(benchmark::State& state, int host, Operation op) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        // Each iteration passes slot 0 as the current one, so slots 1 to 4 keep their warm-up
        // frames and the work is the same every time.
        fixture.Run(fixture.warps[host], op, 0);
        // Without this wait the time could cover only the queuing of the work, not its execution.
        fixture.device->Finish();
    });
}

void BM_WarpFuseEdgeGpu(benchmark::State& state) { RunWarp(state, 0, OpWarp); }
// With manual time the benchmark reports the time its body sets, not that of the whole loop, which
// also contains the memcpy.
BENCHMARK(BM_WarpFuseEdgeGpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
void BM_BorderFill5Gpu(benchmark::State& state) { RunWarp(state, 0, OpBorderFill); }
BENCHMARK(BM_BorderFill5Gpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
void BM_BorderFillBicubicGpu(benchmark::State& state) { RunWarp(state, 0, OpBicubic); }
BENCHMARK(BM_BorderFillBicubicGpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
// The host cases use the same frame, matrices and slots as the GPU ones, so the two sets of
// figures can be compared directly.
void BM_WarpFuseEdgeHost(benchmark::State& state) { RunWarp(state, 1, OpWarp); }
BENCHMARK(BM_WarpFuseEdgeHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
void BM_BorderFill5Host(benchmark::State& state) { RunWarp(state, 1, OpBorderFill); }
BENCHMARK(BM_BorderFill5Host)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
void BM_BorderFillBicubicHost(benchmark::State& state) { RunWarp(state, 1, OpBicubic); }
BENCHMARK(BM_BorderFillBicubicHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);

}  // namespace
