// Mutexes: recursive, owned by a thread, over a mutex and a condition variable on the monotonic
// clock (a pthread mutex has no timed lock on that clock that the thread sanitizer follows).
//
// A thread that ends while it owns a mutex abandons it. Each thread keeps the list of mutexes it
// owns; when the thread ends, the ones it still owns are marked abandoned and freed. The first
// wait that finds the mark reports failure, as a wait on an abandoned mutex does on the system
// the framework was written for, but it does not take the mutex: a caller told that it failed
// would never release it, and every later waiter would block for good.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "posix/kernel_object.h"

namespace {

using neb::posix::AsObject;
using neb::posix::KernelObject;
using neb::posix::ObjectKind;

struct MutexState {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;    // guarded by lock; meaningful while recursion > 0
    uint32_t recursion = 0;   // guarded by lock
    bool abandoned = false;   // guarded by lock
};

// The handle. The state is shared with the owner thread's list, so that the thread's end may
// still mark a mutex whose handle was closed meanwhile.
struct Mutex : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kMutex;
    Mutex() : KernelObject(kKind) {}
    std::shared_ptr<MutexState> state;
};

class OwnedMutexes {
public:
    OwnedMutexes() = default;
    OwnedMutexes(const OwnedMutexes&) = delete;
    OwnedMutexes& operator=(const OwnedMutexes&) = delete;

    ~OwnedMutexes() {
        const std::thread::id me = std::this_thread::get_id();
        for (const std::shared_ptr<MutexState>& s : m_owned) {
            std::lock_guard<std::mutex> lock(s->lock);
            if (s->recursion == 0 || s->owner != me) continue;
            s->recursion = 0;
            s->abandoned = true;
            s->released.notify_all();
        }
    }

    void Add(const std::shared_ptr<MutexState>& s) { m_owned.push_back(s); }

    void Remove(const MutexState* s) {
        auto it = std::find_if(m_owned.begin(), m_owned.end(),
                               [s](const std::shared_ptr<MutexState>& p) { return p.get() == s; });
        if (it != m_owned.end()) m_owned.erase(it);
    }

private:
    std::vector<std::shared_ptr<MutexState>> m_owned;
};

thread_local OwnedMutexes t_owned;

// Takes the mutex for the calling thread; the caller holds s.lock and has checked it is free.
void TakeOwnership(const std::shared_ptr<MutexState>& s) {
    s->owner = std::this_thread::get_id();
    s->recursion = 1;
    t_owned.Add(s);
}

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_mutex(int32_t initiallyOwned, const wchar_t* name) {
    if (!neb::posix::IsUnnamed(name)) return nullptr;
    auto* m = new (std::nothrow) Mutex;
    if (!m) return nullptr;
    try {
        m->state = std::make_shared<MutexState>();
        if (initiallyOwned == 1) {
            std::lock_guard<std::mutex> lock(m->state->lock);
            TakeOwnership(m->state);
        }
    } catch (const std::bad_alloc&) {
        delete m;
        return nullptr;
    }
    return m;
}

bool neb_delete_mutex(void* handle) {
    Mutex* m = AsObject<Mutex>(handle);
    if (!m) return false;
    // Closing the handle does not release the mutex; the owner's list keeps the state for its
    // abandonment at thread end, where it is freed.
    delete m;
    return true;
}

bool neb_wait_for_mutex(void* handle, uint32_t timeoutMs) {
    Mutex* m = AsObject<Mutex>(handle);
    if (!m) return false;
    MutexState& s = *m->state;
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.recursion > 0 && s.owner == std::this_thread::get_id()) {
        if (s.recursion == UINT32_MAX) return false;
        ++s.recursion;
        return true;
    }
    if (!neb::posix::WaitUntilReady(s.released, lock, timeoutMs, [&] { return s.recursion == 0; }))
        return false;
    if (s.abandoned) {
        s.abandoned = false;
        return false;
    }
    try {
        TakeOwnership(m->state);
    } catch (const std::bad_alloc&) {
        s.recursion = 0;
        return false;
    }
    return true;
}

bool neb_release_mutex(void* handle) {
    Mutex* m = AsObject<Mutex>(handle);
    if (!m) return false;
    MutexState& s = *m->state;
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.recursion == 0 || s.owner != std::this_thread::get_id()) return false;
    if (--s.recursion == 0) {
        s.released.notify_one();
        lock.unlock();
        t_owned.Remove(&s);
    }
    return true;
}

NEB_EXTERN_C_END
