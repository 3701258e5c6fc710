// The Store edition's named settings; see transformsettings.h.
#include "transformsettings.h"

#include <cmath>
#include <cwchar>

using neb::NEBVariant;
using namespace transform_elements;

namespace {

// Maps an application's named settings onto property writes for the filter chain, driven by one
// constant table. A write starts with an exact name lookup, passes the value through the row's
// converter if it has one, and ends as an element, a property and a value that the caller applies.
// Rows without a property act as on/off switches and are turned into the opposite "Skip" value.
// Nothing here touches the chain or keeps state between calls, so the functions need no order
// among themselves.
constexpr neb::NEB_VARIANT_TYPE kBool = neb::NEB_VARIANT_BOOL;
constexpr neb::NEB_VARIANT_TYPE kInteger = neb::NEB_VARIANT_INT64;
constexpr neb::NEB_VARIANT_TYPE kDouble = neb::NEB_VARIANT_DOUBLE;

}  // namespace

// The desktop's defaults, typed, except colour vibrance, which is on here.
// clang-format off
const TransformSettingRow TransformSettingTable[kTransformSettingCount] = {
    {L"NEB VQ Still Pix",                         kStillPix,     nullptr,                nullptr, kBool,    0},
    {L"NEB VQ Still Pix Strength",                kStillPix,     L"shakeStrength",       nullptr, kInteger, 3},
    {L"NEB VQ Still Pix Delay",                   kStillPix,     L"videoDelay",          nullptr, kInteger, 1},
    {L"NEB VQ Still Pix Zoom",                    kStillPix,     L"zoomFactor",          nullptr, kInteger, 100},
    {L"NEB VQ De-blocking",                       kDeblocking,   nullptr,                nullptr, kBool,    0},
    {L"NEB VQ De-blocking Strength",              kDeblocking,   L"DeblockingSlider",    nullptr, kInteger, 68},
    {L"NEB VQ Mosquito Noise",                    kMosquito,     nullptr,                nullptr, kBool,    0},
    {L"NEB VQ Mosquito Noise Strength",           kMosquito,     L"SliderValue",         nullptr, kInteger, 50},
    {L"NEB VQ De-noise",                          kDenoise,      nullptr,                nullptr, kBool,    0},
    {L"NEB VQ De-noise Strength",                 kDenoise,      L"Strength",            nullptr, kInteger, 50},
    {L"NEB VQ Edge enhancement",                  kEdge,         nullptr,                nullptr, kBool,    0},
    {L"NEB VQ Edge enhancement Strength",         kEdge,         L"Strength",            nullptr, kInteger, 50},
    {L"NEB VQ Dynamic contrast",                  kContrast,     nullptr,                nullptr, kBool,    0},
    {L"NEB VQ De-interlacing",                    kDeinterlace,  L"DeinterlaceAlgorithm", &ConvertDeinterlaceSetting, kInteger, 0},
    {L"NEB VQ De-interlacing Pulldown detection", kCadence,      nullptr,                nullptr, kBool,    1},
    {L"NEB VQ Color vibrance",                    kColor,        L"ColorVibranceEnable", nullptr, kBool,    1},
    {L"NEB VQ Color vibrance Strength",           kColor,        L"ColorVibranceGain",   nullptr, kInteger, 50},
    {L"NEB VQ Skintone correction",               kColor,        L"SkinToneEnable",      nullptr, kBool,    0},
    {L"NEB VQ Skintone correction Strength",      kColor,        L"SkinToneGain",        nullptr, kInteger, 50},
    {L"NEB VQ Gamma correction",                  kBlit,         L"EnableVideoGamma",    nullptr, kBool,    0},
    {L"NEB VQ Gamma correction Strength",         kBlit,         L"VideoGamma",          nullptr, kDouble,  1.0},
    {L"NEB VQ Brighter Whites",                   kColor,        L"BlueStretchEnable",   nullptr, kBool,    0},
    {L"NEB VQ Dynamic range",                     kBlit,         L"DynamicRange",        nullptr, kInteger, -1},
    {L"NEB VQ Brightness",                        kBlit,         L"Brightness",          nullptr, kDouble,  0.0},
    {L"NEB VQ Contrast",                          kBlit,         L"Contrast",            nullptr, kDouble,  1.0},
    {L"NEB VQ Saturation",                        kBlit,         L"Saturation",          nullptr, kDouble,  1.0},
    {L"NEB VQ Tint",                              kBlit,         L"Hue",                 nullptr, kDouble,  0.0},
    {L"NEB VQ False contour reduction",           kFalseContour, nullptr,                nullptr, kBool,    0},
    {L"NEB VQ False contour reduction Strength",  kFalseContour, L"SliderValue",         nullptr, kInteger, 50},
    {L"NEB VQ Scale",                             kBlit,         L"ScalingType",         nullptr, kInteger, 0},
    {L"NEB VQ Scale Width",                       nullptr,       nullptr,                nullptr, kInteger, 0},
    {L"NEB VQ Scale Height",                      nullptr,       nullptr,                nullptr, kInteger, 0},
    {L"NEB VQ Demo mode",                         kDemoMode,     L"DemoMode",            nullptr, kBool,    0},
};
// clang-format on

const TransformSettingRow* FindTransformSetting(const wchar_t* name) {
    // The guard has to come first, because wcscmp must not be given a null pointer.
    if (!name) return nullptr;
    // A linear scan over the 33 rows. The output format and process time names have no row, so
    // they end in null like an unknown name.
    for (const TransformSettingRow& row : TransformSettingTable) {
        if (std::wcscmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

// The table holds each default as a double, and the row's type decides which variant is built from
// it. The explicit cast selects the 64-bit integer form: 100 for the zoom becomes integer 100, and
// -1 for the dynamic range keeps its sign.
NEBVariant TransformSettingDefault(const TransformSettingRow& row) {
    switch (row.defaultType) {
        case neb::NEB_VARIANT_BOOL: return NEBVariant(row.defaultValue != 0.0);
        case neb::NEB_VARIANT_INT64: return NEBVariant(static_cast<int64_t>(row.defaultValue));
        default: return NEBVariant(row.defaultValue);
    }
}

// Writes through the choice pointer only when it returns true, so a caller may preset a fallback
// and ignore the result. The pointer must not be null.
bool TransformSettingChoice(const NEBVariant& value, int64_t* choice) {
    switch (value.type) {
        case neb::NEB_VARIANT_INT64: *choice = value.int64Val; return true;
        case neb::NEB_VARIANT_BOOL: *choice = value.boolVal ? 1 : 0; return true;
        // The range test runs before the cast, so NaN, infinities and values too large for an
        // int64_t never reach it. 3.0 gives 3, while 2.5 and 1024.0 are refused.
        case neb::NEB_VARIANT_DOUBLE:
            // Only the few small choices matter: anything outside them is the default anyway.
            if (std::fabs(value.doubleVal) < 1024.0 && std::trunc(value.doubleVal) == value.doubleVal) {
                *choice = static_cast<int64_t>(value.doubleVal);
                return true;
            }
            return false;
        default: return false;
    }
}

NEBVariant ConvertDeinterlaceSetting(const NEBVariant& value) {
    int64_t choice = 0;  // bob, for anything that is not a whole number
    // The result can be ignored because a refused value leaves the preset 0 in place. A double 3.0
    // becomes choice 3 and so algorithm 1, while 2.5 stays at 0.
    TransformSettingChoice(value, &choice);
    return NEBVariant(DeinterlaceAlgorithmFor(choice));
}

// On false the output structure is left as it was. On true its element and property point to
// constant strings, so they outlive the call.
bool TransformSettingWrite(const wchar_t* name, const NEBVariant& value, TransformSettingWriteTo* write) {
    if (!name || !write || value.Empty()) return false;
    const TransformSettingRow* row = FindTransformSetting(name);
    // The scale width and height rows have no element, so they are found in the table but stop
    // here.
    if (!row || !row->element) return false;
    // Only the de-interlacing row has a converter. Other values keep the type the caller gave
    // them, as nothing here compares it with the row's default type.
    NEBVariant converted = row->converter ? row->converter(value) : value;
    write->element = row->element;
    if (row->property) {
        write->property = row->property;
        write->value = converted;
    } else {
        // The sense flips because the setting says "on" while the element is told to skip: true
        // for "NEB VQ De-noise" writes a false "Skip". "NEB VQ De-noise Strength" names a
        // property, so its 50 takes the other branch unchanged.
        write->property = L"Skip";
        write->value = SwitchSkipValue(converted);
    }
    return true;
}
