#pragma once
// Stand-in for the registry: an in-memory tree of keys below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER holding typed values (REG_DWORD, REG_SZ). It offers opening, querying, creating, writing,
// deleting and closing keys with the Windows result codes; tests fill and read the tree through
// compat_registry.h too.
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
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

struct _SECURITY_ATTRIBUTES;
typedef _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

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

// Opens subKey below key, creating it and every missing key on the way; the disposition (may be
// null) tells REG_CREATED_NEW_KEY from REG_OPENED_EXISTING_KEY. Class, options, access and
// security are accepted and not used. A null or empty subKey opens key itself.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);

// Writes a value (null or empty name: the default value) of any type; size bytes of data are
// kept. ERROR_INVALID_PARAMETER for data null with a size, or a reserved argument other than 0.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Removes one value; ERROR_FILE_NOT_FOUND when the key has none of that name.
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// With a subKey: removes that key with everything below it (ERROR_FILE_NOT_FOUND when it does
// not exist). Without one (null or empty): removes every value and subkey of key, keeping key.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// Removes subKey when it has no subkeys of its own (its values go with it): ERROR_ACCESS_DENIED
// when it has some, ERROR_FILE_NOT_FOUND when it does not exist, ERROR_INVALID_PARAMETER for an
// empty name (a key cannot remove itself this way).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// The number of subkeys and of values of key; every other output must be null (they are not
// kept by the stand-in), else ERROR_INVALID_PARAMETER.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, void* lastWriteTime);
}
#pragma GCC visibility pop

#define RegOpenKeyEx RegOpenKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteTree RegDeleteTreeW
#define RegDeleteKey RegDeleteKeyW
#define RegQueryInfoKey RegQueryInfoKeyW
