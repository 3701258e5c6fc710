#pragma once
// What the frame-copy benchmarks share: each step is timed against a memcpy of the same bytes in
// the same iteration, so the ratio holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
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

}  // namespace nebbench
