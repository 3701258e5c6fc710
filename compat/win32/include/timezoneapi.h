#pragma once
// Stand-in for the clock and calendar functions: the local time and the conversions of file
// times (100-ns units since 1601-01-01 UTC). The local time zone is the C library's, so tests
// pick it with the TZ variable.
#include <windows.h>

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;  // 1 to 12
    WORD wDayOfWeek;  // 0 is Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {
void GetLocalTime(LPSYSTEMTIME time);
// The local time of a UTC file time, by the offset in force at that moment. FALSE with
// ERROR_INVALID_PARAMETER for null arguments or a time the C library cannot convert.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
// Calendar fields of a file time; FALSE with ERROR_INVALID_PARAMETER for null arguments or a
// time at or beyond 0x8000000000000000.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
}
#pragma GCC visibility pop
