// DXGI: a factory over a snapshot of the configured adapters, and the adapters it lists.
#include <cwchar>

#include "stand_in.h"

namespace compat_d3d {

namespace {

// Adapters hold a reference to their factory, but the factory keeps none to them, so there is no
// cycle. Each call to EnumAdapters therefore makes a new object, even for the same index.
class Factory final : public ComObject<IDXGIFactory> {
public:
    explicit Factory(std::vector<AdapterInfo> adapters) : adapters_(std::move(adapters)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIFactory)) {
            return Offer<IDXGIFactory>(this, out);
        }
        return E_NOINTERFACE;
    }

    // A factory is the top of the chain, so there is no parent to return.
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
        if (parent) *parent = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override;

    // The adapters of software devices belong to a factory too, outside its list.
    IDXGIAdapter* MakeAdapter(int index);

private:
    const std::vector<AdapterInfo> adapters_;
};

// Keeps its factory alive: GetParent hands it out.
class Adapter final : public ComObject<IDXGIAdapter> {
public:
    Adapter(Factory* factory, AdapterInfo info, int index) : factory_(factory), info_(std::move(info)), index_(index) {
        factory_->AddRef();
    }
    ~Adapter() override { factory_->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIAdapter)) {
            return Offer<IDXGIAdapter>(this, out);
        }
        return E_NOINTERFACE;
    }

    // The factory's QueryInterface decides which ids are accepted and adds the caller's reference.
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
        if (!parent) return DXGI_ERROR_INVALID_CALL;
        *parent = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D_DXGI_ADAPTER_GET_PARENT, &hr)) return hr;
        return factory_->QueryInterface(riid, parent);
    }

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
        if (!desc) return E_INVALIDARG;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D_DXGI_ADAPTER_GET_DESC, &hr)) return hr;
        *desc = DXGI_ADAPTER_DESC{};
        // Counted in characters, not bytes, as wcsncpy expects. Copying at most one less leaves
        // the zero set above as terminator.
        const size_t capacity = sizeof(desc->Description) / sizeof(desc->Description[0]);
        std::wcsncpy(desc->Description, info_.description.c_str(), capacity - 1);
        desc->VendorId = info_.vendorId;
        desc->DeviceId = info_.deviceId;
        desc->AdapterLuid = info_.luid;
        return S_OK;
    }

    const AdapterInfo& Info() const { return info_; }
    int Index() const { return index_; }

private:
    Factory* const factory_;
    const AdapterInfo info_;
    const int index_;
};

HRESULT Factory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    if (!adapter) return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    // This result marks the end of the list for callers that count the index upwards.
    if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = MakeAdapter(static_cast<int>(index));
    return S_OK;
}

// A negative index selects the software adapter. The size is cast to int because in an unsigned
// comparison -1 would count as larger than any list and give null.
IDXGIAdapter* Factory::MakeAdapter(int index) {
    if (index >= static_cast<int>(adapters_.size())) return nullptr;
    return new Adapter(this, index < 0 ? SoftwareAdapter() : adapters_[index], index);
}

}  // namespace

// Gives the adapter a factory of its own, so that GetParent works on it. If the index is past the
// list, adapter is null and the Release below destroys the unused factory.
IDXGIAdapter* NewAdapter(int index) {
    Factory* factory = new Factory(Adapters());
    IDXGIAdapter* adapter = factory->MakeAdapter(index);
    factory->Release();  // the adapter holds it now
    return adapter;
}

// Returns false for null or an adapter of another implementation, leaving *info and *index
// untouched.
bool AdapterOf(IDXGIAdapter* adapter, AdapterInfo* info, int* index) {
    auto* ours = dynamic_cast<Adapter*>(adapter);
    if (!ours) return false;
    *info = ours->Info();
    *index = ours->Index();
    return true;
}

}  // namespace compat_d3d

STDAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    if (!factory) return DXGI_ERROR_INVALID_CALL;
    *factory = nullptr;
    HRESULT hr;
    if (compat_d3d::ShouldFail(COMPAT_D3D_CREATE_DXGI_FACTORY, &hr)) return hr;
    auto* created = new compat_d3d::Factory(compat_d3d::Adapters());
    hr = created->QueryInterface(riid, factory);
    // Drops the creation reference. After a successful query the caller's reference remains; after
    // a refused one this destroys the factory.
    created->Release();
    return hr;
}
