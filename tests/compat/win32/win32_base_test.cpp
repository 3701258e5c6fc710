/*
 * Checks the Win32 basics against Windows behaviour: type widths, GUID comparison, debug output,
 * assertions and Sleep. Debug text is observed through a process-wide hook that CapturedOutput
 * installs for one scope, and the default assertion handler is observed the same way because it
 * writes there. Hooks, handlers and sleep recording are global, so each test puts back what it
 * changed.
 */
#include <crtdbg.h>
#include <gtest/gtest.h>
#include <unknwn.h>
#include <windows.h>

#include <string>
#include <vector>

#include "compat_sleep.h"
#include "compat_win32.h"

namespace {

void Capture(const wchar_t* text, void* context) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(text);
}

struct CapturedOutput {
    std::vector<std::wstring> lines;
    // The hook gets the address of lines, so it must be cleared before that vector dies; the
    // destructor body runs before members are destroyed.
    CapturedOutput() { compat_set_debug_output_hook(&Capture, &lines); }
    ~CapturedOutput() { compat_set_debug_output_hook(nullptr, nullptr); }
};

int g_asserts = 0;
std::string g_lastExpression;
void CountingHandler(const char* expression, const char*, int, const wchar_t*) {
    ++g_asserts;
    g_lastExpression = expression;
}

}  // namespace

TEST(Win32Types, KeepWindowsWidths) {
    static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4, "32-bit types");
    static_assert(sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(WORD) == 2, "fixed widths");
    static_assert(sizeof(GUID) == 16 && sizeof(LUID) == 8 && sizeof(LARGE_INTEGER) == 8, "records");
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002u));
}

TEST(Win32Types, GuidsCompareByValue) {
    DEFINE_GUID(a, 0xBF7E044F, 0x84C5, 0x4386, 0x9B, 0xA0, 0xC6, 0xBA, 0xCD, 0x8A, 0x79, 0x3D);
    GUID b = a;
    EXPECT_TRUE(IsEqualGUID(a, b));
    // Flips one bit of the last byte, 0x3D to 0x3C, so a comparison that stops early would fail
    // here.
    b.Data4[7] ^= 1;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(__uuidof(IUnknown).Data4[7], 0x46);
}

TEST(DebugOutput, CaptureHookSeesWideAndNarrowText) {
    CapturedOutput out;
    OutputDebugStringW(L"wide \u00e9\n");
    OutputDebugStringA("narrow \xe9\n");
    // Null text must not reach the hook, which is why two lines are expected from three calls.
    OutputDebugStringW(nullptr);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], L"wide \u00e9\n");
    EXPECT_EQ(out.lines[1], L"narrow \u00e9\n");
}

TEST(DebugOutput, HookMayWriteDebugOutputItself) {
    // Static, so the lambda needs no capture and still converts to a plain function pointer. Only
    // the outermost call writes again, which ends the recursion after two calls.
    static int depth = 0;
    auto reentrant = [](const wchar_t*, void* ctx) {
        if (depth++ == 0) OutputDebugStringW(L"again");
        ++*static_cast<int*>(ctx);
    };
    int calls = 0;
    compat_set_debug_output_hook(reentrant, &calls);
    OutputDebugStringW(L"once");
    compat_set_debug_output_hook(nullptr, nullptr);
    EXPECT_EQ(calls, 2);
}

TEST(Assertions, DefaultHandlerLogsAndCarriesOn) {
    CapturedOutput out;
    int reached = 0;
    _ASSERTE(1 + 1 == 3);
    ++reached;
    EXPECT_EQ(reached, 1);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_NE(out.lines[0].find(L"Assertion failed: 1 + 1 == 3"), std::wstring::npos);
}

TEST(Assertions, ReplaceableHandlerCountsAndRestores) {
    g_asserts = 0;
    compat_assert_handler previous = compat_set_assert_handler(&CountingHandler);
    // 0 < 0 is false, so this counts one; the true condition adds nothing and the next failure
    // makes two.
    _ASSERT(g_asserts < 0);
    _ASSERT(true);
    _ASSERT_EXPR(false, L"message");
    EXPECT_EQ(g_asserts, 2);
    EXPECT_EQ(g_lastExpression, "false");
    EXPECT_EQ(compat_set_assert_handler(previous), &CountingHandler);
    CapturedOutput out;
    _ASSERT(false);
    EXPECT_EQ(g_asserts, 2);
    EXPECT_EQ(out.lines.size(), 1u);
}

namespace {

// While recording, each wait is kept in call order and none is slept; switching clears the record.
TEST(SleepHook, RecordsWaitsInsteadOfSleeping) {
    compat_sleep_record(true);
    Sleep(100);
    Sleep(20000);  // would hold the test for twenty seconds if it slept
    Sleep(0);
    EXPECT_EQ(compat_sleep_log(), (std::vector<DWORD>{100, 20000, 0}));
    compat_sleep_record(false);
    EXPECT_TRUE(compat_sleep_log().empty());
    Sleep(0);  // really sleeps, and is not recorded
    EXPECT_TRUE(compat_sleep_log().empty());
}

}  // namespace
