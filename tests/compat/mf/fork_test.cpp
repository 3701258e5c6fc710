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

// One event through a queue of its own, its callback waited for.
void DeliverOneEvent() {
    IMFMediaEventQueue* queue = nullptr;
    if (MFCreateEventQueue(&queue) != S_OK) _exit(3);
    RecordingCallback callback;
    if (queue->BeginGetEvent(&callback, nullptr) != S_OK) _exit(4);
    if (queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr) != S_OK) _exit(5);
    compat_mf_wait_for_callbacks();
    if (callback.invocations.load() != 1) _exit(6);
    queue->Shutdown();
    queue->Release();
}

std::string ForkAfterTheWorkerRan(const std::function<void()>& child, ChildEnd end) {
    DeliverOneEvent();
    ForkGate gate;
    return ForkWhileBusy(gate, [&] { gate.Hold(); }, child, end);
}

TEST(ForkThreadMediaEvents, ChildDeliversAnEventOnAWorkerOfItsOwn) {
    EXPECT_EQ("", ForkAfterTheWorkerRan(&DeliverOneEvent, ChildEnd::kQuick));
}

TEST(ForkThreadMediaEvents, ChildsExitJoinsNoThreadOfTheParent) {
    EXPECT_EQ("", ForkAfterTheWorkerRan([] {}, ChildEnd::kExit));
}

// The worker's lock (the worker begins with it) held at the fork, as a post holds it.
TEST(ForkThreadMediaEvents, ChildPostsAnEventWhileAParentThreadPosts) {
    DeliverOneEvent();
    auto* lock = static_cast<std::mutex*>(
        platformtest::LocalObject("libmfplat.so", "_ZZN9compat_mf12_GLOBAL__N_19TheWorkerEvE6worker"));
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ("", platformtest::ForkWhileHeld(*lock, &DeliverOneEvent));
}

}  // namespace
