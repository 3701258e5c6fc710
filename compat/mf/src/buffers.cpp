// Media buffers: host memory, and buffers over a Direct3D 11 texture slice or a Direct3D 9
// surface of the Direct3D stand-in, whose pixels they reach through the stand-in's own memory.
#include "buffers.h"

#include <compat_d3d.h>
#include <d3d11.h>

#include <mutex>
#include <vector>

namespace compat_mf {
namespace {

// Host memory behind the IMFMediaBuffer face, shared by the plain and the 2-D buffer; `Faces`
// are the further interfaces the final class answers.
template <class... Faces>
class HostMemoryBuffer : public IMFMediaBuffer, public Faces..., public RefCounted {
public:
    // The vector zero-fills its bytes and is not resized later, so pointers from Lock stay valid
    // for the object's life and GetMaxLength can read the size without the mutex.
    explicit HostMemoryBuffer(size_t maxLength) : m_bytes(maxLength) {}
    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        if (!data) return E_POINTER;
        // The mutex covers only the bookkeeping and is free again on return. Several locks may be
        // open at once, and all of them get the same pointer, so callers that write the bytes must
        // coordinate among themselves.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_locks;
        *data = m_bytes.data();
        if (maxLength) *maxLength = static_cast<DWORD>(m_bytes.size());
        if (currentLength) *currentLength = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An Unlock without a matching Lock is refused here; otherwise the unsigned count would
        // wrap around from zero.
        if (m_locks == 0) return E_UNEXPECTED;
        --m_locks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
        if (!length) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *length = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The full size is allowed, one more is not: a 16-byte buffer takes 0 to 16. A refused
        // length leaves the old one in place.
        if (length > m_bytes.size()) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = static_cast<DWORD>(m_bytes.size());
        return S_OK;
    }

protected:
    std::mutex m_mutex;
    std::vector<BYTE> m_bytes;
    // Writing through Lock does not move this. A new buffer reports 0 valid bytes until
    // SetCurrentLength is called.
    DWORD m_current = 0;
    UINT m_locks = 0;
};

class MemoryBuffer final : public HostMemoryBuffer<> {
public:
    explicit MemoryBuffer(DWORD maxLength) : HostMemoryBuffer(maxLength) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // With no further faces there is one path to IUnknown, so `this` converts without a cast;
        // the 2-D and surface buffers need one.
        if (Offer<IMFMediaBuffer>(riid, this, object) || Offer<IUnknown>(riid, this, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

// Host memory with rows, as MFCreate2DMediaBuffer makes it: the rows of every plane lie
// `pitch` bytes apart, the pitch rounded up to 64 bytes as a driver would pad them; the chroma
// plane of NV12 follows the luma rows. Lock hands out the same bytes as Lock2D (rows at the
// pitch, not a packed copy): the stand-in keeps one layout, and its maximum length counts the
// padding, so a reader bounds its walk by it.
class Memory2DBuffer final : public HostMemoryBuffer<IMF2DBuffer> {
public:
    // The pitch is widened before the multiplication so that the size is computed in size_t and
    // not in 32 bits.
    Memory2DBuffer(LONG pitch, DWORD rows) : HostMemoryBuffer(size_t(pitch) * rows), m_pitch(pitch) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // The class inherits IUnknown once per interface, so the cast picks one of them. It must
        // stay the same one for every query, because COM compares IUnknown pointers to tell
        // whether two interfaces belong to one object.
        if (Offer<IMFMediaBuffer>(riid, this, object) || Offer<IUnknown>(riid, static_cast<IMFMediaBuffer*>(this), object) ||
            Offer<IMF2DBuffer>(riid, this, object))
            return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
        if (!scanline0 || !pitch) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted apart from m_locks. Both kinds of lock may be open together here, since they
        // hand out the same bytes and nothing is copied back; SurfaceBuffer has to forbid that.
        ++m_locks2D;
        *scanline0 = m_bytes.data();
        *pitch = m_pitch;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock2D() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_locks2D == 0) return E_UNEXPECTED;
        --m_locks2D;
        return S_OK;
    }

private:
    const LONG m_pitch;
    UINT m_locks2D = 0;
};

// A buffer over a texture slice or a surface. IMF2DBuffer hands out the slice's own rows;
// IMFMediaBuffer::Lock hands out a contiguous copy (rows of the plane's width, planes one after
// the other) and Unlock writes it back, so that both views see the same pixels.
class SurfaceBuffer final : public IMFMediaBuffer, public IMF2DBuffer, public IMFDXGIBuffer, public IMFGetService,
                            public RefCounted {
public:
    // Exactly one of texture and surface; the buffer holds a reference to it.
    SurfaceBuffer(ID3D11Texture2D* texture, IDirect3DSurface9* surface, UINT slice, const compat_d3d_pixels& pixels)
        : m_texture(texture), m_surface(surface), m_slice(slice), m_pixels(pixels) {
        // The caller keeps its own reference and may release it right after construction, as both
        // factories below do.
        if (m_texture) m_texture->AddRef();
        if (m_surface) m_surface->AddRef();
        // Sums the planes without row padding. A plane 4 wide and 4 high at 1 byte per sample plus
        // one 2 wide and 2 high at 2 bytes gives 16 + 8 = 24 bytes.
        for (UINT p = 0; p < m_pixels.plane_count; ++p) m_contiguous += RowBytes(p) * m_pixels.planes[p].height;
    }

    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // The last two interfaces depend on what lies behind the buffer. GetResource uses
        // m_texture and GetService uses m_surface without a null test, so neither interface may be
        // offered for the other kind.
        if (Offer<IMFMediaBuffer>(riid, this, object) || Offer<IUnknown>(riid, static_cast<IMFMediaBuffer*>(this), object) ||
            Offer<IMF2DBuffer>(riid, this, object) || (m_texture && Offer<IMFDXGIBuffer>(riid, this, object)) ||
            (m_surface && Offer<IMFGetService>(riid, this, object)))
            return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // IMFMediaBuffer
    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        if (!data) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The two views exclude each other: with both open, the final Unlock would write its older
        // copy over rows changed through Lock2D.
        if (m_locks2D) return E_UNEXPECTED;
        // Only the first of nested locks fills the copy. Later ones share it, so their pointers
        // agree and changes not yet written back are not overwritten by a second read.
        if (m_locks++ == 0) {
            m_copy.resize(m_contiguous);
            CopyRows(true);
        }
        *data = m_copy.data();
        // This length has no padding in it, so it can be smaller than the pitch times the rows
        // seen through Lock2D.
        if (maxLength) *maxLength = m_contiguous;
        if (currentLength) *currentLength = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_locks == 0) return E_UNEXPECTED;
        // Changes reach the slice only when the last nested lock ends. The copy is written back
        // even if the caller merely read it, so pixels changed in the slice by other means during
        // the lock are replaced.
        if (--m_locks == 0) {
            CopyRows(false);
            // Ends the life of the pointer Lock gave out; the next first Lock sizes and fills the
            // copy again.
            m_copy.clear();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
        if (!length) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *length = m_current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (length > m_contiguous) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = m_contiguous;
        return S_OK;
    }

    // IMF2DBuffer
    HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
        if (!scanline0 || !pitch) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The mirror of the test in Lock. Nested Lock2D calls are fine, as they all point at the
        // slice's own rows.
        if (m_locks) return E_UNEXPECTED;
        ++m_locks2D;
        *scanline0 = Slice();
        *pitch = static_cast<LONG>(m_pixels.planes[0].row_pitch);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock2D() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_locks2D == 0) return E_UNEXPECTED;
        --m_locks2D;
        return S_OK;
    }

    // IMFDXGIBuffer
    HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* object) override {
        if (!object) return E_POINTER;
        // Gives out the whole texture, not the slice; a caller needs GetSubresourceIndex to know
        // which slice is meant.
        return m_texture->QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) override {
        if (!index) return E_POINTER;
        *index = m_slice;
        return S_OK;
    }

    // IMFGetService
    HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID riid, LPVOID* object) override {
        if (!object) return E_POINTER;
        // One service is known, the one that leads back to the Direct3D 9 surface.
        if (!IsEqualGUID(service, MR_BUFFER_SERVICE)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return m_surface->QueryInterface(riid, object);
    }

private:
    // Private, so outside code can neither delete the buffer nor put it on the stack; its life
    // ends through the reference count.
    ~SurfaceBuffer() override {
        if (m_texture) m_texture->Release();
        if (m_surface) m_surface->Release();
    }

    // The visible bytes of a row, without padding: width 1920 at 1 byte is 1920 even when
    // row_pitch is 2048.
    DWORD RowBytes(UINT plane) const { return m_pixels.planes[plane].width * m_pixels.planes[plane].bytes_per_sample; }
    // Slice 2 with a slice pitch of 4096 starts 8192 bytes into the data. The index is widened
    // first so that large arrays do not overflow 32 bits.
    BYTE* Slice() const { return m_pixels.data + size_t(m_slice) * m_pixels.slice_pitch; }

    // Between the slice's rows and the contiguous copy; under m_mutex.
    void CopyRows(bool toCopy) {
        BYTE* contiguous = m_copy.data();
        for (UINT p = 0; p < m_pixels.plane_count; ++p) {
            const compat_d3d_plane& plane = m_pixels.planes[p];
            // Each plane starts at its own offset within the slice, while the contiguous pointer
            // simply runs on from the plane before.
            BYTE* row = Slice() + plane.offset;
            // The two sides advance by different steps. With 4 visible bytes and a row pitch of
            // 64, row 1 lies at byte 64 of the plane but at byte 4 of the copy. Padding bytes are
            // neither read nor written.
            for (UINT y = 0; y < plane.height; ++y, row += plane.row_pitch, contiguous += RowBytes(p)) {
                if (toCopy)
                    std::memcpy(contiguous, row, RowBytes(p));
                else
                    std::memcpy(row, contiguous, RowBytes(p));
            }
        }
    }

    ID3D11Texture2D* m_texture;
    IDirect3DSurface9* m_surface;
    const UINT m_slice;
    // Layout and data pointer are taken once at creation and not asked for again.
    const compat_d3d_pixels m_pixels;
    DWORD m_contiguous = 0;
    std::mutex m_mutex;
    std::vector<BYTE> m_copy;
    DWORD m_current = 0;
    UINT m_locks = 0;
    UINT m_locks2D = 0;
};

}  // namespace
}  // namespace compat_mf

using namespace compat_mf;

extern "C" HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = new MemoryBuffer(maxLength);
    return S_OK;
}

extern "C" HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp,
                                         IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    constexpr DWORD kNV12 = 0x3231564E, kRGB32 = 22;
    // Bottom-up buffers are not emulated: nothing here asks for them.
    if (width == 0 || height == 0 || width > 0x10000 || height > 0x10000 || bottomUp) return E_INVALIDARG;
    DWORD rowBytes = 0, rows = 0;
    if (fourcc == kNV12) {
        // NV12 stores chroma as interleaved pairs, one for two pixels, so an odd width needs one
        // more byte: 5 becomes 6.
        rowBytes = (width + 1) & ~1u;
        // One chroma row serves two luma rows, rounded up: height 5 gives 5 + 3 = 8 rows.
        rows = height + (height + 1) / 2;
    } else if (fourcc == kRGB32) {
        rowBytes = width * 4;
        rows = height;
    } else {
        return E_INVALIDARG;
    }
    // Adding 63 and clearing the low six bits rounds up and leaves multiples alone: 6 becomes 64,
    // 64 stays 64, 65 becomes 128.
    const LONG pitch = static_cast<LONG>((rowBytes + 63) & ~63u);
    *buffer = static_cast<IMFMediaBuffer*>(new Memory2DBuffer(pitch, rows));
    return S_OK;
}

extern "C" HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* surface, UINT subresource,
                                             BOOL bottomUpWhenLinear, IMFMediaBuffer** buffer) {
    if (!surface || !buffer) return E_POINTER;
    // The transform never asks for bottom-up surface buffers; the stand-in does not emulate them.
    if (!IsEqualIID(riid, __uuidof(ID3D11Texture2D)) || bottomUpWhenLinear) return E_INVALIDARG;
    ID3D11Texture2D* texture = nullptr;
    // Yields a local reference, dropped at the end. A failed query is reported as a bad argument,
    // whatever its own code was.
    HRESULT hr = surface->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    if (FAILED(hr)) return E_INVALIDARG;
    compat_d3d_pixels pixels{};
    hr = compat_d3d11_texture_pixels(texture, &pixels);
    // Slices are numbered from 0, so a texture with 4 of them accepts 0 to 3.
    if (SUCCEEDED(hr) && subresource >= pixels.array_size) hr = E_INVALIDARG;
    // On failure *buffer keeps the value the caller had in it, unlike in MFCreate2DMediaBuffer,
    // which clears it first.
    if (SUCCEEDED(hr)) *buffer = static_cast<IMFMediaBuffer*>(new SurfaceBuffer(texture, nullptr, subresource, pixels));
    // Runs on success and failure alike; a created buffer already holds its own reference.
    texture->Release();
    return hr;
}

extern "C" HRESULT compat_mf_create_dx_surface_buffer(REFIID riid, IUnknown* surface, BOOL bottomUp,
                                                      IMFMediaBuffer** buffer) {
    if (!surface || !buffer) return E_POINTER;
    if (!IsEqualIID(riid, __uuidof(IDirect3DSurface9)) || bottomUp) return E_INVALIDARG;
    IDirect3DSurface9* surface9 = nullptr;
    HRESULT hr = surface->QueryInterface(__uuidof(IDirect3DSurface9), reinterpret_cast<void**>(&surface9));
    if (FAILED(hr)) return E_INVALIDARG;
    compat_d3d_pixels pixels{};
    hr = compat_d3d9_surface_pixels(surface9, &pixels);
    // A surface is treated as one slice, hence index 0.
    if (SUCCEEDED(hr)) *buffer = static_cast<IMFMediaBuffer*>(new SurfaceBuffer(nullptr, surface9, 0, pixels));
    surface9->Release();
    return hr;
}

extern "C" HRESULT MFGetService(IUnknown* object, REFGUID service, REFIID riid, LPVOID* result) {
    if (!object || !result) return E_POINTER;
    IMFGetService* services = nullptr;
    // A surface buffer made from Direct3D 9 answers this query, one made from a texture does not,
    // so for the latter the call ends here with a null result.
    HRESULT hr = object->QueryInterface(__uuidof(IMFGetService), reinterpret_cast<void**>(&services));
    if (FAILED(hr)) {
        *result = nullptr;
        return hr;
    }
    hr = services->GetService(service, riid, result);
    services->Release();
    return hr;
}

namespace compat_mf {
// Hands out the object as constructed, just as MFCreateMemoryBuffer does, so the caller has to
// release it.
IMFMediaBuffer* CreateMemoryBuffer(DWORD maxLength) { return new MemoryBuffer(maxLength); }
}  // namespace compat_mf
