// Named mutexes across processes: a holder program started as a second process, and names that
// must stay inside the lock folder. Every test has a lock folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "child_process.h"
#include "platform/sync.h"
#include "platform/test_hooks.h"
#include "test_support.h"
#include "wait_for.h"

namespace {

// Waits that must succeed: bounded as a slow answer is, by the test's own time limit.
const uint32_t kLongWaitMs = neb_test::kSlowAnswerLimitMs;

// Every test has a lock folder of its own.
class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_lockFolder.path().empty()); }

    // The files in the lock folder.
    size_t LockFiles() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_lockFolder.path())) {
            (void)entry;
            ++count;
        }
        return count;
    }

    platformtest::LockFolder m_lockFolder;
    const std::filesystem::path& m_locks = m_lockFolder.path();
};

// The holder program as a child process.
class Holder : public platformtest::ChildProcess {
public:
    Holder() : ChildProcess(NEB_NAMED_MUTEX_HOLDER) {}
};

class NamedMutexProcesses : public NamedMutexTest {};
class NamedMutexNames : public NamedMutexTest {};

TEST_F(NamedMutexProcesses, MadeByOneProcessIsOpenedByTheOther) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 0 Global\\castrel owner"), "handle");
    void* opened = neb_open_mutex(L"Global\\castrel owner");
    EXPECT_NE(opened, nullptr);
    {
        neb::NEBMutex viaClass(false, L"Global\\castrel owner", true);
        EXPECT_TRUE(viaClass.Lock(kLongWaitMs)) << "opened through the class";
        EXPECT_TRUE(viaClass.Unlock());
    }
    EXPECT_TRUE(neb_delete_mutex(opened));

    // And the other way round.
    void* made = neb_create_mutex(0, L"second");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(holder.Ask("open second"), "handle");
    EXPECT_EQ(holder.Ask("close"), "true");
    EXPECT_TRUE(neb_delete_mutex(made));
}

TEST_F(NamedMutexProcesses, OwnershipExcludesTheOtherProcessUntilReleased) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 1 owner"), "handle");
    // Created again here: it exists, so it is opened and not taken, although that was asked.
    void* m = neb_create_mutex(1, L"owner");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(neb_release_mutex(m)) << "not taken at creation";
    EXPECT_FALSE(neb_wait_for_mutex(m, 0));
    EXPECT_FALSE(neb_wait_for_mutex(m, 20));

    // A waiter here gets it once the holder releases it.
    bool got = false;
    std::thread waiter([&] { got = neb_wait_for_mutex(m, kLongWaitMs); if (got) got = neb_release_mutex(m); });
    EXPECT_EQ(holder.Ask("unlock"), "true");
    waiter.join();
    EXPECT_TRUE(got);

    ASSERT_TRUE(neb_wait_for_mutex(m, 0));
    EXPECT_TRUE(neb_wait_for_mutex(m, 0)) << "recursive for its owner";
    EXPECT_EQ(holder.Ask("lock 0"), "false");
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_EQ(holder.Ask("lock 0"), "false") << "still held once";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_EQ(holder.Ask("lock " + std::to_string(kLongWaitMs)), "true");
    EXPECT_TRUE(neb_delete_mutex(m));
}

// The waiters of every process stand in one line: a thread of another process gets the mutex
// within a release or two, however busy this process's own threads keep it.
TEST_F(NamedMutexProcesses, AWaiterOfAnotherProcessGetsItBetweenThisProcesssBusyThreads) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    void* m = neb_create_mutex(0, L"busy");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(holder.Ask("open busy"), "handle");
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> cycles{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < 2; ++t) {
        busy.emplace_back([&] {
            while (!stop.load()) {
                if (!neb_wait_for_mutex(m, 100)) continue;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                neb_release_mutex(m);
                cycles.fetch_add(1);
            }
        });
    }
    EXPECT_TRUE(neb_test::WaitFor([&] { return cycles.load() > 20; })) << "the threads here cycle";
    EXPECT_EQ(holder.Ask("lock " + std::to_string(kLongWaitMs)), "true");
    EXPECT_EQ(holder.Ask("unlock"), "true");
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_TRUE(neb_delete_mutex(m));
}

// A new name created owned is owned by its creator before another thread, of this process or of
// another, can open it: whoever opens it the moment it exists finds it taken, and the creator's
// release succeeds.
TEST_F(NamedMutexProcesses, CreatedOwnedIsTheCreatorsBeforeAnyoneCanOpenIt) {
    constexpr int kRounds = 300;
    {
        SCOPED_TRACE("another process");
        Holder holder;
        ASSERT_TRUE(holder.Running());
        holder.Send("grab " + std::to_string(kRounds) + " c-");
        int taken = 0, notReleased = 0;
        for (int i = 0; i < kRounds; ++i) {
            void* m = neb_create_mutex(1, (L"c-" + std::to_wstring(i)).c_str());
            const std::string answer = m ? holder.Answer() : std::string();
            if (m) {
                taken += answer == "true";
                notReleased += !neb_release_mutex(m);
                EXPECT_TRUE(neb_delete_mutex(m));
            }
            if (answer != "true" && answer != "false") {
                ADD_FAILURE() << "round " << i << ": " << (m ? "the other process answered \"" + answer + "\"" : "no mutex made");
                holder.Kill();  // it would look for every later name in vain
                break;
            }
        }
        if (holder.Running()) {
            EXPECT_EQ(holder.Answer(), "done");
        }
        EXPECT_EQ(taken, 0) << "taken by the other process in " << kRounds << " rounds";
        EXPECT_EQ(notReleased, 0) << "not the creator's in " << kRounds << " rounds";
    }
    {
        SCOPED_TRACE("another thread");
        std::atomic<int> round{-1};
        std::atomic<int> tried{-1};
        std::atomic<int> taken{0};
        std::atomic<bool> quit{false};  // the rounds ended early: the opener stops looking
        std::thread opener([&] {
            for (int i = 0; i < kRounds && !quit; ++i) {
                const std::wstring name = L"b-" + std::to_wstring(i);
                void* m = nullptr;
                const bool opened = neb_test::WaitFor(
                    [&] { return quit || (round.load() >= i && (m = neb_open_mutex(name.c_str())) != nullptr); },
                    neb_test::kSlowAnswerLimit, std::chrono::microseconds(0)) && m;
                if (opened && neb_wait_for_mutex(m, 0)) {
                    taken.fetch_add(1);
                    neb_release_mutex(m);
                }
                if (m) neb_delete_mutex(m);
                tried = i;
                if (!opened) return;
            }
        });
        int notReleased = 0;
        for (int i = 0; i < kRounds; ++i) {
            round = i;
            void* m = neb_create_mutex(1, (L"b-" + std::to_wstring(i)).c_str());
            if (!m) {
                ADD_FAILURE() << "no mutex made in round " << i;
                break;
            }
            const bool answered = neb_test::WaitFor([&] { return tried.load() >= i; }, neb_test::kSlowAnswerLimit,
                                                    std::chrono::microseconds(0));
            notReleased += !neb_release_mutex(m);
            EXPECT_TRUE(neb_delete_mutex(m));
            if (!answered) {
                ADD_FAILURE() << "the other thread did not open the name of round " << i;
                break;
            }
        }
        quit = true;
        opener.join();
        EXPECT_EQ(taken.load(), 0) << "taken by the other thread in " << kRounds << " rounds";
        EXPECT_EQ(notReleased, 0) << "not the creator's in " << kRounds << " rounds";
    }
}

// Closing a handle never releases the mutex: while its owner thread lives, the other process
// waits in vain; once the thread ends, the other process's next wait reports the abandonment, once,
// and the wait after it takes the mutex. Also when the thread ends still holding a handle, and
// whichever process waits next, this process (after the other took and released it) sees no
// abandonment again.
TEST_F(NamedMutexProcesses, AnAbandonmentIsReportedOnceByTheNextWaitOfAnyProcess) {
    for (bool closedFirst : {true, false}) {
        SCOPED_TRACE(closedFirst ? "owner closed its handle first" : "owner kept its handle");
        Holder holder;
        ASSERT_TRUE(holder.Running());
        void* m = neb_create_mutex(0, L"left owned");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(holder.Ask("open left owned"), "handle");
        std::atomic<int> step{0};
        std::thread owner([&] {
            EXPECT_TRUE(neb_wait_for_mutex(m, 0));
            if (closedFirst) {
                EXPECT_TRUE(neb_delete_mutex(m));
            }
            step = 1;
            neb_test::WaitFor([&] { return step.load() == 2; });
        });
        EXPECT_TRUE(neb_test::WaitFor([&] { return step.load() == 1; })) << "the owner thread did not run";
        EXPECT_EQ(holder.Ask("lock 200"), "false") << "still owned by a live thread";
        step = 2;
        owner.join();
        EXPECT_EQ(holder.Ask("lock 0"), "false") << "the abandonment, reported";
        EXPECT_EQ(holder.Ask("lock 0"), "true") << "reported once";
        EXPECT_EQ(holder.Ask("unlock"), "true");
        if (!closedFirst) {
            EXPECT_TRUE(neb_wait_for_mutex(m, 0)) << "already reported in the other process";
            EXPECT_TRUE(neb_release_mutex(m));
            EXPECT_TRUE(neb_delete_mutex(m));
        }
        EXPECT_EQ(holder.Ask("close"), "true");
    }
}

// A process that dies frees the mutex for the next waiter, whether it owned it or stood in line
// (where a release would otherwise hand the mutex to it), and a waiter that is waiting already gets it.
TEST_F(NamedMutexProcesses, ADeadProcessNeitherKeepsNorIsHandedTheMutex) {
    {
        SCOPED_TRACE("a dead owner, while a thread here waits");
        Holder holder;
        ASSERT_TRUE(holder.Running());
        ASSERT_EQ(holder.Ask("create 1 dead owner"), "handle");
        void* m = neb_open_mutex(L"dead owner");
        ASSERT_NE(m, nullptr);
        std::atomic<bool> got{false};
        std::thread waiter([&] {
            got = neb_wait_for_mutex(m, kLongWaitMs);
            if (got) neb_release_mutex(m);
        });
        EXPECT_TRUE(neb_test::WaitFor([&] { return neb::posix::MutexWaiterCount(m) == 1; }))
            << "the waiter here is not in the mutex's line";
        holder.Kill();
        waiter.join();
        EXPECT_TRUE(got.load());
        EXPECT_TRUE(neb_delete_mutex(m));
    }
    {
        SCOPED_TRACE("a dead waiter, first in line");
        Holder holder;
        ASSERT_TRUE(holder.Running());
        void* m = neb_create_mutex(1, L"dead waiter");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(holder.Ask("open dead waiter"), "handle");
        holder.Send("lock 100000");
        EXPECT_TRUE(neb_test::WaitFor([&] { return neb::posix::MutexWaiterCount(m) == 1; }))
            << "the other process's waiter is not in the mutex's line";
        holder.Kill();
        EXPECT_TRUE(neb_release_mutex(m));
        bool got = false;
        std::thread([&] {
            got = neb_wait_for_mutex(m, kLongWaitMs);
            if (got) neb_release_mutex(m);
        }).join();
        EXPECT_TRUE(got);
        EXPECT_TRUE(neb_delete_mutex(m));
    }
}

// The mutex exists while some process holds a handle: after the holder closes its handle, or dies
// by SIGKILL while owning it, opening gives null, and a killed owner's ownership is released.
TEST_F(NamedMutexProcesses, GoneOnceTheHolderClosesOrIsKilled) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        Holder holder;
        ASSERT_TRUE(holder.Running());
        ASSERT_EQ(holder.Ask("create 1 held"), "handle");
        void* m = neb_open_mutex(L"held");
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(neb_wait_for_mutex(m, 0));
        if (killed) {
            holder.Kill();
            EXPECT_TRUE(neb_wait_for_mutex(m, kLongWaitMs)) << "the dead owner released it";
            EXPECT_TRUE(neb_release_mutex(m));
        } else {
            EXPECT_EQ(holder.Ask("close"), "true");
        }
        EXPECT_TRUE(neb_delete_mutex(m));
        EXPECT_EQ(neb_open_mutex(L"held"), nullptr);
        neb::NEBMutex viaClass(false, L"held", true);
        EXPECT_FALSE(viaClass.Lock(0)) << "no handle";
        if (!killed) {
            EXPECT_EQ(LockFiles(), 0u) << "the last handle removes the lock file";
        }
    }
}

TEST_F(NamedMutexProcesses, AFileLeftByAKilledHolderCountsAsAbsent) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 1 left"), "handle");
    holder.Kill();
    EXPECT_EQ(LockFiles(), 1u);
    EXPECT_EQ(neb_open_mutex(L"left"), nullptr);
    void* m = neb_create_mutex(1, L"left");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(neb_release_mutex(m)) << "created anew, so owned as asked";
    EXPECT_TRUE(neb_delete_mutex(m));
    EXPECT_EQ(LockFiles(), 0u);
}

// Inside one process every handle of a name is the same mutex.
TEST_F(NamedMutexNames, HandlesOfOneNameInOneProcessAreOneMutex) {
    void* first = neb_create_mutex(1, L"shared");
    ASSERT_NE(first, nullptr);
    void* second = neb_create_mutex(1, L"shared");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(neb_wait_for_mutex(second, 0)) << "this thread owns it already";
    EXPECT_TRUE(neb_release_mutex(second));
    bool otherGot = true;
    std::thread([&] { otherGot = neb_wait_for_mutex(second, 0); }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(neb_release_mutex(first));
    EXPECT_TRUE(neb_delete_mutex(first));
    void* third = neb_open_mutex(L"shared");
    EXPECT_NE(third, nullptr) << "the second handle still holds it";
    EXPECT_TRUE(neb_delete_mutex(second));
    if (third) {
        EXPECT_TRUE(neb_delete_mutex(third));
    }
}

TEST_F(NamedMutexNames, OpeningWithoutANameOrWithoutAHolderGivesNull) {
    EXPECT_EQ(neb_open_mutex(nullptr), nullptr);
    EXPECT_EQ(neb_open_mutex(L""), nullptr);
    EXPECT_EQ(neb_open_mutex(L"never made"), nullptr);
    EXPECT_EQ(LockFiles(), 0u) << "opening creates nothing";
    // A name too long for a file name of the lock folder is refused, not cut.
    EXPECT_EQ(neb_create_mutex(0, std::wstring(300, L'n').c_str()), nullptr);
    // Without a name the mutex is private to the handle.
    void* unnamed = neb_create_mutex(1, L"");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(neb_release_mutex(unnamed));
    EXPECT_TRUE(neb_delete_mutex(unnamed));
    EXPECT_EQ(LockFiles(), 0u);
}

// Separators and dot runs never reach outside the lock folder, and each name keeps its own file.
TEST_F(NamedMutexNames, EveryNameStaysInsideTheLockFolder) {
    const std::filesystem::path outside = m_locks.parent_path();  // holds only the lock folder
    const wchar_t* names[] = {L"..", L"../escape", L"a/b", L"a\\b", L"a%2Fb", L"/etc/passwd", L".", L"n\u00e9"};
    std::vector<void*> handles;
    for (const wchar_t* name : names) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        void* m = neb_create_mutex(1, name);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(neb_release_mutex(m)) << "a name of its own, so new and owned";
        handles.push_back(m);
    }
    EXPECT_EQ(LockFiles(), std::size(names));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1) << "only the lock folder";
    for (const auto& entry : std::filesystem::directory_iterator(m_locks))
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    for (void* m : handles) EXPECT_TRUE(neb_delete_mutex(m));
    EXPECT_EQ(LockFiles(), 0u);
}

}  // namespace
