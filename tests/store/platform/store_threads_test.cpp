// The Store edition's workers run as thread-pool work items; what the pool refuses leaves the
// thread idle.
#include <compat_winrt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "core_test_objects.h"

namespace {

class CountingThread : public neb::NEBThread {
public:
    void Run() override {
        ++runs;
        while (!StopRequested()) std::this_thread::yield();
    }
    std::atomic<int> runs{0};
};

class StoreThreads : public ::testing::Test {
protected:
    void TearDown() override {
        compat_winrt_wait_idle();
        compat_winrt_reset();
    }
};

TEST_F(StoreThreads, WorkerIsAPoolWorkItem) {
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Start());  // running already: no second work item
    EXPECT_EQ(compat_winrt_work_items_started(), 1u);
    EXPECT_TRUE(thread.RequestStop());
    EXPECT_TRUE(thread.WaitForStop());
    compat_winrt_wait_idle();
    EXPECT_EQ(thread.runs, 1);
    // Started again: a new work item.
    ASSERT_TRUE(thread.Start());
    thread.RequestStop();
    thread.WaitForStop();
    EXPECT_EQ(compat_winrt_work_items_started(), 2u);
}

TEST_F(StoreThreads, RefusedPoolCallLeavesTheThreadIdle) {
    compat_failure_rule rule;
    rule.result = E_OUTOFMEMORY;
    rule.times = 1;
    compat_winrt_fail_run(rule);
    CountingThread thread;
    coretest::TraceCapture trace;
    EXPECT_FALSE(thread.Start());
    EXPECT_EQ(compat_winrt_work_items_started(), 0u);
    EXPECT_EQ(thread.runs, 0);
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(trace.lines[0].scope, L"NEBThread");
    // Idle: stop and wait return at once, and a later start works.
    EXPECT_TRUE(thread.RequestStop());
    EXPECT_TRUE(thread.WaitForStop());
    ASSERT_TRUE(thread.Start());
    thread.RequestStop();
    EXPECT_TRUE(thread.WaitForStop());
    EXPECT_EQ(thread.runs, 1);
}

}  // namespace
