// The picture buffer's copies that have a Direct3D side: host memory, OpenCL buffers and OpenCL
// images to and from Direct3D 11 textures and Direct3D 9 surfaces, and between Direct3D objects.
//
// Every copy is bounded by both sides: the picture's rows and pitch on the host side, the
// Direct3D object's own width, height and pitch on the other (chroma rows start at the row pitch
// times the object's height). A format that a transfer cannot carry is refused with
// NEB_NOT_SUPPORTED_ON_PLATFORM and a trace line instead of reporting a copy that did not happen.
#include <algorithm>
#include <cstring>

#include "framework/buffercache.h"
#include "framework/picturebufferimpl.h"
#include "framework/resourceslock.h"
#include "picturebuffer_internal.h"
#include "platform/os.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {
namespace {

const wchar_t kScope[] = L"NEBPictureBufferImpl";

// Copies `rows` rows of `bytes` bytes; one block when both pitches are equal.
void CopyRows(uint8_t* to, size_t to_pitch, const uint8_t* from, size_t from_pitch, size_t rows, size_t bytes) {
    // With nothing to move, neither pointer is touched, so a side that shares no rows or bytes
    // with the other costs nothing.
    if (rows == 0 || bytes == 0) return;
    // Equal pitches alone are not enough for one block. With both pitches at 512 and rows of 400
    // bytes, a block copy would also overwrite the 112 padding bytes at the end of each
    // destination row, so the row loop runs instead.
    if (to_pitch == from_pitch && bytes == to_pitch) {
        std::memcpy(to, from, to_pitch * rows);
        return;
    }
    for (size_t row = 0; row < rows; ++row) std::memcpy(to + row * to_pitch, from + row * from_pitch, bytes);
}

// Which planes a host <-> Direct3D copy carries: 1 (the single plane), 2 (NV12), 0 (none).
int32_t DirectXPlanes(NEB_PICTURE_FORMAT format) {
    switch (format) {
        // These formats keep their pixels in one packed plane, so a copy ends after the first
        // block of rows.
        case NEBPF_BGRA:
        case NEBPF_S8:
        case NEBPF_S16:
        case NEBPF_UYVY422:
        case NEBPF_YUYV422:
        // Three bytes a pixel on both sides (a Direct3D 9 R8G8B8 surface); Direct3D 11 has no
        // texture for it.
        case NEBPF_RGB:
            return 1;
        // NV12 has a full-size luma plane followed by interleaved chroma at half height. The
        // second plane makes the callers work out a separate chroma offset on each side.
        case NEBPF_NV12:
            return 2;
        // Zero is the refusal value: HostDirectXCopy and DirectXPlaneCopy turn it into
        // NEB_NOT_SUPPORTED_ON_PLATFORM before they touch memory.
        default:
            return 0;
    }
}

// The Direct3D side of a host copy: its memory, pitch and size in rows and bytes per row.
struct DirectXSide {
    // Borrowed from the MappedTexture or LockedSurface that filled this in. The pointer dies when
    // that object unmaps or unlocks, so a side must not be kept longer than its mapping.
    uint8_t* bits;
    // Bytes from one row to the next as the driver laid them out, which may be more than the
    // pixels of a row need.
    size_t pitch;
    size_t width;   // pixels
    size_t height;  // rows of the first plane
};

// The slice a texture object stands for is attached to it as private data. A texture without that
// data, or with data of another size, counts as slice 0.
uint32_t ArraySlice(ID3D11Texture2D* texture) {
    uint32_t slice = 0;
    // GetPrivateData reads this as the room available and writes back the bytes it stored, which
    // is why it is compared again after the call.
    UINT size = sizeof(slice);
    if (FAILED(texture->GetPrivateData(NEB_DX11_ARRAY_SLICE_GUID, &size, &slice)) || size != sizeof(slice)) return 0;
    return slice;
}

// One slice of a texture mapped for the CPU: directly when the texture maps, otherwise through
// a staging texture. Reading fills the staging texture from the slice first; writing copies it
// into the slice on close, and fills it first unless the caller writes the whole slice, so that
// what the caller leaves alone keeps its bytes. The staging texture is the one in `staging` when
// that one fits, else a new one left there for the next transfer (its owner releases it).
// The caller holds the Direct3D 11 lock for the mapping's whole life.
class MappedTexture {
public:
    // A constructor cannot return an error, so each failure leaves m_mappedResource null and
    // callers must test Mapped() before they use Side(). The staging parameter is a reference to
    // the owner's slot, because a texture made or dropped here has to show there.
    MappedTexture(ID3D11Device* device, ID3D11Texture2D* texture, bool write, ID3D11Texture2D*& staging,
                  bool writesWhole = false)
        : m_texture(texture), m_slice(ArraySlice(texture)), m_write(write) {
        // This adds a reference to the context, which the destructor gives back. The mapping
        // therefore does not need the caller's device reference after construction.
        device->GetImmediateContext(&m_context);
        texture->GetDesc(&m_desc);
        if (!m_context) return;
        const D3D11_MAP type = write ? D3D11_MAP_WRITE : D3D11_MAP_READ;
        // A texture created without CPU access fails this Map. That is the ordinary way into the
        // staging path below, so the failure is not traced.
        if (SUCCEEDED(m_context->Map(texture, m_slice, type, 0, &m_mapped))) {
            m_mappedResource = texture;
            m_mappedSlice = m_slice;
            return;
        }
        // The slot is cleared together with the release, so that a failed creation further down
        // does not leave the owner holding a released texture.
        if (staging && !Fits(staging)) {
            staging->Release();
            staging = nullptr;
        }
        if (!staging) {
            // Starting from the texture's own description keeps size, format and mip levels equal,
            // as the copies between the two need. Usage, bind and misc flags are then replaced
            // because a staging resource may not be bound to the pipeline, and one slice is enough
            // since a mapping carries just one.
            D3D11_TEXTURE2D_DESC desc = m_desc;
            desc.Usage = D3D11_USAGE_STAGING;
            desc.BindFlags = 0;
            // Both kinds of access are asked for, so that the texture left in the slot can serve a
            // later transfer in either direction.
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
            desc.ArraySize = 1;
            desc.MiscFlags = 0;
            if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging)) || !staging) {
                staging = nullptr;
                return;
            }
        }
        m_staging = staging;
        if (!write || !writesWhole) m_context->CopySubresourceRegion(m_staging, 0, 0, 0, 0, texture, m_slice, nullptr);
        // Map without a no-wait flag blocks until the copy queued above has finished, so a reader
        // finds the slice's bytes in the mapping. The staging texture has a single slice, hence
        // subresource 0 whatever m_slice is.
        if (SUCCEEDED(m_context->Map(m_staging, 0, type, 0, &m_mapped))) {
            m_mappedResource = m_staging;
            m_mappedSlice = 0;
        }
    }
    // The order matters: a resource must be unmapped before the GPU may copy from it, and the
    // context is needed for both steps, so it is released last. On the staging path written bytes
    // reach the texture only here, so the object has to be destroyed before anyone uses the
    // texture and while the Direct3D 11 lock is still held.
    ~MappedTexture() {
        if (m_mappedResource) m_context->Unmap(m_mappedResource, m_mappedSlice);
        // A staging texture that failed to map holds nothing the caller wrote, so it is not copied
        // over the slice.
        if (m_staging && m_write && m_mappedResource) {
            m_context->CopySubresourceRegion(m_texture, m_slice, 0, 0, 0, m_staging, 0, nullptr);
        }
        if (m_context) m_context->Release();
    }
    // A copy would unmap the resource and release the context a second time.
    MappedTexture(const MappedTexture&) = delete;
    MappedTexture& operator=(const MappedTexture&) = delete;

    bool Mapped() const { return m_mappedResource != nullptr; }
    // The pitch comes from the mapping and the size from the texture's description, so the side
    // has the same meaning whether the texture or its staging copy is mapped.
    DirectXSide Side() const {
        return {static_cast<uint8_t*>(m_mapped.pData), m_mapped.RowPitch, m_desc.Width, m_desc.Height};
    }

private:
    // The array size is left out of the comparison because a staging texture has one slice however
    // many the texture has.
    bool Fits(ID3D11Texture2D* staging) const {
        D3D11_TEXTURE2D_DESC desc{};
        staging->GetDesc(&desc);
        return desc.Width == m_desc.Width && desc.Height == m_desc.Height && desc.Format == m_desc.Format &&
               desc.MipLevels == m_desc.MipLevels;
    }

    // Not counted: the caller keeps the texture alive for as long as the mapping exists.
    ID3D11Texture2D* m_texture;
    ID3D11DeviceContext* m_context = nullptr;
    ID3D11Texture2D* m_staging = nullptr;  // borrowed from the owner's slot
    // Either the texture itself or the staging texture, and null while nothing is mapped. Mapped()
    // and the destructor both decide by it.
    ID3D11Resource* m_mappedResource = nullptr;
    UINT m_mappedSlice = 0;
    uint32_t m_slice;
    bool m_write;
    D3D11_TEXTURE2D_DESC m_desc{};
    D3D11_MAPPED_SUBRESOURCE m_mapped{};
};

// Whether a copy of `width` x `rows` pixels covers the whole texture.
bool CoversTexture(ID3D11Texture2D* texture, int32_t width, int32_t rows) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // The signs are tested before the casts because -1 as a UINT is 4294967295 and would pass for
    // full coverage. A 1920 x 1080 copy into a 1920 x 1088 texture is not whole: 1080 is below
    // 1088, so the last 8 rows have to be loaded first to survive.
    return width >= 0 && rows >= 0 && UINT(width) >= desc.Width && UINT(rows) >= desc.Height;
}

#ifndef NEB_BUILD_STORE
// A Direct3D 9 surface locked whole; a busy surface is tried again 10 times, 3 ms apart.
class LockedSurface {
public:
    explicit LockedSurface(IDirect3DSurface9* surface) : m_surface(surface) {
        surface->GetDesc(&m_desc);
        // The first attempt does not sleep, so a surface that stays busy costs eleven LockRect
        // calls and ten sleeps, about 30 ms, before Locked() reports false.
        for (int attempt = 0; attempt <= 10; ++attempt) {
            if (attempt != 0) neb_sleep(3);
            if (SUCCEEDED(surface->LockRect(&m_locked, nullptr, 0x8000 /* D3DLOCK_NO_DIRTY_UPDATE */))) {
                m_isLocked = true;
                return;
            }
        }
    }
    // Covers the early returns and the read paths, which have no use for the result of the unlock.
    ~LockedSurface() { Unlock(); }
    LockedSurface(const LockedSurface&) = delete;
    LockedSurface& operator=(const LockedSurface&) = delete;

    bool Locked() const { return m_isLocked; }
    // May be called more than once. The flag is cleared before UnlockRect, so the destructor does
    // not unlock again even when this call fails. Writers call it themselves to learn whether the
    // surface took the data, and the pointer from Side() is dead afterwards.
    bool Unlock() {
        if (!m_isLocked) return true;
        m_isLocked = false;
        return SUCCEEDED(m_surface->UnlockRect());
    }
    DirectXSide Side() const {
        return {static_cast<uint8_t*>(m_locked.pBits), static_cast<size_t>(m_locked.Pitch), m_desc.Width, m_desc.Height};
    }

private:
    IDirect3DSurface9* m_surface;
    D3DSURFACE_DESC m_desc{};
    D3DLOCKED_RECT m_locked{};
    bool m_isLocked = false;
};
#endif

}  // namespace

// Moves the picture's host layout to or from a mapped Direct3D object, within both.
static NEB_ERROR HostDirectXCopy(NEB_PICTURE_FORMAT format, int32_t width, int32_t hpitch, int32_t vpitch,
                                 uint8_t* host, const DirectXSide& side, bool toDirectX) {
    const int32_t planes = DirectXPlanes(format);
    NEB_CHECK_CONDITION(planes != 0, NEB_NOT_SUPPORTED_ON_PLATFORM, kScope,
                        L"Host and Direct3D copy - the picture format is not carried");
    // The row length is the smallest of what the picture needs and what each side has room for. A
    // picture needing 400 bytes, a host pitch of 512 and a mapped pitch of 384 give 384, so
    // neither side is overrun and the row is cut short.
    const size_t bytes = std::min<size_t>({static_cast<size_t>(NEBPictureFormatMinPitch(width, format)),
                                           static_cast<size_t>(hpitch), side.pitch});
    // The host side holds vpitch rows in its first plane, which may be more than the visible
    // height. With a vpitch of 1088 and a surface of 1080 rows, 1080 are copied.
    size_t rows = std::min<size_t>(vpitch, side.height);
    if (toDirectX) {
        CopyRows(side.bits, side.pitch, host, hpitch, rows, bytes);
    } else {
        CopyRows(host, hpitch, side.bits, side.pitch, rows, bytes);
    }
    if (planes == 2) {
        // Each side finds its chroma from its own geometry, not from the number of rows just
        // copied. With both pitches at 2048, a host vpitch of 1088 puts chroma at byte 2228224,
        // while a surface of 1080 rows has it at 2211840. The size_t cast keeps the product from
        // being computed in 32 bits.
        uint8_t* host_chroma = host + size_t(hpitch) * vpitch;
        uint8_t* dx_chroma = side.bits + side.pitch * side.height;
        // Halved separately on each side and then bounded: 1088 and 1080 rows give 544 and 540, so
        // 540 chroma rows go. The byte count stays that of luma, since a chroma row holds half as
        // many samples of two bytes each.
        rows = std::min<size_t>(vpitch / 2, side.height / 2);
        if (toDirectX) {
            CopyRows(dx_chroma, side.pitch, host_chroma, hpitch, rows, bytes);
        } else {
            CopyRows(host_chroma, hpitch, dx_chroma, side.pitch, rows, bytes);
        }
    }
    return NEB_OK;
}

// ---- host <-> Direct3D 11 --------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::FromSystemToDX11(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromSystemToDX11() - Invalid Param");
    // Declared before the mapping, so it is destroyed after it: the copy from staging to texture
    // that runs when the mapping closes is still made under the lock.
    NEBResourcesDX11Lock lock(m_resources);
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"FromSystemToDX11() - GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"FromSystemToDX11() - Device==NULL (NEB_FAIL)");
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(destination);
    // Coverage is judged by m_vpitch because HostDirectXCopy writes vpitch rows, not just the
    // visible height. When the picture covers the texture, its old contents need not be fetched
    // first.
    MappedTexture mapped(device, texture, true, m_staging, CoversTexture(texture, m_width, m_vpitch));
    // Given back before the test below so that both ways out are covered.
    device->Release();
    if (!mapped.Mapped()) return NEB_FAIL;
    return HostDirectXCopy(m_format, m_width, m_hpitch, m_vpitch, static_cast<uint8_t*>(source), mapped.Side(), true);
}

NEB_ERROR NEBPictureBufferImpl::FromDX11ToSystem(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromDX11ToSystem() - Invalid Param");
    NEBResourcesDX11Lock lock(m_resources);
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"FromDX11ToSystem() - GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"FromDX11ToSystem() - Device==NULL (NEB_FAIL)");
    // Opened for reading, so the staging texture is refilled from the slice each time, whatever an
    // earlier transfer left in the shared slot.
    MappedTexture mapped(device, static_cast<ID3D11Texture2D*>(source), false, m_staging);
    device->Release();
    if (!mapped.Mapped()) return NEB_FAIL;
    return HostDirectXCopy(m_format, m_width, m_hpitch, m_vpitch, static_cast<uint8_t*>(destination), mapped.Side(),
                           false);
}

NEB_ERROR NEBPictureBufferImpl::FromDX11ToDX11(void* source, void* destination) {
    ID3D11Texture2D* from = static_cast<ID3D11Texture2D*>(source);
    ID3D11Texture2D* to = static_cast<ID3D11Texture2D*>(destination);
    NEB_CHECK_CONDITION(from != nullptr && to != nullptr, NEB_INVALID_PARAM, kScope, L"FromDX11ToDX11() - Invalid Param");
    D3D11_TEXTURE2D_DESC from_desc{}, to_desc{};
    from->GetDesc(&from_desc);
    to->GetDesc(&to_desc);
    // Without a slice tag the source stands for its whole array; a tag narrows the copy to that
    // one slice. A source of 4 slices tagged 2 sends just slice 2, and untagged it sends 0 to 3.
    // ArraySlice() cannot serve here because it returns 0 both for no tag and for a tag of 0.
    uint32_t from_slice = 0, count = from_desc.ArraySize;
    UINT size = sizeof(from_slice);
    if (SUCCEEDED(from->GetPrivateData(NEB_DX11_ARRAY_SLICE_GUID, &size, &from_slice)) && size == sizeof(from_slice)) {
        count = 1;
    } else {
        // A failed or short read may have left something in the variable, so the loop's start is
        // set again.
        from_slice = 0;
    }
    const uint32_t to_slice = ArraySlice(to);
    // The destination's tag is the first slice written. Starting at slice 1 with 4 slices to copy
    // needs an array of at least 5.
    NEB_CHECK_CONDITION(to_desc.ArraySize >= to_slice + count, NEB_FAIL, kScope,
                        L"FromDX11ToDX11() - Different number of slices in source and destination");
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"FromDX11ToDX11()- GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"FromDX11ToDX11() - Device==NULL (NEB_FAIL)");
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    device->Release();
    NEB_CHECK_CONDITION(context != nullptr, NEB_FAIL, kScope, L"FromDX11ToDX11() - Device==NULL (NEB_FAIL)");
    {
        // The immediate context is not thread-safe, so the copies run under the lock; the inner
        // block ends it before the context is released.
        NEBResourcesDX11Lock lock(m_resources);
        for (uint32_t k = 0; k < count; ++k) {
            // The null box takes the whole subresource. The call returns no status and queues GPU
            // work, so NEB_OK from this method means that the copies were issued, not that they
            // have finished.
            context->CopySubresourceRegion(to, to_slice + k, 0, 0, 0, from, from_slice + k, nullptr);
        }
    }
    context->Release();
    return NEB_OK;
}

// ---- through a host picture ----------------------------------------------------------------------

namespace {

// A host picture of the picture's format and geometry from the cache, for one transfer.
NEB_ERROR HostTemporary(NEBResources* resources, NEBPictureBuffer* like, NEBRefPtr<NEBPictureBuffer>& picture,
                        uint8_t** bytes) {
    // Without resources or without a cache there is nowhere to take the temporary from, and the
    // caller gets NEB_NOT_INITIALIZED.
    NEBRefPtr<NEBBufferCache> cache = resources ? resources->GetBufferCache() : NEBRefPtr<NEBBufferCache>();
    if (!cache) return NEB_NOT_INITIALIZED;
    NEBPictureBuffer* made = nullptr;
    // Pitches are passed on as well as the size: the transfers address the temporary with this
    // picture's m_hpitch and m_vpitch, so its rows and chroma must lie at the same offsets.
    const NEB_ERROR result = cache->AllocPictureBuffer(NEBMT_HOST, like->GetFormat(), like->GetWidth(),
                                                       like->GetHeight(), like->GetHPitch(), like->GetVPitch(), &made);
    if (result != NEB_OK) return result;
    picture = made;
    // The smart pointer holds the picture from here on, so the reference that came with the
    // allocation is given back.
    made->Release();
    NEBRefPtr<NEBBuffer> buffer(picture);
    void* memory = nullptr;
    const NEB_ERROR got = buffer->GetMemory(NEBMT_HOST, &memory);
    *bytes = static_cast<uint8_t*>(memory);
    // The address belongs to the temporary, so a caller must keep `picture` for as long as it uses
    // the bytes.
    return got;
}

}  // namespace

// Two legs: the base class moves the buffer's bytes to the temporary unchanged, then
// FromSystemToDX11 fits them to the texture's own pitch and height. The Direct3D 11 lock is taken
// in the second leg, so it is not held during the OpenCL read.
NEB_ERROR NEBPictureBufferImpl::FromOpenCLToDX11(void* source, void* destination) {
    NEBRefPtr<NEBPictureBuffer> host;
    uint8_t* bytes = nullptr;
    NEB_CHECK_RESULT(HostTemporary(m_resources, this, host, &bytes), kScope,
                     L"FromOpenCLToDX11() - AllocPictureBuffer failed");
    // The qualified name picks the base class's plain buffer transfer explicitly, whatever
    // overrides exist.
    NEB_CHECK_RESULT(NEBBufferImpl::FromOpenCLToSystem(source, bytes), kScope,
                     L"FromOpenCLToDX11() - NEBBufferImpl::FromOpenCLToSystem failed");
    NEB_CHECK_RESULT(FromSystemToDX11(bytes, destination), kScope, L"FromOpenCLToDX11() - FromSystemToDX11 failed");
    return NEB_OK;
}

// The same two legs in reverse. The texture is read first, and a failure there returns before the
// OpenCL buffer is written.
NEB_ERROR NEBPictureBufferImpl::FromDX11ToOpenCL(void* source, void* destination) {
    NEBRefPtr<NEBPictureBuffer> host;
    uint8_t* bytes = nullptr;
    NEB_CHECK_RESULT(HostTemporary(m_resources, this, host, &bytes), kScope,
                     L"FromDX11ToOpenCL() - AllocPictureBuffer failed");
    NEB_CHECK_RESULT(FromDX11ToSystem(source, bytes), kScope, L"FromDX11ToOpenCL() - FromDX11ToSystem failed");
    NEB_CHECK_RESULT(NEBBufferImpl::FromSystemToOpenCL(bytes, destination), kScope,
                     L"FromDX11ToOpenCL() - NEBBufferImpl::FromSystemToOpenCL failed");
    return NEB_OK;
}

// ---- Direct3D 11 <-> OpenCL images ----------------------------------------------------------------

// Image plane `plane` of the picture from or to a mapped Direct3D object: plane 0 at its start,
// the NV12 chroma plane at pitch x height, at half width and height.
NEB_ERROR NEBPictureBufferImpl::DirectXPlaneCopy(const void* sideBits, size_t pitch, size_t width, size_t height,
                                                 cl_mem image, int32_t plane, bool toImage) {
    const int32_t planes = DirectXPlanes(m_format);
    // Plane numbers start at 0, so plane 1 of a BGRA picture is refused here instead of being
    // looked for past the end of its single plane.
    NEB_CHECK_CONDITION(planes != 0 && plane < planes, NEB_NOT_SUPPORTED_ON_PLATFORM, kScope,
                        L"Direct3D and OpenCL image copy - the picture format is not carried");
    // One pointer serves both directions. The constness is dropped for the path that reads an
    // image into the mapping; the other path uses the memory as a source.
    uint8_t* bits = static_cast<uint8_t*>(const_cast<void*>(sideBits));
    int32_t texels = NEBPictureImageWidth(m_format, 0, static_cast<int32_t>(width));
    size_t rows = height;
    // Chroma width rounds up and height rounds down: an object of 1921 x 1081 gives 961 texels by
    // 540 rows. A texel here is one pair of chroma samples.
    if (plane == 1) {
        bits += pitch * height;
        texels = static_cast<int32_t>((width + 1) / 2);
        rows = height / 2;
    }
    // The mapped memory takes the part of host memory in these transfers, so the pitch passed is
    // the Direct3D object's and not the picture's m_hpitch.
    if (toImage) {
        return FromSystemToImageOpenCL(bits, image, texels, static_cast<int32_t>(rows), static_cast<int32_t>(pitch));
    }
    return FromImageOpenCLToSystem(image, bits, texels, static_cast<int32_t>(rows), static_cast<int32_t>(pitch));
}

// Carries one plane per call and opens a mapping for it. FromDX11ToImageOpenCLPlane moves the
// planes of a picture under a single mapping.
NEB_ERROR NEBPictureBufferImpl::FromDX11ToImageOpenCL(void* source, void* destination, int32_t plane) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromDX11ToImageOpenCL() - Invalid Param");
    NEBResourcesDX11Lock lock(m_resources);
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"FromDX11ToImageOpenCL() - GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"FromDX11ToImageOpenCL() - Device==NULL (NEB_FAIL)");
    MappedTexture mapped(device, static_cast<ID3D11Texture2D*>(source), false, m_staging);
    device->Release();
    if (!mapped.Mapped()) return NEB_FAIL;
    const DirectXSide side = mapped.Side();
    return DirectXPlaneCopy(side.bits, side.pitch, side.width, side.height, static_cast<cl_mem>(destination), plane,
                            true);
}

// Two routes: an image-to-image copy on the OpenCL side when Direct3D 11 interop is loaded and the
// picture has one plane, otherwise a read into the mapped texture. A two-plane picture takes the
// mapped route.
NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToDX11(void* source, void* destination, int32_t plane) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromImageOpenCLToDX11() - Invalid Param");
    NEBResourcesDX11Lock lock(m_resources);
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(destination);
    cl_mem image = static_cast<cl_mem>(source);
    const NEBOpenCLDX11Functions* functions = m_resources->GetDX11InteropFunctions();
    if (functions && functions->IsLoaded() && GetPlaneCount() == 1) {
        // Once obtained, this image must be handed back with ReleaseInteropFromDX11ToOpenCLImage.
        // That is why the steps below collect their errors in `got` and `status` and none of them
        // returns before the release.
        cl_mem shared = nullptr;
        NEB_CHECK_RESULT(InteropFromDX11ToOpenCLImage(texture, &shared), kScope,
                         L"FromImageOpenCLToDX11() - InteropFromDX11ToOpenCLImage failed");
        cl_image_format from{}, to{};
        clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(from), &from, nullptr);
        clGetImageInfo(shared, CL_IMAGE_FORMAT, sizeof(to), &to, nullptr);
        cl_mem view = nullptr;
        const NEBOpenCLImageFunctions* images = m_resources->GetImageFunctions();
        cl_context context = nullptr;
        // clEnqueueCopyImage demands the same image format on both sides. Where the channel types
        // differ, a view of the shared image is asked for in the source's format. Without the
        // function, or when it fails, the shared image itself stays the target and the copy's
        // status tells whether that worked.
        if (from.image_channel_data_type != to.image_channel_data_type && images && images->clConvertImageZRV &&
            m_resources->GetOpenCL(&context) == NEB_OK) {
            cl_int status = CL_SUCCESS;
            view = images->clConvertImageZRV(context, shared, &from, &status);
            if (status != CL_SUCCESS) view = nullptr;
        }
        cl_command_queue queue = nullptr;
        const NEB_ERROR got = m_resources->GetOpenCLCommandQueue(&queue);
        cl_int status = CL_SUCCESS;
        if (got == NEB_OK) {
            size_t width = 0, height = 0, other_width = 0, other_height = 0;
            cl_mem target = view ? view : shared;
            clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
            clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof(height), &height, nullptr);
            clGetImageInfo(target, CL_IMAGE_WIDTH, sizeof(other_width), &other_width, nullptr);
            clGetImageInfo(target, CL_IMAGE_HEIGHT, sizeof(other_height), &other_height, nullptr);
            const size_t origin[3] = {0, 0, 0};
            // OpenCL rejects a region that leaves either image, so each extent is the smallest of
            // source, target and picture. A source and picture of 1088 rows with a target of 1080
            // copy 1080. The third extent is 1 because the images are two-dimensional.
            const size_t region[3] = {std::min({width, other_width,
                                                size_t(NEBPictureImageWidth(m_format, 0, GetWidth()))}),
                                      std::min({height, other_height, size_t(GetHeight())}), 1};
            cl_event event = nullptr;
            status = clEnqueueCopyImage(queue, image, target, origin, origin, region, 0, nullptr, &event);
            if (event) {
                // The copy has to be complete before the shared image goes back to Direct3D below.
                // An enqueue error is kept in preference to the result of the wait.
                const cl_int waited = clWaitForEvents(1, &event);
                clReleaseEvent(event);
                if (status == CL_SUCCESS) status = waited;
            }
        }
        // The view was made from the shared image, so it goes first.
        if (view) clReleaseMemObject(view);
        const NEB_ERROR released = ReleaseInteropFromDX11ToOpenCLImage(shared);
        // Errors are looked at only after both images are released, in the order they arose:
        // queue, copy, then the hand-back itself.
        NEB_CHECK_RESULT(got, kScope, L"FromImageOpenCLToDX11() - GetOpenCLCommandQueue failed");
        NEB_CHECK_OPENCL(status, kScope, L"\tFromImageOpenCLToDX11() clEnqueueCopyImage() failed");
        return released;
    }
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"FromImageOpenCLToDX11() - GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"FromImageOpenCLToDX11() - Device==NULL (NEB_FAIL)");
    // One call writes one plane, so a two-plane texture is never treated as wholly written:
    // skipping the initial fill would lose the other plane when the staging texture is copied
    // back. Rows are counted by m_height here because images carry the visible height.
    MappedTexture mapped(device, texture, true, m_staging, GetPlaneCount() == 1 && CoversTexture(texture, m_width, m_height));
    device->Release();
    NEB_CHECK_CONDITION(mapped.Mapped(), NEB_DIRECTX_FAILED, kScope, L"FromImageOpenCLToDX11() - Surface Map Failed");
    const DirectXSide side = mapped.Side();
    return DirectXPlaneCopy(side.bits, side.pitch, side.width, side.height, image, plane, false);
}

NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToDX11Plane(NEBPictureBuffer* destination) {
    NEB_CHECK_CONDITION(destination != nullptr && destination->GetPlaneCount() == GetPlaneCount(), NEB_INVALID_PARAM,
                        kScope, L"FromImageOpenCLToDX11Plane() - Invalid Param");
    // Checked before anything is locked or mapped. It makes each plane index of the loop below one
    // that DirectXPlaneCopy accepts.
    NEB_CHECK_CONDITION(DirectXPlanes(m_format) == GetPlaneCount(), NEB_NOT_SUPPORTED_ON_PLATFORM, kScope,
                        L"FromImageOpenCLToDX11Plane() - the picture format is not carried");
    NEBResourcesDX11Lock lock(m_resources);
    NEBRefPtr<NEBBuffer> buffer(destination);
    void* memory = nullptr;
    NEB_CHECK_RESULT(buffer ? buffer->GetMemory(buffer->GetMemoryType(), &memory) : NEB_NO_INTERFACE, kScope,
                     L"FromImageOpenCLToDX11Plane() - GetMemory failed");
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(memory);
    NEB_CHECK_CONDITION(texture != nullptr, NEB_INVALID_PARAM, kScope, L"FromImageOpenCLToDX11Plane() - Invalid Param");
    ID3D11Device* device = nullptr;
    // The texture is in hand from here on, so failures are carried in `result` and not returned,
    // which lets ReleaseDX11Texture run on each path.
    NEB_ERROR result = m_resources->GetDX11(&device);
    if (result == NEB_OK && device) {
        // Whole coverage may be claimed for two planes as well, because the loop writes them all
        // under this one mapping. The mapping lives in this block so that it closes, and copies
        // staging into the texture, before the texture is released.
        MappedTexture mapped(device, texture, true, m_staging, CoversTexture(texture, m_width, m_height));
        device->Release();
        if (!mapped.Mapped()) {
            nebTrace(0, kScope, L"FromImageOpenCLToDX11Plane() - Surface Map Failed");
            result = NEB_DIRECTX_FAILED;
        }
        // The planes are read into the mapping together; it closes after the last one.
        m_deferWaits = true;
        // A failed mapping has already set `result`, so the loop does not run and no plane is
        // touched.
        for (int32_t i = 0; result == NEB_OK && i < GetPlaneCount(); ++i) {
            void* image = nullptr;
            result = GetPlaneMemory(i, &image);
            if (result != NEB_OK) {
                nebTrace(0, kScope, L"FromImageOpenCLToDX11Plane() - GetPlaneMemory failed");
                break;
            }
            const DirectXSide side = mapped.Side();
            result = DirectXPlaneCopy(side.bits, side.pitch, side.width, side.height, static_cast<cl_mem>(image), i,
                                      false);
        }
        // Called after a failed plane too, and inside the mapping's scope: planes started earlier
        // may still be using the mapped memory.
        const NEB_ERROR finished = FinishDeferred();
        if (result == NEB_OK) result = finished;
    } else if (result == NEB_OK) {
        // GetDX11 can report success and still give no device, which must not pass for a finished
        // copy.
        result = NEB_FAIL;
    }
    ReleaseDX11Texture(texture);
    return result;
}

// The source is this picture's own m_memory, taken as a Direct3D 11 texture, and the images come
// from the destination. FromImageOpenCLToDX11Plane has it the other way round.
NEB_ERROR NEBPictureBufferImpl::FromDX11ToImageOpenCLPlane(NEBPictureBuffer* destination) {
    NEB_CHECK_CONDITION(destination != nullptr && m_memory != nullptr && destination->GetPlaneCount() == GetPlaneCount(),
                        NEB_INVALID_PARAM, kScope, L"FromDX11ToImageOpenCLPlane() - Invalid Param");
    NEB_CHECK_CONDITION(DirectXPlanes(m_format) == GetPlaneCount(), NEB_NOT_SUPPORTED_ON_PLATFORM, kScope,
                        L"FromDX11ToImageOpenCLPlane() - the picture format is not carried");
    NEBResourcesDX11Lock lock(m_resources);
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"FromDX11ToImageOpenCLPlane() - GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"FromDX11ToImageOpenCLPlane() - Device==NULL (NEB_FAIL)");
    MappedTexture mapped(device, static_cast<ID3D11Texture2D*>(m_memory), false, m_staging);
    device->Release();
    // This return comes before waits are deferred, so there is nothing to finish on it.
    if (!mapped.Mapped()) return NEB_FAIL;
    // The planes are written from the mapping together; it closes after the last one.
    m_deferWaits = true;
    NEB_ERROR result = NEB_OK;
    for (int32_t i = 0; result == NEB_OK && i < GetPlaneCount(); ++i) {
        void* image = nullptr;
        result = destination->GetPlaneMemory(i, &image);
        // NEB_REPEAT is accepted as success: the image it came with is used like any other.
        if (result == NEB_REPEAT) result = NEB_OK;
        if (result != NEB_OK) {
            nebTrace(0, kScope, L"FromDX11ToImageOpenCLPlane() - GetPlaneMemory failed");
            break;
        }
        const DirectXSide side = mapped.Side();
        result = DirectXPlaneCopy(side.bits, side.pitch, side.width, side.height, static_cast<cl_mem>(image), i, true);
    }
    const NEB_ERROR finished = FinishDeferred();
    // The first plane's error outranks one from the deferred waits, which is reported when the
    // loop itself went well.
    return result == NEB_OK ? finished : result;
}

// ---- Direct3D 9 ---------------------------------------------------------------------------------------

#ifndef NEB_BUILD_STORE
NEB_ERROR NEBPictureBufferImpl::FromSystemToDX9(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromSystemToDX9() - Invalid Param");
    LockedSurface locked(static_cast<IDirect3DSurface9*>(destination));
    if (!locked.Locked()) return NEB_FAIL;
    const NEB_ERROR result =
        HostDirectXCopy(m_format, m_width, m_hpitch, m_vpitch, static_cast<uint8_t*>(source), locked.Side(), true);
    // Unlocked explicitly because a failed unlock may mean that the surface did not take the data.
    // That failure is reported in place of the copy's own result.
    if (!locked.Unlock()) return NEB_FAIL;
    return result;
}

NEB_ERROR NEBPictureBufferImpl::FromDX9ToSystem(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromDX9ToSystem() - Invalid Param");
    LockedSurface locked(static_cast<IDirect3DSurface9*>(source));
    if (!locked.Locked()) return NEB_FAIL;
    // The pixels are already in host memory when this returns, so the unlock is left to the
    // destructor.
    return HostDirectXCopy(m_format, m_width, m_hpitch, m_vpitch, static_cast<uint8_t*>(destination), locked.Side(),
                           false);
}

NEB_ERROR NEBPictureBufferImpl::FromDX9ToDX9(void* source, void* destination) {
    IDirect3DDevice9* device = nullptr;
    if (m_resources->GetDX9(&device) != NEB_OK || device == nullptr) {
        nebGatedAssert("SUCCEEDED(hr)", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FromDX9ToDX9() GetDX9 failed");
        return NEB_DIRECTX_FAILED;
    }
    // Null rectangles take both surfaces whole, so surfaces of different sizes are scaled. Point
    // filtering picks the nearest pixel and blends none, which leaves a copy between equal sizes
    // exact.
    const HRESULT hr = device->StretchRect(static_cast<IDirect3DSurface9*>(source), nullptr,
                                           static_cast<IDirect3DSurface9*>(destination), nullptr, D3DTEXF_POINT);
    device->Release();
    if (FAILED(hr)) {
        nebGatedAssert("SUCCEEDED(hr)", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FromDX9ToDX9() StretchRect() failed");
        return NEB_DIRECTX_FAILED;
    }
    return NEB_OK;
}

// The Direct3D 9 form of FromOpenCLToDX11: the buffer goes to the temporary as it is, and
// FromSystemToDX9 then places its rows by the surface's pitch.
NEB_ERROR NEBPictureBufferImpl::FromOpenCLToDX9(void* source, void* destination) {
    NEBRefPtr<NEBPictureBuffer> host;
    uint8_t* bytes = nullptr;
    NEB_CHECK_RESULT(HostTemporary(m_resources, this, host, &bytes), kScope,
                     L"FromOpenCLToDX9() - AllocPictureBuffer failed");
    NEB_CHECK_RESULT(NEBBufferImpl::FromOpenCLToSystem(source, bytes), kScope,
                     L"FromOpenCLToDX9() - NEBBufferImpl::FromOpenCLToSystem failed");
    NEB_CHECK_RESULT(FromSystemToDX9(bytes, destination), kScope, L"FromOpenCLToDX9() - FromSystemToDX9 failed");
    return NEB_OK;
}

NEB_ERROR NEBPictureBufferImpl::FromDX9ToOpenCL(void* source, void* destination) {
    NEBRefPtr<NEBPictureBuffer> host;
    uint8_t* bytes = nullptr;
    NEB_CHECK_RESULT(HostTemporary(m_resources, this, host, &bytes), kScope,
                     L"FromDX9ToOpenCL() - AllocPictureBuffer failed");
    // The surface is unlocked again when this returns, so it is not held during the OpenCL write
    // that follows.
    NEB_CHECK_RESULT(FromDX9ToSystem(source, bytes), kScope, L"FromDX9ToOpenCL() - FromDX9ToSystem failed");
    NEB_CHECK_RESULT(NEBBufferImpl::FromSystemToOpenCL(bytes, destination), kScope,
                     L"FromDX9ToOpenCL() - NEBBufferImpl::FromSystemToOpenCL failed");
    return NEB_OK;
}

// Opens the texture's shared handle on the Direct3D 9 device and copies there with StretchRect;
// false when any step fails (the caller then copies through host memory).
static bool StretchThroughSharedTexture(NEBResources* resources, ID3D11Texture2D* texture, IDirect3DSurface9* surface,
                                        bool toTexture) {
    IDXGIResource* dxgi = nullptr;
    HANDLE handle = nullptr;
    if (FAILED(texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&dxgi))) || !dxgi) return false;
    const HRESULT got = dxgi->GetSharedHandle(&handle);
    dxgi->Release();
    // A null handle has to stop here. CreateTexture takes a pointer to a null handle as a request
    // for a new shared texture, so the copy would go to an unrelated texture and report success.
    if (FAILED(got) || handle == nullptr) return false;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    IDirect3DDevice9* device = nullptr;
    if (resources->GetDX9(&device) != NEB_OK || !device) return false;
    IDirect3DTexture9* opened = nullptr;
    IDirect3DSurface9* level = nullptr;
    bool copied = false;
    // With a handle supplied, this opens the existing memory instead of allocating, so size,
    // levels and format have to describe the Direct3D 11 texture. StretchRect works on surfaces,
    // hence the step to level 0.
    if (SUCCEEDED(device->CreateTexture(desc.Width, desc.Height, desc.MipLevels, 1 /* D3DUSAGE_RENDERTARGET */,
                                        NEBDXGIFormatToD3DFormat(desc.Format), D3DPOOL_DEFAULT, &opened, &handle)) &&
        opened && SUCCEEDED(opened->GetSurfaceLevel(0, &level)) && level) {
        copied = SUCCEEDED(toTexture ? device->StretchRect(surface, nullptr, level, nullptr, D3DTEXF_POINT)
                                     : device->StretchRect(level, nullptr, surface, nullptr, D3DTEXF_POINT));
    }
    // The conditions above stop at the first failure, so what was not reached is still null and is
    // skipped.
    if (level) level->Release();
    if (opened) opened->Release();
    device->Release();
    return copied;
}

NEB_ERROR NEBPictureBufferImpl::FromDX11ToDX9(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromDX11ToDX9() - Invalid Param");
    // The shared-handle route keeps the pixels on the GPU. Its failure is expected for textures
    // that are not shared, so it raises no assertion and leads to the host route.
    if (StretchThroughSharedTexture(m_resources, static_cast<ID3D11Texture2D*>(source),
                                    static_cast<IDirect3DSurface9*>(destination), false)) {
        return NEB_OK;
    }
    NEBRefPtr<NEBPictureBuffer> host;
    uint8_t* bytes = nullptr;
    // Each leg runs only if the one before it succeeded, and the first error is what the caller
    // gets.
    NEB_ERROR result = HostTemporary(m_resources, this, host, &bytes);
    if (result == NEB_OK) result = FromDX11ToSystem(source, bytes);
    if (result == NEB_OK) result = FromSystemToDX9(bytes, destination);
    if (result != NEB_OK) nebGatedAssert("err == NEB_OK", __FILE__, __LINE__);
    return result;
}

NEB_ERROR NEBPictureBufferImpl::FromDX9ToDX11(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromDX9ToDX11() - Invalid Param");
    // The flag is true because the texture is now the destination, although it keeps its place in
    // the argument list.
    if (StretchThroughSharedTexture(m_resources, static_cast<ID3D11Texture2D*>(destination),
                                    static_cast<IDirect3DSurface9*>(source), true)) {
        return NEB_OK;
    }
    NEBRefPtr<NEBPictureBuffer> host;
    uint8_t* bytes = nullptr;
    NEB_ERROR result = HostTemporary(m_resources, this, host, &bytes);
    if (result == NEB_OK) result = FromDX9ToSystem(source, bytes);
    if (result == NEB_OK) result = FromSystemToDX11(bytes, destination);
    if (result != NEB_OK) nebGatedAssert("err == NEB_OK", __FILE__, __LINE__);
    return result;
}

// The surface stays locked until the return expression has been evaluated, so the image is filled
// while the mapped pointer is valid.
NEB_ERROR NEBPictureBufferImpl::FromDX9ToImageOpenCL(void* source, void* destination, int32_t plane) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromDX9ToImageOpenCL() - Invalid Param");
    LockedSurface locked(static_cast<IDirect3DSurface9*>(source));
    if (!locked.Locked()) {
        nebGatedAssert("SUCCEEDED(hr)", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FromDX9ToImageOpenCL() - Surface Lock Failed");
        return NEB_DIRECTX_FAILED;
    }
    const DirectXSide side = locked.Side();
    return DirectXPlaneCopy(side.bits, side.pitch, side.width, side.height, static_cast<cl_mem>(destination), plane,
                            true);
}

NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToDX9(void* source, void* destination, int32_t plane) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromImageOpenCLToDX9() - Invalid Param");
    NEBResourcesDX9Lock lock(m_resources);
    LockedSurface locked(static_cast<IDirect3DSurface9*>(destination));
    if (!locked.Locked()) {
        nebGatedAssert("SUCCEEDED(hr)", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FromImageOpenCLToDX9() - Surface Lock Failed");
        return NEB_DIRECTX_FAILED;
    }
    const DirectXSide side = locked.Side();
    // The result is taken before the unlock because the copy writes through the locked pointer. An
    // unlock failure then overrides it, as in FromSystemToDX9.
    const NEB_ERROR result =
        DirectXPlaneCopy(side.bits, side.pitch, side.width, side.height, static_cast<cl_mem>(source), plane, false);
    if (!locked.Unlock()) return NEB_FAIL;
    return result;
}
#endif

D3DFORMAT NEBDXGIFormatToD3DFormat(DXGI_FORMAT format) {
    // Direct3D 9 has no enumerator for NV12 and identifies it by its four characters, the first in
    // the lowest byte: 0x3231564E. The same number cast to DXGI_FORMAT is accepted as input beside
    // DXGI's own NV12 value.
    const DXGI_FORMAT nv12_fourcc = static_cast<DXGI_FORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
    if (format == nv12_fourcc || format == DXGI_FORMAT_NV12) {
        return static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
    }
    switch (format) {
        case DXGI_FORMAT_R16G16B16A16_FLOAT: return D3DFMT_A16B16G16R16F;
        // The names run in opposite directions: DXGI lists channels from the lowest bits up,
        // Direct3D 9 from the highest down. R10G10B10A2 and A2B10G10R10 are therefore the same
        // bits, and no channel is swapped.
        case DXGI_FORMAT_R10G10B10A2_UNORM: return D3DFMT_A2B10G10R10;
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        // Direct3D 9 has no separate sRGB formats, so the sRGB and linear variants share one
        // result and the distinction is lost.
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: return D3DFMT_A8B8G8R8;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return D3DFMT_A8R8G8B8;
        case DXGI_FORMAT_B8G8R8X8_UNORM: return D3DFMT_X8R8G8B8;
        default: return D3DFMT_UNKNOWN;
    }
}

}  // namespace neb
