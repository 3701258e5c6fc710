#pragma once
// The framework's tagged value. The plain functions own all memory handling and conversion;
// NEBVariant is a thin class over the same record that calls them.
//
// A record of type NEB_VARIANT_STRING or NEB_VARIANT_WSTRING owns its text (neb_alloc); one of
// type NEB_VARIANT_INTERFACE holds one reference. Records are passed by value across the
// property interfaces: a by-value copy shares the owner's text and reference and must not be
// cleared unless it is owned.
#include <crtdbg.h>

#include <cstdint>
#include <type_traits>

#include "platform/error.h"
#include "platform/interface.h"
#include "platform/refptr.h"

namespace neb {

enum NEB_VARIANT_TYPE : int32_t {
    NEB_VARIANT_EMPTY = 0,
    NEB_VARIANT_BOOL = 1,
    NEB_VARIANT_INT64 = 2,
    NEB_VARIANT_DOUBLE = 3,
    NEB_VARIANT_STRING = 4,     // zero-terminated UTF-8 text
    NEB_VARIANT_WSTRING = 5,    // zero-terminated wide text
    NEB_VARIANT_INTERFACE = 6,  // NEBInterface*
};

struct NEBVARIANT {
    NEB_VARIANT_TYPE type;
    union {
        bool boolVal;
        int64_t int64Val;
        double doubleVal;
        char* stringVal;
        wchar_t* wstringVal;
        NEBInterface* interfaceVal;
    };
};

// All functions return NEB_INVALID_POINTER for a null record or text and NEB_INVALID_PARAM for
// a record whose type is outside the enumeration; a failing call leaves its destination as it
// was, except where noted. None of them traces.

// Marks a fresh record empty; frees nothing.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantInit(NEBVARIANT* variant);
// Frees the text or releases the interface, then marks the record empty.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantClear(NEBVARIANT* variant);
NEB_API NEB_ERROR NEB_STDCALL NEBVariantAssignBool(NEBVARIANT* variant, bool value);
NEB_API NEB_ERROR NEB_STDCALL NEBVariantAssignInt64(NEBVARIANT* variant, int64_t value);
NEB_API NEB_ERROR NEB_STDCALL NEBVariantAssignDouble(NEBVARIANT* variant, double value);
// Store a copy of the text. The copy is made before the old value is cleared, so a record may
// be given its own text. When no memory is left: NEB_NOT_ALLOCATED and the record is empty.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantAssignString(NEBVARIANT* variant, const char* value);
NEB_API NEB_ERROR NEB_STDCALL NEBVariantAssignWString(NEBVARIANT* variant, const wchar_t* value);
// Stores the interface with one reference, taken before the old value is released.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantAssignInterface(NEBVARIANT* variant, NEBInterface* value);
// Deep copy: a fresh text, or the same interface with one more reference.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantCopy(NEBVARIANT* destination, const NEBVARIANT* source);
// Same type and same value (texts case-sensitive, interfaces by identity); no conversion.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantCompare(const NEBVARIANT* first, const NEBVARIANT* second,
                                                bool* equal);
// Converts `source` (or, when null, `destination` in place) to `type` into `destination`.
NEB_API NEB_ERROR NEB_STDCALL NEBVariantChangeType(NEBVARIANT* destination, const NEBVARIANT* source,
                                                   NEB_VARIANT_TYPE type);

// The variant class's check: a failed copy or conversion raises the debug assertion
// "err == NEB_OK" and execution goes on. Unlike the checking forms it is not gated by the
// assertion switch, and it logs nothing.
inline void NEBVariantCheckResult(NEB_ERROR err) { _ASSERT(err == NEB_OK); }

class NEBVariant : public NEBVARIANT {
public:
    NEBVariant() { Zero(); }
    NEBVariant(const NEBVariant& other) : NEBVARIANT() {
        Zero();
        NEBVariantCheckResult(NEBVariantCopy(this, &other));
    }
    // The value constructors leave the variant empty when the value cannot be stored.
    NEBVariant(bool value) {
        Zero();
        NEBVariantAssignBool(this, value);
    }
    NEBVariant(int32_t value) {
        Zero();
        NEBVariantAssignInt64(this, value);
    }
    NEBVariant(int64_t value) {
        Zero();
        NEBVariantAssignInt64(this, value);
    }
    // An unsigned 32-bit value is an int64 with a zero high half (never sign-extended).
    NEBVariant(uint32_t value) {
        Zero();
        NEBVariantAssignInt64(this, static_cast<int64_t>(value));
    }
    // `long long` is a 64-bit integer too, but a type of its own where int64_t is `long`: without
    // this a 5LL or a long long variable would be ambiguous between bool, int, int64 and double.
    template <class L, std::enable_if_t<std::is_same_v<L, long long> && !std::is_same_v<L, int64_t>, int> = 0>
    NEBVariant(L value) {
        Zero();
        NEBVariantAssignInt64(this, static_cast<int64_t>(value));
    }
    NEBVariant(double value) {
        Zero();
        NEBVariantAssignDouble(this, value);
    }
    NEBVariant(const wchar_t* value) {
        Zero();
        NEBVariantAssignWString(this, value);
    }
    NEBVariant(NEBInterface* value) {
        Zero();
        NEBVariantAssignInterface(this, value);
    }
    template <class T>
    NEBVariant(const NEBRefPtr<T>& value) {
        Zero();
        NEBVariantAssignInterface(this, static_cast<T*>(value));
    }
    // A narrow text has no constructor; without this it would silently become a bool.
    NEBVariant(const char*) = delete;
    ~NEBVariant() { NEBVariantClear(this); }

    NEBVariant& operator=(const NEBVariant& other) {
        NEBVariantCheckResult(NEBVariantCopy(this, &other));
        return *this;
    }
    NEBVariant& operator=(const NEBVARIANT& other) {
        NEBVariantCheckResult(NEBVariantCopy(this, &other));
        return *this;
    }

    void ChangeTypeChecked(NEB_VARIANT_TYPE newType, const NEBVARIANT* source) {
        NEBVariantCheckResult(NEBVariantChangeType(this, source, newType));
    }

    bool Empty() const { return type == NEB_VARIANT_EMPTY; }

    // The conversions read the value when the type matches, else convert a temporary; a value
    // that does not convert gives false, 0 or 0.0.
    operator bool() const {
        if (type == NEB_VARIANT_BOOL) return boolVal;
        if (type == NEB_VARIANT_EMPTY) return false;
        const NEBVariant converted(*this, NEB_VARIANT_BOOL);
        return converted.type == NEB_VARIANT_BOOL && converted.boolVal;
    }
    operator int32_t() const { return static_cast<int32_t>(Low32Bits()); }
    operator uint32_t() const { return Low32Bits(); }
    operator double() const {
        if (type == NEB_VARIANT_DOUBLE) return doubleVal;
        const NEBVariant converted(*this, NEB_VARIANT_DOUBLE);
        return converted.type == NEB_VARIANT_DOUBLE ? converted.doubleVal : 0.0;
    }
    operator NEBInterface*() const {
        return type == NEB_VARIANT_INTERFACE ? interfaceVal : nullptr;
    }

private:
    // `source` converted to `newType`; empty when it does not convert.
    NEBVariant(const NEBVARIANT& source, NEB_VARIANT_TYPE newType) {
        Zero();
        NEBVariantChangeType(this, &source, newType);
    }

    void Zero() {
        type = NEB_VARIANT_EMPTY;
        int64Val = 0;
    }

    uint32_t Low32Bits() const {
        if (type == NEB_VARIANT_INT64) return static_cast<uint32_t>(int64Val);
        const NEBVariant converted(*this, NEB_VARIANT_INT64);
        return converted.type == NEB_VARIANT_INT64 ? static_cast<uint32_t>(converted.int64Val) : 0;
    }
};

}  // namespace neb
