#pragma once
// Devices and device managers of the stand-ins for the transform library's tests.
#include <atlbase.h>
#include <compat_d3d.h>
#include <compat_mf.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dxva2api.h>
#include <mfapi.h>

#include <gtest/gtest.h>

// Uses EXPECT because ASSERT needs a function returning void; a failure is recorded and the caller
// still gets the pointer.
inline ATL::CComPtr<ID3D11Device> NewD3D11Device() {
    ATL::CComPtr<ID3D11Device> device;
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      &device, nullptr, nullptr));
    return device;
}

inline ATL::CComPtr<IDirect3DDevice9> NewD3D9Device() {
    ATL::CComPtr<IDirect3D9> d3d9;
    // Direct3DCreate9 returns a reference the caller owns; Attach takes it over, while an
    // assignment would add a second one and leak.
    d3d9.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    D3DPRESENT_PARAMETERS p{};
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    ATL::CComPtr<IDirect3DDevice9> device;
    EXPECT_EQ(S_OK, d3d9->CreateDevice(0, D3DDEVTYPE_HAL, GetDesktopWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                       &device));
    return device;
}

// A DXGI device manager over a new device; its reset token in *token.
inline ATL::CComPtr<IMFDXGIDeviceManager> NewDXGIManager(ID3D11Device* device, UINT* token = nullptr) {
    ATL::CComPtr<IMFDXGIDeviceManager> manager;
    UINT reset = 0;
    EXPECT_EQ(S_OK, MFCreateDXGIDeviceManager(&reset, &manager));
    EXPECT_EQ(S_OK, manager->ResetDevice(device, reset));
    if (token) *token = reset;
    return manager;
}

inline ATL::CComPtr<IDirect3DDeviceManager9> NewD3D9Manager(IDirect3DDevice9* device, UINT* token = nullptr) {
    ATL::CComPtr<IDirect3DDeviceManager9> manager;
    UINT reset = 0;
    EXPECT_EQ(S_OK, DXVA2CreateDirect3DDeviceManager9(&reset, &manager));
    EXPECT_EQ(S_OK, manager->ResetDevice(device, reset));
    if (token) *token = reset;
    return manager;
}

inline compat_mf_dm_counts Counts(IUnknown* manager) {
    compat_mf_dm_counts counts{};
    EXPECT_EQ(S_OK, compat_mf_device_manager_counts(manager, &counts));
    return counts;
}

// One adapter of another vendor as the default.
inline void UseAnotherVendorsAdapter() {
    compat_d3d_adapter adapter{L"Other Adapter", 0x5678, 1, {0x2000, 0}, D3DDEVCAPS_HWTRANSFORMANDLIGHT,
                               D3D_FEATURE_LEVEL_11_1};
    compat_d3d_set_adapters(&adapter, 1);
}

// The Media Foundation stand-in's registration record and answers back to their defaults.
inline void ResetMediaFoundationRegistrations() {
    compat_mf_clear_registrations();
    // Walks the enumeration by number, so its values must run from 0 without gaps.
    for (int call = 0; call < COMPAT_MF_REGISTRATION_CALL_COUNT; ++call)
        compat_mf_set_registration_result(static_cast<compat_mf_registration_call>(call), S_OK);
}
