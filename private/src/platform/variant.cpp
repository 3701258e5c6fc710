// The variant's plain functions: memory handling, copy, comparison and conversion.
#include "platform/variant.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>

#include "platform/allocator.h"
#include "platform/os.h"
#include "platform/stringconv.h"

namespace neb {

namespace {

// Number texts are formed in a buffer of this many characters, terminator included.
constexpr size_t kNumberTextCapacity = 256;

bool IsKnownType(NEB_VARIANT_TYPE type) {
    return type >= NEB_VARIANT_EMPTY && type <= NEB_VARIANT_INTERFACE;
}

// Refuses a record that cannot be assigned: null, or of a type whose value could not be freed.
NEB_ERROR CheckAssignable(const NEBVARIANT* variant) {
    if (!variant) return NEB_INVALID_POINTER;
    return IsKnownType(variant->type) ? NEB_OK : NEB_INVALID_PARAM;
}

// Gives back what a record of known type owns and marks it empty. The record is empty before
// an interface is released, so a destructor that reaches the record finds nothing to free.
void ClearKnown(NEBVARIANT* variant) {
    const NEBVARIANT old = *variant;
    variant->type = NEB_VARIANT_EMPTY;
    variant->int64Val = 0;
    switch (old.type) {
        case NEB_VARIANT_STRING: neb_free(old.stringVal); break;
        case NEB_VARIANT_WSTRING: neb_free(old.wstringVal); break;
        case NEB_VARIANT_INTERFACE:
            if (old.interfaceVal) old.interfaceVal->Release();
            break;
        default: break;
    }
}

// A neb_alloc copy of a zero-terminated text; null when it cannot be allocated (also when its
// size does not fit neb_alloc's 32-bit size).
template <class Char>
Char* CopyText(const Char* text) {
    const size_t count = std::char_traits<Char>::length(text) + 1;
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(Char)) return nullptr;
    Char* copy = static_cast<Char*>(neb_alloc(static_cast<uint32_t>(count * sizeof(Char))));
    if (copy) std::memcpy(copy, text, count * sizeof(Char));
    return copy;
}

// Clears the record (stopping when it cannot be cleared), then stores the value.
template <class Value>
NEB_ERROR AssignScalar(NEBVARIANT* variant, Value value, NEB_VARIANT_TYPE type,
                       Value NEBVARIANT::*field) {
    const NEB_ERROR err = CheckAssignable(variant);
    if (err != NEB_OK) return err;
    ClearKnown(variant);
    variant->type = type;
    variant->*field = value;
    return NEB_OK;
}

// The new text is copied before the old value is cleared: the text may be the record's own.
template <class Char>
NEB_ERROR AssignText(NEBVARIANT* variant, const Char* text, NEB_VARIANT_TYPE type,
                     Char* NEBVARIANT::*field) {
    if (!variant || !text) return NEB_INVALID_POINTER;
    if (!IsKnownType(variant->type)) return NEB_INVALID_PARAM;
    Char* copy = CopyText(text);
    ClearKnown(variant);
    if (!copy) return NEB_NOT_ALLOCATED;
    variant->type = type;
    variant->*field = copy;
    return NEB_OK;
}

// ---- conversions ---------------------------------------------------------------------------
// Each reads the source and produces the value in a local; nothing is assigned until the whole
// conversion has succeeded, so converting a record in place is safe.

// A double truncated toward zero. A double outside the 64-bit range has no such value: it
// saturates to the nearest end of the range, and a NaN gives 0.
int64_t TruncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// "%lf": six decimals. NaN is written "nan" whatever its sign; a double whose fixed-point text
// would not fit the 256-character buffer (magnitude 1e247 and up) is written as "%e" instead.
neb_string FormatDouble(double value) {
    if (std::isnan(value)) return "nan";
    char text[kNumberTextCapacity];
    const int length = std::snprintf(text, sizeof(text), "%lf", value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text))
        std::snprintf(text, sizeof(text), "%e", value);
    return text;
}

neb_string FormatInt64(int64_t value) {
    char text[kNumberTextCapacity];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    return text;
}

// The narrow (UTF-8) text of a text, bool or number record.
NEB_ERROR ToText(const NEBVARIANT& source, neb_string* text) {
    switch (source.type) {
        case NEB_VARIANT_BOOL: *text = source.boolVal ? "true" : "false"; return NEB_OK;
        case NEB_VARIANT_INT64: *text = FormatInt64(source.int64Val); return NEB_OK;
        case NEB_VARIANT_DOUBLE: *text = FormatDouble(source.doubleVal); return NEB_OK;
        case NEB_VARIANT_STRING:
            if (!source.stringVal) return NEB_INVALID_POINTER;
            *text = source.stringVal;
            return NEB_OK;
        case NEB_VARIANT_WSTRING:
            if (!source.wstringVal) return NEB_INVALID_POINTER;
            *text = neb_from_unicode_to_utf8(neb_wstring(source.wstringVal));
            return NEB_OK;
        default: return NEB_INVALID_PARAM;
    }
}

NEB_ERROR ToWideText(const NEBVARIANT& source, neb_wstring* text) {
    if (source.type == NEB_VARIANT_WSTRING) {
        if (!source.wstringVal) return NEB_INVALID_POINTER;
        *text = source.wstringVal;
        return NEB_OK;
    }
    neb_string narrow;
    const NEB_ERROR err = ToText(source, &narrow);
    if (err == NEB_OK) *text = neb_from_utf8_to_unicode(narrow);
    return err;
}

// Scans as the run-time library's sscanf does: leading blanks skipped, trailing characters
// ignored. Only a scan that matches nothing fails; one that meets the end of the text first
// (empty or blank text, the bare prefix "0x") succeeds with 0.
NEB_ERROR ParseInt64(const neb_string& text, int64_t* value) {
    int scanned;
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        uint64_t bits = 0;
        scanned = std::sscanf(text.c_str(), "0x%" SCNx64, &bits);
        *value = static_cast<int64_t>(bits);
    } else {
        int64_t number = 0;
        scanned = std::sscanf(text.c_str(), "%" SCNd64, &number);
        *value = number;
    }
    return scanned == 0 ? NEB_INVALID_PARAM : NEB_OK;
}

NEB_ERROR ParseDouble(const neb_string& text, double* value) {
    double number = 0.0;
    const int scanned = std::sscanf(text.c_str(), "%lf", &number);
    *value = number;
    return scanned == 0 ? NEB_INVALID_PARAM : NEB_OK;
}

// The exact words first (case-sensitive, whole text); any other text counts through int64.
NEB_ERROR ParseBool(const neb_string& text, bool* value) {
    if (text == "true" || text == "True" || text == "TRUE") {
        *value = true;
        return NEB_OK;
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        *value = false;
        return NEB_OK;
    }
    int64_t number = 0;
    const NEB_ERROR err = ParseInt64(text, &number);
    *value = number != 0;
    return err;
}

bool IsText(NEB_VARIANT_TYPE type) {
    return type == NEB_VARIANT_STRING || type == NEB_VARIANT_WSTRING;
}

NEB_ERROR ToBool(const NEBVARIANT& source, bool* value) {
    switch (source.type) {
        case NEB_VARIANT_INT64: *value = source.int64Val != 0; return NEB_OK;
        case NEB_VARIANT_DOUBLE: *value = source.doubleVal != 0.0; return NEB_OK;  // NaN: true
        default: break;
    }
    if (!IsText(source.type)) return NEB_INVALID_PARAM;
    neb_string text;
    const NEB_ERROR err = ToText(source, &text);
    return err == NEB_OK ? ParseBool(text, value) : err;
}

NEB_ERROR ToInt64(const NEBVARIANT& source, int64_t* value) {
    switch (source.type) {
        case NEB_VARIANT_BOOL: *value = source.boolVal ? 1 : 0; return NEB_OK;
        case NEB_VARIANT_DOUBLE: *value = TruncateToInt64(source.doubleVal); return NEB_OK;
        default: break;
    }
    if (!IsText(source.type)) return NEB_INVALID_PARAM;
    neb_string text;
    const NEB_ERROR err = ToText(source, &text);
    return err == NEB_OK ? ParseInt64(text, value) : err;
}

NEB_ERROR ToDouble(const NEBVARIANT& source, double* value) {
    switch (source.type) {
        case NEB_VARIANT_BOOL: *value = source.boolVal ? 1.0 : 0.0; return NEB_OK;
        case NEB_VARIANT_INT64: *value = static_cast<double>(source.int64Val); return NEB_OK;
        default: break;
    }
    if (!IsText(source.type)) return NEB_INVALID_PARAM;
    neb_string text;
    const NEB_ERROR err = ToText(source, &text);
    return err == NEB_OK ? ParseDouble(text, value) : err;
}

// Converts a source of another type than `type` and assigns the destination on success.
NEB_ERROR ConvertAndAssign(NEBVARIANT* destination, const NEBVARIANT& source,
                           NEB_VARIANT_TYPE type) {
    // Empty and interface records convert to nothing.
    if (source.type == NEB_VARIANT_EMPTY || source.type == NEB_VARIANT_INTERFACE)
        return NEB_INVALID_PARAM;
    switch (type) {
        case NEB_VARIANT_BOOL: {
            bool value = false;
            const NEB_ERROR err = ToBool(source, &value);
            return err == NEB_OK ? NEBVariantAssignBool(destination, value) : err;
        }
        case NEB_VARIANT_INT64: {
            int64_t value = 0;
            const NEB_ERROR err = ToInt64(source, &value);
            return err == NEB_OK ? NEBVariantAssignInt64(destination, value) : err;
        }
        case NEB_VARIANT_DOUBLE: {
            double value = 0.0;
            const NEB_ERROR err = ToDouble(source, &value);
            return err == NEB_OK ? NEBVariantAssignDouble(destination, value) : err;
        }
        case NEB_VARIANT_STRING: {
            neb_string value;
            const NEB_ERROR err = ToText(source, &value);
            return err == NEB_OK ? NEBVariantAssignString(destination, value.c_str()) : err;
        }
        case NEB_VARIANT_WSTRING: {
            neb_wstring value;
            const NEB_ERROR err = ToWideText(source, &value);
            return err == NEB_OK ? NEBVariantAssignWString(destination, value.c_str()) : err;
        }
        default: return NEB_INVALID_PARAM;
    }
}

}  // namespace

NEB_ERROR NEB_STDCALL NEBVariantInit(NEBVARIANT* variant) {
    if (!variant) return NEB_INVALID_POINTER;
    variant->type = NEB_VARIANT_EMPTY;
    variant->int64Val = 0;
    return NEB_OK;
}

NEB_ERROR NEB_STDCALL NEBVariantClear(NEBVARIANT* variant) {
    const NEB_ERROR err = CheckAssignable(variant);
    if (err == NEB_OK) ClearKnown(variant);
    return err;
}

NEB_ERROR NEB_STDCALL NEBVariantAssignBool(NEBVARIANT* variant, bool value) {
    return AssignScalar(variant, value, NEB_VARIANT_BOOL, &NEBVARIANT::boolVal);
}

NEB_ERROR NEB_STDCALL NEBVariantAssignInt64(NEBVARIANT* variant, int64_t value) {
    return AssignScalar(variant, value, NEB_VARIANT_INT64, &NEBVARIANT::int64Val);
}

NEB_ERROR NEB_STDCALL NEBVariantAssignDouble(NEBVARIANT* variant, double value) {
    return AssignScalar(variant, value, NEB_VARIANT_DOUBLE, &NEBVARIANT::doubleVal);
}

NEB_ERROR NEB_STDCALL NEBVariantAssignString(NEBVARIANT* variant, const char* value) {
    return AssignText(variant, value, NEB_VARIANT_STRING, &NEBVARIANT::stringVal);
}

NEB_ERROR NEB_STDCALL NEBVariantAssignWString(NEBVARIANT* variant, const wchar_t* value) {
    return AssignText(variant, value, NEB_VARIANT_WSTRING, &NEBVARIANT::wstringVal);
}

// The new reference is taken before the old value is released: the interface may be one that
// only this record keeps alive.
NEB_ERROR NEB_STDCALL NEBVariantAssignInterface(NEBVARIANT* variant, NEBInterface* value) {
    if (!variant || !value) return NEB_INVALID_POINTER;
    if (!IsKnownType(variant->type)) return NEB_INVALID_PARAM;
    value->Acquire();
    ClearKnown(variant);
    variant->type = NEB_VARIANT_INTERFACE;
    variant->interfaceVal = value;
    return NEB_OK;
}

NEB_ERROR NEB_STDCALL NEBVariantCopy(NEBVARIANT* destination, const NEBVARIANT* source) {
    if (!destination || !source) return NEB_INVALID_POINTER;
    if (destination == source) return NEB_OK;
    switch (source->type) {
        case NEB_VARIANT_EMPTY: return NEBVariantClear(destination);
        case NEB_VARIANT_BOOL: return NEBVariantAssignBool(destination, source->boolVal);
        case NEB_VARIANT_INT64: return NEBVariantAssignInt64(destination, source->int64Val);
        case NEB_VARIANT_DOUBLE: return NEBVariantAssignDouble(destination, source->doubleVal);
        case NEB_VARIANT_STRING: return NEBVariantAssignString(destination, source->stringVal);
        case NEB_VARIANT_WSTRING: return NEBVariantAssignWString(destination, source->wstringVal);
        case NEB_VARIANT_INTERFACE:
            return NEBVariantAssignInterface(destination, source->interfaceVal);
        default: return NEB_INVALID_PARAM;
    }
}

NEB_ERROR NEB_STDCALL NEBVariantCompare(const NEBVARIANT* first, const NEBVARIANT* second,
                                        bool* equal) {
    if (!first || !second || !equal) return NEB_INVALID_POINTER;
    if (!IsKnownType(first->type) || !IsKnownType(second->type)) return NEB_INVALID_PARAM;
    if (first == second) {
        *equal = true;
        return NEB_OK;
    }
    if (first->type != second->type) {
        *equal = false;
        return NEB_OK;
    }
    switch (first->type) {
        case NEB_VARIANT_EMPTY: *equal = true; break;
        case NEB_VARIANT_BOOL: *equal = first->boolVal == second->boolVal; break;
        case NEB_VARIANT_INT64: *equal = first->int64Val == second->int64Val; break;
        case NEB_VARIANT_DOUBLE: *equal = first->doubleVal == second->doubleVal; break;
        case NEB_VARIANT_STRING: {
            const char* a = first->stringVal;
            const char* b = second->stringVal;
            *equal = (a && b) ? std::strcmp(a, b) == 0 : a == b;
            break;
        }
        case NEB_VARIANT_WSTRING: {
            const wchar_t* a = first->wstringVal;
            const wchar_t* b = second->wstringVal;
            *equal = (a && b) ? std::wcscmp(a, b) == 0 : a == b;
            break;
        }
        case NEB_VARIANT_INTERFACE: *equal = first->interfaceVal == second->interfaceVal; break;
    }
    return NEB_OK;
}

NEB_ERROR NEB_STDCALL NEBVariantChangeType(NEBVARIANT* destination, const NEBVARIANT* source,
                                           NEB_VARIANT_TYPE type) {
    if (!destination) return NEB_INVALID_POINTER;
    if (!source) source = destination;
    if (!IsKnownType(type)) return NEB_INVALID_PARAM;
    if (source->type == type) return source == destination ? NEB_OK : NEBVariantCopy(destination, source);
    if (type == NEB_VARIANT_EMPTY) return NEB_OK;  // leaves the destination as it was
    if (!IsKnownType(destination->type)) return NEB_INVALID_PARAM;
    return ConvertAndAssign(destination, *source, type);
}

}  // namespace neb
