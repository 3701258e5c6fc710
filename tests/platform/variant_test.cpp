/*
 * Checks the NEBVARIANT record through its free functions for assigning, copying, clearing,
 * comparing and converting, and then the NEBVariant class built on it. Tables of source values and
 * expected results run through NEBVariantChangeType, NEBVariantCompare and the class's casts, with
 * Equal as the common check. Ownership is tested with objects that count their references and
 * report their deletion, and with text pointers that must or must not be shared. Failure cases
 * check the error code and also that the destination keeps its old value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core_test_objects.h"
#include "platform/variant.h"

using coretest::ITestThing;
using coretest::TestThing;
using neb::NEB_ERROR;
using neb::NEB_VARIANT_TYPE;
using neb::NEBVARIANT;
using neb::NEBVariant;

namespace {

constexpr NEB_VARIANT_TYPE kEmpty = neb::NEB_VARIANT_EMPTY;
constexpr NEB_VARIANT_TYPE kBool = neb::NEB_VARIANT_BOOL;
constexpr NEB_VARIANT_TYPE kInt64 = neb::NEB_VARIANT_INT64;
constexpr NEB_VARIANT_TYPE kDouble = neb::NEB_VARIANT_DOUBLE;
constexpr NEB_VARIANT_TYPE kString = neb::NEB_VARIANT_STRING;
constexpr NEB_VARIANT_TYPE kWString = neb::NEB_VARIANT_WSTRING;
constexpr NEB_VARIANT_TYPE kInterface = neb::NEB_VARIANT_INTERFACE;
const NEB_VARIANT_TYPE kBadType = static_cast<NEB_VARIANT_TYPE>(7);

// Fills the variant through the assign function, so the stored type is the narrow string type. The
// wide counterpart in the tables comes straight from the constructor.
NEBVariant Narrow(const char* text) {
    NEBVariant v;
    EXPECT_EQ(neb::NEBVariantAssignString(&v, text), neb::NEB_OK);
    return v;
}

// Taking int64_t as the parameter widens a plain literal such as 31 first, so the 64-bit
// constructor is chosen.
NEBVariant Int64(int64_t value) { return NEBVariant(value); }

bool Equal(const NEBVARIANT& a, const NEBVARIANT& b) {
    // Starts as false, so a comparison that fails reads as unequal besides reporting its error
    // code.
    bool equal = false;
    EXPECT_EQ(neb::NEBVariantCompare(&a, &b, &equal), neb::NEB_OK);
    return equal;
}

using coretest::Describe;

// A record whose type is outside the enumeration; nothing may be freed through it.
NEBVARIANT BadRecord() {
    // A plain record and not the class, so no destructor tries to clear the unknown type. The
    // payload is a recognisable value that shows later whether a refused call changed it.
    NEBVARIANT v;
    v.type = kBadType;
    v.int64Val = 0x5A5A;
    return v;
}

}  // namespace

// ---- conversion table ----------------------------------------------------------------------

TEST(VariantChangeType, ConvertsByTheTable) {
    // The limits used by the saturation rows. The double 9223372036854775808.0 is 2 to the power
    // 63, one more than maxI, while its negative is exactly minI.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t maxI = std::numeric_limits<int64_t>::max();
    const int64_t minI = std::numeric_limits<int64_t>::min();
    struct Row {
        NEBVariant source;
        NEB_VARIANT_TYPE to;
        NEB_ERROR err;
        NEBVariant expected;  // unused when err is not NEB_OK
    };
    // Text is scanned as far as it fits: "12abc" gives 12, and "0X1F" gives 0 because the decimal
    // scan stops at the X. Sixteen f digits fill all 64 bits and read back as -1. "true " is not
    // one of the exact words, so it goes on to the integer scan, finds no digits and is refused.
    // NaN becomes true as a bool, since it is not equal to zero, but 0 as an integer.
    const Row rows[] = {
        // text to int64: hexadecimal after a lower-case prefix, decimal otherwise, sscanf rules
        {Narrow("0x1F"), kInt64, neb::NEB_OK, Int64(31)},
        {Narrow("0X1F"), kInt64, neb::NEB_OK, Int64(0)},
        {Narrow("-12"), kInt64, neb::NEB_OK, Int64(-12)},
        {Narrow("  42"), kInt64, neb::NEB_OK, Int64(42)},
        {Narrow("12abc"), kInt64, neb::NEB_OK, Int64(12)},
        {Narrow(""), kInt64, neb::NEB_OK, Int64(0)},
        {Narrow("   "), kInt64, neb::NEB_OK, Int64(0)},
        {Narrow("0x"), kInt64, neb::NEB_OK, Int64(0)},
        {Narrow("0xffffffffffffffff"), kInt64, neb::NEB_OK, Int64(-1)},
        {Narrow("abc"), kInt64, neb::NEB_INVALID_PARAM, NEBVariant()},
        {Narrow("0xZZ"), kInt64, neb::NEB_INVALID_PARAM, NEBVariant()},
        {NEBVariant(L"0x1F"), kInt64, neb::NEB_OK, Int64(31)},
        {NEBVariant(L"-7"), kInt64, neb::NEB_OK, Int64(-7)},
        // text to bool: the exact words, else through int64
        {Narrow("TRUE"), kBool, neb::NEB_OK, NEBVariant(true)},
        {Narrow("True"), kBool, neb::NEB_OK, NEBVariant(true)},
        {Narrow("false"), kBool, neb::NEB_OK, NEBVariant(false)},
        {Narrow("FALSE"), kBool, neb::NEB_OK, NEBVariant(false)},
        {Narrow("5"), kBool, neb::NEB_OK, NEBVariant(true)},
        {Narrow("0"), kBool, neb::NEB_OK, NEBVariant(false)},
        {Narrow("yes"), kBool, neb::NEB_INVALID_PARAM, NEBVariant()},
        {Narrow("tRUE"), kBool, neb::NEB_INVALID_PARAM, NEBVariant()},
        {Narrow("true "), kBool, neb::NEB_INVALID_PARAM, NEBVariant()},
        {NEBVariant(L"TRUE"), kBool, neb::NEB_OK, NEBVariant(true)},
        // text to double
        {Narrow("1.5"), kDouble, neb::NEB_OK, NEBVariant(1.5)},
        {Narrow(" -2.25x"), kDouble, neb::NEB_OK, NEBVariant(-2.25)},
        {Narrow(""), kDouble, neb::NEB_OK, NEBVariant(0.0)},
        {Narrow("x1"), kDouble, neb::NEB_INVALID_PARAM, NEBVariant()},
        {NEBVariant(L"3.5"), kDouble, neb::NEB_OK, NEBVariant(3.5)},
        // texts between themselves: UTF-8 and wide
        {Narrow("caf\xc3\xa9"), kWString, neb::NEB_OK, NEBVariant(L"caf\u00e9")},
        {NEBVariant(L"caf\u00e9"), kString, neb::NEB_OK, Narrow("caf\xc3\xa9")},
        // bool
        {NEBVariant(true), kInt64, neb::NEB_OK, Int64(1)},
        {NEBVariant(false), kDouble, neb::NEB_OK, NEBVariant(0.0)},
        {NEBVariant(true), kString, neb::NEB_OK, Narrow("true")},
        {NEBVariant(false), kWString, neb::NEB_OK, NEBVariant(L"false")},
        // int64
        {Int64(-42), kString, neb::NEB_OK, Narrow("-42")},
        {Int64(minI), kWString, neb::NEB_OK, NEBVariant(L"-9223372036854775808")},
        {Int64(3), kDouble, neb::NEB_OK, NEBVariant(3.0)},
        {Int64(0), kBool, neb::NEB_OK, NEBVariant(false)},
        {Int64(-1), kBool, neb::NEB_OK, NEBVariant(true)},
        // double: truncated toward zero, saturated outside the int64 range, NaN gives 0
        {NEBVariant(2.9), kInt64, neb::NEB_OK, Int64(2)},
        {NEBVariant(-2.9), kInt64, neb::NEB_OK, Int64(-2)},
        {NEBVariant(1e300), kInt64, neb::NEB_OK, Int64(maxI)},
        {NEBVariant(9223372036854775808.0), kInt64, neb::NEB_OK, Int64(maxI)},
        {NEBVariant(-9223372036854775808.0), kInt64, neb::NEB_OK, Int64(minI)},
        {NEBVariant(-inf), kInt64, neb::NEB_OK, Int64(minI)},
        {NEBVariant(nan), kInt64, neb::NEB_OK, Int64(0)},
        {NEBVariant(0.0), kBool, neb::NEB_OK, NEBVariant(false)},
        {NEBVariant(nan), kBool, neb::NEB_OK, NEBVariant(true)},
        // double to text: six decimals; huge values in exponent form; NaN and infinities
        {NEBVariant(0.1), kString, neb::NEB_OK, Narrow("0.100000")},
        {NEBVariant(1.5), kWString, neb::NEB_OK, NEBVariant(L"1.500000")},
        {NEBVariant(-1e300), kString, neb::NEB_OK, Narrow("-1.000000e+300")},
        {NEBVariant(1e22), kString, neb::NEB_OK, Narrow("10000000000000000000000.000000")},
        {NEBVariant(nan), kString, neb::NEB_OK, Narrow("nan")},
        {NEBVariant(-inf), kWString, neb::NEB_OK, NEBVariant(L"-inf")},
        // empty and interface convert to nothing; nothing converts to an interface
        {NEBVariant(), kBool, neb::NEB_INVALID_PARAM, NEBVariant()},
        {NEBVariant(), kWString, neb::NEB_INVALID_PARAM, NEBVariant()},
        {Int64(1), kInterface, neb::NEB_INVALID_PARAM, NEBVariant()},
        {Narrow("1"), kBadType, neb::NEB_INVALID_PARAM, NEBVariant()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.source) + " to type " + std::to_string(row.to));
        // Holds text in advance, so one destination serves both outcomes: a success must replace
        // the string, and a failure must leave it as it is.
        NEBVariant destination(L"untouched");
        EXPECT_EQ(neb::NEBVariantChangeType(&destination, &row.source, row.to), row.err);
        if (row.err == neb::NEB_OK) {
            EXPECT_TRUE(Equal(destination, row.expected)) << Describe(destination);
        } else {
            // A conversion must therefore produce its result before it clears the destination.
            EXPECT_TRUE(Equal(destination, NEBVariant(L"untouched"))) << Describe(destination);
        }
    }
}

TEST(VariantChangeType, InterfaceConvertsToNothingAndEmptyTargetKeepsTheDestination) {
    TestThing thing;
    // With this reference the count cannot drop to zero when the variants release theirs;
    // otherwise the object would delete itself although it was never allocated with new.
    thing.Acquire();  // the test's own reference: the object lives on the stack
    NEBVariant source(static_cast<neb::NEBInterface*>(&thing));
    NEBVariant destination(Int64(5));
    // The same destination is used for each refused target, so the later comparison with 5 covers
    // the whole loop.
    for (NEB_VARIANT_TYPE to : {kBool, kInt64, kDouble, kString, kWString}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(neb::NEBVariantChangeType(&destination, &source, to), neb::NEB_INVALID_PARAM);
    }
    // An empty target type counts as success but does nothing: the destination is neither cleared
    // nor overwritten.
    EXPECT_EQ(neb::NEBVariantChangeType(&destination, &source, kEmpty), neb::NEB_OK);
    EXPECT_TRUE(Equal(destination, Int64(5)));
    NEBVariant copy;
    EXPECT_EQ(neb::NEBVariantChangeType(&copy, &source, kInterface), neb::NEB_OK);
    // One reference belongs to the test, one to source and one to copy. The refused conversions in
    // the loop must not have left any behind.
    EXPECT_EQ(thing.GetRefCount(), 3);
}

TEST(VariantChangeType, ConvertsInPlace) {
    NEBVariant v(L"2.5");
    // A null source means that the destination is converted itself. The old text has to be read
    // completely before it is freed.
    EXPECT_EQ(neb::NEBVariantChangeType(&v, nullptr, kDouble), neb::NEB_OK);
    EXPECT_EQ(v.type, kDouble);
    EXPECT_EQ(v.doubleVal, 2.5);

    NEBVariant text = Narrow("0x10");
    // Naming the same variant as source and destination must work like the null form. The next
    // call converts wide text to its own type, which also succeeds.
    EXPECT_EQ(neb::NEBVariantChangeType(&text, &text, kWString), neb::NEB_OK);
    EXPECT_TRUE(Equal(text, NEBVariant(L"0x10")));
    EXPECT_EQ(neb::NEBVariantChangeType(&text, nullptr, kWString), neb::NEB_OK);
    EXPECT_EQ(neb::NEBVariantChangeType(&text, nullptr, kInt64), neb::NEB_OK);
    // The text went from narrow to wide and then to a number, with the hexadecimal prefix still
    // recognised: 0x10 is 16.
    EXPECT_TRUE(Equal(text, Int64(16)));
}

// ---- comparison, copy, clear ---------------------------------------------------------------

TEST(VariantCompare, SameTypeByValueOtherTypesUnequal) {
    TestThing a, b;
    a.Acquire(), b.Acquire();  // the test's own references: the objects live on the stack
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        NEBVariant first, second;
        bool equal;
        const char* what;
    };
    // The types are compared before the values, so 5 and 5.0 differ, and so do narrow and wide
    // "abc". Interfaces are compared by pointer: two objects of one class are unequal.
    const Row rows[] = {
        {Int64(5), NEBVariant(5.0), false, "int64 and double of one value"},
        {Int64(5), Int64(5), true, "int64"},
        {NEBVariant(), NEBVariant(), true, "empty"},
        {NEBVariant(true), NEBVariant(true), true, "bool"},
        {NEBVariant(true), Int64(1), false, "bool and int64"},
        {NEBVariant(nan), NEBVariant(nan), false, "NaN in two records"},
        {Narrow("abc"), Narrow("abc"), true, "narrow"},
        {Narrow("abc"), Narrow("ABC"), false, "narrow case"},
        {Narrow("abc"), NEBVariant(L"abc"), false, "narrow and wide"},
        {NEBVariant(L"x\u00e9"), NEBVariant(L"x\u00e9"), true, "wide"},
        {NEBVariant(L"x"), NEBVariant(L"X"), false, "wide case"},
        {NEBVariant(static_cast<neb::NEBInterface*>(&a)), NEBVariant(static_cast<neb::NEBInterface*>(&a)), true, "same interface"},
        {NEBVariant(static_cast<neb::NEBInterface*>(&a)), NEBVariant(static_cast<neb::NEBInterface*>(&b)), false, "other interface"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Equal(row.first, row.second), row.equal);
        // Swapping the operands must not change the answer.
        EXPECT_EQ(Equal(row.second, row.first), row.equal);
    }
    // A record compared with itself is equal even when it holds NaN, while the table has two
    // separate NaN records as unequal. The answer here comes from identity and not from the value.
    NEBVariant self(nan);
    EXPECT_TRUE(Equal(self, self));
}

TEST(VariantCompare, UnknownTypeLeavesTheResultUntouched) {
    NEBVARIANT bad = BadRecord();
    NEBVariant good = Int64(1);
    // Starts as true, because a false written by mistake would then be noticed.
    bool equal = true;
    // The bad record is compared with itself, so the type is checked before the shortcut for
    // identical records. In the next call the types differ, yet the answer is an error and not
    // "unequal".
    EXPECT_EQ(neb::NEBVariantCompare(&bad, &bad, &equal), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(neb::NEBVariantCompare(&good, &bad, &equal), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(equal);
}

TEST(VariantClear, UnknownTypeIsRefusedAndLeftAsItWas) {
    NEBVARIANT bad = BadRecord();
    // With an unknown type there is no telling what the payload owns, so the record is neither
    // freed nor reset to empty.
    EXPECT_EQ(neb::NEBVariantClear(&bad), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(bad.type, kBadType);
    EXPECT_EQ(bad.int64Val, 0x5A5A);
    // Assignments clear first, so they stop before anything changes.
    EXPECT_EQ(neb::NEBVariantAssignInt64(&bad, 1), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(neb::NEBVariantAssignString(&bad, "x"), neb::NEB_INVALID_PARAM);
    // Copying a record onto itself succeeds at once, before its type is looked at. From another
    // source the same destination is refused, since it would have to be cleared first.
    EXPECT_EQ(neb::NEBVariantCopy(&bad, &bad), neb::NEB_OK);
    NEBVariant source = Int64(2);
    EXPECT_EQ(neb::NEBVariantCopy(&bad, &source), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(bad.type, kBadType);
    EXPECT_EQ(bad.int64Val, 0x5A5A);

    NEBVariant destination = Int64(3);
    // Here the source is the bad one. It is refused before the destination gives up its value, so
    // 3 remains.
    EXPECT_EQ(neb::NEBVariantCopy(&destination, &bad), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Equal(destination, Int64(3)));
}

TEST(VariantFunctions, NullPointersGiveInvalidPointer) {
    // Stays empty through the whole list. The last check shows that no call changed it before
    // noticing the other null pointer.
    NEBVariant v;
    bool equal = false;
    const NEB_ERROR invalid = neb::NEB_INVALID_POINTER;
    EXPECT_EQ(neb::NEBVariantInit(nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantClear(nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantAssignBool(nullptr, true), invalid);
    EXPECT_EQ(neb::NEBVariantAssignInt64(nullptr, 1), invalid);
    EXPECT_EQ(neb::NEBVariantAssignDouble(nullptr, 1.0), invalid);
    EXPECT_EQ(neb::NEBVariantAssignString(nullptr, "x"), invalid);
    EXPECT_EQ(neb::NEBVariantAssignString(&v, nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantAssignWString(nullptr, L"x"), invalid);
    EXPECT_EQ(neb::NEBVariantAssignWString(&v, nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantAssignInterface(nullptr, nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantAssignInterface(&v, nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantCopy(nullptr, &v), invalid);
    EXPECT_EQ(neb::NEBVariantCopy(&v, nullptr), invalid);
    EXPECT_EQ(neb::NEBVariantCompare(nullptr, &v, &equal), invalid);
    EXPECT_EQ(neb::NEBVariantCompare(&v, nullptr, &equal), invalid);
    // Just the destination counts as missing here; a null source has a meaning of its own and asks
    // for a conversion in place.
    EXPECT_EQ(neb::NEBVariantChangeType(nullptr, &v, kInt64), invalid);
    EXPECT_TRUE(v.Empty());
}

TEST(VariantInterface, ReferencesAreCounted) {
    // Follows one object through the record functions: creation gives 1, storing it in a makes 2,
    // copying to b makes 3, and clearing a and overwriting b bring it back to 1. The object raises
    // deleted when it is destroyed.
    int deleted = 0;
    ITestThing* thing = nullptr;
    coretest::Create<TestThing>(&thing, &deleted);
    {
        NEBVARIANT a;
        // A plain record starts with undefined contents. Assigning clears the old value first, so
        // without this call it would act on a random type and pointer.
        neb::NEBVariantInit(&a);
        EXPECT_EQ(neb::NEBVariantAssignInterface(&a, thing), neb::NEB_OK);
        EXPECT_EQ(thing->GetRefCount(), 2);
        NEBVARIANT b;
        neb::NEBVariantInit(&b);
        EXPECT_EQ(neb::NEBVariantCopy(&b, &a), neb::NEB_OK);
        EXPECT_EQ(thing->GetRefCount(), 3);
        EXPECT_EQ(neb::NEBVariantClear(&a), neb::NEB_OK);
        EXPECT_EQ(a.type, kEmpty);
        EXPECT_EQ(thing->GetRefCount(), 2);
        EXPECT_EQ(neb::NEBVariantAssignBool(&b, true), neb::NEB_OK);  // releases too
        EXPECT_EQ(thing->GetRefCount(), 1);

        // The temporary smart pointer holds its own reference until the end of the statement. What
        // remains is the test's reference and the variant's, hence 2.
        NEBVariant fromPtr(neb::NEBRefPtr<ITestThing>{thing});
        EXPECT_EQ(thing->GetRefCount(), 2);
        EXPECT_EQ(static_cast<neb::NEBInterface*>(fromPtr), static_cast<neb::NEBInterface*>(thing));
    }
    // fromPtr has released its reference at the end of the block, so this is the last one and it
    // destroys the object.
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

// Assignment and copy take the new value before they give up the old one.
TEST(VariantAssign, OwnTextAndSoleInterfaceAreSafe) {
    NEBVariant narrow = Narrow("own text");
    // The argument points into the very text that the assignment replaces. Freeing first and
    // copying afterwards would read released memory.
    EXPECT_EQ(neb::NEBVariantAssignString(&narrow, narrow.stringVal), neb::NEB_OK);
    EXPECT_STREQ(narrow.stringVal, "own text");

    NEBVariant wide(L"own wide text");
    EXPECT_EQ(neb::NEBVariantAssignWString(&wide, wide.wstringVal), neb::NEB_OK);
    EXPECT_STREQ(wide.wstringVal, L"own wide text");

    // A by-value copy of a record shares its text; copying it back over the owner is safe.
    NEBVARIANT shallow = wide;
    EXPECT_EQ(neb::NEBVariantCopy(&wide, &shallow), neb::NEB_OK);
    EXPECT_STREQ(wide.wstringVal, L"own wide text");

    int deleted = 0;
    // The new object has no reference until the variant takes one, so the variant is its sole
    // owner.
    NEBVariant holder(static_cast<neb::NEBInterface*>(new TestThing(&deleted)));
    // The conversion hands out the stored pointer without adding a reference, as the count of 1
    // shows. The pointer is therefore valid only as long as holder keeps the object.
    neb::NEBInterface* sole = holder;
    EXPECT_EQ(sole->GetRefCount(), 1);
    // Releasing before acquiring would bring the count from 1 to 0 and delete the object that is
    // about to be stored.
    EXPECT_EQ(neb::NEBVariantAssignInterface(&holder, sole), neb::NEB_OK);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(sole->GetRefCount(), 1);
    // A second record with the same pointer but no reference of its own. It must not be cleared,
    // or the object would be released once too often.
    NEBVARIANT alias = holder;
    EXPECT_EQ(neb::NEBVariantCopy(&holder, &alias), neb::NEB_OK);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(sole->GetRefCount(), 1);
    // Drops the sole reference and deletes the object. From here on sole and alias point to
    // nothing usable.
    EXPECT_EQ(neb::NEBVariantClear(&holder), neb::NEB_OK);
    EXPECT_EQ(deleted, 1);
}

// ---- the class -----------------------------------------------------------------------------

TEST(VariantClass, ConstructorsStoreTheirTypes) {
    EXPECT_TRUE(NEBVariant().Empty());
    EXPECT_EQ(NEBVariant(true).type, kBool);
    // A 32-bit value is widened with its sign, so -3 stays -3 in the 64-bit field.
    EXPECT_EQ(NEBVariant(int32_t{-3}).type, kInt64);
    EXPECT_EQ(NEBVariant(int32_t{-3}).int64Val, -3);
    EXPECT_EQ(NEBVariant(int64_t{1} << 40).int64Val, int64_t{1} << 40);
    // long long and int64_t can be different types of the same size. These lines check that a long
    // long also ends up as int64, through the constructor and through assignment.
    EXPECT_EQ(NEBVariant(-(1LL << 40)).type, kInt64);
    EXPECT_EQ(NEBVariant(-(1LL << 40)).int64Val, -(int64_t{1} << 40));
    NEBVariant assigned;
    assigned = 1234567890123LL;
    EXPECT_EQ(assigned.int64Val, 1234567890123);
    EXPECT_EQ(NEBVariant(0.5).type, kDouble);
    EXPECT_EQ(NEBVariant(L"w").type, kWString);
    // A null pointer gives an empty variant, not a string or interface variant holding null.
    EXPECT_TRUE(NEBVariant(static_cast<const wchar_t*>(nullptr)).Empty());
    EXPECT_TRUE(NEBVariant(static_cast<neb::NEBInterface*>(nullptr)).Empty());
}

TEST(VariantClass, UnsignedThirtyTwoBitsKeepAZeroHighHalf) {
    // The values lie on both sides of the 32-bit sign bit. 0xFFFFFFFF must be stored as
    // 4294967295; widening it as a signed number would give -1.
    for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        const NEBVariant variant(value);
        EXPECT_EQ(variant.type, kInt64);
        EXPECT_EQ(variant.int64Val, static_cast<int64_t>(value));
        EXPECT_EQ(static_cast<uint32_t>(variant), value);
    }
}

TEST(VariantClass, ConversionsReadOrConvertAndFallBackToZero) {
    TestThing thing;
    thing.Acquire();  // the test's own reference: the object lives on the stack
    struct Row {
        NEBVariant value;
        bool asBool;
        int32_t asInt;
        uint32_t asUint;
        double asDouble;
        const char* what;
    };
    // The integer casts keep the low 32 bits: 2 to the power 32 plus 5 gives 5, while as a double
    // it is still 4294967301. For -1 the same bits read as 0xFFFFFFFF when unsigned. A double
    // loses its fraction, so 2.75 gives 2, and a value that cannot be converted gives zero without
    // an error.
    const Row rows[] = {
        {NEBVariant(true), true, 1, 1u, 1.0, "bool"},
        {NEBVariant(), false, 0, 0u, 0.0, "empty"},
        {Int64((int64_t{1} << 32) + 5), true, 5, 5u, 4294967301.0, "int64 keeps low 32 bits"},
        {Int64(-1), true, -1, 0xFFFFFFFFu, -1.0, "minus one"},
        {NEBVariant(2.75), true, 2, 2u, 2.75, "double"},
        {NEBVariant(L"0x10"), true, 16, 16u, 16.0, "wide hex text"},
        {Narrow("yes"), false, 0, 0u, 0.0, "text that does not convert"},
        {NEBVariant(static_cast<neb::NEBInterface*>(&thing)), false, 0, 0u, 0.0, "interface"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(static_cast<bool>(row.value), row.asBool);
        EXPECT_EQ(static_cast<int32_t>(row.value), row.asInt);
        EXPECT_EQ(static_cast<uint32_t>(row.value), row.asUint);
        EXPECT_EQ(static_cast<double>(row.value), row.asDouble);
    }
    // These indexes rely on the order of the table: 7 is the interface row and 0 the bool row. A
    // new row placed before them shifts both.
    EXPECT_EQ(static_cast<neb::NEBInterface*>(rows[7].value), static_cast<neb::NEBInterface*>(&thing));
    EXPECT_EQ(static_cast<neb::NEBInterface*>(rows[0].value), nullptr);
}

TEST(VariantClass, CopiesAndAssignmentsAreDeep) {
    NEBVariant a(L"text");
    NEBVariant b(a);
    // Different addresses show that each variant has its own text. If they shared it, both
    // destructors would free the same memory.
    EXPECT_NE(a.wstringVal, b.wstringVal);
    EXPECT_TRUE(Equal(a, b));
    NEBVariant c = Int64(1);
    c = a;
    EXPECT_TRUE(Equal(c, a));
    // Shares the text of a and owns nothing, so it must not be cleared. Assigning from it must
    // still make a copy of its own for d.
    NEBVARIANT plain = a;
    NEBVariant d;
    d = plain;
    EXPECT_NE(d.wstringVal, a.wstringVal);
    // The reference makes the next line a self-assignment. The text must survive it and not be
    // freed before it is copied.
    const NEBVariant& same = d;
    d = same;
    EXPECT_STREQ(d.wstringVal, L"text");
    const NEBVariant nine = Int64(9);
    // The type comes first and the source second. The old text of d is replaced by the number.
    d.ChangeTypeChecked(kInt64, &nine);
    EXPECT_TRUE(Equal(d, Int64(9)));
}

// The class's check raises its assertion even while the switch is off, and logs nothing.
TEST(VariantClass, FailedCopyOrConversionAssertsWhateverTheSwitch) {
    // Collects the assertions raised while it is in scope, and the trace lines beside it; both are
    // read at the end.
    coretest::AssertCapture asserts;
    coretest::TraceCapture trace;
    neb::neb_asserts_enable(false);
    NEBVARIANT bad = BadRecord();
    NEBVariant v = Int64(4);
    // The copy is refused because of the unknown type, which raises the first assertion. v keeps
    // its 4.
    v = bad;
    const NEBVariant maybe = Narrow("maybe");
    // "maybe" is neither one of the words nor a number, so this raises the second assertion and
    // again leaves v alone.
    v.ChangeTypeChecked(kBool, &maybe);
    NEBVariant fine;
    // A copy that succeeds must raise nothing, so the count stays at two.
    fine = v;
    // Switched on again before the first ASSERT, which would leave the test on failure with the
    // switch still off for the tests that follow.
    neb::neb_asserts_enable(true);
    ASSERT_EQ(asserts.raised.size(), 2u);
    EXPECT_EQ(asserts.raised[0].expression, "err == NEB_OK");
    EXPECT_EQ(asserts.raised[1].expression, "err == NEB_OK");
    EXPECT_TRUE(Equal(v, Int64(4)));
    EXPECT_TRUE(trace.lines.empty());
}
