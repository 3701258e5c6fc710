/*
 * Checks a printf-style formatter for wide and narrow text against the meaning the Windows runtime
 * gives its conversions, whatever the host's own printf does. Most cases go through one variadic
 * helper that turns a refusal into a fixed text, so success and failure are both compared as
 * strings. Later tests call the append, measure and fixed-buffer forms directly, since their
 * return values, their terminator and what they leave in the output matter there.
 */
#include "platform/wideformat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

namespace {

// Formats with the product's formatter; "<failed>" when it refuses.
template <class C>
std::basic_string<C> Fmt(const C* format, ...) {
    va_list args;
    va_start(args, format);
    std::basic_string<C> out;
    // The result is kept in a variable so that va_end runs on both paths before the function
    // returns.
    const bool ok = neb_vformat(out, format, args);
    va_end(args);
    if (ok) return out;
    const char failed[] = "<failed>";
    // The iterator range converts each char to C, so one narrow literal serves both text types;
    // the -1 leaves out its terminating zero.
    return std::basic_string<C>(std::begin(failed), std::end(failed) - 1);
}

// One formatter call and its result. The call sits in a lambda because each row passes a different
// number and types of variadic arguments, which a plain table could not hold.
struct WideRow {
    const char* name;
    std::function<std::wstring()> run;
    std::wstring expected;
};

// The format texts of the framework keep the meaning the Windows runtime gives them.
TEST(WideFormatTest, WideFormatsKeepTheirWindowsMeaning) {
    // Where an integer is followed by a plain %d, the second value shows that the first conversion
    // took the right amount from the argument list. Narrowed integers wrap: 70000 - 65536 = 4464
    // for %hd, and 300 - 256 = 44 for %hhu.
    const WideRow rows[] = {
        {"%s is wide", [] { return Fmt(L"[%s]", L"wide"); }, L"[wide]"},
        {"%S is narrow", [] { return Fmt(L"[%S]", "narrow"); }, L"[narrow]"},
        {"%hs is narrow", [] { return Fmt(L"[%hs]", "narrow"); }, L"[narrow]"},
        {"%ls is wide", [] { return Fmt(L"[%ls]", L"wide"); }, L"[wide]"},
        {"%ws is wide", [] { return Fmt(L"[%ws]", L"wide"); }, L"[wide]"},
        {"%c is wide", [] { return Fmt(L"%c", L'\u20ac'); }, L"\u20ac"},
        {"%hc is narrow", [] { return Fmt(L"%hc", 'n'); }, L"n"},
        {"%C is narrow", [] { return Fmt(L"%C", 'n'); }, L"n"},
        {"%lc is wide", [] { return Fmt(L"%lc", L'w'); }, L"w"},
        {"%I64d", [] { return Fmt(L"%I64d|%d", -(int64_t{1} << 40), 7); }, L"-1099511627776|7"},
        {"%I64u", [] { return Fmt(L"%I64u", ~uint64_t{0}); }, L"18446744073709551615"},
        {"%I64x", [] { return Fmt(L"%I64x %I64X", uint64_t{0xABCDEF0123}, uint64_t{0xABCDEF0123}); },
         L"abcdef0123 ABCDEF0123"},
        {"%.5I64u", [] { return Fmt(L"%.5I64u", uint64_t{42}); }, L"00042"},
        {"%I32d", [] { return Fmt(L"%I32d|%d", int32_t{-2}, 3); }, L"-2|3"},
        {"%Iu is pointer-sized", [] { return Fmt(L"%Iu", size_t{1} << 40); }, L"1099511627776"},
        {"%ld is 32-bit", [] { return Fmt(L"%ld|%lu|%d", int32_t{-5}, uint32_t{4000000000u}, 9); },
         L"-5|4000000000|9"},
        {"%lld", [] { return Fmt(L"%lld", -(int64_t{1} << 40)); }, L"-1099511627776"},
        {"%hd wraps", [] { return Fmt(L"%hd|%hhu", 70000, 300); }, L"4464|44"},
        {"narrow bytes above 0x7f", [] { return Fmt(L"%hs|%S|%hc", "\xe9t\xe9", "\xff", '\xe9'); },
         L"\u00e9t\u00e9|\u00ff|\u00e9"},
        {"null strings", [] { return Fmt(L"%s|%hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)); },
         L"(null)|(null)"},
        {"string width and precision", [] { return Fmt(L"[%5s|%-5s|%.2s|%.*hs]", L"ab", L"ab", L"abc", 1, "xyz"); },
         L"[   ab|ab   |ab|x]"},
        {"precision bounds the read", [] {
             // No terminator follows the two characters, so the formatter must stop at the
             // precision and not search for a zero.
             static const wchar_t unterminated[2] = {L'o', L'k'};
             return Fmt(L"%.2s", unterminated);
         }, L"ok"},
        {"integer flags", [] { return Fmt(L"[%-5d|%05d|%+d|% d|%#x]", 3, 3, 3, 3, 255u); }, L"[3    |00003|+3| 3|0xff]"},
        {"star width", [] { return Fmt(L"[%*d|%*d]", 4, 7, -4, 7); }, L"[   7|7   ]"},
        {"floats", [] { return Fmt(L"%f|%.2e|%g|%6.1f", 1.5, 12345.678, 0.25, -2.25); },
         L"1.500000|1.23e+04|0.25|  -2.2"},
        {"spec texts", [] { return Fmt(L"OpenCL Failed: err=%d", -5); }, L"OpenCL Failed: err=-5"},
        {"file and line", [] { return Fmt(L"%hs %d", "src/a.cpp", 12); }, L"src/a.cpp 12"},
        {"percent", [] { return Fmt(L"100%% %02X", 10u); }, L"100% 0A"},
        {"pointer", [] { return Fmt(L"%p", reinterpret_cast<void*>(uintptr_t{0x1234})); }, L"0000000000001234"},
        {"no conversion", [] { return Fmt(L"plain"); }, L"plain"},
    };
    for (const WideRow& row : rows) {
        // Names the row in a failure message; EXPECT_EQ lets the remaining rows run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), row.expected);
    }
}

// Here %s and %c take narrow arguments and %S and %C wide ones, the reverse of a wide format,
// while the prefixes h, l and w keep their meaning in both.
TEST(WideFormatTest, NarrowFormatsKeepTheirWindowsMeaning) {
    EXPECT_EQ(Fmt("%s|%hs|%c", "n", "h", 'c'), "n|h|c");
    EXPECT_EQ(Fmt("%S|%ls|%ws|%C|%lc", L"w", L"l", L"x", L'C', L'l'), "w|l|x|C|l");
    EXPECT_EQ(Fmt("%I64d|%ld|%d", -(int64_t{1} << 33), int32_t{-1}, 5), "-8589934592|-1|5");
    // Wide characters beyond one byte have no narrow form.
    EXPECT_EQ(Fmt("%ls", L"\u00e9\u0100x"), "\xe9?x");
}

TEST(WideFormatTest, RefusesWhatCannotBeFormatted) {
    int count = 0;
    // Unknown conversions, formats that end before their conversion letter, an excessive width,
    // and %n, which would write through its argument.
    const wchar_t* const bad[] = {L"%n", L"%y", L"abc%", L"%-", L"%I64", L"%.", L"%99999999d", L"%Z"};
    for (const wchar_t* format : bad) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(format)));
        EXPECT_EQ(Fmt(format, &count, 1), L"<failed>");
    }
    // A width from the arguments is bounded too. A negative one means left-aligned with its
    // magnitude as width, so both signs are tried one past the limit.
    EXPECT_EQ(Fmt(L"%*d", NEB_FORMAT_MAX_FIELD + 1, 1), L"<failed>");
    EXPECT_EQ(Fmt(L"%*d", -NEB_FORMAT_MAX_FIELD - 1, 1), L"<failed>");
    // Every format above received &count, so a %n that was carried out would have shown here.
    EXPECT_EQ(count, 0);
    // The character type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(Fmt<wchar_t>(nullptr), L"<failed>");
    EXPECT_EQ(Fmt("%n", &count), "<failed>");
}

TEST(WideFormatTest, AppendsOnlyOnSuccess) {
    auto append = [](std::wstring& out, const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        const bool ok = neb_vformat(out, format, args);
        va_end(args);
        return ok;
    };
    std::wstring out = L"x";
    EXPECT_TRUE(append(out, L"%d", 1));
    // The %d before the refused %n can already be formatted, so the unchanged text below proves
    // that partial output is dropped.
    EXPECT_FALSE(append(out, L"%d%n", 2, nullptr));
    EXPECT_EQ(out, L"x1");
}

// Returns the length when measuring and printing agree, and -2 when they differ.
int MeasureThenPrint(std::wstring& out, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The same list is read twice: each call works on its own copy.
    const int needed = neb_vscwprintf(format, args);
    // One element more than measured, for the terminator. The '#' filling would show up in the
    // result if the terminator were not written.
    std::wstring buffer(static_cast<size_t>(needed) + 1, L'#');
    const int written = neb_vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    out.assign(buffer.c_str());
    return needed == written ? needed : -2;
}

TEST(WideFormatTest, MeasureAndPrintReadTheSameArguments) {
    std::wstring out;
    // 19 is "key=" (4), eleven digits and " (n)" (4), without the terminator.
    EXPECT_EQ(MeasureThenPrint(out, L"%s=%I64d (%hs)", L"key", int64_t{1} << 35, "n"), 19);
    EXPECT_EQ(out, L"key=34359738368 (n)");
}

// The size passed counts the terminator: six characters just fit in 7, while a size of 4 keeps
// three, still terminated, and returns -1.
TEST(WideFormatTest, BufferFormsTerminateAndReportOverflow) {
    wchar_t wide[7];
    EXPECT_EQ(neb_swprintf(wide, 7, L"%s", L"abcdef"), 6);
    EXPECT_STREQ(wide, L"abcdef");
    EXPECT_EQ(neb_swprintf(wide, 4, L"%s", L"abcdef"), -1);
    EXPECT_STREQ(wide, L"abc");
    // A refused format empties the buffer, so the "abc" of the call before must be gone.
    EXPECT_EQ(neb_swprintf(wide, 7, L"%n", nullptr), -1);
    EXPECT_STREQ(wide, L"");
    EXPECT_EQ(neb_swprintf(nullptr, 0, L"x"), -1);

    char narrow[8];
    EXPECT_EQ(neb_snprintf(narrow, sizeof narrow, "%I64u", uint64_t{1234567}), 7);
    EXPECT_STREQ(narrow, "1234567");
    // The size given, not the array's, sets the bound: two characters and the terminator.
    EXPECT_EQ(neb_snprintf(narrow, 3, "%S", L"wide"), -1);
    EXPECT_STREQ(narrow, "wi");
}

}  // namespace
