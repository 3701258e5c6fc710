#pragma once
// Gates at the entry of a stand-in's calls, one per call kind, that a test closes to look at the
// stand-in and its caller while a call waits inside: apart from the stand-in's own lock, which a
// held call has not taken yet.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace compat_drivers {

template <size_t Kinds>
class CallHolds {
public:
    // Waits while calls of that kind are held.
    void WaitWhileHeld(size_t kind) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_held[kind]) return;
        ++m_waiting[kind];
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return !m_held[kind]; });
        --m_waiting[kind];
    }
    void Hold(size_t kind, bool hold) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_held[kind] = hold;
        }
        m_changed.notify_all();
    }
    // How many calls of that kind wait now.
    uint32_t Waiting(size_t kind) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_waiting[kind];
    }
    void LetAllGo() {
        for (size_t kind = 0; kind < Kinds; ++kind) Hold(kind, false);
    }

private:
    std::mutex m_lock;  // guards both arrays
    std::condition_variable m_changed;
    bool m_held[Kinds] = {};
    uint32_t m_waiting[Kinds] = {};
};

}  // namespace compat_drivers
