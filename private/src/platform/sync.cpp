// The lock classes over the handle functions.
#include "platform/sync.h"

#include <new>
#include <utility>

#include "platform/os.h"

namespace neb {

namespace {
// The longest single wait in NEBPreciseWaiter::Wait, and so roughly how long a cancellation can go
// unnoticed.
constexpr uint32_t kOneStepMs = 1;
}  // namespace

NEBSyncBase::NEBSyncBase() = default;
NEBSyncBase::~NEBSyncBase() = default;

// ---- NEBCriticalSection ----------------------------------------------------------------------

NEBCriticalSection::NEBCriticalSection() : m_cs(neb_create_critical_section()) {}

NEBCriticalSection::~NEBCriticalSection() {
    if (m_cs) neb_delete_critical_section(m_cs);
}

// The timeout is ignored, so passing 0 does not turn this into a mere attempt.
bool NEBCriticalSection::Lock(uint32_t /*timeoutMs*/) { return neb_enter_critical_section(m_cs); }

bool NEBCriticalSection::Unlock() { return neb_leave_critical_section(m_cs); }

// ---- NEBEvent --------------------------------------------------------------------------------

NEBEvent::NEBEvent(bool initialState, bool manualReset, const wchar_t* name)
    : m_hEvent(neb_create_event(initialState ? 1 : 0, manualReset ? 1 : 0, name)) {}

NEBEvent::~NEBEvent() {
    if (m_hEvent) neb_delete_event(m_hEvent);
}

bool NEBEvent::Lock(uint32_t timeoutMs) { return neb_wait_for_event(m_hEvent, timeoutMs); }

// Nothing is held after waiting for an event, so there is nothing to give back and the event's
// state is left alone. Returning true lets an NEBLock over an event clear its flag.
bool NEBEvent::Unlock() { return true; }

// Differs from Lock in its result: running out of time also counts as success here, and false
// means the wait itself failed.
bool NEBEvent::LockTimeout(uint32_t timeoutMs) {
    return neb_wait_for_event_timeout(m_hEvent, timeoutMs);
}

bool NEBEvent::SetEvent() { return neb_set_event(m_hEvent); }

bool NEBEvent::ResetEvent() { return neb_reset_event(m_hEvent); }

// ---- NEBMutex --------------------------------------------------------------------------------

NEBMutex::NEBMutex(bool initiallyOwned, const wchar_t* name, bool openExisting)
    : m_hMutex(openExisting ? neb_open_mutex(name) : neb_create_mutex(initiallyOwned ? 1 : 0, name)) {}

NEBMutex::~NEBMutex() {
    if (m_hMutex) neb_delete_mutex(m_hMutex);
}

bool NEBMutex::Lock(uint32_t timeoutMs) { return neb_wait_for_mutex(m_hMutex, timeoutMs); }

bool NEBMutex::Unlock() { return neb_release_mutex(m_hMutex); }

// ---- NEBSemaphore ----------------------------------------------------------------------------

// One semaphore as made by Create: closed when the last call still using it lets it go.
struct NEBSemaphore::Handle {
    Handle(void* value_, bool created_) : value(value_), created(created_) {}
    ~Handle() {
        if (value) neb_delete_semaphore(value);
    }
    // A copy would close the same semaphore a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void* const value;  // null: always available when created, else nothing was made
    const bool created;
};

// The result of Create is dropped here; after a failure Lock and Unlock return false.
NEBSemaphore::NEBSemaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name) {
    Create(initialCount, maximumCount, name);
}

NEBSemaphore::~NEBSemaphore() = default;

// May be called again to replace the semaphore. The former one is replaced even when the new one
// could not be made; a negative maximum makes nothing and returns false.
bool NEBSemaphore::Create(int32_t initialCount, int32_t maximumCount, const wchar_t* name) {
    void* value = nullptr;
    // No object for a maximum of 0: the null handle is a semaphore that is always available.
    bool created = maximumCount == 0;
    if (maximumCount > 0) {
        value = neb_create_semaphore(initialCount, maximumCount, name);
        created = value != nullptr;
    }
    std::shared_ptr<Handle> handle;
    // Until the Handle exists nothing owns the raw semaphore, so a failed allocation has to close
    // it by hand. The empty pointer is still stored below, and Lock and Unlock test for it.
    try {
        handle = std::make_shared<Handle>(value, created);
    } catch (const std::bad_alloc&) {
        if (value) neb_delete_semaphore(value);
        created = false;
    }
    // Declared outside the locked block so that the former handle, if this was its last user, is
    // closed after m_handleLock is released.
    std::shared_ptr<Handle> replaced;
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        replaced.swap(m_handle);
        m_handle = std::move(handle);
    }
    return created;
}

// Copies the pointer under the lock; the copy keeps the semaphore open for the caller even if
// Create replaces it right afterwards.
std::shared_ptr<NEBSemaphore::Handle> NEBSemaphore::CurrentHandle() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_handle;
}

// Waits without holding m_handleLock, so a long wait does not block Create or Unlock. A waiter
// already inside stays with the semaphore it started on.
bool NEBSemaphore::Lock(uint32_t timeoutMs) {
    const std::shared_ptr<Handle> handle = CurrentHandle();
    return handle && handle->created && neb_wait_for_semaphore(handle->value, timeoutMs);
}

// Releases one count on the semaphore that is current now, so a Create between Lock and Unlock
// changes which one receives it.
bool NEBSemaphore::Unlock() {
    const std::shared_ptr<Handle> handle = CurrentHandle();
    return handle && handle->created && neb_release_semaphore(handle->value, 1, nullptr);
}

// ---- NEBLock ---------------------------------------------------------------------------------

NEBLock::NEBLock(NEBSyncBase* sync, uint32_t timeoutMs) : m_pSync(sync), m_locked(false) {
    // The wait may fail or time out, and the constructor cannot report it; callers using a finite
    // timeout have to ask IsLocked.
    Lock(timeoutMs);
}

NEBLock::~NEBLock() {
    if (m_locked) Unlock();
}

// m_locked is a flag and not a count: after two successful calls the destructor still unlocks only
// once.
bool NEBLock::Lock(uint32_t timeoutMs) {
    if (!m_pSync) return false;
    m_locked = m_pSync->Lock(timeoutMs);
    return m_locked;
}

bool NEBLock::Unlock() {
    if (!m_pSync) return false;
    bool ok = m_pSync->Unlock();
    // The flag stays set when the release fails, so the destructor tries once more.
    if (ok) m_locked = false;
    return ok;
}

bool NEBLock::IsLocked() const { return m_locked; }

// ---- NEBPreciseWaiter ------------------------------------------------------------------------

NEBPreciseWaiter::NEBPreciseWaiter() : m_event(false, false, nullptr), m_cancelled(false) {}

NEBPreciseWaiter::~NEBPreciseWaiter() = default;

// Waits in short steps and measures with the clock, so errors of single steps do not add up. The
// duration is in the clock's units. Even a duration of 0 takes one step, because the time is
// checked only after a wait.
int64_t NEBPreciseWaiter::Wait(int64_t duration) {
    // Cleared on entry, so a cancellation made before the call does not shorten this wait.
    m_cancelled = false;
    const int64_t start = neb_high_precision_clock();
    int64_t elapsed = 0;
    // A step that times out counts as a finished step; only a failed wait ends the loop early.
    while (!m_cancelled && m_event.LockTimeout(kOneStepMs)) {
        elapsed = neb_high_precision_clock() - start;
        if (elapsed >= duration) break;
    }
    // The time last measured: it can exceed the duration by the length of a step, falls short
    // after a cancellation, and is 0 when the first wait fails.
    return elapsed;
}

}  // namespace neb
