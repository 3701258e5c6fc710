#pragma once
// Stand-in for the COM object interfaces the product implements besides IUnknown.
#include <unknwn.h>

// An object that can name its class.
struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) = 0;
};
COMPAT_DECLARE_UUID(IPersist, 0x0000010c, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
