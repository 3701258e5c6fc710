// Kernel-object handles and the lock classes over them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sync.h"
#include "platform/test_hooks.h"
#include "wait_for.h"

namespace {

// Waits that must succeed: bounded as a slow answer is, by the test's own time limit.
const uint32_t kLongWaitMs = neb_test::kSlowAnswerLimitMs;

// Runs fn on another thread and returns its result.
template <class Fn>
bool OnOtherThread(Fn fn) {
    bool result = false;
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

// Waits until ready() holds, as long as a slow answer may take; returns it.
template <class Ready>
bool Eventually(Ready ready) {
    return neb_test::WaitFor(ready);
}

// Blocks until `count` threads are inside a wait on the event, so a set cannot come too early.
void AwaitWaiters(void* event, uint32_t count) {
    ASSERT_TRUE(Eventually([&] { return neb::posix::EventWaiterCount(event) == count; }))
        << "waiters never arrived";
}

// ---- events ----------------------------------------------------------------------------------

TEST(EventHandle, OnlyExactlyOneCountsAsTrue) {
    struct Row {
        int32_t initial;
        int32_t manual;
        bool signalledAtFirst;
        bool signalledAfterWait;
    } rows[] = {
        {1, 1, true, true},   // manual reset stays signalled
        {1, 0, true, false},  // auto reset is consumed by the wait
        {2, 1, false, false}, // 2 is not "true"
        {1, 2, true, false},  // 2 is not "true": auto reset
        {0, 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.initial << "," << r.manual);
        void* e = neb_create_event(r.initial, r.manual, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(neb_wait_for_event(e, 0), r.signalledAtFirst);
        EXPECT_EQ(neb_wait_for_event(e, 0), r.signalledAfterWait);
        EXPECT_TRUE(neb_delete_event(e));
    }
}

TEST(EventHandle, TimeoutWaitCountsTheTimeoutAsSuccess) {
    void* e = neb_create_event(0, 1, nullptr);
    ASSERT_NE(e, nullptr);
    const int64_t t0 = neb_high_precision_clock();
    EXPECT_TRUE(neb_wait_for_event_timeout(e, 10));
    EXPECT_GE(neb_high_precision_clock() - t0, 10 * 10000);
    EXPECT_FALSE(neb_wait_for_event(e, 10));
    EXPECT_TRUE(neb_wait_for_event_timeout(e, 0));
    EXPECT_FALSE(neb_wait_for_event(e, 0));
    EXPECT_TRUE(neb_set_event(e));
    EXPECT_TRUE(neb_wait_for_event(e, INFINITE));
    EXPECT_TRUE(neb_reset_event(e));
    EXPECT_FALSE(neb_wait_for_event(e, 0));
    EXPECT_TRUE(neb_delete_event(e));
}

TEST(EventHandle, BadHandlesFailWithoutHarm) {
    void* sem = neb_create_semaphore(1, 1, nullptr);
    for (void* h : {static_cast<void*>(nullptr), sem}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(neb_set_event(h));
        EXPECT_FALSE(neb_reset_event(h));
        EXPECT_FALSE(neb_wait_for_event(h, 0));
        EXPECT_FALSE(neb_wait_for_event_timeout(h, 0));
        EXPECT_FALSE(neb_delete_event(h));
    }
    EXPECT_TRUE(neb_delete_semaphore(sem));
    EXPECT_EQ(neb_create_event(1, 1, L"Global\\named"), nullptr);
}

TEST(EventHandle, InfiniteWaitEndsWhenSetFromAnotherThread) {
    void* e = neb_create_event(0, 0, nullptr);
    std::thread setter([e] {
        AwaitWaiters(e, 1);
        neb_set_event(e);
    });
    EXPECT_TRUE(neb_wait_for_event(e, INFINITE));
    setter.join();
    EXPECT_FALSE(neb_wait_for_event(e, 0)) << "the release was consumed";
    neb_delete_event(e);
}

// A set followed at once by a reset still releases every thread that was waiting (manual
// reset), or exactly one of them (auto reset).
TEST(EventHandle, SetThenResetReleasesTheThreadsAlreadyWaiting) {
    constexpr uint32_t kWaiters = 4;
    struct Row {
        int32_t manual;
        uint32_t releasedBySetReset;
    } rows[] = {{1, kWaiters}, {0, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.manual ? "manual reset" : "auto reset");
        void* e = neb_create_event(0, r.manual, nullptr);
        std::atomic<uint32_t> released{0};
        std::vector<std::thread> waiters;
        for (uint32_t i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&] {
                if (neb_wait_for_event(e, kLongWaitMs)) ++released;
            });
        }
        AwaitWaiters(e, kWaiters);
        EXPECT_TRUE(neb_set_event(e));
        EXPECT_TRUE(neb_reset_event(e));
        EXPECT_TRUE(Eventually([&] { return released == r.releasedBySetReset; }));
        // The others are still waiting; one set each releases them.
        EXPECT_EQ(neb::posix::EventWaiterCount(e), kWaiters - r.releasedBySetReset);
        for (uint32_t i = r.releasedBySetReset; i < kWaiters; ++i) EXPECT_TRUE(neb_set_event(e));
        for (auto& t : waiters) t.join();
        EXPECT_EQ(released.load(), kWaiters);
        EXPECT_FALSE(neb_wait_for_event(e, 0));
        neb_delete_event(e);
    }
}

TEST(EventHandle, AutoResetSetWithoutWaitersStaysSignalledForOne) {
    void* e = neb_create_event(0, 0, nullptr);
    EXPECT_TRUE(neb_set_event(e));
    EXPECT_TRUE(neb_set_event(e));  // a second set on a signalled event adds nothing
    EXPECT_TRUE(neb_wait_for_event(e, 0));
    EXPECT_FALSE(neb_wait_for_event(e, 0));
    neb_delete_event(e);
}

TEST(Event, LockAndLockTimeout) {
    neb::NEBEvent e(false, false, nullptr);
    EXPECT_TRUE(e.LockTimeout(10));
    EXPECT_FALSE(e.Lock(10));
    EXPECT_TRUE(e.Unlock());
    EXPECT_TRUE(e.SetEvent());
    EXPECT_TRUE(e.Lock(0));
    EXPECT_FALSE(e.Lock(0));
    EXPECT_TRUE(e.SetEvent());
    EXPECT_TRUE(e.ResetEvent());
    EXPECT_FALSE(e.Lock(0));

    neb::NEBEvent named(true, true, L"named");
    EXPECT_FALSE(named.Lock(0));
    EXPECT_FALSE(named.LockTimeout(0)) << "a wait on no object fails";
    EXPECT_FALSE(named.SetEvent());
}

// ---- semaphores ------------------------------------------------------------------------------

TEST(SemaphoreHandle, MaximumZeroIsNullAndAlwaysAvailable) {
    EXPECT_EQ(neb_create_semaphore(0, 0, nullptr), nullptr);
    EXPECT_TRUE(neb_wait_for_semaphore(nullptr, 0));
    EXPECT_TRUE(neb_release_semaphore(nullptr, 1, nullptr));
    EXPECT_TRUE(neb_delete_semaphore(nullptr));
}

TEST(SemaphoreHandle, InvalidCountsMakeNothing) {
    struct Row {
        int32_t initial;
        int32_t maximum;
    } rows[] = {{0, -1}, {-1, 3}, {4, 3}, {INT32_MIN, INT32_MIN}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.initial << "/" << r.maximum);
        EXPECT_EQ(neb_create_semaphore(r.initial, r.maximum, nullptr), nullptr);
    }
    EXPECT_EQ(neb_create_semaphore(1, 1, L"named"), nullptr);
}

TEST(SemaphoreHandle, ReleasePastTheMaximumFailsAndChangesNothing) {
    void* s = neb_create_semaphore(1, 3, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t previous = -1;
    EXPECT_TRUE(neb_release_semaphore(s, 2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(neb_release_semaphore(s, 1, &previous));
    EXPECT_FALSE(neb_release_semaphore(s, INT32_MAX, nullptr));
    EXPECT_FALSE(neb_release_semaphore(s, 0, nullptr));
    EXPECT_FALSE(neb_release_semaphore(s, -1, nullptr));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(neb_wait_for_semaphore(s, 0)) << i;
    EXPECT_FALSE(neb_wait_for_semaphore(s, 0));
    EXPECT_TRUE(neb_release_semaphore(s, 1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_TRUE(neb_delete_semaphore(s));
}

TEST(SemaphoreHandle, WaitEndsWhenAnotherThreadReleases) {
    void* s = neb_create_semaphore(0, 1, nullptr);
    std::thread releaser([s] { neb_release_semaphore(s, 1, nullptr); });
    EXPECT_TRUE(neb_wait_for_semaphore(s, INFINITE));
    releaser.join();
    EXPECT_FALSE(neb_wait_for_semaphore(s, 0));
    neb_delete_semaphore(s);
}

TEST(Semaphore, MaximumZeroIsAlwaysAvailable) {
    neb::NEBSemaphore s(0, 0, nullptr);
    EXPECT_TRUE(s.Lock(0));
    EXPECT_TRUE(s.Lock(INFINITE));
    EXPECT_TRUE(s.Unlock());
}

TEST(Semaphore, CountsOneUp) {
    neb::NEBSemaphore s(0, 1, nullptr);
    EXPECT_FALSE(s.Lock(0));
    EXPECT_TRUE(s.Unlock());
    EXPECT_FALSE(s.Unlock()) << "past the maximum";
    EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
}

// A semaphore that could not be made must not turn into an unlimited one.
TEST(Semaphore, FailedCreationStaysBounded) {
    struct Row {
        int32_t initial;
        int32_t maximum;
        const wchar_t* name;
    } rows[] = {{0, -1, nullptr}, {5, 2, nullptr}, {-1, 2, nullptr}, {1, 2, L"named"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.initial << "/" << r.maximum);
        neb::NEBSemaphore s(1, 1, nullptr);
        EXPECT_TRUE(s.Lock(0));
        EXPECT_FALSE(s.Create(r.initial, r.maximum, r.name));
        EXPECT_FALSE(s.Lock(0));
        EXPECT_FALSE(s.Unlock());
        EXPECT_TRUE(s.Create(0, 0, nullptr)) << "a good Create makes it usable again";
        EXPECT_TRUE(s.Lock(0));
    }
}

TEST(Semaphore, CreateReplacesTheHeldSemaphore) {
    neb::NEBSemaphore s(0, 1, nullptr);
    EXPECT_FALSE(s.Lock(0));
    EXPECT_TRUE(s.Create(2, 2, nullptr));
    EXPECT_TRUE(s.Lock(0));
    EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
}

// Create replaces the semaphore while another thread waits on it and releases it: each call goes
// on with the semaphore it started with, which lives until that call has returned.
TEST(Semaphore, CreateWhileAnotherThreadUsesIt) {
    neb::NEBSemaphore s(1, 2, nullptr);
    std::atomic<bool> done{false};
    std::thread user([&] {
        for (int i = 0; i < 2000; ++i) {
            if (s.Lock(1)) s.Unlock();
        }
        done = true;
    });
    for (int i = 0; !done; ++i) {
        EXPECT_TRUE(s.Create(i % 2, 2, nullptr));
        std::this_thread::yield();
    }
    user.join();
    EXPECT_TRUE(s.Create(1, 1, nullptr));
    EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
}

// ---- critical sections -----------------------------------------------------------------------

TEST(CriticalSection, ReentrantForItsOwnerWithAnyTimeout) {
    neb::NEBCriticalSection cs;
    for (uint32_t timeout : {0u, 10u, INFINITE}) EXPECT_TRUE(cs.Lock(timeout)) << timeout;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(cs.Unlock()) << i;
    EXPECT_TRUE(OnOtherThread([&] { return cs.Lock(0) && cs.Unlock(); }));
}

TEST(CriticalSection, GuardsACounterAcrossThreads) {
    neb::NEBCriticalSection cs;
    int64_t counter = 0;  // deliberately not atomic: the section guards it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                neb::NEBLock outer(&cs, INFINITE);
                neb::NEBLock inner(&cs, INFINITE);  // re-entered by the same thread
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 5000);
}

TEST(CriticalSectionHandle, NullAndForeignHandlesFail) {
    void* e = neb_create_event(0, 0, nullptr);
    for (void* h : {static_cast<void*>(nullptr), e}) {
        EXPECT_FALSE(neb_enter_critical_section(h));
        EXPECT_FALSE(neb_leave_critical_section(h));
        EXPECT_FALSE(neb_delete_critical_section(h));
    }
    neb_delete_event(e);
}

// ---- mutexes ---------------------------------------------------------------------------------

TEST(MutexHandle, InitialOwnerOnlyWhenExactlyOne) {
    struct Row {
        int32_t owned;
        bool heldByCreator;
    } rows[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.owned);
        void* m = neb_create_mutex(r.owned, nullptr);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(OnOtherThread([m] {
                      bool got = neb_wait_for_mutex(m, 0);
                      if (got) neb_release_mutex(m);
                      return got;
                  }),
                  !r.heldByCreator);
        EXPECT_EQ(neb_release_mutex(m), r.heldByCreator);
        EXPECT_TRUE(neb_delete_mutex(m));
    }
}

TEST(MutexHandle, RecursiveAndReleasedOnlyByItsOwner) {
    void* m = neb_create_mutex(0, nullptr);
    EXPECT_TRUE(neb_wait_for_mutex(m, 0));
    EXPECT_TRUE(neb_wait_for_mutex(m, INFINITE));
    EXPECT_FALSE(OnOtherThread([m] { return neb_release_mutex(m); })) << "not the owner";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_FALSE(OnOtherThread([m] { return neb_wait_for_mutex(m, 10); })) << "still held once";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_FALSE(neb_release_mutex(m)) << "not held any more";
    EXPECT_TRUE(OnOtherThread([m] { return neb_wait_for_mutex(m, 0) && neb_release_mutex(m); }));
    EXPECT_TRUE(neb_delete_mutex(m));
}

TEST(MutexHandle, WaiterGetsTheMutexWhenTheOwnerReleasesIt) {
    void* m = neb_create_mutex(1, nullptr);
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        EXPECT_TRUE(neb_wait_for_mutex(m, kLongWaitMs));
        EXPECT_TRUE(neb_release_mutex(m));
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_TRUE(neb_release_mutex(m));
    waiter.join();
    neb_delete_mutex(m);
}

// An owner that ends without releasing abandons the mutex: the next wait reports failure and
// the one after it gets the mutex.
TEST(MutexHandle, AbandonedMutexFailsOneWaitThenWorks) {
    void* m = neb_create_mutex(0, nullptr);
    std::thread owner([m] { EXPECT_TRUE(neb_wait_for_mutex(m, 0)); });
    owner.join();
    EXPECT_FALSE(neb_wait_for_mutex(m, kLongWaitMs));
    EXPECT_TRUE(neb_wait_for_mutex(m, 0));
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_TRUE(neb_delete_mutex(m));
}

TEST(MutexHandle, ClosingAnOwnedHandleIsHarmless) {
    void* m = neb_create_mutex(1, nullptr);
    EXPECT_TRUE(neb_delete_mutex(m));
    std::thread other([] {
        void* m2 = neb_create_mutex(1, nullptr);
        neb_delete_mutex(m2);  // the thread then ends owning it
    });
    other.join();
}

TEST(Mutex, UnlockByAThreadThatDoesNotOwnIt) {
    neb::NEBMutex m(true, nullptr);
    EXPECT_FALSE(OnOtherThread([&] { return m.Unlock(); }));
    EXPECT_FALSE(OnOtherThread([&] { return m.Lock(0); }));
    EXPECT_TRUE(m.Unlock());
    EXPECT_FALSE(m.Unlock());
}

// ---- hand-off and life of the objects ---------------------------------------------------------

// One kind of object that a release hands to a waiting thread: made taken by the calling thread
// (owned, no count left, not signalled).
struct HandOffKind {
    const char* name;
    void* (*make)();
    bool (*take)(void*, uint32_t);
    bool (*give)(void*);
    uint32_t (*waiters)(void*);
    bool (*close)(void*);
};

const HandOffKind kHandOffKinds[] = {
    {"mutex", [] { return neb_create_mutex(1, nullptr); }, neb_wait_for_mutex, neb_release_mutex,
     neb::posix::MutexWaiterCount, neb_delete_mutex},
    {"semaphore", [] { return neb_create_semaphore(0, 1, nullptr); }, neb_wait_for_semaphore,
     [](void* s) { return neb_release_semaphore(s, 1, nullptr); }, neb::posix::SemaphoreWaiterCount,
     neb_delete_semaphore},
    {"auto-reset event", [] { return neb_create_event(0, 0, nullptr); }, neb_wait_for_event, neb_set_event,
     neb::posix::EventWaiterCount, neb_delete_event},
};

// A release goes to the thread already waiting: the releaser, trying at once to take the object
// back, finds it gone, however late the waiter wakes on its core.
TEST(SyncHandOff, AReleaseGoesToTheThreadAlreadyWaiting) {
    for (const HandOffKind& kind : kHandOffKinds) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << kind.name << ", round " << round);
            void* object = kind.make();
            ASSERT_NE(object, nullptr);
            std::atomic<bool> got{false};
            std::atomic<bool> checked{false};
            std::thread waiter([&] {
                got = kind.take(object, kLongWaitMs);
                // A mutex stays owned by the waiter until the releaser has tried to take it back.
                if (got && kind.take == neb_wait_for_mutex) {
                    Eventually([&] { return checked.load(); });
                    neb_release_mutex(object);
                }
            });
            ASSERT_TRUE(Eventually([&] { return kind.waiters(object) == 1; })) << "the waiter never came";
            ASSERT_TRUE(kind.give(object));
            const bool takenBack = kind.take(object, 0);
            checked = true;
            waiter.join();
            EXPECT_FALSE(takenBack) << "the releaser took it back from the thread that waited";
            EXPECT_TRUE(got);
            if (takenBack && kind.take == neb_wait_for_mutex) neb_release_mutex(object);
            EXPECT_TRUE(kind.close(object));
        }
    }
}

// Two releases while two threads wait give one to each, in their order of arrival; and a set
// with nobody waiting stays for the next waiter alone.
TEST(SyncHandOff, ReleasesGoToTheWaitersInTheirOrder) {
    void* semaphore = neb_create_semaphore(0, 2, nullptr);
    std::atomic<int> order{0};
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::thread early([&] {
        EXPECT_TRUE(neb_wait_for_semaphore(semaphore, kLongWaitMs));
        first = ++order;
    });
    ASSERT_TRUE(Eventually([&] { return neb::posix::SemaphoreWaiterCount(semaphore) == 1; }));
    std::thread late([&] {
        EXPECT_TRUE(neb_wait_for_semaphore(semaphore, kLongWaitMs));
        second = ++order;
    });
    ASSERT_TRUE(Eventually([&] { return neb::posix::SemaphoreWaiterCount(semaphore) == 2; }));
    int32_t previous = -1;
    ASSERT_TRUE(neb_release_semaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 0);
    ASSERT_TRUE(Eventually([&] { return first != 0 || second != 0; }));
    EXPECT_EQ(first.load(), 1) << "the thread that came first is served first";
    EXPECT_EQ(second.load(), 0);
    EXPECT_TRUE(neb_release_semaphore(semaphore, 2, &previous)) << "one to the waiter, one left";
    late.join();
    early.join();
    EXPECT_EQ(second.load(), 2);
    EXPECT_TRUE(neb_wait_for_semaphore(semaphore, 0)) << "the count no waiter took";
    EXPECT_FALSE(neb_wait_for_semaphore(semaphore, 0));
    EXPECT_TRUE(neb_delete_semaphore(semaphore));
}

// An object stays alive while a thread waits on it: closing its handle meanwhile lets the wait
// end by its time-out, and frees nothing the waiter still uses.
// The waiter's time-out is what ends its wait, so it is short. On a loaded machine this thread
// may not get to look while the waiter waits, or may close only after the wait has ended: that
// round proves nothing, and is tried again with a time-out twice as long, up to a slow answer.
TEST(SyncHandOff, ClosingTheHandleLeavesAWaiterItsObject) {
    std::vector<HandOffKind> kinds(std::begin(kHandOffKinds), std::end(kHandOffKinds));
    kinds.push_back({"manual-reset event", [] { return neb_create_event(0, 1, nullptr); }, neb_wait_for_event,
                     neb_set_event, neb::posix::EventWaiterCount, neb_delete_event});
    for (const HandOffKind& kind : kinds) {
        bool closedWhileWaiting = false;
        for (uint32_t timeoutMs = 100; !closedWhileWaiting && timeoutMs <= kLongWaitMs; timeoutMs *= 2) {
            SCOPED_TRACE(testing::Message() << kind.name << ", time-out " << timeoutMs << " ms");
            void* object = kind.make();
            ASSERT_NE(object, nullptr);
            bool got = true;
            std::atomic<bool> closed{false};
            std::atomic<bool> ended{false};
            std::thread waiter([&] {
                got = kind.take(object, timeoutMs);
                // Seen only when the close had returned before the wait ended.
                closedWhileWaiting = closed.load();
                ended = true;
            });
            // Waiting, or its wait already over: the handle may be closed either way, never
            // before the waiter has taken the object into its wait.
            const bool came = Eventually([&] { return kind.waiters(object) == 1 || ended; });
            if (!came) waiter.join();  // its wait ends by its time-out once it gets to run
            EXPECT_TRUE(kind.close(object));
            closed = true;
            if (came) waiter.join();
            ASSERT_TRUE(came) << "the waiter did not get to its wait in " << neb_test::kSlowAnswerLimit.count()
                              << " s";
            EXPECT_FALSE(got) << "nothing could signal it any more";
        }
        EXPECT_TRUE(closedWhileWaiting) << kind.name << ": no wait outlasted the close";
    }
}

// ---- NEBLock ---------------------------------------------------------------------------------

TEST(SyncLock, OnNullLocksNothing) {
    neb::NEBLock lock(nullptr, INFINITE);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.Unlock());
}

TEST(SyncLock, OnAMutexHeldElsewhereWithTimeoutZero) {
    neb::NEBMutex m(false, nullptr);
    std::atomic<int> step{0};
    std::thread holder([&] {
        EXPECT_TRUE(m.Lock(0));
        step = 1;
        while (step != 2) std::this_thread::yield();
        EXPECT_TRUE(m.Unlock()) << "still held: the failed lock released nothing";
    });
    while (step != 1) std::this_thread::yield();
    {
        neb::NEBLock lock(&m, 0);
        EXPECT_FALSE(lock.IsLocked());
    }
    step = 2;
    holder.join();
}

TEST(SyncLock, AfterUnlockDestructionReleasesNothingMore) {
    neb::NEBMutex m(true, nullptr);  // held once by this thread
    {
        neb::NEBLock lock(&m, INFINITE);  // held twice
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(lock.IsLocked());
    }
    EXPECT_FALSE(OnOtherThread([&] { return m.Lock(0); })) << "the first hold remains";
    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(OnOtherThread([&] { return m.Lock(0) && m.Unlock(); }));
}

TEST(SyncLock, DestructionReleasesWhatItHolds) {
    neb::NEBSemaphore s(1, 1, nullptr);
    {
        neb::NEBLock lock(&s, 0);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_FALSE(s.Lock(0));
    }
    EXPECT_TRUE(s.Lock(0));
}

// ---- NEBPreciseWaiter ------------------------------------------------------------------------

TEST(SyncPreciseWaiter, WaitsAtLeastTheDuration) {
    neb::NEBPreciseWaiter waiter;
    for (int64_t duration : {int64_t{0}, int64_t{-5}, int64_t{20 * 10000}}) {
        SCOPED_TRACE(duration);
        const int64_t t0 = neb_high_precision_clock();
        const int64_t elapsed = waiter.Wait(duration);
        EXPECT_GE(elapsed, duration);
        EXPECT_GT(elapsed, 0) << "at least one step";
        EXPECT_LE(elapsed, neb_high_precision_clock() - t0);
    }
}

}  // namespace
