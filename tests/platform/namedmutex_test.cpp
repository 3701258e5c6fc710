// Named mutexes across processes: a holder program started as a second process, children made by
// fork(), names that must stay inside the lock folder, and lock folders and files that no other
// user can reach. Every test has a lock folder of its own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return wrote;
}

class NamedMutexOwners : public NamedMutexTest {};

// A process takes the mutex and is killed; a thread of a living process that holds the name then
// gets the dead thread's number. It takes the mutex as the dead owner's successor, not as a
// recursion of the dead owner's, and another thread's wait does not take it too. Both processes
// live in a PID namespace of their own, where the numbers are the test's to give.
TEST_F(NamedMutexOwners, ADeadOwnersThreadNumberGivenToALivingThreadIsNoOwnership) {
    platformtest::ForkedChild space([](platformtest::ChildLines& out) {
        // A first thread starts whatever threads the runtime adds (a sanitizer's), so that they
        // take no number meant for the test's threads.
        std::thread([] {}).join();
        int ready[2];
        if (pipe(ready) != 0) return out.Write("no pipe");
        const pid_t dead = fork();
        if (dead == 0) {
            char made = neb_create_mutex(1, L"reused") ? 'y' : 'n';
            if (write(ready[1], &made, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char made = 'n';
        if (read(ready[0], &made, 1) != 1 || made != 'y') return out.Write("no mutex made");
        void* m = neb_open_mutex(L"reused");
        kill(dead, SIGKILL);
        waitpid(dead, nullptr, 0);
        if (!m) return out.Write("not opened");
        // The next thread made here gets the dead owner's number.
        if (!WriteText("/proc/sys/kernel/ns_last_pid", std::to_string(dead - 1)))
            return out.Write("skip: the next thread number cannot be chosen");
        std::string answer;
        std::thread([&] {
            if (gettid() != dead) {
                answer = "skip: the thread number was not reused";
                return;
            }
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

// The user's folder under /tmp is used only when it is a real folder of the user's with mode 0700:
// anything else planted at its place fails the call, with a trace line saying why.
TEST_F(NamedMutexFolders, AnUnsafeFolderAtTheUsersPlaceUnderTmpIsNeverUsed) {
    // A user of no other test, so that its folder is this test's to plant.
    const User user{static_cast<uid_t>(3000000 + getpid() % 1000000), static_cast<gid_t>(3000000 + getpid() % 1000000)};
    const std::filesystem::path place = "/tmp/neb-" + std::to_string(user.uid);
    const std::filesystem::path target = place.string() + "-target";
    struct Row {
        const char* what;
        uid_t owner;
        std::filesystem::perms mode;
        bool link;
    } rows[] = {
        {"a link to a folder of the user's", user.uid, std::filesystem::perms::owner_all, true},
        {"a folder of another user's", 0, std::filesystem::perms::owner_all, false},
        {"a folder of the user's that others can read", user.uid,
         std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::others_read, false},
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
        platformtest::ForkedChild child([&](platformtest::ChildLines& out) {
            if (!BecomeUser(user, out)) return;
            TraceLines trace;
            void* m = neb_create_mutex(1, L"planted");
            out.Write(std::string("made: ") + YesNo(m != nullptr) + ", traced: " + YesNo(trace.Mention(L"lock folder")));
        });
        const std::string answer = child.Answer();
        if (IsSkip(answer)) GTEST_SKIP() << answer;
        EXPECT_EQ(answer, "made: false, traced: true");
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

// A file whose guard looks held by a thread that does not exist (torn or crafted) while some process
// holds the name: opening and creating the name give null within the patience, with a trace line,
// and leave the gate free while they wait, so that other opens, creations and closes go on.
TEST_F(NamedMutexFiles, AGuardThatCannotBeHadMakesTheFileUnusableWithoutHoldingTheGate) {
    Holder holder;
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.Ask("create 0 crafted"), "handle");
    std::string path;
    ASSERT_TRUE(neb::posix::NamedMutexLockFile(L"crafted", path));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int32_t heldByNobody = 0x3FFFFFFE;  // above every thread number
    ASSERT_EQ(pwrite(fd, &heldByNobody, sizeof heldByNobody, neb::posix::kNamedMutexGuardOffset),
              static_cast<ssize_t>(sizeof heldByNobody));
    const uint32_t patience = neb::posix::SetNamedMutexPatience(1000);
    platformtest::ForkedChild opener([](platformtest::ChildLines& out) {
        TraceLines trace;
        void* opened = neb_open_mutex(L"crafted");
        void* made = neb_create_mutex(0, L"crafted");
        out.Write(std::string("opened: ") + YesNo(opened) + ", made: " + YesNo(made) + ", traced: " + YesNo(trace.Mention(L"guard")));
    });
    neb::posix::SetNamedMutexPatience(patience);
    const auto held = [fd](off_t byte) {
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        request.l_start = byte;
        request.l_len = 1;
        return fcntl(fd, F_OFD_GETLK, &request) == 0 && request.l_type != F_UNLCK;
    };
    // The holder has the first process slot (byte 16); the opener, once it has the second, waits for
    // the guard.
    EXPECT_TRUE(neb_test::WaitFor([&] { return held(17) && !held(2); }, std::chrono::seconds(10)))
        << "the opener held the gate while it waited for the guard";
    EXPECT_EQ(opener.Answer(), "opened: false, made: false, traced: true");
    close(fd);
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
