#pragma once
// Stand-in for the library loader, over the dynamic loader. A library named "X.dll" is the file
// "libX.so" (compat_library_file_name); a name without a folder is looked up the dynamic
// loader's way, which searches the RUNPATH of this stand-in (the build's library folder) too.
//
// A module handle is the dynamic loader's handle of the library. The first LoadLibraryW of a
// library calls its exported `extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)`, when it
// has one, with DLL_PROCESS_ATTACH and a null third argument; on FALSE the library is unloaded
// again and the call fails with ERROR_DLL_INIT_FAILED. The last FreeLibrary calls DllMain with
// DLL_PROCESS_DETACH before unloading. Thread notifications are not sent. DllMain runs under the
// loader's recursive lock, so it may load and free other libraries; other threads' loader calls
// wait meanwhile. Tests refuse libraries, hide entry points and read a call log through
// compat_loader.h.
#include <windows.h>

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// A function type of no particular signature; callers cast it to the entry's own. It takes and
// returns nothing here because GCC lets that type be cast to any function type without warning.
typedef void(WINAPI* FARPROC)();
typedef BOOL(WINAPI* PDLLMAIN)(HINSTANCE module, DWORD reason, LPVOID reserved);

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// The module, or null with the last error set: ERROR_INVALID_PARAMETER for a null or empty
// name, ERROR_MOD_NOT_FOUND when the library cannot be loaded, ERROR_DLL_INIT_FAILED when its
// DllMain refused the process attach.
HMODULE LoadLibraryW(LPCWSTR fileName);
// LoadLibraryW of a narrow name (UTF-8, the narrow code page here): the same mapping, log entry
// (with the name as wide text), refusals and errors.
HMODULE LoadLibraryA(LPCSTR fileName);

// An entry point the module itself exports (not one of a library it depends on), or null with
// ERROR_PROC_NOT_FOUND. A name below 0x10000 is an ordinal N and finds the symbol "ordinal_N".
// ERROR_INVALID_HANDLE for a module that is not loaded.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops one load of the module; FALSE with ERROR_INVALID_HANDLE for a module that is not loaded.
BOOL FreeLibrary(HMODULE module);
}
#pragma GCC visibility pop

#define LoadLibrary LoadLibraryW
