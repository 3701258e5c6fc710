#pragma once
// Test hook of Sleep; product code never includes this. While recording, Sleep returns at once
// and keeps each wait asked for, so that a test of a retry schedule takes no time.
#include <windows.h>

#include <vector>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)

// Switches recording on or off; switching clears the record.
void compat_sleep_record(bool record);
// The waits asked for while recording, in call order (from every thread).
std::vector<DWORD> compat_sleep_log();

#pragma GCC visibility pop
