// The video-quality chain per frame against the blit alone, in the same run: a pipeline of a
// source, the colour-space converter (NV12 on), the blit (BGRA 1280 x 720) and a sink, all made
// by their registered names and linked synchronously, takes a batch of 1080p NV12 frames; then
// the blit filter alone converts as many frames on the same device. Both end with one Finish.
// The counter "x_blit" is the chain's time over the blit's: what the pipeline, the adapter and
// the converter add around the blit's own work (a wait for the device hidden in any of them
// shows here, about 150 us each on PoCL).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "BLT/bltfilter.h"
#include "bench_support.h"
#include "compute/picturesurfacehelpers.h"
#include "framework/buffercache.h"
#include "framework/picturebuffer.h"
#include "pipeline_test_objects.h"
#include "vqprimitives.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kSrcWidth = 1920, kSrcHeight = 1080, kDstWidth = 1280, kDstHeight = 720;
const int64_t kDstFormat = 2;  // the blit's "OutputPictureFormat": BGRA
const int kBatch = 8;

NEBRefPtr<NEBVideoSlotDescription> Nv12Description() {
    NEBRefPtr<NEBVideoSlotDescription> description;
    NEBCreateVideoSlotDescription(&description);
    description->SetFormat(NEBPF_NV12);
    description->SetWidth(kSrcWidth);
    description->SetHeight(kSrcHeight);
    description->SetCodecID(NEB_CODEC_ID_RAWVIDEO);
    description->SetFrameRate(25.0);
    return description;
}

// Hands out one prepared picture whenever the benchmark grants a frame, and ends the stream when
// told to. Waits a little for a grant, so that an idle source does not spin.
class GatedSource : public pipetest::TestPrimitive {
public:
    GatedSource() : TestPrimitive(L"source", 0, 1) {}
    NEB_ERROR GetOutputSlotDescription(int32_t slot, NEBSlotDescription** out) override {
        if (slot != 0 || !out) return NEB_INVALID_PARAM;
        *out = Nv12Description().Detach();
        return NEB_OK;
    }
    NEB_ERROR Process(int32_t, NEBBuffer*, int32_t count, NEBBuffer** outputs, bool) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_granted > 0 || m_end; });
        if (m_end) return NEB_EOF;
        if (m_granted == 0 || count < 1) return NEB_OK;
        --m_granted;
        picture->Acquire();
        picture->SetPts(m_pts);
        picture->SetDuration(pipetest::kFrame25);
        m_pts += pipetest::kFrame25;
        outputs[0] = picture;
        return NEB_OK;
    }
    void Grant(int frames) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_granted += frames;
        m_changed.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_end = true;
        m_changed.notify_all();
    }
    NEBRefPtr<NEBBuffer> picture;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_granted = 0;
    bool m_end = false;
    int64_t m_pts = 0;
};

// Counts the frames it gets; the benchmark waits for a count.
class CountingSink : public pipetest::TestPrimitive {
public:
    CountingSink() : TestPrimitive(L"sink", 1, 0) {}
    NEB_ERROR Process(int32_t, NEBBuffer* input, int32_t, NEBBuffer**, bool endOfStream) override {
        if (input) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        }
        return endOfStream ? NEB_EOF : NEB_OK;
    }
    void WaitFor(int64_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_count = 0;
};

void Set(NEBPropertyStorage* storage, const wchar_t* name, int64_t value) {
    if (storage->SetProperty(name, value) != NEB_OK) std::abort();
}

class Fixture {
    // First, so that it is made before and removed after everything that uses the program cache.
    nebbench::TempAppData m_appData{"neb-chain-bench"};

public:
    Fixture() {
        RegisterVQPrimitives();
        if (NEBCreatePipeline(&pipeline) != NEB_OK) return;
        device = NEBGetComputeDevice(pipeline);
        if (!device) return;
        pipeline->CreatePrimitive(L"Nebwork VQ-Filters|Colorspace Converter Filter", &m_csc);
        pipeline->CreatePrimitive(L"Nebwork VQ-Filters|BLT Filter", &m_blt);
        if (!m_csc || !m_blt) return;
        Set(NEBRefPtr<NEBPropertyStorage>(m_csc), L"OutputFormat", 0);
        Configure(NEBRefPtr<NEBPropertyStorage>(m_blt));

        NEBRefPtr<NEBPictureBuffer> picture;
        if (pipeline->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, kSrcWidth, kSrcHeight, 0, 0,
                                                           &picture) != NEB_OK)
            return;
        source->picture = NEBRefPtr<NEBBuffer>(picture);
        void* memory = nullptr;
        source->picture->GetMemory(NEBMT_HOST, &memory);
        auto* bytes = static_cast<uint8_t*>(memory);
        for (uint32_t i = 0; i < source->picture->GetSize(); ++i) bytes[i] = nebbench::FramePattern(i);
        if (pipeline->Connect(0, 1, source, 0, m_csc, 0) != NEB_OK || pipeline->Connect(0, 1, m_csc, 0, m_blt, 0) != NEB_OK ||
            pipeline->Connect(0, 1, m_blt, 0, sink, 0) != NEB_OK || pipeline->Play() != NEB_OK)
            return;

        // The blit alone, on the same device, from the same frame as a compute surface.
        filter = new BltFilter(device);
        Configure(filter);
        if (filter->Init() != NEB_OK) return;
        if (NEBFromPictureToSurface(pipeline, picture, &surface) != NEB_OK) return;

        // One batch of each untimed: the programs are built on first use.
        RunChain(1);
        RunBlit(1);
        m_ready = true;
    }
    ~Fixture() {
        source->End();
        if (pipeline) pipetest::WaitFor([&] { return pipeline->GetState() == NEB_PIPELINE_STATE_STOPPED; });
        if (device) device->Finish();
        if (pipeline) pipeline->Terminate();
        surface = nullptr;
        if (filter) filter->Terminate();
        filter = nullptr;
        m_csc = nullptr;
        m_blt = nullptr;
        source->picture = nullptr;
        device = nullptr;
        pipeline = nullptr;
    }
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return m_ready; }

    void RunChain(int frames) {
        m_sent += frames;
        source->Grant(frames);
        sink->WaitFor(m_sent);
        device->Finish();
    }
    void RunBlit(int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            NEBRefPtr<NEBCSurface> output;
            if (filter->Execute(surface, &output) != NEB_OK) std::abort();
        }
        device->Finish();
    }

    NEBRefPtr<NEBPipeline> pipeline;
    NEBRefPtr<NEBCDevice> device;
    NEBRefPtr<GatedSource> source = new GatedSource();
    NEBRefPtr<CountingSink> sink = new CountingSink();
    NEBRefPtr<BltFilter> filter;
    NEBRefPtr<NEBCSurface> surface;

private:
    static void Configure(NEBPropertyStorage* storage) {
        Set(storage, L"OutputWidth", kDstWidth);
        Set(storage, L"OutputHeight", kDstHeight);
        Set(storage, L"OutputPictureFormat", kDstFormat);
    }

    NEBRefPtr<NEBPrimitive> m_csc;
    NEBRefPtr<NEBPrimitive> m_blt;
    int64_t m_sent = 0;
    bool m_ready = false;
};

void BM_ChainAgainstBlit(benchmark::State& state) {
    Fixture& fixture = Fixture::Instance();
    if (!fixture.Ready()) {
        state.SkipWithError("the chain or the blit could not be set up");
        return;
    }
    double chainTotal = 0, blitTotal = 0;
    for (auto _ : state) {
        nebbench::Clock::time_point start = nebbench::Clock::now();
        fixture.RunChain(kBatch);
        nebbench::Clock::time_point end = nebbench::Clock::now();
        chainTotal += nebbench::Seconds(start, end);
        state.SetIterationTime(nebbench::Seconds(start, end) / kBatch);

        start = nebbench::Clock::now();
        fixture.RunBlit(kBatch);
        blitTotal += nebbench::Seconds(start, nebbench::Clock::now());
    }
    state.counters["x_blit"] = blitTotal > 0 ? chainTotal / blitTotal : 0;
    state.counters["blit_ms"] = state.iterations() ? 1000 * blitTotal / (state.iterations() * kBatch) : 0;
}
BENCHMARK(BM_ChainAgainstBlit)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
