#pragma once
// What the POSIX kernel-object stand-ins share: the kind tag that every handle starts with, the
// object's life beyond its handle, the bounded wait on a condition variable, the line of threads
// that a released object is handed to, and the rule for object names.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace neb::posix {

// Every handle points at an object whose first member is its kind, so that a handle of another
// kind is refused instead of being misread.
enum class ObjectKind : uint32_t {
    kCriticalSection = 0x53435342,  // "BCSS"
    kEvent = 0x54564542,            // "BEVT"
    kMutex = 0x58544D42,            // "BMTX"
    kSemaphore = 0x4D455342,        // "BSEM"
};

// An object stays alive while a thread waits on it, even after its handle was closed, as on the
// system the framework was written for: the handle holds one reference and every call in progress
// another, and the last one to let go deletes the object. A waiter whose handle was closed ends by
// its signal or its time-out. (A call that starts on a handle another thread is closing at that
// moment uses a closed handle: a fault of the caller, as there.)
struct KernelObject {
    explicit KernelObject(ObjectKind k) : kind(k) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    const ObjectKind kind;
    std::atomic<uint32_t> references{1};
    std::atomic<bool> closed{false};
};

// The handle as an object of type T when it is one and still open, else null.
template <class T>
T* AsObject(void* handle) {
    auto* object = static_cast<KernelObject*>(handle);
    if (!object || object->kind != T::kKind || object->closed.load(std::memory_order_acquire))
        return nullptr;
    return static_cast<T*>(object);
}

template <class T>
void Unreference(T* object) {
    if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

// Closes the handle: false when it is no open handle of T. The object goes once no call uses it.
template <class T>
bool CloseObject(void* handle) {
    T* object = AsObject<T>(handle);
    if (!object || object->closed.exchange(true, std::memory_order_acq_rel)) return false;
    Unreference(object);
    return true;
}

// A call's hold on the object behind a handle, for as long as the call runs.
template <class T>
class ObjectUse {
public:
    explicit ObjectUse(void* handle) : m_object(AsObject<T>(handle)) {
        if (m_object) m_object->references.fetch_add(1, std::memory_order_relaxed);
    }
    ~ObjectUse() {
        if (m_object) Unreference(m_object);
    }
    ObjectUse(const ObjectUse&) = delete;
    ObjectUse& operator=(const ObjectUse&) = delete;

    explicit operator bool() const { return m_object != nullptr; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }

private:
    T* m_object;
};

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

// A thread waiting for an object that is handed on when released (a mutex's ownership, a
// semaphore's count, an auto-reset event's set). It lives on the waiting thread's stack and is
// linked and marked only under the object's lock.
struct Waiter {
    const std::thread::id thread = std::this_thread::get_id();
    bool handed = false;
    bool inLine = false;
    Waiter* next = nullptr;
    Waiter* previous = nullptr;
};

// The waiters of one object in their order of arrival. Everything needs the object's lock.
//
// A release hands the object to the first waiter directly instead of leaving it free for whoever
// locks first: a thread that releases and at once waits again (the pipeline's workers between two
// cycles) would otherwise take it back before a waiter on another core has even woken, cycle after
// cycle.
class WaiterLine {
public:
    uint32_t Size() const { return m_size; }

    void Join(Waiter& w) {
        w.previous = m_last;
        w.next = nullptr;
        if (m_last)
            m_last->next = &w;
        else
            m_first = &w;
        m_last = &w;
        w.inLine = true;
        ++m_size;
    }

    void Leave(Waiter& w) {
        if (!w.inLine) return;
        if (w.previous)
            w.previous->next = w.next;
        else
            m_first = w.next;
        if (w.next)
            w.next->previous = w.previous;
        else
            m_last = w.previous;
        w.next = w.previous = nullptr;
        w.inLine = false;
        --m_size;
    }

    // The first waiter leaves the line, marked as handed the object; null when nobody waits.
    // The caller wakes the waiters.
    Waiter* HandToFirst() {
        Waiter* first = m_first;
        if (!first) return nullptr;
        Leave(*first);
        first->handed = true;
        return first;
    }

private:
    Waiter* m_first = nullptr;
    Waiter* m_last = nullptr;
    uint32_t m_size = 0;
};

// Waits in line on cv until the object is handed to this thread, or free() holds (an object left
// free for anyone, as an abandoned mutex is), or timeoutMs passes. True when handed or free; the
// waiter has left the line either way.
template <class Free>
bool WaitInLine(WaiterLine& line, Waiter& w, std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                uint32_t timeoutMs, Free free) {
    line.Join(w);
    const bool ok = WaitUntilReady(cv, lock, timeoutMs, [&] { return w.handed || free(); });
    line.Leave(w);
    return ok;
}

// Named objects are shared across processes on the system the framework was written for. Only
// the mutex has callers that name it (mutex.cpp); a named event or semaphore is not made here
// and its creation fails cleanly.
inline bool IsUnnamed(const wchar_t* name) { return name == nullptr || name[0] == L'\0'; }

}  // namespace neb::posix
