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
// A named mutex is shared with other processes: its whole state, the line of waiters included,
// lives in the name's lock file, mapped by each process that holds a handle (named_lock.h), so
// that the threads of every process meet there as the threads of one process meet in an unnamed
// mutex. Every handle of a name in one process shares one mapping. A lock folder or file that
// cannot be used is named in the trace.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/test_hooks.h"
#include "platform/trace.h"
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

    bool Free() const { return recursion == 0; }
    // The recursion has ended: the first thread in line owns the mutex now, or, with nobody
    // waiting, it is free. The new owner adds it to its own list when it wakes. Needs lock.
    void PassOn() {
        if (neb::posix::Waiter* next = line.HandToFirst()) {
            owner = next->thread;
            recursion = 1;
        }
        released.notify_all();
    }
};

// The handle: an unnamed mutex's state, or a named mutex's mapping. Either is shared with the
// owner thread's list, so that the thread's end may still mark a mutex whose handle was closed
// meanwhile.
struct Mutex : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kMutex;
    Mutex() : KernelObject(kKind) {}
    ~Mutex() {
        if (named) named->Put();
    }
    std::shared_ptr<MutexState> state;  // unnamed mutexes
    std::shared_ptr<NamedLock> named;   // named mutexes
};

// The mutexes the calling thread owns; the ones it still owns when it ends are abandoned.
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
        for (const std::shared_ptr<NamedLock>& n : m_named) n->Abandon();
    }

    void Add(const std::shared_ptr<MutexState>& s) { m_owned.push_back(s); }
    void Add(const std::shared_ptr<NamedLock>& n) { m_named.push_back(n); }

    // Whether the thread owns the mutex of n's file: it took it through some handle and has not
    // released it since (nobody takes a living owner's mutex away).
    bool Owns(const NamedLock& n) const {
        return std::any_of(m_named.begin(), m_named.end(),
                           [&n](const std::shared_ptr<NamedLock>& p) { return p->SameFile(n); });
    }

    void Remove(const MutexState* s) {
        auto it = std::find_if(m_owned.begin(), m_owned.end(),
                               [s](const std::shared_ptr<MutexState>& p) { return p.get() == s; });
        if (it != m_owned.end()) m_owned.erase(it);
    }
    // The thread may own a name through one mapping and release it through another of the file.
    void Remove(const NamedLock& n) {
        auto it = std::find_if(m_named.begin(), m_named.end(),
                               [&n](const std::shared_ptr<NamedLock>& p) { return p->SameFile(n); });
        if (it != m_named.end()) m_named.erase(it);
    }

private:
    std::vector<std::shared_ptr<MutexState>> m_owned;
    std::vector<std::shared_ptr<NamedLock>> m_named;
};

thread_local OwnedMutexes t_owned;

// No call on a named mutex is a cancellation point (named_lock.h): cancellation is held off for the
// whole call, the thread's list of what it owns included, so that a thread cancelled in one
// finishes it, with a mutex it took listed for its end. The thread's cancellation is given back
// as it was once the call is done, here rather than in a destructor: a thread of the asynchronous
// type acts on a request made meanwhile there and then, unwinding through its caller as a
// cancellation does (its end then abandons what it owns; in a destructor the unwinding would end
// the process), and a deferred thread at its next cancellation point.
template <class Call>
auto Uncancellable(Call call) -> decltype(call()) {
    int state = PTHREAD_CANCEL_ENABLE;
    int type = PTHREAD_CANCEL_DEFERRED;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
    const auto GiveBack = [&] {
        // The type while cancellation is off acts on nothing; the state then, for a thread of the
        // asynchronous type, on a request made meanwhile.
        if (type != PTHREAD_CANCEL_DEFERRED) pthread_setcanceltype(type, nullptr);
        pthread_setcancelstate(state, nullptr);
    };
    auto result = [&] {
        try {
            return call();
        } catch (...) {
            GiveBack();
            throw;
        }
    }();
    GiveBack();
    return result;
}

// A named mutex that cannot be had for a reason of its lock folder or file says why in the trace;
// a name that is merely absent does not.
void TraceWhy(const wchar_t* call, const wchar_t* name) {
    const char* why = NamedLock::Why();
    if (why[0] == '\0') return;
    if (name)
        nebTrace(0, L"NEBMutex", L"%s(\"%s\") - %S", call, name, why);
    else
        nebTrace(0, L"NEBMutex", L"%s() - %S", call, why);
}

// A handle over a new unnamed state (owned when own), or over the mutex of a name (create: made
// when absent, and owned then when own, before any other thread or process can open it; else
// only opened).
Mutex* MakeHandle(bool own, const wchar_t* name, bool create) {
    auto* m = new (std::nothrow) Mutex;
    if (!m) return nullptr;
    bool created = false;
    try {
        if (neb::posix::IsUnnamed(name)) {
            m->state = std::make_shared<MutexState>();
            if (own) {
                m->state->owner = std::this_thread::get_id();
                m->state->recursion = 1;
                t_owned.Add(m->state);
            }
            return m;
        }
        m->named = NamedLock::Get(name, create, own, &created);
        if (!m->named) {
            TraceWhy(create ? L"neb_create_mutex" : L"neb_open_mutex", name);
            delete m;
            return nullptr;
        }
        // An existing mutex is opened without taking it, whatever was asked.
        if (own && created) t_owned.Add(m->named);
    } catch (const std::bad_alloc&) {
        // A mutex made owned that cannot be listed for its thread's end is given up at once.
        bool ended = false;
        if (m->named && own && created) m->named->Release(&ended);
        delete m;
        return nullptr;
    }
    return m;
}

// neb_wait_for_mutex and neb_release_mutex for a named mutex.
bool WaitForNamed(const std::shared_ptr<NamedLock>& named, uint32_t timeoutMs) {
    NamedLock& n = *named;
    // The owner's recursion needs nobody else, whatever another process does meanwhile.
    if (t_owned.Owns(n)) return n.WaitAgain();
    bool again = false;
    if (!n.Wait(timeoutMs, &again)) {
        TraceWhy(L"neb_wait_for_mutex", nullptr);
        return false;
    }
    if (again) return true;
    try {
        t_owned.Add(named);
    } catch (const std::bad_alloc&) {
        n.Release(&again);
        return false;
    }
    return true;
}

bool ReleaseNamed(NamedLock& n) {
    if (t_owned.Owns(n) && n.ReleaseLevel()) return true;
    bool ended = false;
    if (!n.Release(&ended)) return false;
    if (ended) t_owned.Remove(n);
    return true;
}

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_mutex(int32_t initiallyOwned, const wchar_t* name) {
    if (neb::posix::IsUnnamed(name)) return MakeHandle(initiallyOwned == 1, name, true);
    return Uncancellable([&] { return MakeHandle(initiallyOwned == 1, name, true); });
}

void* neb_open_mutex(const wchar_t* name) {
    if (neb::posix::IsUnnamed(name)) return nullptr;
    return Uncancellable([&] { return MakeHandle(false, name, false); });
}

bool neb_delete_mutex(void* handle) {
    // Closing the handle does not release the mutex; the owner's list keeps the state for its
    // abandonment at thread end, where it is freed. The last handle of a named mutex in every
    // process removes its lock file, and the mutex is gone, as when its last handle closes on the
    // system the framework was written for (a thread still waiting keeps its handle's object).
    return Uncancellable([&] { return neb::posix::CloseObject<Mutex>(handle); });
}

bool neb_wait_for_mutex(void* handle, uint32_t timeoutMs) {
    ObjectUse<Mutex> m(handle);
    if (!m) return false;
    if (m->named) return Uncancellable([&] { return WaitForNamed(m->named, timeoutMs); });
    MutexState& s = *m->state;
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
    // A mutex handed on by its releaser is owned already.
    if (!handed) {
        if (s.abandoned) {
            s.abandoned = false;
            return false;
        }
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
    if (m->named) return Uncancellable([&] { return ReleaseNamed(*m->named); });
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

uint32_t SetNamedMutexPatience(uint32_t ms) {
    const auto previous = NamedLock::Patience();
    NamedLock::SetPatience(std::chrono::milliseconds(ms));
    return static_cast<uint32_t>(previous.count());
}

bool NamedMutexLockFile(const wchar_t* name, std::string& path) {
    neb::neb_string file;
    if (!NamedLock::PathFor(name, file)) return false;
    path.assign(file.begin(), file.end());
    return true;
}

bool InsideNamedMutexGuard(void* handle, const std::function<void()>& inside) {
    ObjectUse<Mutex> m(handle);
    return m && m->named && m->named->InsideGuard(inside);
}

void SetNamedMutexClaims(uint64_t first, uint64_t step) { NamedLock::SetClaims(first, step); }

const void* NamedMutexGuardWord(void* handle) {
    ObjectUse<Mutex> m(handle);
    return m && m->named ? m->named->GuardWord() : nullptr;
}

uint32_t MutexWaiterCount(void* handle) {
    ObjectUse<Mutex> m(handle);
    if (!m) return 0;
    if (m->named) return m->named->Waiters();
    std::lock_guard<std::mutex> lock(m->state->lock);
    return m->state->line.Size();
}

}  // namespace neb::posix
