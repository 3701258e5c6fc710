#pragma once
// The Store edition's named settings: an application switches and tunes the chain's filters
// through a property set whose entries are named "NEB VQ ...", one per row of the attribute
// table (nebtransformattributes.h), in the same order and reaching the same elements and
// properties. What reaches the chain is worked out here, free of the runtime's types, so that
// both editions compile and test it; reading the set and writing the chain are the Store
// transform's.
#include <cstddef>

#include "nebtransformattributes.h"
#include "platform/variant.h"

// One named setting. Without an element the setting changes nothing; without a property it is
// the element's on/off switch, which drives the element's "Skip".
struct TransformSettingRow {
    const wchar_t* name;
    const wchar_t* element;
    const wchar_t* property;
    AttributeValueConverter converter;
    neb::NEB_VARIANT_TYPE defaultType;  // bool, 64-bit integer or double
    double defaultValue;
};

constexpr size_t kTransformSettingCount = 33;
extern const TransformSettingRow TransformSettingTable[kTransformSettingCount];

// Chooses the offered output subtypes by the low 32 bits of its integer value (as the desktop's
// output-types attribute does); never sent to the chain.
inline constexpr wchar_t kOutputFormatSetting[] = L"NEB VQ Output Format";

// The statistics written back into the application's set every 30th output sample (unsigned
// 32-bit milliseconds).
inline constexpr wchar_t kProcessAverageTimeSetting[] = L"NEB VQ Process average Time";
inline constexpr wchar_t kProcessMinTimeSetting[] = L"NEB VQ Process min Time";
inline constexpr wchar_t kProcessMaxTimeSetting[] = L"NEB VQ Process max Time";

// The row named exactly `name` (letter case counts), or null (also for a null name).
const TransformSettingRow* FindTransformSetting(const wchar_t* name);

// The row's default as a variant of its type.
neb::NEBVariant TransformSettingDefault(const TransformSettingRow& row);

// A setting that picks one of a few numbered choices, as a number: an integer as it is, a bool
// as 0 or 1, a double only when it is a small whole number (an application whose language boxes
// every number as a double picks the same choice as one that gives an integer). False for
// anything else (empty, a fraction, another type).
bool TransformSettingChoice(const neb::NEBVariant& value, int64_t* choice);

// The deinterlacing setting as the deinterlacer's algorithm, always a 64-bit integer: the
// setting's choice (TransformSettingChoice) 1 gives weave (2), 3 directional (1), anything else
// bob (0).
neb::NEBVariant ConvertDeinterlaceSetting(const neb::NEBVariant& value);

// What one setting writes into the chain.
struct TransformSettingWriteTo {
    const wchar_t* element;
    const wchar_t* property;
    neb::NEBVariant value;
};

// The chain write for a setting's value: false (nothing to write) for a null name, an empty
// value, a name without a row or a row without an element. Otherwise the row's converter turns
// the value, and a switch row writes "Skip" with the inverse of the value's truth
// (SwitchSkipValue), so that an integer 256 or a double 1.0 switches the filter on.
bool TransformSettingWrite(const wchar_t* name, const neb::NEBVariant& value, TransformSettingWriteTo* write);
