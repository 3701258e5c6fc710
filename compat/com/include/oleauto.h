#pragma once
// Stand-in for the BSTR functions. A BSTR is one allocation: a 32-bit byte count, padding to
// 8 bytes, the characters and a terminator; the BSTR points at the first character. Any BSTR
// made here may be freed from any module, since the memory comes from the C heap.
#include <wtypes.h>

#pragma GCC visibility push(default)
extern "C" {

// A new BSTR holding a copy of text up to its terminator; null for null text or when memory
// runs out.
BSTR SysAllocString(const OLECHAR* text);

// A new BSTR of length characters copied from text (null text: left uninitialised, for the caller
// to fill), followed by a terminator; null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);

// Frees a BSTR; null is allowed.
void SysFreeString(BSTR text);

// The number of characters of a BSTR (embedded nulls count, the terminator does not); 0 for null.
UINT SysStringLen(BSTR text);
}
#pragma GCC visibility pop
