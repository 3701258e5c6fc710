/*
 * Checks how PROPVARIANT values are initialised, copied and cleared, which type codes are refused,
 * and how PROPERTYKEY values compare. The main test loops over a table: a row's fill puts a value
 * into the source, PropVariantCopy makes the copy, and the row's check compares the two before
 * both are cleared. A filled source owns its memory or reference just as a real caller's value
 * would, so a row must not point it at static data. A CountedUnknown shows that the interface
 * references balance out.
 */
#include <gtest/gtest.h>
#include <objbase.h>
#include <propidl.h>
#include <propvarutil.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

#include "com_test_objects.h"

namespace {

const GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// PropVariantClear gives strings, GUIDs and arrays back to the task allocator, so sources must be
// allocated from it. The count is in elements and has to include a string's terminator: "narrow"
// has 6 letters and is passed with 7.
template <class T>
T* TaskCopy(const T* data, size_t count) {
    T* copy = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
    std::memcpy(copy, data, count * sizeof(T));
    return copy;
}

// One row per type code: how to fill a source and how to check that a copy matches it without
// sharing its memory.
struct Row {
    const char* name;
    VARTYPE vt;
    std::function<void(PROPVARIANT&)> fill;
    std::function<void(const PROPVARIANT& source, const PROPVARIANT& copy)> check;
};

// Compares the whole structure, including bytes of the union that the type does not use. This
// works because PropVariantInit zeroes the source before it is filled, and it suits only types
// that hold their value inline.
void SameBits(const PROPVARIANT& source, const PROPVARIANT& copy) {
    EXPECT_EQ(std::memcmp(&source, &copy, sizeof(PROPVARIANT)), 0);
}

}  // namespace

TEST(PropVariant, InitLeavesAnEmptyZeroedValue) {
    PROPVARIANT value;
    // The fill pattern ensures that the zeros checked below come from PropVariantInit and not from
    // a stack that happened to be clear.
    std::memset(&value, 0xCD, sizeof(value));
    PropVariantInit(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(value.uhVal.QuadPart, 0u);
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(PropVariantClear(nullptr), S_OK);
}

TEST(PropVariant, CopyIsDeepAndClearFreesForEveryType) {
    // Its first reference belongs to the test and must be the only one left after the loop.
    CountedUnknown unknown;
    const Row rows[] = {
        {"VT_EMPTY", VT_EMPTY, [](PROPVARIANT&) {}, SameBits},
        {"VT_I1", VT_I1, [](PROPVARIANT& v) { v.cVal = -5; }, SameBits},
        {"VT_UI1", VT_UI1, [](PROPVARIANT& v) { v.bVal = 250; }, SameBits},
        {"VT_I2", VT_I2, [](PROPVARIANT& v) { v.iVal = -300; }, SameBits},
        {"VT_UI2", VT_UI2, [](PROPVARIANT& v) { v.uiVal = 65000; }, SameBits},
        {"VT_I4", VT_I4, [](PROPVARIANT& v) { v.lVal = -70000; }, SameBits},
        {"VT_UI4", VT_UI4, [](PROPVARIANT& v) { v.ulVal = 0x80000001u; }, SameBits},
        {"VT_INT", VT_INT, [](PROPVARIANT& v) { v.intVal = -1; }, SameBits},
        {"VT_UINT", VT_UINT, [](PROPVARIANT& v) { v.uintVal = 7; }, SameBits},
        {"VT_I8", VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = -(1LL << 40); }, SameBits},
        {"VT_UI8", VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = (1920ull << 32) | 1080u; }, SameBits},
        {"VT_R4", VT_R4, [](PROPVARIANT& v) { v.fltVal = 1.5f; }, SameBits},
        {"VT_R8", VT_R8, [](PROPVARIANT& v) { v.dblVal = -2.25; }, SameBits},
        {"VT_BOOL", VT_BOOL, [](PROPVARIANT& v) { v.boolVal = VARIANT_TRUE; }, SameBits},
        {"VT_ERROR", VT_ERROR, [](PROPVARIANT& v) { v.scode = E_FAIL; }, SameBits},
        {"VT_CY", VT_CY, [](PROPVARIANT& v) { v.cyVal.int64 = 12345; }, SameBits},
        {"VT_DATE", VT_DATE, [](PROPVARIANT& v) { v.date = 41529.5; }, SameBits},
        {"VT_LPSTR", VT_LPSTR, [](PROPVARIANT& v) { v.pszVal = TaskCopy("narrow", 7); },
         [](const PROPVARIANT& s, const PROPVARIANT& c) {
             // A different address with the same text shows that the copy has a block of its own.
             EXPECT_NE(c.pszVal, s.pszVal);
             EXPECT_STREQ(c.pszVal, "narrow");
         }},
        {"VT_LPWSTR", VT_LPWSTR, [](PROPVARIANT& v) { v.pwszVal = TaskCopy(L"wide \u00e9", 7); },
         [](const PROPVARIANT& s, const PROPVARIANT& c) {
             EXPECT_NE(c.pwszVal, s.pwszVal);
             EXPECT_STREQ(c.pwszVal, L"wide \u00e9");
         }},
        {"VT_LPWSTR null", VT_LPWSTR, [](PROPVARIANT& v) { v.pwszVal = nullptr; },
         [](const PROPVARIANT&, const PROPVARIANT& c) { EXPECT_EQ(c.pwszVal, nullptr); }},
        {"VT_BSTR", VT_BSTR, [](PROPVARIANT& v) { v.bstrVal = SysAllocStringLen(L"a\0b", 3); },
         [](const PROPVARIANT& s, const PROPVARIANT& c) {
             EXPECT_NE(c.bstrVal, s.bstrVal);
             // The text has a null in the middle, so a plain string comparison would stop after
             // "a". The length is checked first because the next line reads three characters.
             ASSERT_EQ(SysStringLen(c.bstrVal), 3u);
             EXPECT_EQ(std::wstring(c.bstrVal, 3), std::wstring(L"a\0b", 3));
         }},
        {"VT_CLSID", VT_CLSID, [](PROPVARIANT& v) { v.puuid = TaskCopy(&kGuid, 1); },
         [](const PROPVARIANT& s, const PROPVARIANT& c) {
             EXPECT_NE(c.puuid, s.puuid);
             EXPECT_TRUE(IsEqualGUID(*c.puuid, kGuid));
         }},
        {"VT_UNKNOWN", VT_UNKNOWN,
         [&unknown](PROPVARIANT& v) {
             // The source needs a reference of its own, since clearing it releases one; without
             // this the clear would use up the test's reference.
             unknown.AddRef();
             v.punkVal = &unknown;
         },
         [&unknown](const PROPVARIANT&, const PROPVARIANT& c) {
             EXPECT_EQ(c.punkVal, &unknown);
             EXPECT_EQ(unknown.refs, 3u);  // the test's, the source's and the copy's
         }},
        {"VT_UNKNOWN null", VT_UNKNOWN, [](PROPVARIANT& v) { v.punkVal = nullptr; },
         [](const PROPVARIANT&, const PROPVARIANT& c) { EXPECT_EQ(c.punkVal, nullptr); }},
        {"VT_VECTOR|VT_UI1", VT_VECTOR | VT_UI1,
         [](PROPVARIANT& v) {
             // The zero before the last byte shows that the array is copied by its count and not
             // up to a terminator.
             const UCHAR bytes[] = {1, 2, 3, 0, 5};
             v.caub.cElems = 5;
             v.caub.pElems = TaskCopy(bytes, 5);
         },
         [](const PROPVARIANT& s, const PROPVARIANT& c) {
             EXPECT_NE(c.caub.pElems, s.caub.pElems);
             // A fatal check, so that the comparison below cannot read past a shorter array.
             ASSERT_EQ(c.caub.cElems, 5u);
             EXPECT_EQ(std::memcmp(c.caub.pElems, s.caub.pElems, 5), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PROPVARIANT source, copy;
        PropVariantInit(&source);
        // Set after PropVariantInit, which resets it, so that fill has to write only the value.
        source.vt = row.vt;
        row.fill(source);
        std::memset(&copy, 0xCD, sizeof(copy));  // the copy overwrites whatever was there
        // Fatal on failure, because the check and the clearing would otherwise work on the fill
        // pattern.
        ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK);
        EXPECT_EQ(copy.vt, row.vt);
        row.check(source, copy);
        // Clearing frees each copy's own memory: AddressSanitizer reports a shared or lost block.
        EXPECT_EQ(PropVariantClear(&source), S_OK);
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(source.vt, VT_EMPTY);
        EXPECT_EQ(copy.vt, VT_EMPTY);
        // Clearing zeroes the value as well as the type, so no stale pointer is left in the union.
        EXPECT_EQ(copy.uhVal.QuadPart, 0u);
    }
    EXPECT_EQ(unknown.refs, 1u);
}

TEST(PropVariant, UnknownTypeCodesAreRefusedAndTouchNothing) {
    // VT_VECTOR | VT_I4 is refused although VT_VECTOR | VT_UI1 is copied above: support for
    // vectors depends on the element type.
    for (VARTYPE vt : {VARTYPE(1), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(0xFFFF)}) {
        SCOPED_TRACE(vt);
        PROPVARIANT source, copy;
        PropVariantInit(&source);
        source.vt = vt;
        source.uhVal.QuadPart = 42;
        copy.vt = VT_I4;
        EXPECT_EQ(PropVariantCopy(&copy, &source), E_INVALIDARG);
        // A failed copy leaves the target empty instead of keeping its old VT_I4, so the caller
        // can still clear it.
        EXPECT_EQ(copy.vt, VT_EMPTY);
        // Clearing refuses a code it does not know how to free and keeps both the type and the 42,
        // unlike a failed copy, which resets its target.
        EXPECT_EQ(PropVariantClear(&source), E_INVALIDARG);
        EXPECT_EQ(source.vt, vt);
        EXPECT_EQ(source.uhVal.QuadPart, 42u);
    }
}

TEST(PropVariant, CopyWithNullArgumentsGivesPointerError) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    EXPECT_EQ(PropVariantCopy(nullptr, &value), E_POINTER);
    EXPECT_EQ(PropVariantCopy(&value, nullptr), E_POINTER);
    // The second call had value as its target, so its VT_UI4 was emptied even though the call
    // failed for want of a source.
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(PropertyKey, ComparesFormatAndNumber) {
    PROPERTYKEY a{kGuid, 1}, b{kGuid, 1};
    EXPECT_TRUE(IsEqualPropertyKey(a, b));
    // The format GUIDs still match, so the number alone makes the keys differ.
    b.pid = 2;
    EXPECT_FALSE(IsEqualPropertyKey(a, b));
}
