// There is no desktop: the desktop window is a fixed token below 2^32, never an address.
#include <windows.h>

extern "C" HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x00010010)); }
