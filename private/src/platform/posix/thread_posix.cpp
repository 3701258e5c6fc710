// Workers as pthreads. Their owners never join them, as with the runtime's thread start; the
// platform does, once a worker has ended (ReleaseWorker, on the worker itself): at a later launch
// when its thread has gone, and when the process ends, so that no worker is still on its way out
// (its thread-local destructors) while the process is taken down. The leak check at exit would
// see such a thread's half-freed blocks as leaks.
#include <compat_fork.h>
#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "thread_launch.h"

namespace {

#ifndef NEB_BUILD_STORE
// How long the process's end waits for the threads of ended workers; one that is still not gone
// then (its end waits for something) is left rather than hang the process.
constexpr time_t kExitGraceSeconds = 2;

class WorkerThreads;
WorkerThreads& Workers();

// The threads of the workers that have ended and are not joined yet.
class WorkerThreads {
public:
    WorkerThreads() { static const compat_fork::Handlers handlers(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    // Joins the threads that have gone, and makes room to note the end of one more worker.
    bool Launching() {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t kept = 0;
        for (const pthread_t thread : m_threads) {
            if (pthread_tryjoin_np(thread, nullptr) == EBUSY) m_threads[kept++] = thread;
        }
        m_threads.resize(kept);
        if (!m_closed) {
            try {
                m_threads.reserve(kept + m_running + 1);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        ++m_running;
        return true;
    }

    // No thread could be started for the worker.
    void NotLaunched() {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_running;
    }

    // On the worker, which does nothing after this but leave.
    void Ended() {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_running;
        if (m_closed)
            pthread_detach(pthread_self());
        else
            m_threads.push_back(pthread_self());  // room was made at the launch
    }

    // The process is ending, or the library that holds the platform unloads: the threads of ended
    // workers are joined; a worker that ends later lets its thread go on its own. Workers still
    // running are left: nobody waited for them.
    void Close() {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);  // the clock of the timed join
        until.tv_sec += kExitGraceSeconds;
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        // A thread past its worker's end needs nothing of this list, so the lock stays held.
        for (const pthread_t thread : m_threads) {
            if (pthread_timedjoin_np(thread, nullptr, &until) != 0) pthread_detach(thread);
        }
        // The list's block goes too: an unloaded library leaves nothing behind it.
        std::vector<pthread_t>().swap(m_threads);
    }

private:
    // A forked child has only the thread that forked: the workers' threads are not its own.
    static void BeforeFork() { Workers().m_lock.lock(); }
    static void AfterForkInParent() { Workers().m_lock.unlock(); }
    static void AfterForkInChild() {
        WorkerThreads& workers = Workers();
        workers.m_threads.clear();
        workers.m_running = 0;
        workers.m_lock.unlock();
    }

    std::mutex m_lock;
    std::vector<pthread_t> m_threads;
    size_t m_running = 0;  // workers launched and not ended
    bool m_closed = false;
};

// Never destroyed, as a worker still running when the process ends may end through it later; and
// not on the heap, so that a library holding the platform leaves no block behind when it unloads.
WorkerThreads& Workers() {
    alignas(WorkerThreads) static unsigned char storage[sizeof(WorkerThreads)];
    static WorkerThreads* workers = new (storage) WorkerThreads;
    return *workers;
}

struct JoinAtExit {
    ~JoinAtExit() { Workers().Close(); }
} g_joinAtExit;

struct WorkerStart {
    void (*entry)(void*);
    void* argument;
};

extern "C" void* WorkerMain(void* start) {
    WorkerStart s = *static_cast<WorkerStart*>(start);
    delete static_cast<WorkerStart*>(start);
    s.entry(s.argument);
    return nullptr;
}
#endif

}  // namespace

namespace neb::detail {

// The Store edition runs its workers as thread-pool work items (winrt/thread_pool.cpp).
#ifndef NEB_BUILD_STORE
bool LaunchWorker(void (*entry)(void*), void* argument, uintptr_t* handle) {
    auto* start = new (std::nothrow) WorkerStart{entry, argument};
    if (!start) return false;
    if (!Workers().Launching()) {
        delete start;
        return false;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &WorkerMain, start) != 0) {
        Workers().NotLaunched();
        delete start;
        return false;
    }
    *handle = static_cast<uintptr_t>(thread);
    return true;
}

// The worker has ended: its thread is joined later, by the platform.
void ReleaseWorker(uintptr_t) { Workers().Ended(); }
#endif

void EndCallingThread() {
    // pthread_exit unwinds the thread's stack, so the worker's end-of-run bookkeeping (and any
    // other destructor on the way) still runs.
    pthread_exit(nullptr);
}

}  // namespace neb::detail
