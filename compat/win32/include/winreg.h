#pragma once
// Stand-in for the registry: an in-memory tree of keys below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER holding typed values (REG_DWORD, REG_SZ). It offers opening, querying and
// closing keys with the Windows result codes; tests fill the tree through compat_registry.h.
// Key and value names compare case-insensitively (ASCII), as Windows does.
// The trees start from the registry file that the environment variable NEB_REGISTRY_FILE names,
// read at the first registry call of the process (format in compat_registry.h); without it they
// start empty.
// REG_SZ and REG_EXPAND_SZ data are wchar_t strings (32-bit here) including their terminator; every size is in
// bytes, so a REG_SZ of n characters is (n + 1) * sizeof(wchar_t) bytes.
#include <windows.h>

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

// The two predefined roots; opened keys are small numbers handed out by the stand-in.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define KEY_QUERY_VALUE 0x0001

#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_DWORD 4
#define REG_QWORD 11

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// Opens subKey ('\'-separated; null or empty opens the key itself) below key. Access rights
// are accepted and not checked: everything here is readable.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Reads a value (null or empty name: the key's default value). With data null it only reports
// type and size; a buffer smaller than the value gives ERROR_MORE_DATA, the needed size in
// *dataSize and leaves the buffer untouched.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);

// Closes an opened key; closing a predefined root does nothing and succeeds.
LSTATUS RegCloseKey(HKEY key);
}
#pragma GCC visibility pop

#define RegOpenKeyEx RegOpenKeyExW
#define RegQueryValueEx RegQueryValueExW
