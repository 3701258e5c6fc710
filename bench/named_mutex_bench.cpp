// The named (cross-process) mutex through the platform core's handle calls: an uncontended wait and
// release, two processes passing it back and forth, and eight threads of one process taking it in
// turn. Each reports acquisitions per second (for the first: wait-and-release pairs) and the load
// average; five repetitions, reported as their median and spread.
//
// Only the calls that every version of the platform core has are used, so that the same source can
// be linked to an earlier core and run beside this one on the same cores.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

// A name of this run's own, so that two runs at once never meet.
std::wstring RunName(const wchar_t* what) {
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"neb-bench-%ls-%ld", what, static_cast<long>(getpid()));
    return name;
}

void SetCounters(benchmark::State& state, double acquisitions, double seconds) {
    state.counters["acquisitions_per_s"] = seconds > 0 ? acquisitions / seconds : 0;
    state.counters["load_avg"] = nebbench::LoadAverage();
}

// rounds waits and releases on this thread, timed; false when one failed.
bool TakeInTurn(void* mutex, int rounds) {
    for (int i = 0; i < rounds; ++i)
        if (!neb_wait_for_mutex(mutex, kForever) || !neb_release_mutex(mutex)) return false;
    return true;
}

// Times round() once an iteration; the total in seconds.
template <class Round>
double TimeRounds(benchmark::State& state, Round round) {
    double seconds = 0;
    for (auto _ : state) {
        const auto start = nebbench::Clock::now();
        const bool ok = round();
        const double s = nebbench::Seconds(start, nebbench::Clock::now());
        state.SetIterationTime(s);
        seconds += s;
        if (!ok) {
            state.SkipWithError("a wait or release failed");
            break;
        }
    }
    return seconds;
}

// A new named mutex of this run's, or null with the benchmark skipped.
void* MakeMutex(benchmark::State& state, const wchar_t* what) {
    void* mutex = neb_create_mutex(0, RunName(what).c_str());
    if (!mutex) state.SkipWithError("the named mutex could not be made");
    return mutex;
}

void BM_NamedMutexUncontended(benchmark::State& state) {
    void* mutex = MakeMutex(state, L"alone");
    if (!mutex) return;
    constexpr int kPairs = 20000;
    const double seconds = TimeRounds(state, [&] { return TakeInTurn(mutex, kPairs); });
    SetCounters(state, static_cast<double>(state.iterations()) * kPairs, seconds);
    neb_delete_mutex(mutex);
}

// What the two processes share: the child's count of acquisitions, and the word that ends its loop.
struct PingPong {
    std::atomic<uint64_t> childAcquisitions;
    std::atomic<int> stop;
};

// The child opens the name itself (a forked child holds none of its parent's handles) and takes
// the mutex in turn with the parent until told to stop.
[[noreturn]] void PingPongChild(const std::wstring& name, PingPong* shared) {
    void* mutex = neb_open_mutex(name.c_str());
    if (!mutex) _exit(2);
    while (shared->stop.load(std::memory_order_relaxed) == 0) {
        if (!neb_wait_for_mutex(mutex, kForever)) _exit(3);
        shared->childAcquisitions.fetch_add(1, std::memory_order_relaxed);
        if (!neb_release_mutex(mutex)) _exit(4);
    }
    neb_delete_mutex(mutex);
    _exit(0);
}

void BM_NamedMutexTwoProcesses(benchmark::State& state) {
    const std::wstring name = RunName(L"pingpong");
    void* mutex = neb_create_mutex(0, name.c_str());
    void* memory = mmap(nullptr, sizeof(PingPong), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (!mutex || memory == MAP_FAILED) {
        state.SkipWithError("the named mutex or the shared page could not be made");
        return;
    }
    auto* shared = new (memory) PingPong{};
    // Each process on a processor of its own, when there are two: the scheduler would otherwise let
    // one run alone on a shared processor, taking the mutex without the other for a time slice.
    cpu_set_t allowed;
    int first = -1, second = -1;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) (first < 0 ? first : second) = cpu;
    }
    const auto pin = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    };
    const pid_t child = fork();
    if (child == 0) {
        if (second >= 0) pin(second);
        PingPongChild(name, shared);
    }
    if (second >= 0) pin(first);
    // Timed once the child has taken the mutex: a child forked onto this process's core may wait
    // for the scheduler to move it, and this process would meanwhile take the mutex alone.
    int status = 0;
    pid_t ended = 0;
    while (child > 0 && shared->childAcquisitions.load() == 0 && (ended = waitpid(child, &status, WNOHANG)) == 0)
        std::this_thread::yield();
    constexpr int kRounds = 20000;
    double acquisitions = 0, childAcquisitions = 0;
    const double seconds = TimeRounds(state, [&] {
        const uint64_t before = shared->childAcquisitions.load();
        const bool ok = ended == 0 && TakeInTurn(mutex, kRounds);
        const double taken = static_cast<double>(shared->childAcquisitions.load() - before);
        acquisitions += kRounds + taken;
        childAcquisitions += taken;
        return ok;
    });
    shared->stop.store(1);
    if (child > 0 && ended == 0) waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the other process failed");
    SetCounters(state, acquisitions, seconds);
    // The other process's part of the acquisitions timed: a half when they take turns.
    state.counters["child_share"] = acquisitions > 0 ? childAcquisitions / acquisitions : 0;
    if (second >= 0) sched_setaffinity(0, sizeof allowed, &allowed);
    munmap(memory, sizeof(PingPong));
    neb_delete_mutex(mutex);
}

void BM_NamedMutexEightThreads(benchmark::State& state) {
    void* mutex = MakeMutex(state, L"threads");
    if (!mutex) return;
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    const double seconds = TimeRounds(state, [&] {
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                if (!TakeInTurn(mutex, kEach)) failed = true;
            });
        for (std::thread& t : threads) t.join();
        return !failed;
    });
    SetCounters(state, static_cast<double>(state.iterations()) * kThreads * kEach, seconds);
    neb_delete_mutex(mutex);
}

}  // namespace

BENCHMARK(BM_NamedMutexUncontended)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_NamedMutexTwoProcesses)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
BENCHMARK(BM_NamedMutexEightThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(nebbench::FramePathRepetitions);
