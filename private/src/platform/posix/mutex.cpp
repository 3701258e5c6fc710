// Mutexes: recursive, owned by a thread, over a mutex and a condition variable on the monotonic
// clock (a pthread mutex has no timed lock on that clock that the thread sanitizer follows).
//
// A thread that ends while it owns a mutex abandons it. Each thread keeps the list of mutexes it
// owns; when the thread ends, the ones it still owns are marked abandoned and freed. The first
// wait that finds the mark reports failure, as a wait on an abandoned mutex does on the system
// the framework was written for, but it does not take the mutex: a caller told that it failed
// would never release it, and every later waiter would block for good.
//
// A mutex released while threads wait for it passes to the first of them (kernel_object.h), as on
// the system the framework was written for: the owner cannot take it back by waiting again at
// once. Only an abandoned mutex is left free instead, so that the first wait to find it can report
// the abandonment.
//
// A named mutex is shared with other processes through its lock file (named_lock.h). Inside one
// process every handle of a name shares one state, so the threads of the process meet in memory
// as with an unnamed mutex; the thread that owns it in memory also holds the file's ownership
// lock, which it takes after winning in memory and gives back when its recursion ends or it
// abandons the mutex. A release that passes the mutex to a waiting thread of the same process
// passes the file's ownership with it: the file lock belongs to the process, not to a thread. A
// process that dies loses the lock with everything else it held.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <map>
#include <vector>

#include "platform/os.h"
#include "platform/test_hooks.h"
#include "posix/kernel_object.h"
#include "posix/named_lock.h"

namespace {

using neb::posix::KernelObject;
using neb::posix::NamedLock;
using neb::posix::ObjectKind;
using neb::posix::ObjectUse;

struct MutexState {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;    // guarded by lock; meaningful while recursion > 0
    uint32_t recursion = 0;   // guarded by lock
    bool abandoned = false;   // guarded by lock
    neb::posix::WaiterLine line;  // guarded by lock: the threads waiting for ownership
    // Named mutexes only: the lock file, which the handles own (the mutex is gone with the
    // last handle, even while a thread still owns it), and whether a thread of this process is
    // waiting for its ownership lock (the mutex is then taken for every other thread of it).
    std::weak_ptr<NamedLock> named;
    bool claiming = false;    // guarded by lock

    bool Free() const { return recursion == 0 && !claiming; }
    // The recursion has ended: gives the file's ownership back too, while it is open. Needs lock.
    void Released() {
        if (std::shared_ptr<NamedLock> file = named.lock()) file->Disown();
        released.notify_all();
    }
    // The recursion has ended: the first thread in line owns the mutex now, or, with nobody
    // waiting, it is free. The new owner adds it to its own list when it wakes. Needs lock.
    void PassOn() {
        if (neb::posix::Waiter* next = line.HandToFirst()) {
            owner = next->thread;
            recursion = 1;
            released.notify_all();
            return;
        }
        Released();
    }
};

// The states of the named mutexes this process holds handles of, by lock-file path, so that
// every handle of a name in this process is the same mutex.
class NamedStates {
public:
    // The state of name and its lock file: shared when a handle of this process has them; else
    // made (create) or opened. False when neither can be had.
    bool Get(const wchar_t* name, bool create, bool* created, std::shared_ptr<MutexState>& state,
             std::shared_ptr<NamedLock>& file) {
        neb::neb_string path;
        if (!NamedLock::PathFor(name, path)) return false;
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_states.find(path);
        if (it != m_states.end()) {
            std::shared_ptr<MutexState> s = it->second.lock();
            // A state that only its owner thread keeps has lost its last handle, and with it the
            // mutex: the name starts afresh.
            if (std::shared_ptr<NamedLock> open = s ? s->named.lock() : nullptr) {
                *created = false;
                state = std::move(s);
                file = std::move(open);
                return true;
            }
            m_states.erase(it);
        }
        file.reset(create ? NamedLock::Create(name, created) : NamedLock::Open(name));
        if (!file) return false;
        auto s = std::make_shared<MutexState>();
        s->named = file;
        // Forget the names whose last handle went meanwhile.
        for (auto e = m_states.begin(); e != m_states.end();)
            e = e->second.expired() ? m_states.erase(e) : std::next(e);
        m_states.emplace(std::move(path), s);
        state = std::move(s);
        return true;
    }

private:
    std::mutex m_lock;
    std::map<neb::neb_string, std::weak_ptr<MutexState>> m_states;
};

NamedStates& Names() {
    static NamedStates* names = new NamedStates;  // never destroyed: threads may end after exit
    return *names;
}

// The handle. The state is shared with the owner thread's list, so that the thread's end may
// still mark a mutex whose handle was closed meanwhile.
struct Mutex : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kMutex;
    Mutex() : KernelObject(kKind) {}
    std::shared_ptr<MutexState> state;
    std::shared_ptr<NamedLock> file;  // named mutexes only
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
            s->Released();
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

// A handle over a new unnamed state, or over the state of a name (create: made when absent,
// owned then when asked; else only opened).
Mutex* MakeHandle(bool own, const wchar_t* name, bool create) {
    auto* m = new (std::nothrow) Mutex;
    if (!m) return nullptr;
    try {
        bool created = true;
        if (neb::posix::IsUnnamed(name)) {
            m->state = std::make_shared<MutexState>();
        } else if (!Names().Get(name, create, &created, m->state, m->file)) {
            delete m;
            return nullptr;
        }
        // An existing mutex is opened without taking it, whatever was asked.
        if (own && created) {
            std::lock_guard<std::mutex> lock(m->state->lock);
            if (!m->file || m->file->TryOwn()) TakeOwnership(m->state);
        }
    } catch (const std::bad_alloc&) {
        delete m;
        return nullptr;
    }
    return m;
}

// Waits for the ownership lock of a named mutex that is free in this process, polling until the
// deadline (none for an infinite wait): the file lock has no timed wait.
bool ClaimNamed(MutexState& s, NamedLock& file, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
                std::chrono::steady_clock::time_point deadline) {
    if (file.TryOwn()) return true;
    if (timeoutMs == 0) return false;
    s.claiming = true;
    lock.unlock();
    bool owned = false;
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        if (timeoutMs != neb::posix::kWaitForever && std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(step);
        if (file.TryOwn()) {
            owned = true;
            break;
        }
        step = std::min(step * 2, std::chrono::milliseconds(10));
    }
    lock.lock();
    s.claiming = false;
    if (!owned) s.released.notify_all();
    return owned;
}

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_mutex(int32_t initiallyOwned, const wchar_t* name) {
    return MakeHandle(initiallyOwned == 1, name, true);
}

void* neb_open_mutex(const wchar_t* name) {
    if (neb::posix::IsUnnamed(name)) return nullptr;
    return MakeHandle(false, name, false);
}

bool neb_delete_mutex(void* handle) {
    // Closing the handle does not release the mutex; the owner's list keeps the state for its
    // abandonment at thread end, where it is freed. The last handle of a named mutex closes its
    // lock file, and the mutex is gone for every process, as when its last handle closes on the
    // system the framework was written for (a thread still waiting keeps its handle's object).
    return neb::posix::CloseObject<Mutex>(handle);
}

bool neb_wait_for_mutex(void* handle, uint32_t timeoutMs) {
    ObjectUse<Mutex> m(handle);
    if (!m) return false;
    MutexState& s = *m->state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.recursion > 0 && s.owner == std::this_thread::get_id()) {
        if (s.recursion == UINT32_MAX) return false;
        ++s.recursion;
        return true;
    }
    bool handed = false;
    if (!s.Free()) {
        neb::posix::Waiter me;
        if (!neb::posix::WaitInLine(s.line, me, s.released, lock, timeoutMs, [&] { return s.Free(); }))
            return false;
        handed = me.handed;
    }
    // A mutex handed on by its releaser is owned already, the file's ownership included.
    if (!handed) {
        if (s.abandoned) {
            s.abandoned = false;
            return false;
        }
        if (m->file && !ClaimNamed(s, *m->file, lock, timeoutMs, deadline)) return false;
        s.owner = std::this_thread::get_id();
        s.recursion = 1;
    }
    try {
        t_owned.Add(m->state);
    } catch (const std::bad_alloc&) {
        s.recursion = 0;
        s.PassOn();
        return false;
    }
    return true;
}

bool neb_release_mutex(void* handle) {
    ObjectUse<Mutex> m(handle);
    if (!m) return false;
    MutexState& s = *m->state;
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.recursion == 0 || s.owner != std::this_thread::get_id()) return false;
    if (--s.recursion == 0) {
        s.PassOn();
        lock.unlock();
        t_owned.Remove(&s);
    }
    return true;
}

NEB_EXTERN_C_END

namespace neb::posix {

uint32_t MutexWaiterCount(void* handle) {
    ObjectUse<Mutex> m(handle);
    if (!m) return 0;
    std::lock_guard<std::mutex> lock(m->state->lock);
    return m->state->line.Size();
}

}  // namespace neb::posix
