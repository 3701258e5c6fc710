// The DXVA2 video-processor service: device and render-target lists in task memory, surfaces
// of the device, and processors, of which only the extension's reaches the display driver.
#include "d3d_fixture.h"

#include <compat_display_driver.h>
#include <compat_dxva2.h>
#include <dxva2api.h>

#include <cstring>

using ATL::CComPtr;

namespace {

// The format is a four-character code without a name in the D3DFORMAT enumeration, hence the cast.
const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

TEST_F(Devices, Dxva2VideoServiceListsCreatesAndBlits) {
    CComPtr<IDirect3DDevice9Ex> device = NewD3D9Device();
    CComPtr<IDirectXVideoProcessorService> service;
    ASSERT_EQ(S_OK, DXVA2CreateVideoService(device, __uuidof(IDirectXVideoProcessorService),
                                            reinterpret_cast<void**>(&service)));
    DXVA2_VideoDesc desc{};
    UINT count = 0;
    GUID* guids = nullptr;
    ASSERT_EQ(S_OK, service->GetVideoProcessorDeviceGuids(&desc, &count, &guids));
    ASSERT_EQ(1u, count);
    D3DFORMAT* formats = nullptr;
    ASSERT_EQ(S_OK, service->GetVideoProcessorRenderTargets(guids[0], &desc, &count, &formats));
    // NV12 is expected as the last entry of the list. count now holds the number of formats, not
    // of devices.
    EXPECT_EQ(kNV12, formats[count - 1]);
    CoTaskMemFree(formats);
    // Freed only now because guids[0] was needed for the render-target query. Both lists belong to
    // the caller.
    CoTaskMemFree(guids);
    const GUID unlisted = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(E_INVALIDARG, service->GetVideoProcessorRenderTargets(unlisted, &desc, &count, &formats));

    CComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(S_OK, service->CreateSurface(16, 8, 0, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoProcessorRenderTarget,
                                           &surface, nullptr));
    D3DSURFACE_DESC surfaceDesc{};
    ASSERT_EQ(S_OK, surface->GetDesc(&surfaceDesc));
    EXPECT_EQ(16u, surfaceDesc.Width);

    CComPtr<IDirectXVideoProcessor> plain;
    CComPtr<IDirectXVideoProcessor> extension;
    EXPECT_EQ(E_INVALIDARG, service->CreateVideoProcessor(unlisted, &desc, kNV12, 1, &plain));
    ASSERT_EQ(S_OK, service->CreateVideoProcessor(compat_dxva2_default_device, &desc, kNV12, 1, &plain));
    ASSERT_EQ(S_OK, service->CreateVideoProcessor(compat_driver_extension_guid, &desc, kNV12, 1, &extension));
    // The refused creation above leaves no processor behind, so only plain and extension are
    // alive.
    EXPECT_EQ(2u, compat_dxva2_live_processors());

    DXVA2_VideoProcessBltParams params{};
    DXVA2_VideoSample sample{};
    sample.SrcSurface = surface;
    EXPECT_EQ(S_OK, plain->VideoProcessBlt(surface, &params, &sample, 1, nullptr));
    EXPECT_TRUE(compat_driver_calls().empty()) << "a plain processor does not reach the driver";
    // The sample carries no extension data. The call still reaches the driver, which is why one
    // driver call is recorded although the result is a failure.
    EXPECT_EQ(E_INVALIDARG, extension->VideoProcessBlt(surface, &params, &sample, 1, nullptr))
        << "no record at byte 68: the driver refuses";
    EXPECT_EQ(1u, compat_driver_calls().size());
    EXPECT_EQ(E_INVALIDARG, extension->VideoProcessBlt(nullptr, &params, &sample, 1, nullptr));

    compat_dxva2_fail(COMPAT_DXVA2_VIDEO_PROCESS_BLT, E_FAIL);
    EXPECT_EQ(E_FAIL, extension->VideoProcessBlt(surface, &params, &sample, 1, nullptr));
    // One service creation, one device list, two render-target lists, one surface, three processor
    // creations and four blits make 12. A call added to this test changes the sum.
    EXPECT_EQ(12u, compat_dxva2_log().size()) << "every call is logged, refused ones too";
}

}  // namespace
