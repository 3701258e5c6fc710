// The property table, its setters and the level, VBV and usage rules.
#include "propertyset.h"

#include <cmath>
#include <cstring>

namespace {

using neb::NEBVariant;

// The value of an integer property as a 64-bit integer (0 when it does not convert).
int64_t AsInt64(const NEBVariant& value) {
    // Integers skip the conversion below. Other types go through a temporary, so the caller's
    // variant is never changed.
    if (value.type == neb::NEB_VARIANT_INT64) return value.int64Val;
    NEBVariant converted;
    if (neb::NEBVariantChangeType(&converted, &value, neb::NEB_VARIANT_INT64) != neb::NEB_OK) return 0;
    return converted.int64Val;
}

// Only the low 32 bits of a value reach the records.
uint32_t Low32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }
// Takes a setter's variant straight to a record field. The cut is modulo 2^32: -1 becomes
// 4294967295 and 4294967296 becomes 0.
uint32_t Low32(const NEBVariant& value) { return Low32(AsInt64(value)); }

// Yields exactly 0 or 1, which ConfigFlag relies on when it inverts with an XOR.
uint32_t Flag(const NEBVariant& value) { return static_cast<bool>(value) ? 1u : 0u; }

// trunc(x) as a 64-bit integer, saturated: the conversion of a value outside the range (or of
// NaN) would be undefined.
int64_t Truncated(double x) {
    // The comparison is negated so that NaN, for which every ordered comparison is false, lands
    // here too.
    if (!(x > -9223372036854775808.0)) return std::isnan(x) ? 0 : INT64_MIN;
    // 2^63 is exact as a double while INT64_MAX is not, hence the test with >= against 2^63.
    // Inside the range the cast drops the fraction: 10.9 gives 10 and -10.9 gives -10.
    if (x >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(x);
}

// Pairs a property's public value with the number the driver record takes for it.
struct Mapping {
    int64_t value;
    uint32_t driver;
};
// A value not listed maps to the first pair's driver value.
template <size_t N>
uint32_t Map(const Mapping (&table)[N], int64_t value) {
    // A linear search over a few pairs. The first pair doubles as the fallback, so moving another
    // pair to the front changes what unlisted values become.
    for (const Mapping& m : table)
        if (m.value == value) return m.driver;
    return table[0].driver;
}
// The public values equal the Usage mask bits 1, 2 and 4. CurrentUsageBit turns the driver values
// 0, 1 and 2 back into those bits, so the two must change together. An unlisted 3 becomes 0.
const Mapping kUsageMap[] = {{1, 0}, {2, 1}, {4, 2}};
const Mapping kOutputTypeMap[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}};
// An unlisted method becomes 4, the driver value of method 0.
const Mapping kRateControlMap[] = {{0, 4}, {1, 6}, {2, 3}, {3, 0}};

// Must stay equal to the driver value that kUsageMap gives for usage 2, because UsageRule compares
// the mapped value with it.
constexpr uint32_t kDriverUsageWirelessDisplay = 1;
constexpr uint32_t kBaselineProfile = 66;
constexpr uint32_t kHighProfile = 100;

}  // namespace

// One row of the table as it is built.
struct PropertySet::Row {
    // Serves as the key in m_entries and as both names passed to the description.
    const wchar_t* name;
    neb::NEB_VARIANT_TYPE type;
    NEBVariant defaultValue;
    NEBVariant minValue;
    NEBVariant maxValue;
    bool access;
    int32_t group;
    // Bits of Usage. IsForCurrentUsage tests them against the usage held in the create record.
    int32_t usageMask;
    Setter setter;
};

namespace {

// A setter that writes the low 32 bits of the value into a field of the create or the config
// record and sets its valid bits (none for 0).
PropertySet::Setter CreateField(uint32_t JXD_CREATE_INPUT::*field, uint32_t validBit = 0) {
    // The member pointer and the bit are captured by value, so the setter outlives this call. The
    // unnamed flag is ignored: a default is written like any other value.
    return [field, validBit](PropertySet& set, NEBVariant value, bool) {
        set.CreateInput().*field = Low32(value);
        // Bits are only ever added. With validBit 0 the mask stays as it is.
        set.CreateInput().validMask |= validBit;
    };
}

PropertySet::Setter ConfigField(uint32_t JXD_CONFIG::*field, uint32_t validBit = 0) {
    return [field, validBit](PropertySet& set, NEBVariant value, bool) {
        set.Config().*field = Low32(value);
        set.Config().validMask |= validBit;
    };
}

// `inverted` is for a record field that means the opposite of its property: "De-blocking Filter"
// true is stored as disableDeblocking 0.
PropertySet::Setter ConfigFlag(uint32_t JXD_CONFIG::*field, uint32_t validBit, bool inverted = false) {
    return [field, validBit, inverted](PropertySet& set, NEBVariant value, bool) {
        set.Config().*field = Flag(value) ^ (inverted ? 1u : 0u);
        set.Config().validMask |= validBit;
    };
}

}  // namespace

// Builds the rows, copies them into the descriptions and entries, prepares the records and the
// shared parameters, and only then applies the defaults, because the setters write into all of
// these.
PropertySet::PropertySet() {
    using neb::NEB_VARIANT_BOOL;
    using neb::NEB_VARIANT_INT64;
    const NEBVariant none;
    const auto i64 = [](int64_t v) { return NEBVariant(v); };
    // For the capability rows: their values live only in the descriptions and reach no record.
    const Setter nothing = [](PropertySet&, NEBVariant, bool) {};
    // The display's timing: filled by the encoder from the display, never by a defaults pass.
    const auto timing = [](uint32_t JXD_CREATE_INPUT::*field) -> Setter {
        // Each of these setters reruns the level rule, which depends only on the four timing
        // fields. They can therefore be set in any order, and the descriptions are right once the
        // last one is in.
        return [field](PropertySet& set, NEBVariant value, bool applyingDefaults) {
            if (applyingDefaults) return;
            set.m_createInput.*field = Low32(value);
            set.LevelRule();
        };
    };
    const int32_t all = kUsageGeneric | kUsageWirelessDisplay | kUsageLowLatency;
    // Given as the minimum, with 0 as the maximum, so the described range of the timing rows is
    // empty.
    const int64_t kNoTiming = 2147483647;

    // Row order matters, since ApplyDefaults runs down the table. A row whose setter triggers a
    // rule stands before the rows that rule rewrites: FPS Denominator before the bitrates and IDR
    // Period, Usage before Profile, Bitrate before VBV Buffer Size.
    const Row rows[] = {
        {L"Generic Support", NEB_VARIANT_BOOL, NEBVariant(false), none, none, false, kGroupCapability, all, nothing},
        {L"Wireless Display Support", NEB_VARIANT_BOOL, NEBVariant(false), none, none, false, kGroupCapability, all,
         nothing},
        {L"Low Latency Support", NEB_VARIANT_BOOL, NEBVariant(false), none, none, false, kGroupCapability, all,
         nothing},
        {L"Width", NEB_VARIANT_INT64, i64(0), i64(kNoTiming), i64(0), false, kGroupStatic, all,
         timing(&JXD_CREATE_INPUT::width)},
        {L"Height", NEB_VARIANT_INT64, i64(0), i64(kNoTiming), i64(0), false, kGroupStatic, all,
         timing(&JXD_CREATE_INPUT::height)},
        {L"FPS Numerator", NEB_VARIANT_INT64, i64(0), i64(kNoTiming), i64(0), false, kGroupStatic, all,
         timing(&JXD_CREATE_INPUT::fpsNumerator)},
        // A defaults pass writes the default only while no denominator is there: a display's
        // rate stays whole, so the level rule keeps reading the display's real rate.
        {L"FPS Denominator", NEB_VARIANT_INT64, i64(0), i64(kNoTiming), i64(0), false, kGroupStatic, all,
         [](PropertySet& set, NEBVariant value, bool applyingDefaults) {
             if (!applyingDefaults || set.m_createInput.fpsDenominator == 0)
                 set.m_createInput.fpsDenominator = Low32(value);
             // Runs on a defaults pass even when the denominator is kept, so the rows further down
             // find defaults that match the current timing.
             set.LevelRule();
         }},
        {L"Usage", NEB_VARIANT_INT64, i64(2), i64(1), i64(4), false, kGroupStatic, all,
         [](PropertySet& set, NEBVariant value, bool) { set.UsageRule(AsInt64(value)); }},
        {L"Profile", NEB_VARIANT_INT64, i64(66), i64(66), i64(100), false, kGroupStatic,
         kUsageGeneric | kUsageLowLatency, CreateField(&JXD_CREATE_INPUT::profile)},
        {L"Output Type", NEB_VARIANT_INT64, i64(0), i64(0), i64(3), false, kGroupStatic, all,
         [](PropertySet& set, NEBVariant value, bool) {
             set.m_createInput.outputType = Map(kOutputTypeMap, AsInt64(value));
         }},
        {L"Feedbacks", NEB_VARIANT_INT64, i64(16), i64(3), i64(32), false, kGroupStatic, all,
         CreateField(&JXD_CREATE_INPUT::feedbacks, JXD_CREATE_VALID_FEEDBACKS)},
        {L"Insert AUD", NEB_VARIANT_BOOL, NEBVariant(true), none, none, false, kGroupStatic, all,
         [](PropertySet& set, NEBVariant value, bool) {
             set.m_createInput.insertAud = Flag(value);
             set.m_createInput.validMask |= JXD_CREATE_VALID_INSERT_AUD;
         }},
        {L"IDR Period", NEB_VARIANT_INT64, i64(300), i64(0), i64(6000), true, kGroupDynamic, all,
         ConfigField(&JXD_CONFIG::idrPeriod)},
        {L"Skipped PIC Period", NEB_VARIANT_INT64, i64(0), i64(0), i64(7), true, kGroupDynamic, all,
         ConfigField(&JXD_CONFIG::skippedPicPeriod)},
        {L"Rate Control Method", NEB_VARIANT_INT64, i64(0), i64(0), i64(3), true, kGroupDynamic, kUsageGeneric,
         [](PropertySet& set, NEBVariant value, bool) {
             set.m_config.rateControlMethod = Map(kRateControlMap, AsInt64(value));
         }},
        {L"Bitrate", NEB_VARIANT_INT64, i64(0), i64(0), i64(0), true, kGroupDynamic, all,
         [](PropertySet& set, NEBVariant value, bool) {
             // The field must be written first, because VbvRule reads the bitrate from the config
             // record and not from an argument.
             set.m_config.bitrate = Low32(value);
             set.VbvRule();
         }},
        {L"Peak Bitrate", NEB_VARIANT_INT64, i64(0), i64(0), i64(0), true, kGroupDynamic, all,
         ConfigField(&JXD_CONFIG::peakBitrate)},
        {L"Intra Refresh MBs Number Per Slot", NEB_VARIANT_INT64, i64(0), i64(0), i64(0), true, kGroupDynamic, all,
         ConfigField(&JXD_CONFIG::intraRefreshMbs, JXD_CONFIG_VALID_INTRA_REFRESH)},
        {L"Initial VBV Buffer Fullness", NEB_VARIANT_INT64, i64(100), i64(0), i64(100), true, kGroupDynamic,
         kUsageGeneric,
         [](PropertySet& set, NEBVariant value, bool) {
             // floor((56 v + 50) / 100) + 8: 0 -> 8, 100 -> 64. Formed in 128 bits so that no
             // value overflows.
             const __int128 scaled = static_cast<__int128>(AsInt64(value)) * 56 + 50;
             // Division truncates toward zero, so negative values need their own floor: v = -1
             // gives scaled = -6, floored = -1 and a stored 7.
             const __int128 floored = scaled >= 0 ? scaled / 100 : -((-scaled + 99) / 100);
             set.m_config.initialVbvFullness = Low32(static_cast<int64_t>(floored + 8));
             set.m_config.validMask |= JXD_CONFIG_VALID_VBV_FULLNESS;
         }},
        {L"VBV Buffer Size", NEB_VARIANT_INT64, i64(0), i64(0), i64(0), true, kGroupDynamic, kUsageGeneric,
         [](PropertySet& set, NEBVariant value, bool applyingDefaults) {
             // On a defaults pass the Bitrate row has already run VbvRule, which fills this field
             // when the frame rate allows. Writing the described default here would replace that
             // result.
             if (applyingDefaults) return;
             set.m_config.vbvBufferSize = Low32(value);
             set.m_config.validMask |= JXD_CONFIG_VALID_VBV_SIZE;
         }},
        {L"Min QP", NEB_VARIANT_INT64, i64(22), i64(0), i64(51), true, kGroupDynamic, kUsageGeneric,
         ConfigField(&JXD_CONFIG::minQp, JXD_CONFIG_VALID_MIN_QP)},
        {L"Max QP", NEB_VARIANT_INT64, i64(51), i64(0), i64(51), true, kGroupDynamic, kUsageGeneric,
         ConfigField(&JXD_CONFIG::maxQp, JXD_CONFIG_VALID_MAX_QP)},
        {L"QP I", NEB_VARIANT_INT64, i64(22), i64(0), i64(51), true, kGroupDynamic, kUsageGeneric,
         ConfigField(&JXD_CONFIG::qpI, JXD_CONFIG_VALID_QP_I)},
        {L"QP P", NEB_VARIANT_INT64, i64(22), i64(0), i64(51), true, kGroupDynamic, kUsageGeneric,
         ConfigField(&JXD_CONFIG::qpP, JXD_CONFIG_VALID_QP_P)},
        {L"De-blocking Filter", NEB_VARIANT_BOOL, NEBVariant(true), none, none, true, kGroupDynamic, kUsageGeneric,
         ConfigFlag(&JXD_CONFIG::disableDeblocking, JXD_CONFIG_VALID_DEBLOCKING, true)},
        {L"Filler Data", NEB_VARIANT_BOOL, NEBVariant(false), none, none, true, kGroupDynamic, kUsageGeneric,
         ConfigFlag(&JXD_CONFIG::fillerData, JXD_CONFIG_VALID_FILLER)},
        {L"Half Pixel", NEB_VARIANT_BOOL, NEBVariant(true), none, none, true, kGroupDynamic, kUsageGeneric,
         ConfigFlag(&JXD_CONFIG::halfPixel, JXD_CONFIG_VALID_HALF_PIXEL)},
        {L"Quarter Pixel", NEB_VARIANT_BOOL, NEBVariant(true), none, none, true, kGroupDynamic, kUsageGeneric,
         ConfigFlag(&JXD_CONFIG::quarterPixel, JXD_CONFIG_VALID_QUARTER_PIXEL)},
        {L"Timing Info", NEB_VARIANT_BOOL, NEBVariant(true), none, none, true, kGroupDynamic, all,
         ConfigFlag(&JXD_CONFIG::timingInfo, JXD_CONFIG_VALID_TIMING_INFO)},
        {L"Slices Per Frame", NEB_VARIANT_INT64, i64(1), i64(1), i64(1), true, kGroupDynamic,
         kUsageGeneric | kUsageLowLatency,
         [](PropertySet& set, NEBVariant value, bool) {
             // The macroblocks per slice, rounded up.
             const int64_t slices = AsInt64(value);
             // 1920 x 1080 has 8160 macroblocks, so 7 slices give (8160 + 6) / 7 = 1166. Zero
             // slices give 0 instead of a division by zero. The result uses the size at the time
             // of the call: a later size change does not recompute it.
             const __int128 perSlice =
                 slices == 0 ? 0 : (static_cast<__int128>(set.Macroblocks()) + slices - 1) / slices;
             set.m_config.mbsPerSlice = Low32(static_cast<int64_t>(perSlice));
             set.m_config.validMask |= JXD_CONFIG_VALID_MBS_PER_SLICE;
         }},
        {L"Wait Frame Max", NEB_VARIANT_INT64, i64(500), i64(0), i64(4294967295LL), true, kGroupAnyTime, all,
         [](PropertySet& set, NEBVariant value, bool) { set.m_customParams->waitFrameMax = Low32(value); }},
    };
    // Adding or removing a row must go with a change of kPropertyCount, which also sizes the
    // reservation below.
    static_assert(sizeof(rows) / sizeof(rows[0]) == kPropertyCount, "31 properties");

    m_infos.reserve(kPropertyCount);
    for (const Row& row : rows) Add(row);

    // Clearing also empties the valid masks, so a bit is set afterwards only by a setter or a
    // rule. The size fields have to be filled after the clearing.
    std::memset(&m_createInput, 0, sizeof(m_createInput));
    m_createInput.size = sizeof(m_createInput);
    m_createInput.option1 = 33;
    std::memset(&m_configInput, 0, sizeof(m_configInput));
    m_configInput.size = sizeof(m_configInput);
    std::memset(&m_config, 0, sizeof(m_config));
    m_config.size = sizeof(m_config);
    // Points into this same object, so a member-wise copy would refer to the other set's config
    // record. The class is not copyable.
    m_configInput.config = &m_config;

    // Must exist before the defaults are applied: the "Wait Frame Max" setter writes through it.
    m_customParams = std::make_shared<CustomParams>();

    // With no timing yet, the level rule sees 0 <= 0 and takes the low rate: IDR Period's default
    // of 300 becomes 150 and Bitrate's 0 becomes 2000000 before their rows are reached. The VBV
    // rule returns early because the rate is 0.
    ApplyDefaults(m_infos.data(), m_infos.data() + m_infos.size(), *this);

    m_createInput.option2 = 1;
    m_config.reserved = 0;
}

void PropertySet::Add(const Row& row) {
    m_infos.emplace_back(row.name, row.name, row.type, neb::NEB_PROPERTY_CONTENT_DEFAULT, row.defaultValue,
                         row.minValue, row.maxValue, row.access, nullptr);
    // The index is taken after the append, so it is that of the new description. Names must be
    // unique, or the later row would replace the earlier entry.
    m_entries[row.name] = Entry{row.setter, row.group, row.usageMask, m_infos.size() - 1};
}

void PropertySet::InvokeSetter(const wchar_t* name, const neb::NEBVariant& value, bool applyingDefaults) {
    const Entry* entry = FindEntry(name);
    if (entry) entry->setter(*this, value, applyingDefaults);
}

const PropertySet::Entry* PropertySet::FindEntry(const wchar_t* name) const {
    // A std::wstring cannot be built from a null pointer, and the lookup below builds one. Names
    // are therefore compared by content, case included.
    if (!name) return nullptr;
    auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

neb::NEBPropertyInfoImpl* PropertySet::FindInfo(const wchar_t* name) {
    const Entry* entry = FindEntry(name);
    return entry ? &m_infos[entry->index] : nullptr;
}

int32_t PropertySet::CurrentUsageBit() const {
    // Reverses the driver values of kUsageMap.
    switch (m_createInput.usage) {
    case 0: return kUsageGeneric;
    case 1: return kUsageWirelessDisplay;
    case 2: return kUsageLowLatency;
    default: return kUsageGeneric;
    }
}

bool PropertySet::IsForCurrentUsage(const wchar_t* name) const {
    const Entry* entry = FindEntry(name);
    // "Min QP" has mask 1, so under the wireless display usage (bit 2) the result is false. A name
    // outside the table gives false as well.
    return entry && (entry->usageMask & CurrentUsageBit()) != 0;
}

// A null pointer leaves that part of the description as it is. The name must be in the table,
// because the description is used without a test. Records are not touched: a new default reaches
// them only through a setter.
void PropertySet::SetDescription(const wchar_t* name, const int64_t* defaultValue, const int64_t* minValue,
                                 const int64_t* maxValue) {
    neb::NEBPropertyInfoImpl* info = FindInfo(name);
    if (defaultValue) neb::NEBVariantAssignInt64(&info->defaultValue, *defaultValue);
    if (minValue) neb::NEBVariantAssignInt64(&info->minValue, *minValue);
    if (maxValue) neb::NEBVariantAssignInt64(&info->maxValue, *maxValue);
}

uint64_t PropertySet::Macroblocks() const {
    // Both sides round up to whole 16-pixel blocks: 1920 x 1080 gives 120 * 68 = 8160. Widening
    // before adding 15 keeps sizes near 2^32 from wrapping.
    return ((uint64_t{m_createInput.width} + 15) / 16) * ((uint64_t{m_createInput.height} + 15) / 16);
}

// Only the level and the default IDR period go straight into the records. The bitrates, IDR
// period, slices and intra refresh change just in their descriptions, so a defaults pass or a
// setter call must follow for the config record to take them.
void PropertySet::LevelRule() {
    const uint32_t w = m_createInput.width;
    const uint32_t h = m_createInput.height;
    const uint64_t n = m_createInput.fpsNumerator;
    const uint64_t d = m_createInput.fpsDenominator;
    // Products in 64 bits: a large denominator must not wrap into a low rate.
    const bool lowRate = n <= d * 30;
    // Up to and including 30 frames per second counts as low. Comparing products also avoids
    // dividing by a denominator that may still be 0.
    const int64_t idr = lowRate ? 150 : 300;
    int64_t intra = 30;
    int64_t bitrate = 0;
    uint32_t level = 30;
    // Height alone selects this case and the next one. The intra refresh defaults equal the
    // picture's macroblock rows: 68 for 1080 lines, 45 for 720 and 30 for 480.
    if (h == 1080) {
        intra = 68;
        bitrate = lowRate ? 10000000 : 15000000;
        level = lowRate ? 40 : 42;
    } else if (h == 720) {
        intra = 45;
        bitrate = lowRate ? 6000000 : 10000000;
        // The level climbs with the rate: 31 up to 30 frames per second, 32 up to 60, 40 up to
        // 68.3 and 42 above. A numerator of 74250000 over 1237500 is exactly 60 and gives 32.
        if (lowRate)
            level = 31;
        else if (n <= 60 * d)
            level = 32;
        else
            level = static_cast<double>(d) * 68.3 >= static_cast<double>(n) ? 40 : 42;
    } else if (w == 720 && h == 480) {
        bitrate = lowRate ? 2250000 : 4000000;
        level = lowRate ? 30 : 31;
    } else {
        // Other sizes keep level 30 at either rate.
        bitrate = lowRate ? 2000000 : 3500000;
    }
    m_createInput.level = level;

    // The ceiling follows the level and not the size: 1080 lines at 60 frames per second give
    // level 42, so a default of 15000000 and a maximum of 50000000.
    int64_t maxBitrate = 10000000;
    if (level == 31)
        maxBitrate = 14000000;
    else if (level == 32 || level == 40)
        maxBitrate = 20000000;
    else if (level == 41 || level == 42)
        maxBitrate = 50000000;

    const int64_t macroblocks = static_cast<int64_t>(Macroblocks());
    SetDescription(L"Bitrate", &bitrate, nullptr, &maxBitrate);
    SetDescription(L"Peak Bitrate", &bitrate, nullptr, &maxBitrate);
    SetDescription(L"IDR Period", &idr, nullptr, nullptr);
    // The upper limit leaves at least one macroblock for each slice.
    SetDescription(L"Slices Per Frame", nullptr, nullptr, &macroblocks);
    SetDescription(L"Intra Refresh MBs Number Per Slot", &intra, nullptr, &macroblocks);
    m_config.idrDefaultPeriod = static_cast<uint32_t>(idr);
}

void PropertySet::VbvRule() {
    const uint32_t n = m_createInput.fpsNumerator;
    const uint32_t d = m_createInput.fpsDenominator;
    // Without a complete rate both the description and the record keep their previous values.
    if (n == 0 || d == 0) return;
    const uint32_t b = m_config.bitrate;
    // 10000000 bits at 60/1 make 166666.67 per frame: the minimum becomes 166667, the default
    // 208333 (1.25 frames) and the maximum 20000000 (two seconds).
    const double perFrame = static_cast<double>(b) / (static_cast<double>(n) / static_cast<double>(d));
    const int64_t minimum = Truncated(perFrame + 0.5);
    const int64_t defaultSize = Truncated(perFrame * 1.25 + 0.5);
    const int64_t maximum = Truncated(static_cast<double>(static_cast<uint32_t>(2u * b)) + 0.5);
    SetDescription(L"VBV Buffer Size", &defaultSize, &minimum, &maximum);
    // Below one frame per second the integer rate is 0 and the size infinite: the field and its
    // valid bit stay as they were.
    const uint32_t rate = n / d;
    if (rate == 0) return;
    // Uses the whole-number rate, unlike the description above. At 60000/1001 and 10000000 bits
    // the divisor is 59 and 211864 is stored, while the described default is 208542.
    m_config.vbvBufferSize = Low32(Truncated(static_cast<double>(b) * 1.25 / static_cast<double>(rate)));
    m_config.validMask |= JXD_CONFIG_VALID_VBV_SIZE;
}

void PropertySet::UsageRule(int64_t value) {
    const uint32_t usage = Map(kUsageMap, value);
    m_createInput.usage = usage;
    // Replaces a profile chosen earlier under another usage. Switching away from wireless display
    // does not bring the old profile back.
    if (usage == kDriverUsageWirelessDisplay) m_createInput.profile = kBaselineProfile;
    // For wireless display the maximum equals the minimum of 66, leaving one permitted value.
    const int64_t maxProfile = usage == kDriverUsageWirelessDisplay ? kBaselineProfile : kHighProfile;
    SetDescription(L"Profile", nullptr, nullptr, &maxProfile);
}

void ApplyDefaults(neb::NEBPropertyInfoImpl* begin, neb::NEBPropertyInfoImpl* end, PropertySet& set) {
    for (neb::NEBPropertyInfoImpl* info = begin; info != end; ++info) {
        NEBVariant value;
        // Read only when its turn comes, so that changes made by the setters of earlier rows are
        // picked up. Those rules assign in place, which keeps the pointers of this loop valid.
        value = info->defaultValue;
        set.InvokeSetter(info->name, value, true);
    }
}
