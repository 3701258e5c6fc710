#pragma once
// Stand-in for the COM base types: OLE strings, BSTR, VARIANT_BOOL, the variant type codes,
// blobs and property keys. Written for this project; it offers only what the code uses.
#include <windows.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// A BSTR points at its first character; a length prefix (oleauto.h) sits in front of it and a
// terminator behind it, so a BSTR is also a plain wide string when it holds no nulls.
typedef OLECHAR* BSTR;

typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef unsigned char UCHAR;
typedef double DOUBLE;
typedef double DATE;
typedef LONG SCODE;

typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    } u;
    LONGLONG int64;
} CY;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER;

// FILETIME comes with the base header's time functions (timezoneapi.h).

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB;

// Variant type codes. VT_VECTOR is a flag combined with an element type.
typedef uint16_t VARTYPE;
enum VARENUM {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
};

// Names one property of a property store: a format identifier and a property number in it.
typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool IsEqualPropertyKey(REFPROPERTYKEY a, REFPROPERTYKEY b) {
    return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}
