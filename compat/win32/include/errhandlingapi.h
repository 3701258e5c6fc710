#pragma once
// Stand-in for the calling thread's last-error code, which failing base calls (the loader, the
// system version) set.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {
DWORD GetLastError();
void SetLastError(DWORD error);
}
#pragma GCC visibility pop
