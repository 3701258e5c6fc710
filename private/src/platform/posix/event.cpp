// Events over a mutex and a condition variable on the monotonic clock.
//
// A reset that follows a set at once must not take the set away from the threads that were
// waiting when it was set (the pipeline's step and refresh commands do exactly this), so waiters
// do not rely on the signalled flag alone:
//  - manual reset: every set advances a set counter; a waiter also ends when the counter moved
//    on since it started to wait;
//  - auto reset: a set that finds threads waiting hands itself to the first of them
//    (kernel_object.h) and leaves the event non-signalled, as the system's auto-reset events do,
//    so a thread that comes to wait just after the set cannot take it from one already waiting;
//    only a set that finds nobody waiting leaves the event signalled for the next waiter.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/os.h"
#include "platform/test_hooks.h"
#include "posix/kernel_object.h"

namespace {

using neb::posix::KernelObject;
using neb::posix::ObjectKind;
using neb::posix::ObjectUse;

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
    neb::posix::WaiterLine line;  // guarded by lock; auto reset: the threads a set is handed to
};

// True when the event was signalled within the time.
bool Wait(Event& e, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(e.lock);
    if (e.manualReset) {
        ++e.waiters;
        const uint64_t seen = e.setCount;
        const bool ok = neb::posix::WaitUntilReady(e.changed, lock, timeoutMs,
                                                   [&] { return e.signalled || e.setCount != seen; });
        --e.waiters;
        return ok;
    }
    if (e.signalled) {
        e.signalled = false;
        return true;
    }
    ++e.waiters;
    neb::posix::Waiter me;
    const bool ok = neb::posix::WaitInLine(e.line, me, e.changed, lock, timeoutMs, [] { return false; });
    --e.waiters;
    return ok;
}

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_event(int32_t initialState, int32_t manualReset, const wchar_t* name) {
    if (!neb::posix::IsUnnamed(name)) return nullptr;
    return new (std::nothrow) Event(initialState == 1, manualReset == 1);
}

bool neb_delete_event(void* handle) { return neb::posix::CloseObject<Event>(handle); }

bool neb_set_event(void* handle) {
    ObjectUse<Event> e(handle);
    if (!e) return false;
    std::lock_guard<std::mutex> lock(e->lock);
    if (e->manualReset) {
        e->signalled = true;
        ++e->setCount;
        e->changed.notify_all();
    } else if (e->line.HandToFirst()) {
        e->changed.notify_all();
    } else {
        e->signalled = true;
    }
    return true;
}

bool neb_reset_event(void* handle) {
    ObjectUse<Event> e(handle);
    if (!e) return false;
    std::lock_guard<std::mutex> lock(e->lock);
    e->signalled = false;
    return true;
}

bool neb_wait_for_event(void* handle, uint32_t timeoutMs) {
    ObjectUse<Event> e(handle);
    return e && Wait(*e, timeoutMs);
}

bool neb_wait_for_event_timeout(void* handle, uint32_t timeoutMs) {
    ObjectUse<Event> e(handle);
    if (!e) return false;
    Wait(*e, timeoutMs);
    return true;
}

NEB_EXTERN_C_END

namespace neb::posix {

uint32_t EventWaiterCount(void* handle) {
    ObjectUse<Event> e(handle);
    if (!e) return 0;
    std::lock_guard<std::mutex> lock(e->lock);
    return e->waiters;
}

}  // namespace neb::posix
