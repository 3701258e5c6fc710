#pragma once
// Test and set-up hooks of the registry stand-in; product code never includes this.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// Set a value below a predefined root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER), creating the
// keys of keyPath ('\'-separated; null or empty: the root itself) as needed. A value of the same
// name (any case) is replaced. ERROR_INVALID_HANDLE for another root, ERROR_INVALID_PARAMETER
// for a null string.
LSTATUS compat_registry_set_dword(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD value);
LSTATUS compat_registry_set_string(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text);

// Empties both trees. Keys still open stay valid and see an empty key.
void compat_registry_clear();
}
#pragma GCC visibility pop
