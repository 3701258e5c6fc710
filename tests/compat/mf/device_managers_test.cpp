// The device managers of Direct3D 11 and Direct3D 9.
#include "d3d_fixture.h"

#include <compat_mf.h>
#include <dxva2api.h>
#include <mfapi.h>

#include <atomic>
#include <thread>

using ATL::CComPtr;

namespace {

// Both managers behind one face, so that every behaviour runs as a table over the two kinds.
struct Manager {
    const char* name = nullptr;
    CComPtr<IMFDXGIDeviceManager> dxgi;
    CComPtr<IDirect3DDeviceManager9> d3d9;
    // Filled in when the manager is created. ResetDevice accepts a device only together with this
    // number.
    UINT token = 0;

    // The casts give both branches one type, which the conditional operator needs. The pointer is
    // borrowed: no reference is added.
    IUnknown* Object() const { return dxgi ? static_cast<IUnknown*>(dxgi.p) : static_cast<IUnknown*>(d3d9.p); }
    HRESULT Reset(IUnknown* device, UINT resetToken) {
        if (dxgi) return dxgi->ResetDevice(device, resetToken);
        // The Direct3D 9 manager takes a typed device, so the IUnknown is queried first. The
        // manager must hold its own reference, as this one ends with the function.
        CComPtr<IDirect3DDevice9> device9;
        device->QueryInterface(IID_PPV_ARGS(&device9));
        return d3d9->ResetDevice(device9, resetToken);
    }
    HRESULT Open(HANDLE* handle) { return dxgi ? dxgi->OpenDeviceHandle(handle) : d3d9->OpenDeviceHandle(handle); }
    HRESULT Close(HANDLE handle) { return dxgi ? dxgi->CloseDeviceHandle(handle) : d3d9->CloseDeviceHandle(handle); }
    HRESULT Test(HANDLE handle) { return dxgi ? dxgi->TestDevice(handle) : d3d9->TestDevice(handle); }
    HRESULT Unlock(HANDLE handle) { return dxgi ? dxgi->UnlockDevice(handle, TRUE) : d3d9->UnlockDevice(handle, TRUE); }
    // The locked device as IUnknown (null on failure).
    HRESULT Lock(HANDLE handle, BOOL block, IUnknown** device) {
        // Both branches lock with their own device type and then query IUnknown. COM gives one
        // IUnknown pointer per object, so callers can compare it with the entries in devices. On
        // failure locked stays null and *device is not touched. The typed reference is dropped at
        // the end of its block, leaving the caller with the queried one.
        HRESULT hr;
        if (dxgi) {
            CComPtr<ID3D11Device> locked;
            hr = dxgi->LockDevice(handle, __uuidof(ID3D11Device), reinterpret_cast<void**>(&locked), block);
            if (locked) locked->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(device));
        } else {
            CComPtr<IDirect3DDevice9> locked;
            hr = d3d9->LockDevice(handle, &locked, block);
            if (locked) locked->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(device));
        }
        return hr;
    }
};

struct DeviceManagers : Devices {
    // Copying a Manager copies smart pointers, so the copy in this list still refers to the same
    // manager object.
    std::vector<std::pair<Manager, std::vector<CComPtr<IUnknown>>>> kinds;  // manager, two devices

    void SetUp() override {
        Devices::SetUp();
        Manager dxgi;
        dxgi.name = "DXGI";
        EXPECT_EQ(S_OK, MFCreateDXGIDeviceManager(&dxgi.token, &dxgi.dxgi));
        Manager d3d9;
        d3d9.name = "Direct3D 9";
        EXPECT_EQ(S_OK, DXVA2CreateDirect3DDeviceManager9(&d3d9.token, &d3d9.d3d9));
        CComPtr<IUnknown> a, b, c, d;
        // Each query leaves a reference in the local pointer, which keeps the device alive after
        // the temporary returned by the factory is gone.
        NewD3D11Device()->QueryInterface(IID_PPV_ARGS(&a));
        NewD3D11Device()->QueryInterface(IID_PPV_ARGS(&b));
        NewD3D9Device()->QueryInterface(IID_PPV_ARGS(&c));
        NewD3D9Device()->QueryInterface(IID_PPV_ARGS(&d));
        kinds.push_back({dxgi, {a, b}});
        kinds.push_back({d3d9, {c, d}});
        // Installs the first device of each pair, so tests can open handles at once. The second is
        // left for tests that reset. This call also counts in the managers' call counters.
        for (auto& kind : kinds) ASSERT_EQ(S_OK, kind.first.Reset(kind.second[0], kind.first.token));
    }
};

TEST_F(DeviceManagers, HandlesLockTheDeviceAndUnknownHandlesAreRefused) {
    for (auto& [manager, devices] : kinds) {
        SCOPED_TRACE(manager.name);
        HANDLE handle = nullptr;
        ASSERT_EQ(S_OK, manager.Open(&handle));
        // Handles must fit in 32 bits, so the value has to be below 2 to the power of 32.
        EXPECT_LT(reinterpret_cast<uintptr_t>(handle), 0x100000000ull);
        EXPECT_EQ(S_OK, manager.Test(handle));
        CComPtr<IUnknown> locked;
        ASSERT_EQ(S_OK, manager.Lock(handle, TRUE, &locked));
        EXPECT_EQ(devices[0].p, locked.p);
        EXPECT_EQ(S_OK, manager.Unlock(handle));
        // A known handle without a lock gives E_INVALIDARG, unlike the E_HANDLE that an unknown
        // handle gets below.
        EXPECT_EQ(E_INVALIDARG, manager.Unlock(handle));  // not locked any more
        EXPECT_EQ(S_OK, manager.Close(handle));
        // Closed or never opened: E_HANDLE everywhere.
        const HANDLE unknown[] = {handle, reinterpret_cast<HANDLE>(uintptr_t(999)), reinterpret_cast<HANDLE>(-1)};
        for (HANDLE h : unknown) {
            CComPtr<IUnknown> none;
            EXPECT_EQ(E_HANDLE, manager.Test(h));
            EXPECT_EQ(E_HANDLE, manager.Lock(h, FALSE, &none));
            EXPECT_EQ(E_HANDLE, manager.Unlock(h));
            EXPECT_EQ(E_HANDLE, manager.Close(h));
            EXPECT_EQ(nullptr, none.p);
        }
        // The token does not belong to this manager, so the reset is refused and the first device
        // stays.
        EXPECT_EQ(E_INVALIDARG, manager.Reset(devices[1], manager.token + 1000));
        compat_mf_dm_counts counts{};
        ASSERT_EQ(S_OK, compat_mf_device_manager_counts(manager.Object(), &counts));
        // Refused calls count too. Lock has 1 success and 3 unknown handles, 4 in all; unlock has
        // 2 on the good handle and 3 more, 5; close has 1 and 3, 4. The 2 resets are the one in
        // SetUp and the one with the wrong token.
        EXPECT_EQ(1u, counts.calls[COMPAT_MF_DM_OPEN]);
        EXPECT_EQ(4u, counts.calls[COMPAT_MF_DM_LOCK]);
        EXPECT_EQ(5u, counts.calls[COMPAT_MF_DM_UNLOCK]);
        EXPECT_EQ(4u, counts.calls[COMPAT_MF_DM_CLOSE]);
        EXPECT_EQ(2u, counts.calls[COMPAT_MF_DM_RESET]);
    }
    compat_mf_dm_counts counts{};
    // A device is not a device manager, so it has no counters to give.
    EXPECT_EQ(E_INVALIDARG, compat_mf_device_manager_counts(d3d11, &counts));
}

TEST_F(DeviceManagers, AfterAResetTheOldHandleAnswersNewDevice) {
    for (auto& [manager, devices] : kinds) {
        SCOPED_TRACE(manager.name);
        HANDLE old = nullptr, fresh = nullptr;
        ASSERT_EQ(S_OK, manager.Open(&old));
        // Replaces the device while old is open, which makes that handle stale.
        ASSERT_EQ(S_OK, manager.Reset(devices[1], manager.token));
        CComPtr<IUnknown> locked;
        // The stale handle gets the new-device answer, not E_HANDLE: it is still known, and its
        // owner must close it and open another.
        EXPECT_EQ(HRESULT(0x80041001), manager.Lock(old, TRUE, &locked));
        EXPECT_EQ(HRESULT(0x80041001), manager.Test(old));
        EXPECT_EQ(nullptr, locked.p);
        EXPECT_EQ(S_OK, manager.Close(old));  // a stale handle can still be closed
        ASSERT_EQ(S_OK, manager.Open(&fresh));
        ASSERT_EQ(S_OK, manager.Lock(fresh, TRUE, &locked));
        EXPECT_EQ(devices[1].p, locked.p);
        manager.Unlock(fresh);
        manager.Close(fresh);
    }
}

TEST_F(DeviceManagers, NonBlockingLockOfAHeldDeviceAnswersLocked) {
    for (auto& [manager, devices] : kinds) {
        SCOPED_TRACE(manager.name);
        HANDLE first = nullptr, second = nullptr;
        manager.Open(&first);
        manager.Open(&second);
        CComPtr<IUnknown> a, b;
        ASSERT_EQ(S_OK, manager.Lock(first, TRUE, &a));
        // Both handles are used on one thread, so the lock belongs to the handle and not to the
        // thread. With FALSE the call answers at once that the device is locked; with TRUE it
        // would wait here for ever.
        EXPECT_EQ(HRESULT(0x80041002), manager.Lock(second, FALSE, &b));
        EXPECT_EQ(nullptr, b.p);
        // Closing the holder's handle frees the device.
        EXPECT_EQ(S_OK, manager.Close(first));
        EXPECT_EQ(S_OK, manager.Lock(second, FALSE, &b));
        manager.Unlock(second);
        manager.Close(second);
    }
}

TEST_F(DeviceManagers, InjectedFailuresAndTheOneShotNewDevice) {
    for (auto& [manager, devices] : kinds) {
        SCOPED_TRACE(manager.name);
        HANDLE handle = nullptr;
        compat_mf_device_manager_new_device_once();
        // Uses up the one-shot answer, and the failed open leaves handle null. The next open
        // succeeds.
        EXPECT_EQ(HRESULT(0x80041001), manager.Open(&handle));
        EXPECT_EQ(nullptr, handle);
        ASSERT_EQ(S_OK, manager.Open(&handle));
        // Armed again, this time to be used up by the lock. The handle itself stays valid, as the
        // second lock shows.
        compat_mf_device_manager_new_device_once();
        CComPtr<IUnknown> locked;
        EXPECT_EQ(HRESULT(0x80041001), manager.Lock(handle, TRUE, &locked));
        EXPECT_EQ(S_OK, manager.Lock(handle, TRUE, &locked));  // once only
        manager.Unlock(handle);
        // Empties the pointer before its address is passed again; otherwise the old reference
        // would be overwritten and lost.
        locked.Release();
        compat_mf_device_manager_fail(COMPAT_MF_DM_UNLOCK, E_OUTOFMEMORY, 1);
        manager.Lock(handle, TRUE, &locked);
        // The injected failure leaves the device locked. The next unlock therefore gives S_OK,
        // where a handle without a lock would get E_INVALIDARG.
        EXPECT_EQ(E_OUTOFMEMORY, manager.Unlock(handle));
        EXPECT_EQ(S_OK, manager.Unlock(handle));
        compat_mf_device_manager_fail(COMPAT_MF_DM_TEST, E_FAIL, COMPAT_MF_ALWAYS);
        EXPECT_EQ(E_FAIL, manager.Test(handle));
        EXPECT_EQ(E_FAIL, manager.Test(handle));
        // Ends the lasting failure of TestDevice, which would otherwise also hit the S_OK check
        // below.
        compat_mf_device_manager_clear_failures();
        EXPECT_EQ(S_OK, manager.Test(handle));
        manager.Close(handle);
    }
}

TEST_F(DeviceManagers, ThreadBlockingLockWaitsUntilTheFirstHandleUnlocks) {
    for (auto& kind : kinds) {
        auto& manager = kind.first;  // named, not bound: the waiter thread's lambda captures it
        SCOPED_TRACE(manager.name);
        HANDLE first = nullptr, second = nullptr;
        manager.Open(&first);
        manager.Open(&second);
        CComPtr<IUnknown> held;
        ASSERT_EQ(S_OK, manager.Lock(first, TRUE, &held));
        std::atomic<bool> locked{false};
        // Set just before the first handle unlocks. A waiter that got the lock too early would
        // read false and leave orderKept false.
        std::atomic<bool> firstReleased{false};
        bool orderKept = false;
        HRESULT result = E_FAIL;
        std::thread waiter([&] {
            CComPtr<IUnknown> device;
            result = manager.Lock(second, TRUE, &device);
            orderKept = firstReleased.load();  // the lock came only after the first unlock
            locked = true;
            manager.Unlock(second);
        });
        // The waiter is blocked in LockDevice now or soon; either way it cannot pass this point
        // before the unlock below.
        for (int i = 0; i < 50 && !locked; ++i) std::this_thread::yield();
        EXPECT_FALSE(locked.load());
        firstReleased = true;
        EXPECT_EQ(S_OK, manager.Unlock(first));
        // result and orderKept are plain variables, so they may be read only after the join.
        waiter.join();
        EXPECT_EQ(S_OK, result);
        EXPECT_TRUE(orderKept);
        manager.Close(first);
        manager.Close(second);
    }
}

TEST_F(DeviceManagers, NullArguments) {
    UINT token = 0;
    CComPtr<IMFDXGIDeviceManager> dxgi;
    EXPECT_EQ(E_POINTER, MFCreateDXGIDeviceManager(nullptr, &dxgi));
    EXPECT_EQ(E_POINTER, MFCreateDXGIDeviceManager(&token, nullptr));
    CComPtr<IDirect3DDeviceManager9> d3d9;
    EXPECT_EQ(E_POINTER, DXVA2CreateDirect3DDeviceManager9(&token, nullptr));
    // A manager without a device has nothing to open.
    ASSERT_EQ(S_OK, MFCreateDXGIDeviceManager(&token, &dxgi));
    HANDLE handle = nullptr;
    EXPECT_EQ(E_UNEXPECTED, dxgi->OpenDeviceHandle(&handle));
    EXPECT_EQ(E_POINTER, dxgi->OpenDeviceHandle(nullptr));
    // A DXGI manager takes only Direct3D 11 devices.
    EXPECT_EQ(E_INVALIDARG, dxgi->ResetDevice(device9, token));
}

}  // namespace
