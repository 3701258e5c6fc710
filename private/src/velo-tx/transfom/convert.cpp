// Sample and picture conversions; see convert.h.
#include "convert.h"

#include <atlbase.h>
#include <mfapi.h>

#include <algorithm>
#include <cstring>

#include "framework/picturebuffer.h"
#include "framework/resources.h"
#include "platform/refptr.h"

using ATL::CComPtr;
using namespace neb;

namespace {

#ifndef NEB_BUILD_STORE
const uint32_t kD3DFormatNV12 = 0x3231564E;  // 'NV12'
const uint32_t kD3DFormatYUY2 = 0x32595559;  // 'YUY2'
#endif  // NEB_BUILD_STORE

// Bytes of one row of an NV12 frame of `width` pixels: the luma row, or the chroma row of
// interleaved pairs, one pair for every two pixels begun.
uint64_t NV12RowBytes(int32_t width, int32_t plane) {
    return plane == 0 ? uint64_t(width) : 2 * ((uint64_t(width) + 1) / 2);
}

#ifndef NEB_BUILD_STORE
// The buffer's Direct3D 9 surface, as MFGetService(MR_BUFFER_SERVICE) gives it; S_OK with a
// surface, an error (and null) for a buffer without one.
HRESULT GetBufferSurface(IMFMediaBuffer* buffer, IDirect3DSurface9** surface) {
    *surface = nullptr;
    CComPtr<IMFGetService> services;
    HRESULT hr = buffer->QueryInterface(__uuidof(IMFGetService), reinterpret_cast<void**>(&services));
    if (FAILED(hr)) return hr;
    return services->GetService(MR_BUFFER_SERVICE, __uuidof(IDirect3DSurface9), reinterpret_cast<void**>(surface));
}
#endif  // NEB_BUILD_STORE

// Width and height of the frame inside a texture or surface of the given size: 0 takes the
// object's own; a negative size or one beyond the object is refused.
HRESULT FrameSize(UINT objectWidth, UINT objectHeight, int32_t* width, int32_t* height) {
    if (*width == 0) *width = static_cast<int32_t>(objectWidth);
    if (*height == 0) *height = static_cast<int32_t>(objectHeight);
    if (*width <= 0 || *height <= 0 || static_cast<UINT>(*width) > objectWidth ||
        static_cast<UINT>(*height) > objectHeight)
        return E_INVALIDARG;
    return S_OK;
}

// A picture without memory of that format and geometry, for a Direct3D object to be attached.
HRESULT AllocWrapper(NEBPipeline* pipeline, int32_t format, int32_t width, int32_t height, UINT hpitch, UINT vpitch,
                     NEBRefPtr<NEBPictureBuffer>& picture) {
    NEBRefPtr<NEBBufferCache> cache = pipeline->GetBufferCache();
    if (!cache) return E_FAIL;
    RETURN_IF_FAILED(ToHRESULT(cache->AllocPictureBuffer(NEBMT_UNKNOWN, static_cast<NEB_PICTURE_FORMAT>(format), width,
                                                         height, static_cast<int32_t>(hpitch),
                                                         static_cast<int32_t>(vpitch), &picture)));
    return picture ? S_OK : E_FAIL;
}

// The picture shares the object: it is destroyed at its last release, never kept for reuse.
HRESULT AttachObject(NEBPictureBuffer* picture, int32_t frameType, NEB_MEMORY_TYPE type, void* object,
                     NEBBuffer** out) {
    picture->SetFrameType(static_cast<NEB_FRAME_TYPE>(frameType));
    NEBRefPtr<NEBBuffer> buffer(picture);
    if (!buffer) return E_FAIL;
    const NEB_ERROR attached = buffer->Attach(type, buffer->GetSize(), object);
    buffer->SetReusable(false);
    RETURN_IF_FAILED(ToHRESULT(attached));
    *out = buffer.Detach();
    return S_OK;
}

HRESULT WrapTexture(NEBPipeline* pipeline, IMFDXGIBuffer* dxgi, int32_t frameType, int32_t width, int32_t height,
                    NEBBuffer** out) {
    UINT index = 0;
    RETURN_IF_FAILED(dxgi->GetSubresourceIndex(&index));
    CComPtr<ID3D11Texture2D> texture;
    RETURN_IF_FAILED(dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)));
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    RETURN_IF_FAILED(FrameSize(desc.Width, desc.Height, &width, &height));
    const int32_t format = DXGIFormatToNEBFormat(desc.Format);
    RETURN_IF_FAILED(format == -1 ? E_INVALIDARG : S_OK);
    NEBRefPtr<NEBPictureBuffer> picture;
    RETURN_IF_FAILED(AllocWrapper(pipeline, format, width, height, desc.Width, desc.Height, picture));
    texture->SetPrivateData(VT_TEXTURE_SUBRESOURCE_INDEX, sizeof(index), &index);
    return AttachObject(picture, frameType, NEBMT_SURFACEDX11, static_cast<ID3D11Texture2D*>(texture), out);
}

#ifndef NEB_BUILD_STORE
HRESULT WrapSurface(NEBPipeline* pipeline, IDirect3DSurface9* surface, int32_t frameType, int32_t width,
                    int32_t height, NEBBuffer** out) {
    D3DSURFACE_DESC desc{};
    RETURN_IF_FAILED(surface->GetDesc(&desc));
    RETURN_IF_FAILED(FrameSize(desc.Width, desc.Height, &width, &height));
    NEBRefPtr<NEBPictureBuffer> picture;
    RETURN_IF_FAILED(AllocWrapper(pipeline, D3DFormatToNEBFormat(desc.Format), width, height, desc.Width,
                                  desc.Height, picture));
    return AttachObject(picture, frameType, NEBMT_SURFACEDX9, surface, out);
}
#endif  // NEB_BUILD_STORE

// How host rows become a picture: HostMemoryToNEBPicture, or HostMemoryToNEBImages.
using HostFill = HRESULT (*)(NEBPipeline*, int32_t, int32_t, const BYTE*, int32_t, uint64_t, NEBBuffer**);

HRESULT HostMemoryToNEBImages(NEBPipeline* pipeline, int32_t width, int32_t height, const BYTE* source, int32_t pitch,
                              uint64_t size, NEBBuffer** out);
HRESULT ToPicture(NEBPipeline* pipeline, IMFMediaBuffer* buffer, NEBBuffer** picture, int32_t frameType, int32_t width,
                  int32_t height, int32_t stride, HostFill fill);

// Bytes of an NV12 frame of that size packed without padding, as a buffer with rows counts its
// current length (the frame's contiguous form).
uint64_t ContiguousNV12Bytes(int32_t width, int32_t height) {
    return uint64_t(width) * uint64_t(height) + NV12RowBytes(width, 1) * ((uint64_t(height) + 1) / 2);
}

// A buffer with rows holds a frame when its current length says the host wrote a whole frame:
// a pooled buffer keeps its rows (and an older frame's bytes) whatever its current length.
HRESULT CheckRowsWritten(IMFMediaBuffer* buffer, int32_t width, int32_t height) {
    DWORD current = 0;
    if (width <= 0 || height <= 0 || FAILED(buffer->GetCurrentLength(&current))) return E_INVALIDARG;
    return uint64_t(current) < ContiguousNV12Bytes(width, height) ? E_INVALIDARG : S_OK;
}

// A host buffer with rows (IMF2DBuffer). The rows are walked within the media buffer's maximum
// length, counted from the first row (its rows and their padding are all there, whatever the
// current length counts), so a bottom-up layout (negative pitch) cannot be bounded and is
// refused like any other walk out of the buffer.
HRESULT CopyHost2D(NEBPipeline* pipeline, IMFMediaBuffer* buffer, IMF2DBuffer* buffer2D, int32_t width,
                   int32_t height, HostFill fill, NEBBuffer** out) {
    const HRESULT written = CheckRowsWritten(buffer, width, height);
    if (FAILED(written)) return written;
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    if (FAILED(buffer2D->Lock2D(&scanline0, &pitch))) return E_INVALIDARG;
    DWORD length = 0;
    HRESULT hr = buffer->GetMaxLength(&length);
    if (SUCCEEDED(hr)) hr = fill(pipeline, width, height, scanline0, pitch, length, out);
    buffer2D->Unlock2D();
    return hr;
}

// A plain buffer: only its current length holds the host's bytes; past it lies whatever the
// buffer held before.
HRESULT CopyHost1D(NEBPipeline* pipeline, IMFMediaBuffer* buffer, int32_t width, int32_t height, int32_t stride,
                   HostFill fill, NEBBuffer** out) {
    BYTE* data = nullptr;
    DWORD maxLength = 0, current = 0;
    const HRESULT locked = buffer->Lock(&data, &maxLength, &current);
    if (FAILED(locked)) return locked;
    const HRESULT hr = fill(pipeline, width, height, data, stride, std::min(current, maxLength), out);
    buffer->Unlock();
    return hr;
}

void SetFrameTypeOf(NEBBuffer* buffer, int32_t frameType) {
    NEBRefPtr<NEBPictureBuffer> picture(buffer);
    if (picture) picture->SetFrameType(static_cast<NEB_FRAME_TYPE>(frameType));
}

// Copy through OpenCL: the destination buffer's texture or surface wrapped as a picture and
// mapped as OpenCL images, then the picture copy.
HRESULT CopyThroughOpenCL(NEBPipeline* pipeline, NEBBuffer* source, IMFMediaBuffer* destination,
                          NEBPerformanceCounter* counter) {
    NEBRefPtr<NEBBuffer> target;
    {
        NEBPerformanceScope scope(counter, L"Convert");
        RETURN_IF_FAILED(MFBufferToNEBBuffer(pipeline, destination, &target, 0, 0, 0, 0));
        void* images = nullptr;
        RETURN_IF_FAILED(ToHRESULT(target->GetMemory(NEBMT_IMAGEOPENCL, &images)));
    }
    NEBPerformanceScope scope(counter, L"Copy");
    return ToHRESULT(source->Copy(target));
}

bool HasImageConversion(NEBResources* resources) {
    NEBOpenCLImageFunctions* functions = resources->GetImageFunctions();
    return functions && functions->clConvertImageZRV != nullptr;
}

// CopyResource between two textures of one size, format and slice count. S_OK when copied,
// E_INVALIDARG for a mismatch, another error when a step failed.
HRESULT CopyTexture(NEBBuffer* source, IMFMediaBuffer* destination) {
    void* memory = nullptr;
    RETURN_IF_FAILED(ToHRESULT(source->GetMemory(NEBMT_SURFACEDX11, &memory)));
    CComPtr<ID3D11Texture2D> from;
    from.Attach(static_cast<ID3D11Texture2D*>(memory));
    D3D11_TEXTURE2D_DESC fromDesc{};
    from->GetDesc(&fromDesc);
    CComPtr<IMFDXGIBuffer> dxgi;
    RETURN_IF_FAILED(destination->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi)));
    UINT index = 0;
    RETURN_IF_FAILED(dxgi->GetSubresourceIndex(&index));
    CComPtr<ID3D11Texture2D> to;
    RETURN_IF_FAILED(dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&to)));
    D3D11_TEXTURE2D_DESC toDesc{};
    if (to) to->GetDesc(&toDesc);
    // A whole-resource copy between textures of another size, format or slice count would copy
    // nothing or the wrong slices.
    if (!to || toDesc.Width != fromDesc.Width || toDesc.Height != fromDesc.Height ||
        toDesc.Format != fromDesc.Format || toDesc.ArraySize != fromDesc.ArraySize)
        return E_INVALIDARG;
    CComPtr<ID3D11Device> device;
    from->GetDevice(&device);
    CComPtr<ID3D11DeviceContext> context;
    if (device) device->GetImmediateContext(&context);
    if (!context) return E_FAIL;
    context->CopyResource(to, from);
    return S_OK;
}

#ifndef NEB_BUILD_STORE
HRESULT StretchSurface(NEBBuffer* source, IMFMediaBuffer* destination) {
    void* memory = nullptr;
    RETURN_IF_FAILED(ToHRESULT(source->GetMemory(NEBMT_SURFACEDX9, &memory)));
    CComPtr<IDirect3DSurface9> from;
    from.Attach(static_cast<IDirect3DSurface9*>(memory));
    CComPtr<IDirect3DSurface9> to;
    RETURN_IF_FAILED(GetBufferSurface(destination, &to));
    CComPtr<IDirect3DDevice9> device;
    RETURN_IF_FAILED(from->GetDevice(&device));
    D3DSURFACE_DESC fromDesc{}, toDesc{};
    from->GetDesc(&fromDesc);
    to->GetDesc(&toDesc);
    const RECT fromRect = {0, 0, static_cast<LONG>(fromDesc.Width), static_cast<LONG>(fromDesc.Height)};
    const RECT toRect = {0, 0, static_cast<LONG>(toDesc.Width), static_cast<LONG>(toDesc.Height)};
    return device->StretchRect(from, &fromRect, to, &toRect, D3DTEXF_NONE);
}
#endif  // NEB_BUILD_STORE

}  // namespace

#ifndef NEB_BUILD_STORE
int32_t D3DFormatToNEBFormat(D3DFORMAT format) {
    switch (static_cast<uint32_t>(format)) {
        case kD3DFormatNV12: return NEBPF_NV12;
        case uint32_t(D3DFMT_A8R8G8B8): return NEBPF_BGRA;
        case uint32_t(D3DFMT_R8G8B8): return NEBPF_RGB;
        case kD3DFormatYUY2: return NEBPF_YUYV422;
        default: return -1;
    }
}
#endif  // NEB_BUILD_STORE

int32_t DXGIFormatToNEBFormat(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_NV12: return NEBPF_NV12;
        case DXGI_FORMAT_B8G8R8A8_UNORM: return NEBPF_BGRA;
        case DXGI_FORMAT_YUY2: return NEBPF_YUYV422;
        default: return -1;
    }
}

HRESULT CheckMFBufferDevice(NEBPipeline* pipeline, IMFMediaBuffer* buffer) {
    if (!pipeline || !buffer) return E_INVALIDARG;
    NEBRefPtr<NEBResources> resources = pipeline->GetResources();
    if (!resources) return E_FAIL;
    CComPtr<IMFDXGIBuffer> dxgi;
    if (SUCCEEDED(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi)))) {
        if (!resources->IsDX11Initialized()) return E_FAIL;
        CComPtr<ID3D11Texture2D> texture;
        RETURN_IF_FAILED(dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)));
        CComPtr<ID3D11Device> device;
        texture->GetDevice(&device);
        CComPtr<ID3D11Device> own;
        resources->GetDX11(&own);
        return device && device == own ? S_OK : E_FAIL;
    }
#ifdef NEB_BUILD_STORE
    return S_OK;  // host memory
#else
    CComPtr<IDirect3DSurface9> surface;
    if (FAILED(GetBufferSurface(buffer, &surface)) || !surface) return S_OK;  // host memory
    if (!resources->IsDX9Initialized()) return E_FAIL;
    CComPtr<IDirect3DDevice9> device;
    RETURN_IF_FAILED(surface->GetDevice(&device));
    CComPtr<IDirect3DDevice9> own;
    resources->GetDX9(&own);
    return device && device == own ? S_OK : E_FAIL;
#endif
}

HRESULT MFBufferToNEBBuffer(NEBPipeline* pipeline, IMFMediaBuffer* buffer, NEBBuffer** picture, int32_t frameType,
                            int32_t width, int32_t height, int32_t stride) {
    return ToPicture(pipeline, buffer, picture, frameType, width, height, stride, HostMemoryToNEBPicture);
}

HRESULT MFBufferToNEBImagePicture(NEBPipeline* pipeline, IMFMediaBuffer* buffer, NEBBuffer** picture,
                                  int32_t frameType, int32_t width, int32_t height, int32_t stride) {
    return ToPicture(pipeline, buffer, picture, frameType, width, height, stride, HostMemoryToNEBImages);
}

namespace {

HRESULT ToPicture(NEBPipeline* pipeline, IMFMediaBuffer* buffer, NEBBuffer** picture, int32_t frameType, int32_t width,
                  int32_t height, int32_t stride, HostFill fill) {
    if (!pipeline || !buffer || !picture) return E_INVALIDARG;
    NEBRefPtr<NEBResources> resources = pipeline->GetResources();
    if (!resources) return E_FAIL;
    *picture = nullptr;
    HRESULT hr = E_INVALIDARG;
    if (resources->IsDX11Initialized()) {
        CComPtr<IMFDXGIBuffer> dxgi;
        if (SUCCEEDED(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi))))
            return WrapTexture(pipeline, dxgi, frameType, width, height, picture);
    }
#ifndef NEB_BUILD_STORE
    if (resources->IsDX9Initialized()) {
        CComPtr<IDirect3DSurface9> surface;
        if (SUCCEEDED(GetBufferSurface(buffer, &surface)) && surface)
            return WrapSurface(pipeline, surface, frameType, width, height, picture);
    }
#endif
    CComPtr<IMF2DBuffer> buffer2D;
    if (SUCCEEDED(buffer->QueryInterface(__uuidof(IMF2DBuffer), reinterpret_cast<void**>(&buffer2D)))) {
        hr = CopyHost2D(pipeline, buffer, buffer2D, width, height, fill, picture);
    } else {
        hr = CopyHost1D(pipeline, buffer, width, height, stride, fill, picture);
    }
    if (SUCCEEDED(hr)) SetFrameTypeOf(*picture, frameType);
    return hr;
}

}  // namespace

HRESULT CheckHostFrame(int32_t width, int32_t height, int32_t pitch, uint64_t size) {
    if (width <= 0 || height <= 0 || pitch <= 0) return E_INVALIDARG;
    // Every row, luma or chroma, must fit in one pitch.
    for (int32_t plane = 0; plane < 2; ++plane) {
        if (NV12RowBytes(width, plane) > uint64_t(pitch)) return E_INVALIDARG;
    }
    // The frame must fill whole rows of the buffer: luma rows, then ceil(height/2) chroma rows.
    if (size < uint64_t(pitch) * (uint64_t(height) + (uint64_t(height) + 1) / 2)) return E_INVALIDARG;
    return S_OK;
}

HRESULT CheckHostFrame(IMFMediaBuffer* buffer, int32_t width, int32_t height, int32_t stride) {
    if (!buffer) return E_INVALIDARG;
    // Textures and surfaces carry their own geometry.
    CComPtr<IMFDXGIBuffer> dxgi;
    if (SUCCEEDED(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi)))) return S_OK;
#ifndef NEB_BUILD_STORE
    CComPtr<IDirect3DSurface9> surface;
    if (SUCCEEDED(GetBufferSurface(buffer, &surface)) && surface) return S_OK;
#endif
    CComPtr<IMF2DBuffer> buffer2D;
    if (FAILED(buffer->QueryInterface(__uuidof(IMF2DBuffer), reinterpret_cast<void**>(&buffer2D)))) {
        DWORD current = 0, maxLength = 0;
        if (FAILED(buffer->GetCurrentLength(&current)) || FAILED(buffer->GetMaxLength(&maxLength)))
            return E_INVALIDARG;
        return CheckHostFrame(width, height, stride, std::min(current, maxLength));
    }
    if (FAILED(CheckRowsWritten(buffer, width, height))) return E_INVALIDARG;
    DWORD length = 0;
    if (FAILED(buffer->GetMaxLength(&length))) return E_INVALIDARG;
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    if (FAILED(buffer2D->Lock2D(&scanline0, &pitch))) return E_INVALIDARG;
    buffer2D->Unlock2D();
    return CheckHostFrame(width, height, pitch, length);
}

HRESULT HostMemoryToNEBPicture(NEBPipeline* pipeline, int32_t width, int32_t height, const BYTE* source,
                               int32_t pitch, uint64_t size, NEBBuffer** out) {
    if (!pipeline || !source || !out) return E_INVALIDARG;
    const HRESULT fits = CheckHostFrame(width, height, pitch, size);
    if (FAILED(fits)) return fits;
    NEBRefPtr<NEBBufferCache> cache = pipeline->GetBufferCache();
    if (!cache) return E_FAIL;
    NEBRefPtr<NEBPictureBuffer> picture;
    RETURN_IF_FAILED(ToHRESULT(cache->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, width, height, 0, 0, &picture)));
    if (!picture || picture->GetPlaneCount() != 2) return E_FAIL;
    // Rows are the frame's own bytes: the picture's planes may be wider (NV12 plane widths round
    // up to whole 4-byte texels), but a host row holds only what the frame's width needs.
    const BYTE* from = source;
    for (int32_t plane = 0; plane < 2; ++plane) {
        void* memory = nullptr;
        RETURN_IF_FAILED(ToHRESULT(picture->GetPlaneMemory(plane, &memory)));
        BYTE* to = static_cast<BYTE*>(memory);
        const size_t rowBytes = NV12RowBytes(width, plane);
        const int32_t toPitch = picture->GetPlaneHPitch(plane);
        for (int32_t row = 0; row < picture->GetPlaneHeight(plane); ++row) {
            std::memcpy(to, from, rowBytes);
            to += toPitch;
            from += pitch;
        }
    }
    NEBRefPtr<NEBBuffer> buffer(picture);
    if (!buffer) return E_FAIL;
    *out = buffer.Detach();
    return S_OK;
}

namespace {

// The rows of a host NV12 frame written straight into a new picture's OpenCL plane images at the
// frame's own pitch: no host picture stands between the sample and the device. Each row moves the
// frame's own bytes (never the plane's rounded width, which the pitch need not hold). The planes'
// writes are queued back to back and waited for once, with the last one: the sample's memory is
// only lent until its buffer is unlocked. Without an OpenCL queue the frame goes into a host
// picture as before.
HRESULT HostMemoryToNEBImages(NEBPipeline* pipeline, int32_t width, int32_t height, const BYTE* source, int32_t pitch,
                              uint64_t size, NEBBuffer** out) {
    if (!pipeline || !source || !out) return E_INVALIDARG;
    const HRESULT fits = CheckHostFrame(width, height, pitch, size);
    if (FAILED(fits)) return fits;
    NEBRefPtr<NEBResources> resources = pipeline->GetResources();
    cl_command_queue queue = nullptr;
    if (!resources || resources->GetOpenCLCommandQueue(&queue) != NEB_OK || !queue)
        return HostMemoryToNEBPicture(pipeline, width, height, source, pitch, size, out);
    NEBRefPtr<NEBBufferCache> cache = pipeline->GetBufferCache();
    if (!cache) return E_FAIL;
    NEBRefPtr<NEBPictureBuffer> picture;
    RETURN_IF_FAILED(
        ToHRESULT(cache->AllocPictureBuffer(NEBMT_IMAGEOPENCL, NEBPF_NV12, width, height, 0, 0, &picture)));
    if (!picture || picture->GetPlaneCount() != 2) return E_FAIL;
    // Geometry first, so that nothing is queued for a picture that cannot take the frame.
    cl_mem images[2] = {};
    size_t regions[2][3] = {};
    for (int32_t plane = 0; plane < 2; ++plane) {
        void* memory = nullptr;
        RETURN_IF_FAILED(ToHRESULT(picture->GetPlaneMemory(plane, &memory)));
        images[plane] = static_cast<cl_mem>(memory);
        size_t imageWidth = 0, imageHeight = 0, element = 0;
        if (!images[plane] ||
            clGetImageInfo(images[plane], CL_IMAGE_WIDTH, sizeof(imageWidth), &imageWidth, nullptr) != CL_SUCCESS ||
            clGetImageInfo(images[plane], CL_IMAGE_HEIGHT, sizeof(imageHeight), &imageHeight, nullptr) != CL_SUCCESS ||
            clGetImageInfo(images[plane], CL_IMAGE_ELEMENT_SIZE, sizeof(element), &element, nullptr) != CL_SUCCESS ||
            element == 0)
            return E_FAIL;
        const uint64_t rowBytes = NV12RowBytes(width, plane);
        const size_t texels = static_cast<size_t>(rowBytes / element);
        const size_t rows = static_cast<size_t>(std::max(0, picture->GetPlaneHeight(plane)));
        if (rowBytes % element != 0 || texels > imageWidth || rows > imageHeight) return E_FAIL;
        regions[plane][0] = texels;
        regions[plane][1] = rows;
        regions[plane][2] = 1;
    }
    const size_t origin[3] = {0, 0, 0};
    const BYTE* from = source;
    cl_int status = CL_SUCCESS;
    bool queued = false;
    for (int32_t plane = 0; plane < 2 && status == CL_SUCCESS; ++plane) {
        const cl_bool last = plane == 1 ? CL_TRUE : CL_FALSE;
        status = clEnqueueWriteImage(queue, images[plane], last, origin, regions[plane], size_t(pitch), 0, from, 0,
                                     nullptr, nullptr);
        queued = queued || (status == CL_SUCCESS && !last);
        from += size_t(pitch) * regions[plane][1];
    }
    // A failed write must not leave an earlier one reading the sample after it is unlocked.
    if (status != CL_SUCCESS && queued) clFinish(queue);
    if (status != CL_SUCCESS) return E_FAIL;
    NEBRefPtr<NEBBuffer> buffer(picture);
    if (!buffer) return E_FAIL;
    *out = buffer.Detach();
    return S_OK;
}

}  // namespace

HRESULT NEBBufferCopyToMFSample(NEBPipeline* pipeline, NEBBuffer* source, IMFSample* sample,
                                NEBPerformanceCounter* counter) {
    if (!pipeline || !source || !sample) return E_INVALIDARG;
    CComPtr<IMFMediaBuffer> destination;
    if (FAILED(sample->GetBufferByIndex(0, &destination)) || !destination) return E_INVALIDARG;
    if (FAILED(CheckMFBufferDevice(pipeline, destination))) return E_FAIL;
    NEBRefPtr<NEBResources> resources = pipeline->GetResources();
    if (!resources) return E_FAIL;
    HRESULT hr = E_FAIL;
    if (resources->IsDX11Initialized()) {
        NEBOpenCLDX11Functions* sharing = resources->GetDX11InteropFunctions();
        if (sharing && sharing->IsLoaded() && HasImageConversion(resources)) {
            hr = CopyThroughOpenCL(pipeline, source, destination, counter);
        } else {
            hr = CopyTexture(source, destination);
        }
        // Done: a Direct3D 9 pass over a texture's buffer could only fail or copy again.
        if (SUCCEEDED(hr)) return hr;
    }
#ifndef NEB_BUILD_STORE
    if (resources->IsDX9Initialized()) {
        NEBOpenCLDX9Functions* sharing = resources->GetDX9InteropFunctions();
        if (sharing && sharing->IsLoaded() && HasImageConversion(resources)) {
            hr = CopyThroughOpenCL(pipeline, source, destination, counter);
        } else {
            hr = StretchSurface(source, destination);
        }
    }
#endif
    return hr;
}
