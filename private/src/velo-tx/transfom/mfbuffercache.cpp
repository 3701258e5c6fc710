/*
 * Recycles output video samples so that the transform need not allocate a surface or buffer for
 * each frame. GetSample hands out an idle sample or builds a new one around a Direct3D 11 texture,
 * a Direct3D 9 surface or plain memory, whichever the device holder supports. TrackSample makes
 * the pool the sample's allocator callback, so a sample released by its last user comes back
 * through Invoke and may join the idle list again. IsSampleUsable guards both ends of that loop,
 * because the format or device can change while samples are out. One recursive mutex covers the
 * format, the limit, the holder and the idle list.
 */
#include "mfbuffercache.h"

#include <atlcoremodule.h>
#include <cguid.h>
#include <evr.h>

#include <new>

#include "devicemanagerholder.h"
#include "mfplatformapi.h"

using ATL::CComPtr;

namespace {

// The video subtype base with a first field of 0: the subtype of a pool that has none yet.
DEFINE_GUID(kNoSubtype, 0x00000000, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

// Limits the idle samples kept, not the samples in circulation: GetSample goes on creating while
// the list is empty.
constexpr UINT32 kDefaultMaxSamples = 8;

#ifndef NEB_BUILD_STORE
// Direct3D 9 identifies these YUV layouts by their four-character codes, so the codes are cast to
// the enum.
constexpr D3DFORMAT kD3DFormatNV12 = D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2'));
constexpr D3DFORMAT kD3DFormatYUY2 = D3DFORMAT(MAKEFOURCC('Y', 'U', 'Y', '2'));
#endif  // NEB_BUILD_STORE

// Sets a buffer's current length to its maximum length when that is not 0.
void FillLength(IMFMediaBuffer* buffer) {
    // A buffer made over a surface does not report its picture as valid data until its current
    // length is set. Failures are ignored here, and the sample is still handed out.
    DWORD maxLength = 0;
    if (SUCCEEDED(buffer->GetMaxLength(&maxLength)) && maxLength != 0) buffer->SetCurrentLength(maxLength);
}

}  // namespace

// The object comes back with a reference count of 0, so the caller must AddRef it before anything
// can Release it. For the same reason a failed construction is deleted directly.
HRESULT MFBufferCache::Create(MFBufferCache** cache) {
    if (!cache) return E_POINTER;
    *cache = nullptr;
    MFBufferCache* created = new (std::nothrow) MFBufferCache();
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = created->FinalConstruct();
    if (FAILED(hr)) {
        delete created;
        return hr;
    }
    *cache = created;
    return S_OK;
}

// The pool outlives the transform while the host holds samples it tracks, and its code runs when
// the host lets the last of them go: it keeps the library's module loaded while it lives.
MFBufferCache::MFBufferCache()
    : m_refCount(0),
      m_holder(nullptr),
      m_width(0),
      m_height(0),
      m_subtype(kNoSubtype),
      m_maxSamples(kDefaultMaxSamples) {
    ATL::AtlModuleLock();
}

MFBufferCache::~MFBufferCache() { ATL::AtlModuleUnlock(); }

HRESULT MFBufferCache::FinalConstruct() { return Flush(); }

void MFBufferCache::FinalRelease() { Flush(); }

HRESULT MFBufferCache::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    // IUnknown always resolves to the IMFBufferCache base, which keeps the object's COM identity
    // one and the same pointer whichever interface is asked.
    if (riid == __uuidof(IMFAsyncCallback)) {
        *object = static_cast<IMFAsyncCallback*>(this);
    } else if (riid == __uuidof(IMFBufferCache) || riid == __uuidof(IUnknown)) {
        *object = static_cast<IMFBufferCache*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG MFBufferCache::AddRef() { return ++m_refCount; }

ULONG MFBufferCache::Release() {
    // The count is copied to a local because no member may be touched after the delete.
    const ULONG count = --m_refCount;
    if (count == 0) {
        FinalRelease();
        delete this;
    }
    return count;
}

UINT32 MFBufferCache::GetMaxSamples() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_maxSamples;
}

// A lower limit does not trim the list. With 8 idle samples and a new limit of 4, all 8 stay, and
// returned samples are dropped until fewer than 4 are idle. A limit of 0 keeps no returned sample.
HRESULT MFBufferCache::SetMaxSamples(UINT32 count) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_maxSamples = count;
    return S_OK;
}

// A zero size or GUID_NULL leaves that part of the format as it is: (0, 0, NV12) on a 1920x1080
// pool changes the subtype alone. Samples still out are not touched here; they fail the check in
// IsSampleUsable when they return.
HRESULT MFBufferCache::SetFormat(UINT32 width, UINT32 height, REFGUID subtype) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bool changed = false;
    if (width != 0 && width != m_width) {
        m_width = width;
        changed = true;
    }
    if (height != 0 && height != m_height) {
        m_height = height;
        changed = true;
    }
    if (subtype != GUID_NULL && subtype != m_subtype) {
        m_subtype = subtype;
        changed = true;
    }
    // Flush takes m_lock again on this thread, which only a recursive mutex allows.
    if (changed) Flush();
    return S_OK;
}

// A null holder detaches the pool: GetSample then fails. Replacing one holder by another keeps the
// idle list, and samples of a different device are weeded out when GetSample checks them.
HRESULT MFBufferCache::SetDeviceManagerHolder(DeviceManagerHolder* holder) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_holder = holder;
    if (!holder) m_idle.clear();  // their devices belong to the holder that goes away
    return S_OK;
}

// The oldest idle sample that still fits the format and device, else a new one.
HRESULT MFBufferCache::GetSample(IMFSample** sample) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_holder) return E_FAIL;  // detached: the transform is gone
    CComPtr<IMFSample> chosen;
    HRESULT hr = S_OK;
    // Each pass either leaves the loop or removes one idle sample, so it ends at the latest when
    // the list is empty and a sample has to be created.
    for (;;) {
        if (m_idle.empty()) {
            // Direct3D 11 comes first when the holder has both kinds of manager; plain memory is
            // used only without either.
            if (m_holder->HasDX11Manager()) {
                hr = CreateDX11Sample(&chosen);
#ifndef NEB_BUILD_STORE
            } else if (m_holder->HasDX9Manager()) {
                hr = CreateDX9Sample(&chosen);
#endif
            } else {
                hr = CreateMemorySample(&chosen);
            }
            break;
        }
        // Taken off the list before the check, so a stale sample is released at the end of this
        // pass instead of being met again.
        CComPtr<IMFSample> oldest = m_idle.front();
        m_idle.pop_front();
        if (IsSampleUsable(oldest) == S_OK) {
            chosen = oldest;
            break;
        }
    }
    if (SUCCEEDED(hr) && chosen) *sample = chosen.Detach();
    return hr;
}

// GetSample does not do this itself: a sample that is never tracked is simply destroyed on its
// last release and does not return to the pool.
HRESULT MFBufferCache::TrackSample(IMFSample* sample) {
    if (!sample) return E_INVALIDARG;
    CComPtr<IMFTrackedSample> tracked;
    if (FAILED(sample->QueryInterface(__uuidof(IMFTrackedSample), reinterpret_cast<void**>(&tracked)))) {
        return E_INVALIDARG;
    }
    return tracked->SetAllocator(static_cast<IMFAsyncCallback*>(this), nullptr);
}

// Reaches idle samples only; those in use elsewhere stay valid for their users.
HRESULT MFBufferCache::Flush() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_idle.clear();
    return S_OK;
}

// Lets a caller hold the pool's state steady over several calls, such as SetFormat followed by
// GetSample. The mutex is recursive, so those calls do not block on the same thread, but each Lock
// needs its own Unlock.
void MFBufferCache::Lock() { m_lock.lock(); }

void MFBufferCache::Unlock() { m_lock.unlock(); }

HRESULT MFBufferCache::GetParameters(DWORD*, DWORD*) { return S_OK; }

// Keeps a returned sample when there is room and it still fits; a detached pool keeps none.
HRESULT MFBufferCache::Invoke(IMFAsyncResult* result) {
    if (!result) return S_OK;
    CComPtr<IUnknown> object;
    CComPtr<IMFSample> sample;
    // The async result carries the returning sample as its object. Anything else is ignored with
    // S_OK, since there is nothing to put back.
    if (FAILED(result->GetObject(&object)) || !object ||
        FAILED(object->QueryInterface(__uuidof(IMFSample), reinterpret_cast<void**>(&sample)))) {
        return S_OK;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The cheap tests come first, so a detached or full pool never asks for the device. A sample
    // that is not kept goes away with the local reference.
    if (m_holder && m_idle.size() < m_maxSamples && IsSampleUsable(sample) == S_OK) m_idle.push_back(sample);
    return S_OK;
}

// Used both to create textures and to check returning ones, so a change here alters both alike.
// DXGI has no packed 24-bit RGB format, so RGB24 takes a 32-bit one with an unused byte.
DXGI_FORMAT MFBufferCache::SubtypeToDXGIFormat(REFGUID subtype) {
    if (subtype == MFVideoFormat_NV12) return DXGI_FORMAT_NV12;
    if (subtype == MFVideoFormat_RGB32) return DXGI_FORMAT_B8G8R8A8_UNORM;
    if (subtype == MFVideoFormat_YUY2) return DXGI_FORMAT_YUY2;
    if (subtype == MFVideoFormat_RGB24) return DXGI_FORMAT_B8G8R8X8_UNORM;
    return DXGI_FORMAT_UNKNOWN;
}

#ifndef NEB_BUILD_STORE
// Unlike DXGI, Direct3D 9 has a 24-bit format, so RGB24 keeps 3 bytes a pixel here.
D3DFORMAT MFBufferCache::SubtypeToD3DFormat(REFGUID subtype) {
    if (subtype == MFVideoFormat_NV12) return kD3DFormatNV12;
    if (subtype == MFVideoFormat_RGB32) return D3DFMT_A8R8G8B8;
    if (subtype == MFVideoFormat_YUY2) return kD3DFormatYUY2;
    if (subtype == MFVideoFormat_RGB24) return D3DFMT_R8G8B8;
    return D3DFMT_UNKNOWN;
}
#endif  // NEB_BUILD_STORE

// S_OK when the sample fits the current format and the holder's current device; it must pass
// the check of every kind of device held.
HRESULT MFBufferCache::IsSampleUsable(IMFSample* sample) {
    // WrapBufferInSample puts exactly one buffer in a sample; a user may have added or removed
    // some since, and such a sample is not reused.
    DWORD count = 0;
    CComPtr<IMFMediaBuffer> buffer;
    if (!sample || FAILED(sample->GetBufferCount(&count)) || count != 1 ||
        FAILED(sample->GetBufferByIndex(0, &buffer)) || !buffer) {
        return E_INVALIDARG;
    }
#ifdef NEB_BUILD_STORE
    const bool dx9 = false;
#else
    const bool dx9 = m_holder && m_holder->HasDX9Manager();
#endif
    const bool dx11 = m_holder && m_holder->HasDX11Manager();
#ifndef NEB_BUILD_STORE
    if (dx9) {
        CComPtr<IMFGetService> service;
        CComPtr<IDirect3DSurface9> surface;
        D3DSURFACE_DESC desc{};
        if (FAILED(buffer->QueryInterface(__uuidof(IMFGetService), reinterpret_cast<void**>(&service))) ||
            FAILED(service->GetService(MR_BUFFER_SERVICE, __uuidof(IDirect3DSurface9),
                                       reinterpret_cast<void**>(&surface))) ||
            FAILED(surface->GetDesc(&desc)) || desc.Width != m_width || desc.Height != m_height ||
            desc.Format != SubtypeToD3DFormat(m_subtype)) {
            return E_INVALIDARG;
        }
        CComPtr<IDirect3DDevice9> surfaceDevice;
        CComPtr<IDirect3DDevice9> current;
        // Matching size and format are not enough: after a device change, old surfaces still
        // belong to the previous device.
        HRESULT hr = surface->GetDevice(&surfaceDevice);
        if (FAILED(hr)) return hr;
        {
            DeviceManagerLock lock(m_holder);
            hr = lock.GetDX9Device(&current);
        }
        if (FAILED(hr)) return hr;
        if (surfaceDevice != current) return E_INVALIDARG;
    }
#endif
    if (dx11) {
        CComPtr<IMFDXGIBuffer> dxgiBuffer;
        CComPtr<ID3D11Texture2D> texture;
        UINT subresource = 0;
        if (FAILED(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgiBuffer))) ||
            FAILED(dxgiBuffer->GetSubresourceIndex(&subresource)) ||
            FAILED(dxgiBuffer->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)))) {
            return E_INVALIDARG;
        }
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        if (desc.Width != m_width || desc.Height != m_height || desc.Format != SubtypeToDXGIFormat(m_subtype)) {
            return E_INVALIDARG;
        }
        CComPtr<ID3D11Device> textureDevice;
        CComPtr<ID3D11Device> current;
        texture->GetDevice(&textureDevice);
        HRESULT hr;
        {
            DeviceManagerLock lock(m_holder);
            hr = lock.GetDX11Device(&current);
        }
        if (FAILED(hr)) return hr;
        if (!textureDevice || textureDevice != current) return E_INVALIDARG;
    }
    // A memory buffer knows nothing of its picture, so the attributes stamped by
    // WrapBufferInSample are compared instead. A sample stamped 1920x1080 is refused once the pool
    // has moved to 1280x720.
    if (!dx9 && !dx11) {
        UINT32 width = 0;
        UINT32 height = 0;
        GUID subtype = kNoSubtype;
        if (FAILED(sample->GetUINT32(VT_SAMPLE_ATTRIBUTE_WIDTH, &width)) || width != m_width ||
            FAILED(sample->GetUINT32(VT_SAMPLE_ATTRIBUTE_HEIGHT, &height)) || height != m_height) {
            return E_INVALIDARG;
        }
        if (FAILED(sample->GetGUID(VT_SAMPLE_ATTRIBUTE_SUBTYPE, &subtype))) subtype = kNoSubtype;
        if (subtype != m_subtype) return E_INVALIDARG;
    }
    return S_OK;
}

// Runs under the lock GetSample holds, so the format cannot change between creating the texture
// and stamping the sample.
HRESULT MFBufferCache::CreateDX11Sample(IMFSample** sample) {
    if (m_width == 0 || m_height == 0) return E_FAIL;
    if (!m_holder->HasDX11Manager()) return E_INVALIDARG;
    CComPtr<ID3D11Texture2D> texture;
    {
        DeviceManagerLock lock(m_holder);
        CComPtr<ID3D11Device> device;
        HRESULT hr = lock.GetDX11Device(&device);
        if (FAILED(hr)) return hr;
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = m_width;
        desc.Height = m_height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = SubtypeToDXGIFormat(m_subtype);
        desc.SampleDesc.Count = 1;
        desc.SampleDesc.Quality = 0;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.CPUAccessFlags = 0;
        // Sharing lets another device open the same texture.
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        // An RGB32 texture can thus be drawn to, while the other formats are written by shaders
        // through unordered access.
        desc.BindFlags = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM
                             ? D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE
                             : D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
        hr = device->CreateTexture2D(&desc, nullptr, &texture);
        if (FAILED(hr)) return hr;
    }
    CComPtr<IMFMediaBuffer> buffer;
    // Index 0 is the texture's only subresource, as it has one mip level and one array slice. The
    // buffer keeps its own reference to the texture.
    HRESULT hr = MFPlatformApi::Instance()->MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE,
                                                                     &buffer);
    if (FAILED(hr)) return hr;
    FillLength(buffer);
    return WrapBufferInSample(buffer, sample);
}

#ifndef NEB_BUILD_STORE
HRESULT MFBufferCache::CreateDX9Sample(IMFSample** sample) {
    if (m_width == 0 || m_height == 0) return E_FAIL;
    if (!m_holder->HasDX9Manager()) return E_INVALIDARG;
    CComPtr<IDirect3DSurface9> surface;
    {
        DeviceManagerLock lock(m_holder);
        CComPtr<IDirect3DDevice9> device;
        HRESULT hr = lock.GetDX9Device(&device);
        if (FAILED(hr)) return hr;
        const D3DFORMAT format = SubtypeToD3DFormat(m_subtype);
        HANDLE shared = nullptr;
        // Only a Direct3D 9Ex device can return a shared handle; a plain one refuses the request,
        // and the second attempt then makes an unshared surface.
        hr = device->CreateOffscreenPlainSurface(m_width, m_height, format, D3DPOOL_DEFAULT, &surface, &shared);
        if (FAILED(hr)) {
            // Cleared so that nothing left by the failed call is recorded as this surface's
            // handle.
            shared = nullptr;
            hr = device->CreateOffscreenPlainSurface(m_width, m_height, format, D3DPOOL_DEFAULT, &surface, nullptr);
        }
        if (FAILED(hr)) return hr;
        if (shared) {
            // Handles are small numbers below 2^32, so 4 bytes hold them.
            const DWORD value = DWORD(reinterpret_cast<uintptr_t>(shared));
            // The handle travels with the surface, so a receiver of the sample can find it without
            // asking the pool.
            surface->SetPrivateData(VT_SURFACE_SHARED_HANDLE, &value, sizeof(value), 0);
        }
    }
    CComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFPlatformApi::Instance()->MFCreateDXSurfaceBuffer(__uuidof(IDirect3DSurface9), surface, FALSE, &buffer);
    if (FAILED(hr)) return hr;
    FillLength(buffer);
    return WrapBufferInSample(buffer, sample);
}
#endif  // NEB_BUILD_STORE

// A size that cannot be computed, or an empty image, fails as the device paths do.
HRESULT MFBufferCache::CreateMemorySample(IMFSample** sample) {
    if (m_width == 0 || m_height == 0) return E_FAIL;
    UINT32 size = 0;
    // For NV12 at 1920x1080 this gives 1920 * 1080 * 3 / 2 = 3110400 bytes.
    if (FAILED(MFPlatformApi::Instance()->MFCalculateImageSize(m_subtype, m_width, m_height, &size)) || size == 0) {
        return E_FAIL;
    }
    CComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFPlatformApi::Instance()->MFCreateMemoryBuffer(size, &buffer);
    if (FAILED(hr)) return hr;
    // The current length stays at a new buffer's 0 here; whoever writes the picture sets it.
    return WrapBufferInSample(buffer, sample);
}

// The sample must support IMFTrackedSample, or TrackSample would reject it; one from
// MFCreateSample does not.
HRESULT MFBufferCache::CreateEmptySample(IMFSample** sample) {
    CComPtr<IMFSample> created;
#ifdef NEB_BUILD_STORE
    // The Store API set has no video renderer: its tracked sample comes from mfplat.dll.
    CComPtr<IMFTrackedSample> tracked;
    HRESULT hr = MFCreateTrackedSample(&tracked);
    if (SUCCEEDED(hr)) hr = tracked->QueryInterface(__uuidof(IMFSample), reinterpret_cast<void**>(&created));
#else
    // A null surface yields a sample without buffers, so the one added afterwards is its only one.
    HRESULT hr = MFPlatformApi::Instance()->MFCreateVideoSampleFromSurface(nullptr, &created);
#endif
    if (SUCCEEDED(hr)) *sample = created.Detach();
    return hr;
}

HRESULT MFBufferCache::WrapBufferInSample(IMFMediaBuffer* buffer, IMFSample** sample) {
    if (!buffer) return E_INVALIDARG;
    CComPtr<IMFSample> created;
    HRESULT hr = CreateEmptySample(&created);
    if (FAILED(hr)) return hr;
    hr = created->AddBuffer(buffer);
    if (FAILED(hr)) return hr;
    // IsSampleUsable relies on these for memory samples: one that lacks its size is not reused.
    created->SetGUID(VT_SAMPLE_ATTRIBUTE_SUBTYPE, m_subtype);
    created->SetUINT32(VT_SAMPLE_ATTRIBUTE_WIDTH, m_width);
    created->SetUINT32(VT_SAMPLE_ATTRIBUTE_HEIGHT, m_height);
    *sample = created.Detach();
    return S_OK;
}
