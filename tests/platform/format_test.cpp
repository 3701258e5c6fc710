/*
 * Checks the text that neb::Format builds from a printf-like format and the operands fed to it
 * with %, along with the assertions raised on the way. The fixture swaps in a handler that appends
 * each assertion to one global list, which the tests compare with an expected one, so a missing,
 * extra or reordered assertion fails too. Each table row builds a fresh formatter, so formatting
 * state passes between the operands of a row but not between rows. The list does outlive a row, so
 * the loops clear it before each run.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Collects the runtime assertions the formatter raises.
struct RaisedAssert {
    std::string expression;
    std::wstring message;
};
// Global because the handler is a plain function pointer with no context argument through which a
// list could be passed.
std::vector<RaisedAssert> g_asserts;

void CountingHandler(const char* expression, const char*, int, const wchar_t* message) {
    // A null argument becomes an empty string, since building a std::string or std::wstring from a
    // null pointer is undefined.
    g_asserts.push_back({expression ? expression : "", message ? message : L""});
}

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts.clear();
        // The setter returns the handler it replaces; TearDown puts that one back, so the counting
        // handler does not stay installed after a test.
        m_previous = compat_set_assert_handler(&CountingHandler);
    }
    void TearDown() override { compat_set_assert_handler(m_previous); }

    static std::vector<std::wstring> Raised() {
        std::vector<std::wstring> out;
        for (const auto& a : g_asserts) out.push_back(a.message);
        return out;
    }

private:
    compat_assert_handler m_previous = nullptr;
};

using Messages = std::vector<std::wstring>;
const wchar_t* const kTooMany = L"Format: Too many arguments";
const wchar_t* const kTooFew = L"Format: Too few arguments";
const wchar_t* const kInvalidSpecifier = L"Format: invalid specifier";
const wchar_t* const kInvalidTypechar = L"Format: invalid typechar";
const wchar_t* const kPrecision = L"Format: precision set for non-float";
const wchar_t* const kNumberFlag = L"Format: number-specific flag with not number";

struct Row {
    const char* name;
    // Deferred so that the formatting happens inside the loop, after the list is cleared; text
    // made while the table is built would log its assertions too early.
    std::function<std::wstring()> run;
    std::wstring expected;
    // In raise order, with a message repeated as often as it is raised; empty means that the row
    // must raise nothing.
    Messages asserts;
};

TEST_F(FormatTest, WideTable) {
    using F = neb::Format<wchar_t>;
    const uint64_t u255 = 255;
    // Some results are easy to misjudge. Width 8 in "%08d" pads 7 with seven blanks, not zeros.
    // The blank flag counts towards the width, so "% -4d" turns 5 into a blank, the digit and two
    // blanks. A double fed to "%d" is still printed, as 2.5, but raises an assertion. When
    // operands run out, the text ends at the last one consumed: "%d, %d!" fed only 1 gives "1",
    // without the comma.
    const Row rows[] = {
        {"fixed left", [] { return (F(L"%-12.6f") % 1.5).GetString(); }, L"1.500000    ", {}},
        {"string left", [] { return (F(L"%-20s") % L"Metric").GetString(); }, L"Metric              ", {}},
        {"string right", [] { return (F(L"[%5s]") % L"ab").GetString(); }, L"[   ab]", {}},
        {"hex upper", [&] { return (F(L"%X") % u255).GetString(); }, L"FF", {}},
        {"hex lower", [&] { return (F(L"%x") % u255).GetString(); }, L"ff", {}},
        {"other double", [] { return (F(L"%_") % 3.14159).GetString(); }, L"3.142", {}},
        {"blank flag", [] { return (F(L"% d") % 5).GetString(); }, L" 5", {}},
        {"blank flag width", [] { return (F(L"% 4d") % 5).GetString(); }, L"   5", {}},
        {"blank flag left", [] { return (F(L"[% -4d]") % 5).GetString(); }, L"[ 5  ]", {}},
        {"plus flag", [] { return (F(L"%+d") % 5).GetString(); }, L"+5", {}},
        {"plus double", [] { return (F(L"%+_") % 2.0).GetString(); }, L"+2", {}},
        {"blank double", [] { return (F(L"[% 5.1f]") % 2.5).GetString(); }, L"[  2.5]", {}},
        {"percent pair b", [] { return F(L"a%%b").GetString(); }, L"a%%b", {}},
        {"percent pair d", [] { return F(L"a%%d").GetString(); }, L"a%%d", {}},
        {"percent pair before specifier", [] { return (F(L"%%%d") % 4).GetString(); }, L"%%4", {}},
        {"zero is a width digit", [] { return (F(L"%08d") % 7).GetString(); }, L"       7", {}},
        {"width resets", [] { return (F(L"%3d%d") % 1 % 2).GetString(); }, L"  12", {}},
        {"no specifier", [] { return F(L"plain text").GetString(); }, L"plain text", {}},
        {"literal around", [] { return (F(L"<%d>") % -3).GetString(); }, L"<-3>", {}},
        {"string as d", [] { return (F(L"%d") % L"abc").GetString(); }, L"abc", {}},
        {"narrow text", [] { return (F(L"%s") % "\xe9t\xe9").GetString(); }, L"\u00e9t\u00e9", {}},
        {"std string", [] { return (F(L"%s") % std::wstring(L"std")).GetString(); }, L"std", {}},
        {"framework string", [] { return (F(L"%s") % neb::neb_wstring(L"fw")).GetString(); }, L"fw", {}},
        {"null text", [] { return (F(L"[%3s]") % static_cast<const wchar_t*>(nullptr)).GetString(); }, L"[   ]", {}},
        {"too few", [] { return (F(L"%d, %d!") % 1).GetString(); }, L"1", {kTooFew}},
        {"too many", [] { return (F(L"%d") % 1 % 2).GetString(); }, L"1", {kTooMany}},
        {"character", [] { return (F(L"%c") % 65).GetString(); }, L"65", {kInvalidSpecifier, kInvalidSpecifier}},
        {"invalid typechar",
         [] { return (F(L"<%q>") % 1).GetString(); },
         L"<>",
         {kInvalidTypechar, kInvalidSpecifier, kInvalidTypechar}},
        {"integer precision", [] { return (F(L"%.2d") % 5).GetString(); }, L"5", {kPrecision}},
        {"double as decimal", [] { return (F(L"%d") % 2.5).GetString(); }, L"2.5", {kInvalidSpecifier}},
        {"double as hex keeps notation", [] { return (F(L"%x") % 2.5).GetString(); }, L"2.5", {kInvalidSpecifier}},
        {"integer as s keeps base", [&] { return (F(L"%x %s") % u255 % u255).GetString(); }, L"ff ff", {kInvalidSpecifier}},
        {"integer as float", [] { return (F(L"%f") % 3).GetString(); }, L"3", {kInvalidSpecifier}},
        {"string sign", [] { return (F(L"%+s") % L"x").GetString(); }, L"x", {kNumberFlag}},
        {"string blank", [] { return (F(L"% s") % L"x").GetString(); }, L" x", {kNumberFlag}},
        {"string precision", [] { return (F(L"%.3s") % L"abcdef").GetString(); }, L"abcdef", {kPrecision, kNumberFlag}},
        // A lone "%" ends the text: it is an unconsumed specifier, nothing after it is read.
        {"lone percent", [] { return F(L"50%").GetString(); }, L"", {kTooFew}},
        {"lone percent fed",
         [] { return (F(L"50%") % 1).GetString(); },
         L"50",
         {kInvalidTypechar, kInvalidSpecifier, kInvalidTypechar}},
        {"unfinished specifier fed",
         [] { return (F(L"x%-5") % 1).GetString(); },
         L"x",
         {kInvalidTypechar, kInvalidSpecifier, kInvalidTypechar}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_asserts.clear();
        EXPECT_EQ(row.run(), row.expected);
        EXPECT_EQ(Raised(), row.asserts);
    }
}

// Base, letter case and floating notation stay set for later operands, while an explicit precision
// does not: after "%.2E" prints 1234.5 as 1.23E+03, "%_" prints 0.5 as 5.0000E-01, with four
// decimals again. "%_" shows whatever is left over, and "%X" even makes a later 1e20 come out as
// 1E+20.
TEST_F(FormatTest, StreamStateCarriesOver) {
    using F = neb::Format<wchar_t>;
    const uint64_t v = 255;
    const struct {
        const char* name;
        std::function<std::wstring()> run;
        std::wstring expected;
    } rows[] = {
        {"base after x", [&] { return (F(L"%x %_") % v % v).GetString(); }, L"ff ff"},
        {"base after X", [&] { return (F(L"%X %_") % v % v).GetString(); }, L"FF FF"},
        {"d resets base", [&] { return (F(L"%x %d %_") % v % v % v).GetString(); }, L"ff 255 255"},
        {"x then X then x", [&] { return (F(L"%x %X %x") % v % v % v).GetString(); }, L"ff FF ff"},
        {"fixed after f", [] { return (F(L"%f %_") % 1.5 % 2.0).GetString(); }, L"1.5000 2.0000"},
        {"upper after E", [] { return (F(L"%.2E %_") % 1234.5 % 0.5).GetString(); }, L"1.23E+03 5.0000E-01"},
        {"e clears upper", [] { return (F(L"%.1E %.1e") % 1.0 % 1.0).GetString(); }, L"1.0E+00 1.0e+00"},
        {"upper from X reaches a double", [&] { return (F(L"%X %_") % v % 1e20).GetString(); }, L"FF 1E+20"},
        {"text ignores base", [&] { return (F(L"%x %s %_") % v % L"t" % v).GetString(); }, L"ff t ff"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_asserts.clear();
        EXPECT_EQ(row.run(), row.expected);
        EXPECT_TRUE(g_asserts.empty());
    }
}

// Three formatters raise four assertions: a surplus operand, a missing one, and "%.1s" with text,
// which breaks two rules, first the one on precision and then the one on number flags.
TEST_F(FormatTest, AssertionTextsJoinRuleAndMessage) {
    (neb::Format(L"%d") % 1 % 2).GetString();
    (neb::Format(L"%d %d") % 1).GetString();
    (neb::Format(L"%.1s") % L"x").GetString();
    // Fatal on a mismatch, because the lines below index the list up to 3 without another check.
    ASSERT_EQ(g_asserts.size(), 4u);
    EXPECT_EQ(g_asserts[0].expression, "(percent != nullptr) && \"Format: Too many arguments\"");
    EXPECT_EQ(g_asserts[1].expression, "(percent == nullptr) && \"Format: Too few arguments\"");
    EXPECT_EQ(g_asserts[2].expression, "(!fs.bPrecisionSet) && \"Format: precision set for non-float\"");
    EXPECT_EQ(g_asserts[3].expression,
              "(!fs.bForceSign && !fs.bForceSpace && !fs.bPrecisionSet) && "
              "\"Format: number-specific flag with not number\"");
}

TEST_F(FormatTest, NarrowFormFollowsTheSameRules) {
    using F = neb::Format<char>;
    EXPECT_EQ((F("FillBuffer%s") % "Y").GetString(), "FillBufferY");
    EXPECT_EQ((F("%-12d|") % 42).GetString(), "42          |");
    EXPECT_EQ((F("%X/%_") % uint64_t{171} % uint64_t{171}).GetString(), "AB/AB");
    EXPECT_EQ((F("%-12.6f") % 1.5).GetString(), "1.500000    ");
    EXPECT_EQ((F("a%%b") ).GetString(), "a%%b");
    // Checked before the next line, which raises an assertion on purpose.
    EXPECT_TRUE(g_asserts.empty());
    // The hyphen before the unfed specifier is dropped with it, so the text is "a" and not "a-".
    EXPECT_EQ((F("%s-%s") % "a").GetString(), "a");
    EXPECT_EQ(Raised(), Messages{kTooFew});
}

// The wide format has plain text after its last specifier, so str() must deliver that tail as
// well.
TEST_F(FormatTest, StrFinishesTheTextAsGetStringDoes) {
    EXPECT_EQ((neb::Format("Failed, hr: %x in %s") % 0x80004005u % "a.cpp").str(), "Failed, hr: 80004005 in a.cpp");
    EXPECT_EQ((neb::Format(L"%d tail") % 3).str(), L"3 tail");
    EXPECT_TRUE(g_asserts.empty());
}

TEST_F(FormatTest, DeducesTheFormFromTheFormatString) {
    neb::Format wide(L"%d");
    neb::Format narrow("%d");
    static_assert(std::is_same_v<decltype(wide), neb::Format<wchar_t>>);
    static_assert(std::is_same_v<decltype(narrow), neb::Format<char>>);
    wide % 1;
    narrow % 2;
    const neb::neb_wstring text = wide.GetFrameworkString();
    EXPECT_EQ(std::wstring(text.c_str()), L"1");
    EXPECT_EQ(narrow.GetString(), "2");
}

// The format is read in place; nothing past its terminator may be touched (the sanitizer build
// catches a read beyond the exact-size allocation).
TEST_F(FormatTest, NeverReadsPastTheFormat) {
    // Each format breaks off inside a specifier: after the percent sign, a flag, the point or a
    // precision digit.
    const wchar_t* const formats[] = {L"%", L"a%", L"%-", L"% 12.", L"%12.3"};
    for (const wchar_t* source : formats) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(source)));
        // Counts the terminator, so L"a%" takes 3 characters and the block ends directly behind
        // it.
        const size_t n = std::wcslen(source) + 1;
        std::unique_ptr<wchar_t[]> exact(new wchar_t[n]);
        std::wmemcpy(exact.get(), source, n);
        // The broken end is met both with an operand and by GetString() alone, so a fed and an
        // unfed formatter are run; their texts and assertions are not compared.
        neb::Format fed(exact.get());
        fed % 1;
        fed.GetString();
        neb::Format unfed(exact.get());
        unfed.GetString();
    }
}

TEST_F(FormatTest, NullFormatIsEmpty) {
    // The cast gives the null pointer a character type, from which the wide form is deduced.
    EXPECT_EQ(neb::Format(static_cast<const wchar_t*>(nullptr)).GetString(), L"");
    EXPECT_TRUE(g_asserts.empty());
}

}  // namespace
