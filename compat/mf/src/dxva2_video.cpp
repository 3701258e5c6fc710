// libdxva2.so: the video-processor service and its processors. Processors made with the display
// driver's extension GUID hand the record of every blit to the driver's stand-in.
#include <compat_display_driver.h>
#include <compat_dxva2.h>
#include <compat_fork.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <compat_failure_rule.h>

extern "C" const GUID compat_dxva2_default_device = {
    0x4a3d2b11, 0x7c55, 0x4e0a, {0x9d, 0x2f, 0x61, 0x0b, 0x3e, 0x84, 0xc7, 0x15}};

namespace {

const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

struct GuidLess {
    // Compares raw bytes. The order means nothing in itself, but it is consistent, which is all
    // std::map needs to find a key again.
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct Settings {
    std::mutex lock;  // guards everything below
    std::vector<GUID> devices;
    std::map<GUID, std::vector<D3DFORMAT>, GuidLess> renderTargets;
    D3DPOOL inputPool = D3DPOOL_DEFAULT;
    compat_failure_rule rules[COMPAT_DXVA2_CALL_COUNT];
    std::vector<compat_dxva2_entry> log;

    // Building through Reset keeps the first state and the state after compat_dxva2_reset the
    // same.
    Settings() { Reset(); }
    // Does not take the lock itself, so a caller must hold it once the object is shared. Fields
    // are reset one by one because a mutex cannot be assigned.
    void Reset() {
        devices.assign(1, compat_dxva2_default_device);
        renderTargets.clear();
        // Must name the same GUID as the device list: Listed finds the device in one and its
        // formats in the other.
        renderTargets[compat_dxva2_default_device] = {D3DFMT_X8R8G8B8, kNV12};
        inputPool = D3DPOOL_DEFAULT;
        for (auto& rule : rules) rule = compat_failure_rule{};
        log.clear();
    }
};

Settings& TheSettings() {
    static Settings settings;
    return settings;
}

COMPAT_FORK_GUARD(std::mutex, SettingsLock, &TheSettings().lock);

// Kept outside Settings, so a reset does not forget processors that are still alive.
std::atomic<int> liveProcessors{0};

bool ShouldFail(compat_dxva2_call call, HRESULT* result) {
    Settings& s = TheSettings();
    // Released on return, which matters because callers go on to Log, and that takes the same
    // mutex. *result is to be read only when the answer is true.
    std::lock_guard<std::mutex> guard(s.lock);
    return s.rules[call].Consume(result);
}

// Returns the result it was given, so a method can record its outcome and return it in one
// statement. The entry comes by value, so the caller's own is left unchanged.
HRESULT Log(compat_dxva2_entry entry, HRESULT result) {
    entry.result = result;
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.push_back(entry);
    return result;
}

compat_dxva2_entry Entry(compat_dxva2_call call, const GUID* device = nullptr, const DXVA2_VideoDesc* desc = nullptr) {
    // Starts from zeros, so fields that do not apply to a call read as zero in the log. The GUID
    // and description are copied in, as the caller's may be gone when the log is read.
    compat_dxva2_entry entry{};
    entry.call = call;
    if (device) entry.device = *device;
    if (desc) entry.desc = *desc;
    return entry;
}

// Copies a list into task memory for the caller to free.
template <class T>
HRESULT HandOut(const std::vector<T>& items, UINT* count, T** out) {
    *out = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (items.empty() ? 1 : items.size())));
    // At least one element is allocated even for an empty list, so null means out of memory and
    // nothing else. The count is then left as the callers set it, at 0.
    if (!*out) return E_OUTOFMEMORY;
    if (!items.empty()) std::memcpy(*out, items.data(), sizeof(T) * items.size());
    *count = UINT(items.size());
    return S_OK;
}

class Processor final : public IDirectXVideoProcessor {
public:
    // Keeps a copy of the GUID, since the reference belongs to the caller of CreateVideoProcessor.
    explicit Processor(const GUID& device) : device_(device) { ++liveProcessors; }
    ~Processor() { --liveProcessors; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != __uuidof(IUnknown) && riid != __uuidof(IDirectXVideoProcessor)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectXVideoProcessor*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE VideoProcessBlt(IDirect3DSurface9* renderTarget, const DXVA2_VideoProcessBltParams* params,
                                              const DXVA2_VideoSample* samples, UINT sampleCount,
                                              HANDLE* complete) override {
        // Filled in before any check, so refused and injected calls show up in the log as well.
        compat_dxva2_entry entry = Entry(COMPAT_DXVA2_VIDEO_PROCESS_BLT, &device_);
        entry.render_target = renderTarget;
        entry.sample_count = sampleCount;
        // Only the first sample's surface is recorded. This runs before the arguments are
        // validated and so needs its own test for null.
        if (samples && sampleCount > 0) entry.source = samples[0].SrcSurface;
        // No completion handle is produced, and the caller's variable is cleared on failure too.
        if (complete) *complete = nullptr;
        HRESULT hr;
        // The injected failure comes before the argument check and so wins even when the arguments
        // are bad.
        if (ShouldFail(COMPAT_DXVA2_VIDEO_PROCESS_BLT, &hr)) return Log(entry, hr);
        // No samples at all is accepted, but a count without an array is not.
        if (!renderTarget || !params || (sampleCount > 0 && !samples)) return Log(entry, E_INVALIDARG);
        // An ordinary processor only records the blit and reports success; no pixels are moved.
        if (device_ != compat_driver_extension_guid) return Log(entry, S_OK);
        return Log(entry, compat_driver_blit(params));
    }

private:
    const GUID device_;
    // Starts at 1 for the creator, so CreateVideoProcessor passes the new object on without
    // AddRef.
    std::atomic<ULONG> refs_{1};
};

class Service final : public IDirectXVideoProcessorService {
public:
    // The device must outlive the service, because CreateSurface calls it.
    explicit Service(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }
    ~Service() { device_->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != __uuidof(IUnknown) && riid != __uuidof(IDirectXVideoProcessorService)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectXVideoProcessorService*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format, D3DPOOL pool,
                                            DWORD, DWORD type, IDirect3DSurface9** surfaces,
                                            HANDLE* sharedHandle) override {
        compat_dxva2_entry entry = Entry(COMPAT_DXVA2_CREATE_SURFACE);
        entry.width = width;
        entry.height = height;
        entry.format = format;
        entry.pool = pool;
        entry.type = type;
        if (!surfaces) return Log(entry, E_POINTER);
        // backBuffers counts the surfaces beyond the first: 2 means three entries, 0 to 2. They
        // are cleared early so that a failed call leaves no stray pointers.
        for (UINT i = 0; i <= backBuffers; ++i) surfaces[i] = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_DXVA2_CREATE_SURFACE, &hr)) return Log(entry, hr);
        // A shared handle is one variable and can go with one surface only, so it is refused
        // together with back buffers.
        if (type > DXVA2_VideoSoftwareRenderTarget || (sharedHandle && backBuffers > 0)) return Log(entry, E_INVALIDARG);
        for (UINT i = 0; i <= backBuffers; ++i) {
            hr = device_->CreateOffscreenPlainSurface(width, height, format, pool, &surfaces[i], sharedHandle);
            if (FAILED(hr)) {
                // All or nothing: if the third creation fails, surfaces 0 and 1 are released and
                // cleared before the error is returned.
                for (UINT j = 0; j < i; ++j) {
                    surfaces[j]->Release();
                    surfaces[j] = nullptr;
                }
                return Log(entry, hr);
            }
        }
        return Log(entry, S_OK);
    }

    HRESULT STDMETHODCALLTYPE GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc* desc, UINT* count,
                                                           GUID** guids) override {
        compat_dxva2_entry entry = Entry(COMPAT_DXVA2_GET_DEVICE_GUIDS, nullptr, desc);
        // Null pointers are refused before the failure rule is consulted, so such a call does not
        // use up an injected failure. The other query methods keep this order.
        if (!desc || !count || !guids) return Log(entry, E_POINTER);
        *count = 0;
        *guids = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_DXVA2_GET_DEVICE_GUIDS, &hr)) return Log(entry, hr);
        std::vector<GUID> devices;
        {
            Settings& s = TheSettings();
            std::lock_guard<std::mutex> guard(s.lock);
            // Copied out inside a small scope so that the mutex is free before Log takes it again;
            // holding on to it would deadlock.
            devices = s.devices;
        }
        return Log(entry, HandOut(devices, count, guids));
    }

    HRESULT STDMETHODCALLTYPE GetVideoProcessorRenderTargets(REFGUID device, const DXVA2_VideoDesc* desc, UINT* count,
                                                             D3DFORMAT** formats) override {
        compat_dxva2_entry entry = Entry(COMPAT_DXVA2_GET_RENDER_TARGETS, &device, desc);
        if (!desc || !count || !formats) return Log(entry, E_POINTER);
        *count = 0;
        *formats = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_DXVA2_GET_RENDER_TARGETS, &hr)) return Log(entry, hr);
        std::vector<D3DFORMAT> list;
        // An unlisted device is an error, but a listed one without formats succeeds with a count
        // of 0.
        if (!Listed(device, &list)) return Log(entry, E_INVALIDARG);
        return Log(entry, HandOut(list, count, formats));
    }

    HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(REFGUID device, const DXVA2_VideoDesc* desc,
                                                    D3DFORMAT renderTargetFormat,
                                                    DXVA2_VideoProcessorCaps* caps) override {
        compat_dxva2_entry entry = Entry(COMPAT_DXVA2_GET_CAPS, &device, desc);
        entry.format = renderTargetFormat;
        if (!desc || !caps) return Log(entry, E_POINTER);
        *caps = DXVA2_VideoProcessorCaps{};
        HRESULT hr;
        if (ShouldFail(COMPAT_DXVA2_GET_CAPS, &hr)) return Log(entry, hr);
        std::vector<D3DFORMAT> list;
        // Only the device is checked. The requested format is logged but not compared with the
        // list.
        if (!Listed(device, &list)) return Log(entry, E_INVALIDARG);
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        // The one field that is filled in; the rest of the caps stay zero.
        caps->InputPool = s.inputPool;
        entry.result = S_OK;
        // Appends to the log directly instead of calling Log, because the mutex is already held
        // here and is not recursive.
        s.log.push_back(entry);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateVideoProcessor(REFGUID device, const DXVA2_VideoDesc* desc,
                                                   D3DFORMAT renderTargetFormat, UINT maxSubStreams,
                                                   IDirectXVideoProcessor** processor) override {
        compat_dxva2_entry entry = Entry(COMPAT_DXVA2_CREATE_VIDEO_PROCESSOR, &device, desc);
        entry.format = renderTargetFormat;
        entry.max_sub_streams = maxSubStreams;
        if (!desc || !processor) return Log(entry, E_POINTER);
        *processor = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_DXVA2_CREATE_VIDEO_PROCESSOR, &hr)) return Log(entry, hr);
        std::vector<D3DFORMAT> list;
        // The driver's extension GUID works without being listed, so a caller that knows it can
        // create a processor that the enumeration does not show. The list is fetched only because
        // Listed asks for a place to put it.
        if (device != compat_driver_extension_guid && !Listed(device, &list)) return Log(entry, E_INVALIDARG);
        *processor = new Processor(device);
        return Log(entry, S_OK);
    }

private:
    // Whether the device GUID is listed, with its render targets.
    static bool Listed(REFGUID device, std::vector<D3DFORMAT>* formats) {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        bool listed = false;
        for (const GUID& g : s.devices) listed = listed || g == device;
        if (!listed) return false;
        auto it = s.renderTargets.find(device);
        // Without an entry in the map the caller's vector stays as it was, which is empty for the
        // callers above, and the device still counts as listed.
        if (it != s.renderTargets.end()) *formats = it->second;
        return true;
    }

    IDirect3DDevice9* const device_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" HRESULT DXVA2CreateVideoService(IDirect3DDevice9* device, REFIID riid, void** service) {
    // The requested interface id goes into the entry's device field, since this call has no device
    // GUID.
    compat_dxva2_entry entry = Entry(COMPAT_DXVA2_CREATE_VIDEO_SERVICE, &riid);
    if (!service) return Log(entry, E_POINTER);
    *service = nullptr;
    HRESULT hr;
    if (ShouldFail(COMPAT_DXVA2_CREATE_VIDEO_SERVICE, &hr)) return Log(entry, hr);
    if (!device) return Log(entry, E_INVALIDARG);
    // Only the exact service interface is accepted; even IUnknown is refused here, though the
    // service itself answers it.
    if (riid != __uuidof(IDirectXVideoProcessorService)) return Log(entry, E_NOINTERFACE);
    *service = static_cast<IDirectXVideoProcessorService*>(new Service(device));
    return Log(entry, S_OK);
}

void compat_dxva2_set_devices(const GUID* devices, UINT count) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null array gives an empty list whatever the count says. Formats set for devices that drop
    // off the list remain in renderTargets and apply again if the device returns.
    s.devices.assign(devices, devices + (devices ? count : 0));
}

void compat_dxva2_set_render_targets(REFGUID device, const D3DFORMAT* formats, UINT count) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    // Creates the entry if there is none, but does not list the device; until
    // compat_dxva2_set_devices names it, its formats are not reported.
    s.renderTargets[device].assign(formats, formats + (formats ? count : 0));
}

void compat_dxva2_set_input_pool(D3DPOOL pool) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.inputPool = pool;
}

void compat_dxva2_fail(compat_dxva2_call call, HRESULT result, UINT skip, UINT times) {
    // The value indexes an array, so one outside the enumeration is ignored.
    if (call < 0 || call >= COMPAT_DXVA2_CALL_COUNT) return;
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.rules[call] = compat_failure_rule{result, skip, times};
}

std::vector<compat_dxva2_entry> compat_dxva2_log() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    // The copy is made before the guard lets go, so the caller gets a consistent snapshot that
    // later calls do not change.
    return s.log;
}

void compat_dxva2_clear_log() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only the log is emptied; rules, devices and formats stay, so a test can start a new phase
    // with the same setup.
    s.log.clear();
}

UINT compat_dxva2_live_processors() { return UINT(liveProcessors.load()); }

void compat_dxva2_reset() {
    Settings& s = TheSettings();
    // Held around Reset, which relies on its caller for the lock.
    std::lock_guard<std::mutex> guard(s.lock);
    s.Reset();
}
