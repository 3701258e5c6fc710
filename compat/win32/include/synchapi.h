#pragma once
// Stand-in for the thread's plain wait. It really sleeps, unless a test has asked it to record
// the waits instead (compat_sleep.h).
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {
void Sleep(DWORD milliseconds);
}
#pragma GCC visibility pop
