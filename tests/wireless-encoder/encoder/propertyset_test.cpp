// The encoder's property table: the descriptions and records after construction, the setters with
// their valid bits, and the level, VBV and usage rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "propertyset.h"

namespace {

using neb::NEBVariant;

// Reads an integer variant. A wrong type is recorded as a failure but the value is still returned,
// since a fatal assertion cannot be used in a function with a result.
int64_t Int(const neb::NEBVARIANT& v) {
    EXPECT_EQ(v.type, neb::NEB_VARIANT_INT64);
    return v.int64Val;
}

// The display timing as the encoder fills it.
void SetTiming(PropertySet& set, uint32_t w, uint32_t h, uint32_t n, uint32_t d) {
    // The values go through the setters, not straight into the record, so the rules that depend on
    // size and rate run too. The false marks an explicit set: in a defaults pass the Width setter
    // would skip. Widening to int64_t keeps a rate such as 4294967295 positive.
    set.InvokeSetter(L"Width", NEBVariant(int64_t{w}), false);
    set.InvokeSetter(L"Height", NEBVariant(int64_t{h}), false);
    set.InvokeSetter(L"FPS Numerator", NEBVariant(int64_t{n}), false);
    set.InvokeSetter(L"FPS Denominator", NEBVariant(int64_t{d}), false);
}

// It marks the row's kind as well: a minimum of -1 sends the row to the bool checks below, so an
// integer property with that minimum could not be listed.
const int64_t kBool = -1;  // no range: a bool property

// The rows stand in table order, since the loop compares the info and the entry index at position
// i with row i. A property inserted in the middle needs its row at the same place. The values are
// those after the constructor has applied defaults and rules, which is why some differ from the
// ones first built.
TEST(PropertySet, TableAfterConstruction) {
    struct Row {
        const wchar_t* name;
        int64_t defaultValue, minValue, maxValue;  // bool properties: default 0 or 1, range kBool
        bool access;
        int32_t group, usageMask;
    } rows[] = {
        {L"Generic Support", 0, kBool, kBool, false, 1, 7},
        {L"Wireless Display Support", 0, kBool, kBool, false, 1, 7},
        {L"Low Latency Support", 0, kBool, kBool, false, 1, 7},
        {L"Width", 0, 2147483647, 0, false, 3, 7},
        {L"Height", 0, 2147483647, 0, false, 3, 7},
        {L"FPS Numerator", 0, 2147483647, 0, false, 3, 7},
        {L"FPS Denominator", 0, 2147483647, 0, false, 3, 7},
        {L"Usage", 2, 1, 4, false, 3, 7},
        {L"Profile", 66, 66, 66, false, 3, 5},  // maximum 100 as built; the usage rule forces 66
        {L"Output Type", 0, 0, 3, false, 3, 7},
        {L"Feedbacks", 16, 3, 32, false, 3, 7},
        {L"Insert AUD", 1, kBool, kBool, false, 3, 7},
        {L"IDR Period", 150, 0, 6000, true, 4, 7},  // 300 as built; the level rule at rate 0 gives 150
        {L"Skipped PIC Period", 0, 0, 7, true, 4, 7},
        {L"Rate Control Method", 0, 0, 3, true, 4, 1},
        {L"Bitrate", 2000000, 0, 10000000, true, 4, 7},  // 0..0 as built
        {L"Peak Bitrate", 2000000, 0, 10000000, true, 4, 7},
        {L"Intra Refresh MBs Number Per Slot", 30, 0, 0, true, 4, 7},
        {L"Initial VBV Buffer Fullness", 100, 0, 100, true, 4, 1},
        {L"VBV Buffer Size", 0, 0, 0, true, 4, 1},
        {L"Min QP", 22, 0, 51, true, 4, 1},
        {L"Max QP", 51, 0, 51, true, 4, 1},
        {L"QP I", 22, 0, 51, true, 4, 1},
        {L"QP P", 22, 0, 51, true, 4, 1},
        {L"De-blocking Filter", 1, kBool, kBool, true, 4, 1},
        {L"Filler Data", 0, kBool, kBool, true, 4, 1},
        {L"Half Pixel", 1, kBool, kBool, true, 4, 1},
        {L"Quarter Pixel", 1, kBool, kBool, true, 4, 1},
        {L"Timing Info", 1, kBool, kBool, true, 4, 7},
        {L"Slices Per Frame", 1, 1, 0, true, 4, 5},  // 1..1 as built; the level rule sets the MBs (0)
        {L"Wait Frame Max", 500, 0, 4294967295LL, true, 5, 7},
    };
    PropertySet set;
    ASSERT_EQ(set.InfoCount(), 31u);
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 31u);
    for (size_t i = 0; i < 31; ++i) {
        const Row& row = rows[i];
        // Narrows the wide name one character at a time, which is enough for these plain ASCII
        // names.
        SCOPED_TRACE(std::string(row.name, row.name + std::wcslen(row.name)));
        const neb::NEBPropertyInfoImpl& info = set.Infos()[i];
        EXPECT_STREQ(info.name, row.name);
        EXPECT_STREQ(info.description, row.name);
        EXPECT_EQ(info.contentType, neb::NEB_PROPERTY_CONTENT_DEFAULT);
        EXPECT_EQ(info.enumTable, nullptr);
        EXPECT_EQ(info.access, row.access);
        // The addresses are compared: a look-up by name must give the table's own element, because
        // the rules change defaults and ranges in place and a copy would go stale.
        EXPECT_EQ(set.FindInfo(row.name), &info);
        const PropertySet::Entry* entry = set.FindEntry(row.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->group, row.group);
        EXPECT_EQ(entry->usageMask, row.usageMask);
        EXPECT_EQ(entry->index, i);
        if (row.minValue == kBool) {
            EXPECT_EQ(info.type, neb::NEB_VARIANT_BOOL);
            ASSERT_EQ(info.defaultValue.type, neb::NEB_VARIANT_BOOL);
            EXPECT_EQ(info.defaultValue.boolVal, row.defaultValue != 0);
        } else {
            EXPECT_EQ(info.type, neb::NEB_VARIANT_INT64);
            EXPECT_EQ(Int(info.defaultValue), row.defaultValue);
            EXPECT_EQ(Int(info.minValue), row.minValue);
            EXPECT_EQ(Int(info.maxValue), row.maxValue);
        }
    }
    EXPECT_EQ(set.FindEntry(L"Nothing"), nullptr);
    // This value is read from the custom parameters and has no field in the two records compared
    // in the next test.
    EXPECT_EQ(set.GetCustomParams()->waitFrameMax, 500);
}

// Whole records are compared byte by byte, so a field not named here must be zero. A new default
// that reaches a record has to be added to the expected one.
TEST(PropertySet, RecordsAfterConstruction) {
    PropertySet set;
    JXD_CREATE_INPUT create{};
    create.size = 68;
    create.validMask = JXD_CREATE_VALID_FEEDBACKS | JXD_CREATE_VALID_INSERT_AUD;
    // The record holds other numbers than the properties: the default Usage 2 is stored as 1, and
    // Output Type 0 as 1. The setter rows in the next test show more of these mappings.
    create.usage = 1;
    create.profile = 66;
    create.level = 30;
    create.outputType = 1;
    create.option1 = 33;
    create.option2 = 1;
    create.feedbacks = 16;
    create.insertAud = 1;
    EXPECT_EQ(std::memcmp(&set.CreateInput(), &create, sizeof(create)), 0);

    JXD_CONFIG config{};
    config.size = 100;
    // The sum of the valid bits in the setter rows below, without 0x4: 0x1 + 0x8 + 0x10 + 0x20 +
    // 0x80 gives 0xB9, and 0x100 + 0x400 + 0x800 + 0x1000 + 0x2000 + 0x4000 + 0x8000 gives 0xFD00.
    // The VBV size is missing because its setter skips in a defaults pass.
    config.validMask = 0xFDB9;  // every optional field a default reaches, the VBV size excepted
    config.idrPeriod = 150;
    config.rateControlMethod = 4;
    config.bitrate = 2000000;
    config.peakBitrate = 2000000;
    config.idrDefaultPeriod = 150;
    config.intraRefreshMbs = 30;
    // The default of 100 percent in the record's own scale. The setter rows give 8 for 0, 36 for
    // 50 and 64 for 100, which fits 8 + 56 * percent / 100.
    config.initialVbvFullness = 64;
    config.minQp = 22;
    config.maxQp = 51;
    config.qpI = 22;
    config.qpP = 22;
    config.halfPixel = 1;
    config.quarterPixel = 1;
    config.timingInfo = 1;
    EXPECT_EQ(std::memcmp(&set.Config(), &config, sizeof(config)), 0);
    EXPECT_EQ(set.ConfigInput().size, 24u);
    // The input points at the set's own config, so later setter calls show through it without
    // another assignment.
    EXPECT_EQ(set.ConfigInput().config, &set.Config());
}

// Each row sets one property on a fresh set and checks one field and the whole valid mask. Setters
// convert but do not enforce the described range: Profile takes 77 although its maximum is 66 at
// this point. A string "450" becomes 450, an empty variant counts as false, and 0x100000007 keeps
// its low 32 bits, 7.
TEST(PropertySet, SettersWriteTheirFieldsAndValidBits) {
    struct Row {
        const wchar_t* name;
        NEBVariant value;
        // Exactly one of the two member pointers is set in a row, and it decides which record is
        // checked.
        uint32_t JXD_CREATE_INPUT::*createField;
        uint32_t JXD_CONFIG::*configField;
        uint32_t expected;
        // Zero means that the property has no valid bit, so the mask must stay empty.
        uint32_t validBit;
    } rows[] = {
        {L"Usage", int64_t{4}, &JXD_CREATE_INPUT::usage, nullptr, 2, 0},
        {L"Usage", int64_t{3}, &JXD_CREATE_INPUT::usage, nullptr, 0, 0},
        {L"Profile", int64_t{77}, &JXD_CREATE_INPUT::profile, nullptr, 77, 0},
        {L"Output Type", int64_t{1}, &JXD_CREATE_INPUT::outputType, nullptr, 2, 0},
        {L"Output Type", int64_t{4}, &JXD_CREATE_INPUT::outputType, nullptr, 6, 0},
        {L"Output Type", int64_t{9}, &JXD_CREATE_INPUT::outputType, nullptr, 1, 0},
        {L"Feedbacks", int64_t{5}, &JXD_CREATE_INPUT::feedbacks, nullptr, 5, 0x8},
        {L"Insert AUD", false, &JXD_CREATE_INPUT::insertAud, nullptr, 0, 0x10},
        {L"Insert AUD", NEBVariant(), &JXD_CREATE_INPUT::insertAud, nullptr, 0, 0x10},
        {L"IDR Period", int64_t{600}, nullptr, &JXD_CONFIG::idrPeriod, 600, 0},
        {L"IDR Period", NEBVariant(L"450"), nullptr, &JXD_CONFIG::idrPeriod, 450, 0},
        {L"Skipped PIC Period", int64_t{3}, nullptr, &JXD_CONFIG::skippedPicPeriod, 3, 0},
        {L"Rate Control Method", int64_t{1}, nullptr, &JXD_CONFIG::rateControlMethod, 6, 0},
        {L"Rate Control Method", int64_t{3}, nullptr, &JXD_CONFIG::rateControlMethod, 0, 0},
        {L"Peak Bitrate", int64_t{0x100000007LL}, nullptr, &JXD_CONFIG::peakBitrate, 7, 0},
        {L"Intra Refresh MBs Number Per Slot", int64_t{40}, nullptr, &JXD_CONFIG::intraRefreshMbs, 40, 0x1},
        {L"Initial VBV Buffer Fullness", int64_t{50}, nullptr, &JXD_CONFIG::initialVbvFullness, 36, 0x8},
        {L"Initial VBV Buffer Fullness", int64_t{0}, nullptr, &JXD_CONFIG::initialVbvFullness, 8, 0x8},
        {L"Initial VBV Buffer Fullness", int64_t{100}, nullptr, &JXD_CONFIG::initialVbvFullness, 64, 0x8},
        {L"VBV Buffer Size", int64_t{1234}, nullptr, &JXD_CONFIG::vbvBufferSize, 1234, 0x4},
        {L"Min QP", int64_t{10}, nullptr, &JXD_CONFIG::minQp, 10, 0x10},
        {L"Max QP", int64_t{40}, nullptr, &JXD_CONFIG::maxQp, 40, 0x20},
        {L"QP I", int64_t{30}, nullptr, &JXD_CONFIG::qpI, 30, 0x800},
        {L"QP P", int64_t{31}, nullptr, &JXD_CONFIG::qpP, 31, 0x1000},
        {L"De-blocking Filter", false, nullptr, &JXD_CONFIG::disableDeblocking, 1, 0x80},
        {L"De-blocking Filter", true, nullptr, &JXD_CONFIG::disableDeblocking, 0, 0x80},
        {L"Filler Data", true, nullptr, &JXD_CONFIG::fillerData, 1, 0x400},
        {L"Half Pixel", false, nullptr, &JXD_CONFIG::halfPixel, 0, 0x2000},
        {L"Quarter Pixel", false, nullptr, &JXD_CONFIG::quarterPixel, 0, 0x4000},
        {L"Timing Info", int64_t{2}, nullptr, &JXD_CONFIG::timingInfo, 1, 0x8000},
        {L"Slices Per Frame", int64_t{4}, nullptr, &JXD_CONFIG::mbsPerSlice, 2040, 0x100},
        {L"Slices Per Frame", int64_t{0}, nullptr, &JXD_CONFIG::mbsPerSlice, 0, 0x100},
        {L"Slices Per Frame", int64_t{7}, nullptr, &JXD_CONFIG::mbsPerSlice, 1166, 0x100},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + std::wcslen(row.name)));
        PropertySet set;
        // The slice rows need a picture size: 1920x1080 has 120 * 68 = 8160 macroblocks, so 4
        // slices give 2040 macroblocks each, and 7 give 1165.7, stored as 1166. Zero slices store
        // 0 instead of dividing.
        SetTiming(set, 1920, 1080, 60, 1);
        // Construction and timing have already set valid bits, so both masks are emptied to leave
        // just those of the setter under test.
        set.CreateInput().validMask = 0;
        set.Config().validMask = 0;
        set.InvokeSetter(row.name, row.value, false);
        if (row.createField) {
            EXPECT_EQ(set.CreateInput().*row.createField, row.expected);
            EXPECT_EQ(set.CreateInput().validMask, row.validBit);
        } else {
            EXPECT_EQ(set.Config().*row.configField, row.expected);
            EXPECT_EQ(set.Config().validMask, row.validBit);
        }
    }
    PropertySet set;
    set.InvokeSetter(L"Wait Frame Max", NEBVariant(int64_t{0x100000005LL}), false);
    EXPECT_EQ(set.GetCustomParams()->waitFrameMax, 5) << "the low 32 bits";
    // The last argument marks a defaults pass. In it the VBV size and the width are left alone, as
    // they come from the bitrate rule and from the display.
    set.InvokeSetter(L"VBV Buffer Size", NEBVariant(int64_t{99}), true);
    EXPECT_EQ(set.Config().vbvBufferSize, 0u) << "skips in a defaults pass";
    set.InvokeSetter(L"Width", NEBVariant(int64_t{99}), true);
    EXPECT_EQ(set.CreateInput().width, 0u) << "skips in a defaults pass";
}

// Setting the timing alone must update the level, the bitrate defaults and limits, the IDR default
// and the macroblock ranges. The rate is n / d: 148500000 / 2475000 is 60, where 1920x1080 needs
// level 42, and 30 / 1 brings it down to 40. Intra is not simply the number of macroblock rows:
// 720x576 has 36 of them and expects 30.
TEST(PropertySet, LevelRuleByResolutionAndRate) {
    struct Row {
        // Unsigned 32-bit values, as in the record. In the last row 30 * 429496730 is 12884901900,
        // which wraps to 12 in 32 bits; compared with that, a rate of about 10 would seem to be
        // above 30 and get the wrong level.
        uint32_t w, h, n, d;
        uint32_t level;
        int64_t bitrate, maxBitrate, idr, intra;
    } rows[] = {
        {1920, 1080, 148500000, 2475000, 42, 15000000, 50000000, 300, 68},
        {1920, 1080, 30, 1, 40, 10000000, 20000000, 150, 68},
        {1280, 720, 30, 1, 31, 6000000, 14000000, 150, 45},
        {1280, 720, 60, 1, 32, 10000000, 20000000, 300, 45},
        {1280, 720, 65, 1, 40, 10000000, 20000000, 300, 45},
        {1280, 720, 72, 1, 42, 10000000, 50000000, 300, 45},
        {720, 480, 30, 1, 30, 2250000, 10000000, 150, 30},
        {720, 480, 60, 1, 31, 4000000, 14000000, 300, 30},
        {720, 576, 25, 1, 30, 2000000, 10000000, 150, 30},
        {640, 480, 60, 1, 30, 3500000, 10000000, 300, 30},
        {1920, 1080, 4294967295u, 429496730u, 40, 10000000, 20000000, 150, 68},  // 10/s; 30 d wraps in 32 bits
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " " + std::to_string(row.n) + "/" +
                     std::to_string(row.d));
        PropertySet set;
        SetTiming(set, row.w, row.h, row.n, row.d);
        // Partial macroblocks count as whole ones: a height of 1080 gives 1095 / 16 = 68 rows, not
        // 67, and with 120 columns the maximum is 8160.
        const int64_t macroblocks = ((row.w + 15) / 16) * ((row.h + 15) / 16);
        EXPECT_EQ(set.CreateInput().level, row.level);
        EXPECT_EQ(Int(set.FindInfo(L"Bitrate")->defaultValue), row.bitrate);
        EXPECT_EQ(Int(set.FindInfo(L"Bitrate")->maxValue), row.maxBitrate);
        EXPECT_EQ(Int(set.FindInfo(L"Peak Bitrate")->defaultValue), row.bitrate);
        EXPECT_EQ(Int(set.FindInfo(L"Peak Bitrate")->maxValue), row.maxBitrate);
        EXPECT_EQ(Int(set.FindInfo(L"IDR Period")->defaultValue), row.idr);
        // The rule writes the default period into the record at once but leaves the period in use,
        // so the two fields can differ: 300 and 150 at 60 frames per second.
        EXPECT_EQ(set.Config().idrDefaultPeriod, static_cast<uint32_t>(row.idr));
        EXPECT_EQ(set.Config().idrPeriod, 150u) << "left to the IDR Period setter";
        EXPECT_EQ(Int(set.FindInfo(L"Intra Refresh MBs Number Per Slot")->defaultValue), row.intra);
        EXPECT_EQ(Int(set.FindInfo(L"Intra Refresh MBs Number Per Slot")->maxValue), macroblocks);
        EXPECT_EQ(Int(set.FindInfo(L"Slices Per Frame")->maxValue), macroblocks);
    }
}

// At 10000000 bits per second and 60 frames, one frame takes 166666.7 bits, rounded to the minimum
// of 166667. The default is 1.25 frames, 208333, and the maximum is two seconds' worth, 20000000.
// An explicit bitrate also writes that default into the record and sets its valid bit.
TEST(PropertySet, VbvRuleFollowsTheBitrate) {
    PropertySet set;
    SetTiming(set, 1920, 1080, 60, 1);
    set.Config().validMask = 0;
    set.InvokeSetter(L"Bitrate", NEBVariant(int64_t{10000000}), false);
    const neb::NEBPropertyInfoImpl* vbv = set.FindInfo(L"VBV Buffer Size");
    EXPECT_EQ(Int(vbv->minValue), 166667);
    EXPECT_EQ(Int(vbv->defaultValue), 208333);
    EXPECT_EQ(Int(vbv->maxValue), 20000000);
    EXPECT_EQ(set.Config().vbvBufferSize, 208333u);
    EXPECT_EQ(set.Config().validMask, JXD_CONFIG_VALID_VBV_SIZE);

    // Below one frame per second the integer rate is 0: the ranges follow, the field stays.
    PropertySet slow;
    SetTiming(slow, 1920, 1080, 1, 2);
    // The value 777 is neither zero nor a result of the rule, so an unwanted write to the field
    // would show.
    slow.Config().vbvBufferSize = 777;
    slow.Config().validMask = 0;
    slow.InvokeSetter(L"Bitrate", NEBVariant(int64_t{1000000}), false);
    // Here the exact rate of one half is used: 1000000 / 0.5 = 2000000 bits for one frame. The
    // integer division 1 / 2 gives 0, and that is what keeps the record's field and its valid bit
    // untouched.
    EXPECT_EQ(Int(slow.FindInfo(L"VBV Buffer Size")->minValue), 2000000);
    EXPECT_EQ(slow.Config().vbvBufferSize, 777u);
    EXPECT_EQ(slow.Config().validMask, 0u);

    // Without a frame rate nothing changes.
    PropertySet none;
    // With both parts of the rate still zero there is nothing to divide by, so the rule leaves the
    // range and the record as they were.
    none.InvokeSetter(L"Bitrate", NEBVariant(int64_t{1000000}), false);
    EXPECT_EQ(Int(none.FindInfo(L"VBV Buffer Size")->maxValue), 0);
    EXPECT_EQ(none.Config().vbvBufferSize, 0u);
}

// A defaults pass (what the encoder's Clear runs) after the display's timing keeps the display's
// rate: a 30 frames-per-second display stays at level 40 and later bitrates still size the VBV.
TEST(PropertySet, DefaultsPassKeepsTheDisplaysRate) {
    PropertySet set;
    SetTiming(set, 1920, 1080, 148500000, 4950000);
    // Runs over the set's own descriptions, whose defaults the timing has already changed. The
    // pass therefore writes the bitrate of level 40, 10000000, and not the 2000000 from
    // construction.
    ApplyDefaults(set.Infos(), set.Infos() + set.InfoCount(), set);
    EXPECT_EQ(set.CreateInput().fpsDenominator, 4950000u);
    EXPECT_EQ(set.CreateInput().width, 1920u);
    EXPECT_EQ(set.CreateInput().level, 40u);
    EXPECT_EQ(Int(set.FindInfo(L"Bitrate")->defaultValue), 10000000);
    EXPECT_EQ(Int(set.FindInfo(L"Bitrate")->maxValue), 20000000);
    EXPECT_EQ(Int(set.FindInfo(L"IDR Period")->defaultValue), 150);
    EXPECT_EQ(set.Config().bitrate, 10000000u);
    EXPECT_EQ(set.Config().idrPeriod, 150u);
    set.InvokeSetter(L"Bitrate", NEBVariant(int64_t{8000000}), false);
    // Needs the surviving rate of 148500000 / 4950000 = 30: 8000000 / 30 * 1.25 is 333333. Had the
    // pass cleared the rate, the size would not have been computed.
    EXPECT_EQ(set.Config().vbvBufferSize, 333333u);
}

// A new set starts in the Wireless Display usage. Timing Info has mask 7 and applies there, while
// Profile with 5 and Min QP with 1 lack that usage's bit. An unknown name counts as not
// applicable.
TEST(PropertySet, UsageRuleForcesBaselineForWirelessDisplay) {
    PropertySet set;
    EXPECT_TRUE(set.IsForCurrentUsage(L"Timing Info"));
    EXPECT_FALSE(set.IsForCurrentUsage(L"Profile"));
    EXPECT_FALSE(set.IsForCurrentUsage(L"Min QP"));
    EXPECT_FALSE(set.IsForCurrentUsage(L"Nothing"));

    set.InvokeSetter(L"Usage", NEBVariant(int64_t{1}), false);
    EXPECT_EQ(set.CreateInput().usage, 0u);
    EXPECT_EQ(set.CurrentUsageBit(), PropertySet::kUsageGeneric);
    // Leaving Wireless Display lifts the limit in the description again, from 66 to 100, so the
    // profile can be raised before the next switch.
    EXPECT_EQ(Int(set.FindInfo(L"Profile")->maxValue), 100);
    EXPECT_TRUE(set.IsForCurrentUsage(L"Profile"));
    set.InvokeSetter(L"Profile", NEBVariant(int64_t{100}), false);
    set.InvokeSetter(L"Usage", NEBVariant(int64_t{4}), false);
    EXPECT_EQ(set.CreateInput().profile, 100u) << "Low Latency leaves the profile";
    EXPECT_EQ(set.CurrentUsageBit(), PropertySet::kUsageLowLatency);
    // Going back lowers both the profile already stored in the record, from 100 to 66, and the
    // maximum in the description. Changing the description alone would leave a profile above its
    // own limit.
    set.InvokeSetter(L"Usage", NEBVariant(int64_t{2}), false);
    EXPECT_EQ(set.CreateInput().profile, 66u);
    EXPECT_EQ(Int(set.FindInfo(L"Profile")->maxValue), 66);
    // Written straight into the record, since the setter would map it. A stored usage that matches
    // none of the known ones is treated as Generic.
    set.CreateInput().usage = 9;
    EXPECT_EQ(set.CurrentUsageBit(), PropertySet::kUsageGeneric);
}

}  // namespace
