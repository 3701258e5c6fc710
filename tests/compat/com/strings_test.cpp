/*
 * Checks the length, terminator and null handling of BSTR strings, the task memory allocator, and
 * the text that StringFromCLSID makes from a GUID.
 */
#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>

#include <cwchar>
#include <string>

TEST(Bstr, HoldsACopyWithItsLength) {
    const wchar_t text[] = L"frame \u00e9";
    BSTR copy = SysAllocString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The length leaves out the terminator: 7 for this text.
    EXPECT_EQ(SysStringLen(copy), std::wcslen(text));
    SysFreeString(copy);
}

TEST(Bstr, EmptyAndNull) {
    BSTR empty = SysAllocString(L"");
    // An empty string is a real allocation that has to be freed, while a null source gives null.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], L'\0');
    SysFreeString(empty);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthCountsEmbeddedNulls) {
    // The explicit count carries the text past its embedded null; SysAllocString would stop after
    // "a".
    BSTR text = SysAllocStringLen(L"a\0bc", 4);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(std::wstring(text, 4), std::wstring(L"a\0bc", 4));
    // A terminator follows the four counted characters and is not part of the length.
    EXPECT_EQ(text[4], L'\0');
    SysFreeString(text);
}

TEST(TaskMemory, AllocatesAndFrees) {
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

TEST(StringFromCLSID, WritesUpperCaseBracedText) {
    // The second row has short fields, which must be padded with zeros and put in upper case: 0x0a
    // becomes 0000000A and 0x00b0 becomes 00B0.
    struct Row {
        GUID guid;
        const wchar_t* text;
    } rows[] = {
        {{0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}},
         L"{2012DC48-E643-4466-8E6E-0189CDDD1652}"},
        {{0x0000000a, 0x00b0, 0x0c00, {0, 0, 0, 0, 0, 0, 0, 0x0f}}, L"{0000000A-00B0-0C00-0000-00000000000F}"},
        {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, L"{00000000-0000-0000-0000-000000000000}"},
        {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.text);
        LPOLESTR text = nullptr;
        ASSERT_EQ(StringFromCLSID(row.guid, &text), S_OK);
        EXPECT_STREQ(text, row.text);
        // The text belongs to the caller and comes from the task allocator.
        CoTaskMemFree(text);
    }
    EXPECT_EQ(StringFromCLSID(rows[0].guid, nullptr), E_POINTER);
}
