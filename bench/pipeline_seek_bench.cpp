// Seeking a playing pipeline whose links are queued, frames flowing between the seeks: each seek
// freezes every connector thread (LockProcessing) at the end of its cycle in progress, so a seek
// should take about one cycle of the slowest thread (a cycle waits up to 5 ms for an item),
// however the workers' cores are shared. Reported per repetition: the median,
// the 90th percentile and the longest of the seeks, a hot memcpy of one 1080p NV12 frame as the
// yardstick, and the load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_support.h"
#include "pipeline_test_objects.h"

namespace {

using neb::NEBRefPtr;
using pipetest::TestPrimitive;
using pipetest::TestSource;

constexpr int kSeeks = 100;
constexpr int64_t kLength = 1000000;  // frames: the source never ends during the run

void BM_SeekWhilePlayingQueued(benchmark::State& state) {
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", kLength);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
    if (pipeline->Connect(1, 2, source, 0, filter, 0) != neb::NEB_OK ||
        pipeline->Connect(1, 2, filter, 0, sink, 0) != neb::NEB_OK || pipeline->Play() != neb::NEB_OK ||
        !pipetest::WaitFor([&] { return sink->frames > 10; })) {
        state.SkipWithError("the pipeline did not play");
        return;
    }
    std::vector<double> seconds;
    uint32_t position = 12345;
    for (auto _ : state) {
        seconds.clear();
        for (int seek = 0; seek < kSeeks; ++seek) {
            // Untimed: frames flow again after the seek before, so each seek meets busy threads.
            const int frames = sink->frames;
            if (!pipetest::WaitFor([&] { return sink->frames > frames; })) {
                state.SkipWithError("frames stopped flowing");
                pipeline->Stop();
                return;
            }
            position = position * 1103515245u + 12345u;  // spread over the source, reproducibly
            const int64_t time = static_cast<int64_t>(position % (kLength / 2)) * pipetest::kFrame25;
            const nebbench::Clock::time_point start = nebbench::Clock::now();
            const neb::NEB_ERROR err = pipeline->Seek(time, 0, nullptr);
            seconds.push_back(nebbench::Seconds(start, nebbench::Clock::now()));
            if (err != neb::NEB_OK) {
                state.SkipWithError("a seek failed");
                pipeline->Stop();
                return;
            }
        }
        std::sort(seconds.begin(), seconds.end());
        double total = 0;
        for (double s : seconds) total += s;
        state.SetIterationTime(total);
    }
    pipeline->Stop();
    const double median = seconds[seconds.size() / 2];
    state.counters["median_ms"] = median * 1e3;
    state.counters["p90_ms"] = seconds[seconds.size() * 9 / 10] * 1e3;
    state.counters["longest_ms"] = seconds.back() * 1e3;
    const double memcpySeconds = nebbench::HotMemcpySeconds();
    state.counters["hot_memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["x_hot_memcpy"] = memcpySeconds > 0 ? median / memcpySeconds : 0;
    state.counters["load_avg"] = nebbench::LoadAverage();
}

}  // namespace

// One iteration is 100 seeks; the counters are of the last iteration of each repetition.
BENCHMARK(BM_SeekWhilePlayingQueued)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);
