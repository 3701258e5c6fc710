#pragma once
// Stand-in for the COM base header: task memory, class identifiers as text, and the interface
// and variant headers that come with it.
#include <objidl.h>
#include <oleauto.h>
#include <propidl.h>
#include <unknwn.h>
#include <wtypes.h>

#pragma GCC visibility push(default)
extern "C" {

// Memory that one module allocates and another frees (strings handed out by COM calls). Null
// from CoTaskMemAlloc when memory runs out; CoTaskMemFree accepts null.
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);

// The identifier in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex
// digits, in CoTaskMemAlloc memory that the caller frees. E_POINTER for a null out pointer,
// E_OUTOFMEMORY (and null) when memory runs out.
HRESULT StringFromCLSID(REFCLSID classId, LPOLESTR* text);
}
#pragma GCC visibility pop
