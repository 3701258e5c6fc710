#pragma once
// Test and set-up hooks of the win32 stand-in; product code never includes this.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// Called with every debugger-output text (wide; narrow output is widened byte by byte).
typedef void (*compat_debug_output_hook)(const wchar_t* text, void* context);

// Installs the capture hook (null removes it) and returns the previous one.
compat_debug_output_hook compat_set_debug_output_hook(compat_debug_output_hook hook, void* context);

// The version GetVersionExW reports from now on (default 10.0, build 0).
void compat_set_windows_version(DWORD major, DWORD minor, DWORD build);
}
#pragma GCC visibility pop
