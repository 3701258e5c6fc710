// Direct3D 11: device, immediate context and 2D textures over pixel stores.
#include "compat_display_driver.h"
#include "stand_in.h"

namespace compat_d3d {

namespace {

constexpr UINT kMaxArraySize = 2048;
constexpr UINT kBindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
// Doubles as the access mask that D3D11_MAP_READ_WRITE demands in Map, so a flag added here would
// also become a condition for read-write mapping.
constexpr UINT kCpuFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

// What a device's textures need of it; lives as long as the device or any of its textures.
struct DeviceCore {
    // A plain pointer without a reference: textures and video objects share the core, not the
    // device, so they do not keep the device alive. Device11 sets it at the end of its
    // construction and clears it first thing in its destructor.
    std::atomic<ID3D11Device*> device{nullptr};  // null once the device is gone
};

// The device of a core with a new reference, or null once it is gone.
void DeviceOf(const DeviceCore& core, ID3D11Device** device) {
    if (!device) return;
    *device = core.device.load();
    // The reference taken here belongs to the caller, who must release it.
    if (*device) (*device)->AddRef();
}

// The store is handed the two failure codes to use, so private data on Direct3D 11 objects answers
// with DXGI codes. A null dataSize is refused before the store is asked.
HRESULT GetPrivateData11(PrivateData& store, REFGUID guid, UINT* dataSize, void* data) {
    if (!dataSize) return E_INVALIDARG;
    return store.Get(guid, data, dataSize, DXGI_ERROR_NOT_FOUND, DXGI_ERROR_MORE_DATA);
}

// Null data removes the entry, whatever dataSize says. The call reports S_OK even when there was
// nothing to remove.
HRESULT SetPrivateData11(PrivateData& store, REFGUID guid, UINT dataSize, const void* data) {
    if (data) {
        store.Set(guid, data, dataSize);
    } else {
        store.Remove(guid);
    }
    return S_OK;
}

// A texture can outlive its device, since it owns its pixel store and a share of the DeviceCore
// but no device reference. After the device is gone, GetDevice yields null while the description
// and the pixels stay readable.
class Texture11 final : public ComObject<ID3D11Texture2D, IDXGIResource> {
public:
    Texture11(std::shared_ptr<DeviceCore> core, const D3D11_TEXTURE2D_DESC& desc, std::shared_ptr<PixelStore> store)
        : core_(std::move(core)), desc_(desc), store_(std::move(store)) {
        // Paired with the -1 in the destructor, so the count follows the textures that exist now.
        CountTexture(1);
    }
    ~Texture11() override { CountTexture(-1); }

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { DeviceOf(*core_, device); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is reachable through both base interfaces. COM requires one fixed IUnknown
        // pointer per object, so it is handed out through ID3D11Texture2D each time.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) || riid == __uuidof(ID3D11Resource) ||
            riid == __uuidof(ID3D11Texture2D)) {
            return Offer<ID3D11Texture2D>(this, out);
        }
        if (riid == __uuidof(IDXGIResource)) return Offer<IDXGIResource>(this, out);
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* dataSize, void* data) override {
        return GetPrivateData11(privateData_, guid, dataSize, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT dataSize, const void* data) override {
        return SetPrivateData11(privateData_, guid, dataSize, data);
    }

    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
        if (desc) *desc = desc_;
    }

    HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* sharedHandle) override {
        if (!sharedHandle) return E_INVALIDARG;
        *sharedHandle = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D_DXGI_GET_SHARED_HANDLE, &hr)) return hr;
        // CreateTexture2D asks the store for sharing only when D3D11_RESOURCE_MISC_SHARED is set;
        // a texture whose store has no handle ends here, with the caller's handle already null.
        if (!store_->handle) return E_INVALIDARG;
        *sharedHandle = store_->handle;
        return S_OK;
    }

    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    PixelStore& Store() const { return *store_; }
    // The address serves as the identity of the device: two objects belong together when their
    // cores are the same. It cannot be reused during such a comparison, because each object holds
    // a share of its core.
    const DeviceCore* Core() const { return core_.get(); }
    // The store fills in its part first, then the texture adds the two fields it knows itself. The
    // device pointer comes without a reference and is null once the device is gone.
    void Describe(compat_d3d_pixels* pixels) const {
        store_->Describe(pixels);
        pixels->dxgi_format = desc_.Format;
        pixels->d3d11_device = core_->device.load();
    }

private:
    const std::shared_ptr<DeviceCore> core_;
    const D3D11_TEXTURE2D_DESC desc_;
    const std::shared_ptr<PixelStore> store_;
    PrivateData privateData_;
};

// Gives null for a null resource as well as for one that is not a Texture11, so callers need a
// single test.
Texture11* AsTexture(ID3D11Resource* resource) { return dynamic_cast<Texture11*>(resource); }

// The result is false each time, which lets a check record its reason and leave in one return
// statement.
bool Refuse(std::wstring* why, const wchar_t* reason) {
    *why = reason;
    return false;
}

// On success *format points to the format's entry and why is untouched; on refusal why holds the
// reason for the trace line. The format lookup has to come before the evenness and staging checks,
// which read the entry.
bool ValidTextureDesc(const D3D11_TEXTURE2D_DESC& d, const FormatInfo** format, std::wstring* why) {
    if (d.Width == 0 || d.Height == 0 || d.Width > kMaxDimension || d.Height > kMaxDimension) {
        return Refuse(why, L"width and height must lie in 1..16384");
    }
    if (d.MipLevels != 1) return Refuse(why, L"only single-level textures are offered");
    if (d.ArraySize == 0 || d.ArraySize > kMaxArraySize) return Refuse(why, L"array size must lie in 1..2048");
    if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return Refuse(why, L"multisampling is not offered");
    *format = FindDxgiFormat(d.Format);
    UINT support = 0;
    // The order matters: FormatSupport is asked only about a format that was found, and support is
    // read only after that call succeeded.
    if (!*format || !FormatSupport(d.Format, &support) || !(support & D3D11_FORMAT_SUPPORT_TEXTURE2D)) {
        return Refuse(why, L"the format cannot be a 2D texture");
    }
    const bool planar = (*format)->layout != Layout::kPacked;
    // A packed format with evenWidth restricts the width alone, a planar one both sides. So
    // 640x481 passes for such a packed format but is refused for a planar one, and 641x480 is
    // refused for both.
    if (((*format)->evenWidth || planar) && (d.Width % 2 || (planar && d.Height % 2))) {
        return Refuse(why, L"the format needs an even width (and, planar, an even height)");
    }
    // Each mask is inverted to find bits outside the accepted set, so a single unknown bit refuses
    // the whole description, even next to valid ones.
    if ((d.BindFlags & ~kBindFlags) || (d.CPUAccessFlags & ~kCpuFlags) || (d.MiscFlags & ~D3D11_RESOURCE_MISC_SHARED)) {
        return Refuse(why, L"unknown bind, CPU-access or misc flags");
    }
    switch (d.Usage) {
        case D3D11_USAGE_DEFAULT:
            if (d.CPUAccessFlags) return Refuse(why, L"a default-usage texture has no CPU access");
            return true;
        case D3D11_USAGE_DYNAMIC:
            // Compared for equality, not tested for the bit: no access at all and read plus write
            // are both refused.
            if (d.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE) return Refuse(why, L"a dynamic texture is CPU-write only");
            if (d.MiscFlags) return Refuse(why, L"a dynamic texture cannot be shared");
            return true;
        case D3D11_USAGE_STAGING:
            // At least one CPU access flag is required, and read, write or both will do. Which one
            // was chosen later limits the map types that Map accepts.
            if (d.BindFlags || !d.CPUAccessFlags || d.MiscFlags) {
                return Refuse(why, L"a staging texture has CPU access and no bind or misc flags");
            }
            if ((*format)->layout == Layout::kOpaque420) return Refuse(why, L"an opaque format cannot be staged");
            return true;
        case D3D11_USAGE_IMMUTABLE:
            return Refuse(why, L"an immutable texture needs initial data, which is not offered");
    }
    // Reached when Usage holds a value outside the four cases, since the switch has no default
    // label.
    return Refuse(why, L"unknown usage");
}

// The device-child part of the video objects: their device and private data.
template <class I>
class VideoChild : public ComObject<I> {
public:
    // Takes a share of the core rather than a device reference, so these objects too may outlive
    // the device that made them.
    explicit VideoChild(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) || riid == __uuidof(I)) {
            return Offer<I>(this, out);
        }
        return E_NOINTERFACE;
    }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { DeviceOf(*core_, device); }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* dataSize, void* data) override {
        return GetPrivateData11(privateData_, guid, dataSize, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT dataSize, const void* data) override {
        return SetPrivateData11(privateData_, guid, dataSize, data);
    }

    const DeviceCore* Core() const { return core_.get(); }

private:
    const std::shared_ptr<DeviceCore> core_;
    PrivateData privateData_;
};

// Answers what the settings said when it was made.
class Enumerator11 final : public VideoChild<ID3D11VideoProcessorEnumerator> {
public:
    Enumerator11(std::shared_ptr<DeviceCore> core, std::vector<compat_d3d11_rate_conversion> rates)
        : VideoChild(std::move(core)), rates_(std::move(rates)) {}

    HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* caps) override {
        if (!caps) return E_INVALIDARG;
        *caps = D3D11_VIDEO_PROCESSOR_CAPS{};
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D11_GET_VIDEO_PROCESSOR_CAPS, &hr)) return hr;
        // The count bounds the indexes valid elsewhere: GetVideoProcessorRateConversionCaps and
        // CreateVideoProcessor both accept 0 up to one less than this value.
        caps->RateConversionCapsCount = UINT(rates_.size());
        caps->MaxInputStreams = 1;
        caps->MaxStreamStates = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetVideoProcessorRateConversionCaps(
        UINT typeIndex, D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) override {
        if (!caps) return E_INVALIDARG;
        *caps = D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS{};
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D11_GET_RATE_CONVERSION_CAPS, &hr)) return hr;
        // With two rates, indexes 0 and 1 are answered and 2 is refused. The caps were zeroed
        // before, so a refused caller reads no stale values.
        if (typeIndex >= rates_.size()) return E_INVALIDARG;
        caps->PastFrames = rates_[typeIndex].past_frames;
        caps->ProcessorCaps = rates_[typeIndex].processor_caps;
        return S_OK;
    }

    UINT RateCount() const { return UINT(rates_.size()); }

private:
    const std::vector<compat_d3d11_rate_conversion> rates_;
};

// Carries no settings of its own: the enumerator and the rate index are checked when it is made
// and then dropped. What the context later needs from it is its type and its core.
class Processor11 final : public VideoChild<ID3D11VideoProcessor> {
public:
    using VideoChild::VideoChild;
};

class Query11 final : public VideoChild<ID3D11Query> {
public:
    using VideoChild::VideoChild;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Adds the one interface that lies between device child and query. Everything else,
        // including a null out pointer, goes on to the base class, which answers E_POINTER for the
        // latter.
        if (out && riid == __uuidof(ID3D11Asynchronous)) return Offer<ID3D11Query>(this, out);
        return VideoChild::QueryInterface(riid, out);
    }
    UINT STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
    void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) override {
        // The description can be a constant because CreateQuery accepts nothing but event queries
        // without misc flags.
        if (desc) *desc = D3D11_QUERY_DESC{D3D11_QUERY_EVENT, 0};
    }

    EventQueryState& State() { return state_; }

private:
    EventQueryState state_;
};

class Device11;

// The immediate context lives and dies with its device: both share one family count.
class Context11 final : public ID3D11DeviceContext, public ID3D11VideoContext {
public:
    // Runs while the device is still being built, before its counters are initialised. It may
    // therefore store the owner but must not call it, for instance to take a reference.
    Context11(Device11* owner, std::shared_ptr<DeviceCore> core) : owner_(owner), core_(std::move(core)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) || riid == __uuidof(ID3D11DeviceContext)) {
            return Offer<ID3D11DeviceContext>(this, out);
        }
        if (riid == __uuidof(ID3D11VideoContext)) {
            HRESULT hr;
            if (ShouldFail(COMPAT_D3D11_QUERY_VIDEO_CONTEXT, &hr)) return hr;
            return Offer<ID3D11VideoContext>(this, out);
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { DeviceOf(*core_, device); }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* dataSize, void* data) override {
        return GetPrivateData11(privateData_, guid, dataSize, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT dataSize, const void* data) override {
        return SetPrivateData11(privateData_, guid, dataSize, data);
    }

    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst, UINT dstSubresource, UINT dstX, UINT dstY,
                                                 UINT dstZ, ID3D11Resource* src, UINT srcSubresource,
                                                 const D3D11_BOX* srcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override;

    // End returns nothing, so a query that is null or belongs to another device shows up only as a
    // trace line. Such a call is not counted either.
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) override {
        Query11* query = OwnQuery(async, L"End");
        if (!query) return;
        CountQueryEvent(false, QueryEvent::kEnd);
        query->State().End();
    }
    void STDMETHODCALLTYPE Flush() override { CountQueryEvent(false, QueryEvent::kFlush); }
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* async, void* data, UINT dataSize,
                                      UINT getDataFlags) override {
        Query11* query = OwnQuery(async, L"GetData");
        // D3D11_ASYNC_GETDATA_DONOTFLUSH is tolerated but does not alter the answer; any other
        // flag makes the call invalid. Refused calls are not counted as polls.
        if (!query || (getDataFlags & ~UINT(D3D11_ASYNC_GETDATA_DONOTFLUSH))) return DXGI_ERROR_INVALID_CALL;
        CountQueryEvent(false, QueryEvent::kPoll);
        return query->State().Poll(data, dataSize, DXGI_ERROR_INVALID_CALL);
    }

    // ---- ID3D11VideoContext
    HRESULT STDMETHODCALLTYPE VideoProcessorSetOutputExtension(ID3D11VideoProcessor* processor,
                                                               const GUID* extensionGuid, UINT dataSize,
                                                               void* data) override {
        // Checks only that the processor was made by this device; a null one fails the cast. The
        // GUID, size and data go unread to the driver function, whose result is returned as it is.
        auto* ours = dynamic_cast<Processor11*>(processor);
        if (!ours || ours->Core() != core_.get()) return E_INVALIDARG;
        return compat_driver_output_extension(extensionGuid, dataSize, data);
    }

private:
    // A texture of this device, or null (and a trace line naming the call).
    Texture11* Own(ID3D11Resource* resource, const wchar_t* call) const;
    // A query of this device, or null (and a trace line naming the call).
    Query11* OwnQuery(ID3D11Asynchronous* async, const wchar_t* call) const {
        auto* query = dynamic_cast<Query11*>(async);
        if (!query || query->Core() != core_.get()) {
            Trace(std::wstring(call) + L" refused: not a query of this device");
            return nullptr;
        }
        return query;
    }

    // Not a counted reference: the device owns the context and deletes it, so a counted one would
    // form a cycle that keeps both alive.
    Device11* const owner_;
    const std::shared_ptr<DeviceCore> core_;
    // Starts at 0 because the device's own pointer to the context is not counted;
    // GetImmediateContext adds the first reference.
    std::atomic<ULONG> refs_{0};
    PrivateData privateData_;
};

class Device11 final : public ID3D11Device, public IDXGIDevice, public ID3D10Multithread, public ID3D11VideoDevice {
public:
    // Takes over the caller's reference to the adapter.
    explicit Device11(IDXGIAdapter* adapter)
        : adapter_(adapter), core_(std::make_shared<DeviceCore>()), context_(new Context11(this, core_)) {
        // From here on, children can find their device through the core. The context was built
        // earlier but has only stored its pointers.
        core_->device = this;
    }
    ~Device11() {
        // Cleared before anything is torn down, so that textures and video objects that remain
        // report no device instead of a dangling pointer. The core itself lives on through their
        // shares.
        core_->device = nullptr;
        delete context_;
        adapter_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Four base interfaces each contain an IUnknown; answering through ID3D11Device keeps the
        // object's COM identity the same for every query.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Device)) return Offer<ID3D11Device>(this, out);
        HRESULT hr;
        if (riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDevice)) {
            if (ShouldFail(COMPAT_D3D11_QUERY_DXGI_DEVICE, &hr)) return hr;
            return Offer<IDXGIDevice>(this, out);
        }
        if (riid == __uuidof(ID3D10Multithread)) {
            if (ShouldFail(COMPAT_D3D11_QUERY_MULTITHREAD, &hr)) return hr;
            return Offer<ID3D10Multithread>(this, out);
        }
        if (riid == __uuidof(ID3D11VideoDevice)) {
            if (ShouldFail(COMPAT_D3D11_QUERY_VIDEO_DEVICE, &hr)) return hr;
            return Offer<ID3D11VideoDevice>(this, out);
        }
        return E_NOINTERFACE;
    }
    // Two counts are kept: refs_ supplies the return value, family_ decides the lifetime. Example:
    // a new device has 1 and 1; handing out the context makes family_ 2; releasing the device
    // returns 0 but leaves family_ at 1, so it lives until the context is released.
    ULONG STDMETHODCALLTYPE AddRef() override {
        AddFamilyRef();
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is saved first because ReleaseFamilyRef may delete this object, after which
        // refs_ can no longer be read.
        ULONG n = --refs_;
        ReleaseFamilyRef();
        return n;
    }
    void AddFamilyRef() { ++family_; }
    void ReleaseFamilyRef() {
        // The destructor also deletes the context, so neither object may be touched by a caller
        // that gave up the last family reference.
        if (--family_ == 0) delete this;
    }

    // ---- ID3D11Device
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override {
        // Cleared before the checks, so each failing return below leaves the caller with null
        // rather than an old pointer.
        if (texture) *texture = nullptr;
        if (!desc) return E_INVALIDARG;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D11_CREATE_TEXTURE_2D, &hr)) return hr;
        // Tested before the description, so a call with initial data gets E_NOTIMPL even if its
        // description is invalid too.
        if (initialData) return E_NOTIMPL;
        const FormatInfo* format = nullptr;
        std::wstring why;
        if (!ValidTextureDesc(*desc, &format, &why)) {
            Trace(L"CreateTexture2D refused: " + why);
            return E_INVALIDARG;
        }
        // Without an output pointer the call only validates: S_FALSE means the description is
        // acceptable, and no pixel store is made.
        if (!texture) return S_FALSE;
        std::shared_ptr<PixelStore> store;
        hr = PixelStore::Create(*format, desc->Width, desc->Height, desc->ArraySize,
                                (desc->MiscFlags & D3D11_RESOURCE_MISC_SHARED) != 0, &store);
        if (FAILED(hr)) return hr;
        *texture = new Texture11(core_, *desc, std::move(store));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* formatSupport) override {
        if (!formatSupport) return E_INVALIDARG;
        return FormatSupport(format, formatSupport) ? S_OK : E_FAIL;
    }

    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override {
        if (!context) return;
        // Also raises the family count, so a caller holding nothing but the context keeps the
        // device alive.
        context_->AddRef();
        *context = context_;
    }

    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override {
        if (query) *query = nullptr;
        if (!desc) return E_INVALIDARG;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D11_CREATE_QUERY, &hr)) return hr;
        if (desc->Query != D3D11_QUERY_EVENT || desc->MiscFlags != 0) return E_INVALIDARG;
        // As in CreateTexture2D, a null output asks for validation only; no query is made and none
        // is counted.
        if (!query) return S_FALSE;
        *query = new Query11(core_);
        CountQueryEvent(false, QueryEvent::kCreated);
        return S_OK;
    }

    // ---- IDXGIDevice: the parent of a device is its adapter
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
        if (!parent) return DXGI_ERROR_INVALID_CALL;
        *parent = nullptr;
        // The adapter itself decides which interfaces it offers, and a successful query leaves the
        // caller with a reference to release.
        return adapter_->QueryInterface(riid, parent);
    }
    HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override {
        if (!adapter) return DXGI_ERROR_INVALID_CALL;
        *adapter = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D_DXGI_DEVICE_GET_ADAPTER, &hr)) return hr;
        adapter_->AddRef();
        *adapter = adapter_;
        return S_OK;
    }

    // ---- ID3D10Multithread: the stand-in is always thread-safe; the switch is remembered
    BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) override {
        // Returns the previous setting, with reading and storing done as one atomic step. Nonzero
        // values are normalised: after a call with 5, the next call returns TRUE, not 5.
        return multithreadProtected_.exchange(protect ? TRUE : FALSE);
    }
    BOOL MultithreadProtected() const { return multithreadProtected_; }

    // ---- ID3D11VideoDevice
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                             ID3D11VideoProcessorEnumerator** enumerator) override {
        if (!desc || !enumerator) return E_INVALIDARG;
        *enumerator = nullptr;
        // Logged ahead of the injected failure and the size check, so refused requests appear in
        // the log as well.
        LogEnumeratorDesc(*desc);
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D11_CREATE_VIDEO_ENUMERATOR, &hr)) return hr;
        if (desc->InputWidth == 0 || desc->InputHeight == 0 || desc->OutputWidth == 0 || desc->OutputHeight == 0) {
            return E_INVALIDARG;
        }
        *enumerator = new Enumerator11(core_, RateConversions());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateConversionIndex,
                                                   ID3D11VideoProcessor** processor) override {
        if (!processor) return E_INVALIDARG;
        *processor = nullptr;
        LogVideoProcessorIndex(rateConversionIndex);
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D11_CREATE_VIDEO_PROCESSOR, &hr)) return hr;
        auto* ours = dynamic_cast<Enumerator11*>(enumerator);
        // The enumerator must come from this device, and the index must lie below its rate count;
        // an enumerator without rates therefore refuses each index.
        if (!ours || ours->Core() != core_.get() || rateConversionIndex >= ours->RateCount()) return E_INVALIDARG;
        *processor = new Processor11(core_);
        return S_OK;
    }

private:
    IDXGIAdapter* const adapter_;
    const std::shared_ptr<DeviceCore> core_;
    // Must stay declared after core_: members are initialised in declaration order, and the
    // context's constructor is given a copy of core_.
    Context11* const context_;
    // The creator's reference is counted from the start, here and in family_ alike, so
    // CreateDevice can pass it on without an AddRef.
    std::atomic<ULONG> refs_{1};
    std::atomic<ULONG> family_{1};  // references to the device and to its context together
    std::atomic<BOOL> multithreadProtected_{FALSE};
};

ULONG Context11::AddRef() {
    owner_->AddFamilyRef();
    return ++refs_;
}

ULONG Context11::Release() {
    ULONG n = --refs_;
    owner_->ReleaseFamilyRef();  // may delete this context with its device
    return n;
}

Texture11* Context11::Own(ID3D11Resource* resource, const wchar_t* call) const {
    Texture11* texture = AsTexture(resource);
    // A null resource, one of another type and a texture of another device are treated alike;
    // callers get null and the trace line is already written.
    if (!texture || texture->Core() != core_.get()) {
        Trace(std::wstring(call) + L" refused: not a texture of this device");
        return nullptr;
    }
    return texture;
}

HRESULT Context11::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                       D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (!mapped) return E_INVALIDARG;
    *mapped = D3D11_MAPPED_SUBRESOURCE{};
    HRESULT hr;
    if (ShouldFail(COMPAT_D3D11_MAP, &hr)) return hr;
    Texture11* texture = Own(resource, L"Map");
    // Textures have a single mip level, so a subresource number is simply an array slice: an array
    // of 4 accepts 0 to 3.
    if (!texture || subresource >= texture->Desc().ArraySize || mapFlags != 0) return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& desc = texture->Desc();
    UINT needed = 0;
    switch (mapType) {
        case D3D11_MAP_READ: needed = D3D11_CPU_ACCESS_READ; break;
        case D3D11_MAP_WRITE: needed = D3D11_CPU_ACCESS_WRITE; break;
        case D3D11_MAP_READ_WRITE: needed = kCpuFlags; break;
        // The remaining map types, such as write-discard, are refused here. For the accepted ones,
        // needed must be fully covered: a staging texture made with read access alone fails
        // D3D11_MAP_READ_WRITE, since read masked with both gives only read.
        default: return E_INVALIDARG;
    }
    // Only staging textures take these map types; default textures have no CPU access at all.
    if (desc.Usage != D3D11_USAGE_STAGING || (desc.CPUAccessFlags & needed) != needed) return E_INVALIDARG;
    PixelStore& store = texture->Store();
    // Kept as the last check because success marks the slice as mapped until Unmap; a refusal
    // after it would leave the slice mapped with no pointer given to the caller.
    if (!store.TryMap(subresource)) return E_INVALIDARG;
    mapped->pData = store.Slice(subresource);
    mapped->RowPitch = store.rowPitch;
    mapped->DepthPitch = store.slicePitch;
    return S_OK;
}

void Context11::Unmap(ID3D11Resource* resource, UINT subresource) {
    Texture11* texture = Own(resource, L"Unmap");
    // Own has already traced a foreign texture, so only a failed unmapping of an own texture is
    // reported here.
    if (texture && !texture->Store().Unmap(subresource)) Trace(L"Unmap refused: the subresource is not mapped");
}

void Context11::CopySubresourceRegion(ID3D11Resource* dst, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                                      ID3D11Resource* src, UINT srcSubresource, const D3D11_BOX* srcBox) {
    // Both arguments are resolved before either is tested, so two bad textures produce two trace
    // lines.
    Texture11* to = Own(dst, L"CopySubresourceRegion");
    Texture11* from = Own(src, L"CopySubresourceRegion");
    if (!to || !from) return;
    // Right, bottom and back are exclusive ends: a 64x32 source gives left 0, top 0, right 64,
    // bottom 32 and the single depth slice from 0 to 1.
    const D3D11_BOX whole = {0, 0, 0, from->Desc().Width, from->Desc().Height, 1};
    const D3D11_BOX& box = srcBox ? *srcBox : whole;
    // Each refusing branch below sets the reason, and CopyRegion writes its own; a successful copy
    // returns at once, so reaching the trace line means refusal. Copying between different slices
    // of one texture is allowed.
    std::wstring why;
    if (dstZ != 0 || box.front != 0 || box.back != 1) {
        why = L"2D textures have one depth slice";
    } else if (to == from && dstSubresource == srcSubresource) {
        why = L"source and destination are the same subresource";
    } else if (to->Store().IsMapped(dstSubresource) || from->Store().IsMapped(srcSubresource)) {
        why = L"a subresource is mapped";
    } else if (CopyRegion(to->Store(), dstSubresource, dstX, dstY, from->Store(), srcSubresource, box.left, box.top,
                          box.right, box.bottom, &why)) {
        return;
    }
    Trace(L"CopySubresourceRegion refused: " + why);
}

void Context11::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) {
    Texture11* to = Own(dst, L"CopyResource");
    Texture11* from = Own(src, L"CopyResource");
    if (!to || !from) return;
    const D3D11_TEXTURE2D_DESC& a = to->Desc();
    const D3D11_TEXTURE2D_DESC& b = from->Desc();
    std::wstring why;
    if (to == from) {
        why = L"source and destination are the same texture";
    } else if (a.Width != b.Width || a.Height != b.Height || a.ArraySize != b.ArraySize) {
        why = L"the textures differ in size or array size";
    } else {
        // Looks at all slices before the first is copied, so a mapped slice found here refuses the
        // whole call instead of leaving a partly copied texture.
        for (UINT slice = 0; slice < a.ArraySize && why.empty(); ++slice) {
            if (to->Store().IsMapped(slice) || from->Store().IsMapped(slice)) why = L"a subresource is mapped";
        }
        // A refusal by CopyRegion fills why and ends the loop; slices copied before it stay
        // copied.
        for (UINT slice = 0; slice < a.ArraySize && why.empty(); ++slice) {
            CopyRegion(to->Store(), slice, 0, 0, from->Store(), slice, 0, 0, b.Width, b.Height, &why);
        }
        // An empty reason is the sign of success, so any refusal added above must set a text or it
        // would pass unnoticed.
        if (why.empty()) return;
    }
    Trace(L"CopyResource refused: " + why);
}

HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT sdkVersion,
                     const std::vector<D3D_FEATURE_LEVEL>& levels, compat_d3d_device_creation* entry,
                     ID3D11Device** device, ID3D11DeviceContext** context) {
    if (sdkVersion != D3D11_SDK_VERSION || software) return E_INVALIDARG;
    AdapterInfo info;
    // Holds one counted adapter reference from the moment it is set. Each later exit must either
    // release it or hand it to Device11, which takes it over.
    IDXGIAdapter* held = nullptr;
    if (adapter) {
        // An explicit adapter goes only with D3D_DRIVER_TYPE_UNKNOWN. The caller keeps its own
        // reference, which is why another is added for the device.
        if (driverType != D3D_DRIVER_TYPE_UNKNOWN || !AdapterOf(adapter, &info, &entry->adapter)) return E_INVALIDARG;
        adapter->AddRef();
        held = adapter;
    } else if (driverType == D3D_DRIVER_TYPE_HARDWARE) {
        held = NewAdapter(0);
        if (!held) return DXGI_ERROR_UNSUPPORTED;  // no adapter configured
        AdapterOf(held, &info, &entry->adapter);
    } else if (driverType == D3D_DRIVER_TYPE_WARP || driverType == D3D_DRIVER_TYPE_REFERENCE) {
        // Both software driver types lead to the same adapter, requested with index -1 instead of
        // a position in the configured list.
        held = NewAdapter(-1);
        AdapterOf(held, &info, &entry->adapter);
    } else {
        return E_INVALIDARG;
    }
    // Injected after the adapter is known, so that the log names it.
    HRESULT hr;
    if (ShouldFail(COMPAT_D3D11_CREATE_DEVICE, &hr)) {
        held->Release();
        return hr;
    }
    // The first asked level the adapter reaches; the default list asks for 11_0.
    const std::vector<D3D_FEATURE_LEVEL> asked = levels.empty() ? std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_0} : levels;
    for (D3D_FEATURE_LEVEL level : asked) {
        // Level values grow with capability, and the caller's order is the preference. With a
        // maximum of 0xb000, the list 0xb100, 0xb000 skips the first and reaches 0xb000; with a
        // maximum of 0xb100, the list 0xb000, 0xb100 still stops at 0xb000.
        if (level <= info.maxFeatureLevel) {
            entry->reached = level;
            break;
        }
    }
    if (!entry->reached) {
        held->Release();
        return DXGI_ERROR_UNSUPPORTED;
    }
    // The reached level is already recorded, so a caller that passes no device or context can
    // still learn it along with S_FALSE.
    if (!device && !context) {
        held->Release();
        return S_FALSE;  // validation only
    }
    auto* created = new Device11(held);
    // Must precede the Release below: the context's reference raises the family count from 1 to 2,
    // so dropping the device's own leaves 1. In the other order the count would hit 0 and delete
    // the device.
    if (context) created->GetImmediateContext(context);
    if (device) {
        *device = created;
    } else {
        created->Release();  // the context keeps the device
    }
    return S_OK;
}

}  // namespace

}  // namespace compat_d3d

STDAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                         const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                         ID3D11DeviceContext** immediateContext) {
    if (device) *device = nullptr;
    if (immediateContext) *immediateContext = nullptr;
    compat_d3d_device_creation entry{};
    entry.api = compat_d3d_device_creation::D3D11;
    entry.adapter = -1;
    entry.driver_type = driverType;
    // Only recorded for the log; CreateDevice is not given the flags, so they do not affect the
    // outcome.
    entry.flags = flags;
    // A null list leaves the vector empty whatever the count says, and CreateDevice then falls
    // back to its default list.
    if (featureLevels) entry.feature_levels.assign(featureLevels, featureLevels + featureLevelCount);
    entry.result = compat_d3d::CreateDevice(adapter, driverType, software, sdkVersion, entry.feature_levels, &entry,
                                            device, immediateContext);
    // Untouched on failure. S_FALSE counts as success, so a validation-only call gets its level
    // here.
    if (featureLevel && SUCCEEDED(entry.result)) *featureLevel = entry.reached;
    // Runs for failures as well as successes, with as much of the entry filled in as CreateDevice
    // got to.
    compat_d3d::LogDeviceCreation(entry);
    return entry.result;
}

// Answers FALSE for null and for a device that is not a Device11, which a caller cannot tell from
// protection being off.
BOOL compat_d3d11_multithread_protected(ID3D11Device* device) {
    auto* ours = dynamic_cast<compat_d3d::Device11*>(device);
    return ours ? ours->MultithreadProtected() : FALSE;
}

HRESULT compat_d3d11_texture_pixels(ID3D11Texture2D* texture, compat_d3d_pixels* pixels) {
    auto* ours = dynamic_cast<compat_d3d::Texture11*>(texture);
    if (!ours || !pixels) return E_INVALIDARG;
    ours->Describe(pixels);
    return S_OK;
}
