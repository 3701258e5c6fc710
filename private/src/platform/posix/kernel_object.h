#pragma once
// What the POSIX kernel-object stand-ins share: the kind tag that every handle starts with, the
// bounded wait on a condition variable and the rule for object names.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace neb::posix {

// Every handle points at an object whose first member is its kind, so that a handle of another
// kind is refused instead of being misread.
enum class ObjectKind : uint32_t {
    kCriticalSection = 0x53435342,  // "BCSS"
    kEvent = 0x54564542,            // "BEVT"
    kMutex = 0x58544D42,            // "BMTX"
    kSemaphore = 0x4D455342,        // "BSEM"
};

struct KernelObject {
    explicit KernelObject(ObjectKind k) : kind(k) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    ObjectKind kind;
};

// The handle as an object of type T when it is one, else null.
template <class T>
T* AsObject(void* handle) {
    auto* object = static_cast<KernelObject*>(handle);
    if (!object || object->kind != T::kKind) return nullptr;
    return static_cast<T*>(object);
}

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Waits on cv until ready() holds or timeoutMs passes on the monotonic clock (steady_clock is
// CLOCK_MONOTONIC, so changing the wall clock moves no deadline). 0 only tests ready();
// kWaitForever waits without limit. Returns ready() as it stands when the wait ends.
template <class Ready>
bool WaitUntilReady(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    uint32_t timeoutMs, Ready ready) {
    if (timeoutMs == kWaitForever) {
        cv.wait(lock, ready);
        return true;
    }
    if (timeoutMs == 0) return ready();
    return cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                         ready);
}

// Named objects are shared across processes on the system the framework was written for. Only
// the mutex has callers that name it (mutex.cpp); a named event or semaphore is not made here
// and its creation fails cleanly.
inline bool IsUnnamed(const wchar_t* name) { return name == nullptr || name[0] == L'\0'; }

}  // namespace neb::posix
