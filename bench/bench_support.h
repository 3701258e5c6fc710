#pragma once
// What the frame-copy benchmarks share: each step is timed against a memcpy of the same bytes in
// the same iteration, so the ratio holds on a noisy machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace nebbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One step timed against a memcpy of `bytes` in every iteration; the iteration time is the
// step's, and the counter "x_memcpy" is the ratio of the two totals. `prepare` runs untimed.
template <class Prepare, class Step>
void RunAgainstMemcpy(benchmark::State& state, size_t bytes, Prepare prepare, Step step) {
    std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
    double step_total = 0, memcpy_total = 0;
    for (auto _ : state) {
        prepare();
        Clock::time_point start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        Clock::time_point end = Clock::now();
        memcpy_total += Seconds(start, end);

        start = Clock::now();
        step();
        end = Clock::now();
        step_total += Seconds(start, end);
        state.SetIterationTime(Seconds(start, end));
    }
    state.counters["x_memcpy"] = memcpy_total > 0 ? step_total / memcpy_total : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The frame-path counters: a hot memcpy of one packed 1920 x 1080 NV12 frame is the yardstick.
// Both buffers are made once and stay in cache between copies (a cold copy varies by nearly a
// factor of two and would move the ratio); the median of a few copies is taken each time it is
// asked for, so it is measured in the same run and machine state as the figure it divides.
constexpr size_t kHotMemcpyFrameBytes = size_t(1920) * 1080 * 3 / 2;

inline double HotMemcpySeconds() {
    static std::vector<uint8_t> from(kHotMemcpyFrameBytes, 1), to(kHotMemcpyFrameBytes, 2);
    std::vector<double> times;
    for (int i = 0; i < 16; ++i) {
        const Clock::time_point start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        const double seconds = Seconds(start, Clock::now());
        if (i >= 3) times.push_back(seconds);  // the first copies bring the buffers into cache
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The one-minute load average, or -1 when the system does not say.
inline double LoadAverage() {
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The counters every frame-path benchmark reports: "ms_per_frame" (the step's `seconds` over
// `frames`), "x_hot_memcpy" (that time over a hot memcpy of one 1080p NV12 frame measured now,
// whose own time is "hot_memcpy_ms") and "load_avg" beside them. Register such benchmarks with ->Apply(FramePathRepetitions), so
// that the report gives the median of the repetitions.
inline void SetFramePathCounters(benchmark::State& state, double seconds, double frames) {
    if (frames <= 0) return;
    const double perFrame = seconds / frames;
    const double memcpySeconds = HotMemcpySeconds();
    state.counters["ms_per_frame"] = perFrame * 1e3;
    state.counters["hot_memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["x_hot_memcpy"] = memcpySeconds > 0 ? perFrame / memcpySeconds : 0;
    state.counters["load_avg"] = LoadAverage();
}

// Five repetitions, reported as their mean, median and spread only.
inline void FramePathRepetitions(benchmark::internal::Benchmark* b) { b->Repetitions(5)->DisplayAggregatesOnly(true); }

// One `frame` (true when it succeeded) untimed first, so that programs and tables are built
// outside the timing, then RunAgainstMemcpy of it with the frame-path counters (one frame a step);
// the benchmark is skipped with `failure` when that first frame fails.
template <class Frame>
void RunFrameAgainstMemcpy(benchmark::State& state, size_t bytes, const char* failure, Frame frame) {
    if (!frame()) {
        state.SkipWithError(failure);
        return;
    }
    double total = 0;
    RunAgainstMemcpy(state, bytes, [] {}, [&] {
        const Clock::time_point start = Clock::now();
        frame();
        total += Seconds(start, Clock::now());
    });
    SetFramePathCounters(state, total, static_cast<double>(state.iterations()));
}

// RunAgainstMemcpy with the step's own frames per second beside the ratio (counter "fps").
template <class Step>
void RunFramesAgainstMemcpy(benchmark::State& state, size_t bytes, Step step) {
    double total = 0;
    RunAgainstMemcpy(state, bytes, [] {}, [&] {
        const Clock::time_point start = Clock::now();
        step();
        total += Seconds(start, Clock::now());
    });
    state.counters["fps"] = total > 0 ? static_cast<double>(state.iterations()) / total : 0;
}

// The byte pattern the frame benchmarks fill their sources with: varied enough that no kernel
// takes a shortcut on flat content.
inline uint8_t FramePattern(size_t i) { return static_cast<uint8_t>(i * 7 + i / 1999); }

// A fresh temporary folder as the application-data folder for the life of the object, so that
// each run's program cache starts empty and leaves nothing behind.
class TempAppData {
public:
    explicit TempAppData(const char* prefix) {
        std::string folder = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(folder.data())) m_folder = folder;
        setenv("APPDATA", m_folder.c_str(), 1);
    }
    ~TempAppData() {
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    TempAppData(const TempAppData&) = delete;
    TempAppData& operator=(const TempAppData&) = delete;

private:
    std::string m_folder;
};

}  // namespace nebbench
