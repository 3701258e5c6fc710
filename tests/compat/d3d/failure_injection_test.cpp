/*
 * Puts a table of Direct3D and DXGI create calls through one failure pattern. The test first makes
 * a Direct3D 9 object and device and a Direct3D 11 device while no rule is set, and the rows that
 * need a parent object use these by reference. Each row hides its interface type behind an
 * IUnknown pointer, so a single loop can arm the rule, make four calls, and check and release the
 * results. Each rule is used up within its own row, so none reaches the next.
 */
#include <compat_d3d.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Every create call fails with the injected result, leaves its out pointer null, and works
// again once the rule is used up.
TEST(FailureInjection, EveryCreateCallFailsOnRequest) {
    D3DPRESENT_PARAMETERS p{};
    p.Windowed = TRUE;
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    IDirect3DDevice9Ex* device9 = nullptr;
    ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr, &device9),
              S_OK);
    ID3D11Device* device11 = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &device11, nullptr, nullptr),
              S_OK);
    const D3D11_TEXTURE2D_DESC desc = {4, 4, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};

    // The call value has to name the same function that create invokes. If they differ, the rule
    // hits another function and the second call succeeds where a failure is expected.
    struct Row {
        const char* name;
        compat_d3d_call call;
        // A std::function is needed because several rows capture the shared devices, and a
        // capturing lambda does not convert to a plain function pointer.
        std::function<HRESULT(IUnknown**)> create;
    } rows[] = {
        {"CreateDXGIFactory1", COMPAT_D3D_CREATE_DXGI_FACTORY,
         [](IUnknown** out) { return CreateDXGIFactory1(__uuidof(IDXGIFactory), reinterpret_cast<void**>(out)); }},
        {"D3D11CreateDevice", COMPAT_D3D11_CREATE_DEVICE,
         [](IUnknown** out) {
             return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      reinterpret_cast<ID3D11Device**>(out), nullptr, nullptr);
         }},
        {"CreateTexture2D", COMPAT_D3D11_CREATE_TEXTURE_2D,
         [&](IUnknown** out) {
             return device11->CreateTexture2D(&desc, nullptr, reinterpret_cast<ID3D11Texture2D**>(out));
         }},
        {"Direct3DCreate9Ex", COMPAT_D3D9_CREATE,
         [](IUnknown** out) { return Direct3DCreate9Ex(D3D_SDK_VERSION, reinterpret_cast<IDirect3D9Ex**>(out)); }},
        {"CreateDeviceEx", COMPAT_D3D9_CREATE_DEVICE,
         [&](IUnknown** out) {
             return d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                                        reinterpret_cast<IDirect3DDevice9Ex**>(out));
         }},
        {"CreateOffscreenPlainSurface", COMPAT_D3D9_CREATE_OFFSCREEN_SURFACE,
         [&](IUnknown** out) {
             return device9->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                         reinterpret_cast<IDirect3DSurface9**>(out), nullptr);
         }},
        {"CreateTexture", COMPAT_D3D9_CREATE_TEXTURE,
         [&](IUnknown** out) {
             return device9->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
         }},
    };
    const HRESULT injected = E_OUTOFMEMORY;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last two arguments are the calls to let through and the calls to fail: with 1 and 2,
        // call 0 succeeds, calls 1 and 2 fail, and call 3 succeeds again.
        compat_d3d_fail(row.call, injected, 1, 2);  // the 2nd and 3rd calls fail
        for (int call = 0; call < 4; ++call) {
            SCOPED_TRACE(call);
            // The pointer starts as a non-null dummy, so finding null after a failure proves that
            // the call cleared it and did not just leave it alone.
            IUnknown* made = reinterpret_cast<IUnknown*>(1);
            const HRESULT hr = row.create(&made);
            if (call == 1 || call == 2) {
                EXPECT_EQ(hr, injected);
                EXPECT_EQ(made, nullptr);
            } else {
                ASSERT_EQ(hr, S_OK);
                ASSERT_NE(made, nullptr);
                made->Release();
            }
        }
    }
    // The shared devices stay alive until here because the lambdas in the table call through them
    // on every pass.
    device11->Release();
    device9->Release();
    d3d->Release();
}

}  // namespace
