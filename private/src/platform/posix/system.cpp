// Debugger output and the COM, sockets and power wrappers of the platform API.
//
// None of COM, Windows sockets or the system's execution state exists here. Each wrapper keeps
// the contract its callers see and says below what it keeps instead.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/os.h"

namespace {

constexpr int32_t kSocketError = -1;
constexpr int32_t kNetworkNotInitialised = 10093;
constexpr uint32_t kContinuous = 0x80000000u;

// COM initialisations of this thread (the multithreaded apartment is the only mode ever entered).
thread_local uint32_t t_comInitCount = 0;

// Sockets start-ups of the process, and the calling thread's last network error.
std::atomic<int32_t> g_networkStartups{0};
thread_local int32_t t_networkError = 0;

// The process's execution state: ES_CONTINUOUS alone means no continuous requirement.
std::atomic<uint32_t> g_executionState{kContinuous};

}  // namespace

NEB_EXTERN_C_BEGIN

void neb_debug_trace(const wchar_t* text) { OutputDebugStringW(text); }

bool neb_init_com() {
    // The system answers a second initialisation in the same mode with S_FALSE, a success; it
    // must still be paired with an uninitialisation, so every call counts.
    ++t_comInitCount;
    return true;
}

void neb_terminate_com() {
    if (t_comInitCount > 0) --t_comInitCount;
}

bool neb_init_network() {
    // POSIX sockets need no start-up.
    g_networkStartups.fetch_add(1);
    t_networkError = 0;
    return true;
}

int32_t neb_terminate_network() {
    int32_t startups = g_networkStartups.load();
    do {
        if (startups == 0) {
            t_networkError = kNetworkNotInitialised;
            return kSocketError;
        }
    } while (!g_networkStartups.compare_exchange_weak(startups, startups - 1));
    t_networkError = 0;
    return 0;
}

int32_t neb_get_network_error() { return t_networkError; }

uint32_t neb_prevent_system_sleep(bool prevent) {
    // Telling the system once that it is in use (ES_SYSTEM_REQUIRED without ES_CONTINUOUS)
    // leaves the continuous state as it is; clearing sets ES_CONTINUOUS alone.
    if (prevent) return g_executionState.load();
    return g_executionState.exchange(kContinuous);
}

NEB_EXTERN_C_END
