#pragma once
// Stand-in for the runtime's immutable strings. A null HSTRING is the empty string.
#include <windows.h>

typedef struct HSTRING__* HSTRING;
typedef const WCHAR* PCNZWCH;

#pragma GCC visibility push(default)
extern "C" {

// A new string of `length` characters copied from `source` (which may be null only when length is
// 0: the result is then null, the empty string). E_INVALIDARG without a place for the result or
// with a null source of some length; E_OUTOFMEMORY.
HRESULT WindowsCreateString(PCNZWCH source, UINT32 length, HSTRING* string);

// Frees a string; null is the empty string and needs nothing.
HRESULT WindowsDeleteString(HSTRING string);

// The string's characters, zero-terminated; L"" for null. The length goes to *length when given.
PCNZWCH WindowsGetStringRawBuffer(HSTRING string, UINT32* length);
}
#pragma GCC visibility pop
