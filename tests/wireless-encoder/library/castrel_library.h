#pragma once
// libcastrel-win32.so loaded by name as a host loads it.
#include <windows.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace castreltest {

// The module, or null with the loader's error left for GetLastError.
inline HMODULE LoadCastrelLibrary() {
#if defined(__SANITIZE_ADDRESS__)
    // The library's trace lives for the process, as designed; once the library is unmapped the
    // leak checker no longer sees what keeps it.
    __lsan::ScopedDisabler unchecked;
#endif
    return LoadLibraryW(L"castrel-win32.dll");
}

}  // namespace castreltest
