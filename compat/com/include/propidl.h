#pragma once
// Stand-in for PROPVARIANT: a value tagged with its variant type. Strings, GUIDs and byte
// vectors are owned by the variant and live in CoTaskMemAlloc memory; an IUnknown holds one
// reference. PropVariantClear releases what the variant owns, PropVariantCopy copies it deeply.
#include <unknwn.h>
#include <wtypes.h>

// A counted byte vector (VT_VECTOR | VT_UI1).
typedef struct tagCAUB {
    ULONG cElems;
    UCHAR* pElems;
} CAUB;

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        CLSID* puuid;
        LPSTR pszVal;
        LPWSTR pwszVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        CAUB caub;
    };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

// An empty variant (VT_EMPTY, value zeroed).
inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(PROPVARIANT)); }

#pragma GCC visibility push(default)
extern "C" {

// Releases what the variant owns and leaves it empty. Null: S_OK. A type code this stand-in
// does not know gives E_INVALIDARG and leaves the variant as it was, since freeing memory of an
// unknown layout could free the wrong thing.
HRESULT PropVariantClear(PROPVARIANT* value);

// Makes destination a deep copy of source (strings, GUID and bytes copied, an IUnknown
// AddRef'ed). The destination is overwritten without being cleared first. E_POINTER for a null
// argument, E_INVALIDARG for an unknown type code and E_OUTOFMEMORY when memory runs out; on
// failure the destination is empty.
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);
}
#pragma GCC visibility pop
