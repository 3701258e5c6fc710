// Clocks, time and sleep over clock_gettime.
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/os.h"

namespace {

constexpr int64_t kNanosPerUnit = 100;  // the framework's time unit is 100 ns
constexpr int64_t kUnitsPerMilli = 10000;

// Milliseconds since the system started, as a 32-bit count that wraps after about 49.7 days.
uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace

NEB_EXTERN_C_BEGIN

double neb_clock() { return TickCount() / 1000.0; }

int64_t neb_high_precision_clock() {
    // CLOCK_MONOTONIC counts nanoseconds and is always there, so the frequency query and the
    // tick-count fallback of a performance counter have nothing to decide: the count is exact.
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return static_cast<int64_t>(TickCount()) * kUnitsPerMilli;
    return static_cast<int64_t>(ts.tv_sec) * (1000000000 / kNanosPerUnit) + ts.tv_nsec / kNanosPerUnit;
}

uint64_t get_time_in_seconds_with_fraction() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t seconds = static_cast<uint32_t>(ts.tv_sec);
    const uint64_t millis = static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return (seconds << 32) | millis;
}

int64_t neb_get_current_utc_time() { return static_cast<int64_t>(time(nullptr)); }

void neb_sleep(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts nanosleep short; the rest is slept so the caller gets the whole time.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

NEB_EXTERN_C_END
