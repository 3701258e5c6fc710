// The resources context: construction, the Direct3D devices, the display adapters, the locks
// and the profiling switch.
#include "framework/resourcesimpl.h"

#include <d3d10.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>
#include <winuser.h>

#include <cwchar>

#include "framework/buffercacheimpl.h"
#include "framework/openclprogramcache.h"
#include "platform/error.h"
#include "platform/stringconv.h"
#include "platform/trace.h"
#include "resourcesimpl_internal.h"

namespace neb {

using resources::ComRef;
using resources::kScope;

namespace {

// The description of an adapter as DXGI reports it (the field need not be terminated).
neb_wstring DescriptionOf(const DXGI_ADAPTER_DESC& desc) {
    // The capacity is in characters, not bytes, as wcsnlen expects; it bounds the read when no
    // terminator is found.
    const size_t capacity = sizeof(desc.Description) / sizeof(desc.Description[0]);
    return neb_wstring(desc.Description, wcsnlen(desc.Description, capacity));
}

#ifndef NEB_BUILD_STORE
// The description of a Direct3D 9 adapter, or false when it cannot be read.
bool Direct3D9Description(IDirect3D9* d3d, UINT adapter, neb_wstring* description) {
    // Direct3D 9 reports narrow text. It is widened here so that it can be compared with
    // m_PreferredDeviceName, which also holds names taken from DXGI.
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (FAILED(d3d->GetAdapterIdentifier(adapter, 0, &identifier))) return false;
    const size_t capacity = sizeof(identifier.Description);
    *description = neb_from_utf8_to_unicode(
        neb_string(identifier.Description, strnlen(identifier.Description, capacity)));
    return true;
}
#endif

}  // namespace

NEBResourcesImpl::NEBResourcesImpl()
    : m_programCache(OpenCLProgramCacheImpl::Instance()), m_bufferCache(new NEBBufferCacheImpl(this)) {}

NEBResourcesImpl::~NEBResourcesImpl() {
    // Keeps the count above zero while Terminate runs, so that a matched acquire and release of
    // this object during the clean-up cannot bring it to zero and start a second destruction.
    neb_atomic_inc(&m_refCount);
    Terminate();
    neb_atomic_dec(&m_refCount);
}

// Takes over the host's OpenCL objects and devices, replacing those held. A null device leaves the
// held one in place. The preferred adapter follows the Direct3D 9 device when both are given, and
// the Direct3D 11 device only when it comes alone.
NEB_ERROR NEBResourcesImpl::InitRuntimes(cl_context context, cl_command_queue queue, IDirect3DDevice9* dx9,
                                         ID3D11Device* dx11) {
    NEBLock lock(&m_lock, INFINITE);
    SetOpenCL(context, queue);
#ifdef NEB_BUILD_STORE
    // No Direct3D 9 in the Store edition: only the Direct3D 11 device is taken.
    if (dx9) nebTrace(1, kScope, L"InitRuntimes() - Direct3D 9 device ignored");
    if (dx11) {
        dx11->AddRef();
        if (m_dx11Device) m_dx11Device->Release();
        m_dx11Device = dx11;
        return AdoptDX11Adapter();
    }
    return NEB_OK;
#else
    if (dx9) {
        // The new reference is taken first, so that adopting the held device again keeps it.
        dx9->AddRef();
        if (m_dx9Device) m_dx9Device->Release();
        m_dx9Device = dx9;
        const NEB_ERROR err = AdoptDX9Adapter();
        // A failure here returns before dx11 is looked at, while the new Direct3D 9 device stays
        // held.
        if (err != NEB_OK) return err;
    }
    if (dx11) {
        dx11->AddRef();
        if (m_dx11Device) m_dx11Device->Release();
        m_dx11Device = dx11;
        // With dx9 given, the preferred adapter has already been set from it and is not
        // overwritten.
        if (!dx9) return AdoptDX11Adapter();
    }
    return NEB_OK;
#endif
}

#ifndef NEB_BUILD_STORE
// Turns the device's adapter ordinal into the pair the rest of the class uses: a description, and
// an index among the adapters that share it. With adapters A, B, A and ordinal 2, the name is A
// and the index is 1, because one earlier adapter has the same description.
NEB_ERROR NEBResourcesImpl::AdoptDX9Adapter() {
    D3DDEVICE_CREATION_PARAMETERS parameters{};
    NEB_CHECK_CONDITION(SUCCEEDED(m_dx9Device->GetCreationParameters(&parameters)), NEB_FAIL, kScope,
                        L"m_dx9Device->GetCreationParameters failed");
    ComRef<IDirect3D9Ex> d3d;
    if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, d3d.Out()))) {
        nebTrace(0, kScope, L"Direct3DCreate9Ex() failed");
        return NEB_FAIL;
    }
    neb_wstring name;
    Direct3D9Description(d3d.Get(), parameters.AdapterOrdinal, &name);
    int32_t index = 0;
    // Only adapters before the device's own are counted, so the first of several equal cards gets
    // index 0.
    for (UINT j = 0; j < parameters.AdapterOrdinal; ++j) {
        neb_wstring other;
        if (Direct3D9Description(d3d.Get(), j, &other) && other == name) ++index;
    }
    m_PreferredDeviceName = name;
    m_PreferredDeviceIndex = index;
    return NEB_OK;
}
#endif

// Finds the adapter behind m_dx11Device by walking the factory that made it, and records its
// description and its index among equal descriptions. If the walk ends without a match, the
// earlier preference stays.
NEB_ERROR NEBResourcesImpl::AdoptDX11Adapter() {
    ComRef<IDXGIDevice> dxgiDevice;
    // A device that does not offer IDXGIDevice is still accepted; only the preferred adapter is
    // left unchanged.
    if (FAILED(m_dx11Device->QueryInterface(__uuidof(IDXGIDevice), dxgiDevice.OutVoid()))) return NEB_OK;
    ComRef<IDXGIAdapter> deviceAdapter;
    if (FAILED(dxgiDevice->GetAdapter(deviceAdapter.Out()))) {
        nebTrace(0, kScope, L"InitRuntimes(): pDXGIDevice->GetAdapter failed");
        return NEB_FAIL;
    }
    DXGI_ADAPTER_DESC deviceDesc{};
    if (FAILED(deviceAdapter->GetDesc(&deviceDesc))) {
        nebTrace(0, kScope, L"InitRuntimes(): IDXGIAdapter::GetDesc failed");
        return NEB_FAIL;
    }
    ComRef<IDXGIFactory> factory;
    // The adapter's parent is the factory that enumerated it, so the walk below covers the same
    // set of adapters.
    if (FAILED(deviceAdapter->GetParent(__uuidof(IDXGIFactory), factory.OutVoid()))) {
        nebTrace(0, kScope, L"InitRuntimes(): pDeviceAdapter->GetParent failed");
        return NEB_FAIL;
    }
    neb_map<neb_wstring, int32_t> seen;  // adapters walked so far, per description
    for (UINT i = 0;; ++i) {
        ComRef<IDXGIAdapter> adapter;
        if (FAILED(factory->EnumAdapters(i, adapter.Out()))) break;
        DXGI_ADAPTER_DESC desc{};
        if (FAILED(adapter->GetDesc(&desc))) {
            nebTrace(0, kScope, L"InitRuntimes(): IDXGIAdapter::GetDesc failed");
            return NEB_FAIL;
        }
        const neb_wstring description = DescriptionOf(desc);
        // The LUID identifies the adapter itself, whereas two identical cards share one
        // description.
        if (desc.AdapterLuid.LowPart == deviceDesc.AdapterLuid.LowPart &&
            desc.AdapterLuid.HighPart == deviceDesc.AdapterLuid.HighPart) {
            m_PreferredDeviceName = description;
            // The map gives 0 for a description not met before. For A, B, A with the device on the
            // third adapter, seen[A] is 1 by now, so the index is 1.
            m_PreferredDeviceIndex = seen[description];
            break;
        }
        ++seen[description];
    }
    return NEB_OK;
}

// Clears the buffer cache before the devices and OpenCL objects are released. ReleaseRuntimes
// takes m_lock again on the same thread, so the lock has to be re-entrant.
NEB_ERROR NEBResourcesImpl::Terminate() {
    NEBLock lock(&m_lock, INFINITE);
    if (m_bufferCache) m_bufferCache->Clear();
    ReleaseRuntimes();
    return NEB_OK;
}

// Lets go of the OpenCL objects first, then of both devices. The pointers are set to null, so the
// next GetDX9 or GetDX11 makes a new device and a second call here releases no device twice.
NEB_ERROR NEBResourcesImpl::ReleaseRuntimes() {
    NEBLock lock(&m_lock, INFINITE);
    // Binaries built for this device are saved before the device goes.
    if (m_clDevice && m_programCache) m_programCache->Flush();
    ReleaseOpenCLPrograms();
    if (m_dx9Device) m_dx9Device->Release();
    m_dx9Device = nullptr;
    if (m_dx11Device) m_dx11Device->Release();
    m_dx11Device = nullptr;
    return NEB_OK;
}

NEB_ERROR NEBResourcesImpl::GetDeviceCount(int32_t* count) {
    NEB_CHECK_CONDITION(count != nullptr, NEB_INVALID_PARAM, kScope, L"GetDeviceCount() - Invalid Param");
    *count = 0;
    // The names are gathered on first use and kept; an empty list is gathered again on the next
    // call. The count was set to 0 above, so a failed gathering leaves 0 with the caller.
    if (m_deviceNames.empty()) NEB_CHECK_RESULT(GatherDeviceNames(), kScope, L"GatherDeviceNames Failed");
    *count = static_cast<int32_t>(m_deviceNames.size());
    return NEB_OK;
}

// On input *length is the room in name, in characters with the terminator; on output it is the
// room the full description needs. Passing a null name or a length of 0 only asks for that size,
// so a caller can ask first, allocate and call again.
NEB_ERROR NEBResourcesImpl::GetDeviceName(int32_t index, wchar_t* name, int32_t* length) {
    NEB_CHECK_CONDITION(length != nullptr, NEB_INVALID_PARAM, kScope, L"GetDeviceName() - Invalid Param");
    if (m_deviceNames.empty()) NEB_CHECK_RESULT(GatherDeviceNames(), kScope, L"GatherCLDeviceNames Failed");
    NEB_CHECK_CONDITION(index >= 0 && static_cast<size_t>(index) < m_deviceNames.size(), NEB_INVALID_PARAM, kScope,
                        L"NEBResourcesImpl::GetDeviceName: deviceIndex is outside of array bounds");
    NEB_CHECK_CONDITION(*length >= 0, NEB_INVALID_PARAM, kScope,
                        L"NEBResourcesImpl::GetDeviceName: length is negative");
    const neb_wstring& description = m_deviceNames[index];
    if (name && *length != 0) {
        // One character is kept for the terminator. For a 5-character description and *length 4,
        // room is 3: three characters are copied, name[3] ends the string, and *length comes back
        // as 6, which tells the caller that the name was cut.
        const size_t room = static_cast<size_t>(*length) - 1;
        const size_t copied = description.size() < room ? description.size() : room;
        wmemcpy(name, description.data(), copied);
        name[copied] = L'\0';
        // The last character of the buffer is cleared too, so a buffer longer than the description
        // also ends in a terminator.
        name[room] = L'\0';
    }
    *length = static_cast<int32_t>(description.size()) + 1;
    return NEB_OK;
}

NEB_ERROR NEBResourcesImpl::SetPreferredDevice(const wchar_t* description, int32_t index) {
    NEB_CHECK_CONDITION(description != nullptr, NEB_INVALID_PARAM, kScope,
                        L"SetPreferredDevice() - Invalid Param");
    // Asking for the same adapter again keeps the devices. A change releases them first, as they
    // belong to the old adapter; new ones are made on the new adapter when next asked for.
    if (m_PreferredDeviceName != description || m_PreferredDeviceIndex != index) {
        ReleaseRuntimes();
        m_PreferredDeviceName = description;
        m_PreferredDeviceIndex = index;
    }
    return NEB_OK;
}

NEBRefPtr<NEBBufferCache> NEBResourcesImpl::GetBufferCache() { return m_bufferCache; }

void NEBResourcesImpl::EnableProfiling(bool enable) {
    // Setting the same value again must not throw away the built programs.
    if (enable == m_profiling) return;
    // The queue has to be made anew with or without profiling.
    ReleaseOpenCLPrograms();
    m_profiling = enable;
}

bool NEBResourcesImpl::IsProfilingEnabled() { return m_profiling; }

// Hands out the held device, making one on the preferred adapter if there is none. The caller gets
// its own reference and has to release it.
NEB_ERROR NEBResourcesImpl::GetDX9(IDirect3DDevice9** device) {
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope, L"GetDX9() - Invalid Param");
#ifdef NEB_BUILD_STORE
    nebTrace(0, kScope, L"GetDX9() - no Direct3D 9 in this edition");
    return NEB_NOT_SUPPORTED_ON_PLATFORM;
#else
    NEBLock lock(&m_lock, INFINITE);
    if (!m_dx9Device) InitDX9();
    // InitDX9's result is not looked at above; the pointer shows whether a device was made. A
    // failed attempt is not remembered, so the next call tries again.
    if (!m_dx9Device) return NEB_NOT_INITIALIZED;
    m_dx9Device->AddRef();
    *device = m_dx9Device;
    return NEB_OK;
#endif
}

// Works as GetDX9 does: the device is made on first use, under m_lock so that two threads cannot
// each make one, and the caller releases the reference it receives.
NEB_ERROR NEBResourcesImpl::GetDX11(ID3D11Device** device) {
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope, L"GetDX11() - Invalid Param");
    NEBLock lock(&m_lock, INFINITE);
    if (!m_dx11Device) InitDX11();
    if (!m_dx11Device) return NEB_NOT_INITIALIZED;
    m_dx11Device->AddRef();
    *device = m_dx11Device;
    return NEB_OK;
}

// Unlike InitRuntimes, this does not replace a held device and does not change the preferred
// adapter. A device made earlier by GetDX9 also counts as held, so the host has to set its own
// before the first GetDX9.
NEB_ERROR NEBResourcesImpl::SetDX9(IDirect3DDevice9* device) {
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope, L"SetDX9() - Invalid Param");
#ifdef NEB_BUILD_STORE
    nebTrace(0, kScope, L"SetDX9() - no Direct3D 9 in this edition");
    return NEB_NOT_SUPPORTED_ON_PLATFORM;
#else
    NEBLock lock(&m_lock, INFINITE);
    if (m_dx9Device) return NEB_ALREADY_INITIALIZED;
    device->AddRef();
    m_dx9Device = device;
    return NEB_OK;
#endif
}

NEB_ERROR NEBResourcesImpl::SetDX11(ID3D11Device* device) {
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope, L"SetDX11() - Invalid Param");
    NEBLock lock(&m_lock, INFINITE);
    // Refused even when the same device is passed again; no reference is taken in that case.
    if (m_dx11Device) return NEB_ALREADY_INITIALIZED;
    device->AddRef();
    m_dx11Device = device;
    return NEB_OK;
}

// Only looks at the pointer, whereas GetDX9 would create a device.
bool NEBResourcesImpl::IsDX9Initialized() { return m_dx9Device != nullptr; }
bool NEBResourcesImpl::IsDX11Initialized() { return m_dx11Device != nullptr; }

// This lock is separate from m_lock: it stays held between calls until UnlockDX9, for callers that
// need several device operations to go undisturbed. It does not hold back GetDX9 or SetDX9, and
// each lock needs its matching unlock.
NEB_ERROR NEBResourcesImpl::LockDX9() {
    m_dx9Lock.Lock(INFINITE);
    return NEB_OK;
}

NEB_ERROR NEBResourcesImpl::UnlockDX9() {
    m_dx9Lock.Unlock();
    return NEB_OK;
}

// Independent of the Direct3D 9 and OpenCL locks, so work on one device does not wait for work on
// another.
NEB_ERROR NEBResourcesImpl::LockDX11() {
    m_dx11Lock.Lock(INFINITE);
    return NEB_OK;
}

NEB_ERROR NEBResourcesImpl::UnlockDX11() {
    m_dx11Lock.Unlock();
    return NEB_OK;
}

// Guards the caller's stretch of OpenCL work; like the device locks, it has no time limit and has
// to be paired with UnlockOpenCL.
NEB_ERROR NEBResourcesImpl::LockOpenCL() {
    m_openclLock.Lock(INFINITE);
    return NEB_OK;
}

NEB_ERROR NEBResourcesImpl::UnlockOpenCL() {
    m_openclLock.Unlock();
    return NEB_OK;
}

// Appends one description per adapter in DXGI's order, duplicates included, so that an index for
// GetDeviceName matches the adapter's place in the enumeration.
NEB_ERROR NEBResourcesImpl::GatherDeviceNames() {
    ComRef<IDXGIFactory> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory), factory.OutVoid()))) {
        nebTrace(0, kScope, L"GatherDeviceNames(): CreateDXGIFactory failed");
        return NEB_FAIL;
    }
    // The walk ends at DXGI_ERROR_NOT_FOUND; any other failure gives no adapter to read either.
    for (UINT i = 0;; ++i) {
        ComRef<IDXGIAdapter> adapter;
        if (FAILED(factory->EnumAdapters(i, adapter.Out()))) break;
        DXGI_ADAPTER_DESC desc{};
        if (FAILED(adapter->GetDesc(&desc))) {
            nebTrace(0, kScope, L"GatherDeviceNames(): IDXGIAdapter::GetDesc failed");
            return NEB_FAIL;
        }
        m_deviceNames.push_back(DescriptionOf(desc));
    }
    return NEB_OK;
}

// Finds the adapter by description and by its index among equal descriptions. With adapters X, Y,
// X, name X and index 1, the walk skips none at 0 but counts it, passes over Y, and returns the
// third adapter.
NEB_ERROR NEBResourcesImpl::GetPreferredAdapter(IDXGIAdapter** adapter) {
    NEB_CHECK_CONDITION(adapter != nullptr, NEB_INVALID_PARAM, kScope, L"GetPreferredAdapter() - Invalid Param");
    *adapter = nullptr;
    // An empty name means that no adapter has been chosen; InitDX11 checks for this before
    // calling.
    NEB_CHECK_CONDITION(!m_PreferredDeviceName.empty(), NEB_WRONG_STATE, kScope,
                        L"NEBResourcesImpl::GetPreferredAdapter: m_PreferredDeviceName is empty");
    ComRef<IDXGIFactory> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory), factory.OutVoid()))) {
        nebTrace(0, kScope, L"GetPreferredAdapter(): CreateDXGIFactory failed");
        return NEB_FAIL;
    }
    int32_t matches = 0;
    for (UINT i = 0;; ++i) {
        ComRef<IDXGIAdapter> candidate;
        if (FAILED(factory->EnumAdapters(i, candidate.Out()))) break;
        DXGI_ADAPTER_DESC desc{};
        if (FAILED(candidate->GetDesc(&desc))) {
            nebTrace(0, kScope, L"GetPreferredAdapter(): IDXGIAdapter::GetDesc failed");
            return NEB_FAIL;
        }
        if (DescriptionOf(desc) != m_PreferredDeviceName) continue;
        if (matches == m_PreferredDeviceIndex) {
            *adapter = candidate.Detach();
            return NEB_OK;
        }
        ++matches;
    }
    nebTrace(0, kScope, L"NEBResourcesImpl::GetPreferredAdapter: m_PreferredDeviceName [%s][%d] is not found",
             m_PreferredDeviceName.c_str(), m_PreferredDeviceIndex);
    return NEB_NOT_FOUND;
}

// Creates the device straight into m_dx11Device, which has to be null beforehand because the
// pointer is overwritten without a release. The immediate context is not kept, as it can be had
// from the device at any time.
bool NEBResourcesImpl::CreateDX11Device(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                        const D3D_FEATURE_LEVEL* levels, UINT levelCount) {
    const UINT flags = 0;
    D3D_FEATURE_LEVEL reached{};
    ComRef<ID3D11DeviceContext> immediate;
    return SUCCEEDED(D3D11CreateDevice(adapter, driverType, nullptr, flags, levels, levelCount, D3D11_SDK_VERSION,
                                       &m_dx11Device, &reached, immediate.Out())) &&
           m_dx11Device != nullptr;
}

NEB_ERROR NEBResourcesImpl::InitDX11() {
    ComRef<IDXGIAdapter> adapter;
    // A failed search is not an error here: the adapter stays null and the default hardware
    // adapter is used.
    if (!m_PreferredDeviceName.empty()) GetPreferredAdapter(adapter.Out());
    // D3D11CreateDevice rejects an explicit adapter together with the HARDWARE type; it has to be
    // UNKNOWN then. Without an adapter the type selects the default one.
    const D3D_DRIVER_TYPE driverType = adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
    static const D3D_FEATURE_LEVEL kLevels11_1[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // A runtime that does not know level 11.1 fails the whole call with E_INVALIDARG instead of
    // moving on to 11.0, so a list without 11.1 is needed as well.
    static const D3D_FEATURE_LEVEL kLevels11_0[] = {D3D_FEATURE_LEVEL_11_0};

    // The second attempt is the first one without the debug layer, which is never asked for
    // here: the same call again.
    bool made = CreateDX11Device(adapter.Get(), driverType, kLevels11_1, 2) ||
                CreateDX11Device(adapter.Get(), driverType, kLevels11_1, 2);
    if (made) {
        nebTrace(0, kScope, L"InitDX11() created HW DX11.1 device");
    } else {
        nebTrace(0, kScope, L"InitDX11() failed to create HW DX11.1 device ");
        made = CreateDX11Device(adapter.Get(), driverType, kLevels11_0, 1);
    }
    if (made) {
        nebTrace(0, kScope, L"InitDX11() created HW DX11 device");
    } else {
        // The software devices do without the GPU adapter: the WARP rasteriser.
        nebTrace(0, kScope, L"InitDX11() failed to create HW DX11 device ");
        // The adapter has to be null here, since a driver type other than UNKNOWN cannot go with
        // an explicit one.
        made = CreateDX11Device(nullptr, D3D_DRIVER_TYPE_WARP, kLevels11_1, 2);
        if (!made) {
            nebTrace(0, kScope, L"InitDX11() failed to create SW DX11.1 device ");
            made = CreateDX11Device(nullptr, D3D_DRIVER_TYPE_WARP, kLevels11_0, 1);
        }
        if (!made) {
            nebTrace(0, kScope, L"InitDX11() failed to create SW DX11 device ");
            NEB_CHECK_CONDITION(false, NEB_FAIL, kScope, L"InitDX11() failed to create DX11 device");
        }
    }
    // Frames are processed on the pipeline's thread while the host uses the same device.
    ComRef<ID3D10Multithread> multithread;
    // Failure is tolerated: a device without this interface is still kept and returned.
    if (SUCCEEDED(m_dx11Device->QueryInterface(__uuidof(ID3D10Multithread), multithread.OutVoid())) &&
        multithread) {
        multithread->SetMultithreadProtected(TRUE);
    }
    return NEB_OK;
}

#ifndef NEB_BUILD_STORE
// Makes a windowed device on the preferred adapter, or on the default one when there is no
// preference or no match. Each failure leaves m_dx9Device null, which GetDX9 reports as
// NEB_NOT_INITIALIZED.
NEB_ERROR NEBResourcesImpl::InitDX9() {
    ComRef<IDirect3D9Ex> d3d;
    if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, d3d.Out()))) {
        nebTrace(0, kScope, L"Direct3DCreate9Ex() failed");
        return NEB_FAIL;
    }
    D3DPRESENT_PARAMETERS parameters{};
    // The device needs a swap chain even if nothing is shown, so the back buffer is as small as it
    // can be, and the desktop window stands in for a window of its own.
    parameters.BackBufferWidth = 1;
    parameters.BackBufferHeight = 1;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = GetDesktopWindow();
    parameters.Windowed = TRUE;
    parameters.Flags = D3DPRESENTFLAG_VIDEO;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    UINT adapter = D3DADAPTER_DEFAULT;
    if (!m_PreferredDeviceName.empty()) {
        int32_t matches = 0;
        const UINT count = d3d->GetAdapterCount();
        for (UINT j = 0; j < count; ++j) {
            neb_wstring description;
            // An adapter whose description cannot be read is skipped without being counted, just
            // as AdoptDX9Adapter leaves it out of the index.
            if (!Direct3D9Description(d3d.Get(), j, &description) || description != m_PreferredDeviceName) continue;
            if (matches == m_PreferredDeviceIndex) {
                adapter = j;
                break;
            }
            ++matches;
        }
    }
    D3DCAPS9 caps{};
    if (FAILED(d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps))) {
        nebTrace(0, kScope, L"GetDeviceCaps() failed");
        return NEB_FAIL;
    }
    // Asking for hardware vertex processing on an adapter without it would make the creation fail,
    // so the capability decides.
    const DWORD vertexProcessing = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                                       ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                       : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    IDirect3DDevice9Ex* device = nullptr;
    // MULTITHREADED makes the device's calls safe across threads, and FPU_PRESERVE keeps Direct3D
    // from lowering the calling thread's floating-point precision. NOWINDOWCHANGES keeps it from
    // altering the focus window, which is the desktop here. The null display mode is required for
    // a windowed device.
    if (FAILED(d3d->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                   vertexProcessing | D3DCREATE_NOWINDOWCHANGES | D3DCREATE_MULTITHREADED |
                                       D3DCREATE_FPU_PRESERVE,
                                   &parameters, nullptr, &device)) ||
        !device) {
        nebTrace(0, kScope, L"CreateDeviceEx() failed");
        return NEB_FAIL;
    }
    // The reference from CreateDeviceEx becomes the member's own, so no AddRef is needed;
    // ReleaseRuntimes gives it back.
    m_dx9Device = device;
    return NEB_OK;
}
#endif  // NEB_BUILD_STORE

}  // namespace neb
