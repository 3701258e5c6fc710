/*
 * Gives callers a Direct3D device for the length of a lock, either borrowed from a device manager
 * of the host or created here. DeviceManagerLock calls Lock, which under a manager opens a handle
 * and fetches the device on the first lock of a round; the getters then hand out references, and
 * the last Unlock gives device and handle back. One handle member serves both kinds of manager, so
 * a change of manager first closes what the old one opened. The public methods here take m_lock,
 * and the private helpers expect it held.
 */
#include "devicemanagerholder.h"

#ifndef NEB_BUILD_STORE
#include <winuser.h>
#endif

namespace {

const HANDLE kNoHandle = reinterpret_cast<HANDLE>(~uintptr_t(0));

// DXVA2_E_NEW_VIDEO_DEVICE and MF_E_DXGI_NEW_VIDEO_DEVICE: the host replaced the device since
// the handle was opened.
constexpr HRESULT kNewVideoDevice = HRESULT(0x80041001u);

}  // namespace

DeviceManagerHolder::DeviceManagerHolder() : m_deviceHandle(kNoHandle), m_lockCount(0) {}

DeviceManagerHolder::~DeviceManagerHolder() {
    // The members are destroyed after this body, so the managers are still held when the handle is
    // closed through them.
    std::lock_guard<std::mutex> guard(m_lock);
    ReleaseDevicesLocked();
}

HRESULT DeviceManagerHolder::SetDXGIDeviceManager(IMFDXGIDeviceManager* manager) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (manager != m_dxgiManager) {
        // The open handle belongs to a manager held so far and must be closed before that pointer
        // changes. In the middle of a round, the next nested Lock finds no handle and opens one on
        // the new manager.
        ReleaseDevicesLocked();
        m_dxgiManager = manager;
    }
    return S_OK;
}

#ifndef NEB_BUILD_STORE
HRESULT DeviceManagerHolder::SetD3D9DeviceManager(IDirect3DDeviceManager9* manager) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (manager != m_dx9Manager) {
        ReleaseDevicesLocked();
        m_dx9Manager = manager;
    }
    return S_OK;
}
#endif  // NEB_BUILD_STORE

// The Direct3D 9 manager wins when both are held. Without a manager the holder's own device
// serves: a hardware Direct3D 11 device, else a Direct3D 9 one (not in the Store edition), made
// once. The lock counts even when taking it failed, so that every Unlock has its Lock.
HRESULT DeviceManagerHolder::Lock() {
    std::lock_guard<std::mutex> guard(m_lock);
    HRESULT hr = S_OK;
#ifdef NEB_BUILD_STORE
    if (m_dxgiManager) {
        hr = LockDX11();
    } else if (!m_dx11Device) {
        hr = CreateDX11Device();
    }
#else
    if (m_dx9Manager) {
        hr = LockDX9();
    } else if (m_dxgiManager) {
        hr = LockDX11();
    } else if (!m_dx9Device && !m_dx11Device) {
        hr = CreateDX11Device();
        // Direct3D 9 is tried only after both Direct3D 11 attempts failed, and its result replaces
        // theirs. When it fails too, the next Lock starts over, since no device is held.
        if (FAILED(hr)) hr = CreateDX9Device();
    }
#endif
    ++m_lockCount;
    return hr;
}

HRESULT DeviceManagerHolder::Unlock() {
    std::lock_guard<std::mutex> guard(m_lock);
    const LONG remaining = --m_lockCount;
    // Two nested locks give a count of 2: the first Unlock leaves 1 and returns here, the second
    // leaves 0 and goes on. A device made by the holder has no manager to go back to and stays for
    // the next round.
    if (remaining > 0) return S_OK;
    if (remaining < 0) m_lockCount = 0;  // an Unlock without its Lock: nothing was locked
#ifndef NEB_BUILD_STORE
    if (m_dx9Manager) UnlockDX9();
#endif
    if (m_dxgiManager) UnlockDX11();
    return S_OK;
}

template <class Manager>
HRESULT DeviceManagerHolder::OpenHandle(Manager* manager) {
    HANDLE handle = nullptr;
    HRESULT hr = manager->OpenDeviceHandle(&handle);
    if (hr == kNewVideoDevice) hr = manager->OpenDeviceHandle(&handle);
    if (SUCCEEDED(hr)) m_deviceHandle = handle;
    return hr;
}

template <class Manager>
HRESULT DeviceManagerHolder::CloseHandle(Manager* manager) {
    HRESULT hr = manager->CloseDeviceHandle(m_deviceHandle);
    // A refused close keeps the handle value; the lock helper then returns that error without
    // reopening, and the last Unlock tries the close again.
    if (SUCCEEDED(hr)) m_deviceHandle = kNoHandle;
    return hr;
}

// Only the first lock of a round opens and locks; a replaced device is answered once by
// closing the handle and opening and locking anew. A handle whose lock failed stays open, so
// the round's further locks succeed without a device, and the round's last unlock closes it.
#ifndef NEB_BUILD_STORE
HRESULT DeviceManagerHolder::LockDX9() {
    if (!m_dx9Manager) return E_FAIL;
    if (m_deviceHandle != kNoHandle) return S_OK;
    // CComPtr's operator& expects an empty pointer: it asserts in debug builds, and an old
    // reference would otherwise be overwritten and leak.
    m_dx9Device.Release();
    HRESULT hr = OpenHandle(m_dx9Manager.p);
    if (FAILED(hr)) return hr;
    hr = m_dx9Manager->LockDevice(m_deviceHandle, &m_dx9Device, TRUE);
    if (hr != kNewVideoDevice) return hr;
    m_dx9Device.Release();
    hr = CloseHandle(m_dx9Manager.p);
    if (SUCCEEDED(hr)) hr = OpenHandle(m_dx9Manager.p);
    if (SUCCEEDED(hr)) hr = m_dx9Manager->LockDevice(m_deviceHandle, &m_dx9Device, TRUE);
    return hr;
}
#endif  // NEB_BUILD_STORE

HRESULT DeviceManagerHolder::LockDX11() {
    if (!m_dxgiManager) return E_FAIL;
    if (m_deviceHandle != kNoHandle) return S_OK;
    m_dx11Device.Release();
    HRESULT hr = OpenHandle(m_dxgiManager.p);
    if (FAILED(hr)) return hr;
    hr = m_dxgiManager->LockDevice(m_deviceHandle, __uuidof(ID3D11Device), reinterpret_cast<void**>(&m_dx11Device),
                                   TRUE);
    if (hr != kNewVideoDevice) return hr;
    m_dx11Device.Release();
    hr = CloseHandle(m_dxgiManager.p);
    if (SUCCEEDED(hr)) hr = OpenHandle(m_dxgiManager.p);
    if (SUCCEEDED(hr)) {
        hr = m_dxgiManager->LockDevice(m_deviceHandle, __uuidof(ID3D11Device), reinterpret_cast<void**>(&m_dx11Device),
                                       TRUE);
    }
    return hr;
}

// The manager's answers are not looked at: the handle counts as closed either way.
#ifndef NEB_BUILD_STORE
void DeviceManagerHolder::UnlockDX9() {
    // After ReleaseDevices in the middle of a round the handle is already gone, so unless a nested
    // Lock opened a new one, the last Unlock leaves the manager alone.
    if (!m_dx9Manager || m_deviceHandle == kNoHandle) return;
    m_dx9Manager->UnlockDevice(m_deviceHandle, TRUE);
    m_dx9Manager->CloseDeviceHandle(m_deviceHandle);
    m_dx9Device.Release();
    m_deviceHandle = kNoHandle;
}
#endif  // NEB_BUILD_STORE

void DeviceManagerHolder::UnlockDX11() {
    if (!m_dxgiManager || m_deviceHandle == kNoHandle) return;
    m_dxgiManager->UnlockDevice(m_deviceHandle, TRUE);
    m_dxgiManager->CloseDeviceHandle(m_deviceHandle);
    m_dx11Device.Release();
    m_deviceHandle = kNoHandle;
}

// A hardware device on the default adapter, asked twice.
HRESULT DeviceManagerHolder::CreateDX11Device() {
    if (m_dx11Device) return S_OK;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ATL::CComPtr<ID3D11DeviceContext> context;
        D3D_FEATURE_LEVEL reached = D3D_FEATURE_LEVEL(0);
        m_dx11Device.Release();
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                               &m_dx11Device, &reached, &context);
        if (SUCCEEDED(hr)) break;
    }
    return hr;
}

#ifndef NEB_BUILD_STORE
HRESULT DeviceManagerHolder::CreateDX9Device() {
    if (m_dx9Device) return S_OK;
    m_d3d9.Release();
    // Direct3DCreate9 returns a pointer that already carries a reference; assigning it instead of
    // attaching would add one that is never released.
    m_d3d9.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    if (!m_d3d9) return E_FAIL;
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = GetDesktopWindow();
    // Without D3DCREATE_FPU_PRESERVE, Direct3D 9 may switch the calling thread's floating-point
    // unit to single precision, which would affect the host's own arithmetic.
    return m_d3d9->CreateDevice(0, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &parameters,
                                &m_dx9Device);
}
#endif  // NEB_BUILD_STORE

HRESULT DeviceManagerHolder::GetDX11Device(ID3D11Device** device) {
    if (!device) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *device = nullptr;
    // Under a manager there is a device only between the first lock and the last unlock; outside
    // that span the answer is E_FAIL.
    return m_dx11Device ? m_dx11Device.CopyTo(device) : E_FAIL;
}

#ifndef NEB_BUILD_STORE
HRESULT DeviceManagerHolder::GetDX9Device(IDirect3DDevice9** device) {
    if (!device) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *device = nullptr;
    return m_dx9Device ? m_dx9Device.CopyTo(device) : E_FAIL;
}
#endif  // NEB_BUILD_STORE

bool DeviceManagerHolder::HasDX11Manager() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dx11Device || m_dxgiManager;
}

#ifndef NEB_BUILD_STORE
bool DeviceManagerHolder::HasDX9Manager() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dx9Device || m_dx9Manager;
}
#endif  // NEB_BUILD_STORE

// Any failing call on the way leaves the answer unchanged.
bool DeviceManagerHolder::IsSupportedDevice() {
    std::lock_guard<std::mutex> guard(m_lock);
    bool supported = false;
    if (m_dx11Device) {
        ATL::CComPtr<IDXGIDevice> dxgiDevice;
        ATL::CComPtr<IDXGIAdapter> adapter;
        DXGI_ADAPTER_DESC desc{};
        if (SUCCEEDED(m_dx11Device.QueryInterface(&dxgiDevice)) && SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) &&
            SUCCEEDED(adapter->GetDesc(&desc)) && desc.VendorId == kNebGpuVendorId) {
            supported = true;
        }
    }
#ifndef NEB_BUILD_STORE
    if (m_dx9Device) {
        D3DDEVICE_CREATION_PARAMETERS parameters{};
        if (SUCCEEDED(m_dx9Device->GetCreationParameters(&parameters))) {
            // m_d3d9 is set only for a device made here; a manager's device is asked for its own
            // Direct3D object. The ordinal from the creation parameters picks the adapter the
            // device runs on.
            ATL::CComPtr<IDirect3D9> d3d9 = m_d3d9;
            if (!d3d9) m_dx9Device->GetDirect3D(&d3d9);
            D3DADAPTER_IDENTIFIER9 identifier{};
            if (d3d9 && SUCCEEDED(d3d9->GetAdapterIdentifier(parameters.AdapterOrdinal, 0, &identifier)) &&
                identifier.VendorId == kNebGpuVendorId) {
                supported = true;
            }
        }
    }
#endif
    return supported;
}

HRESULT DeviceManagerHolder::ReleaseDevices() {
    std::lock_guard<std::mutex> guard(m_lock);
    ReleaseDevicesLocked();
    return S_OK;
}

// Kept apart from ReleaseDevices because the setters and the destructor already hold m_lock, which
// a thread must not take twice. UnlockDX9 goes first because Lock prefers that manager: with both
// held, an open handle is a Direct3D 9 one.
void DeviceManagerHolder::ReleaseDevicesLocked() {
#ifndef NEB_BUILD_STORE
    UnlockDX9();
#endif
    UnlockDX11();
#ifndef NEB_BUILD_STORE
    m_dx9Device.Release();
    m_d3d9.Release();
#endif
    m_dx11Device.Release();
}

// The holder must not be null and has to outlive this object, since the destructor uses it again.
DeviceManagerLock::DeviceManagerLock(DeviceManagerHolder* holder) : m_holder(holder), m_result(holder->Lock()) {}

DeviceManagerLock::~DeviceManagerLock() { m_holder->Unlock(); }
