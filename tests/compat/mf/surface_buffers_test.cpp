// Buffers over Direct3D 11 texture slices and Direct3D 9 surfaces.
#include "d3d_fixture.h"

#include <compat_mf.h>
#include <evr.h>
#include <mfapi.h>

using ATL::CComPtr;

namespace {

struct SurfaceBuffers : Devices {};

TEST_F(SurfaceBuffers, DXGIBufferIsTheTestsOwnTextureAndMapsItsSlice) {
    // Two slices, of which the second is wrapped, so a buffer that ignored its slice index would
    // fail the address check below.
    CComPtr<ID3D11Texture2D> texture = Texture(6, 4, DXGI_FORMAT_NV12, 2);
    CComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(S_OK, MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 1, FALSE, &buffer));
    CComPtr<IMFDXGIBuffer> dxgi;
    ASSERT_EQ(S_OK, buffer->QueryInterface(IID_PPV_ARGS(&dxgi)));
    // One instance per process: the library hands back the very texture the test made, and the
    // Direct3D stand-in knows it as its own.
    CComPtr<ID3D11Texture2D> resource;
    ASSERT_EQ(S_OK, dxgi->GetResource(IID_PPV_ARGS(&resource)));
    EXPECT_EQ(texture.p, resource.p);
    compat_d3d_pixels pixels{};
    ASSERT_EQ(S_OK, compat_d3d11_texture_pixels(resource, &pixels));
    UINT index = 7;
    EXPECT_EQ(S_OK, dxgi->GetSubresourceIndex(&index));
    EXPECT_EQ(1u, index);

    // The 2-D view is the slice's own memory.
    CComPtr<IMF2DBuffer> buffer2D;
    ASSERT_EQ(S_OK, buffer->QueryInterface(IID_PPV_ARGS(&buffer2D)));
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(S_OK, buffer2D->Lock2D(&scanline0, &pitch));
    // Slice 1 starts one slice_pitch after the start of the texture's memory.
    EXPECT_EQ(pixels.data + pixels.slice_pitch, scanline0);
    EXPECT_EQ(LONG(pixels.planes[0].row_pitch), pitch);
    scanline0[0] = 0x11;                                      // first luma byte
    // The plane offset counts from the start of the slice, which is where scanline0 points.
    scanline0[pixels.planes[1].offset + 1] = 0x22;            // first chroma pair, V
    // Here scanline0 only fills the out argument; it is not read again after this call.
    EXPECT_EQ(E_UNEXPECTED, buffer->Lock(&scanline0, nullptr, nullptr));  // not both views at once
    EXPECT_EQ(S_OK, buffer2D->Unlock2D());

    // The 1-D view is a contiguous copy: 6 x 4 luma, then 3 pairs x 2 rows of chroma.
    DWORD max = 0;
    EXPECT_EQ(S_OK, buffer->GetMaxLength(&max));
    // 6 x 4 = 24 luma bytes and 3 x 2 x 2 = 12 chroma bytes, without any row padding.
    EXPECT_EQ(36u, max);
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
    EXPECT_EQ(0x11, data[0]);
    // Chroma follows the 24 luma bytes directly, and V is the second byte of its pair.
    EXPECT_EQ(0x22, data[24 + 1]);
    // Rows are 6 bytes apart in the packed copy but row_pitch bytes apart in the texture, where
    // the byte is looked for after Unlock.
    data[6] = 0x33;  // second luma row
    EXPECT_EQ(S_OK, buffer->Unlock());
    EXPECT_EQ(0x33, pixels.data[pixels.slice_pitch + pixels.planes[0].row_pitch]);
    EXPECT_EQ(S_OK, buffer->SetCurrentLength(max));
    // 37 bytes would be one more than the buffer's maximum of 36.
    EXPECT_EQ(E_INVALIDARG, buffer->SetCurrentLength(max + 1));

    // Not a Direct3D 9 buffer.
    CComPtr<IDirect3DSurface9> surface;
    EXPECT_EQ(E_NOINTERFACE, MFGetService(buffer, MR_BUFFER_SERVICE, IID_PPV_ARGS(&surface)));
}

// Each call has one wrong argument: a slice the texture does not have, an interface that is not a
// texture's, an object that is not a texture, and a null out pointer. The out pointer stays null
// through all of them.
TEST_F(SurfaceBuffers, DXGIBufferRefusals) {
    CComPtr<ID3D11Texture2D> texture = Texture(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(E_INVALIDARG, MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 1, FALSE, &buffer));
    EXPECT_EQ(E_INVALIDARG, MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Device), texture, 0, FALSE, &buffer));
    EXPECT_EQ(E_INVALIDARG, MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), d3d11, 0, FALSE, &buffer));
    EXPECT_EQ(E_POINTER, MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE, nullptr));
    EXPECT_EQ(nullptr, buffer.p);
}

TEST_F(SurfaceBuffers, DXSurfaceBufferGivesItsSurfaceThroughTheService) {
    CComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(S_OK, device9->CreateOffscreenPlainSurface(8, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &surface, nullptr));
    CComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(S_OK, MFCreateDXSurfaceBuffer(__uuidof(IDirect3DSurface9), surface, FALSE, &buffer));
    CComPtr<IDirect3DSurface9> served;
    ASSERT_EQ(S_OK, MFGetService(buffer, MR_BUFFER_SERVICE, IID_PPV_ARGS(&served)));
    EXPECT_EQ(surface.p, served.p);
    CComPtr<IDirect3DSurface9> other;
    // The interface is one the buffer can serve, so it is the service identifier that is refused.
    EXPECT_EQ(E_NOINTERFACE, MFGetService(buffer, MFMediaType_Video, IID_PPV_ARGS(&other)));
    CComPtr<IMFDXGIBuffer> dxgi;
    EXPECT_EQ(E_NOINTERFACE, buffer->QueryInterface(IID_PPV_ARGS(&dxgi)));
    CComPtr<IMF2DBuffer> buffer2D;
    ASSERT_EQ(S_OK, buffer->QueryInterface(IID_PPV_ARGS(&buffer2D)));
    compat_d3d_pixels pixels{};
    ASSERT_EQ(S_OK, compat_d3d9_surface_pixels(surface, &pixels));
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(S_OK, buffer2D->Lock2D(&scanline0, &pitch));
    EXPECT_EQ(pixels.data, scanline0);
    EXPECT_EQ(LONG(pixels.planes[0].row_pitch), pitch);
    buffer2D->Unlock2D();
    DWORD max = 0;
    buffer->GetMaxLength(&max);
    // 8 x 2 pixels of 4 bytes: the length counts packed rows, whatever the surface's row pitch is.
    EXPECT_EQ(64u, max);
    // A memory buffer has no services.
    CComPtr<IMFMediaBuffer> memory;
    MFCreateMemoryBuffer(4, &memory);
    // The pointer is still null after the failed call above, so it can be passed again.
    EXPECT_EQ(E_NOINTERFACE, MFGetService(memory, MR_BUFFER_SERVICE, IID_PPV_ARGS(&other)));
    EXPECT_EQ(nullptr, other.p);
    EXPECT_EQ(E_POINTER, MFGetService(nullptr, MR_BUFFER_SERVICE, IID_PPV_ARGS(&other)));
}

TEST_F(SurfaceBuffers, VideoSampleFromASurfaceHoldsItsBuffer) {
    CComPtr<ID3D11Texture2D> texture = Texture(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
    CComPtr<IMFSample> sample;
    ASSERT_EQ(S_OK, MFCreateVideoSampleFromSurface(texture, &sample));
    DWORD count = 0;
    sample->GetBufferCount(&count);
    // The buffer is fetched by index next, so the test must stop if there is none.
    ASSERT_EQ(1u, count);
    CComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, &buffer);
    CComPtr<IMFDXGIBuffer> dxgi;
    EXPECT_EQ(S_OK, buffer->QueryInterface(IID_PPV_ARGS(&dxgi)));
}

}  // namespace
