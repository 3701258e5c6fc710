// Semaphores over a mutex and a condition variable on the monotonic clock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/os.h"
#include "posix/kernel_object.h"

namespace {

using neb::posix::AsObject;
using neb::posix::KernelObject;
using neb::posix::ObjectKind;

struct Semaphore : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kSemaphore;
    Semaphore(int32_t initial, int32_t maximum_)
        : KernelObject(kKind), count(initial), maximum(maximum_) {}

    std::mutex lock;
    std::condition_variable released;
    int32_t count;  // guarded by lock; 0..maximum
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
    Semaphore* s = AsObject<Semaphore>(handle);
    if (!s) return false;
    delete s;
    return true;
}

bool neb_wait_for_semaphore(void* handle, uint32_t timeoutMs) {
    if (!handle) return true;
    Semaphore* s = AsObject<Semaphore>(handle);
    if (!s) return false;
    std::unique_lock<std::mutex> lock(s->lock);
    if (!neb::posix::WaitUntilReady(s->released, lock, timeoutMs, [s] { return s->count > 0; }))
        return false;
    --s->count;
    return true;
}

bool neb_release_semaphore(void* handle, int32_t count, int32_t* previousCount) {
    if (!handle) return true;
    Semaphore* s = AsObject<Semaphore>(handle);
    if (!s || count <= 0) return false;
    std::lock_guard<std::mutex> lock(s->lock);
    if (count > s->maximum - s->count) return false;  // past the maximum: nothing changes
    if (previousCount) *previousCount = s->count;
    s->count += count;
    if (count == 1) {
        s->released.notify_one();
    } else {
        s->released.notify_all();
    }
    return true;
}

NEB_EXTERN_C_END
