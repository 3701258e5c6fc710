// Workers as detached pthreads, as the runtime's thread start makes them: nobody joins them.
#include <pthread.h>

#include <new>

#include "thread_launch.h"

namespace {

#ifndef NEB_BUILD_STORE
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
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &WorkerMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return false;
    }
    *handle = static_cast<uintptr_t>(thread);
    return true;
}

void ReleaseWorker(uintptr_t) {}  // a detached thread leaves nothing to let go of
#endif

void EndCallingThread() {
    // pthread_exit unwinds the thread's stack, so the worker's end-of-run bookkeeping (and any
    // other destructor on the way) still runs.
    pthread_exit(nullptr);
}

}  // namespace neb::detail
