// Pulldown removal speed on 1920 x 1080 NV12 frames of a 3:2 telecined pan: each iteration is one
// input frame, both of its field calls and one Finish, timed against a memcpy of the frame's
// bytes in the same iteration (counter "x_memcpy"), with the input frames per second it reaches
// (counter "fps"). A second case times only the working copy that every call makes (the
// picture duplicated and wrapped as a surface, twice a frame), to show its share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "CadenceDetection/cadencedetectionfilter.h"
#include "bench_device.h"
#include "compute/picturesurfacehelpers.h"
#include "framework/buffer.h"
#include "framework/buffercache.h"
#include "framework/picturebuffer.h"
#include "framework/pictureformat.h"
#include "test_clips.h"
#include "vqprograms.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
const size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
const int kFilmFrames = 8;  // ten telecined frames, played in a loop

class Fixture : public nebbench::ComputeContext {
public:
    Fixture() : ComputeContext("neb-cadence-bench") {
        if (!OpenDevice()) return;
        RegisterVQPrograms();
        const std::vector<cliptest::Plane> frames =
            cliptest::Telecine32(cliptest::Pan(kWidth, kHeight, kFilmFrames, 3, 5, 1, 2), true);
        for (size_t k = 0; k < frames.size(); ++k) {
            NEBRefPtr<NEBPictureBuffer> picture = MakePicture(frames[k], static_cast<int64_t>(k) * 333666);
            NEBRefPtr<NEBCSurface> surface;
            if (!picture || NEBCFromPictureToSurface(device, picture, &surface) != NEB_OK) return;
            pictures.push_back(picture);
            surfaces.push_back(surface);
        }
        filter = new CadenceDetectionFilter(device);
        if (filter->Init() != NEB_OK) filter = nullptr;
    }
    ~Fixture() {
        if (device) device->Finish();
        if (filter) filter->Terminate();
        filter = nullptr;
        surfaces.clear();
        pictures.clear();
    }
    static Fixture& Shared() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return filter && !surfaces.empty(); }

    // Both field calls of the next frame of the loop.
    bool NextFrame() {
        NEBCSurface* in = surfaces[next];
        next = (next + 1) % surfaces.size();
        NEB_ERROR result = NEB_REPEAT;
        while (result == NEB_REPEAT) {
            NEBRefPtr<NEBCSurface> out;
            result = filter->Execute(in, &out);
        }
        device->Finish();
        return result == NEB_OK;
    }

    NEBRefPtr<CadenceDetectionFilter> filter;
    std::vector<NEBRefPtr<NEBPictureBuffer>> pictures;
    std::vector<NEBRefPtr<NEBCSurface>> surfaces;
    size_t next = 0;

private:
    NEBRefPtr<NEBPictureBuffer> MakePicture(const cliptest::Plane& luma, int64_t pts) {
        NEBRefPtr<NEBPictureBuffer> picture;
        resources()->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, kWidth, kHeight, 0, 0, &picture);
        if (!picture) return picture;
        NEBRefPtr<NEBBuffer> buffer(picture);
        void* memory = nullptr;
        if (buffer->GetMemory(NEBMT_HOST, &memory) != NEB_OK || !memory) return NEBRefPtr<NEBPictureBuffer>();
        auto* bytes = static_cast<uint8_t*>(memory);
        for (int32_t y = 0; y < kHeight; ++y)
            std::copy_n(&luma.data[static_cast<size_t>(y) * kWidth], kWidth,
                        bytes + picture->GetPlaneOffset(0) + y * picture->GetPlaneHPitch(0));
        for (int32_t y = 0; y < picture->GetPlaneHeight(1); ++y)
            std::fill_n(bytes + picture->GetPlaneOffset(1) + y * picture->GetPlaneHPitch(1), kWidth,
                        static_cast<uint8_t>(128));
        picture->SetFrameType(NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
        buffer->SetPts(pts);
        buffer->SetDuration(333666);
        return picture;
    }
};

void BM_PulldownRemoval1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Shared();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    // A full loop untimed: programs are built and the history fills.
    for (size_t k = 0; k < fixture.surfaces.size(); ++k) fixture.NextFrame();
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] { fixture.NextFrame(); });
}
BENCHMARK(BM_PulldownRemoval1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CadenceWorkingCopy1080p(benchmark::State& state) {
    Fixture& fixture = Fixture::Shared();
    if (!fixture.Ready()) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    NEBRefPtr<NEBBuffer> source(fixture.pictures[0]);
    nebbench::RunFramesAgainstMemcpy(state, kFrameBytes, [&] {
        for (int call = 0; call < 2; ++call) {
            NEBRefPtr<NEBBuffer> duplicate;
            source->Duplicate(source->GetMemoryType(), &duplicate);
            NEBRefPtr<NEBPictureBuffer> picture(duplicate);
            NEBRefPtr<NEBCSurface> work;
            if (picture) NEBCFromPictureToSurface(fixture.device, picture, &work);
        }
        fixture.device->Finish();
    });
}
BENCHMARK(BM_CadenceWorkingCopy1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
