#pragma once
// Overrides the display driver's own video-processing features while the transform's filter
// chain processes the video: callbacks registered through the driver's private extension
// answer 0 for every feature value the driver asks about.
//
// Two registration forms exist. The list form (request function 6) is registered first; the
// single form only when the list form fails (on Direct3D 11 a failure code, on Direct3D 9 any
// result other than S_OK). Reset removes both forms, whichever was registered, and drops the
// video objects; a new set-up of the same kind resets first.
//
// Thread safety: the set-ups, Reset and SetFrameSize run under one recursive lock. The
// callbacks run on the driver's threads; they read only their arguments and write only the
// entries they are given, so they take no lock and never touch the object behind the context.
#include <atlbase.h>
#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#include <dxva2api.h>
#endif

#include <cstdint>
#include <mutex>

#include "kvdrecords.h"

class FeaturesOverrideCaps {
public:
    FeaturesOverrideCaps();
    // Resets (removing the registrations), then releases every member.
    virtual ~FeaturesOverrideCaps();
    FeaturesOverrideCaps(const FeaturesOverrideCaps&) = delete;
    FeaturesOverrideCaps& operator=(const FeaturesOverrideCaps&) = delete;

    // The size of the video objects of the next set-up (1280 x 720 until called). Always true.
    bool SetFrameSize(uint32_t width, uint32_t height);
    // Unregisters both forms on Direct3D 9, then on Direct3D 11, and drops the objects. The Store
    // edition has Direct3D 11 only.
    void Reset();
    // True when a callback is registered. A null device: false, with nothing touched.
    bool SetupDX11(ID3D11Device* device);
#ifndef NEB_BUILD_STORE
    bool SetupDX9(IDirect3DDevice9* device);
#endif  // NEB_BUILD_STORE

    // The driver's value when the context is null or the flag's low byte is set; otherwise 0.
    static uint32_t FeatureOverrideCallback(void* context, uint32_t, uint32_t value, uint32_t, uint32_t flag);
    // 1 for a null context, or for a null array with entries; otherwise sets every entry's value
    // to 0 and returns 0. The driver calls it through a pointer whose array parameter is an untyped
    // address, so the parameter is one too: calling through a pointer of another type is undefined.
    static uint32_t FeatureListOverrideCallback(void* context, uint32_t, uint32_t, void* entries,
                                                uint32_t count);

private:
    // All of these run with m_lock held. Nothing is sent without the video objects (S_OK).
    HRESULT RegisterCallbackDX11(bool unregister);
    HRESULT RegisterListCallbackDX11(bool unregister);
#ifndef NEB_BUILD_STORE
    HRESULT RegisterCallbackDX9(bool unregister);
    HRESULT RegisterListCallbackDX9(bool unregister);
    // A blit of the record on one form's processor, made first when missing.
    HRESULT SendDX9(ATL::CComPtr<IDirectXVideoProcessor>& processor, void* record);
    void ResetDX9();
#endif  // NEB_BUILD_STORE
    void ResetDX11();

    std::recursive_mutex m_lock;  // guards every member below
    uint32_t m_frameWidth;
    uint32_t m_frameHeight;
#ifndef NEB_BUILD_STORE
    HMODULE m_dxva2;
    ATL::CComPtr<IDirectXVideoProcessor> m_dx9SingleProcessor;
    ATL::CComPtr<IDirectXVideoProcessor> m_dx9ListProcessor;
    ATL::CComPtr<IDirectXVideoProcessorService> m_dx9Service;
    ATL::CComPtr<IDirect3DSurface9> m_dx9Surface;
#endif  // NEB_BUILD_STORE
    ATL::CComPtr<ID3D11VideoContext> m_videoContext;
    ATL::CComPtr<ID3D11VideoProcessor> m_videoProcessor;
};
