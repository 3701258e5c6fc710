// Direct3DCreate9 and CreateDevice with their log, the devices of resources, the formats the
// transform's output pool makes, and the live-resource counts.
#include <atlbase.h>
#include <compat_d3d.h>
#include <d3d11.h>
#include <d3d9.h>
#include <winuser.h>

#include <gtest/gtest.h>

#include <cstring>

using ATL::CComPtr;

namespace {

TEST(D3D9Creation, Direct3DCreate9AndCreateDeviceAreLoggedWithTheirParameters) {
    // A version number other than D3D_SDK_VERSION gets no object at all. Neither this call nor the
    // next one adds to the device log, which holds a single entry further down.
    EXPECT_EQ(nullptr, Direct3DCreate9(31));
    CComPtr<IDirect3D9> d3d9;
    // Direct3DCreate9 returns a reference that the caller already owns. Attach takes it over,
    // whereas an assignment would add a second one and leak the object.
    d3d9.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    ASSERT_TRUE(d3d9);
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = GetDesktopWindow();
    CComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(S_OK, d3d9->CreateDevice(0, D3DDEVTYPE_HAL, GetDesktopWindow(), 0x42, &parameters, &device));
    // The log is copied into a local, so the failing creation at the end of the test does not show
    // up in it. The exact count needs a log that is empty when the test starts.
    const auto log = compat_d3d_device_creations();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(compat_d3d_device_creation::D3D9, log[0].api);
    EXPECT_EQ(0, log[0].adapter);
    EXPECT_EQ(UINT(D3DDEVTYPE_HAL), log[0].driver_type);
    EXPECT_EQ(0x42u, log[0].flags);
    EXPECT_EQ(GetDesktopWindow(), log[0].focus_window);
    // The comparison covers the whole structure as it stands after the call, so a value changed in
    // only one of the two copies would fail here.
    EXPECT_EQ(0, std::memcmp(&parameters, &log[0].present_parameters, sizeof(parameters)));
    CComPtr<IDirect3D9> parent;
    ASSERT_EQ(S_OK, device->GetDirect3D(&parent));
    // The device hands back the very object that created it, not a second wrapper, so the raw
    // pointers can be compared.
    EXPECT_EQ(d3d9.p, parent.p);

    // Direct3DCreate9 has no HRESULT to return, so the injected E_FAIL is visible only as a null
    // pointer.
    compat_d3d_fail(COMPAT_D3D9_CREATE, E_FAIL);
    EXPECT_EQ(nullptr, Direct3DCreate9(D3D_SDK_VERSION));
    compat_d3d_fail(COMPAT_D3D9_CREATE_DEVICE, E_OUTOFMEMORY);
    CComPtr<IDirect3DDevice9> failed;
    EXPECT_EQ(E_OUTOFMEMORY, d3d9->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x42, &parameters, &failed));
    EXPECT_EQ(nullptr, failed.p);
    // A failed creation is logged too. The log is fetched again because the earlier copy was taken
    // before this call.
    EXPECT_EQ(E_OUTOFMEMORY, compat_d3d_device_creations().back().result);
}

TEST(D3D9Creation, SharedOffscreenSurfacesOfTheOutputFormatsAndTheirDevice) {
    CComPtr<IDirect3D9> d3d9;
    d3d9.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    CComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(S_OK, d3d9->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x42, &parameters, &device));
    const D3DFORMAT formats[] = {D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2')), D3DFMT_A8R8G8B8, D3DFMT_YUY2, D3DFMT_R8G8B8};
    for (D3DFORMAT format : formats) {
        SCOPED_TRACE(format);
        // The baseline is taken afresh for each format, so the checks below count only the surface
        // of this round.
        const UINT before = compat_d3d_live_surfaces();
        {
            // The inner block bounds the life of the surface and of the owner reference. Both are
            // gone when the count is compared with the baseline after it.
            CComPtr<IDirect3DSurface9> surface;
            HANDLE shared = nullptr;
            ASSERT_EQ(S_OK, device->CreateOffscreenPlainSurface(1280, 720, format, D3DPOOL_DEFAULT, &surface, &shared));
            EXPECT_NE(nullptr, shared);
            // The handle's value has to fit in 32 bits; 1 << 32 is the first value that is too
            // large.
            EXPECT_LT(reinterpret_cast<uintptr_t>(shared), uintptr_t(1) << 32);
            CComPtr<IDirect3DDevice9> owner;
            ASSERT_EQ(S_OK, surface->GetDevice(&owner));
            EXPECT_EQ(device.p, owner.p);
            EXPECT_EQ(before + 1, compat_d3d_live_surfaces());
        }
        EXPECT_EQ(before, compat_d3d_live_surfaces());
    }
}

TEST(D3D11Textures, SharedTexturesOfTheOutputFormatsKnowTheirDevice) {
    CComPtr<ID3D11Device> device;
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      &device, nullptr, nullptr));
    struct Case {
        DXGI_FORMAT format;
        UINT bind;
    };
    const Case cases[] = {{DXGI_FORMAT_B8G8R8A8_UNORM, 0x28}, {DXGI_FORMAT_B8G8R8X8_UNORM, 0x88},
                          {DXGI_FORMAT_NV12, 0x88}, {DXGI_FORMAT_YUY2, 0x88}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = 1280;
        desc.Height = 720;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = c.format;
        // A sample count of 0, as left by the zeroed descriptor, is not valid in Direct3D 11; a
        // texture without multisampling has a count of 1.
        desc.SampleDesc.Count = 1;
        desc.BindFlags = c.bind;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        const UINT before = compat_d3d_live_textures();
        CComPtr<ID3D11Texture2D> texture;
        ASSERT_EQ(S_OK, device->CreateTexture2D(&desc, nullptr, &texture));
        EXPECT_EQ(before + 1, compat_d3d_live_textures());
        CComPtr<ID3D11Device> owner;
        texture->GetDevice(&owner);
        EXPECT_EQ(device.p, owner.p);
        // The texture is released by hand because its scope lasts to the end of the round, after
        // the count is checked. The owner pointer is still held then, but it refers to the device
        // and does not keep the texture alive.
        texture.Release();
        EXPECT_EQ(before, compat_d3d_live_textures());
    }
    CComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    CComPtr<ID3D11Device> owner;
    // The immediate context must lead back to the same device object, as the textures do.
    context->GetDevice(&owner);
    EXPECT_EQ(device.p, owner.p);
}

}  // namespace
