// Events over a mutex and a condition variable on the monotonic clock.
//
// A reset that follows a set at once must not take the set away from the threads that were
// waiting when it was set (the pipeline's step and refresh commands do exactly this), so waiters
// do not rely on the signalled flag alone:
//  - manual reset: every set advances a set counter; a waiter also ends when the counter moved
//    on since it started to wait;
//  - auto reset: a set that finds a waiter without a release hands that waiter a release
//    directly and leaves the event non-signalled, as the system's auto-reset events do; only a
//    set that finds nobody waiting leaves the event signalled for the next waiter.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/os.h"
#include "platform/test_hooks.h"
#include "posix/kernel_object.h"

namespace {

using neb::posix::AsObject;
using neb::posix::KernelObject;
using neb::posix::ObjectKind;

struct Event : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kEvent;
    Event(bool signalled_, bool manualReset_)
        : KernelObject(kKind), manualReset(manualReset_), signalled(signalled_) {}

    std::mutex lock;
    std::condition_variable changed;
    const bool manualReset;
    bool signalled;           // guarded by lock
    uint64_t setCount = 0;    // guarded by lock; manual reset only
    uint32_t waiters = 0;     // guarded by lock; threads inside a wait
    uint32_t releases = 0;    // guarded by lock; auto reset: releases handed to waiters
};

// True when the event was signalled within the time.
bool Wait(Event& e, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(e.lock);
    ++e.waiters;
    bool ok;
    if (e.manualReset) {
        const uint64_t seen = e.setCount;
        ok = neb::posix::WaitUntilReady(e.changed, lock, timeoutMs,
                                        [&] { return e.signalled || e.setCount != seen; });
    } else {
        ok = neb::posix::WaitUntilReady(e.changed, lock, timeoutMs,
                                        [&] { return e.releases > 0 || e.signalled; });
    }
    --e.waiters;
    if (!ok || e.manualReset) return ok;
    if (e.releases > 0) {
        --e.releases;
    } else {
        e.signalled = false;
    }
    return true;
}

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_event(int32_t initialState, int32_t manualReset, const wchar_t* name) {
    if (!neb::posix::IsUnnamed(name)) return nullptr;
    return new (std::nothrow) Event(initialState == 1, manualReset == 1);
}

bool neb_delete_event(void* handle) {
    Event* e = AsObject<Event>(handle);
    if (!e) return false;
    delete e;
    return true;
}

bool neb_set_event(void* handle) {
    Event* e = AsObject<Event>(handle);
    if (!e) return false;
    std::lock_guard<std::mutex> lock(e->lock);
    if (e->manualReset) {
        e->signalled = true;
        ++e->setCount;
        e->changed.notify_all();
    } else if (e->waiters > e->releases) {
        ++e->releases;
        e->changed.notify_one();
    } else {
        e->signalled = true;
    }
    return true;
}

bool neb_reset_event(void* handle) {
    Event* e = AsObject<Event>(handle);
    if (!e) return false;
    std::lock_guard<std::mutex> lock(e->lock);
    e->signalled = false;
    return true;
}

bool neb_wait_for_event(void* handle, uint32_t timeoutMs) {
    Event* e = AsObject<Event>(handle);
    return e && Wait(*e, timeoutMs);
}

bool neb_wait_for_event_timeout(void* handle, uint32_t timeoutMs) {
    Event* e = AsObject<Event>(handle);
    if (!e) return false;
    Wait(*e, timeoutMs);
    return true;
}

NEB_EXTERN_C_END

namespace neb::posix {

uint32_t EventWaiterCount(void* handle) {
    Event* e = AsObject<Event>(handle);
    if (!e) return 0;
    std::lock_guard<std::mutex> lock(e->lock);
    return e->waiters;
}

}  // namespace neb::posix
