// NEBThread: start, stop request, wait, restart, failing Init and ExitThread, a stopped worker's
// end before the process's, and a stress run of many start/stop cycles (run it under the thread
// sanitizer: make tsan).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "wait_for.h"

namespace {

// Waits that must succeed: bounded as a slow answer is, by the test's own time limit.
const uint32_t kLongWaitMs = neb_test::kSlowAnswerLimitMs;

enum class RunMode { kUntilStopped, kReturnAtOnce, kExitThread };

// A worker that counts its hooks and reports each Init through an event, so the owner knows
// the worker is up before it acts.
class CountingThread : public neb::NEBThread {
public:
    explicit CountingThread(RunMode mode, bool initSucceeds = true)
        : m_mode(mode), m_initSucceeds(initSucceeds) {}

    bool Init() override {
        if (StopRequested()) stopSeenAtInit = true;
        ++inits;
        const bool ok = m_initSucceeds;
        initDone.SetEvent();
        return ok;
    }

    void Run() override {
        ++runs;
        switch (m_mode) {
            case RunMode::kUntilStopped:
                while (!StopRequested()) neb_sleep(0);
                break;
            case RunMode::kReturnAtOnce:
                break;
            case RunMode::kExitThread:
                neb::ExitThread();
        }
    }

    bool Terminate() override {
        ++terminates;
        return true;
    }

    // Start, then wait until Init has run on the worker.
    bool StartAndAwaitInit() { return Start() && initDone.Lock(kLongWaitMs); }

    bool StopAndWait() { return RequestStop() && WaitForStop(); }

    void SetInitSucceeds(bool ok) { m_initSucceeds = ok; }

    std::atomic<int> inits{0};
    std::atomic<int> runs{0};
    std::atomic<int> terminates{0};
    std::atomic<bool> stopSeenAtInit{false};
    neb::NEBEvent initDone{false, false, nullptr};

private:
    const RunMode m_mode;
    std::atomic<bool> m_initSucceeds;
};

TEST(Thread, NeverStartedObjectIsIdle) {
    CountingThread t(RunMode::kUntilStopped);
    EXPECT_FALSE(t.StopRequested());
    EXPECT_TRUE(t.WaitForStop());
    EXPECT_TRUE(t.RequestStop());
    EXPECT_FALSE(t.StopRequested()) << "a stop request to an idle object is ignored";
    EXPECT_TRUE(t.WaitForStop());
    EXPECT_EQ(t.inits, 0);
}

TEST(Thread, StartTwiceStartsOneWorker) {
    CountingThread t(RunMode::kUntilStopped);
    ASSERT_TRUE(t.StartAndAwaitInit());
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.WaitForStop()) << "without a stop request it returns at once";
    EXPECT_FALSE(t.StopRequested());
    EXPECT_TRUE(t.StopAndWait());
    EXPECT_EQ(t.inits, 1);
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(t.terminates, 1) << "Terminate ran before WaitForStop returned";
}

TEST(Thread, StoppedThreadStartsAgainWithoutAStaleStop) {
    CountingThread t(RunMode::kUntilStopped);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(t.StartAndAwaitInit());
        EXPECT_TRUE(t.StopAndWait());
        EXPECT_FALSE(t.StopRequested()) << "the event is signalled again";
        EXPECT_EQ(t.terminates, cycle);
    }
    EXPECT_FALSE(t.stopSeenAtInit);
}

TEST(Thread, RunReturningOnItsOwnLeavesTheEventSignalled) {
    CountingThread t(RunMode::kReturnAtOnce);
    ASSERT_TRUE(t.StartAndAwaitInit());
    EXPECT_FALSE(t.StopRequested());
    EXPECT_TRUE(t.WaitForStop());
    EXPECT_TRUE(t.StopAndWait());  // whether or not it still runs, this ends
    EXPECT_FALSE(t.StopRequested());
    ASSERT_TRUE(t.StartAndAwaitInit());
    EXPECT_TRUE(t.StopAndWait());
    EXPECT_EQ(t.inits, 2);
    EXPECT_EQ(t.terminates, 2);
}

// A failed Init runs neither Run nor Terminate, and leaves the object idle: a stop request and
// a wait return, and a later Start starts a new worker.
TEST(Thread, FailingInitLeavesTheObjectIdle) {
    CountingThread t(RunMode::kUntilStopped, /*initSucceeds=*/false);
    ASSERT_TRUE(t.StartAndAwaitInit());
    EXPECT_TRUE(t.StopAndWait());
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.terminates, 0);

    t.SetInitSucceeds(true);
    ASSERT_TRUE(t.StartAndAwaitInit());
    EXPECT_TRUE(t.StopAndWait());
    EXPECT_EQ(t.inits, 2);
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(t.terminates, 1);
    EXPECT_FALSE(t.stopSeenAtInit);
}

TEST(Thread, ExitThreadSkipsTerminateAndLeavesTheObjectIdle) {
    CountingThread t(RunMode::kExitThread);
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(t.StartAndAwaitInit());
        EXPECT_TRUE(t.StopAndWait());
        EXPECT_EQ(t.runs, cycle);
    }
    EXPECT_EQ(t.terminates, 0);
}

// Many owners start and stop their workers over and over, in every way a worker can end, and
// half of them destroy the object straight after each wait. Init reports whether the worker
// saw a stop request that was made before its own Start: it never may.
TEST(ThreadStress, ManyStartStopCycles) {
    constexpr int kOwners = 4;
    constexpr int kCycles = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> owners;
    for (int o = 0; o < kOwners; ++o) {
        owners.emplace_back([o, &failures] {
            const bool recreate = o % 2 == 1;
            const RunMode mode = o < 2 ? RunMode::kUntilStopped : RunMode::kReturnAtOnce;
            auto t = std::make_unique<CountingThread>(mode);
            int expectedRuns = 0;
            for (int i = 0; i < kCycles; ++i) {
                const bool initSucceeds = i % 5 != 4;
                t->SetInitSucceeds(initSucceeds);
                if (!t->StartAndAwaitInit()) ++failures;
                // A second start while the worker surely runs starts nothing.
                if (mode == RunMode::kUntilStopped && initSucceeds && !t->Start()) ++failures;
                if (!t->StopAndWait()) ++failures;
                if (initSucceeds) ++expectedRuns;
                if (t->stopSeenAtInit) ++failures;
                if (recreate) {
                    if (t->runs != (initSucceeds ? 1 : 0) || t->terminates != t->runs) ++failures;
                    t = std::make_unique<CountingThread>(mode);
                }
            }
            if (!recreate && (t->inits != kCycles || t->runs != expectedRuns ||
                              t->terminates != expectedRuns)) {
                ++failures;
            }
        });
    }
    for (auto& t : owners) t.join();
    EXPECT_EQ(failures, 0);
}

// What a worker's thread still does after its owner has seen it stop: the end of its thread-local
// objects (the list of the mutexes the thread holds among them), made slow here, and reported.
struct SlowWorkerEnd {
    bool touched = false;
    ~SlowWorkerEnd() {
        neb_sleep(200);
        static const char kEnded[] = "worker thread ended\n";
        if (write(STDERR_FILENO, kEnded, sizeof(kEnded) - 1) < 0) std::_Exit(3);
    }
};
thread_local SlowWorkerEnd t_workerEnd;

class MutexUsingThread : public neb::NEBThread {
public:
    explicit MutexUsingThread(bool exitThread) : m_exitThread(exitThread) {}
    void Run() override {
        neb::NEBMutex mutex(false, nullptr);
        if (!mutex.Lock(kLongWaitMs) || !mutex.Unlock()) std::_Exit(4);
        t_workerEnd.touched = true;
        while (!StopRequested()) neb_sleep(1);
        if (m_exitThread) neb::ExitThread();
    }

private:
    const bool m_exitThread;
};

void StopAWorkerAndExit(bool exitThread) {
    MutexUsingThread thread(exitThread);
    if (!thread.Start()) std::_Exit(2);
    if (!thread.RequestStop() || !thread.WaitForStop()) std::_Exit(2);
    std::exit(0);
}

// The process's end waits for the thread of a worker whose owner saw it stop: a thread still on
// its way out while the process is taken down is torn half way (the leak check at exit reports
// its thread-local blocks).
TEST(ThreadAtExit, AStoppedWorkersThreadHasEndedBeforeTheProcessEnds) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool exitThread : {false, true}) {
        SCOPED_TRACE(exitThread ? "the worker ends its thread" : "the worker returns");
        EXPECT_EXIT(StopAWorkerAndExit(exitThread), ::testing::ExitedWithCode(0), "worker thread ended");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
