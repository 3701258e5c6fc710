// Environment-string expansion and the clock and calendar functions over the C library.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>

#include "compat_win32_text.h"

namespace {

// FILETIME counts in units of 100 ns, so one second is 10,000,000 ticks and one millisecond is
// 10,000.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01

// A high half with its top bit set comes out negative, which both FILETIME converters below
// reject.
int64_t Ticks(const FILETIME& time) {
    return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FromTicks(int64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = DWORD(uint64_t(ticks));
    time.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
    return time;
}

// std::tm counts years from 1900 and months from 0: March 2024 arrives as tm_year 124 and tm_mon 2
// and leaves as 2024 and 3.
void Fill(const std::tm& fields, WORD milliseconds, SYSTEMTIME* out) {
    out->wYear = WORD(fields.tm_year + 1900);
    out->wMonth = WORD(fields.tm_mon + 1);
    out->wDayOfWeek = WORD(fields.tm_wday);
    out->wDay = WORD(fields.tm_mday);
    out->wHour = WORD(fields.tm_hour);
    out->wMinute = WORD(fields.tm_min);
    out->wSecond = WORD(fields.tm_sec);
    out->wMilliseconds = milliseconds;
}

}  // namespace

extern "C" {

// Returns the characters needed including the terminator, whether or not anything was copied. A
// result above size means the destination was too small and was left untouched.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring out;
    for (const wchar_t* p = source; *p;) {
        // With no closing percent, an empty name or an unset variable, just this one character is
        // copied and scanning resumes after it. A closing percent can therefore open the next
        // name: in "%A%B%" with only B set, the output is "%A" followed by B's value.
        const wchar_t* close = *p == L'%' ? std::wcschr(p + 1, L'%') : nullptr;
        if (close && close > p + 1) {
            const std::wstring name(p + 1, close);
            const char* value = std::getenv(compat_utf8_from_wide(name.c_str()).c_str());
            if (value) {
                out += compat_wide_from_utf8(value);
                p = close + 1;
                continue;
            }
        }
        out += *p++;
    }
    const DWORD needed = DWORD(out.size() + 1);
    if (destination && needed <= size) std::wmemcpy(destination, out.c_str(), needed);
    return needed;
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields{};
    localtime_r(&now.tv_sec, &fields);
    Fill(fields, WORD(now.tv_nsec / 1000000), time);
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t ticks = Ticks(*utc);
    // Moves the count from 1601 to 1970: tick 0 becomes -11644473600 seconds. The converted fields
    // supply the UTC offset in force at that moment, so a zone one hour ahead adds 36,000,000,000
    // ticks.
    const std::time_t seconds = std::time_t(ticks / kTicksPerSecond - kEpochDifference);
    std::tm fields{};
    if (ticks < 0 || !localtime_r(&seconds, &fields)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *local = FromTicks(ticks + int64_t(fields.tm_gmtoff) * kTicksPerSecond);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (!fileTime || !systemTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t ticks = Ticks(*fileTime);
    const std::time_t seconds = std::time_t(ticks / kTicksPerSecond - kEpochDifference);
    std::tm fields{};
    if (ticks < 0 || !gmtime_r(&seconds, &fields)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Ticks are non-negative here, so the remainder gives 0 to 999 ms: 15,000,000 ticks leave
    // 5,000,000, which is 500 ms.
    Fill(fields, WORD((ticks % kTicksPerSecond) / 10000), systemTime);
    return TRUE;
}

}  // extern "C"
