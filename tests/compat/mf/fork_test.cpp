// A child made by fork() without exec after the parent's worker ran: the child's callbacks run on
// a worker of its own, and its end waits for no thread of the parent.
#include <compat_mf.h>
#include <gtest/gtest.h>
#include <mfapi.h>

#include <atomic>
#include <mutex>

#include "elf_symbols.h"
#include "fork_while_busy.h"
#include "test_callbacks.h"

namespace {

using platformtest::ChildEnd;
using platformtest::ForkGate;
using platformtest::ForkWhileBusy;

// One event through a queue of its own, its callback waited for; false when it did not come.
bool DeliverOneEvent() {
    IMFMediaEventQueue* queue = nullptr;
    if (MFCreateEventQueue(&queue) != S_OK) return false;
    RecordingCallback callback;
    const bool delivered = queue->BeginGetEvent(&callback, nullptr) == S_OK &&
                           queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr) == S_OK &&
                           (compat_mf_wait_for_callbacks(), callback.invocations.load() == 1);
    queue->Shutdown();
    queue->Release();
    return delivered;
}

void ChildDeliversOneEvent() {
    if (!DeliverOneEvent()) platformtest::EndChild(2);
}

std::string ForkAfterTheWorkerRan(const std::function<void()>& child, ChildEnd end) {
    if (!DeliverOneEvent()) return "the parent's event was not delivered";
    ForkGate gate;
    return ForkWhileBusy(gate, [&] { gate.Hold(); }, child, end);
}

TEST(ForkThreadMediaEvents, ChildDeliversAnEventOnAWorkerOfItsOwn) {
    if (!platformtest::kChildThreadsCheckable) GTEST_SKIP() << "a child's new thread ends it under its sanitizer";
    EXPECT_EQ("", ForkAfterTheWorkerRan(&ChildDeliversOneEvent, ChildEnd::kQuick));
}

TEST(ForkThreadMediaEvents, ChildsExitJoinsNoThreadOfTheParent) {
    if (!platformtest::kChildExitCheckable) GTEST_SKIP() << "a child's exit() fails its sanitizer's checks";
    EXPECT_EQ("", ForkAfterTheWorkerRan([] {}, ChildEnd::kExit));
}

// The worker's lock (the worker begins with it) held at the fork, as a post holds it.
TEST(ForkThreadMediaEvents, ChildPostsAnEventWhileAParentThreadPosts) {
    if (!platformtest::kChildThreadsCheckable) GTEST_SKIP() << "a child's new thread ends it under its sanitizer";
    ASSERT_TRUE(DeliverOneEvent());
    auto* lock = static_cast<std::mutex*>(
        platformtest::LocalObject("libmfplat.so", "_ZZN9compat_mf12_GLOBAL__N_19TheWorkerEvE6worker"));
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ("", platformtest::ForkWhileHeld(*lock, &ChildDeliversOneEvent));
}

}  // namespace
