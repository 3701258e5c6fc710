// A library whose DllMain accepts the process attach and remembers its calls.
#include "test_library.h"

#include <atomic>

namespace {
TestDllMainCall g_last{};
std::atomic<TestDllMainHook> g_hook{nullptr};
}  // namespace

TEST_LIBRARY_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    g_last = TestDllMainCall{module, reason, reserved, g_last.calls + 1};
    if (const TestDllMainHook hook = g_hook.load()) hook(reason);
    return TRUE;
}

TEST_LIBRARY_EXPORT void WINAPI TestSetDllMainHook(TestDllMainHook hook) { g_hook = hook; }

__attribute__((destructor)) static void Unloading() {
    if (const TestDllMainHook hook = g_hook.load()) hook(TEST_LIBRARY_UNLOADING);
}

TEST_LIBRARY_EXPORT const TestDllMainCall* WINAPI TestLastDllMainCall() { return &g_last; }

// Bound by ordinal 3.
TEST_LIBRARY_EXPORT int ordinal_3() { return 3; }
