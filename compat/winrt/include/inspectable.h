#pragma once
// Stand-in for the runtime's object root: IUnknown plus the identity operations.
#include <unknwn.h>
#include <winstring.h>

enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : IUnknown {
    // The interfaces the object offers besides IUnknown and IInspectable, in memory from
    // CoTaskMemAlloc-like allocation owned by the caller (here: operator new[]; free with
    // delete[]).
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) = 0;
};
COMPAT_DECLARE_UUID(IInspectable, 0xAF86E2E0, 0xB12D, 0x4C6A, 0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90);
