// Direct3D 9Ex: the Direct3D object over a snapshot of the configured adapters, devices,
// offscreen plain surfaces and render-target textures over pixel stores.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compat_win32_text.h"
#include "stand_in.h"

namespace compat_d3d {

namespace {


// What a device's surfaces and textures need of it; lives as long as any of them.
struct Device9Core {
    // Raw, uncounted pointer: Device9 sets it in its constructor and clears it in its destructor.
    // Resources and queries hold this core rather than a counted device reference, so a surface
    // left over does not keep the device alive.
    std::atomic<IDirect3DDevice9*> device{nullptr};  // null once the device is gone
};

// What surfaces and textures of one device share.
struct Resource9 {
    // Its address also serves as the mark of ownership: StretchRect takes a surface only when this
    // is the device's own core.
    std::shared_ptr<Device9Core> core;
    // Surfaces of one texture and resources opened through one shared handle point at the same
    // store, so they see the same pixels and the same lock state.
    std::shared_ptr<PixelStore> store;
    D3DFORMAT format;
    D3DPOOL pool;
    // Zero for offscreen plain surfaces; a surface taken from a texture reports the texture's
    // usage.
    DWORD usage;
};

// The interface, private data and memory that surfaces and textures have alike.
template <class I>
class Resource9Object : public ComObject<I> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDirect3DResource9) || riid == __uuidof(I)) {
            return Offer<I>(this, out);
        }
        return E_NOINTERFACE;
    }

    // The core yields an uncounted pointer, so a reference is added for the caller, who has to
    // release it. Once the device is gone the call fails and leaves null in *device.
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = r_.core->device.load();
        if (!*device) return D3DERR_INVALIDCALL;
        (*device)->AddRef();
        return D3D_OK;
    }

    // Null data passes only together with a size of zero.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD dataSize, DWORD flags) override {
        // Flags would mark the data as an interface pointer to hold; that is not offered.
        if (flags != 0 || (!data && dataSize)) return D3DERR_INVALIDCALL;
        privateData_.Set(guid, data, data ? dataSize : 0);
        return D3D_OK;
    }
    // Only the size pointer is checked here; data may be null when it is handed on.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* dataSize) override {
        if (!dataSize) return D3DERR_INVALIDCALL;
        return privateData_.Get(guid, data, dataSize, D3DERR_NOTFOUND, D3DERR_MOREDATA);
    }

    const Resource9& Resource() const { return r_; }

protected:
    explicit Resource9Object(Resource9 resource) : r_(std::move(resource)) {}

    // Const for the object's whole life, so Resource() can return a reference that is read without
    // a lock.
    const Resource9 r_;

private:
    PrivateData privateData_;
};

// Lock state is kept in two places. The store's flag for slice 0 is shared by all objects over
// that memory and decides whether a lock is granted; locked_ records that this very object was
// granted it, so that UnlockRect cannot end a lock taken through another object.
class Surface9 final : public Resource9Object<IDirect3DSurface9> {
public:
    // Offscreen plain surfaces are made lockable, surfaces of textures are not.
    Surface9(Resource9 resource, bool lockable) : Resource9Object(std::move(resource)), lockable_(lockable) {
        CountSurface(1);
    }
    ~Surface9() override {
        // A surface released while locked gives its lock back. The store can live on through
        // another resource over the same memory, and would otherwise refuse each later LockRect
        // and StretchRect.
        if (locked_) r_.store->Unmap(0);
        CountSurface(-1);
    }

    // The size comes from the store, the rest from what the creating call asked for.
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{};
        desc->Format = r_.format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Usage = r_.usage;
        desc->Pool = r_.pool;
        desc->MultiSampleType = D3DMULTISAMPLE_NONE;
        desc->Width = r_.store->width;
        desc->Height = r_.store->height;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        if (!locked) return D3DERR_INVALIDCALL;
        *locked = D3DLOCKED_RECT{};
        // The two accepted flags change nothing below: a read-only lock is as exclusive as a
        // writing one.
        if (!lockable_ || (flags & ~DWORD(D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) return D3DERR_INVALIDCALL;
        PixelStore& store = *r_.store;
        RECT whole = {0, 0, LONG(store.width), LONG(store.height)};
        // A null rectangle stands for the whole surface.
        const RECT& area = rect ? *rect : whole;
        // In these formats two neighbouring pixels share chroma, so a lock may not begin at an odd
        // column. With YUY2, left = 2 starts at byte 4 of the row, while left = 1 would point into
        // the middle of a pair.
        const bool paired = store.format.layout != Layout::kPacked || store.format.evenWidth;
        // Right and bottom are exclusive, so they may equal the surface size, and an empty
        // rectangle is refused. These checks come before TryMap so that a refused call never
        // leaves the store mapped.
        if (area.left < 0 || area.top < 0 || area.left >= area.right || area.top >= area.bottom ||
            area.right > whole.right || area.bottom > whole.bottom || (paired && area.left % 2)) {
            return D3DERR_INVALIDCALL;
        }
        if (!store.TryMap(0)) return D3DERR_INVALIDCALL;  // locked already, here or through another object
        // Set only after TryMap has granted the lock; a refused second lock must leave the flag as
        // it was, or UnlockRect would release what this object does not hold.
        locked_ = true;
        // The pitch is that of the full row, even when only a part is locked.
        locked->Pitch = INT(store.rowPitch);
        // With a pitch of 256 and 4 bytes per pixel, a rectangle starting at left = 10, top = 3
        // yields 3 * 256 + 10 * 4 = 808 bytes into the slice. For planar formats this addresses
        // the first plane.
        locked->pBits = store.Slice(0) + size_t(area.top) * store.rowPitch + size_t(area.left) * store.format.bytesPerPixel;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE UnlockRect() override {
        // Testing and clearing in one atomic step lets just one of two simultaneous calls reach
        // Unmap; the other gets D3DERR_INVALIDCALL, as does a call without a lock from this
        // object.
        if (!locked_.exchange(false)) return D3DERR_INVALIDCALL;
        r_.store->Unmap(0);
        return D3D_OK;
    }

    // The store has to go first, since its Describe resets the whole structure; the fields set
    // afterwards replace its values with the surface's view. The device pointer carries no
    // reference and is null once the device is gone.
    void Describe(compat_d3d_pixels* pixels) const {
        r_.store->Describe(pixels);
        pixels->d3d9_format = r_.format;
        pixels->array_size = 1;
        pixels->d3d9_device = r_.core->device.load();
    }

private:
    const bool lockable_;
    std::atomic<bool> locked_{false};
};

// Holds no pixels of its own and offers no lock here; the memory is reached through
// GetSurfaceLevel.
class Texture9 final : public Resource9Object<IDirect3DTexture9> {
public:
    explicit Texture9(Resource9 resource) : Resource9Object(std::move(resource)) { CountTexture(1); }
    ~Texture9() override { CountTexture(-1); }

    // Each call makes a new surface object over the same memory. Render-target textures of the
    // default pool do not lock, as in Direct3D 9.
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
        if (!surface) return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // CreateTexture accepts a single level, so zero is the only index there is. The new
        // surface copies r_ and with it shares ownership of the store and the core, so it stays
        // usable after the texture is released.
        if (level != 0) return D3DERR_INVALIDCALL;
        *surface = new Surface9(r_, false);
        return D3D_OK;
    }
};

// Either opens the shared store *sharedHandle names (same size and format) or makes a new store,
// shareable when sharedHandle is given (and then receiving the handle).
HRESULT MakeStore(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, HANDLE* sharedHandle,
                  std::shared_ptr<PixelStore>* store) {
    // D3DFMT_UNKNOWN yields null here and is refused with the other bad arguments.
    const FormatInfo* info = FindD3D9Format(format);
    // An odd width is refused only for the packed pair formats: YUY2 with width 5 fails, while
    // NV12 with width 5 passes and PixelStore::Create rounds its pitch up. Sharing is limited to
    // the default pool.
    if (!info || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
        (info->evenWidth && width % 2) || (sharedHandle && pool != D3DPOOL_DEFAULT)) {
        return D3DERR_INVALIDCALL;
    }
    // The value behind the pointer picks the case: a non-null handle is opened, a null one asks
    // for a new shareable store.
    if (sharedHandle && *sharedHandle) {
        *store = PixelStore::Open(*sharedHandle);
        if (!*store) {
            Trace(L"no live resource has this shared handle");
            return D3DERR_INVALIDCALL;
        }
        // The comparison uses the Direct3D 9 format, so a store created as B8G8R8A8_UNORM_SRGB
        // opens as D3DFMT_A8R8G8B8 just as the plain UNORM one does.
        if ((*store)->width != width || (*store)->height != height || (*store)->format.d3d9 != format) {
            Trace(L"a shared resource opens only with its own size and format");
            // Drops the reference just taken, so a failed call neither returns a store nor
            // prolongs its life.
            store->reset();
            return D3DERR_INVALIDCALL;
        }
        return D3D_OK;
    }
    // One slice, since neither surfaces nor textures here have arrays. Whatever the reason for a
    // failure, the caller sees D3DERR_OUTOFVIDEOMEMORY.
    HRESULT hr = PixelStore::Create(*info, width, height, 1, sharedHandle != nullptr, store);
    if (FAILED(hr)) return D3DERR_OUTOFVIDEOMEMORY;
    // The handle holds no reference: it can be opened only while some resource still owns the
    // store.
    if (sharedHandle) *sharedHandle = (*store)->handle;
    return D3D_OK;
}

// Gives null for a null pointer and for a surface of another implementation; callers test for that
// instead of checking beforehand.
Surface9* AsSurface(IDirect3DSurface9* surface) { return dynamic_cast<Surface9*>(surface); }

// An event query, the only type CreateQuery makes. It holds the core and not the device, so
// GetDevice fails once the device is gone.
class Query9 final : public ComObject<IDirect3DQuery9> {
public:
    explicit Query9(std::shared_ptr<Device9Core> core) : core_(std::move(core)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDirect3DQuery9)) return Offer<IDirect3DQuery9>(this, out);
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = core_->device.load();
        if (!*device) return D3DERR_INVALIDCALL;
        (*device)->AddRef();
        return D3D_OK;
    }
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return D3DQUERYTYPE_EVENT; }
    DWORD STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
    HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override {
        if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;  // an event query has no begin
        // Counted only after the flags have passed, so refused calls do not show in the counters.
        CountQueryEvent(true, QueryEvent::kEnd);
        state_.End();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetData(void* data, DWORD size, DWORD flags) override {
        // Unknown flags are refused before anything is counted. A call with D3DGETDATA_FLUSH then
        // counts twice, as a flush and as a poll.
        if (flags & ~DWORD(D3DGETDATA_FLUSH)) return D3DERR_INVALIDCALL;
        if (flags & D3DGETDATA_FLUSH) CountQueryEvent(true, QueryEvent::kFlush);
        CountQueryEvent(true, QueryEvent::kPoll);
        return state_.Poll(data, size, D3DERR_INVALIDCALL);
    }

private:
    const std::shared_ptr<Device9Core> core_;
    EventQueryState state_;
};

// Serves both CreateDevice and CreateDeviceEx. The parent is held by a counted reference, while
// surfaces, textures and queries are given only the core, so no reference cycle arises and they
// may outlive the device.
class Device9 final : public ComObject<IDirect3DDevice9Ex> {
public:
    // Holds a reference to its Direct3D object, as a device keeps its parent alive.
    Device9(IDirect3D9* parent, const D3DDEVICE_CREATION_PARAMETERS& parameters)
        : parent_(parent), parameters_(parameters), core_(std::make_shared<Device9Core>()) {
        parent_->AddRef();
        core_->device = this;
    }
    ~Device9() override {
        // From here on, GetDevice on the surfaces, textures and queries that remain fails instead
        // of returning a pointer to a destroyed device.
        core_->device = nullptr;
        parent_->Release();
    }

    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** d3d) override {
        if (!d3d) return D3DERR_INVALIDCALL;
        // The reference added here belongs to the caller.
        parent_->AddRef();
        *d3d = parent_;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Kept apart from the Ex case below, which ShouldFail can refuse: a device may then deny
        // IDirect3DDevice9Ex and still answer for the base interface with the same pointer.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDirect3DDevice9)) return Offer<IDirect3DDevice9Ex>(this, out);
        if (riid == __uuidof(IDirect3DDevice9Ex)) {
            HRESULT hr;
            if (ShouldFail(COMPAT_D3D9_QUERY_DEVICE_EX, &hr)) return hr;
            return Offer<IDirect3DDevice9Ex>(this, out);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override {
        if (!parameters) return D3DERR_INVALIDCALL;
        HRESULT hr;
        // When ShouldFail returns true, hr holds the result to hand back, and *parameters stays
        // unwritten.
        if (ShouldFail(COMPAT_D3D9_GET_CREATION_PARAMETERS, &hr)) return hr;
        *parameters = parameters_;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) override {
        if (!texture) return D3DERR_INVALIDCALL;
        *texture = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_CREATE_TEXTURE, &hr)) return hr;
        // Levels must be exactly 1; 0, which in Direct3D asks for a full mipmap chain, is refused
        // too. Render target is the only usage accepted, and only in the default pool.
        if (levels != 1 || (usage & ~DWORD(D3DUSAGE_RENDERTARGET)) ||
            ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT)) {
            return D3DERR_INVALIDCALL;
        }
        std::shared_ptr<PixelStore> store;
        // Null sharedHandle gives a private store. On failure *texture is still null from above.
        hr = MakeStore(width, height, format, pool, sharedHandle, &store);
        if (FAILED(hr)) return hr;
        *texture = new Texture9(Resource9{core_, std::move(store), format, pool, usage});
        return D3D_OK;
    }

    // Works as CreateTexture does but wraps the store in a lockable surface with no usage flags.
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                          IDirect3DSurface9** surface, HANDLE* sharedHandle) override {
        if (!surface) return D3DERR_INVALIDCALL;
        *surface = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_CREATE_OFFSCREEN_SURFACE, &hr)) return hr;
        // Other pools go on to MakeStore, which narrows them to the default pool when a shared
        // handle is involved.
        if (pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
        std::shared_ptr<PixelStore> store;
        hr = MakeStore(width, height, format, pool, sharedHandle, &store);
        if (FAILED(hr)) return hr;
        *surface = new Surface9(Resource9{core_, std::move(store), format, pool, 0}, true);
        return D3D_OK;
    }

    // AsSurface turns null and foreign surfaces into null, which CopyBetween refuses. The caller
    // gets the same D3DERR_INVALIDCALL for each refusal; the reason goes only to the trace.
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                          const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override {
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_STRETCH_RECT, &hr)) return hr;
        std::wstring why;
        if (!CopyBetween(AsSurface(source), sourceRect, AsSurface(dest), destRect, filter, &why)) {
            Trace(L"StretchRect refused: " + why);
            return D3DERR_INVALIDCALL;
        }
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {
        // Cleared before ShouldFail and the type check, so a failing call leaves null.
        if (query) *query = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_CREATE_QUERY, &hr)) return hr;
        if (type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
        // A null pointer only asks whether the type is available. It is answered after the type
        // check, and no query is created or counted.
        if (!query) return D3D_OK;
        *query = new Query9(core_);
        CountQueryEvent(true, QueryEvent::kCreated);
        return D3D_OK;
    }

private:
    // Applies the rules of Direct3D 9 surfaces and leaves emptiness, outer bounds and pixel pairs
    // to CopyRegion. On false, *why names the first rule that was broken.
    bool CopyBetween(Surface9* from, const RECT* fromRect, Surface9* to, const RECT* toRect, D3DTEXTUREFILTERTYPE filter,
                     std::wstring* why) const {
        // Null is tested first because Resource() is called on both pointers. Comparing cores
        // refuses surfaces made by another device, even when they share memory with one of this
        // device.
        if (!from || !to || from->Resource().core != core_ || to->Resource().core != core_) {
            *why = L"not surfaces of this device";
            return false;
        }
        const Resource9& a = from->Resource();
        const Resource9& b = to->Resource();
        const RECT fromWhole = {0, 0, LONG(a.store->width), LONG(a.store->height)};
        const RECT toWhole = {0, 0, LONG(b.store->width), LONG(b.store->height)};
        // Null rectangles again stand for the whole surface, so two nulls work only for surfaces
        // of equal size.
        const RECT& s = fromRect ? *fromRect : fromWhole;
        const RECT& d = toRect ? *toRect : toWhole;
        // Stores are compared rather than surface pointers, because two GetSurfaceLevel calls on
        // one texture return different objects over the same memory. The lock test asks the store
        // too, and so notices locks taken through other objects.
        if (a.pool != D3DPOOL_DEFAULT || b.pool != D3DPOOL_DEFAULT) {
            *why = L"both surfaces must be in the default pool";
        } else if (a.format != b.format) {
            *why = L"format conversion is not offered";
        } else if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) {
            *why = L"unknown filter";
        } else if (s.left < 0 || s.top < 0 || d.left < 0 || d.top < 0 || s.right - s.left != d.right - d.left ||
                   s.bottom - s.top != d.bottom - d.top) {
            *why = L"scaling is not offered";
        } else if (a.store == b.store) {
            *why = L"source and destination are the same memory";
        } else if (a.store->IsMapped(0) || b.store->IsMapped(0)) {
            *why = L"a surface is locked";
        } else {
            // Left and top are known not to be negative here. A negative right or bottom turns
            // into a huge unsigned value, which CopyRegion refuses as outside the source. The
            // destination needs only its corner, since both sizes were found equal.
            return CopyRegion(*b.store, 0, UINT(d.left), UINT(d.top), *a.store, 0, UINT(s.left), UINT(s.top),
                              UINT(s.right), UINT(s.bottom), why);
        }
        return false;
    }

    // A counted reference, taken in the constructor and released in the destructor.
    IDirect3D9* const parent_;
    const D3DDEVICE_CREATION_PARAMETERS parameters_;
    const std::shared_ptr<Device9Core> core_;
};

// Holds its own adapter list, so an adapter index keeps its meaning for as long as the object
// lives. Each device made here holds a reference to it.
class Direct3D9 final : public ComObject<IDirect3D9Ex> {
public:
    explicit Direct3D9(std::vector<AdapterInfo> adapters) : adapters_(std::move(adapters)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDirect3D9) || riid == __uuidof(IDirect3D9Ex)) {
            return Offer<IDirect3D9Ex>(this, out);
        }
        return E_NOINTERFACE;
    }

    UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(adapters_.size()); }

    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override {
        if (!identifier || adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_GET_ADAPTER_IDENTIFIER, &hr)) return hr;
        const AdapterInfo& info = adapters_[adapter];
        *identifier = D3DADAPTER_IDENTIFIER9{};
        // The structure was zeroed and the last byte is left out of the copy, so the text stays
        // terminated.
        std::strncpy(identifier->Driver, "compat-d3d9", sizeof(identifier->Driver) - 1);
        CopyUtf8(compat_utf8_from_wide(info.description.c_str()), identifier->Description,
                 sizeof(identifier->Description));
        // Display names count from one: adapter 0 becomes DISPLAY1.
        std::snprintf(identifier->DeviceName, sizeof(identifier->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
        identifier->VendorId = info.vendorId;
        identifier->DeviceId = info.deviceId;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override {
        if (!caps || adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_GET_DEVICE_CAPS, &hr)) return hr;
        // A bad index or pointer is an invalid call, whereas a device type other than HAL is
        // merely not available.
        if (deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        *caps = D3DCAPS9{deviceType, adapter, adapters_[adapter].devCaps};
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                             D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                                             IDirect3DDevice9Ex** device) override {
        return Logged(compat_d3d_device_creation::D3D9EX, adapter, deviceType, focusWindow, behaviorFlags, parameters,
                      fullscreenMode, device);
    }

    HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                           D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        // The null is passed on so that Create refuses it and the attempt is still logged. Passing
        // &created instead would make a device that nobody could release.
        if (!device) return Logged(compat_d3d_device_creation::D3D9, adapter, deviceType, focusWindow, behaviorFlags,
                                   parameters, nullptr, nullptr);
        // Create writes an Ex pointer, which is then converted to the base interface. On failure
        // it stays null, and so does *device.
        IDirect3DDevice9Ex* created = nullptr;
        HRESULT hr = Logged(compat_d3d_device_creation::D3D9, adapter, deviceType, focusWindow, behaviorFlags,
                            parameters, nullptr, &created);
        *device = created;
        return hr;
    }

private:
    // Both creation calls pass through here, so failed attempts are logged as well as successful
    // ones, with the arguments as the caller gave them.
    HRESULT Logged(compat_d3d_device_creation::Api api, UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow,
                   DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                   IDirect3DDevice9Ex** device) {
        compat_d3d_device_creation entry{};
        entry.api = api;
        entry.adapter = int(adapter);
        entry.driver_type = deviceType;
        entry.flags = behaviorFlags;
        entry.focus_window = focusWindow;
        // Copied before Create runs; with null parameters the entry keeps its zeroes.
        if (parameters) entry.present_parameters = *parameters;
        entry.result = Create(adapter, deviceType, focusWindow, behaviorFlags, parameters, fullscreenMode, device);
        LogDeviceCreation(entry);
        return entry.result;
    }

    // Copies UTF-8 text into a fixed buffer, cut at a character boundary, always terminated.
    static void CopyUtf8(const std::string& text, char* buffer, size_t capacity) {
        // Example with capacity 4 and the bytes 61 62 C3 A9: length starts at 3, text[3] = A9 is a
        // continuation byte, so length drops to 2; text[2] = C3 is not, so "ab" is kept and the
        // split character is dropped. Text that fits whole skips the loop, as length then equals
        // text.size().
        size_t length = std::min(text.size(), capacity - 1);
        while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }

    // The order of the checks decides the result: an invalid argument is reported before an
    // unavailable device type, and both before a missing hardware capability.
    HRESULT Create(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                   D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode, IDirect3DDevice9Ex** device) {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        HRESULT hr;
        if (ShouldFail(COMPAT_D3D9_CREATE_DEVICE, &hr)) return hr;
        // Exactly one of the two flags must be set: with none the value is 0, with both it is
        // their combination, and neither equals a single flag in the test below.
        const DWORD processing = behaviorFlags & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING);
        // The index is checked here, before adapters_[adapter] is read further down. Only windowed
        // devices are made, so a fullscreen mode is refused as well.
        if (adapter >= adapters_.size() || !parameters || !parameters->Windowed || fullscreenMode ||
            (processing != D3DCREATE_HARDWARE_VERTEXPROCESSING && processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING)) {
            return D3DERR_INVALIDCALL;
        }
        if (deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        // Software vertex processing needs no capability and passes on any adapter.
        if (processing == D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            !(adapters_[adapter].devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) {
            return D3DERR_NOTAVAILABLE;
        }
        *device = new Device9(this, D3DDEVICE_CREATION_PARAMETERS{adapter, deviceType, focusWindow, behaviorFlags});
        return D3D_OK;
    }

    const std::vector<AdapterInfo> adapters_;
};

}  // namespace

}  // namespace compat_d3d

// Shares its ShouldFail point, COMPAT_D3D9_CREATE, with Direct3DCreate9, but can report why
// nothing was created.
STDAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    *d3d = nullptr;
    if (sdkVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
    HRESULT hr;
    if (compat_d3d::ShouldFail(COMPAT_D3D9_CREATE, &hr)) return hr;
    *d3d = new compat_d3d::Direct3D9(compat_d3d::Adapters());
    return D3D_OK;
}

// Has no result code to return, so a wrong SDK version and a forced failure both look like null to
// the caller.
extern "C" IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    HRESULT hr;
    if (compat_d3d::ShouldFail(COMPAT_D3D9_CREATE, &hr)) return nullptr;
    return new compat_d3d::Direct3D9(compat_d3d::Adapters());
}

// Hands out the pixel address without a reference, so the caller must keep the surface, or another
// owner of its memory, alive while using it. Null and foreign surfaces give E_INVALIDARG.
HRESULT compat_d3d9_surface_pixels(IDirect3DSurface9* surface, compat_d3d_pixels* pixels) {
    auto* ours = compat_d3d::AsSurface(surface);
    if (!ours || !pixels) return E_INVALIDARG;
    ours->Describe(pixels);
    return S_OK;
}

HRESULT compat_d3d_shared_handle_pixels(HANDLE handle, compat_d3d_pixels* pixels) {
    if (!pixels) return E_INVALIDARG;
    // This reference ends with the function. The described memory stays valid only as long as some
    // resource still owns the store.
    std::shared_ptr<compat_d3d::PixelStore> store = compat_d3d::PixelStore::Open(handle);
    if (!store) return E_HANDLE;
    store->Describe(pixels);
    return S_OK;
}
