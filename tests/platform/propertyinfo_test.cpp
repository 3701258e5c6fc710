/*
 * Exercises property descriptions and the storage that applies them. A description converts its
 * default and bounds to its own type when it is built; the storage then uses the registered table
 * to convert and check each value set, and to supply defaults for values that are not stored. The
 * fixture registers one such table and sends the storage's change hook and a listener into one
 * event list, so tests can see both what was stored and who was told. Later tests copy between
 * described and plain storages, and the last group checks descriptions without the fixture.
 */
#include "platform/propertyinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core_test_objects.h"
#include "property_test_objects.h"

using namespace neb;
using namespace proptest;

namespace {

const NEBEnumDescriptionEntry kFilters[] = {{0, "BiLinear", nullptr}, {1, "BiCubic", nullptr}, {-1, nullptr, nullptr}};
// The values are deliberately not sorted: an enum default missing from the table falls back to the
// first row, which gives 2 here, neither the smallest value nor zero. The row with null names ends
// the table.
const NEBEnumDescriptionEntry kFormats[] = {{2, "BGRA", L"BGRA"}, {0, "NV12", L"NV12"}, {4, "YUY2", L"YUY2"}, {-1, nullptr, nullptr}};

// Passed as a default or bound to mean that none is given, which makes the description choose its
// own fallback.
const NEBVARIANT kNone{};

// The name doubles as the description text, and access is set to true throughout.
NEBPropertyInfoImpl Describe(const wchar_t* name, NEB_VARIANT_TYPE type, const NEBVARIANT& defaultValue,
                             const NEBVARIANT& minValue = kNone, const NEBVARIANT& maxValue = kNone,
                             NEB_PROPERTY_CONTENT_TYPE content = NEB_PROPERTY_CONTENT_DEFAULT,
                             const NEBEnumDescriptionEntry* table = nullptr) {
    return NEBPropertyInfoImpl(name, name, type, content, defaultValue, minValue, maxValue, true, table);
}

// One storage over a table of descriptions as a filter would register it.
class DescribedStorage : public testing::Test {
protected:
    // The table must be complete before it is registered: the storage hands out pointers into this
    // very array, and a later push_back could reallocate it. Redirecting bag->events puts the
    // hook's entries into the same list as the listener's, so one count covers both.
    DescribedStorage() {
        infos.push_back(Describe(L"Gain", NEB_VARIANT_DOUBLE, NEBVariant(1.0), NEBVariant(0.5), NEBVariant(2.5)));
        infos.push_back(Describe(L"Count", NEB_VARIANT_INT64, NEBVariant(3)));
        infos.push_back(Describe(L"Filter", NEB_VARIANT_INT64, NEBVariant(0), kNone, kNone,
                                 NEB_PROPERTY_CONTENT_ENUM, kFilters));
        infos.push_back(Describe(L"Enabled", NEB_VARIANT_BOOL, NEBVariant(false)));
        infos.push_back(Describe(L"Label", NEB_VARIANT_WSTRING, NEBVariant(L"none")));
        infos.push_back(Describe(L"Untabled", NEB_VARIANT_INT64, NEBVariant(1), kNone, kNone,
                                 NEB_PROPERTY_CONTENT_ENUM, nullptr));
        infos.push_back(Describe(L"Provider", NEB_VARIANT_INTERFACE, kNone, kNone, kNone,
                                 NEB_PROPERTY_CONTENT_INTERFACE));
        infos.push_back(Describe(L"Level", NEB_VARIANT_DOUBLE, NEBVariant(0.0)));  // the default range
        bag->RegisterProperties(infos.data(), static_cast<uint32_t>(infos.size()));
        bag->events = &events;
        bag->RegisterListener(&listener);
    }
    // The listener is declared after the bag and so destroyed before it; without this call the bag
    // would be left with a pointer to a dead listener.
    ~DescribedStorage() override { bag->UnregisterListener(&listener); }

    // What SetProperty does with one value: its result, and what the storage then holds.
    NEBVariant Stored(const wchar_t* name) {
        NEBVariant value;
        // The result is NEB_OK for a stored value and for a default alike, so tests that must tell
        // them apart also ask HasProperty.
        EXPECT_EQ(NEB_OK, bag->GetProperty(name, static_cast<NEBVARIANT*>(&value))) << name;
        return value;
    }

    // The order of declaration matters: members are destroyed in reverse, so the descriptions
    // outlive the bag that points at them.
    std::vector<NEBPropertyInfoImpl> infos;
    NEBRefPtr<DescribedBag> bag = Make<DescribedBag>();
    std::vector<std::wstring> events;
    TestListener listener{L"L", &events};
};

struct SetRow {
    const wchar_t* name;
    NEBVariant value;
    NEB_ERROR result;
    NEBVariant stored;  // after an accepted value; empty for a refused one
};

// The ASSERT leaves only this helper, not the calling test. The types are printed because a
// mismatch may lie in the type rather than in the value.
void ExpectSame(const NEBVARIANT& expected, const NEBVARIANT& actual) {
    bool equal = false;
    ASSERT_EQ(NEB_OK, NEBVariantCompare(&expected, &actual, &equal));
    EXPECT_TRUE(equal) << "types " << expected.type << " and " << actual.type;
}

// Makes a variant of the narrow string type, so that enum names and text defaults can be tried in
// both string widths.
NEBVariant Narrow(const char* text) {
    NEBVariant value;
    NEBVariantAssignString(&value, text);
    return value;
}

}  // namespace

// Conversion comes before the check. For "Gain", the text "1.5" becomes 1.5 and lies within 0.5 to
// 2.5; both bounds are themselves accepted, while 2.6 is refused. "Count" has no bounds of its own
// and gets the 32-bit limits, so 2147483648 is refused although the type is 64 bits wide; 7.9 is
// cut to 7.
TEST_F(DescribedStorage, ValuesAreConvertedAndChecked) {
    // Enum values may come as a number, a bool or a name in either string width, but must be in
    // the table, and names are matched by case. A known property with an unusable value gives
    // NEB_INVALID_PARAM, an unknown name NEB_NOT_FOUND.
    const SetRow rows[] = {
        {L"Gain", NEBVariant(2.5), NEB_OK, NEBVariant(2.5)},
        {L"Gain", NEBVariant(0.5), NEB_OK, NEBVariant(0.5)},
        {L"Gain", NEBVariant(L"1.5"), NEB_OK, NEBVariant(1.5)},
        {L"Gain", NEBVariant(2), NEB_OK, NEBVariant(2.0)},
        {L"Gain", NEBVariant(2.6), NEB_INVALID_PARAM, NEBVariant()},
        {L"Gain", NEBVariant(0.4), NEB_INVALID_PARAM, NEBVariant()},
        // A NaN lies outside every range, an infinity beyond its bound.
        {L"Gain", NEBVariant(std::nan("")), NEB_INVALID_PARAM, NEBVariant()},
        {L"Gain", NEBVariant(-std::nan("")), NEB_INVALID_PARAM, NEBVariant()},
        {L"Gain", NEBVariant(L"nan"), NEB_INVALID_PARAM, NEBVariant()},
        {L"Gain", NEBVariant(std::numeric_limits<double>::infinity()), NEB_INVALID_PARAM, NEBVariant()},
        {L"Gain", NEBVariant(-std::numeric_limits<double>::infinity()), NEB_INVALID_PARAM, NEBVariant()},
        {L"Level", NEBVariant(std::nan("")), NEB_INVALID_PARAM, NEBVariant()},
        {L"Level", NEBVariant(std::numeric_limits<double>::infinity()), NEB_INVALID_PARAM, NEBVariant()},
        {L"Level", NEBVariant(2147483647.0), NEB_OK, NEBVariant(2147483647.0)},
        {L"Level", NEBVariant(-2147483648.0), NEB_OK, NEBVariant(-2147483648.0)},
        {L"Gain", NEBVariant(L"loud"), NEB_INVALID_PARAM, NEBVariant()},
        {L"Count", NEBVariant(int64_t{-2147483648LL}), NEB_OK, NEBVariant(int64_t{-2147483648LL})},
        {L"Count", NEBVariant(int64_t{2147483647}), NEB_OK, NEBVariant(int64_t{2147483647})},
        {L"Count", NEBVariant(int64_t{2147483648LL}), NEB_INVALID_PARAM, NEBVariant()},
        {L"Count", NEBVariant(int64_t{-2147483649LL}), NEB_INVALID_PARAM, NEBVariant()},
        {L"Count", NEBVariant(7.9), NEB_OK, NEBVariant(7)},
        {L"Filter", NEBVariant(1), NEB_OK, NEBVariant(1)},
        {L"Filter", Narrow("BiCubic"), NEB_OK, NEBVariant(1)},
        {L"Filter", NEBVariant(L"BiCubic"), NEB_OK, NEBVariant(1)},
        {L"Filter", NEBVariant(true), NEB_OK, NEBVariant(1)},
        {L"Filter", NEBVariant(2), NEB_INVALID_PARAM, NEBVariant()},
        {L"Filter", NEBVariant(-1), NEB_INVALID_PARAM, NEBVariant()},  // the end row is no value
        {L"Filter", Narrow("bicubic"), NEB_INVALID_PARAM, NEBVariant()},
        {L"Filter", NEBVariant(L"BICUBIC"), NEB_INVALID_PARAM, NEBVariant()},
        {L"Enabled", NEBVariant(5), NEB_OK, NEBVariant(true)},
        {L"Enabled", NEBVariant(L"False"), NEB_OK, NEBVariant(false)},
        {L"Enabled", NEBVariant(L"maybe"), NEB_INVALID_PARAM, NEBVariant()},
        {L"Label", NEBVariant(12), NEB_OK, NEBVariant(L"12")},
        {L"Untabled", NEBVariant(1), NEB_INVALID_PARAM, NEBVariant()},
        {L"Provider", NEBVariant(1), NEB_INVALID_PARAM, NEBVariant()},
        {L"Undescribed", NEBVariant(1), NEB_NOT_FOUND, NEBVariant()},
    };
    coretest::TraceCapture trace;
    for (const SetRow& row : rows) {
        // Names repeat across rows, so the pointer difference adds the row's index to a failure
        // message.
        SCOPED_TRACE(testing::Message() << std::wstring(row.name) << " row " << (&row - rows));
        // The events are emptied after Clear, so anything that call might report stays out of the
        // count below.
        bag->Clear();
        events.clear();
        EXPECT_EQ(row.result, bag->SetProperty(row.name, row.value));
        if (row.result != NEB_OK) {
            EXPECT_FALSE(bag->HasProperty(row.name));  // nothing stored, nobody told
            EXPECT_TRUE(events.empty());
            continue;
        }
        EXPECT_EQ(2u, events.size());  // the hook and the listener
        ExpectSame(row.stored, Stored(row.name));
    }
    EXPECT_TRUE(trace.lines.empty());  // refusals are not traced
}

TEST_F(DescribedStorage, UnsetPropertiesReadTheirDefaults) {
    // Eight properties are described, yet the count is 0: it covers stored values, and a default
    // that is read does not become one.
    EXPECT_EQ(0, bag->GetPropertyCount());
    EXPECT_FALSE(bag->HasProperty(L"Count"));
    ExpectSame(NEBVariant(3), Stored(L"Count"));
    ExpectSame(NEBVariant(L"none"), Stored(L"Label"));

    ASSERT_EQ(NEB_OK, bag->SetProperty(L"Count", 9));
    EXPECT_TRUE(bag->HasProperty(L"Count"));
    EXPECT_EQ(1, bag->GetPropertyCount());
    ExpectSame(NEBVariant(9), Stored(L"Count"));

    EXPECT_EQ(NEB_OK, bag->Clear());
    EXPECT_FALSE(bag->HasProperty(L"Count"));
    ExpectSame(NEBVariant(3), Stored(L"Count"));

    // The preset 42 makes a write to the output visible when the name is unknown.
    NEBVariant out(int64_t{42});
    EXPECT_EQ(NEB_NOT_FOUND, bag->GetProperty(L"Undescribed", static_cast<NEBVARIANT*>(&out)));
    ExpectSame(NEBVariant(int64_t{42}), out);

    auto thing = Make<coretest::TestThing>();
    NEBInterface* pointer = thing;
    EXPECT_EQ(NEB_NOT_FOUND, bag->GetProperty(L"Undescribed", &pointer));
    EXPECT_EQ(static_cast<NEBInterface*>(thing), pointer);
    // The count of 1 shows that the failed read neither released the caller's object nor added a
    // reference to it.
    EXPECT_EQ(1, Refs(thing));
    int32_t count = 0;
    // The typed read converts as well: the int64 default 3 arrives in an int32_t.
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"Count", &count));
    EXPECT_EQ(3, count);
}

TEST_F(DescribedStorage, DescriptionsByNameAndIndex) {
    EXPECT_EQ(infos.size(), bag->GetPropertiesInfoCount());
    const NEBPropertyInfo* info = nullptr;
    ASSERT_EQ(NEB_OK, bag->GetPropertyInfo(L"Filter", &info));
    // The pointer is the address of the registered element, not of a copy, so the caller's array
    // must stay in place for as long as the storage uses it.
    EXPECT_EQ(&infos[2], info);
    EXPECT_EQ(NEB_NOT_FOUND, bag->GetPropertyInfo(L"filter", &info));
    EXPECT_EQ(&infos[2], info);
    // With eight descriptions this is index 7, "Level"; last + 1 is then the first index that must
    // be refused.
    const uint32_t last = bag->GetPropertiesInfoCount() - 1;
    ASSERT_EQ(NEB_OK, bag->GetPropertyInfo(last, &info));
    EXPECT_EQ(&infos.back(), info);

    // An index beyond the table is refused without reading past it.
    coretest::TraceCapture trace;
    coretest::AssertCapture asserts;
    const NEBPropertyInfo* untouched = info;
    EXPECT_EQ(NEB_INVALID_PARAM, bag->GetPropertyInfo(last + 1, &info));
    // As a signed number this index would be -1 and slip past a check for the upper bound alone.
    EXPECT_EQ(NEB_INVALID_PARAM, bag->GetPropertyInfo(uint32_t{0xFFFFFFFF}, &info));
    EXPECT_EQ(untouched, info);
    EXPECT_EQ(2u, trace.lines.size());

    // A later registration replaces the earlier one.
    ASSERT_EQ(NEB_OK, bag->RegisterProperties(infos.data() + 1, 1));
    EXPECT_EQ(1u, bag->GetPropertiesInfoCount());
    EXPECT_EQ(NEB_NOT_FOUND, bag->SetProperty(L"Gain", 1.0));
    // A null table empties the registration whatever count comes with it; the 5 must not lead to a
    // read.
    ASSERT_EQ(NEB_OK, bag->RegisterProperties(nullptr, 5));
    EXPECT_EQ(0u, bag->GetPropertiesInfoCount());
}

TEST_F(DescribedStorage, ValidationKeepsTheConvertedValue) {
    NEBVariant out;
    // "3.5" becomes 3.5 and is refused for exceeding 2.5, yet the output still receives the
    // converted number. A caller must therefore go by the result, not by whether the output was
    // filled.
    EXPECT_EQ(NEB_INVALID_PARAM, bag->ValidateProperty(L"Gain", NEBVariant(L"3.5"), &out));
    ExpectSame(NEBVariant(3.5), out);
    EXPECT_FALSE(bag->HasProperty(L"Gain"));
    EXPECT_EQ(NEB_NOT_FOUND, bag->ValidateProperty(L"Nope", NEBVariant(1), &out));
}

TEST_F(DescribedStorage, AnswersItsInterfaces) {
    ExpectAnswers(bag, {NEBInterface::IID(), ITestBag::IID(), NEBPropertyStorage::IID(),
                        NEBPropertyStorageEx::IID()});
    // This starts from the base interface, and the pointer it arrives at must be the same
    // subobject that the direct cast gives.
    NEBRefPtr<NEBPropertyStorageEx> ex(static_cast<NEBInterface*>(bag));
    EXPECT_EQ(static_cast<NEBPropertyStorageEx*>(bag), static_cast<NEBPropertyStorageEx*>(ex));
}

// Copies between storages: only stored values travel, and what a described destination refuses
// as invalid is left out.
TEST_F(DescribedStorage, AddToCopiesStoredValuesOnly) {
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"Gain", 2.0));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"Count", 100));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"Label", L"x"));

    // A destination that describes "Count" with a smaller range and knows no "Label".
    std::vector<NEBPropertyInfoImpl> narrow;
    // The 100 stored in the source is valid there but lies above this upper bound of 10.
    narrow.push_back(Describe(L"Count", NEB_VARIANT_INT64, NEBVariant(0), NEBVariant(0), NEBVariant(10)));
    narrow.push_back(Describe(L"Gain", NEB_VARIANT_DOUBLE, NEBVariant(0.0)));
    narrow.push_back(Describe(L"Enabled", NEB_VARIANT_BOOL, NEBVariant(true)));
    auto target = Make<DescribedBag>();
    target->RegisterProperties(narrow.data(), 2);

    coretest::TraceCapture trace;
    // "Count" (out of range there) is skipped, "Gain" copied, then "Label" fails the copy.
    EXPECT_EQ(NEB_NOT_FOUND, bag->AddTo(target, true, false));
    EXPECT_FALSE(target->HasProperty(L"Count"));
    // This relies on "Gain" being visited before "Label", whose refusal ends the copy; what was
    // copied up to then stays in the target.
    EXPECT_TRUE(target->HasProperty(L"Gain"));
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"NEBPropertyStorageExImpl", trace.lines[0].scope);
    EXPECT_EQ(L"AddTo() - failed to copy property=Label", trace.lines[0].message);

    // Into a plain storage every stored value goes, and no default.
    auto plain = Make<Bag>();
    EXPECT_EQ(NEB_OK, bag->CopyTo(plain, false));
    // The three are "Gain", "Count" and "Label"; the other five described properties had only
    // defaults.
    EXPECT_EQ(3, plain->GetPropertyCount());
    EXPECT_FALSE(plain->HasProperty(L"Enabled"));

    // A plain source stops at the refusal, with its own wording.
    trace.lines.clear();
    plain->SetProperty(L"A", 1);
    // "A" was set last but is the one reported, so the walk must reach it before "Count" and
    // "Label", which this target would refuse too. The message says CopyTo although AddTo was
    // called.
    EXPECT_EQ(NEB_NOT_FOUND, plain->AddTo(target, true, false));
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"NEBPropertyStorageImpl", trace.lines[0].scope);
    EXPECT_EQ(L"CopyTo() - failed to copy property=A", trace.lines[0].message);

    // Onto itself: nothing happens.
    events.clear();
    // The count of 3 afterwards matters because a copy that first emptied its destination would
    // lose the source's own values here.
    EXPECT_EQ(NEB_OK, bag->AddTo(bag, true, true));
    EXPECT_EQ(NEB_OK, bag->CopyTo(bag, true));
    EXPECT_EQ(3, bag->GetPropertyCount());
    EXPECT_TRUE(events.empty());

    coretest::AssertCapture asserts;
    EXPECT_EQ(NEB_INVALID_PARAM, bag->AddTo(nullptr, false, false));
    EXPECT_EQ(L"CopyTo() - Invalid Param", trace.lines.back().message);
    EXPECT_EQ(L"NEBPropertyStorageExImpl", trace.lines.back().scope);
}

// ---- descriptions --------------------------------------------------------------------------

TEST(PropertyInfo, ValuesTakeTheDescribedTypeOrTheirFallback) {
    struct Row {
        const char* what;
        NEBPropertyInfoImpl info;
        NEBVariant defaultValue, minValue, maxValue;
    };
    const NEBVariant none;
    Row rows[] = {
        {"bool from int", Describe(L"b", NEB_VARIANT_BOOL, NEBVariant(1), NEBVariant(0), NEBVariant(5)),
         NEBVariant(true), none, none},
        {"bool without default", Describe(L"b", NEB_VARIANT_BOOL, kNone), NEBVariant(false), none, none},
        {"int64 ranged", Describe(L"i", NEB_VARIANT_INT64, NEBVariant(L"7"), NEBVariant(1.9), NEBVariant(9)),
         NEBVariant(7), NEBVariant(1), NEBVariant(9)},
        {"int64 bare", Describe(L"i", NEB_VARIANT_INT64, kNone), NEBVariant(0),
         NEBVariant(int64_t{-2147483648LL}), NEBVariant(int64_t{2147483647})},
        {"int64 from text", Describe(L"i", NEB_VARIANT_INT64, NEBVariant(L"abc")), NEBVariant(0),
         NEBVariant(int64_t{-2147483648LL}), NEBVariant(int64_t{2147483647})},
        {"enum in table", Describe(L"e", NEB_VARIANT_INT64, NEBVariant(L"YUY2"), NEBVariant(1), NEBVariant(2),
                                   NEB_PROPERTY_CONTENT_ENUM, kFormats),
         NEBVariant(4), none, none},
        {"enum not in table", Describe(L"e", NEB_VARIANT_INT64, NEBVariant(3), kNone, kNone,
                                       NEB_PROPERTY_CONTENT_ENUM, kFormats),
         NEBVariant(2), none, none},
        {"enum without table", Describe(L"e", NEB_VARIANT_INT64, NEBVariant(3), kNone, kNone,
                                        NEB_PROPERTY_CONTENT_ENUM, nullptr),
         none, none, none},
        {"double ranged", Describe(L"d", NEB_VARIANT_DOUBLE, NEBVariant(1), NEBVariant(L"0.5"), NEBVariant(2.5)),
         NEBVariant(1.0), NEBVariant(0.5), NEBVariant(2.5)},
        {"double bare", Describe(L"d", NEB_VARIANT_DOUBLE, kNone), NEBVariant(0.0), NEBVariant(-2147483648.0),
         NEBVariant(2147483647.0)},
        {"narrow text", Describe(L"s", NEB_VARIANT_STRING, NEBVariant(5)), Narrow("5"), none, none},
        {"narrow text bare", Describe(L"s", NEB_VARIANT_STRING, kNone), Narrow(""), none, none},
        {"wide text", Describe(L"w", NEB_VARIANT_WSTRING, NEBVariant(true)), NEBVariant(L"true"), none, none},
        {"interface", Describe(L"p", NEB_VARIANT_INTERFACE, kNone), NEBVariant(L""), none, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExpectSame(row.defaultValue, row.info.defaultValue);
        ExpectSame(row.minValue, row.info.minValue);
        ExpectSame(row.maxValue, row.info.maxValue);
    }
}

TEST(PropertyInfo, UnknownTypeLeavesTheValuesEmpty) {
    coretest::AssertCapture asserts;
    neb_asserts_enable(false);  // this assertion does not depend on the switch
    // The value 9 names no variant type, so the constructor raises one assertion and leaves even
    // the given default and bounds empty.
    const NEBPropertyInfoImpl info = Describe(L"x", static_cast<NEB_VARIANT_TYPE>(9), NEBVariant(1),
                                              NEBVariant(0), NEBVariant(2));
    // Switched back before the first ASSERT, since a failure there would return and leave
    // assertions off for later tests.
    neb_asserts_enable(true);
    ASSERT_EQ(1u, asserts.raised.size());
    EXPECT_EQ("0", asserts.raised[0].expression);
    EXPECT_EQ(NEB_VARIANT_EMPTY, info.defaultValue.type);
    EXPECT_EQ(NEB_VARIANT_EMPTY, info.minValue.type);
    EXPECT_EQ(NEB_VARIANT_EMPTY, info.maxValue.type);

    // Such a description refuses every value.
    NEBPropertyInfoImpl table[] = {info};
    auto bag = Make<DescribedBag>();
    bag->RegisterProperties(table, 1);
    EXPECT_EQ(NEB_INVALID_PARAM, bag->SetProperty(L"x", 1));
}

// Differing addresses show that the texts were duplicated. The original is then destroyed before
// the copies are read, so a pointer still shared with it would refer to freed memory.
TEST(PropertyInfo, CopiesOwnTheirTexts) {
    auto original = std::make_unique<NEBPropertyInfoImpl>(
        L"Preset No", L"Preset number", NEB_VARIANT_WSTRING, NEB_PROPERTY_CONTENT_DEFAULT,
        NEBVariant(L"first"), kNone, kNone, true, nullptr);
    NEBPropertyInfoImpl copy(*original);
    NEBPropertyInfoImpl assigned;
    assigned = *original;
    EXPECT_NE(original->name, copy.name);
    EXPECT_NE(original->defaultValue.wstringVal, copy.defaultValue.wstringVal);
    original.reset();

    for (const NEBPropertyInfoImpl* info : {&copy, &assigned}) {
        EXPECT_STREQ(L"Preset No", info->name);
        EXPECT_STREQ(L"Preset number", info->description);
        EXPECT_EQ(NEB_VARIANT_WSTRING, info->type);
        EXPECT_TRUE(info->access);
        EXPECT_STREQ(L"first", info->defaultValue.wstringVal);
    }
    const auto& same = assigned;
    // An assignment that freed the old texts before duplicating the new ones would destroy its own
    // source here.
    assigned = same;  // self-assignment keeps everything
    EXPECT_STREQ(L"Preset No", assigned.name);
    EXPECT_STREQ(L"first", assigned.defaultValue.wstringVal);

    // A growing table moves its descriptions; each keeps pointing at its own texts.
    std::vector<NEBPropertyInfoImpl> table;
    // Forty insertions without a reserve force the vector to reallocate several times, and each
    // time the old elements are destroyed after their contents have been taken over.
    for (int i = 0; i < 40; ++i) table.push_back(copy);
    for (const NEBPropertyInfoImpl& info : table) EXPECT_STREQ(L"Preset No", info.name);

    // A default-constructed description has empty texts, not null pointers, so its name can be
    // compared without a null check.
    const NEBPropertyInfoImpl empty;
    EXPECT_STREQ(L"", empty.name);
    EXPECT_STREQ(L"", empty.description);
    EXPECT_EQ(NEB_VARIANT_EMPTY, empty.defaultValue.type);
}
