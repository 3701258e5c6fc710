// The device managers of Direct3D 11 (IMFDXGIDeviceManager) and Direct3D 9
// (IDirect3DDeviceManager9): one device shared by handles, locked by one handle at a time.
// A blocking lock waits for real until the holder unlocks, closes its handle, or the device is
// reset. Handles are small numbers, never addresses. A reset makes every older handle stale:
// it then answers 0x80041001 until it is closed.
#include "stand_in.h"

#include <compat_failure_rule.h>
#include <compat_fork.h>
#include <compat_mf.h>
#include <d3d11.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace compat_mf {
namespace {

// Process-wide failure rules and the one-shot "new device" answer.
struct Rules {
    // Guards the rules and the flag. All managers of the process share them, so an injected
    // failure hits whichever manager makes the call next.
    std::mutex mutex;
    compat_failure_rule rules[COMPAT_MF_DM_CALL_COUNT];
    bool newDeviceOnce = false;
};

Rules& TheRules() {
    // Built on first use, and the language makes that first use thread-safe.
    static Rules rules;
    return rules;
}

COMPAT_FORK_GUARD(std::mutex, RulesLock, &TheRules().mutex);

// compat_mf_device_manager_fail stores its `times` in a rule unconverted, so the two constants
// have to be equal.
static_assert(COMPAT_MF_ALWAYS == compat_failure_rule::kAlways, "one meaning of always");

// The injected answer of this call, or S_OK to go on.

HRESULT Injected(compat_mf_dm_call call) {
    Rules& rules = TheRules();
    std::lock_guard<std::mutex> lock(rules.mutex);
    // The one-shot answer comes before the rules and leaves them unconsumed. Only opening and
    // locking can take it; other calls pass by and leave it pending.
    if ((call == COMPAT_MF_DM_OPEN || call == COMPAT_MF_DM_LOCK) && rules.newDeviceOnce) {
        rules.newDeviceOnce = false;
        return MF_E_DXGI_NEW_VIDEO_DEVICE;
    }
    HRESULT answer = S_OK;
    // Callers test the result for nonzero, so a rule carrying S_OK changes nothing, while any
    // other code, even a success code, ends the call.
    return rules.rules[call].Consume(&answer) ? answer : S_OK;
}

constexpr HRESULT kNewDevice = MF_E_DXGI_NEW_VIDEO_DEVICE;  // DXVA2_E_NEW_VIDEO_DEVICE is the same
constexpr HRESULT kLocked = MF_E_DXGI_VIDEO_DEVICE_LOCKED;  // and DXVA2_E_VIDEO_DEVICE_LOCKED

// The state and protocol both managers share; Device is the device interface they hand out.
class ManagerCore {
public:
    ManagerCore() {
        // The counter is shared by the whole process, so the first manager gets 1 and the next 2,
        // and Reset refuses a token that came from another manager.
        static std::atomic<UINT> tokens{1};
        m_token = tokens++;
    }
    ~ManagerCore() {
        if (m_device) m_device->Release();
    }
    UINT Token() const { return m_token; }

    HRESULT Reset(IUnknown* device, UINT token) {
        // Count takes m_mutex itself and so must run before the lock below, as the mutex is not
        // recursive. It also runs before the injected answer, so failed calls are counted too.
        Count(COMPAT_MF_DM_RESET);
        if (HRESULT hr = Injected(COMPAT_MF_DM_RESET)) return hr;
        if (!device) return E_POINTER;
        if (token != m_token) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The new reference comes before the old one is dropped: when the same device is set
        // again, releasing first could destroy it.
        device->AddRef();
        if (m_device) m_device->Release();
        m_device = device;
        // Makes older handles stale without touching them. A handle opened in generation 1 no
        // longer matches once this is 2, and Check answers kNewDevice.
        ++m_generation;
        m_owner = 0;  // the old device's lock ends with it
        // Threads waiting in Lock must wake to see that their handles are stale; otherwise they
        // would sleep on.
        m_changed.notify_all();
        return S_OK;
    }

    HRESULT Open(HANDLE* handle) {
        Count(COMPAT_MF_DM_OPEN);
        if (!handle) return E_POINTER;
        if (HRESULT hr = Injected(COMPAT_MF_DM_OPEN)) return hr;
        std::lock_guard<std::mutex> lock(m_mutex);
        // True until the first successful Reset. It also means that a handle can exist only once
        // there is a device, which Lock relies on.
        if (!m_device) return E_UNEXPECTED;
        // Ids start at 1, which leaves 0 free to mean "no owner" in m_owner.
        const UINT id = m_nextHandle++;
        m_handles[id] = m_generation;
        *handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id));
        return S_OK;
    }

    HRESULT Close(HANDLE handle) {
        Count(COMPAT_MF_DM_CLOSE);
        if (HRESULT hr = Injected(COMPAT_MF_DM_CLOSE)) return hr;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handles.find(Id(handle));
        // The generation is not looked at, so stale handles can still be closed.
        if (it == m_handles.end()) return E_HANDLE;
        // Closing the handle that holds the lock gives the lock up, so that waiters are not stuck
        // behind a handle that is gone.
        if (m_owner == it->first) {
            m_owner = 0;
            m_changed.notify_all();
        }
        m_handles.erase(it);
        return S_OK;
    }

    HRESULT Test(HANDLE handle) {
        Count(COMPAT_MF_DM_TEST);
        if (HRESULT hr = Injected(COMPAT_MF_DM_TEST)) return hr;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looks only at the handle, not at the lock: a current handle answers S_OK even while
        // another one holds the device.
        return Check(Id(handle));
    }

    // On success *device holds a new reference to the device.
    HRESULT Lock(HANDLE handle, BOOL block, IUnknown** device) {
        Count(COMPAT_MF_DM_LOCK);
        if (HRESULT hr = Injected(COMPAT_MF_DM_LOCK)) return hr;
        const UINT id = Id(handle);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Checked again after every wake-up, because the handle may have been closed
            // (E_HANDLE) or made stale by a reset (kNewDevice) while the thread slept.
            if (HRESULT hr = Check(id)) return hr;
            // A handle that already holds the lock gets it again at once. Such locks are not
            // counted, so a single Unlock frees the device.
            if (m_owner == 0 || m_owner == id) break;
            if (!block) return kLocked;
            // Waiting releases m_mutex, which lets Unlock, Close and Reset in. A wake-up may be
            // spurious or another waiter may have been faster, hence the loop.
            m_changed.wait(lock);
        }
        m_owner = id;
        // Taken under the mutex, so a Reset on another thread cannot release the device in
        // between. It is not null here: a current handle implies a device.
        m_device->AddRef();
        *device = m_device;
        return S_OK;
    }

    HRESULT Unlock(HANDLE handle) {
        Count(COMPAT_MF_DM_UNLOCK);
        if (HRESULT hr = Injected(COMPAT_MF_DM_UNLOCK)) return hr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const UINT id = Id(handle);
        if (m_handles.find(id) == m_handles.end()) return E_HANDLE;
        // A stale handle ends up here as well: it is still in the map, but Reset has cleared the
        // owner, so unlocking after a reset gives E_INVALIDARG and not kNewDevice.
        if (m_owner != id) return E_INVALIDARG;
        m_owner = 0;
        // All waiters wake and test again; one takes the lock and the rest go back to sleep.
        m_changed.notify_all();
        return S_OK;
    }

    void Counts(compat_mf_dm_counts* counts) {
        std::lock_guard<std::mutex> lock(m_mutex);
        *counts = m_counts;
    }

private:
    static UINT Id(HANDLE handle) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        // A value above 32 bits becomes 0, which is not in the map, and fails with E_HANDLE. Plain
        // truncation would turn 0x100000001 into the possibly live handle 1.
        return value <= 0xFFFFFFFFu ? static_cast<UINT>(value) : 0;
    }

    // Under m_mutex.
    HRESULT Check(UINT id) const {
        auto it = m_handles.find(id);
        if (it == m_handles.end()) return E_HANDLE;
        return it->second == m_generation ? S_OK : kNewDevice;
    }

    void Count(compat_mf_dm_call call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.calls[call];
    }

    UINT m_token;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    IUnknown* m_device = nullptr;
    UINT m_generation = 0;
    UINT m_nextHandle = 1;
    std::map<UINT, UINT> m_handles;  // handle -> generation it was opened in
    UINT m_owner = 0;                // handle that holds the lock, 0: none
    compat_mf_dm_counts m_counts{};
};

// Answers our managers' test hooks.
struct ManagerOfOurs;
}  // namespace
}  // namespace compat_mf

COMPAT_DECLARE_UUID(compat_mf::ManagerOfOurs, 0x2b8e51d4, 0x6f0a, 0x4c3e, 0x9d, 0x57, 0x14, 0xa2, 0x83, 0xe6, 0x0f, 0x9b);

namespace compat_mf {
namespace {

class DXGIDeviceManager final : public IMFDXGIDeviceManager, public RefCounted {
public:
    ManagerCore core;

    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Both managers answer this private id with their core, so one test hook can serve either
        // kind.
        if (IsEqualIID(riid, __uuidof(ManagerOfOurs))) {
            *object = &core;  // no reference: a test hook's private view
            return S_OK;
        }
        if (Offer<IMFDXGIDeviceManager>(riid, this, object) || Offer<IUnknown>(riid, this, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) override { return core.Close(device); }
    HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID riid, void** object, BOOL block) override {
        if (!object) return E_POINTER;
        IUnknown* locked = nullptr;
        HRESULT hr = core.Lock(device, block, &locked);
        if (FAILED(hr)) return hr;
        // The lock belongs to the device, but the caller asks for an interface of its choice. The
        // reference from Lock is only needed for this query.
        hr = locked->QueryInterface(riid, object);
        locked->Release();
        // A caller that gets an error will not unlock, so the lock is returned here. This goes
        // through the core and therefore counts as an unlock call.
        if (FAILED(hr)) core.Unlock(device);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) override { return core.Open(device); }
    HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT resetToken) override {
        ID3D11Device* d3d11 = nullptr;
        // A null device skips the query and goes on to the core, which counts the call and answers
        // E_POINTER. An object that is no Direct3D 11 device is turned away before it is counted.
        if (device && FAILED(device->QueryInterface(__uuidof(ID3D11Device), reinterpret_cast<void**>(&d3d11))))
            return E_INVALIDARG;
        HRESULT hr = core.Reset(d3d11, resetToken);
        // The core took its own reference if it accepted the device.
        if (d3d11) d3d11->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) override { return core.Test(device); }
    HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL) override { return core.Unlock(device); }
};

class D3D9DeviceManager final : public IDirect3DDeviceManager9, public RefCounted {
public:
    ManagerCore core;

    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, __uuidof(ManagerOfOurs))) {
            *object = &core;
            return S_OK;
        }
        if (Offer<IDirect3DDeviceManager9>(riid, this, object) || Offer<IUnknown>(riid, this, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9* device, UINT resetToken) override {
        // The device is stored as IUnknown by plain upcast, with no query; the downcast in
        // LockDevice depends on that.
        return core.Reset(device, resetToken);
    }
    HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) override { return core.Open(device); }
    HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) override { return core.Close(device); }
    HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) override { return core.Test(device); }
    HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, IDirect3DDevice9** result, BOOL block) override {
        if (!result) return E_POINTER;
        IUnknown* locked = nullptr;
        HRESULT hr = core.Lock(device, block, &locked);
        // The cast is valid because ResetDevice above is the only way a device enters this core.
        // The reference taken by Lock passes to the caller.
        if (SUCCEEDED(hr)) *result = static_cast<IDirect3DDevice9*>(locked);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL) override { return core.Unlock(device); }
};

}  // namespace
}  // namespace compat_mf

using namespace compat_mf;

extern "C" HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** manager) {
    if (!resetToken || !manager) return E_POINTER;
    auto* created = new DXGIDeviceManager();
    *resetToken = created->core.Token();
    *manager = created;
    return S_OK;
}

extern "C" HRESULT compat_mf_create_d3d9_device_manager(UINT* resetToken, IDirect3DDeviceManager9** manager) {
    if (!resetToken || !manager) return E_POINTER;
    auto* created = new D3D9DeviceManager();
    *resetToken = created->core.Token();
    *manager = created;
    return S_OK;
}

HRESULT compat_mf_device_manager_counts(IUnknown* manager, compat_mf_dm_counts* counts) {
    void* core = nullptr;
    // A foreign manager does not know the private id and is refused. The core comes without a
    // reference, so there is nothing to release afterwards.
    if (!manager || !counts || FAILED(manager->QueryInterface(__uuidof(ManagerOfOurs), &core))) return E_INVALIDARG;
    static_cast<ManagerCore*>(core)->Counts(counts);
    return S_OK;
}

void compat_mf_device_manager_fail(compat_mf_dm_call call, HRESULT result, UINT times) {
    Rules& rules = TheRules();
    std::lock_guard<std::mutex> lock(rules.mutex);
    // Replaces an earlier rule for the same call, with whatever was left of it. The 0 is the skip
    // count, which this hook does not offer.
    rules.rules[call] = compat_failure_rule{result, 0, times};
}

void compat_mf_device_manager_new_device_once() {
    Rules& rules = TheRules();
    std::lock_guard<std::mutex> lock(rules.mutex);
    // A flag and not a count: setting it twice before it is used still yields one answer.
    rules.newDeviceOnce = true;
}

void compat_mf_device_manager_clear_failures() {
    Rules& rules = TheRules();
    std::lock_guard<std::mutex> lock(rules.mutex);
    for (auto& rule : rules.rules) rule = compat_failure_rule{};
    rules.newDeviceOnce = false;
}
