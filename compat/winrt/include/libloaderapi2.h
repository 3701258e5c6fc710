#pragma once
// Stand-in for loading a library of the application's package. "X.dll" is the file "libX.so" in
// the package folder that tests set (compat_winrt.h); the module is the library loader's
// (libloaderapi.h: GetProcAddress and FreeLibrary serve it, DllMain is called the same way).
#include <libloaderapi.h>

#pragma GCC visibility push(default)
extern "C" {

// Null with the last error set: ERROR_INVALID_PARAMETER for a null or empty name, a nonzero
// reserved value or a name with a folder ('/' or '\\') or "..", ERROR_MOD_NOT_FOUND when no
// package folder is set or the library is not in it.
HMODULE LoadPackagedLibrary(LPCWSTR libFileName, DWORD reserved);

// Switches off thread attach and detach notifications for a module: nothing to do here, where no
// thread notifications exist. FALSE with ERROR_INVALID_HANDLE for a null module.
BOOL DisableThreadLibraryCalls(HMODULE module);
}
#pragma GCC visibility pop
