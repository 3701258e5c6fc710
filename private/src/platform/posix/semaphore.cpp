// Semaphores over a mutex and a condition variable on the monotonic clock. A count released
// while threads wait is handed to the first of them (kernel_object.h), so a thread that releases
// and at once waits again cannot take it back from a thread that was waiting already.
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

struct Semaphore : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kSemaphore;
    Semaphore(int32_t initial, int32_t maximum_)
        : KernelObject(kKind), count(initial), maximum(maximum_) {}

    std::mutex lock;
    std::condition_variable released;
    int32_t count;                  // guarded by lock; 0..maximum, 0 while anyone waits
    neb::posix::WaiterLine line;    // guarded by lock
    const int32_t maximum;
};

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_semaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name) {
    // A maximum of 0 makes no object: the null handle stands for a semaphore that is always
    // available. Counts the system would refuse make nothing either.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
    if (!neb::posix::IsUnnamed(name)) return nullptr;
    return new (std::nothrow) Semaphore(initialCount, maximumCount);
}

bool neb_delete_semaphore(void* handle) {
    if (!handle) return true;
    return neb::posix::CloseObject<Semaphore>(handle);
}

bool neb_wait_for_semaphore(void* handle, uint32_t timeoutMs) {
    if (!handle) return true;
    ObjectUse<Semaphore> s(handle);
    if (!s) return false;
    std::unique_lock<std::mutex> lock(s->lock);
    if (s->count > 0) {
        --s->count;
        return true;
    }
    neb::posix::Waiter me;
    return neb::posix::WaitInLine(s->line, me, s->released, lock, timeoutMs, [] { return false; });
}

bool neb_release_semaphore(void* handle, int32_t count, int32_t* previousCount) {
    if (!handle) return true;
    ObjectUse<Semaphore> s(handle);
    if (!s || count <= 0) return false;
    std::lock_guard<std::mutex> lock(s->lock);
    if (count > s->maximum - s->count) return false;  // past the maximum: nothing changes
    if (previousCount) *previousCount = s->count;
    int32_t left = count;
    bool handed = false;
    while (left > 0 && s->line.HandToFirst()) {
        --left;
        handed = true;
    }
    s->count += left;
    if (handed) s->released.notify_all();
    return true;
}

NEB_EXTERN_C_END

namespace neb::posix {

uint32_t SemaphoreWaiterCount(void* handle) {
    ObjectUse<Semaphore> s(handle);
    if (!s) return 0;
    std::lock_guard<std::mutex> lock(s->lock);
    return s->line.Size();
}

}  // namespace neb::posix
