// A child made by fork() without exec after the parent's callback worker ran: the child's
// completion handlers run on a worker of its own.
#include <compat_winrt.h>
#include <gtest/gtest.h>
#include <roapi.h>
#include <windows.system.threading.h>

#include <atomic>

#include "fork_while_busy.h"
#include "winrt_test_helpers.h"

namespace {

using ABI::Windows::Foundation::AsyncStatus;
using ABI::Windows::Foundation::IAsyncAction;
using ABI::Windows::Foundation::IAsyncActionCompletedHandler;
using ABI::Windows::System::Threading::IThreadPoolStatics;
using ABI::Windows::System::Threading::IWorkItemHandler;
using ABI::Windows::System::Threading::WorkItemPriority_Normal;
using platformtest::ForkGate;
using platformtest::ForkWhileBusy;

class NoWork : public winrt_test::Delegate<IWorkItemHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction*) override { return S_OK; }
};

class Completion : public winrt_test::Delegate<IAsyncActionCompletedHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction*, AsyncStatus) override {
        ++completions;
        return S_OK;
    }
    std::atomic<int> completions{0};
};

// One work item run, its completion handler waited for; false when it did not complete.
bool CompleteOneItem() {
    IThreadPoolStatics* pool = winrt_test::Factory<IThreadPoolStatics>(RuntimeClass_Windows_System_Threading_ThreadPool);
    if (!pool) return false;
    NoWork work;
    Completion completion;
    IAsyncAction* action = nullptr;
    bool completed = pool->RunWithPriorityAsync(&work, WorkItemPriority_Normal, &action) == S_OK &&
                     action->put_Completed(&completion) == S_OK;
    compat_winrt_wait_idle();
    completed = completed && completion.completions.load() == 1;
    if (action) action->Release();
    pool->Release();
    return completed;
}

TEST(ForkThreadPool, ChildsCompletionHandlerRunsOnAWorkerOfItsOwn) {
    if (!platformtest::kChildThreadsCheckable) GTEST_SKIP() << "a child's new thread ends it under its sanitizer";
    ASSERT_TRUE(CompleteOneItem());
    ForkGate gate;
    EXPECT_EQ("", ForkWhileBusy(gate, [&] { gate.Hold(); }, [] {
                  if (!CompleteOneItem()) platformtest::EndChild(2);
              }));
}

}  // namespace
