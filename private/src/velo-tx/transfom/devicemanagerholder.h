#pragma once
// The one wrapper of the host's Direct3D device managers. A host hands its device over through
// an IMFDXGIDeviceManager (Direct3D 11) or an IDirect3DDeviceManager9 (Direct3D 9, absent from
// the Store edition); the device
// may only be used between LockDevice and UnlockDevice on an open handle, and the host may
// replace it at any time. The holder opens one handle and locks the device at the first of any
// number of nested locks and unlocks and closes it at the last, reopens the handle once when the
// manager reports a replaced device, and, when no manager was given, makes a device of its own
// so that callers always find one.
//
// Every caller goes through a DeviceManagerLock:
//   DeviceManagerLock lock(&holder);
//   CComPtr<ID3D11Device> device;
//   if (SUCCEEDED(lock.GetDX11Device(&device))) ... use it ...
//
// Thread safety: the holder is used at once by host threads, the pipeline's worker and the
// thread that returns samples, so a lock of its own guards all of its state. Device pointers
// handed out carry their own reference: switching managers or dropping devices never frees a
// device another thread still uses. The manager's blocking LockDevice runs under that lock,
// so other first locks wait for it instead of opening a second handle.
#include <atlbase.h>
#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#include <dxva2api.h>
#endif
#include <mfobjects.h>

#include <atomic>
#include <mutex>

// PCI vendor id of the GPU vendor whose devices the transform supports.
constexpr UINT kNebGpuVendorId = 0x1234;

class DeviceManagerHolder {
public:
    DeviceManagerHolder();
    ~DeviceManagerHolder();
    DeviceManagerHolder(const DeviceManagerHolder&) = delete;
    DeviceManagerHolder& operator=(const DeviceManagerHolder&) = delete;

    // A pointer other than the held one: ReleaseDevices, then hold it (null allowed). S_OK.
    HRESULT SetDXGIDeviceManager(IMFDXGIDeviceManager* manager);
#ifndef NEB_BUILD_STORE
    HRESULT SetD3D9DeviceManager(IDirect3DDeviceManager9* manager);
#endif  // NEB_BUILD_STORE

    // Counts a lock in every case and returns how taking it went (see the source).
    HRESULT Lock();
    // S_OK; the last unlock unlocks the device and closes the handle.
    HRESULT Unlock();

    // The device with a new reference; E_FAIL and null when there is none.
    HRESULT GetDX11Device(ID3D11Device** device);
#ifndef NEB_BUILD_STORE
    HRESULT GetDX9Device(IDirect3DDevice9** device);
#endif  // NEB_BUILD_STORE

    // A held manager or device of that type.
    bool HasDX11Manager();
#ifndef NEB_BUILD_STORE
    bool HasDX9Manager();
#endif  // NEB_BUILD_STORE

    // Whether a held device runs on an adapter of the GPU vendor; call it inside a lock.
    bool IsSupportedDevice();

    // Unlocks and closes the handle whatever the lock count, and drops every device; the
    // managers and the lock count stay. S_OK.
    HRESULT ReleaseDevices();

    // Outstanding locks (for tests and diagnostics).
    LONG LockCount() const { return m_lockCount.load(); }

private:
    // All of these run with m_lock held.
#ifndef NEB_BUILD_STORE
    HRESULT LockDX9();
#endif  // NEB_BUILD_STORE
    HRESULT LockDX11();
#ifndef NEB_BUILD_STORE
    void UnlockDX9();
#endif  // NEB_BUILD_STORE
    void UnlockDX11();
    HRESULT CreateDX11Device();
#ifndef NEB_BUILD_STORE
    HRESULT CreateDX9Device();
#endif  // NEB_BUILD_STORE
    void ReleaseDevicesLocked();
    // OpenDeviceHandle into a local, stored only on success; a first answer of 0x80041001 is
    // asked once more.
    template <class Manager>
    HRESULT OpenHandle(Manager* manager);
    // CloseDeviceHandle on the open handle, which counts as closed afterwards.
    template <class Manager>
    HRESULT CloseHandle(Manager* manager);

    std::mutex m_lock;  // guards every member below but m_lockCount's own increments
#ifndef NEB_BUILD_STORE
    ATL::CComPtr<IDirect3DDeviceManager9> m_dx9Manager;
    ATL::CComPtr<IDirect3DDevice9> m_dx9Device;
    ATL::CComPtr<IDirect3D9> m_d3d9;
#endif  // NEB_BUILD_STORE
    ATL::CComPtr<IMFDXGIDeviceManager> m_dxgiManager;
    ATL::CComPtr<ID3D11Device> m_dx11Device;
    HANDLE m_deviceHandle;
    std::atomic<LONG> m_lockCount;
};

// Scope lock on a holder: the constructor locks, the destructor unlocks unconditionally, so the
// count stays balanced even when locking failed.
class DeviceManagerLock {
public:
    explicit DeviceManagerLock(DeviceManagerHolder* holder);
    ~DeviceManagerLock();
    DeviceManagerLock(const DeviceManagerLock&) = delete;
    DeviceManagerLock& operator=(const DeviceManagerLock&) = delete;

    // The result of the holder's Lock.
    HRESULT Result() const { return m_result; }
    HRESULT GetDX11Device(ID3D11Device** device) { return m_holder->GetDX11Device(device); }
#ifndef NEB_BUILD_STORE
    HRESULT GetDX9Device(IDirect3DDevice9** device) { return m_holder->GetDX9Device(device); }
#endif  // NEB_BUILD_STORE

private:
    DeviceManagerHolder* const m_holder;
    const HRESULT m_result;
};

// A Direct3D 11 device of a holder without device manager, made for the time this object lives
// (hardware, default adapter) and locked meanwhile: for an operation that is given no device.
class OwnDeviceLock {
public:
    OwnDeviceLock() : m_lock(&m_holder) { m_lock.GetDX11Device(&m_device); }
    OwnDeviceLock(const OwnDeviceLock&) = delete;
    OwnDeviceLock& operator=(const OwnDeviceLock&) = delete;

    // Null when no device could be made.
    ID3D11Device* Device() const { return m_device; }
    // Whether the device runs on an adapter of the GPU vendor.
    bool IsSupportedDevice() { return m_device && m_holder.IsSupportedDevice(); }

private:
    // Declared in this order so that the device reference, then the lock, then the holder go.
    DeviceManagerHolder m_holder;
    DeviceManagerLock m_lock;
    ATL::CComPtr<ID3D11Device> m_device;
};
