// The cache builder; see nebcachebuilder.h.
#include "nebcachebuilder.h"

#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#include <dxva2api.h>
#endif
#include <mfobjects.h>
#include <oleauto.h>

#include <memory>

#include "devicemanagerholder.h"
#include "framework/openclcachestream.h"
#include "framework/openclprogramcache.h"
#include "framework/resourcesimpl.h"
#include "platform/trace.h"
#include "vqprimitives.h"
#include "vqprograms.h"

using ATL::CComPtr;

namespace {

const wchar_t kScope[] = L"NEBCacheBuilder";

// Whether the filters' registration went well.
bool RegisterPrimitives() { return neb::RegisterVQPrimitives() == neb::NEB_OK; }

// The device of one kind of host manager, locked while this lives. Created empty; Take gives it
// the manager, locks it and fetches the device.
template <class Manager, class Device>
class LockedManagerDevice {
public:
    // False when the object is no manager of this kind; else *result is the fetch's result.
    bool Take(IUnknown* object, HRESULT* result) {
        CComPtr<Manager> manager;
        if (!object || FAILED(object->QueryInterface(IID_PPV_ARGS(&manager)))) return false;
        SetManager(manager);
        m_lock = std::make_unique<DeviceManagerLock>(&m_holder);
        *result = Fetch(&m_device);
        return true;
    }
    Device* device() const { return m_device; }

private:
    void SetManager(IMFDXGIDeviceManager* manager) { m_holder.SetDXGIDeviceManager(manager); }
    HRESULT Fetch(ID3D11Device** device) { return m_lock->GetDX11Device(device); }
#ifndef NEB_BUILD_STORE
    void SetManager(IDirect3DDeviceManager9* manager) { m_holder.SetD3D9DeviceManager(manager); }
    HRESULT Fetch(IDirect3DDevice9** device) { return m_lock->GetDX9Device(device); }
#endif

    // Declared in this order so that the device reference, then the lock, then the holder go.
    DeviceManagerHolder m_holder;
    std::unique_ptr<DeviceManagerLock> m_lock;
    CComPtr<Device> m_device;
};

typedef LockedManagerDevice<IMFDXGIDeviceManager, ID3D11Device> LockedDX11;
#ifndef NEB_BUILD_STORE
typedef LockedManagerDevice<IDirect3DDeviceManager9, IDirect3DDevice9> LockedDX9;
#endif

// A new resources context, held through its NEBResources face; null when none could be made.
neb::NEBRefPtr<neb::NEBResources> NewResources() {
    neb::NEBRefPtr<neb::NEBResources> resources(new (std::nothrow) neb::NEBResourcesImpl());
    return resources;
}

// A new BSTR holding the text; E_OUTOFMEMORY (and *out untouched) when there is no memory.
HRESULT CopyString(const neb::neb_wstring& text, BSTR* out) {
    BSTR copy = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

// The result of a build for the device: S_OK only when the cache is complete once it was saved.
// The cache's folder may move while the build runs (a host's settings, another builder): the move
// reloads the cache from the new folder and drops what the build had made so far, so a build that
// ran to its end may still leave the cache the process now uses incomplete.
HRESULT BuildResult(neb::NEB_ERROR built, IDirect3DDevice9* dx9, ID3D11Device* dx11) {
    if (built != neb::NEB_OK) return E_FAIL;
    if (neb::NEBNeedSaveProgramsCacheVQ(dx9, dx11)) {
        nebTrace(0, kScope, L"BuildCache : the cache is not complete once saved (its folder may have moved meanwhile)");
        return E_FAIL;
    }
    return S_OK;
}

#ifdef NEB_BUILD_STORE
// A new HSTRING with the BSTR's characters; a null BSTR gives the empty (null) string.
HRESULT ToHString(BSTR text, HSTRING* out) {
    *out = nullptr;
    return WindowsCreateString(text, text ? SysStringLen(text) : 0, out);
}
#endif

}  // namespace

struct ObjectDeviceLocks::Locked {
#ifndef NEB_BUILD_STORE
    LockedDX9 dx9;
#endif
    LockedDX11 dx11;
};

ObjectDeviceLocks::ObjectDeviceLocks() : m_dx9(new Locked), m_dx11(new Locked) {}
ObjectDeviceLocks::~ObjectDeviceLocks() {
    delete m_dx11;
    delete m_dx9;
}

HRESULT GetDevicesFromObject(IUnknown* object, ObjectDeviceLocks* locks, IUnknown** dx9, IUnknown** dx11) {
    if (!locks || !dx9 || !dx11) return E_POINTER;
    *dx9 = nullptr;
    *dx11 = nullptr;
    if (!object) return S_OK;
    HRESULT hr = S_OK;
#ifndef NEB_BUILD_STORE
    CComPtr<IDirect3DDevice9> device9;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(&device9))) && locks->m_dx9->dx9.Take(object, &hr)) {
        device9 = locks->m_dx9->dx9.device();
    }
    if (device9) hr = device9->QueryInterface(IID_PPV_ARGS(dx9));
#endif
    CComPtr<ID3D11Device> device11;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(&device11))) && locks->m_dx11->dx11.Take(object, &hr)) {
        device11 = locks->m_dx11->dx11.device();
    }
    if (device11) hr = device11->QueryInterface(IID_PPV_ARGS(dx11));
    return hr;
}

void NEBCacheBuilderProgressCallback(void* context, int32_t percent) {
    if (context) static_cast<NEBCacheBuilder*>(context)->ReportProgress(percent);
}

void NEBCacheBuilder::ReportProgress(int32_t percent) {
    if (m_pCallback) m_pCallback->OnProgress(percent);
}

#ifdef NEB_BUILD_STORE
// The device is made and dropped inside the builder's lock, after the 0 and before the 100.
HRESULT STDMETHODCALLTYPE NEBCacheBuilder::BuildCache(INEBCacheBuilderCallback* callback) {
    neb::NEBLock lock(&m_lock, 0xFFFFFFFF);
    m_pCallback = callback;
    ReportProgress(0);
    HRESULT hr = E_FAIL;
    if (!RegisterPrimitives()) {
        nebTrace(0, kScope, L"BuildCache : the filters could not be registered");
    } else {
        OwnDeviceLock own;
        if (!own.Device()) {
            nebTrace(0, kScope, L"BuildCache : no Direct3D 11 device could be made");
        } else {
            hr = BuildResult(neb::NEBBuildProgramsCacheVQ(nullptr, own.Device(), NEBCacheBuilderProgressCallback, this),
                             nullptr, own.Device());
            if (FAILED(hr)) nebTrace(1, kScope, L"BuildCache : the build failed");
        }
    }
    ReportProgress(100);
    m_pCallback = nullptr;
    return hr;
}

HRESULT STDMETHODCALLTYPE NEBCacheBuilder::NeedBuildCache() {
    neb::NEBLock lock(&m_lock, 0xFFFFFFFF);
    if (!RegisterPrimitives()) return E_FAIL;
    OwnDeviceLock own;
    if (!own.Device()) {
        nebTrace(0, kScope, L"NeedBuildCache : no Direct3D 11 device could be made");
        return E_FAIL;
    }
    return neb::NEBNeedSaveProgramsCacheVQ(nullptr, own.Device()) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE NEBCacheBuilder::GetCacheFiles(HSTRING* files) {
    BSTR text = nullptr;
    HRESULT hr = GetCacheFilesBstr(nullptr, &text);
    if (SUCCEEDED(hr) && files) hr = ToHString(text, files);
    SysFreeString(text);
    return hr;
}

HRESULT STDMETHODCALLTYPE NEBCacheBuilder::GetCacheDirectory(HSTRING* folder) {
    BSTR text = nullptr;
    HRESULT hr = GetCacheDirectoryBstr(&text);
    if (SUCCEEDED(hr) && folder) hr = ToHString(text, folder);
    SysFreeString(text);
    return hr;
}

HRESULT STDMETHODCALLTYPE NEBCacheBuilder::SetCacheDirectory(HSTRING folder) {
    UINT32 length = 0;
    const wchar_t* characters = WindowsGetStringRawBuffer(folder, &length);
    BSTR text = SysAllocStringLen(characters, length);
    if (!text) return S_OK;  // no memory: the folder stays, as any failure of the move would leave it
    const HRESULT hr = SetCacheDirectoryBstr(text);
    SysFreeString(text);
    return hr;
}
#else
HRESULT STDMETHODCALLTYPE NEBCacheBuilder::BuildCache(IUnknown* deviceManager, INEBCacheBuilderCallback* callback) {
    neb::NEBLock lock(&m_lock, 0xFFFFFFFF);
    m_pCallback = callback;
    ReportProgress(0);
    if (!RegisterPrimitives()) {
        nebTrace(0, kScope, L"BuildCache : the filters could not be registered");
        ReportProgress(100);
        m_pCallback = nullptr;
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    bool handled = false;
    {
        LockedDX11 dx11;
        HRESULT fetched = E_FAIL;
        if (dx11.Take(deviceManager, &fetched)) {
            handled = true;
            if (!dx11.device()) {
                hr = E_FAIL;
            } else {
                hr = BuildResult(
                    neb::NEBBuildProgramsCacheVQ(nullptr, dx11.device(), NEBCacheBuilderProgressCallback, this),
                    nullptr, dx11.device());
            }
        }
    }
    if (!handled) {
        LockedDX9 dx9;
        HRESULT fetched = E_FAIL;
        if (dx9.Take(deviceManager, &fetched)) {
            if (!dx9.device()) {
                hr = E_FAIL;
            } else {
                hr = BuildResult(
                    neb::NEBBuildProgramsCacheVQ(dx9.device(), nullptr, NEBCacheBuilderProgressCallback, this),
                    dx9.device(), nullptr);
            }
        }
    }
    if (FAILED(hr)) nebTrace(1, kScope, L"BuildCache : no device, or the build failed");
    ReportProgress(100);
    m_pCallback = nullptr;
    return hr;
}

HRESULT STDMETHODCALLTYPE NEBCacheBuilder::NeedBuildCache(IUnknown* deviceManager) {
    if (!RegisterPrimitives()) return E_FAIL;
    HRESULT hr = E_FAIL;
    {
        LockedDX11 dx11;
        HRESULT fetched = E_FAIL;
        if (dx11.Take(deviceManager, &fetched) && dx11.device()) {
            hr = neb::NEBNeedSaveProgramsCacheVQ(nullptr, dx11.device()) ? S_OK : S_FALSE;
        }
    }
    if (FAILED(hr)) {
        LockedDX9 dx9;
        HRESULT fetched = E_FAIL;
        if (dx9.Take(deviceManager, &fetched) && dx9.device()) {
            hr = neb::NEBNeedSaveProgramsCacheVQ(dx9.device(), nullptr) ? S_OK : S_FALSE;
        }
    }
    if (!deviceManager) hr = neb::NEBNeedSaveProgramsCacheVQ(nullptr, nullptr) ? S_OK : S_FALSE;
    return hr;
}

#endif  // NEB_BUILD_STORE

#ifdef NEB_BUILD_STORE
HRESULT NEBCacheBuilder::GetCacheFilesBstr(IUnknown* device, BSTR* files) {
#else
HRESULT STDMETHODCALLTYPE NEBCacheBuilder::GetCacheFiles(IUnknown* device, BSTR* files) {
#endif
    if (!files) {
        nebTrace(0, kScope, L"GetCacheFiles : no out pointer");
        return E_POINTER;
    }
    neb::NEBLock lock(&m_lock, 0xFFFFFFFF);
    neb::neb_vector<cl_device_id> devices;
    neb::neb_vector<neb::neb_wstring> names;
    neb::NEBRefPtr<neb::NEBResources> resources = NewResources();
    if (resources) {
        if (device) {
            // The host's devices stay locked until the OpenCL device has been found on them.
            ObjectDeviceLocks locks;
            CComPtr<IUnknown> dx9Unknown, dx11Unknown;
            if (SUCCEEDED(GetDevicesFromObject(device, &locks, &dx9Unknown, &dx11Unknown))) {
#ifdef NEB_BUILD_STORE
                IDirect3DDevice9* const dx9 = nullptr;  // Direct3D 11 only
#else
                CComPtr<IDirect3DDevice9> dx9;
                if (dx9Unknown) dx9Unknown->QueryInterface(IID_PPV_ARGS(&dx9));
#endif
                CComPtr<ID3D11Device> dx11;
                if (dx11Unknown) dx11Unknown->QueryInterface(IID_PPV_ARGS(&dx11));
                cl_context context = nullptr;
                cl_device_id clDevice = nullptr;
                // The context opens OpenCL on its first GetOpenCL; only then does it know its device.
                if (resources->InitRuntimes(nullptr, nullptr, dx9, dx11) == neb::NEB_OK &&
                    resources->GetOpenCL(&context) == neb::NEB_OK &&
                    resources->GetOpenCLDevice(&clDevice) == neb::NEB_OK && clDevice) {
                    devices.push_back(clDevice);
                }
            }
        } else {
            neb::GatherCLDevices(devices);
        }
        neb::OpenCLProgramCache* cache = resources->GetOpenCLProgramCache();
        neb::OpenCLCacheStream* stream = cache ? cache->GetStream() : nullptr;
        for (size_t i = 0; stream && i < devices.size(); ++i) {
            neb::neb_wstring name = stream->GetDeviceFileName(devices[i]);
            if (!name.empty()) names.push_back(name);
        }
    }
    if (names.empty()) {
        nebTrace(1, kScope, L"GetCacheFiles : no device of the vendor's platforms found");
        return E_INVALIDARG;
    }
    neb::neb_wstring joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined += L" ;";
        joined += names[i];
    }
    return CopyString(joined, files);
}

#ifdef NEB_BUILD_STORE
HRESULT NEBCacheBuilder::GetCacheDirectoryBstr(BSTR* folder) {
#else
HRESULT STDMETHODCALLTYPE NEBCacheBuilder::GetCacheDirectory(BSTR* folder) {
#endif
    if (!folder) {
        nebTrace(0, kScope, L"GetCacheDirectory : no out pointer");
        return E_POINTER;
    }
    neb::NEBRefPtr<neb::NEBResources> resources = NewResources();
    neb::OpenCLProgramCache* cache = resources ? resources->GetOpenCLProgramCache() : nullptr;
    if (cache) CopyString(cache->GetCacheFolder(), folder);
    return S_OK;
}

#ifdef NEB_BUILD_STORE
HRESULT NEBCacheBuilder::SetCacheDirectoryBstr(BSTR folder) {
#else
HRESULT STDMETHODCALLTYPE NEBCacheBuilder::SetCacheDirectory(BSTR folder) {
#endif
    neb::NEBRefPtr<neb::NEBResources> resources = NewResources();
    neb::OpenCLProgramCache* cache = resources ? resources->GetOpenCLProgramCache() : nullptr;
    if (!cache) return S_OK;
    BSTR copy = folder ? SysAllocStringLen(folder, SysStringLen(folder)) : nullptr;
    if (folder && !copy) return S_OK;  // no memory: the folder stays, as any failure of the move would leave it
    cache->SetCacheFolder(copy);
    SysFreeString(copy);
    return S_OK;
}
