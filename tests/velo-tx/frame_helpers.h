#pragma once
// Frames for the stream-bridge tests: NV12 textures, surfaces and host buffers filled with a
// byte pattern, media samples over them, and the checks that read them back.
#include <atlbase.h>
#include <compat_d3d.h>
#include <d3d11.h>
#include <d3d9.h>
#include <evr.h>
#include <mfapi.h>
#include <mfidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "framework/picturebuffer.h"
#include "framework/buffer.h"
#include "platform/refptr.h"

namespace velotest {

using ATL::CComPtr;

inline BYTE PatternByte(int plane, int y, int x, int seed = 0) {
    return static_cast<BYTE>(plane * 101 + y * 31 + x * 7 + seed * 13 + 5);
}

// Writes the pattern into NV12 rows: luma rows at `pitch`, chroma rows right after them.
inline void FillNV12(BYTE* data, int width, int height, int pitch, int seed = 0) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) data[size_t(y) * pitch + x] = PatternByte(0, y, x, seed);
    BYTE* chroma = data + size_t(height) * pitch;
    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < 2 * ((width + 1) / 2); ++x) chroma[size_t(y) * pitch + x] = PatternByte(1, y, x, seed);
}

// Pattern bytes that differ in the planes of Direct3D pixels (slice `slice`).
inline int CountWrong(const compat_d3d_pixels& pixels, UINT slice, int seed) {
    int wrong = 0;
    for (UINT p = 0; p < pixels.plane_count; ++p) {
        const compat_d3d_plane& plane = pixels.planes[p];
        const BYTE* base = pixels.data + size_t(slice) * pixels.slice_pitch + plane.offset;
        for (UINT y = 0; y < plane.height; ++y)
            for (UINT x = 0; x < plane.width * plane.bytes_per_sample; ++x)
                wrong += base[size_t(y) * plane.row_pitch + x] != PatternByte(p, y, x, seed);
    }
    return wrong;
}

inline void FillPixels(const compat_d3d_pixels& pixels, UINT slice, int seed) {
    for (UINT p = 0; p < pixels.plane_count; ++p) {
        const compat_d3d_plane& plane = pixels.planes[p];
        BYTE* base = pixels.data + size_t(slice) * pixels.slice_pitch + plane.offset;
        for (UINT y = 0; y < plane.height; ++y)
            for (UINT x = 0; x < plane.width * plane.bytes_per_sample; ++x)
                base[size_t(y) * plane.row_pitch + x] = PatternByte(p, y, x, seed);
    }
}

// Pattern bytes that differ in a host picture.
inline int CountWrong(neb::NEBPictureBuffer* picture, int seed) {
    int wrong = 0;
    for (int p = 0; p < picture->GetPlaneCount(); ++p) {
        void* memory = nullptr;
        if (picture->GetPlaneMemory(p, &memory) != neb::NEB_OK) return -1;
        const BYTE* base = static_cast<const BYTE*>(memory);
        // The frame's own bytes: planes may be wider than the frame.
        const int rowBytes = p == 0 ? picture->GetWidth() : 2 * ((picture->GetWidth() + 1) / 2);
        for (int y = 0; y < picture->GetPlaneHeight(p); ++y)
            for (int x = 0; x < rowBytes; ++x)
                wrong += base[size_t(y) * picture->GetPlaneHPitch(p) + x] != PatternByte(p, y, x, seed);
    }
    return wrong;
}

inline CComPtr<ID3D11Texture2D> NewTexture(ID3D11Device* device, UINT width, UINT height,
                                           DXGI_FORMAT format = DXGI_FORMAT_NV12, UINT arraySize = 1) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = arraySize;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    CComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(S_OK, device->CreateTexture2D(&desc, nullptr, &texture));
    return texture;
}

inline compat_d3d_pixels PixelsOf(ID3D11Texture2D* texture) {
    compat_d3d_pixels pixels{};
    EXPECT_EQ(S_OK, compat_d3d11_texture_pixels(texture, &pixels));
    return pixels;
}

inline compat_d3d_pixels PixelsOf(IDirect3DSurface9* surface) {
    compat_d3d_pixels pixels{};
    EXPECT_EQ(S_OK, compat_d3d9_surface_pixels(surface, &pixels));
    return pixels;
}

inline CComPtr<IDirect3DSurface9> NewSurface(IDirect3DDevice9* device, UINT width, UINT height,
                                             D3DFORMAT format = static_cast<D3DFORMAT>(0x3231564E)) {
    CComPtr<IDirect3DSurface9> surface;
    HANDLE shared = nullptr;
    EXPECT_EQ(S_OK, device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_DEFAULT, &surface, &shared));
    return surface;
}

inline CComPtr<IMFMediaBuffer> TextureBuffer(ID3D11Texture2D* texture, UINT slice = 0) {
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(S_OK, MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, slice, FALSE, &buffer));
    return buffer;
}

inline CComPtr<IMFMediaBuffer> SurfaceBuffer(IDirect3DSurface9* surface) {
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(S_OK, MFCreateDXSurfaceBuffer(__uuidof(IDirect3DSurface9), surface, FALSE, &buffer));
    return buffer;
}

// Bytes from the first row of an NV12 frame at `pitch` to the end of its last chroma row (which
// is 2 x ((width + 1) / 2) bytes wide, one more than an odd width).
inline uint64_t NV12Extent(int width, int height, int pitch) {
    const uint64_t chromaRows = (uint64_t(height) + 1) / 2;
    return uint64_t(pitch) * (uint64_t(height) + chromaRows - 1) + std::max(2 * ((width + 1) / 2), width);
}

// A host buffer of `size` bytes holding an NV12 frame at `pitch` (when every byte the fill writes
// lies inside it).
inline CComPtr<IMFMediaBuffer> HostBuffer(int width, int height, int pitch, DWORD size, int seed = 0) {
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(size, &buffer));
    BYTE* data = nullptr;
    EXPECT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
    std::memset(data, 0xEE, size);
    if (pitch > 0 && width > 0 && height > 0 && uint64_t(pitch) * (height + (height + 1) / 2) <= size &&
        NV12Extent(width, height, pitch) <= size)
        FillNV12(data, width, height, pitch, seed);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    return buffer;
}

// The texture behind a sample's first buffer (null, with a failure, when it has none).
inline CComPtr<ID3D11Texture2D> TextureOf(IMFSample* sample) {
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    CComPtr<IMFDXGIBuffer> dxgi;
    CComPtr<ID3D11Texture2D> texture;
    if (buffer) buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi));
    if (dxgi) dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    EXPECT_TRUE(texture);
    return texture;
}

inline CComPtr<IMFSample> SampleOf(IMFMediaBuffer* buffer) {
    CComPtr<IMFSample> sample;
    EXPECT_EQ(S_OK, MFCreateSample(&sample));
    if (buffer) {
        EXPECT_EQ(S_OK, sample->AddBuffer(buffer));
    }
    return sample;
}

// A host buffer with rows, as a capture device hands out: `rows` rows of `pitch` bytes, the
// first row at the start. Lock2D can be made to fail.
class Host2DBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
public:
    Host2DBuffer(LONG pitch, DWORD rows) : m_bytes(size_t(pitch < 0 ? -pitch : pitch) * rows, 0xEE), m_pitch(pitch) {}
    BYTE* Data() { return m_bytes.data(); }
    HRESULT lock2DResult = S_OK;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --m_refs;
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IMFMediaBuffer))) {
            *object = static_cast<IMFMediaBuffer*>(this);
        } else if (IsEqualIID(riid, __uuidof(IMF2DBuffer))) {
            *object = static_cast<IMF2DBuffer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        *data = m_bytes.data();
        if (maxLength) *maxLength = static_cast<DWORD>(m_bytes.size());
        if (currentLength) *currentLength = static_cast<DWORD>(m_bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override { return GetMaxLength(length); }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
        *length = static_cast<DWORD>(m_bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
        if (FAILED(lock2DResult)) return lock2DResult;
        ++locks;
        *scanline0 = m_pitch < 0 ? m_bytes.data() + m_bytes.size() + m_pitch : m_bytes.data();
        *pitch = m_pitch;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock2D() override {
        --locks;
        return S_OK;
    }
    int locks = 0;

private:
    ~Host2DBuffer() = default;
    std::vector<BYTE> m_bytes;
    LONG m_pitch;
    std::atomic<ULONG> m_refs{0};
};

}  // namespace velotest
