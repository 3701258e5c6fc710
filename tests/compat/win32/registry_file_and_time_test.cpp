// Expandable and 64-bit registry values, the registry file read at first use, environment
// expansion and the file-time conversions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "compat_registry.h"

namespace {

const wchar_t kKey[] = L"SOFTWARE\\ZRV\\NEBVideoTransform";

// Reads a text value under kKey and returns a marker text on failure, so a failed comparison shows
// whether the key or the value was absent. The type is passed back for the caller to check.
std::wstring QueryText(HKEY root, const wchar_t* name, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t text[256] = {};
    // Holds back one character of the zeroed buffer, so the text ends in a null even if the stored
    // value has none.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(text) : L"<no value>";
}

// Runs first in its process (one test per process), so the file is read at this first use.
TEST(RegistryFile, TheFileNamedByTheEnvironmentIsReadAtFirstUse) {
    // The variable must be set before the first registry call of the process, because that call is
    // what reads the file.
    const std::string path = std::string(::testing::TempDir()) + "neb_registry_file_test.reg";
    {
        // The inner block closes the stream, so the whole text is on disk before the registry
        // reads it.
        std::ofstream file(path);
        file << "; settings of a user\n"
                "[HKEY_CURRENT_USER\\SOFTWARE\\ZRV\\NEBVideoTransform]\n"
                "\"DebugLevel\"=dword:0000000a\n"
                "\"TraceDirectory\"=expand:\"%HOME%/logs \\\"q\\\"\"\n"
                "\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZRV\\NEBVideoTransform]\n"
                "\"Big\"=qword:00000001ffffffff\n"
                "\"Name\"=\"caf\xC3\xA9\"\n";
    }
    setenv("NEB_REGISTRY_FILE", path.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key));
    DWORD type = 0, value = 0, size = sizeof(value);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"DebugLevel", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size));
    EXPECT_EQ(DWORD(REG_DWORD), type);
    // The file's dword digits are hexadecimal: 0000000a is 10.
    EXPECT_EQ(10u, value);
    RegCloseKey(key);
    // The escaped quotes are resolved on reading, but %HOME% stays as it is: a query returns
    // expandable text unexpanded, and only the type tells the caller to expand it.
    EXPECT_EQ(L"%HOME%/logs \"q\"", QueryText(HKEY_CURRENT_USER, L"TraceDirectory", &type));
    EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
    // The file is read as UTF-8, so the two bytes C3 A9 become the single character U+00E9.
    EXPECT_EQ(L"caf\u00e9", QueryText(HKEY_LOCAL_MACHINE, L"Name", &type));
    EXPECT_EQ(DWORD(REG_SZ), type);
    std::remove(path.c_str());
}

TEST(RegistryFile, LoadingReportsMissingFilesAndBadLines) {
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, compat_registry_load_file("/nonexistent/neb.reg"));
    const std::string path = std::string(::testing::TempDir()) + "neb_registry_bad.reg";
    // Each text breaks one rule of the file format, and all must end in the same error code.
    const char* bad[] = {
        "\"Value\"=dword:1\n",                                  // no key yet
        "[HKEY_CLASSES_ROOT\\X]\n",                             // another root
        "[HKEY_CURRENT_USER\\X]\n\"V\"=dword:123456789\n",       // nine digits
        "[HKEY_CURRENT_USER\\X]\n\"V\"=\"unclosed\n",
        "[HKEY_CURRENT_USER\\X]\n\"V\"=binary:00\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The temporary stream truncates the file and closes it at the end of this statement, so
        // each load sees only the current text.
        std::ofstream(path) << text;
        EXPECT_EQ(ERROR_INVALID_DATA, compat_registry_load_file(path.c_str()));
    }
    std::remove(path.c_str());
}

TEST(Registry, QwordAndExpandableValues) {
    ASSERT_EQ(ERROR_SUCCESS, compat_registry_set_qword(HKEY_CURRENT_USER, kKey, L"Q", 0x1122334455667788ull));
    ASSERT_EQ(ERROR_SUCCESS, compat_registry_set_expand_string(HKEY_CURRENT_USER, kKey, L"E", L"%X%"));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key));
    DWORD type = 0;
    DWORD small = 0;
    DWORD size = sizeof(small);
    // A 64-bit value does not fit a 4-byte buffer.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, L"Q", nullptr, &type, reinterpret_cast<LPBYTE>(&small), &size));
    EXPECT_EQ(DWORD(REG_QWORD), type);
    // On ERROR_MORE_DATA the size goes from the 4 bytes offered to the 8 needed, which a caller
    // can use to retry, as is done next.
    EXPECT_EQ(8u, size);
    ULONGLONG big = 0;
    size = sizeof(big);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Q", nullptr, &type, reinterpret_cast<LPBYTE>(&big), &size));
    EXPECT_EQ(0x1122334455667788ull, big);
    RegCloseKey(key);
    EXPECT_EQ(L"%X%", QueryText(HKEY_CURRENT_USER, L"E", &type));
    EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
}

TEST(Environment, ExpansionOfSetAndUnsetVariables) {
    setenv("NEB_EXPAND_A", "alpha", 1);
    unsetenv("NEB_EXPAND_UNSET");
    struct Case {
        const wchar_t* source;
        const wchar_t* expected;
    };
    // Only a set variable between two percent signs is replaced. An unset name, a lone percent
    // sign and an empty pair all pass through unchanged.
    const Case cases[] = {
        {L"%NEB_EXPAND_A%/logs", L"alpha/logs"},
        {L"x%NEB_EXPAND_A%%NEB_EXPAND_A%y", L"xalphaalphay"},
        {L"%NEB_EXPAND_UNSET%/a", L"%NEB_EXPAND_UNSET%/a"},
        {L"100% sure", L"100% sure"},
        {L"%%", L"%%"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source, c.source + std::wcslen(c.source)));
        wchar_t buffer[64];
        const DWORD needed = ExpandEnvironmentStringsW(c.source, buffer, 64);
        // The result counts characters with the terminator: "alpha/logs" has 10, so 11 is
        // returned, and empty text gives 1.
        EXPECT_EQ(std::wcslen(c.expected) + 1, needed);
        EXPECT_STREQ(c.expected, buffer);
    }
    // Filled to the last element with no terminator, so it can only be checked by element and not
    // as a string.
    wchar_t small[4] = {L'k', L'e', L'p', L't'};
    EXPECT_EQ(11u, ExpandEnvironmentStringsW(L"%NEB_EXPAND_A%/logs", small, 4));
    EXPECT_EQ(L'k', small[0]);  // too small: untouched
    EXPECT_EQ(0u, ExpandEnvironmentStringsW(nullptr, small, 4));
}

TEST(Time, FileTimesConvertToLocalAndCalendarTime) {
    // Fixes the time zone so that the local hour doesn't depend on the machine; tzset makes the C
    // library take up the change.
    setenv("TZ", "America/New_York", 1);
    tzset();
    // File times count units of 100 ns, so the added 1234567 ticks are 123.4567 ms, which the
    // calendar fields cut to 123.
    const ULONGLONG ticks = 0x01ceafdddbc3d280ull + 1234567;  // 2013-09-12 17:31:05.123 UTC
    const FILETIME utc = {DWORD(ticks), DWORD(ticks >> 32)};
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &fields));
    EXPECT_EQ(2013, fields.wYear);
    EXPECT_EQ(9, fields.wMonth);
    EXPECT_EQ(12, fields.wDay);
    EXPECT_EQ(4, fields.wDayOfWeek);  // a Thursday
    EXPECT_EQ(17, fields.wHour);
    EXPECT_EQ(31, fields.wMinute);
    EXPECT_EQ(5, fields.wSecond);
    EXPECT_EQ(123, fields.wMilliseconds);
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &fields));
    EXPECT_EQ(13, fields.wHour);  // summer time, UTC-4
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &fields));
    // Sets only the top bit of the 64 bits, which makes the time negative when read as signed; the
    // conversion must refuse it.
    const FILETIME negative = {0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &fields));

    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::time_t seconds = std::time(nullptr);
    std::tm expected{};
    localtime_r(&seconds, &expected);
    // The two clocks are read one after the other, so only year and month are compared; the gap
    // matters only if a month ends in between.
    EXPECT_EQ(expected.tm_year + 1900, now.wYear);
    EXPECT_EQ(expected.tm_mon + 1, now.wMonth);
    unsetenv("TZ");
    tzset();
}

}  // namespace
