/*
 * Checks the string conversions against fixed inputs and outputs: URL escapes, hex digits, letter
 * case, slashes, the locale's multibyte code page, UTF-8 and UTF-16LE. Much of the input is broken
 * on purpose, since the converters differ in how they answer it: some put U+FFFD in its place,
 * others give an empty text. The expectations need a wchar_t wide enough for a whole code point,
 * as \U0001F600 counts as one element. The code page tests depend on the process-wide C locale, so
 * a test that changes it must set it back.
 */
#include "platform/stringconv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>

using neb::neb_string;
using neb::neb_wstring;

namespace {

// The explicit size keeps zero bytes, which a construction from a plain literal would take as the
// end.
neb_string Bytes(const char* data, size_t size) { return neb_string(data, size); }

}  // namespace

// The text becomes UTF-8 first and is escaped byte by byte, so U+00E9 gives %C3%A9. Backslashes
// turn into slashes, which stay unescaped. The query flag adds & and = to the escaped characters,
// because they separate the parameters of a query.
TEST(StringConvUrl, EscapesReservedAndNonAsciiBytes) {
    struct Row {
        const wchar_t* text;
        bool query;
        const char* expected;
    } rows[] = {
        {L"C:\\My Files\\a&b=c.txt", false, "C%3A/My%20Files/a&b=c.txt"},
        {L"C:\\My Files\\a&b=c.txt", true, "C%3A/My%20Files/a%26b%3Dc.txt"},
        {L"\u00e9", false, "%C3%A9"},
        {L":? %,;@+$<>#\"", false, "%3A%3F%20%25%2C%3B%40%2B%24%3C%3E%23%22"},
        {L"a\tb\x7f~!*()/", false, "a%09b%7F~!*()/"},
        {L"", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.expected);
        EXPECT_EQ(neb::neb_from_unicode_to_url_utf8(row.text, row.query), row.expected);
    }
}

// Escapes become bytes first, and the bytes are then decoded as UTF-8: %C3%A9 gives one character,
// a lone %C3 gives U+FFFD. A plus sign stays a plus sign and does not become a space.
TEST(StringConvUrl, UnescapesWithoutReadingPastTheText) {
    struct Row {
        neb_string text;
        const wchar_t* expected;
    } rows[] = {
        {"a%20b%C3%A9", L"a b\u00e9"},
        {"a+b", L"a+b"},
        {"%41%4a%4A", L"AJJ"},
        {"C%3A/My%20Files/a%26b%3Dc.txt", L"C:/My Files/a&b=c.txt"},
        // Escapes cut short by the end of the text read only what is there.
        {"ab%", L"ab"},
        {"ab%4", L"ab\x04"},
        // The scan always moves on three characters, whatever it could parse.
        {"ab%4Gc", L"ab\x04" L"c"},
        // A 0 byte, whether escaped or made of no digits, ends the text.
        {"x%00y", L"x"},
        {"x%zzy", L"x"},
        {"%C3", L"\ufffd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.c_str());
        // An exact-size copy, so that the sanitizer sees any read past the last character.
        EXPECT_EQ(neb::neb_from_url_utf8_to_unicode(row.text), row.expected);
    }
}

// Digits are written in upper case and read in either case. Reading takes two characters at a time
// and stops within a pair at the first one that is no digit: "4z" gives 0x04, "zz" gives a zero
// byte, and the odd last digit of "414" gives 0x04 as well.
TEST(StringConvHex, ConvertsBothWays) {
    EXPECT_EQ(neb::neb_from_string_to_hex_string(Bytes("\x00\x7F\xFF", 3)), "007FFF");
    EXPECT_EQ(neb::neb_from_string_to_hex_string(""), "");
    struct Row {
        const char* hex;
        neb_string bytes;
    } rows[] = {
        {"007FFF", Bytes("\x00\x7F\xFF", 3)},
        {"414", Bytes("A\x04", 2)},
        {"a1Bc", Bytes("\xA1\xBC", 2)},
        {"zz41", Bytes("\x00" "A", 2)},
        {"4z", Bytes("\x04", 1)},
        {"", Bytes("", 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(neb::neb_from_hex_string_to_string(row.hex), row.bytes);
    }
}

TEST(StringConvCase, FindsAndComparesWithoutRegardToCase) {
    EXPECT_EQ(neb::neb_string_ci_find(L"ABCabc", L"ca", 0), 2u);
    // The search begins at index 1, past the match at 0, and so finds the one at 3.
    EXPECT_EQ(neb::neb_string_ci_find(L"ABCabc", L"abc", 1), 3u);
    EXPECT_EQ(neb::neb_string_ci_find(L"ABCabc", L"x", 0), neb::NEB_STRING_NPOS);
    EXPECT_EQ(neb::neb_string_ci_find(L"ABC", L"a", 10), neb::NEB_STRING_NPOS);
    EXPECT_EQ(neb::neb_string_ci_rfind(L"ABCabc", L"ABC", neb::NEB_STRING_NPOS), 3u);
    // The position limits where a match may begin, not where it ends: the match at 3 lies beyond
    // 2, so the one at 0 is found.
    EXPECT_EQ(neb::neb_string_ci_rfind(L"ABCabc", L"abc", 2), 0u);
    EXPECT_EQ(neb::neb_string_ci_rfind(L"ABCabc", L"x", neb::NEB_STRING_NPOS), neb::NEB_STRING_NPOS);
    EXPECT_EQ(neb::neb_string_ci_compare(L"Path", L"PATH"), 0u);
    // The sign carries the order, hence the cast to a signed type. By plain code values "a" (0x61)
    // would come after "B" (0x42); without regard to case it comes before.
    EXPECT_LT(static_cast<int32_t>(neb::neb_string_ci_compare(L"a", L"B")), 0);
    EXPECT_GT(static_cast<int32_t>(neb::neb_string_ci_compare(L"Pathb", L"PATHA")), 0);
}

// The characters @ and [ lie directly outside A to Z, and ` and { directly outside a to z, so a
// range that is off by one would change them. Letters beyond ASCII keep their case.
TEST(StringConvCase, ClassicLocaleMapsOnlyAsciiLetters) {
    EXPECT_EQ(neb::neb_string_to_lower(neb_string("AbZ\xC9@[")), "abz\xC9@[");
    EXPECT_EQ(neb::neb_string_to_upper(neb_string("abz\xE9`{")), "ABZ\xE9`{");
    EXPECT_EQ(neb::neb_string_to_lower(neb_wstring(L"AbZ\u00c9")), L"abz\u00c9");
    EXPECT_EQ(neb::neb_string_to_upper(neb_wstring(L"abz\u00e9")), L"ABZ\u00e9");
}

// Both forms use the forward slash here, so the expected results are the same. A trailing slash is
// kept.
TEST(StringConvPaths, TurnSlashesToTheNativeAndUrlForms) {
    EXPECT_EQ(neb::neb_convert_path_to_os_accepted_path(L"a\\b/c\\"), L"a/b/c/");
    EXPECT_EQ(neb::neb_convert_path_to_url_accepted_path(L"a\\b/c\\"), L"a/b/c/");
}

TEST(StringConvCodePage, CLocaleMapsEveryByteToTheSameCodePoint) {
    // A null argument only asks for the current locale. The mapping below holds for "C" alone, so
    // the test stops if another one is set.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    neb_string all;
    neb_wstring expected;
    // Starts at 1 because conversion ends at a NUL, which would cut off the rest of the text.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
        expected += static_cast<wchar_t>(b);
    }
    EXPECT_EQ(neb::neb_from_multibyte_to_unicode(all), expected);
    EXPECT_EQ(neb::neb_from_unicode_to_multibyte(expected), all);
    EXPECT_EQ(neb::neb_from_multibyte_to_unicode(""), L"");
    // Characters beyond the code page give nothing rather than a shortened text.
    EXPECT_EQ(neb::neb_from_unicode_to_multibyte(L"ab\u0100c"), "");
    // Conversion stops at a NUL, as the runtime's converters do.
    EXPECT_EQ(neb::neb_from_multibyte_to_unicode(Bytes("a\0b", 3)), L"a");
}

TEST(StringConvCodePage, FollowsAUtf8Locale) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    // The literal is split because a hex escape takes in all the hex digits that follow, and the
    // letter a is one.
    EXPECT_EQ(neb::neb_from_multibyte_to_unicode("\xC3\xA9" "a"), L"\u00e9a");
    EXPECT_EQ(neb::neb_from_unicode_to_multibyte(L"\u20ac"), "\xE2\x82\xAC");
    // One bad or unfinished sequence empties the whole result, even the valid "a" before it,
    // whereas the UTF-8 converter puts U+FFFD in place of the bad part.
    EXPECT_EQ(neb::neb_from_multibyte_to_unicode("a\xFF"), L"");
    EXPECT_EQ(neb::neb_from_multibyte_to_unicode("a\xC3"), L"");
    // The locale belongs to the whole process. The checks above are EXPECT ones, which do not
    // return on failure, so this line is still reached.
    std::setlocale(LC_CTYPE, "C");
}

// Bytes that form a valid beginning of a character share one replacement, and a byte that cannot
// continue the sequence starts afresh. E2 82 is such a beginning and gives one. After E0 a second
// byte of 80 is not allowed, so E0 80 80 gives three.
TEST(StringConvUtf8, ReplacesEachIllFormedSubsequence) {
    const wchar_t R = 0xFFFD;
    struct Row {
        neb_string bytes;
        neb_wstring expected;
    } rows[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"a\u00e9\u20ac\U0001F600"},
        {"\x80", neb_wstring(1, R)},
        {"\xC0\xAF", neb_wstring(2, R)},             // overlong '/'
        {"\xE0\x80\x80", neb_wstring(3, R)},         // overlong NUL
        {"\xED\xA0\x80", neb_wstring(3, R)},         // a surrogate
        {"\xF4\x90\x80\x80", neb_wstring(4, R)},     // above U+10FFFF
        {"\xF5\xFF", neb_wstring(2, R)},
        {"\xE2\x82", neb_wstring(1, R)},             // cut by the end
        {"\xE2\x82" "A", neb_wstring(1, R) + L"A"},  // cut by a new character
        {"\xF0\x9F\x98" "x\xC3\xA9", neb_wstring(1, R) + L"x\u00e9"},
        {Bytes("a\0b", 3), L"a"},
        {"", L""},
    };
    for (const Row& row : rows) {
        // Shown as hex, since the bytes are often no valid text.
        SCOPED_TRACE(neb::neb_from_string_to_hex_string(row.bytes).c_str());
        EXPECT_EQ(neb::neb_from_utf8_to_unicode(row.bytes), row.expected);
    }
}

TEST(StringConvUtf8, EncodesScalarValuesAndReplacesTheRest) {
    EXPECT_EQ(neb::neb_from_unicode_to_utf8(L"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(neb::neb_from_unicode_to_utf8(neb_wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(neb::neb_from_unicode_to_utf8(neb_wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    // Where wchar_t is signed, as on Linux, -1 lies below 0x10FFFF, so a check of the upper bound
    // alone would let it through.
    EXPECT_EQ(neb::neb_from_unicode_to_utf8(neb_wstring(1, static_cast<wchar_t>(-1))), "\xEF\xBF\xBD");
    EXPECT_EQ(neb::neb_from_unicode_to_utf8(neb_wstring(L"a\0b", 3)), "a");
}

// Unlike the UTF-8 converters, these keep a NUL inside the text. The four characters take 2 + 2 +
// 2 + 4 bytes. For U+1F600, 0x1F600 - 0x10000 = 0xF600; its upper ten bits 0x3D give D83D and its
// lower ten bits 0x200 give DE00, each stored low byte first.
TEST(StringConvUtf16, EncodesLittleEndianWithSurrogatePairs) {
    const neb_wstring text(L"A\u00e9\0\U0001F600", 4);
    const neb_string bytes = Bytes("\x41\x00\xE9\x00\x00\x00\x3D\xD8\x00\xDE", 10);
    EXPECT_EQ(neb::neb_from_unicode_to_utf16le(text), bytes);
    EXPECT_EQ(neb::neb_from_utf16le_to_unicode(bytes.data(), bytes.size()), text);
    EXPECT_EQ(neb::neb_from_unicode_to_utf16le(neb_wstring(1, static_cast<wchar_t>(0xDC00))), Bytes("\xFD\xFF", 2));
}

// Only the broken unit is replaced: after a high surrogate without its partner, the next unit is
// decoded on its own, so the "A" survives.
TEST(StringConvUtf16, DecodesBrokenInputToReplacements) {
    struct Row {
        neb_string bytes;
        neb_wstring expected;
    } rows[] = {
        {Bytes("\x00\xD8\x41\x00", 4), L"\ufffd" L"A"},  // high surrogate, no low one
        {Bytes("\x00\xDC", 2), L"\ufffd"},               // low surrogate alone
        {Bytes("\x3D\xD8", 2), L"\ufffd"},               // high surrogate at the end
        {Bytes("\x41\x00\x42", 3), L"A\ufffd"},          // odd last byte
        {Bytes("", 0), L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(neb::neb_from_string_to_hex_string(row.bytes).c_str());
        EXPECT_EQ(neb::neb_from_utf16le_to_unicode(row.bytes.data(), row.bytes.size()), row.expected);
    }
    // A null pointer gives an empty text even when the size is not 0.
    EXPECT_EQ(neb::neb_from_utf16le_to_unicode(nullptr, 4), L"");
}
