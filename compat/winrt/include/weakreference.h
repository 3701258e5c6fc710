#pragma once
// Stand-in for weak references to runtime objects. An object offers IWeakReferenceSource; the
// weak reference it hands out resolves to the object while the object lives and to null after.
#include <inspectable.h>

struct IWeakReference : IUnknown {
    // The object's interface `iid` with a reference, or S_OK with null once the object is gone.
    virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) = 0;
};

struct IWeakReferenceSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weakReference) = 0;
};

COMPAT_DECLARE_UUID(IWeakReference, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21, 0x4D, 0x88, 0x18);
COMPAT_DECLARE_UUID(IWeakReferenceSource, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21, 0x4D, 0x88, 0x19);
