// A library without DllMain that depends on one with it; it reads the registry through the
// stand-in it shares with the program that loads it.
#include "test_library.h"

TEST_LIBRARY_EXPORT const TestDllMainCall* WINAPI TestLastDllMainCall();

// Passes on what the dependency saw, so that the dependency is a real one.
TEST_LIBRARY_EXPORT int WINAPI TestDependencyCalls() { return TestLastDllMainCall()->calls; }

TEST_LIBRARY_EXPORT DWORD WINAPI TestReadProbe() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\NEB\\LoaderTest", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"Probe", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        value = 0;
    }
    RegCloseKey(key);
    return value;
}
