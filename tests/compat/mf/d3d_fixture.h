/*
 * Gives each test a fresh Direct3D 11 device and a Direct3D 9 device, and lets it make further
 * ones. SetUp fills the shared members before the test body runs, and Texture depends on d3d11
 * from there. The New functions return separate devices and leave d3d11 and device9 alone, though
 * the Direct3D 9 one creates the shared d3d9 object on first use.
 */
#pragma once
// Direct3D 11 and Direct3D 9 devices of the Direct3D stand-in for the tests of buffers and
// device managers.
#include <atlbase.h>
#include <compat_d3d.h>
#include <d3d11.h>
#include <d3d9.h>

#include <gtest/gtest.h>

struct Devices : ::testing::Test {
    ATL::CComPtr<ID3D11Device> d3d11;
    ATL::CComPtr<IDirect3D9Ex> d3d9;
    ATL::CComPtr<IDirect3DDevice9Ex> device9;

    ATL::CComPtr<ID3D11Device> NewD3D11Device() {
        ATL::CComPtr<ID3D11Device> device;
        EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &device, nullptr, nullptr));
        return device;
    }

    ATL::CComPtr<IDirect3DDevice9Ex> NewD3D9Device() {
        // Created once per test object and then reused, so all Direct3D 9 devices of a test come
        // from the same IDirect3D9Ex.
        if (!d3d9) {
            EXPECT_EQ(S_OK, Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d9));
        }
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = p.BackBufferHeight = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = GetDesktopWindow();
        p.Windowed = TRUE;
        ATL::CComPtr<IDirect3DDevice9Ex> device;
        EXPECT_EQ(S_OK, d3d9->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                             D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr, &device));
        return device;
    }

    ATL::CComPtr<ID3D11Texture2D> Texture(UINT width, UINT height, DXGI_FORMAT format, UINT slices = 1) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = slices;
        desc.Format = format;
        // A sample count of 0, as left by the zeroed description, is not valid.
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        ATL::CComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(S_OK, d3d11->CreateTexture2D(&desc, nullptr, &texture));
        return texture;
    }

    void SetUp() override {
        // Built in place: the members are not assigned from temporaries.
        ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &d3d11, nullptr, nullptr));
        // The temporary pointer lives until the end of this statement, and device9 keeps the
        // device through its own reference.
        NewD3D9Device()->QueryInterface(IID_PPV_ARGS(&device9));
    }
};
