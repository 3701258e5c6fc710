// Named mutexes across processes: a holder program started as a second process, children made by
// fork(), names that must stay inside the lock folder, and lock folders and files that no other
// user can reach. Every test has a lock folder of its own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "child_process.h"
#include "forked_child.h"
#include "platform/sync.h"
#include "platform/test_hooks.h"
#include "platform/trace.h"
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

    // A handle here of a new mutex of name, which the holder opens too: null when either failed.
    void* Share(const std::string& name) {
        void* m = Running() ? neb_create_mutex(0, std::wstring(name.begin(), name.end()).c_str()) : nullptr;
        if (m && Ask("open " + name) != "handle") {
            neb_delete_mutex(m);
            m = nullptr;
        }
        return m;
    }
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
    void* m = holder.Share("busy");
    ASSERT_NE(m, nullptr);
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
        void* m = holder.Share("left owned");
        ASSERT_NE(m, nullptr);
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


// ---- owners known across processes, PID namespaces, time and forks -------------------------------

// The trace lines of the calling process while it lives.
class TraceLines : public neb::NEBTraceListener {
public:
#ifdef NEB_BUILD_ENCODER
    TraceLines() { neb::NEBRegisterTraceListener(this); }
    ~TraceLines() override { neb::NEBUnregisterTraceListener(this); }
    void Write(const wchar_t*, const wchar_t* message) override { m_text += std::wstring(message) + L"\n"; }
#else
    TraceLines() {
        nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
        NEBRegisterTraceListener(this);
    }
    ~TraceLines() override { NEBUnregisterTraceListener(this); }
    void OnTrace(const wchar_t*, const wchar_t*, va_list) override {}
    void OnTraceLine(const wchar_t*, const wchar_t* line) override { m_text += std::wstring(line) + L"\n"; }
#endif
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    bool Mention(const wchar_t* words) const { return m_text.find(words) != std::wstring::npos; }

private:
    std::wstring m_text;
};

const char* YesNo(bool value) { return value ? "true" : "false"; }

bool IsSkip(const std::string& answer) { return answer.rfind("skip: ", 0) == 0; }

bool ReadText(const char* path, std::string& text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) return false;
    text.assign(buffer, static_cast<size_t>(got));
    return true;
}

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return wrote;
}

class NamedMutexOwners : public NamedMutexTest {};

// The calling thread's start time, in clock ticks since boot (field 22 of its stat line); 0 when
// unknown.
uint64_t StartTicks() {
    std::string text;
    if (!ReadText("/proc/thread-self/stat", text)) return 0;
    const size_t name = text.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22) return std::stoull(field);
    }
    return 0;
}

// A thread of another process takes the mutex and the process is killed; a thread of a living
// process that holds the name then gets the dead thread's number within the same clock tick of the
// start time, so that its number, start time and PID namespace are all the dead owner's. It takes
// the mutex as the dead owner's successor, not as a recursion of the dead owner's, and another
// thread's wait does not take it too. Both processes live in a PID namespace of their own, where
// the numbers are the test's to give; the owner thread starts as a tick begins, in a small process
// that ends at once, and rounds are made until a reuse lands in its tick.
TEST_F(NamedMutexOwners, ADeadOwnersThreadNumberGivenToALivingThreadIsNoOwnership) {
    platformtest::ForkedChild space([](platformtest::ChildLines& out) {
        // A first thread starts whatever threads the runtime adds (a sanitizer's), so that they
        // take no number meant for the test's threads.
        std::thread([] {}).join();
        std::string answer = "skip: no thread number reused within the tick of its owner's start";
        for (int round = 0; round < 50 && IsSkip(answer); ++round) {
            const std::string name = "reused " + std::to_string(round);
            void* m = nullptr;
            std::istringstream owner;
            {
                Holder dead;
                if (dead.Ask("create 0 " + name) != "handle") return out.Write("no mutex made");
                m = neb_open_mutex(std::wstring(name.begin(), name.end()).c_str());
                owner.str(dead.Ask("tick-owner"));
                dead.Kill();
            }
            pid_t ownerThread = 0;
            uint64_t ownerStarted = 0;
            if (!m || !(owner >> ownerThread >> ownerStarted)) return out.Write("no mutex made and taken");
            // The next thread made here gets the dead owner's number.
            if (!WriteText("/proc/sys/kernel/ns_last_pid", std::to_string(ownerThread - 1)))
                return out.Write("skip: the next thread number cannot be chosen");
            std::thread([&] {
                if (gettid() != ownerThread) {
                    answer = "skip: the thread number was not reused";
                    return;
                }
                if (StartTicks() != ownerStarted) return;  // another tick: another round
                const bool took = neb_wait_for_mutex(m, 0);
                bool otherTook = false;
                std::thread([&] {
                    otherTook = neb_wait_for_mutex(m, 200);
                    if (otherTook) neb_release_mutex(m);
                }).join();
                const bool released = neb_release_mutex(m);
                const bool releasedAgain = neb_release_mutex(m);
                answer = std::string("took: ") + YesNo(took) + ", another thread took: " + YesNo(otherTook) +
                         ", released: " + YesNo(released) + ", released again: " + YesNo(releasedAgain);
            }).join();
            neb_delete_mutex(m);
            if (answer == "skip: the thread number was not reused") break;
        }
        out.Write(answer);
    }, true);
    const std::string answer = space.Answer();
    if (IsSkip(answer)) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "took: true, another thread took: false, released: true, released again: false");
}

// Two processes, each process 1 of a PID namespace of its own: both main threads are thread 1 there,
// and still two threads.
TEST_F(NamedMutexOwners, OneThreadNumberInTwoPidNamespacesIsTwoThreads) {
    platformtest::ForkedChild first([](platformtest::ChildLines& out) {
        void* m = neb_create_mutex(0, L"spaces");
        out.Write(std::string("thread ") + std::to_string(gettid()) + " took: " + YesNo(m && neb_wait_for_mutex(m, 0)));
    }, true);
    const std::string owner = first.Answer();
    if (IsSkip(owner)) GTEST_SKIP() << owner;
    ASSERT_EQ(owner, "thread 1 took: true");
    platformtest::ForkedChild second([](platformtest::ChildLines& out) {
        void* m = neb_create_mutex(1, L"spaces");
        if (!m) return out.Write("not opened");
        const bool took = neb_wait_for_mutex(m, 200);
        const bool released = neb_release_mutex(m);
        out.Write(std::string("thread ") + std::to_string(gettid()) + " took: " + YesNo(took) + ", released: " + YesNo(released));
    }, true);
    EXPECT_EQ(second.Answer(), "thread 1 took: false, released: false");
}

// The owner's process dies while a child it forked lives on: the child holds none of its parent's
// files, so the parent's death frees the mutex at once.
TEST_F(NamedMutexOwners, AnOwnerThatDiesFreesItWhileAChildItForkedLivesOn) {
    platformtest::ForkedChild owner([](platformtest::ChildLines& out) {
        if (!neb_create_mutex(1, L"forked owner")) return out.Write("no mutex made");
        if (fork() == 0) {
            out.WaitForEnd();  // lives on after its parent, until the test ends its input
            _exit(0);
        }
        out.Write("owned");
    });
    ASSERT_EQ(owner.Answer(), "owned");
    void* m = neb_open_mutex(L"forked owner");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(neb_wait_for_mutex(m, 0));
    owner.Kill();
    EXPECT_TRUE(neb_wait_for_mutex(m, kLongWaitMs)) << "the dead owner's child kept the mutex";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_TRUE(neb_delete_mutex(m));
}

// A forked child owns nothing through the handles it inherited, and opens the name anew as a process
// of its own: what it takes then is freed when it dies, for the parent and for a new process alike.
TEST_F(NamedMutexOwners, AForkedChildOwnsNothingThroughItsParentsHandlesAndOpensTheNameAnew) {
    void* m = neb_create_mutex(0, L"inherited");
    ASSERT_NE(m, nullptr);
    platformtest::ForkedChild child([m](platformtest::ChildLines& out) {
        const bool inherited = neb_wait_for_mutex(m, 0);
        void* again = neb_open_mutex(L"inherited");
        const bool took = again && neb_wait_for_mutex(again, 0);
        out.Write(std::string("inherited handle took: ") + YesNo(inherited) + ", opened anew took: " + YesNo(took));
    });
    EXPECT_EQ(child.Answer(), "inherited handle took: false, opened anew took: true");
    EXPECT_FALSE(neb_wait_for_mutex(m, 0)) << "the child owns it";
    child.Kill();
    EXPECT_TRUE(neb_wait_for_mutex(m, kLongWaitMs)) << "the killed child's ownership is freed";
    Holder holder;
    ASSERT_TRUE(holder.Running());
    EXPECT_EQ(holder.Ask("open inherited"), "handle");
    EXPECT_EQ(holder.Ask("lock 0"), "false");
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_EQ(holder.Ask("lock " + std::to_string(kLongWaitMs)), "true");
    EXPECT_TRUE(neb_delete_mutex(m));
}

// A thread whose cancellation is pending forks while the process holds a named mutex: the child
// drops the lock file it inherited without acting on the cancellation (which would end it inside
// fork()), gets back from fork() and may open the name anew.
TEST_F(NamedMutexOwners, AForkByAThreadWhoseCancellationIsPendingGetsBackToItsChild) {
    void* m = neb_create_mutex(0, L"fork while cancelled");
    ASSERT_NE(m, nullptr);
    struct Forker {
        std::atomic<bool> cancelled{false};
        std::atomic<int> status{-1};
    } forker;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, [](void* argument) -> void* {
        auto* f = static_cast<Forker*>(argument);
        int previous = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
        while (!f->cancelled.load()) {
        }
        // Pending from here on; fork() is no cancellation point, and nothing else comes before it.
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
        const pid_t child = fork();
        if (child == 0) {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
            void* again = neb_open_mutex(L"fork while cancelled");
            _exit(again && neb_wait_for_mutex(again, 0) && neb_release_mutex(again) ? 42 : 3);
        }
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child) f->status = status;
        return nullptr;
    }, &forker), 0);
    ASSERT_EQ(pthread_cancel(thread), 0);
    forker.cancelled = true;
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    const int status = forker.status.load();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42)
        << "the child did not get back from fork(): " << (WIFSIGNALED(status) ? "signal " : "status ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    EXPECT_TRUE(neb_delete_mutex(m));
}

// A thread of the asynchronous cancellation type is cancelled while it waits, in line, for a named
// mutex: the call ends as it would for a deferred thread, the mutex it was handed listed as its
// own, and the thread is cancelled as the call returns (rather than the process aborted), so its
// end abandons the mutex. In a child of its own, which the old behaviour ended.
TEST_F(NamedMutexOwners, AnAsynchronousThreadCancelledInAWaitEndsAfterItAndAbandonsWhatItTook) {
    platformtest::ForkedChild child([](platformtest::ChildLines& out) {
        void* m = neb_create_mutex(1, L"cancelled at once");
        if (!m) return out.Write("no mutex made");
        struct Waiter {
            void* mutex;
            std::atomic<bool> returned{false};
        } waiter{m};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, [](void* argument) -> void* {
                auto* w = static_cast<Waiter*>(argument);
                int previous = 0;
                pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &previous);
                neb_wait_for_mutex(w->mutex, 0xFFFFFFFFu);
                pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previous);
                w->returned = true;
                return nullptr;
            }, &waiter) != 0)
            return out.Write("no thread");
        if (!neb_test::WaitFor([&] { return neb::posix::MutexWaiterCount(m) == 1; })) return out.Write("not in line");
        pthread_cancel(thread);
        const bool released = neb_release_mutex(m);  // hands it to the cancelled waiter
        pthread_join(thread, nullptr);
        const bool abandoned = !neb_wait_for_mutex(m, 0);
        const bool took = neb_wait_for_mutex(m, 0);
        out.Write(std::string("released: ") + YesNo(released) + ", returned: " + YesNo(waiter.returned.load()) +
                  ", abandoned: " + YesNo(abandoned) + ", taken after: " + YesNo(took));
    });
    EXPECT_EQ(child.Answer(), "released: true, returned: false, abandoned: true, taken after: true");
}

// ---- the guard over the shared state, held a while by a live process -----------------------------

class NamedMutexGuard : public NamedMutexTest {
protected:
    // The patience only bounds a last close's wait for the gate now; short, so that a stall longer
    // than it shows whether anything still gives up after it.
    void SetUp() override {
        NamedMutexTest::SetUp();
        m_patience = neb::posix::SetNamedMutexPatience(kPatienceMs);
    }
    void TearDown() override { neb::posix::SetNamedMutexPatience(m_patience); }

    // Keeps the guard held (by a process stopped there, say) for several patiences.
    static void Stall() { std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPatienceMs)); }

    static constexpr uint32_t kPatienceMs = 100;
    uint32_t m_patience = 0;
};

// Whether another open file holds a lock on byte of the file at path.
bool ByteHeld(const std::string& path, off_t byte) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    const bool held = fcntl(fd, F_OFD_GETLK, &request) == 0 && request.l_type != F_UNLCK;
    close(fd);
    return held;
}

// The system call that the process's main thread is blocked in ("" when it runs): its number as
// /proc tells it.
std::string BlockedIn(pid_t pid) {
    std::string text;
    if (!ReadText(("/proc/" + std::to_string(pid) + "/syscall").c_str(), text)) return "";
    return text.substr(0, text.find(' '));
}

// Process A holds the guard, in a PID namespace of its own, as thread 1 there; process B, thread 1
// of another namespace, is killed while it waits for the guard. A third process must still wait
// for A, and A leaves the guard as it entered it.
TEST_F(NamedMutexGuard, HeldAcrossPidNamespacesWhateverThreadNumbersTheirHoldersHave) {
    const std::wstring name = L"guard spaces";
    platformtest::ForkedChild a([&](platformtest::ChildLines& out) {
        void* m = neb_create_mutex(0, name.c_str());
        if (!m) return out.Write("no mutex made");
        const bool held = neb::posix::InsideNamedMutexGuard(m, [&] {
            out.Write("inside as thread " + std::to_string(gettid()));
            out.Read();
        });
        out.Write(std::string("left: ") + YesNo(held));
    }, true);
    const std::string inside = a.Answer();
    if (IsSkip(inside)) GTEST_SKIP() << inside;
    ASSERT_EQ(inside, "inside as thread 1");
    platformtest::ForkedChild b([&](platformtest::ChildLines& out) {
        out.Write("thread " + std::to_string(gettid()) + " opening");
        neb_open_mutex(name.c_str());  // waits for A's guard to take its slot
        out.Write("opened");
    }, true);
    ASSERT_EQ(b.Answer(), "thread 1 opening");
    // B's process 1 is the child of the process that the test forked.
    std::string children;
    ASSERT_TRUE(ReadText(("/proc/" + std::to_string(b.Pid()) + "/task/" + std::to_string(b.Pid()) + "/children").c_str(),
                         children));
    const pid_t waiter = static_cast<pid_t>(std::stol(children));
    const auto waiting = [&] {
        const std::string call = BlockedIn(waiter);
        return call == "202" || call == "35" || call == "230";  // futex, nanosleep, clock_nanosleep
    };
    ASSERT_TRUE(neb_test::WaitFor(waiting)) << "B does not wait for the guard";
    kill(waiter, SIGKILL);
    b.Kill();
    platformtest::ForkedChild c([&](platformtest::ChildLines& out) {
        void* m = neb_open_mutex(name.c_str());
        out.Write(std::string("opened: ") + YesNo(m) + ", took: " + YesNo(m && neb_wait_for_mutex(m, 0)));
    });
    EXPECT_EQ(c.AnswerWithin(std::chrono::milliseconds(300)), "") << "a third process got in while A held the guard";
    a.Send("leave");
    EXPECT_EQ(a.Answer(), "left: true");
    EXPECT_EQ(c.Answer(), "opened: true, took: true");
}

// Another process holds the guard for longer than the patience: a wait here keeps its own time-out,
// a wait without one outlives the stall, and the handle is as good as before once it lets go.
TEST_F(NamedMutexGuard, AStallDelaysWaitsAndCostsThemNothing) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 0 stalled"), "handle");
    void* m = neb_open_mutex(L"stalled");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(holder.Ask("guard"), "inside");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(neb_wait_for_mutex(m, 2 * kPatienceMs));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2 * kPatienceMs)) << "a timed wait ended before its time-out";
    bool got = false;
    std::thread waiter([&] {
        got = neb_wait_for_mutex(m, 0xFFFFFFFFu);
        if (got) neb_release_mutex(m);
    });
    Stall();
    EXPECT_EQ(holder.Ask("leave"), "left");
    waiter.join();
    EXPECT_TRUE(got) << "a wait without a time-out gave up during the stall";
    EXPECT_TRUE(neb_wait_for_mutex(m, 0)) << "the handle became unusable";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_EQ(holder.Ask("lock 0"), "true");
    EXPECT_TRUE(neb_delete_mutex(m));
}

// The owner thread here releases the mutex, or ends owning it, while another process holds the
// guard past the patience: the release or the abandonment completes once the guard is let go, and
// the other process gets the mutex.
TEST_F(NamedMutexGuard, AReleaseOrAnAbandonmentDuringAStallCompletes) {
    for (bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the owner thread ends" : "the owner releases");
        Holder holder;
        void* m = holder.Share("released in a stall");
        ASSERT_NE(m, nullptr);
        std::atomic<int> step{0};
        bool released = false;
        std::thread owner([&] {
            if (!neb_wait_for_mutex(m, 0)) return;
            step = 1;
            neb_test::WaitFor([&] { return step.load() == 2; });
            if (!ends) released = neb_release_mutex(m);
        });
        ASSERT_TRUE(neb_test::WaitFor([&] { return step.load() == 1; })) << "the owner did not take it";
        ASSERT_EQ(holder.Ask("guard"), "inside");
        step = 2;
        Stall();
        EXPECT_EQ(holder.Ask("leave"), "left");
        owner.join();
        if (ends) {
            EXPECT_EQ(holder.Ask("lock 0"), "false") << "the abandonment, reported";
        } else {
            EXPECT_TRUE(released);
        }
        EXPECT_EQ(holder.Ask("lock 0"), "true") << "the other process did not get it";
        EXPECT_EQ(holder.Ask("unlock"), "true");
        EXPECT_TRUE(neb_delete_mutex(m));
    }
}

// A waiter here whose time-out comes while another process holds the guard leaves the line: the
// owner's release then leaves the mutex free rather than handing it to a wait that has ended.
TEST_F(NamedMutexGuard, AWaitThatEndsDuringAStallLeavesNoPlaceInLine) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 1 line in a stall"), "handle");
    void* m = neb_open_mutex(L"line in a stall");
    ASSERT_NE(m, nullptr);
    bool got = true;
    // Long enough that the holder takes the guard before the wait ends, however busy the machine.
    std::thread waiter([&] { got = neb_wait_for_mutex(m, 10 * kPatienceMs); });
    ASSERT_TRUE(neb_test::WaitFor([&] { return neb::posix::MutexWaiterCount(m) == 1; })) << "not in line";
    ASSERT_EQ(holder.Ask("guard"), "inside");
    waiter.join();
    EXPECT_FALSE(got);
    EXPECT_EQ(holder.Ask("leave"), "left");
    EXPECT_EQ(neb::posix::MutexWaiterCount(m), 0u) << "the ended wait kept its place";
    EXPECT_EQ(holder.Ask("unlock"), "true");
    EXPECT_TRUE(neb_wait_for_mutex(m, 0)) << "the release handed the mutex to the ended wait";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_TRUE(neb_delete_mutex(m));
}

// One thread opens a name whose guard another process holds: it waits for it, while another name's
// creation and a fork on other threads go on at once.
TEST_F(NamedMutexGuard, AStalledNameDelaysNoOtherNameAndNoFork) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 0 stalled name"), "handle");
    std::string path;
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(L"stalled name", path));
    ASSERT_EQ(holder.Ask("guard"), "inside");
    std::atomic<bool> opened{false};
    void* stalled = nullptr;
    std::thread opener([&] {
        stalled = neb_open_mutex(L"stalled name");
        opened = true;
    });
    // The holder made the file and has the first process slot (byte 16); the opener, once it has the
    // second, waits for the guard.
    ASSERT_TRUE(neb_test::WaitFor([&] { return ByteHeld(path, 17); })) << "the opener took no slot";
    void* other = neb_create_mutex(1, L"another name");
    EXPECT_NE(other, nullptr);
    EXPECT_TRUE(!opened.load() && ByteHeld(path, 17)) << "another name's creation waited for the stalled name";
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(!opened.load() && ByteHeld(path, 17)) << "a fork waited for the stalled name";
    EXPECT_EQ(holder.Ask("leave"), "left");
    opener.join();
    EXPECT_NE(stalled, nullptr);
    if (stalled) {
        EXPECT_TRUE(neb_delete_mutex(stalled));
    }
    if (other) {
        EXPECT_TRUE(neb_release_mutex(other));
        EXPECT_TRUE(neb_delete_mutex(other));
    }
}

// A process killed inside the guard wakes nobody: a thread here that waits for the guard finds it
// left by a process gone, and so does the next process, which takes the dead one's slot.
TEST_F(NamedMutexGuard, AProcessKilledInsideTheGuardLeavesItToTheOthers) {
    void* m = neb_create_mutex(0, L"killed inside");
    ASSERT_NE(m, nullptr);
    std::string path;
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(L"killed inside", path));
    bool got = false;
    std::thread waiter;
    {
        Holder killed;
        ASSERT_TRUE(killed.Running());
        ASSERT_EQ(killed.Ask("open killed inside"), "handle");
        ASSERT_TRUE(ByteHeld(path, 17)) << "the holder has the second slot";
        ASSERT_EQ(killed.Ask("guard"), "inside");
        waiter = std::thread([&] {
            got = neb_wait_for_mutex(m, 0xFFFFFFFFu);
            if (got) neb_release_mutex(m);
        });
        killed.Kill();
    }
    Holder next;
    EXPECT_EQ(next.Ask("open killed inside"), "handle");
    EXPECT_TRUE(ByteHeld(path, 17)) << "the next process took the dead one's slot";
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(next.Ask("lock 0"), "true");
    EXPECT_EQ(next.Ask("unlock"), "true");
    EXPECT_TRUE(neb_delete_mutex(m));
}

// The owner thread here waits again and releases again while another process holds the guard:
// its recursion is its own, and needs nobody else.
TEST_F(NamedMutexGuard, TheOwnersRecursionDuringAStallNeedsNobody) {
    Holder holder;
    void* m = holder.Share("recursion in a stall");
    ASSERT_NE(m, nullptr);
    // On a thread of its own, so that calls that wait for the guard leave the test able to end it.
    std::atomic<int> step{0};
    std::string calls;
    bool releasedLast = false, releasedAgain = true;
    std::thread owner([&] {
        if (!neb_wait_for_mutex(m, 0)) return;
        step = 1;
        neb_test::WaitFor([&] { return step.load() == 2; });
        calls = std::string("wait(0): ") + YesNo(neb_wait_for_mutex(m, 0));
        calls += std::string(", wait(50): ") + YesNo(neb_wait_for_mutex(m, 50));
        calls += std::string(", release: ") + YesNo(neb_release_mutex(m));
        calls += std::string(", release: ") + YesNo(neb_release_mutex(m));
        step = 3;
        neb_test::WaitFor([&] { return step.load() == 4; });
        releasedLast = neb_release_mutex(m);
        releasedAgain = neb_release_mutex(m);
    });
    ASSERT_TRUE(neb_test::WaitFor([&] { return step.load() == 1; })) << "the owner did not take it";
    ASSERT_EQ(holder.Ask("guard"), "inside");
    step = 2;
    EXPECT_TRUE(neb_test::WaitFor([&] { return step.load() == 3; })) << "the owner's calls waited for the guard";
    EXPECT_EQ(holder.Ask("leave"), "left");
    ASSERT_TRUE(neb_test::WaitFor([&] { return step.load() == 3; }));
    EXPECT_EQ(calls, "wait(0): true, wait(50): true, release: true, release: true");
    EXPECT_EQ(holder.Ask("lock 0"), "false") << "the first ownership must still hold";
    step = 4;
    owner.join();
    EXPECT_TRUE(releasedLast);
    EXPECT_FALSE(releasedAgain) << "released once too often";
    EXPECT_EQ(holder.Ask("lock 0"), "true");
    EXPECT_EQ(holder.Ask("unlock"), "true");
    EXPECT_TRUE(neb_delete_mutex(m));
}

// Memory that this process and the children it forks share.
template <class T>
class SharedWithChildren {
public:
    SharedWithChildren() {
        void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) m_value = new (p) T{};
    }
    ~SharedWithChildren() {
        if (!m_value) return;
        m_value->~T();
        munmap(m_value, sizeof(T));
    }
    SharedWithChildren(const SharedWithChildren&) = delete;
    SharedWithChildren& operator=(const SharedWithChildren&) = delete;

    explicit operator bool() const { return m_value != nullptr; }
    T& operator*() const { return *m_value; }

private:
    T* m_value = nullptr;
};

// The claims of process slots that this process, and the children it forks meanwhile, take: from
// first for a name made here, step past the last one for each open. A few opens then draw the
// claims that millions would.
class Claims {
public:
    Claims(uint64_t first, uint64_t step) { neb::posix::SetNamedMutexClaims(first, step); }
    ~Claims() { neb::posix::SetNamedMutexClaims(1, 1); }
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;
};

// The stays of threads of any process inside a named mutex's guard: a stay that begins while
// another goes on is an overlap.
struct GuardStays {
    std::atomic<int> inside{0};
    std::atomic<int> begun{0};
    std::atomic<int> overlaps{0};
};

// Stays inside the guard of m until another stay begins (which the guard never lets happen) or
// limit has passed; entered runs once inside.
bool StayInsideGuard(void* m, GuardStays& stays, std::chrono::milliseconds limit,
                     const std::function<void()>& entered = [] {}) {
    return neb::posix::InsideNamedMutexGuard(m, [&] {
        if (stays.inside.fetch_add(1) > 0) stays.overlaps.fetch_add(1);
        const int stay = stays.begun.fetch_add(1) + 1;
        entered();
        neb_test::WaitFor([&] { return stays.begun.load() > stay; }, limit);
        stays.inside.fetch_sub(1);
    });
}

// A process's slot claim grows by one at every open of the name by another process: past 2^21 and
// 2^22 of them (drawn here in a few opens), the guard still lets in one thread of one process at a
// time. A thread here, and a second thread of the holder's own process, wait for the holder to
// leave.
TEST_F(NamedMutexGuard, ClaimsOfMillionsOfOpensLetOneThreadAtATimeIntoTheGuard) {
    constexpr auto kStay = std::chrono::milliseconds(250);  // far past a waiter's look at the living
    for (uint64_t kept : {uint64_t{1} << 21, (uint64_t{1} << 22) + (uint64_t{1} << 21) + 5}) {
        SCOPED_TRACE("the holder's claim " + std::to_string(kept));
        Claims claims(kept - 3, 1);
        const std::wstring name = L"claims " + std::to_wstring(kept);
        void* m = neb_create_mutex(0, name.c_str());
        ASSERT_NE(m, nullptr);
        SharedWithChildren<GuardStays> stays;
        ASSERT_TRUE(stays);
        platformtest::ForkedChild holder([&](platformtest::ChildLines& out) {
            // Two opens and closes draw the claims before the one it keeps.
            for (int i = 0; i < 2; ++i) {
                void* drawn = neb_open_mutex(name.c_str());
                if (!drawn) return out.Write("not opened");
                neb_delete_mutex(drawn);
            }
            void* h = neb_open_mutex(name.c_str());
            if (!h) return out.Write("not opened");
            out.Write("opened");
            for (std::string line = out.Read(); !line.empty(); line = out.Read()) {
                if (line == "stay") {
                    StayInsideGuard(h, *stays, kStay, [&] { out.Write("inside"); });
                    out.Write("left");
                } else if (line == "two threads") {
                    std::atomic<bool> first{false};
                    std::thread other([&] { StayInsideGuard(h, *stays, kStay, [&] { first = true; }); });
                    neb_test::WaitFor([&] { return first.load(); });
                    StayInsideGuard(h, *stays, std::chrono::milliseconds(0));
                    other.join();
                    out.Write("done");
                }
            }
        });
        ASSERT_EQ(holder.Answer(), "opened");
        EXPECT_EQ(holder.Ask("stay"), "inside");
        EXPECT_TRUE(StayInsideGuard(m, *stays, std::chrono::milliseconds(0)));
        EXPECT_EQ(holder.Answer(), "left");
        EXPECT_EQ((*stays).overlaps.load(), 0) << "a thread here got in while the other process held the guard";
        EXPECT_EQ(holder.Ask("two threads"), "done");
        EXPECT_EQ((*stays).overlaps.load(), 0) << "two threads of the holder's process were inside at once";
        EXPECT_EQ((*stays).begun.load(), 4);
        EXPECT_TRUE(neb_delete_mutex(m));
    }
}

// A process is killed inside the guard; the next process to open the name takes its slot with a
// claim that equals the dead one's in all but its highest bits (2^22 opens later, drawn here in
// one). Its open takes the dead holder's guard over rather than waiting for it as its own, and the
// mutex goes on working for everyone.
TEST_F(NamedMutexGuard, TheNextProcessOfADeadHoldersSlotTakesItsGuardOverWhateverTheClaims) {
    Claims claims(1, uint64_t{1} << 22);
    const std::wstring name = L"slot of a dead holder";
    void* m = neb_create_mutex(0, name.c_str());
    ASSERT_NE(m, nullptr);
    std::string path;
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(name.c_str(), path));
    {
        platformtest::ForkedChild killed([&](platformtest::ChildLines& out) {
            void* h = neb_open_mutex(name.c_str());
            if (!h) return out.Write("not opened");
            neb::posix::InsideNamedMutexGuard(h, [&] {
                out.Write("inside");
                out.WaitForEnd();
            });
        });
        ASSERT_EQ(killed.Answer(), "inside");
        ASSERT_TRUE(ByteHeld(path, 17)) << "the holder has the second slot";
        killed.Kill();
    }
    platformtest::ForkedChild next([&](platformtest::ChildLines& out) {
        void* h = neb_open_mutex(name.c_str());
        out.Write(std::string("opened: ") + YesNo(h) + ", took: " + YesNo(h && neb_wait_for_mutex(h, 0)));
    });
    EXPECT_EQ(next.Answer(), "opened: true, took: true");
    EXPECT_TRUE(ByteHeld(path, 17)) << "the next process took the dead one's slot";
    EXPECT_FALSE(neb_wait_for_mutex(m, 0)) << "the next process's ownership";
    next.Kill();
    EXPECT_TRUE(neb_wait_for_mutex(m, kLongWaitMs)) << "the dead owner's mutex was not freed";
    EXPECT_TRUE(neb_release_mutex(m));
    EXPECT_TRUE(neb_delete_mutex(m));
}

// A thread here waits, in line, for a mutex that another process owns, and is cancelled while a
// third process holds the guard. It takes no turn and no place with it: the owner's release hands
// it the mutex, its wait returns it as owned, and the thread's end (its cancellation) abandons it,
// so the other process has it after one report of the abandonment.
TEST_F(NamedMutexGuard, AWaiterCancelledDuringAStallLeavesNoTurnAndNoPlaceInLine) {
    Holder owner, stalled;
    ASSERT_TRUE(owner.Running() && stalled.Running());
    ASSERT_EQ(owner.Ask("create 1 cancelled waiter"), "handle");
    ASSERT_EQ(stalled.Ask("open cancelled waiter"), "handle");
    void* m = neb_open_mutex(L"cancelled waiter");
    ASSERT_NE(m, nullptr);
    struct Waiter {
        void* mutex;
        std::atomic<pid_t> thread{0};
        std::atomic<int> got{0};  // 1: the wait returned true; 2: false
        std::atomic<bool> ended{false};
    } waiter{m};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, [](void* argument) -> void* {
        auto* w = static_cast<Waiter*>(argument);
        w->thread = gettid();
        pthread_cleanup_push([](void* ended) { static_cast<std::atomic<bool>*>(ended)->store(true); }, &w->ended);
        w->got = neb_wait_for_mutex(w->mutex, 0xFFFFFFFFu) ? 1 : 2;
        pthread_testcancel();
        if (w->got == 1) neb_release_mutex(w->mutex);
        pthread_cleanup_pop(1);
        return nullptr;
    }, &waiter), 0);
    ASSERT_TRUE(neb_test::WaitFor([&] { return neb::posix::MutexWaiterCount(m) == 1; })) << "not in line";
    ASSERT_EQ(stalled.Ask("guard"), "inside");
    // The waiter looks at the living every 20 ms, for which it needs the guard: once it sleeps on
    // the guard's word (a futex wait there, as /proc tells), it is inside a call waiting for it.
    const std::string task = "/proc/self/task/" + std::to_string(waiter.thread.load()) + "/syscall";
    char onTheGuard[64];
    std::snprintf(onTheGuard, sizeof onTheGuard, "202 %p ", neb::posix::NamedMutexGuardWord(m));
    ASSERT_TRUE(neb_test::WaitFor([&] {
        std::string text;
        return ReadText(task.c_str(), text) && text.rfind(onTheGuard, 0) == 0;
    })) << "the waiter does not wait for the guard";
    ASSERT_EQ(pthread_cancel(thread), 0);
    neb_test::WaitFor([&] { return waiter.ended.load(); }, std::chrono::milliseconds(200));
    EXPECT_EQ(stalled.Ask("leave"), "left");
    EXPECT_EQ(owner.Ask("unlock"), "true");
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(waiter.got.load(), 1) << "the cancelled wait did not return the mutex it was handed";
    EXPECT_EQ(stalled.Ask("lock 500"), "false") << "the abandonment, reported";
    EXPECT_EQ(stalled.Ask("lock 500"), "true") << "the mutex went to a thread that is gone";
    EXPECT_EQ(stalled.Ask("unlock"), "true");
    if (!HasFailure()) {
        EXPECT_EQ(neb::posix::MutexWaiterCount(m), 0u);
    }
    EXPECT_TRUE(neb_delete_mutex(m));
}

// ---- lock folders and files of the user's own ---------------------------------------------------

// A user other than root that the test runs children as.
struct User {
    uid_t uid;
    gid_t gid;
};

User NamedUser(const char* name, uid_t fallback) {
    const passwd* entry = getpwnam(name);
    return entry ? User{entry->pw_uid, entry->pw_gid} : User{fallback, fallback};
}

// The child becomes the user, with the lock folder it would have without one from the environment.
bool BecomeUser(const User& user, platformtest::ChildLines& out) {
    unsetenv("XDG_RUNTIME_DIR");
    if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0) return true;
    out.Write(std::string("skip: cannot become user ") + std::to_string(user.uid) + " (" + std::strerror(errno) + ")");
    return false;
}

class NamedMutexFolders : public NamedMutexTest {
protected:
    void SetUp() override {
        NamedMutexTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to run processes as other users";
    }
};

// Two users' processes make the same name: each has its own mutex, in its own lock folder, however
// the first opens its file to everybody or cuts it while the other waits.
TEST_F(NamedMutexFolders, ProcessesOfTwoUsersShareNoNamedMutex) {
    const User owner = NamedUser("daemon", 1);
    const User other = NamedUser("nobody", 65534);
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the owner cuts its file" : "the owner opens its file to everybody");
        const std::wstring name = L"two users " + std::to_wstring(getpid()) + (cut ? L" cut" : L"");
        platformtest::ForkedChild first([&](platformtest::ChildLines& out) {
            if (!BecomeUser(owner, out)) return;
            std::string path;
            void* m = neb_create_mutex(1, name.c_str());
            if (!m || !neb::posix::NamedMutexLockFile(name.c_str(), path) || chmod(path.c_str(), 0666) != 0)
                return out.Write("no mutex made");
            out.Write("owned");
            if (out.Read() == "cut") out.Write(truncate(path.c_str(), 0) == 0 ? "cut" : "not cut");
            out.WaitForEnd();
            neb_delete_mutex(m);
        });
        const std::string owned = first.Answer();
        if (IsSkip(owned)) GTEST_SKIP() << owned;
        ASSERT_EQ(owned, "owned");
        platformtest::ForkedChild second([&](platformtest::ChildLines& out) {
            if (!BecomeUser(other, out)) return;
            void* m = neb_create_mutex(0, name.c_str());
            out.Write(m ? "made" : "no mutex made");
            if (!m) return;
            const bool took = neb_wait_for_mutex(m, 1000);
            out.Write(std::string("took: ") + YesNo(took));
            if (took) neb_release_mutex(m);
            out.WaitForEnd();
            neb_delete_mutex(m);
        });
        const std::string made = second.Answer();
        if (IsSkip(made)) GTEST_SKIP() << made;
        ASSERT_EQ(made, "made");
        if (cut) {
            EXPECT_EQ(first.Ask("cut"), "cut");
        }
        EXPECT_EQ(second.Answer(), "took: true") << "the other user's process got no mutex of its own";
    }
}

// $XDG_RUNTIME_DIR names the lock folder only when it is a real folder of the user's that nobody else
// can write; otherwise the user's own folder under /tmp is used, and nothing goes into the other.
TEST_F(NamedMutexFolders, ARuntimeFolderOthersCanWriteOrReachThroughALinkIsNotUsed) {
    platformtest::TempFolder scratch("neb-runtime");
    ASSERT_FALSE(scratch.path().empty());
    const std::filesystem::path good = scratch.path() / "good";
    ASSERT_TRUE(std::filesystem::create_directory(good));
    std::filesystem::permissions(good, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string tmpFolder = "/tmp/neb-" + std::to_string(geteuid()) + "/";
    const std::wstring name = L"runtime folder " + std::to_wstring(getpid());
    struct Row {
        const char* what;
        std::function<std::filesystem::path()> make;
    } rows[] = {
        {"writable by others", [&] {
             const auto p = scratch.path() / "open";
             std::filesystem::create_directory(p);
             std::filesystem::permissions(p, std::filesystem::perms::all, std::filesystem::perm_options::replace);
             return p;
         }},
        {"a link to a folder of the user's", [&] {
             const auto p = scratch.path() / "link";
             std::filesystem::create_directory_symlink(good, p);
             return p;
         }},
        {"another user's", [&] {
             const auto p = scratch.path() / "theirs";
             std::filesystem::create_directory(p);
             std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
             return chown(p.c_str(), NamedUser("nobody", 65534).uid, NamedUser("nobody", 65534).gid) == 0 ? p : std::filesystem::path();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path folder = row.make();
        ASSERT_FALSE(folder.empty());
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        std::string path;
        ASSERT_TRUE(neb::posix::NamedMutexLockFile(name.c_str(), path));
        EXPECT_EQ(path.rfind(tmpFolder, 0), 0u) << path;
        void* m = neb_create_mutex(1, name.c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_TRUE(neb_release_mutex(m));
        EXPECT_TRUE(neb_delete_mutex(m));
        EXPECT_TRUE(std::filesystem::is_empty(good)) << "nothing through the link";
    }
    setenv("XDG_RUNTIME_DIR", good.c_str(), 1);
    std::string path;
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(name.c_str(), path));
    EXPECT_EQ(path, (good / "").string() + path.substr(path.rfind('/') + 1)) << "a folder of the user's own is used";
    setenv("XDG_RUNTIME_DIR", m_locks.c_str(), 1);
}

// The user's folder under /tmp is used only when it is a real folder of the user's with mode 0700.
// When something else took its place (another user's folder, a link, a folder others can read), the
// user's processes meet in a folder of their own in their home folder instead, and nothing goes
// into what was planted; without a home folder they can use either, the call fails with a trace
// line saying why.
TEST_F(NamedMutexFolders, AnUnsafeFolderAtTheUsersPlaceUnderTmpIsNeverUsed) {
    // A user of no other test, so that its folder is this test's to plant.
    const User user{static_cast<uid_t>(3000000 + getpid() % 1000000), static_cast<gid_t>(3000000 + getpid() % 1000000)};
    const std::filesystem::path place = "/tmp/neb-" + std::to_string(user.uid);
    const std::filesystem::path target = place.string() + "-target";
    platformtest::TempFolder homes("neb-homes");
    ASSERT_FALSE(homes.path().empty());
    std::filesystem::permissions(homes.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    const std::filesystem::path home = homes.path() / "home";
    ASSERT_TRUE(std::filesystem::create_directory(home));
    std::filesystem::permissions(home, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
    struct Row {
        const char* what;
        uid_t owner;
        std::filesystem::perms mode;
        bool link;
        const char* home;  // the user's HOME
        const char* first;
        const char* second;
    } rows[] = {
        {"a link to a folder of the user's", user.uid, std::filesystem::perms::owner_all, true, home.c_str(),
         "made: true, in home: true, took: true", "made: true, in home: true, took: false"},
        {"a folder of another user's", 0, std::filesystem::perms::owner_all, false, home.c_str(),
         "made: true, in home: true, took: true", "made: true, in home: true, took: false"},
        {"a folder of the user's that others can read", user.uid,
         std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::others_read, false,
         home.c_str(), "made: true, in home: true, took: true", "made: true, in home: true, took: false"},
        {"a folder of another user's, and a home folder the user cannot write", 0, std::filesystem::perms::owner_all,
         false, "/root", "made: false, traced: true", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ignored;
        std::filesystem::remove_all(place, ignored);
        std::filesystem::remove_all(target, ignored);
        const std::filesystem::path folder = row.link ? target : place;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        std::filesystem::permissions(folder, row.mode, std::filesystem::perm_options::replace);
        ASSERT_EQ(chown(folder.c_str(), row.owner, user.gid), 0);
        if (row.link) std::filesystem::create_directory_symlink(target, place);
        const auto process = [&](bool own) {
            return [&, own](platformtest::ChildLines& out) {
                if (!BecomeUser(user, out)) return;
                setenv("HOME", row.home, 1);
                TraceLines trace;
                void* m = neb_create_mutex(own ? 1 : 0, L"planted");
                std::string path;
                if (!m || !neb::posix::NamedMutexLockFile(L"planted", path))
                    return out.Write(std::string("made: false, traced: ") + YesNo(trace.Mention(L"lock folder")));
                out.Write(std::string("made: true, in home: ") + YesNo(path.rfind(row.home, 0) == 0) +
                          ", took: " + YesNo(neb_wait_for_mutex(m, 0)));
                out.WaitForEnd();
            };
        };
        platformtest::ForkedChild first(process(true));
        const std::string answer = first.Answer();
        if (IsSkip(answer)) GTEST_SKIP() << answer;
        EXPECT_EQ(answer, row.first);
        if (row.second) {
            platformtest::ForkedChild second(process(false));
            EXPECT_EQ(second.Answer(), row.second) << "the user's two processes do not share the mutex";
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    std::error_code ignored;
    std::filesystem::remove_all(place, ignored);
    std::filesystem::remove_all(target, ignored);
}

class NamedMutexFiles : public NamedMutexTest {};

// A link planted at a lock file's place, to another name's lock file, is not followed: neither
// opening nor creating the name reaches the other mutex.
TEST_F(NamedMutexFiles, ALinkAtALockFilesPlaceIsNotFollowed) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 1 target"), "handle");
    std::string target, linked;
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(L"target", target));
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(L"linked", linked));
    ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
    TraceLines trace;
    EXPECT_EQ(neb_open_mutex(L"linked"), nullptr);
    EXPECT_EQ(neb_create_mutex(1, L"linked"), nullptr);
    EXPECT_TRUE(trace.Mention(L"symbolic link"));
}

// A lock file of the user's own that no process holds is made anew, whatever its mode or contents,
// as a file left by dead processes is; one that some process holds is refused while others can
// open it.
TEST_F(NamedMutexFiles, AFileThatNobodyHoldsIsMadeAnewWhateverItsModeOrContents) {
    struct Row {
        const char* what;
        bool held;          // a holder process keeps the name
        bool mutexFile;     // a lock file left by the holder, else a file of other contents
        mode_t mode;
        bool made;
    } rows[] = {
        {"left by a dead holder, mode 0666", false, true, 0666, true},
        {"left by a dead holder, mode 0644", false, true, 0644, true},
        {"not a lock file, mode 0600", false, false, 0600, true},
        {"not a lock file, mode 0644", false, false, 0644, true},
        {"held, mode 0644", true, true, 0644, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring name = L"file " + std::to_wstring(&row - rows);
        std::string path;
        ASSERT_TRUE(neb::posix::NamedMutexLockFile(name.c_str(), path));
        Holder holder;
        ASSERT_TRUE(holder.Running());
        if (row.mutexFile) {
            ASSERT_EQ(holder.Ask("create 1 " + std::string(name.begin(), name.end())), "handle");
            if (!row.held) holder.Kill();
        } else {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(write(fd, "not a lock\n", 11), 11);
            close(fd);
        }
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        TraceLines trace;
        void* m = neb_create_mutex(1, name.c_str());
        EXPECT_EQ(m != nullptr, row.made);
        if (m) {
            EXPECT_TRUE(neb_release_mutex(m)) << "made anew, so owned as asked";
            EXPECT_TRUE(neb_delete_mutex(m));
            EXPECT_FALSE(std::filesystem::exists(path)) << "the last handle removes the new file";
        } else {
            EXPECT_TRUE(trace.Mention(L"only the user can open"));
            EXPECT_EQ(holder.Ask("unlock"), "true") << "the holder's mutex was touched";
        }
    }
}

// Without /proc, and past temporary names that a crashed process of the same number left behind, a
// new name is still made, under a temporary name of its own.
TEST_F(NamedMutexFiles, MadeWithoutProcPastLeftoverTemporaryNames) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to unmount /proc in a mount namespace of its own";
    const std::filesystem::path locks = m_locks;
    platformtest::ForkedChild child([locks](platformtest::ChildLines& out) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return out.Write(std::string("skip: no mount namespace of its own (") + std::strerror(errno) + ")");
        while (umount2("/proc", MNT_DETACH) == 0) {
        }
        if (access("/proc/self", F_OK) == 0) return out.Write("skip: /proc stays");
        for (int i = 0; i < 8; ++i) {
            const std::string left = (locks / ("neb-mutex." + std::to_string(getpid()) + "." + std::to_string(i))).string();
            const int fd = open(left.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
        }
        void* m = neb_create_mutex(1, L"without proc");
        const bool again = m && neb_wait_for_mutex(m, 0);
        out.Write(std::string("made: ") + YesNo(m) + ", owned: " + YesNo(again && neb_release_mutex(m)));
    });
    const std::string answer = child.Answer();
    if (IsSkip(answer)) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "made: true, owned: true");
    void* m = neb_open_mutex(L"without proc");
    EXPECT_NE(m, nullptr) << "made under its name";
    if (m) {
        EXPECT_FALSE(neb_wait_for_mutex(m, 0)) << "owned by its creator";
        EXPECT_TRUE(neb_delete_mutex(m));
    }
}

}  // namespace
