// The Store edition's named settings: the table against the attribute table it follows, the
// typed defaults, the exact lookup, and what a setting's value writes into the chain (the
// deinterlacing conversion, switches by their value's truth).
#include "transformsettings.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <limits>
#include <string>

#include "core_test_objects.h"

using neb::NEBVariant;
using namespace transform_elements;

namespace {

using coretest::Describe;

// Two nulls count as equal through the pointer comparison, and a null against a text is unequal,
// so wcscmp is never given a null.
bool SameText(const wchar_t* a, const wchar_t* b) { return a == b || (a && b && std::wcscmp(a, b) == 0); }

// Walks both tables with one index and holds each setting against the attribute in the same
// position. A row inserted, removed or moved in just one table breaks the pairing and fails here
// under the setting's name.
TEST(TransformSettings, RowsFollowTheAttributeTableRowForRow) {
    // The loop indexes both tables with the same i, so unequal sizes must stop the build before a
    // row could be read past the shorter table.
    static_assert(kTransformSettingCount == kTransformAttributeCount, "one setting per attribute");
    for (size_t i = 0; i < kTransformSettingCount; ++i) {
        const TransformSettingRow& setting = TransformSettingTable[i];
        const TransformAttributeRow& attribute = TransformAttributeTable[i];
        SCOPED_TRACE(::testing::PrintToString(std::wstring(setting.name)));
        // rfind with start position 0 can match only at the beginning, so 0 means the name carries
        // the prefix.
        EXPECT_EQ(std::wstring(setting.name).rfind(L"NEB VQ ", 0), 0u);
        EXPECT_TRUE(SameText(setting.element, attribute.element));
        EXPECT_TRUE(SameText(setting.property, attribute.property));
        // Only the presence of a converter has to agree; the two tables may name different
        // functions for the same row.
        EXPECT_EQ(setting.converter != nullptr, attribute.converter != nullptr);
        // The address is compared, not the text: if two rows shared a name, the lookup could
        // return only one of them and the other would fail.
        EXPECT_EQ(FindTransformSetting(setting.name), &setting);  // names are unique
        // The desktop's default, but typed; colour vibrance is on here. The desktop stores the
        // dynamic range's -1 as an unsigned 32-bit value.
        const NEBVariant value = TransformSettingDefault(setting);
        EXPECT_EQ(value.type, setting.defaultType);
        // The exception is tied to index 15, so a row added before colour vibrance in both tables
        // has to move this number too.
        if (i == 15) {
            EXPECT_EQ(Describe(value), "bool true");
            EXPECT_EQ(attribute.defaultValue, 0.0);
        } else if (value.type == neb::NEB_VARIANT_INT64) {
            // Both sides are cut to 32 bits: int64 -1 and 4294967295.0 each become 0xFFFFFFFF and
            // so compare equal.
            EXPECT_EQ(static_cast<uint32_t>(value.int64Val), static_cast<uint32_t>(attribute.defaultValue));
        } else {
            // Other types go through the variant's conversion to double and must match exactly,
            // with no tolerance.
            EXPECT_EQ(static_cast<double>(value), attribute.defaultValue);
        }
        // Switches and enables are truth values; no row that writes a property takes a bool
        // where the desktop writes a double.
        if (setting.element && !setting.property) {
            EXPECT_EQ(setting.defaultType, neb::NEB_VARIANT_BOOL);
        }
        // The check runs one way: a double attribute needs a double setting, but a double setting
        // is not required to have a double attribute.
        if (attribute.isDouble) {
            EXPECT_EQ(setting.defaultType, neb::NEB_VARIANT_DOUBLE);
        }
    }
    // The loop's 32-bit comparison would also accept a default of 4294967295, so the sign and the
    // full width are checked here by text.
    EXPECT_EQ(Describe(TransformSettingDefault(*FindTransformSetting(L"NEB VQ Dynamic range"))), "int64 -1");
    EXPECT_EQ(Describe(TransformSettingDefault(*FindTransformSetting(L"NEB VQ De-interlacing Pulldown detection"))),
              "bool true");
}

// A name that differs in case or by a trailing space is not found, and a null name gives null
// instead of being read.
TEST(TransformSettings, LookupIsExactAndKnowsOnlyTheTable) {
    const wchar_t* absent[] = {nullptr, L"", L"neb vq de-noise", L"NEB VQ De-noise ", L"NEB VQ Output Format",
                               L"NEB VQ Process average Time"};
    for (const wchar_t* name : absent) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(name ? name : L"(null)")));
        EXPECT_EQ(FindTransformSetting(name), nullptr);
    }
    // This is an ASSERT because the next line reads through the returned pointer.
    ASSERT_NE(FindTransformSetting(L"NEB VQ De-noise"), nullptr);
    EXPECT_STREQ(FindTransformSetting(L"NEB VQ De-noise")->element, kDenoise);
}

// The expected mapping is 1 to 2 and 3 to 1, with 0 for the rest. A double chooses only when it is
// exactly a whole number, so 1.5 is not cut down to 1, and true counts as 1.
TEST(TransformSettings, DeinterlacingChoicesWhateverTheValuesType) {
    // NaN and 1e300 have no int64 value, so a plain cast of them would be undefined behaviour; the
    // conversion must answer 0 for both.
    const struct {
        NEBVariant setting;
        int64_t algorithm;
    } rows[] = {
        {NEBVariant(int64_t{1}), 2},  {NEBVariant(int64_t{2}), 0},  {NEBVariant(int64_t{3}), 1},
        {NEBVariant(int64_t{0}), 0},  {NEBVariant(int64_t{7}), 0},  {NEBVariant(int64_t{-1}), 0},
        {NEBVariant(int64_t{0x100000001}), 0},  // not read as its low bits
        {NEBVariant(1.0), 2},         {NEBVariant(3.0), 1},         {NEBVariant(2.0), 0},
        {NEBVariant(1.5), 0},         {NEBVariant(-3.0), 0},        {NEBVariant(1e300), 0},
        {NEBVariant(std::numeric_limits<double>::quiet_NaN()), 0},
        {NEBVariant(true), 2},        {NEBVariant(false), 0},       {NEBVariant(), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Describe(row.setting));
        // The description includes the type as well as the value, so the result has to be an int64
        // even when the setting was a double, a bool or empty.
        EXPECT_EQ(Describe(ConvertDeinterlaceSetting(row.setting)), Describe(NEBVariant(row.algorithm)));
        // Integers choose as the desktop's attribute does.
        if (row.setting.type == neb::NEB_VARIANT_INT64) {
            EXPECT_EQ(Describe(ConvertDeinterlaceAlgorithm(row.setting)), Describe(NEBVariant(row.algorithm)));
        }
    }
}

// Runs a name and a value through the table to the element, property and value to be written. Rows
// without a property of their own write "Skip", so turning such a feature on writes false.
TEST(TransformSettings, EachValueWritesItsRowsPropertyOrTheSwitchsSkip) {
    const struct {
        const wchar_t* name;
        NEBVariant value;
        // When this is false, the three fields after it are placeholders and are not compared.
        bool writes;
        const wchar_t* element;
        const wchar_t* property;
        NEBVariant written;
    } rows[] = {
        // A switch: "Skip" is the inverse of the value's truth, whatever its type; its lowest byte
        // alone would take 256 for off.
        {L"NEB VQ De-noise", NEBVariant(true), true, kDenoise, L"Skip", NEBVariant(false)},
        {L"NEB VQ De-noise", NEBVariant(false), true, kDenoise, L"Skip", NEBVariant(true)},
        {L"NEB VQ De-noise", NEBVariant(int64_t{256}), true, kDenoise, L"Skip", NEBVariant(false)},
        {L"NEB VQ De-noise", NEBVariant(int64_t{0}), true, kDenoise, L"Skip", NEBVariant(true)},
        {L"NEB VQ Still Pix", NEBVariant(1.0), true, kStillPix, L"Skip", NEBVariant(false)},
        {L"NEB VQ Still Pix", NEBVariant(0.0), true, kStillPix, L"Skip", NEBVariant(true)},
        {L"NEB VQ Dynamic contrast", NEBVariant(0.5), true, kContrast, L"Skip", NEBVariant(false)},
        // A property: the value as it is, or converted.
        {L"NEB VQ Edge enhancement Strength", NEBVariant(int64_t{60}), true, kEdge, L"Strength",
         NEBVariant(int64_t{60})},
        {L"NEB VQ Brightness", NEBVariant(12.5), true, kBlit, L"Brightness", NEBVariant(12.5)},
        {L"NEB VQ Color vibrance", NEBVariant(false), true, kColor, L"ColorVibranceEnable", NEBVariant(false)},
        {L"NEB VQ De-interlacing", NEBVariant(int64_t{3}), true, kDeinterlace, L"DeinterlaceAlgorithm",
         NEBVariant(int64_t{1})},
        {L"NEB VQ Demo mode", NEBVariant(true), true, kDemoMode, L"DemoMode", NEBVariant(true)},
        // Nothing to write.
        {L"NEB VQ Scale Width", NEBVariant(int64_t{1280}), false, nullptr, nullptr, NEBVariant()},
        {L"NEB VQ Output Format", NEBVariant(int64_t{2}), false, nullptr, nullptr, NEBVariant()},
        {L"NEB VQ Process max Time", NEBVariant(int64_t{2}), false, nullptr, nullptr, NEBVariant()},
        {L"neb vq de-noise", NEBVariant(true), false, nullptr, nullptr, NEBVariant()},
        {L"NEB VQ De-noise", NEBVariant(), false, nullptr, nullptr, NEBVariant()},
        {nullptr, NEBVariant(true), false, nullptr, nullptr, NEBVariant()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(row.name ? row.name : L"(null)")) + " = " +
                     Describe(row.value));
        // Made anew for each row, so a result left from the row before cannot pass for this one's.
        TransformSettingWriteTo write{nullptr, nullptr, NEBVariant()};
        EXPECT_EQ(TransformSettingWrite(row.name, row.value, &write), row.writes);
        if (!row.writes) continue;
        EXPECT_STREQ(write.element, row.element);
        EXPECT_STREQ(write.property, row.property);
        EXPECT_EQ(Describe(write.value), Describe(row.written));
    }
    // The name and value are ones that succeed above, so the missing output alone causes the
    // false.
    EXPECT_FALSE(TransformSettingWrite(L"NEB VQ De-noise", NEBVariant(true), nullptr));
}

}  // namespace
