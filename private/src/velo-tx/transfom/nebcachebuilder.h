#pragma once
// The cache builder: a small COM object with which an installer or a host prepares the on-disk
// OpenCL program cache ahead of time for the GPU behind a Direct3D device manager, asks whether
// that is needed, names the cache files and reads or moves the cache folder. The program cache
// itself is process-wide: moving its folder moves it for the transform too.
//
// It has no class id: the library's creation export is the only way to make one. In the Store
// edition it is the runtime class "velotxLib.NEBCacheBuilder", made by the module's activation
// factory; it is given no device manager and makes a Direct3D 11 device of its own for each
// call that needs one.
//
// Thread safety: free-threaded. BuildCache and GetCacheFiles (and the Store edition's
// NeedBuildCache) run under the builder's lock, so two of them never overlap on one builder;
// the other methods take no lock of the builder. The host's device manager is locked only
// while a call works on its device.
#include <atlbase.h>
#include <atlcom.h>

#include <cstdint>

#include "platform/sync.h"

class DeviceManagerHolder;
class DeviceManagerLock;

#ifdef NEB_BUILD_STORE
#include <inspectable.h>
#include <oleauto.h>

#include "runtimeclass.h"

// The Store edition's runtime class name.
constexpr wchar_t kNEBCacheBuilderClassName[] = L"velotxLib.NEBCacheBuilder";

// Progress of BuildCache, implemented by the caller. The builder never queries it nor counts
// references on it; OnProgress's result is ignored. 0 and 100 come on BuildCache's thread.
struct INEBCacheBuilderCallback : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE OnProgress(int32_t percent) = 0;

protected:
    ~INEBCacheBuilderCallback() = default;
};

// The Store edition's face: no device manager is given; each call that needs a GPU makes a
// Direct3D 11 device of its own for its time, on the default adapter.
struct INEBCacheBuilder : IInspectable {
    // Builds and saves the program cache for that device's GPU. Progress goes to the callback
    // (may be null): 0 first, the compilation's own percentages, and 100 at the end in every
    // case. E_FAIL when no device could be made, the build failed, or the cache is not complete
    // once saved (its folder cannot be written, or moved while the build ran).
    virtual HRESULT STDMETHODCALLTYPE BuildCache(INEBCacheBuilderCallback* callback) = 0;
    // S_OK when the cache must be built, S_FALSE when it is complete, E_FAIL without a device.
    virtual HRESULT STDMETHODCALLTYPE NeedBuildCache() = 0;
    // The cache file names of every GPU of the vendor's OpenCL platforms, joined by " ;";
    // E_INVALIDARG when there is none. A null out pointer only drops the text.
    virtual HRESULT STDMETHODCALLTYPE GetCacheFiles(HSTRING* files) = 0;
    // The program cache's folder (empty when none could be had); S_OK.
    virtual HRESULT STDMETHODCALLTYPE GetCacheDirectory(HSTRING* folder) = 0;
    // Moves the program cache to the folder; null or empty selects the default. S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetCacheDirectory(HSTRING folder) = 0;

protected:
    ~INEBCacheBuilder() = default;
};
#else
// Progress of BuildCache, implemented by the caller. The builder never queries it nor counts
// references on it; OnProgress's result is ignored. Calls come on BuildCache's thread.
struct INEBCacheBuilderCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnProgress(int32_t percent) = 0;

protected:
    ~INEBCacheBuilderCallback() = default;
};

struct INEBCacheBuilder : IUnknown {
    // Builds and saves the program cache for the GPU behind the device manager
    // (IMFDXGIDeviceManager, else IDirect3DDeviceManager9). Progress goes to the callback (may
    // be null): 0 first, the compilation's own percentages, and 100 at the end in every case.
    // S_OK when built or when the object is neither kind of manager (nothing built); E_FAIL when
    // the registration of the filters failed, a manager's device could not be had, the build
    // failed, or the cache is not complete once saved (its folder cannot be written, or moved
    // while the build ran).
    virtual HRESULT STDMETHODCALLTYPE BuildCache(IUnknown* deviceManager, INEBCacheBuilderCallback* callback) = 0;
    // S_OK when the cache for that GPU must be built, S_FALSE when it is complete, E_FAIL when no
    // device could be had. A null manager asks about the device the framework chooses itself.
    virtual HRESULT STDMETHODCALLTYPE NeedBuildCache(IUnknown* deviceManager) = 0;
    // The cache file names of the GPU behind a device or device manager, or of every GPU of the
    // vendor's OpenCL platforms for a null argument, joined by " ;". E_INVALIDARG (and *files
    // untouched) when there is none; E_POINTER for a null out pointer.
    virtual HRESULT STDMETHODCALLTYPE GetCacheFiles(IUnknown* device, BSTR* files) = 0;
    // The program cache's folder; S_OK in every case (E_POINTER for a null out pointer).
    virtual HRESULT STDMETHODCALLTYPE GetCacheDirectory(BSTR* folder) = 0;
    // Moves the program cache to the folder (created when missing); null or empty selects the
    // per-user default. S_OK in every case.
    virtual HRESULT STDMETHODCALLTYPE SetCacheDirectory(BSTR folder) = 0;

protected:
    ~INEBCacheBuilder() = default;
};
#endif  // NEB_BUILD_STORE
COMPAT_DECLARE_UUID(INEBCacheBuilder, 0x3050A8F5, 0xF860, 0x40B6, 0xA6, 0xA2, 0x34, 0xFF, 0x8A, 0x59, 0xE8, 0x85);

// In the Store edition the same builder is a runtime class; its HSTRING operations convert
// around the desktop's BSTR operations, which it keeps as its workers.
class NEBCacheBuilder
#ifdef NEB_BUILD_STORE
    : public NEBRuntimeClass<INEBCacheBuilder> {
#else
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public INEBCacheBuilder {
#endif
public:
    BEGIN_COM_MAP(NEBCacheBuilder)
    COM_INTERFACE_ENTRY(INEBCacheBuilder)
#ifdef NEB_BUILD_STORE
    NEB_RUNTIME_CLASS_ENTRIES()
#endif
    END_COM_MAP()

    void FinalRelease() {}

#ifdef NEB_BUILD_STORE
    HRESULT FinalConstruct() { return CreateMarshaler(); }

    HRESULT STDMETHODCALLTYPE BuildCache(INEBCacheBuilderCallback* callback) override;
    HRESULT STDMETHODCALLTYPE NeedBuildCache() override;
    HRESULT STDMETHODCALLTYPE GetCacheFiles(HSTRING* files) override;
    HRESULT STDMETHODCALLTYPE GetCacheDirectory(HSTRING* folder) override;
    HRESULT STDMETHODCALLTYPE SetCacheDirectory(HSTRING folder) override;

    // The workers, with the desktop operations' shapes and results.
    virtual HRESULT GetCacheFilesBstr(IUnknown* device, BSTR* files);
    virtual HRESULT GetCacheDirectoryBstr(BSTR* folder);
    virtual HRESULT SetCacheDirectoryBstr(BSTR folder);
#else
    HRESULT FinalConstruct() { return S_OK; }

    HRESULT STDMETHODCALLTYPE BuildCache(IUnknown* deviceManager, INEBCacheBuilderCallback* callback) override;
    HRESULT STDMETHODCALLTYPE NeedBuildCache(IUnknown* deviceManager) override;
    HRESULT STDMETHODCALLTYPE GetCacheFiles(IUnknown* device, BSTR* files) override;
    HRESULT STDMETHODCALLTYPE GetCacheDirectory(BSTR* folder) override;
    HRESULT STDMETHODCALLTYPE SetCacheDirectory(BSTR folder) override;
#endif

    // Hands a percentage to the callback of the BuildCache under way, if any.
    void ReportProgress(int32_t percent);

protected:
#ifdef NEB_BUILD_STORE
    NEBCacheBuilder() : NEBRuntimeClass(kNEBCacheBuilderClassName) {}
#else
    NEBCacheBuilder() = default;
#endif
    virtual ~NEBCacheBuilder() = default;

private:
    neb::NEBCriticalSection m_lock;
    INEBCacheBuilderCallback* m_pCallback = nullptr;  // set only while BuildCache runs
};

// The progress callback handed to the program-cache build; context is the NEBCacheBuilder.
void NEBCacheBuilderProgressCallback(void* context, int32_t percent);

// The devices behind an object, locked for as long as this object lives, so that a caller can
// use them safely until it is done (each kind of manager has a holder and a lock of its own).
class ObjectDeviceLocks {
public:
    ObjectDeviceLocks();
    ~ObjectDeviceLocks();
    ObjectDeviceLocks(const ObjectDeviceLocks&) = delete;
    ObjectDeviceLocks& operator=(const ObjectDeviceLocks&) = delete;

private:
    friend HRESULT GetDevicesFromObject(IUnknown*, ObjectDeviceLocks*, IUnknown**, IUnknown**);
    struct Locked;
    Locked* m_dx9;
    Locked* m_dx11;
};

// The Direct3D 9 and Direct3D 11 devices of an object that is a device (IDirect3DDevice9,
// ID3D11Device) or a device manager (IDirect3DDeviceManager9, IMFDXGIDeviceManager), each with a
// new reference as IUnknown or null (the Direct3D 9 one always null in the Store edition). A manager's device stays locked through `locks`. The result
// is that of the last step that ran; an object of none of the four kinds gives S_OK and two nulls.
HRESULT GetDevicesFromObject(IUnknown* object, ObjectDeviceLocks* locks, IUnknown** dx9, IUnknown** dx11);
