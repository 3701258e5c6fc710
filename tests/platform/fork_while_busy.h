#pragma once
// Forks while another thread of the test is inside a call that holds a process-wide lock, and
// tells whether one call of the child ends by itself. The busy thread stops at a gate inside the
// call (a hook, a callback, a listener), so the lock is held at the fork in every run.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "wait_for.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NEB_FORK_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NEB_FORK_TEST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NEB_FORK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NEB_FORK_TEST_ASAN 1
#endif

namespace platformtest {

// Where the busy thread waits, inside the call, until the fork is under way.
class ForkGate {
public:
    // On the busy thread, while the call holds its lock. Later calls pass at once.
    void Hold() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, neb_test::kSlowAnswerLimit, [this] { return m_held; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

namespace detail {

// The scheduling state of one thread of this process ('S': asleep, in a wait). It allocates no
// memory: a sanitizer's allocator that a thread holds at the fork stays held in the child.
inline char ThreadState(pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return '?';
    text[got] = '\0';
    const char* end = std::strrchr(text, ')');
    return end && end + 2 < text + got ? end[2] : '?';
}

}  // namespace detail

// How the child ends after its call: returning to nothing (_exit), or through exit(), which runs
// the destructors of the process's static objects.
enum class ChildEnd { kQuick, kExit };

// What a child can be checked doing under a sanitizer. The end-of-process checks that a child's
// exit() runs look for the parent's threads, which the child does not have: ThreadSanitizer
// reports them as leaked, and the leak checker cannot stop them, nor scan their stacks, so that
// what only they point to counts as leaked (and stopping them may outlast the child's alarm).
// ThreadSanitizer also ends a child that starts a thread ("not supported").
#if defined(NEB_FORK_TEST_TSAN) || defined(NEB_FORK_TEST_ASAN)
constexpr bool kChildExitCheckable = false;
#else
constexpr bool kChildExitCheckable = true;
#endif
#ifdef NEB_FORK_TEST_TSAN
constexpr bool kChildThreadsCheckable = false;
#else
constexpr bool kChildThreadsCheckable = true;
#endif

// Ends a child at once, with a status (not 0: what went wrong), without the end-of-process checks
// of a sanitizer (ThreadSanitizer's would see the parent's threads as leaked).
[[noreturn]] inline void EndChild(int status) {
    syscall(SYS_exit_group, status);
    _exit(status);
}

// Runs `busy` on a thread of its own (it calls gate.Hold() inside the call that holds the lock),
// forks once the gate is held, and runs `child` in the child under alarm(3). The gate opens when
// the fork has returned, or when the forking thread sleeps in it (in a fork handler that waits
// for the lock). Gives "" when the child ended by itself with status 0, otherwise what it did.
inline std::string ForkWhileBusy(ForkGate& gate, const std::function<void()>& busy,
                                 const std::function<void()>& child, ChildEnd end = ChildEnd::kQuick) {
    // No thread of the test starts or ends across the fork: a thread's start and end take the
    // locks of AddressSanitizer's allocator (its first free draws a quarantine batch; its end hands
    // its caches back), which that sanitizer does not hold across a fork, so a child forked at
    // that moment finds them held for good. The busy thread lives on until the fork is done.
    std::atomic<bool> forked{false};
    std::thread busyThread([&] {
        busy();
        neb_test::WaitFor([&] { return forked.load(); });
    });
    if (!gate.WaitHeld()) {
        gate.Open();
        forked = true;
        busyThread.join();
        return "the busy thread never held the lock";
    }
    const pid_t forking = gettid();
    // The forking thread sleeps while it waits for the opener to run, so the opener looks at its
    // state only once it is at the fork.
    std::atomic<bool> openerRunning{false};
    std::atomic<bool> atTheFork{false};
    std::thread opener([&] {
        openerRunning = true;
        neb_test::WaitFor([&] {
            return forked.load() || (atTheFork.load() && detail::ThreadState(forking) == 'S');
        });
        gate.Open();
    });
    neb_test::WaitFor([&] { return openerRunning.load(); });
    atTheFork = true;
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(3);
        child();
        if (end == ChildEnd::kExit) std::exit(0);
        EndChild(0);
    }
    forked = true;
    opener.join();
    busyThread.join();
    if (pid < 0) return "fork failed";
    int status = 0;
    if (!neb_test::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "the child did not end";
    }
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "the child hung" : "the child died of signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "the child ended with " + std::to_string(WEXITSTATUS(status));
    return "";
}

// ForkWhileBusy with a lock of the code under test (found by its symbol, say) held by the busy
// thread itself, as the code's own calls hold it.
template <class Lock>
std::string ForkWhileHeld(Lock& lock, const std::function<void()>& child) {
    ForkGate gate;
    return ForkWhileBusy(
        gate,
        [&] {
            std::lock_guard<Lock> hold(lock);
            gate.Hold();
        },
        child);
}

}  // namespace platformtest
