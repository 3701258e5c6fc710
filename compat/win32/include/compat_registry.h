#pragma once
// Test and set-up hooks of the registry stand-in; product code never includes this.
#include <windows.h>

#include <string>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// Set a value below a predefined root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER), creating the
// keys of keyPath ('\'-separated; null or empty: the root itself) as needed. A value of the same
// name (any case) is replaced. ERROR_INVALID_HANDLE for another root, ERROR_INVALID_PARAMETER
// for a null string.
LSTATUS compat_registry_set_dword(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD value);
LSTATUS compat_registry_set_string(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text);
LSTATUS compat_registry_set_expand_string(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text);
LSTATUS compat_registry_set_qword(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, ULONGLONG value);
// Any type with raw bytes (size bytes; data may be null when size is 0).
LSTATUS compat_registry_set_value(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data,
                                  DWORD size);

// Adds the values of a registry file (UTF-8 text) to the trees. Lines:
//   [HKEY_CURRENT_USER\SOFTWARE\Some\Key]   (or HKEY_LOCAL_MACHINE) starts a key
//   "Name"=dword:0000000a                    REG_DWORD, hexadecimal
//   "Name"=qword:00000001ffffffff            REG_QWORD, hexadecimal
//   "Name"="text"                            REG_SZ
//   "Name"=expand:"%HOME%/logs"              REG_EXPAND_SZ
// Inside quotes \" is a quote and \\ a backslash. Empty lines and lines starting with ';' or '#'
// are skipped. ERROR_FILE_NOT_FOUND when the file cannot be read; ERROR_INVALID_DATA (the lines
// before the bad one kept) for a line of another form.
LSTATUS compat_registry_load_file(const char* path);

// Empties both trees. Keys still open stay valid and see an empty key.
void compat_registry_clear();
}

// Both trees as text in the registry file's form, keys in sorted order, every key (empty ones
// included) with its own line, so that two snapshots are equal exactly when the trees are.
// Values of types the file form has no notation for are written as "Name"=hex(type):bytes, a
// form only snapshots use (the file loader does not read it).
std::string compat_registry_snapshot();
#pragma GCC visibility pop
