#pragma once
// The pool the transform's output samples come from: Media Foundation samples over a Direct3D 11
// texture, a Direct3D 9 surface (not in the Store edition) or system memory of the current
// output format. Samples go out
// through GetSample and come back through the tracked-sample release (TrackSample registers
// them); at most the maximum number of idle samples (8) are kept for reuse.
//
// The pool uses the transform's device-manager holder through a plain pointer, guarded by the
// pool lock. Delivered samples keep the pool alive beyond the transform, so the transform
// detaches the holder (SetDeviceManagerHolder(null)) before it goes away: a detached pool drops
// every sample that comes back, and its GetSample fails.
#include <atlbase.h>
#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#endif
#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <list>
#include <mutex>

class DeviceManagerHolder;

// Private sample attributes: the pool's subtype, width and height when the sample was made.
DEFINE_GUID(VT_SAMPLE_ATTRIBUTE_SUBTYPE, 0x25910eb3, 0x1bd2, 0x4d67, 0x83, 0xb4, 0x69, 0x26, 0x89, 0x44, 0xa5, 0x99);
DEFINE_GUID(VT_SAMPLE_ATTRIBUTE_WIDTH, 0x92dc0a8c, 0xd711, 0x45ef, 0xa7, 0x1e, 0x83, 0x92, 0x30, 0xc6, 0x5c, 0x08);
DEFINE_GUID(VT_SAMPLE_ATTRIBUTE_HEIGHT, 0xca2d0c48, 0x83dc, 0x498b, 0x85, 0xe8, 0x98, 0x34, 0xbf, 0x09, 0x65, 0x0f);
// Private data of a shared Direct3D 9 surface: its shared handle, 4 bytes.
DEFINE_GUID(VT_SURFACE_SHARED_HANDLE, 0xbf7e044f, 0x84c5, 0x4386, 0x9b, 0xa0, 0xc6, 0xba, 0xcd, 0x8a, 0x79, 0x3d);

struct IMFBufferCache : IUnknown {
    // The maximum idle count itself.
    virtual UINT32 STDMETHODCALLTYPE GetMaxSamples() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaxSamples(UINT32 count) = 0;
    // A width, height or subtype of 0 / GUID_NULL keeps the stored one; any change empties the
    // idle list.
    virtual HRESULT STDMETHODCALLTYPE SetFormat(UINT32 width, UINT32 height, REFGUID subtype) = 0;
    // Null detaches the holder.
    virtual HRESULT STDMETHODCALLTYPE SetDeviceManagerHolder(DeviceManagerHolder* holder) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSample(IMFSample** sample) = 0;
    // E_INVALIDARG for a sample that is not a tracked sample.
    virtual HRESULT STDMETHODCALLTYPE TrackSample(IMFSample* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual void STDMETHODCALLTYPE Lock() = 0;
    virtual void STDMETHODCALLTYPE Unlock() = 0;

protected:
    ~IMFBufferCache() = default;
};

COMPAT_DECLARE_UUID(IMFBufferCache, 0x31920146, 0xe1d4, 0x4852, 0xab, 0x16, 0x2f, 0xc6, 0x3c, 0xe5, 0x26, 0x09);

class MFBufferCache : public IMFBufferCache, public IMFAsyncCallback {
public:
    // A new pool with no reference taken (the caller's first QueryInterface takes it).
    // E_POINTER for a null out pointer.
    static HRESULT Create(MFBufferCache** cache);

    // IUnknown, shared by both faces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMFBufferCache
    UINT32 STDMETHODCALLTYPE GetMaxSamples() override;
    HRESULT STDMETHODCALLTYPE SetMaxSamples(UINT32 count) override;
    HRESULT STDMETHODCALLTYPE SetFormat(UINT32 width, UINT32 height, REFGUID subtype) override;
    HRESULT STDMETHODCALLTYPE SetDeviceManagerHolder(DeviceManagerHolder* holder) override;
    HRESULT STDMETHODCALLTYPE GetSample(IMFSample** sample) override;
    HRESULT STDMETHODCALLTYPE TrackSample(IMFSample* sample) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    void STDMETHODCALLTYPE Lock() override;
    void STDMETHODCALLTYPE Unlock() override;

    // IMFAsyncCallback: a tracked sample was released by its last holder.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    // An empty sample of the kind the pool hands out (a tracked sample, whose last release the
    // pool hears of), with no buffer and no attribute yet.
    static HRESULT CreateEmptySample(IMFSample** sample);

    // The format tables; 0 for any other subtype.
    static DXGI_FORMAT SubtypeToDXGIFormat(REFGUID subtype);
#ifndef NEB_BUILD_STORE
    static D3DFORMAT SubtypeToD3DFormat(REFGUID subtype);
#endif  // NEB_BUILD_STORE

protected:
    MFBufferCache();
    virtual ~MFBufferCache();
    virtual HRESULT FinalConstruct();
    virtual void FinalRelease();

private:
    // All of these run under the pool lock.
    HRESULT IsSampleUsable(IMFSample* sample);
    HRESULT CreateDX11Sample(IMFSample** sample);
#ifndef NEB_BUILD_STORE
    HRESULT CreateDX9Sample(IMFSample** sample);
#endif  // NEB_BUILD_STORE
    HRESULT CreateMemorySample(IMFSample** sample);
    HRESULT WrapBufferInSample(IMFMediaBuffer* buffer, IMFSample** sample);

    std::atomic<ULONG> m_refCount;
    std::recursive_mutex m_lock;
    std::list<ATL::CComPtr<IMFSample>> m_idle;  // oldest first
    DeviceManagerHolder* m_holder;
    UINT32 m_width;
    UINT32 m_height;
    GUID m_subtype;
    UINT32 m_maxSamples;
};
