#pragma once
// Stand-in for the one Direct3D 10 interface the product uses: the multithread switch that a
// Direct3D 11 device answers. Devices here are always safe to use from several threads; the
// switch is remembered so that tests can see it was set (compat_d3d.h).
#include <unknwn.h>
#include <windows.h>

struct ID3D10Multithread : IUnknown {
    // Returns the previous setting.
    virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) = 0;
};

COMPAT_DECLARE_UUID(ID3D10Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0);
