#pragma once
// Stand-in for the system version query. There is no Windows version here: the answer is 10.0
// unless a test sets another (compat_win32.h); the product picks behaviour by it.
#include <windows.h>

#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;  // the caller sets sizeof(OSVERSIONINFOW)
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
typedef OSVERSIONINFOW OSVERSIONINFO;
typedef LPOSVERSIONINFOW LPOSVERSIONINFO;

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {
// Fills the record; FALSE with ERROR_INVALID_PARAMETER for null or a record whose size field is
// not sizeof(OSVERSIONINFOW), which is then left as it was.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
}
#pragma GCC visibility pop

#define GetVersionEx GetVersionExW
