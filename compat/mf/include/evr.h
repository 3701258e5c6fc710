#pragma once
// Stand-in for the video renderer's sample and surface-buffer functions (libevr.so).
#include <mfidl.h>

#pragma GCC visibility push(default)
extern "C" {
// A sample over the surface's buffer, or an empty one for a null surface. Either way it offers
// IMFTrackedSample.
HRESULT MFCreateVideoSampleFromSurface(IUnknown* surface, IMFSample** sample);
// A buffer over a Direct3D 9 surface: the surface through MFGetService(MR_BUFFER_SERVICE), the
// pixels through IMF2DBuffer. riid must be that of IDirect3DSurface9.
HRESULT MFCreateDXSurfaceBuffer(REFIID riid, IUnknown* surface, BOOL bottomUpWhenLinear, IMFMediaBuffer** buffer);
}
#pragma GCC visibility pop
