// One frame of motion estimation at 1920 x 1080 per iteration: the level-0 copy, the pyramid of
// the current frame (the previous frame's is reused), the three level searches with their
// predictions and the blocking read-back of the result level, timed against a memcpy of the
// luma frame in the same iteration (counter "x_memcpy"); "fps" is frames per second. Five
// repetitions, reported with their median, and the load average beside them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "StillpixVer2/MotionEstimation/measuremotion.h"
#include "bench_device.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kLumaBytes = static_cast<size_t>(kWidth) * kHeight;

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-me-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        // Two frames of a textured picture, the second moved three pixels right.
        for (int32_t k = 0; k < 2; ++k) {
            frames[k] = nebbench::MakeNV12(device, kWidth, kHeight, [k](int32_t, size_t i, int32_t) {
                const int64_t x = static_cast<int64_t>(i % kWidth) - 3 * k, y = static_cast<int64_t>(i / kWidth);
                return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + (x * y) % 17);
            });
            if (!frames[k]) return;
        }
        measure = new MeasureMotion(device, nullptr, &params);
        // Untimed: the programs are built on first use.
        for (int32_t k = 0; k < 2; ++k) {
            NEBRefPtr<STRUCT_ME> result = new STRUCT_ME();
            if (Step(result) != NEB_OK) return;
        }
        ready = true;
    }
    ~Fixture() {
        if (device) device->Finish();
        measure = nullptr;
        frames[0] = frames[1] = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    // The next pair: the last current frame is the previous one, so its pyramid is reused.
    NEB_ERROR Step(STRUCT_ME* result) {
        const NEB_ERROR err = measure->Execute(frames[turn]->GetPlane(0), frames[1 - turn]->GetPlane(0), result, 2);
        turn = 1 - turn;
        return err;
    }

    bool ready = false;
    int32_t turn = 0;
    MEParams params;
    NEBRefPtr<NEBCSurface> frames[2];
    NEBRefPtr<MeasureMotion> measure;
};

void BM_MotionEstimation1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.ready) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    nebbench::RunFramesAgainstMemcpy(state, kLumaBytes, [&] {
        NEBRefPtr<STRUCT_ME> result = new STRUCT_ME();
        fixture.Step(result);
    });
    state.counters["load_avg"] = nebbench::LoadAverage();
}
BENCHMARK(BM_MotionEstimation1080p)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(nebbench::FramePathRepetitions);

}  // namespace
