// A library whose DllMain accepts the process attach and remembers its calls.
#include "test_library.h"

namespace {
TestDllMainCall g_last{};
}

TEST_LIBRARY_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    g_last = TestDllMainCall{module, reason, reserved, g_last.calls + 1};
    return TRUE;
}

TEST_LIBRARY_EXPORT const TestDllMainCall* WINAPI TestLastDllMainCall() { return &g_last; }

// Bound by ordinal 3.
TEST_LIBRARY_EXPORT int ordinal_3() { return 3; }
