// The device-manager holder, read from the manager stand-ins' call counts and the Direct3D
// stand-in's device-creation log.
#include "devicemanagerholder.h"

#include <atomic>
#include <thread>
#include <vector>

#include "velotx_test_devices.h"

using ATL::CComPtr;

namespace {

// The LockDevice answer after which the holder closes its handle and opens a new one. It does so
// once per round; a second such answer goes to the caller.
constexpr HRESULT kNewVideoDevice = HRESULT(0x80041001u);

struct Holder : ::testing::Test {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    UINT token = 0;
    // NewDXGIManager writes the token while this member is being initialised, so token has to be
    // declared earlier: declared later, its own "= 0" would wipe the value that ResetDevice needs.
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device, &token);
    DeviceManagerHolder holder;

    // An injected failure that a test did not use up would otherwise hit the next test's manager
    // calls.
    void TearDown() override { compat_mf_device_manager_clear_failures(); }
};

// The counts are running totals for one manager and are not cleared between checks, so each
// expectation includes the rounds before it.
void ExpectCounts(IUnknown* manager, UINT open, UINT lock, UINT unlock, UINT close) {
    const compat_mf_dm_counts c = Counts(manager);
    EXPECT_EQ(open, c.calls[COMPAT_MF_DM_OPEN]) << "OpenDeviceHandle";
    EXPECT_EQ(lock, c.calls[COMPAT_MF_DM_LOCK]) << "LockDevice";
    EXPECT_EQ(unlock, c.calls[COMPAT_MF_DM_UNLOCK]) << "UnlockDevice";
    EXPECT_EQ(close, c.calls[COMPAT_MF_DM_CLOSE]) << "CloseDeviceHandle";
}

// The support tests below rest on this match: a device on the default adapter counts as supported
// only because its vendor is the one the holder looks for.
TEST(HolderVendor, TheProductsVendorIdIsTheStandInsDefaultAdapter) {
    CComPtr<IDXGIFactory> factory;
    ASSERT_EQ(S_OK, CreateDXGIFactory1(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)));
    CComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(S_OK, factory->EnumAdapters(0, &adapter));
    DXGI_ADAPTER_DESC desc{};
    ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
    EXPECT_EQ(kNebGpuVendorId, desc.VendorId);
}

// Only the first lock of a round talks to the manager and only the last unlock ends the round; the
// locks between just move the count.
TEST_F(Holder, NestedLocksOpenLockUnlockAndCloseOnce) {
    holder.SetDXGIDeviceManager(manager);
    {
        DeviceManagerLock outer(&holder);
        EXPECT_EQ(S_OK, outer.Result());
        {
            DeviceManagerLock inner(&holder);
            EXPECT_EQ(S_OK, inner.Result());
            CComPtr<ID3D11Device> locked;
            EXPECT_EQ(S_OK, inner.GetDX11Device(&locked));
            EXPECT_EQ(device.p, locked.p);
            EXPECT_EQ(2, holder.LockCount());
        }
        // The inner lock is gone but the count is still 1, so neither an unlock nor a close may
        // have been sent.
        ExpectCounts(manager, 1, 1, 0, 0);
    }
    ExpectCounts(manager, 1, 1, 1, 1);
    EXPECT_EQ(0, holder.LockCount());
    CComPtr<ID3D11Device> none;
    // A device that came from a manager is dropped with the last lock, unlike a device the holder
    // made itself.
    EXPECT_EQ(E_FAIL, holder.GetDX11Device(&none));
    EXPECT_EQ(nullptr, none.p);
}

TEST_F(Holder, AResetBetweenLocksReopensOnceAndHandsOutTheNewDevice) {
    holder.SetDXGIDeviceManager(manager);
    { DeviceManagerLock lock(&holder); }
    CComPtr<ID3D11Device> replacement = NewD3D11Device();
    // The manager accepts the new device only with the token it gave out at creation.
    ASSERT_EQ(S_OK, manager->ResetDevice(replacement, token));
    // The manager notices the replaced device at the lock of the next round.
    compat_mf_device_manager_fail(COMPAT_MF_DM_LOCK, kNewVideoDevice, 1);
    // This lock outlives the count check below, so the end of its round is not in the totals. That
    // leaves one unlock against two closes: the handle whose lock was refused is closed without an
    // unlock.
    DeviceManagerLock lock(&holder);
    EXPECT_EQ(S_OK, lock.Result());
    CComPtr<ID3D11Device> locked;
    EXPECT_EQ(S_OK, lock.GetDX11Device(&locked));
    EXPECT_EQ(replacement.p, locked.p);
    // Round one: open, lock, unlock, close; round two: open, lock (new device), close, open, lock.
    ExpectCounts(manager, 3, 3, 1, 2);
}

TEST_F(Holder, TwoResetsInARowReturnTheSecondErrorAndTheRoundStillEndsClean) {
    holder.SetDXGIDeviceManager(manager);
    // Two failures use up both the first attempt and the single retry, so the error of the second
    // one is what the lock reports.
    compat_mf_device_manager_fail(COMPAT_MF_DM_LOCK, kNewVideoDevice, 2);
    {
        DeviceManagerLock lock(&holder);
        EXPECT_EQ(kNewVideoDevice, lock.Result());
        CComPtr<ID3D11Device> none;
        EXPECT_EQ(E_FAIL, lock.GetDX11Device(&none));
        // The first handle was closed before the retry. The second stays open although its lock
        // failed, because closing it is left to the end of the round.
        ExpectCounts(manager, 2, 2, 0, 1);
    }
    // The end of the round sends both an unlock and a close for the handle still open, whatever
    // LockDevice had answered for it.
    ExpectCounts(manager, 2, 2, 1, 2);
    EXPECT_EQ(0, holder.LockCount());
}

// An open that fails this way yields no handle, so the retry is simply a second open: two opens,
// one lock and no close.
TEST_F(Holder, AnOpenAnsweringNewDeviceIsAskedAgainWithoutClosingAnything) {
    holder.SetDXGIDeviceManager(manager);
    compat_mf_device_manager_new_device_once();  // the next OpenDeviceHandle answers it
    {
        DeviceManagerLock lock(&holder);
        EXPECT_EQ(S_OK, lock.Result());
        ExpectCounts(manager, 2, 1, 0, 0);
    }
    ExpectCounts(manager, 2, 1, 1, 1);
}

// Any other error from the open is not retried; the lock reports it at once and the manager sees a
// single call.
TEST_F(Holder, AFailedOpenLeavesNoHandleAndTheNextRoundStartsAfresh) {
    holder.SetDXGIDeviceManager(manager);
    compat_mf_device_manager_fail(COMPAT_MF_DM_OPEN, E_OUTOFMEMORY, 1);
    {
        DeviceManagerLock lock(&holder);
        EXPECT_EQ(E_OUTOFMEMORY, lock.Result());
    }
    ExpectCounts(manager, 1, 0, 0, 0);  // nothing to unlock or close
    // The failure was injected for one call only, so this new round opens and locks normally,
    // which brings the totals to two opens and one lock.
    DeviceManagerLock lock(&holder);
    EXPECT_EQ(S_OK, lock.Result());
    ExpectCounts(manager, 2, 1, 0, 0);
}

// An ordinary LockDevice error is not retried within the round, not even by further nested locks;
// only a new round asks the manager again.
TEST_F(Holder, AFailedLockDeviceKeepsTheHandleOpenUntilTheRoundEnds) {
    holder.SetDXGIDeviceManager(manager);
    compat_mf_device_manager_fail(COMPAT_MF_DM_LOCK, E_ACCESSDENIED, 1);
    {
        DeviceManagerLock first(&holder);
        EXPECT_EQ(E_ACCESSDENIED, first.Result());
        DeviceManagerLock second(&holder);
        EXPECT_EQ(S_OK, second.Result());  // the handle is open: no manager call
        CComPtr<ID3D11Device> none;
        // A successful Result on a nested lock therefore does not prove that there is a device;
        // the getter's own result has to be checked.
        EXPECT_EQ(E_FAIL, second.GetDX11Device(&none));
        ExpectCounts(manager, 1, 1, 0, 0);
    }
    ExpectCounts(manager, 1, 1, 1, 1);
    // The count had gone back to 0, so this lock starts a new round, and the injected failure is
    // already used up.
    DeviceManagerLock again(&holder);
    EXPECT_EQ(S_OK, again.Result());
    CComPtr<ID3D11Device> locked;
    EXPECT_EQ(S_OK, again.GetDX11Device(&locked));
}

// The holder compares the manager it is given with the one it has, and only a different one makes
// it give up the handle.
TEST_F(Holder, TheSameManagerAgainCallsNothingAnotherOneWhileLockedUnlocksAndClosesFirst) {
    holder.SetDXGIDeviceManager(manager);
    // Held to the end of the test, so the manager is swapped and then removed underneath a live
    // lock, whose destructor runs with no manager set.
    DeviceManagerLock lock(&holder);
    EXPECT_EQ(S_OK, holder.SetDXGIDeviceManager(manager));
    ExpectCounts(manager, 1, 1, 0, 0);
    CComPtr<ID3D11Device> other = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> second = NewDXGIManager(other);
    // A handle belongs to the manager that opened it, so it must be unlocked and closed there
    // before the new manager takes over.
    EXPECT_EQ(S_OK, holder.SetDXGIDeviceManager(second));
    ExpectCounts(manager, 1, 1, 1, 1);
    CComPtr<ID3D11Device> none;
    EXPECT_EQ(E_FAIL, holder.GetDX11Device(&none));  // devices dropped
    EXPECT_EQ(1, holder.LockCount());                 // the outstanding lock still counts
    EXPECT_TRUE(holder.HasDX11Manager());
    EXPECT_EQ(S_OK, holder.SetDXGIDeviceManager(nullptr));
    EXPECT_FALSE(holder.HasDX11Manager());
}

TEST(HolderOwnDevice, AnEmptyHolderMakesOneDirect3D11DeviceAcrossTwoLocks) {
    // The creation log is shared by all tests, so it is emptied before the holder makes its
    // device.
    compat_d3d_clear_device_creations();
    DeviceManagerHolder holder;
    EXPECT_FALSE(holder.HasDX11Manager());
    { DeviceManagerLock lock(&holder); EXPECT_EQ(S_OK, lock.Result()); }
    { DeviceManagerLock lock(&holder); EXPECT_TRUE(holder.IsSupportedDevice()); }
    const auto log = compat_d3d_device_creations();
    // One entry for two rounds: the second lock reuses the device made by the first.
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(compat_d3d_device_creation::D3D11, log[0].api);
    EXPECT_EQ(UINT(D3D_DRIVER_TYPE_HARDWARE), log[0].driver_type);
    EXPECT_EQ(0u, log[0].flags);
    EXPECT_EQ((std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}), log[0].feature_levels);
    CComPtr<ID3D11Device> own;
    EXPECT_EQ(S_OK, holder.GetDX11Device(&own));  // stays after the lock
    // This was false before the first lock. It turns true once the holder has a Direct3D 11 device
    // of its own, although no manager was ever set.
    EXPECT_TRUE(holder.HasDX11Manager());
    CComPtr<IDirect3DDevice9> none;
    EXPECT_EQ(E_FAIL, holder.GetDX9Device(&none));
    EXPECT_EQ(nullptr, none.p);
}

// The fallback order is two attempts at Direct3D 11 and then Direct3D 9. Failing exactly two
// creations gives three log entries, the last of them the device in use.
TEST(HolderOwnDevice, TwoFailedDirect3D11CreationsGiveADirect3D9DeviceOnTheDesktopWindow) {
    compat_d3d_clear_device_creations();
    compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, 2);
    DeviceManagerHolder holder;
    {
        DeviceManagerLock lock(&holder);
        EXPECT_EQ(S_OK, lock.Result());
        EXPECT_TRUE(holder.IsSupportedDevice());
    }
    const auto log = compat_d3d_device_creations();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(E_FAIL, log[0].result);
    EXPECT_EQ(E_FAIL, log[1].result);
    const compat_d3d_device_creation& d3d9 = log[2];
    EXPECT_EQ(compat_d3d_device_creation::D3D9, d3d9.api);
    EXPECT_EQ(0, d3d9.adapter);
    EXPECT_EQ(UINT(D3DDEVTYPE_HAL), d3d9.driver_type);
    EXPECT_EQ(0x42u, d3d9.flags);
    EXPECT_EQ(GetDesktopWindow(), d3d9.focus_window);
    D3DPRESENT_PARAMETERS expected{};
    expected.Windowed = TRUE;
    expected.SwapEffect = D3DSWAPEFFECT_DISCARD;
    expected.hDeviceWindow = GetDesktopWindow();
    // Comparing the whole structure pins the fields left at zero as well as the three set above.
    EXPECT_EQ(0, std::memcmp(&expected, &d3d9.present_parameters, sizeof(expected)));
    CComPtr<IDirect3DDevice9> own;
    EXPECT_EQ(S_OK, holder.GetDX9Device(&own));
    EXPECT_TRUE(holder.HasDX9Manager());
    EXPECT_FALSE(holder.HasDX11Manager());
}

// With both APIs failing for good, the lock reports the error and the getters and the support
// query must fail too, not hand out something half made.
TEST(HolderOwnDevice, NoDeviceAtAllFailsTheLockAndEveryQuery) {
    compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, COMPAT_D3D_ALWAYS);
    compat_d3d_fail(COMPAT_D3D9_CREATE, E_FAIL, 0, COMPAT_D3D_ALWAYS);
    DeviceManagerHolder holder;
    DeviceManagerLock lock(&holder);
    EXPECT_EQ(E_FAIL, lock.Result());
    CComPtr<ID3D11Device> none11;
    CComPtr<IDirect3DDevice9> none9;
    EXPECT_EQ(E_FAIL, lock.GetDX11Device(&none11));
    EXPECT_EQ(E_FAIL, lock.GetDX9Device(&none9));
    EXPECT_FALSE(holder.IsSupportedDevice());
    // These failures never run out by themselves and would break device creation in the tests that
    // follow.
    compat_d3d_clear_failures();
}

// Support needs both a lock in force and an adapter of the expected vendor, whichever kind of
// manager supplies the device. The table takes each condition away in turn.
TEST(HolderSupport, AnUnlockedHolderAndAnotherVendorsAdapterAreUnsupported) {
    struct Case {
        const char* name;
        bool otherVendor;
        bool dx9;
        bool locked;
        bool supported;
    };
    const Case cases[] = {
        {"DXGI manager, unlocked", false, false, false, false},
        {"DXGI manager, locked", false, false, true, true},
        {"DXGI manager, other vendor", true, false, true, false},
        {"Direct3D 9 manager, unlocked", false, true, false, false},
        {"Direct3D 9 manager, locked", false, true, true, true},
        {"Direct3D 9 manager, other vendor", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the adapter change of an earlier case. Without it the other vendor chosen in the
        // third case would still apply in the fifth, which expects support.
        compat_d3d_reset();
        // This has to come before the device is created, since the device takes its adapter at
        // creation.
        if (c.otherVendor) UseAnotherVendorsAdapter();
        DeviceManagerHolder holder;
        CComPtr<IMFDXGIDeviceManager> dxgi;
        CComPtr<IDirect3DDeviceManager9> dx9;
        if (c.dx9) {
            dx9 = NewD3D9Manager(NewD3D9Device());
            holder.SetD3D9DeviceManager(dx9);
        } else {
            dxgi = NewDXGIManager(NewD3D11Device());
            holder.SetDXGIDeviceManager(dxgi);
        }
        if (c.locked) {
            DeviceManagerLock lock(&holder);
            EXPECT_EQ(S_OK, lock.Result());
            // The query has to run while the lock is alive; after this block the holder would
            // answer as in the unlocked cases.
            EXPECT_EQ(c.supported, holder.IsSupportedDevice());
        } else {
            EXPECT_EQ(c.supported, holder.IsSupportedDevice());
        }
    }
    compat_d3d_reset();
}

// Creating and locking the device succeeds on any vendor's adapter; only the support query tells
// them apart.
TEST(HolderOwnDevice, AnotherVendorsOwnDeviceIsUnsupported) {
    UseAnotherVendorsAdapter();
    DeviceManagerHolder holder;
    DeviceManagerLock lock(&holder);
    EXPECT_EQ(S_OK, lock.Result());
    EXPECT_FALSE(holder.IsSupportedDevice());
    compat_d3d_reset();
}

// A DXGI manager that passes every call on and counts the answers that name a handle the
// manager does not know: a call on a closed or never-opened handle.
class WatchedManager final : public IMFDXGIDeviceManager {
public:
    // The inner manager is borrowed without a reference, so the caller has to keep it alive longer
    // than this wrapper.
    explicit WatchedManager(IMFDXGIDeviceManager* inner) : m_inner(inner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFDXGIDeviceManager)) {
            *object = static_cast<IMFDXGIDeviceManager*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) override {
        return Watch(m_inner->CloseDeviceHandle(device));
    }
    HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID riid, void** object, BOOL block) override {
        return Watch(m_inner->LockDevice(device, riid, object, block));
    }
    // An open takes no handle in, so it is not passed through Watch. Only successful opens are
    // counted, since only they produce a handle that must be closed later.
    HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) override {
        HRESULT hr = m_inner->OpenDeviceHandle(device);
        if (SUCCEEDED(hr)) ++m_opened;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT token) override {
        return m_inner->ResetDevice(device, token);
    }
    HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) override { return Watch(m_inner->TestDevice(device)); }
    HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL save) override {
        return Watch(m_inner->UnlockDevice(device, save));
    }

    // The counters are atomic because two lockers and the switcher call in at the same time.
    std::atomic<int> unknownHandleCalls{0};
    std::atomic<int> m_opened{0};

private:
    // Returns the result unchanged, so the holder reacts just as it would to the inner manager
    // itself.
    HRESULT Watch(HRESULT hr) {
        if (hr == E_HANDLE) ++unknownHandleCalls;
        return hr;
    }
    IMFDXGIDeviceManager* const m_inner;
    std::atomic<ULONG> m_refs{1};
};

// Two threads lock and unlock in a loop while a third swaps the manager 10000 times. A handle used
// after its close, or sent to the wrong manager, would show as E_HANDLE in one of the wrappers.
TEST(DeviceManagerHolderThreads, TwoLockersAndAManagerSwitcherUseNoClosedHandle) {
    CComPtr<ID3D11Device> deviceA = NewD3D11Device();
    CComPtr<ID3D11Device> deviceB = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> innerA = NewDXGIManager(deviceA);
    CComPtr<IMFDXGIDeviceManager> innerB = NewDXGIManager(deviceB);
    WatchedManager a(innerA);
    WatchedManager b(innerB);
    {
        // The inner scope destroys the holder before the handle counts are compared, so a handle
        // it still held has been closed by then.
        DeviceManagerHolder holder;
        holder.SetDXGIDeviceManager(&a);
        constexpr int kRounds = 10000;
        std::atomic<bool> switching{true};
        std::atomic<int> wrongDevices{0};
        auto locker = [&] {
            while (switching.load()) {
                DeviceManagerLock lock(&holder);
                CComPtr<ID3D11Device> device;
                // A failed getter is allowed here, because a swap drops the device under a live
                // lock. Only a device belonging to neither manager is an error.
                if (SUCCEEDED(lock.GetDX11Device(&device)) && device != deviceA && device != deviceB) ++wrongDevices;
            }
        };
        std::thread first(locker);
        std::thread second(locker);
        std::thread switcher([&] {
            // Starts with b, because the holder already has a, so that every call is a real change
            // of manager.
            for (int i = 0; i < kRounds; ++i) holder.SetDXGIDeviceManager(i % 2 ? &a : static_cast<IMFDXGIDeviceManager*>(&b));
            // Cleared only after the last swap, so the lockers keep running against the whole
            // series.
            switching = false;
        });
        switcher.join();
        first.join();
        second.join();
        EXPECT_EQ(0, wrongDevices.load());
        EXPECT_EQ(0, holder.LockCount());
    }
    EXPECT_EQ(0, a.unknownHandleCalls.load());
    EXPECT_EQ(0, b.unknownHandleCalls.load());
    // Every handle opened was closed again.
    EXPECT_EQ(int(Counts(innerA).calls[COMPAT_MF_DM_CLOSE]), a.m_opened.load());
    // Opens are counted by the wrapper and closes by the inner manager, so equal numbers mean that
    // no handle was leaked on the way between them.
    EXPECT_EQ(int(Counts(innerB).calls[COMPAT_MF_DM_CLOSE]), b.m_opened.load());
}

}  // namespace
