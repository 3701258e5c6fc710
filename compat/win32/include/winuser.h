#pragma once
// Stand-in for the one windowing call the product makes: there is no desktop here, so the
// desktop window is a fixed token (never an address) that Direct3D 9 devices accept as their
// focus and device window.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" HWND GetDesktopWindow();
#pragma GCC visibility pop
