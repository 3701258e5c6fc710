#pragma once
// What the trace of every edition shares: the line's time stamp, the hex dump, and the level,
// scope switches and listener list with the lock that guards them. Internal.
#include <algorithm>
#include <ctime>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/allocator.h"
#include "platform/sync.h"

namespace neb::trace {

// The local date and time of t as "%x %X" (at most 100 characters).
inline neb_wstring TimeStamp(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    wchar_t text[101];
    const size_t n = std::wcsftime(text, 101, L"%x %X", &local);
    return neb_wstring(text, n);
}

// One message of a hex dump: CR LF, then rows of up to 16 bytes as "0x%02X, ", each row ended by
// CR LF. A null buffer or a count below 1 gives the CR LF alone.
inline std::wstring HexDump(const uint8_t* data, int32_t count) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring message = L"\r\n";
    const int32_t n = data && count > 0 ? count : 0;
    for (int32_t i = 0; i < n; ++i) {
        message += L"0x";
        message += kHex[data[i] >> 4];
        message += kHex[data[i] & 0xF];
        message += L", ";
        if (i % 16 == 15 || i == n - 1) message += L"\r\n";
    }
    return message;
}

// The filter and listener state of a trace. Every member is guarded by m_lock, which is
// re-entrant so that a listener may trace from its callback.
template <class Listener>
class TraceState {
public:
    TraceState(const TraceState&) = delete;
    TraceState& operator=(const TraceState&) = delete;

    // Returns the previous level.
    int32_t SetLevel(int32_t level) {
        NEBLock lock(&m_lock, kInfinite);
        return std::exchange(m_level, level);
    }

    // Returns the switch stored for the scope before, false when none was; null changes nothing.
    bool SetFacility(const wchar_t* scope, bool enabled) {
        if (!scope) return false;
        NEBLock lock(&m_lock, kInfinite);
        auto [entry, inserted] = m_facilities.try_emplace(neb_wstring(scope), enabled);
        return inserted ? false : std::exchange(entry->second, enabled);
    }

    // False for null and for a listener registered already.
    bool Register(Listener* listener) {
        if (!listener) return false;
        NEBLock lock(&m_lock, kInfinite);
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) return false;
        m_listeners.push_back(listener);
        return true;
    }

    // False when the listener is not registered.
    bool Unregister(Listener* listener) {
        NEBLock lock(&m_lock, kInfinite);
        const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
        if (it == m_listeners.end()) return false;
        m_listeners.erase(it);
        return true;
    }

    // For the fork guard: every trace call takes it, even to learn that nothing is traced, and a
    // forked child may trace.
    NEBCriticalSection& Lock() { return m_lock; }

protected:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit TraceState(int32_t level) : m_level(level) {}

    // Whether a line of this level and scope passes; needs m_lock.
    bool PassesLocked(int32_t level, const wchar_t* scope) const {
        if (level > m_level) return false;
        const auto it = m_facilities.find(scope ? scope : L"");
        return it == m_facilities.end() || it->second;
    }

    NEBCriticalSection m_lock;
    int32_t m_level;
    std::map<neb_wstring, bool, std::less<>> m_facilities;  // absent: on
    std::vector<Listener*> m_listeners;                     // not owned, registration order
};

}  // namespace neb::trace
