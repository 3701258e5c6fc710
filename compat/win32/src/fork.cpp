// The fork handlers of the kit's libraries and the stand-ins (see compat_fork.h), run from one
// handler of the system's, which this library (never unloaded) registers as it loads.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "compat_fork.h"

namespace {

struct Handlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};

class ForkHandlers {
public:
    ForkHandlers() { pthread_atfork(&Prepare, &Parent, &Child); }

    Handlers* Add(const Handlers& handlers) {
        auto* added = new (std::nothrow) Handlers(handlers);
        if (!added) return nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        try {
            m_list.push_back(added);
        } catch (const std::bad_alloc&) {
            delete added;
            return nullptr;
        }
        return added;
    }

    // Waits while a fork runs the handlers: their code may be about to be unmapped.
    void Remove(Handlers* handlers) {
        if (!handlers) return;
        std::unique_lock<std::mutex> lock(m_lock);
        m_idle.wait(lock, [this] { return !m_forking; });
        m_list.erase(std::remove(m_list.begin(), m_list.end(), handlers), m_list.end());
        delete handlers;
    }

private:
    // The lock is not held while the handlers run, which wait for other threads' locks: those
    // threads may add handlers meanwhile (a library loading), which this fork leaves out. It is
    // held across the fork itself, so that the child's list is whole.
    static void Prepare() {
        ForkHandlers& self = Instance();
        std::unique_lock<std::mutex> lock(self.m_lock);
        self.m_idle.wait(lock, [&] { return !self.m_forking; });  // another thread's fork
        self.m_forking = true;
        self.m_running = self.m_list;  // room kept from the last fork, or made now
        lock.unlock();
        for (auto it = self.m_running.rbegin(); it != self.m_running.rend(); ++it)
            if ((*it)->prepare) (*it)->prepare();
        lock.lock();
        lock.release();
    }
    static void Parent() {
        ForkHandlers& self = Instance();
        for (Handlers* h : self.m_running)
            if (h->parent) h->parent();
        self.m_forking = false;
        self.m_lock.unlock();
        self.m_idle.notify_all();
    }
    static void Child() {
        ForkHandlers& self = Instance();
        for (Handlers* h : self.m_running)
            if (h->child) h->child();
        self.m_forking = false;
        new (&self.m_idle) std::condition_variable;  // the parent's waiters are not here
        self.m_lock.unlock();
    }

public:
    static ForkHandlers& Instance();

private:
    std::mutex m_lock;  // guards everything below but m_running, which the forking thread owns
    std::condition_variable m_idle;
    std::vector<Handlers*> m_list;  // in the order they were added
    bool m_forking = false;
    std::vector<Handlers*> m_running;  // the list the current fork runs
};

// Never destroyed: libraries unload after this one's static objects are gone, at the process's
// end, and still remove their handlers.
ForkHandlers& ForkHandlers::Instance() {
    static ForkHandlers* handlers = new ForkHandlers;
    return *handlers;
}

// Registered as the library loads, before any other library of the kit can add handlers.
const bool g_registered = (ForkHandlers::Instance(), true);

}  // namespace

extern "C" {

void* compat_fork_add_handlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    return ForkHandlers::Instance().Add(Handlers{prepare, parent, child});
}

void compat_fork_remove_handlers(void* handlers) { ForkHandlers::Instance().Remove(static_cast<Handlers*>(handlers)); }

}  // extern "C"
