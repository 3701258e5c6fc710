#pragma once
// Process-wide locks that a child made by fork() without exec may go on using. A guarded lock is
// taken before fork() and let go after it in the parent and in the child alike, so that the
// child never inherits it held by a thread it does not have, nor what it guards half changed.
//
// The handlers of every library of the kit and of the stand-ins are kept here, in one list, run
// by one handler of the system's: a library that unloads removes its own, waiting while a fork
// runs them (the system's list, changed by an unload while a fork runs it, crashes the fork).
//
// The order is the system's: the prepare handlers run in the reverse order of their adding, and
// the others in that order. A library's handlers are added after those of the libraries it needs,
// whose locks it takes under its own; within a library, a lock is added after every lock that is
// taken while it is held. A lock held while code of the libraries that need this one runs (the
// loader's, through the entry points) cannot be ordered so: it is made anew in the child instead,
// and what it guards is kept under a lock of its own that is guarded.
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>

#pragma GCC visibility push(default)
extern "C" {
// Adds handlers as pthread_atfork would (any may be null); null when there is no room.
void* compat_fork_add_handlers(void (*prepare)(), void (*parent)(), void (*child)());
// Removes handlers added before (null: nothing); waits while a fork runs them.
void compat_fork_remove_handlers(void* handlers);
}
#pragma GCC visibility pop

namespace compat_fork {

// A recursive mutex that its holder can let go in a forked child. (A recursive pthread mutex
// knows its holder by the thread's number, which the thread has no longer in the child, and
// refuses it the unlock.) The holder is known by its pthread_t, which stays the same.
class RecursiveMutex {
public:
    void lock() {
        if (Holds()) {
            ++m_depth;
            return;
        }
        m_mutex.lock();
        m_owner.store(pthread_self(), std::memory_order_relaxed);
        m_depth = 1;
    }
    // Whether the calling thread holds it.
    bool Holds() const { return m_owner.load(std::memory_order_relaxed) == pthread_self(); }
    // Only by the holder.
    void unlock() {
        if (--m_depth > 0) return;
        m_owner.store(pthread_t(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    // In a forked child: free again, unless the thread that forked holds it (then it keeps it,
    // as deep as it held it).
    void Renew() {
        if (Holds()) return;
        m_owner.store(pthread_t(), std::memory_order_relaxed);
        m_depth = 0;
        new (&m_mutex) std::mutex;
    }

private:
    std::mutex m_mutex;
    std::atomic<pthread_t> m_owner{};
    unsigned m_depth = 0;  // the holder's
};

// Fork handlers for as long as the object lives: a static object of the library whose code they
// are, so that they go when it unloads.
class Handlers {
public:
    Handlers(void (*prepare)(), void (*parent)(), void (*child)())
        : m_handlers(compat_fork_add_handlers(prepare, parent, child)) {}
    ~Handlers() { compat_fork_remove_handlers(m_handlers); }
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;

private:
    void* m_handlers;
};

// Guards the lock that Get gives (none: nothing to do) across fork(), from the first call on.
// Get gives the same lock each time, or none once it is gone; it has internal linkage, so that
// each library guards its own.
template <class Lock, Lock* (*Get)()>
void Guard() {
    static const Handlers handlers(
        [] {
            if (Lock* lock = Get()) lock->lock();
        },
        [] {
            if (Lock* lock = Get()) lock->unlock();
        },
        [] {
            if (Lock* lock = Get()) lock->unlock();
        });
}

// A lock of a singleton, in an unnamed namespace: the accessor gives the lock (null while there
// is none), and is guarded from the library's load, before any thread can hold the lock.
#define COMPAT_FORK_GUARD(LockType, accessor, ...) \
    LockType* accessor() { return __VA_ARGS__; }    \
    const bool accessor##Guarded = (compat_fork::Guard<LockType, &accessor>(), true)

}  // namespace compat_fork
