// libevr.so: the video renderer's two functions, served by libmfplat.so's objects.
#include "stand_in.h"

extern "C" HRESULT MFCreateVideoSampleFromSurface(IUnknown* surface, IMFSample** sample) {
    return compat_mf_create_video_sample_from_surface(surface, sample);
}

extern "C" HRESULT MFCreateDXSurfaceBuffer(REFIID riid, IUnknown* surface, BOOL bottomUpWhenLinear,
                                           IMFMediaBuffer** buffer) {
    return compat_mf_create_dx_surface_buffer(riid, surface, bottomUpWhenLinear, buffer);
}
