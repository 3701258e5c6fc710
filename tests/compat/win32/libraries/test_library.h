#pragma once
// What the loader tests' libraries export, and the names the tests load them by.
#include <windows.h>

#define TEST_LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))

// The last DllMain call a library with an entry point saw.
struct TestDllMainCall {
    HMODULE module;
    DWORD reason;
    LPVOID reserved;
    int calls;
};
typedef const TestDllMainCall*(WINAPI* TestLastDllMainCallFn)();
// Sets a function that DllMain calls with its reason before it answers (null: none), and that
// the library's static destructor, inside the dynamic loader's unload, calls with
// TEST_LIBRARY_UNLOADING.
#define TEST_LIBRARY_UNLOADING 0x100
typedef void (*TestDllMainHook)(DWORD reason);
typedef void(WINAPI* TestSetDllMainHookFn)(TestDllMainHook hook);

// Reads HKEY_CURRENT_USER\Software\NEB\LoaderTest, value "Probe" (REG_DWORD); 0 when absent.
typedef DWORD(WINAPI* TestReadProbeFn)();

// Libraries, by their Windows names in NEB_TEST_DLL_DIR:
//  neb-test-attach.dll  - DllMain answers TRUE; exports TestLastDllMainCall, TestSetDllMainHook,
//                         ordinal_3
//  neb-test-refuse.dll  - DllMain answers FALSE
//  neb-test-chain.dll   - DllMain loads neb-test-attach.dll at attach and frees it at detach
//  neb-test-plain.dll   - no DllMain; linked against neb-test-attach; exports TestReadProbe
