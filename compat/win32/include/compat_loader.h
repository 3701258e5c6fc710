#pragma once
// Test hooks of the library loader; product code never includes this. Everything here is
// process-wide; tests run one per process, so they start without refusals or log entries.
#include <windows.h>

#include <string>
#include <vector>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)

// One loader call, or one DllMain call the loader made.
struct compat_loader_entry {
    enum Call { LOAD, GET_PROC_ADDRESS, FREE, PROCESS_ATTACH, PROCESS_DETACH } call;
    // The library as its first LoadLibraryW named it ("mfplat.dll"); for a load, the name given.
    std::wstring library;
    std::string procedure;  // GetProcAddress only
    HMODULE module;         // null for a failed load
    bool succeeded;         // a DllMain call: its answer
};

// Every call so far, in call order.
std::vector<compat_loader_entry> compat_loader_log();
void compat_loader_clear_log();

// While refused, LoadLibraryW of that library fails with ERROR_MOD_NOT_FOUND without touching
// the file. Names compare by their mapped file name without folder, ignoring case, so "EVR.dll",
// "/opt/evr.dll" and "libevr.so" all name one library. A library already loaded stays loaded.
void compat_loader_refuse(LPCWSTR library, bool refuse);

// While hidden, GetProcAddress of that entry in that library (named as above) answers null with
// ERROR_PROC_NOT_FOUND, as if the library lacked it. Hiding "DllMain" keeps the loader from
// calling it.
void compat_loader_hide_entry(LPCWSTR library, const char* procedure, bool hide);

// Removes every refusal and hidden entry and clears the log. Loaded libraries stay loaded.
void compat_loader_reset();

#pragma GCC visibility pop
