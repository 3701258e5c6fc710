#pragma once
// The framework's locks over the handle functions of os.h: the common lock interface
// NEBSyncBase with its four kinds, the scoped NEBLock every guarded section uses, and the
// precise waiter.
//
// Timeouts are in milliseconds; 0xFFFFFFFF (INFINITE) waits without limit and is what callers
// pass through NEBLock. Every operation reports failure through its bool result only.
// The objects own operating-system handles and cannot be copied.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/neb_export.h"

namespace neb {

class NEB_API NEBSyncBase {
public:
    // Out of line, like the destructor: the encoder library exports both.
    NEBSyncBase();
    NEBSyncBase(const NEBSyncBase&) = delete;
    NEBSyncBase& operator=(const NEBSyncBase&) = delete;
    virtual ~NEBSyncBase();

    virtual bool Lock(uint32_t timeoutMs) = 0;
    virtual bool Unlock() = 0;
};

// Re-entrant for its owning thread. Lock ignores the timeout: it waits without limit.
class NEB_API NEBCriticalSection : public NEBSyncBase {
public:
    NEBCriticalSection();
    ~NEBCriticalSection() override;

    bool Lock(uint32_t timeoutMs) override;
    // False only when the calling thread does not hold the section.
    bool Unlock() override;
    // For the standard scoped locks and the fork guard (compat_fork.h).
    void lock() { Lock(0xFFFFFFFFu); }
    void unlock() { Unlock(); }

private:
    void* m_cs;
};

class NEB_API NEBEvent : public NEBSyncBase {
public:
    // name: null for an unnamed event (the only kind made here).
    NEBEvent(bool initialState, bool manualReset, const wchar_t* name);
    ~NEBEvent() override;

    // True only when the event was signalled within the time.
    bool Lock(uint32_t timeoutMs) override;
    // Does nothing: an event has no owner.
    bool Unlock() override;
    // True when the event was signalled and also when the time ran out; false when the wait
    // failed.
    virtual bool LockTimeout(uint32_t timeoutMs);

    bool SetEvent();
    bool ResetEvent();

private:
    void* m_hEvent;
};

class NEB_API NEBMutex : public NEBSyncBase {
public:
    // name: null for an unnamed mutex. A named one is created (owned when asked and new), or
    // with openExisting only opened; the handle stays null when that fails or finds none.
    NEBMutex(bool initiallyOwned, const wchar_t* name, bool openExisting = false);
    ~NEBMutex() override;

    // True only when acquired within the time.
    bool Lock(uint32_t timeoutMs) override;
    // False when the calling thread does not own the mutex.
    bool Unlock() override;
    // True when the mutex was made, or, opened by name, found: a named mutex that no process
    // holds open any more cannot be opened.
    bool Exists() const { return m_hMutex != nullptr; }

private:
    void* m_hMutex;
};

// A maximum count of 0 makes a semaphore that is always available: Lock and Unlock succeed at
// once. A semaphore that could not be made (a negative maximum, an initial count outside
// 0..maximum, a name, or no memory) reports it from Create and then fails every Lock and Unlock,
// so that a queue bounded by it never runs unbounded.
//
// Create may replace the semaphore while other threads wait on it or release it: they go on with
// the one they started with (a waiter there ends by its time-out, as nothing releases it any
// more), which is closed once the last of them has returned.
class NEB_API NEBSemaphore : public NEBSyncBase {
public:
    NEBSemaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name);
    ~NEBSemaphore() override;

    // True when a count was taken within the time.
    bool Lock(uint32_t timeoutMs) override;
    // Releases one count; false when that would pass the maximum.
    bool Unlock() override;
    // Closes a semaphore already held, then makes a new one.
    virtual bool Create(int32_t initialCount, int32_t maximumCount, const wchar_t* name);

private:
    struct Handle;
    std::shared_ptr<Handle> CurrentHandle();

    std::mutex m_handleLock;
    std::shared_ptr<Handle> m_handle;  // guarded by m_handleLock; replaced whole by Create
};

// Scoped lock over any NEBSyncBase (null allowed: nothing is locked). The destructor releases
// only what this object holds.
class NEB_API NEBLock {
public:
    NEBLock(NEBSyncBase* sync, uint32_t timeoutMs);
    NEBLock(const NEBLock&) = delete;
    NEBLock& operator=(const NEBLock&) = delete;
    ~NEBLock();

    // False without a lock object; otherwise the object's result, which becomes the held flag.
    bool Lock(uint32_t timeoutMs);
    // False without a lock object; otherwise the object's result; success clears the held flag.
    bool Unlock();
    // Defined out of line: the encoder library exports it.
    bool IsLocked() const;

private:
    NEBSyncBase* m_pSync;
    bool m_locked;
};

// A wait measured on the high-precision clock: it waits on its own event in 1-ms steps until
// the duration has passed (or the wait is cancelled) and returns the time waited, in 100-ns
// units. It takes at least one step, and ends in the first step after the duration.
class NEB_API NEBPreciseWaiter {
public:
    NEBPreciseWaiter();
    NEBPreciseWaiter(const NEBPreciseWaiter&) = delete;
    NEBPreciseWaiter& operator=(const NEBPreciseWaiter&) = delete;
    virtual ~NEBPreciseWaiter();

    int64_t Wait(int64_t duration);

private:
    NEBEvent m_event;               // auto-reset, not signalled; nothing sets it
    std::atomic<bool> m_cancelled;  // cleared by Wait; nothing sets it
};

}  // namespace neb
