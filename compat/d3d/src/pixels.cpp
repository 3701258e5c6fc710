// Pixel memory shared by textures and surfaces, the format table and the process-wide table of
// shared handles.
#include <compat_fork.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "stand_in.h"

namespace compat_d3d {

namespace {

constexpr UINT kTexture2D = D3D11_FORMAT_SUPPORT_TEXTURE2D;
constexpr size_t kMaxBytes = size_t(1) << 30;  // the largest resource: 16384 x 16384 x 4 bytes
constexpr size_t kMemoryAlignment = 4096;      // so that OpenCL can use the memory in place

const D3DFORMAT kFourccNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
const D3DFORMAT kFourccI420 = static_cast<D3DFORMAT>(MAKEFOURCC('I', '4', '2', '0'));

// The lock covers both the map and the counter.
struct HandleTable {
    std::mutex lock;
    // Weak, so that a handle in the table does not keep pixels alive; the store's destructor
    // removes its entry.
    std::map<uintptr_t, std::weak_ptr<PixelStore>> stores;
    // Handles run 0x1000, 0x1004 and so on. None starts out as zero, which marks a store that is
    // not shared.
    uintptr_t next = 0x1000;
};

// Never destroyed: a texture's last release can come from a thread of the OpenCL runtime while
// the process exits, after the static objects are gone.
HandleTable& Handles() {
    static auto* table = new HandleTable;
    return *table;
}

COMPAT_FORK_GUARD(std::mutex, HandlesLock, &Handles().lock);

// Works for any non-zero alignment, not just powers of two: AlignUp(5, 2) is (5 + 1) / 2 * 2 = 6.
UINT AlignUp(UINT value, UINT alignment) { return (value + alignment - 1) / alignment * alignment; }

// Horizontal and vertical subsampling of a plane, in pixels per sample.
void Subsampling(Layout layout, UINT plane, UINT* sx, UINT* sy) {
    *sx = *sy = (plane == 0 || layout == Layout::kPacked) ? 1 : 2;
}

bool Subsampled(const FormatInfo& f) { return f.layout != Layout::kPacked; }

}  // namespace

// Order matters, since the lookups return the first match: D3DFMT_A8R8G8B8 finds the UNORM entry,
// not the SRGB one below it. An unknown value on one side means that the entry can be found only
// through the other API.
const std::vector<FormatInfo>& Formats() {
    static const std::vector<FormatInfo> formats = {
        {DXGI_FORMAT_B8G8R8A8_UNORM, D3DFMT_A8R8G8B8, 4, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, D3DFMT_A8R8G8B8, 4, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_B8G8R8X8_UNORM, D3DFMT_X8R8G8B8, 4, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_R8G8B8A8_UNORM, D3DFMT_A8B8G8R8, 4, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3DFMT_A8B8G8R8, 4, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_R10G10B10A2_UNORM, D3DFMT_A2B10G10R10, 4, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, D3DFMT_A16B16G16R16F, 8, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_R8_UNORM, D3DFMT_L8, 1, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_R16_UNORM, D3DFMT_L16, 2, Layout::kPacked, false, kTexture2D},
        {DXGI_FORMAT_NV12, kFourccNV12, 1, Layout::kNV12, false, kTexture2D},
        {DXGI_FORMAT_YUY2, D3DFMT_YUY2, 2, Layout::kPacked, true, kTexture2D},
        {DXGI_FORMAT_420_OPAQUE, D3DFMT_UNKNOWN, 1, Layout::kOpaque420, false, 0},
        {DXGI_FORMAT_UNKNOWN, D3DFMT_R8G8B8, 3, Layout::kPacked, false, 0},
        {DXGI_FORMAT_UNKNOWN, kFourccI420, 1, Layout::kI420, false, 0},
        {DXGI_FORMAT_UNKNOWN, D3DFMT_UYVY, 2, Layout::kPacked, true, 0},
    };
    return formats;
}

const FormatInfo* FindDxgiFormat(DXGI_FORMAT format) {
    // Several entries carry DXGI_FORMAT_UNKNOWN; without this test the search would return the
    // first of them, the one for D3DFMT_R8G8B8.
    if (format == DXGI_FORMAT_UNKNOWN) return nullptr;
    for (const FormatInfo& f : Formats()) {
        if (f.dxgi == format) return &f;
    }
    return nullptr;
}

const FormatInfo* FindD3D9Format(D3DFORMAT format) {
    // Without this test D3DFMT_UNKNOWN would match the 420_OPAQUE entry.
    if (format == D3DFMT_UNKNOWN) return nullptr;
    for (const FormatInfo& f : Formats()) {
        if (f.d3d9 == format) return &f;
    }
    return nullptr;
}

// ---- PixelStore ----------------------------------------------------------------------------

HRESULT PixelStore::Create(const FormatInfo& format, UINT width, UINT height, UINT arraySize, bool shared,
                           std::shared_ptr<PixelStore>* store) {
    // Cleared first, so each failure below leaves the caller with an empty pointer.
    store->reset();
    // Pairs of pixels (and, for the planar formats, of rows) share chroma, so the pitch and the
    // chroma rows cover a rounded-up width and height.
    UINT pairedWidth = (format.evenWidth || Subsampled(format)) ? AlignUp(width, 2) : width;
    UINT alignment = RowPitchAlignment();
    if (format.layout == Layout::kI420) alignment = std::max(alignment, 2u);  // chroma pitch is half of it
    // Computed in size_t from here on, so that large sizes are not cut to 32 bits before the limit
    // check.
    size_t minPitch = size_t(pairedWidth) * format.bytesPerPixel;
    size_t rowPitch = (minPitch + alignment - 1) / alignment * alignment;
    // Chroma adds half the rows, rounded up. For NV12 of 5 x 3 and a pitch alignment of 256, the
    // paired width is 6, the pitch 256, the rows 3 + 2 = 5 and the total 1280 bytes, allocated as
    // 4096.
    size_t rows = Subsampled(format) ? size_t(height) + (height + 1) / 2 : height;
    size_t total = rowPitch * rows * arraySize;
    if (total == 0 || total > kMaxBytes) return E_OUTOFMEMORY;
    // aligned_alloc wants a size that is a multiple of the alignment.
    size_t allocated = (total + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
    BYTE* bytes = static_cast<BYTE*>(std::aligned_alloc(kMemoryAlignment, allocated));
    if (!bytes) return E_OUTOFMEMORY;
    // New resources start out as zeroes, padding included.
    std::memset(bytes, 0, allocated);

    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.lock);
    uintptr_t handle = 0;
    if (shared) {
        handle = table.next;
        table.next += 4;
    }
    std::shared_ptr<PixelStore> created(new PixelStore(format, width, height, arraySize, UINT(rowPitch), UINT(rows),
                                                       reinterpret_cast<HANDLE>(handle), bytes));
    // Entered while the lock from above is still held, so the counter and the map change together.
    if (shared) table.stores[handle] = created;
    *store = std::move(created);
    return S_OK;
}

std::shared_ptr<PixelStore> PixelStore::Open(HANDLE handle) {
    std::shared_ptr<PixelStore> store;  // released after the table lock, should it be the last
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.stores.find(reinterpret_cast<uintptr_t>(handle));
    // Gives null if the last owner has let go but the destructor has not yet removed the entry, so
    // a dying store is never revived.
    if (it != table.stores.end()) store = it->second.lock();
    return store;
}

PixelStore::PixelStore(const FormatInfo& format, UINT width, UINT height, UINT arraySize, UINT rowPitch,
                       UINT rowsPerSlice, HANDLE handle, BYTE* bytes)
    : format(format),
      width(width),
      height(height),
      arraySize(arraySize),
      rowPitch(rowPitch),
      slicePitch(rowPitch * rowsPerSlice),
      handle(handle),
      bytes_(bytes),
      mapped_(arraySize, false) {}

// Takes the table lock for shared stores, and std::mutex is not recursive, so the last reference
// must not be dropped while that lock is held. Open orders its locals accordingly.
PixelStore::~PixelStore() {
    if (handle) {
        HandleTable& table = Handles();
        std::lock_guard<std::mutex> lock(table.lock);
        table.stores.erase(reinterpret_cast<uintptr_t>(handle));
    }
    std::free(bytes_);
}

UINT PixelStore::PlaneCount() const {
    switch (format.layout) {
        case Layout::kPacked: return 1;
        case Layout::kNV12:
        case Layout::kOpaque420: return 2;
        case Layout::kI420: return 3;
    }
    return 1;
}

// Offsets count from the start of a slice. I420 of 8 x 4 with pitch 8 has 32 luma bytes, then
// planes of pitch 4 and 2 rows at offsets 32 and 40, ending at 48, which is the pitch times the 6
// rows that Create reserved.
compat_d3d_plane PixelStore::Plane(UINT plane) const {
    const UINT chromaWidth = (width + 1) / 2;
    const UINT chromaHeight = (height + 1) / 2;
    const UINT lumaBytes = rowPitch * height;
    if (plane == 0) return {0, rowPitch, width, height, format.bytesPerPixel};
    if (format.layout == Layout::kI420) {
        const UINT pitch = rowPitch / 2;
        return {lumaBytes + (plane - 1) * pitch * chromaHeight, pitch, chromaWidth, chromaHeight, 1};
    }
    // The two-plane layouts interleave both chroma values, hence two bytes per sample at the full
    // luma pitch.
    return {lumaBytes, rowPitch, chromaWidth, chromaHeight, 2};
}

// Resets the whole structure, so callers add their own fields afterwards. The data pointer carries
// no reference to the store.
void PixelStore::Describe(compat_d3d_pixels* pixels) const {
    *pixels = compat_d3d_pixels{};
    pixels->data = bytes_;
    pixels->dxgi_format = format.dxgi;
    pixels->d3d9_format = format.d3d9;
    pixels->width = width;
    pixels->height = height;
    pixels->array_size = arraySize;
    pixels->slice_pitch = slicePitch;
    pixels->plane_count = PlaneCount();
    for (UINT i = 0; i < pixels->plane_count; ++i) pixels->planes[i] = Plane(i);
    pixels->shared_handle = handle;
}

// Tests and sets under one lock, so only one caller can win a slice. It does not wait: a slice
// already mapped or out of range gives false at once.
bool PixelStore::TryMap(UINT slice) {
    std::lock_guard<std::mutex> lock(lock_);
    if (slice >= arraySize || mapped_[slice]) return false;
    mapped_[slice] = true;
    return true;
}

bool PixelStore::Unmap(UINT slice) {
    std::lock_guard<std::mutex> lock(lock_);
    if (slice >= arraySize || !mapped_[slice]) return false;
    mapped_[slice] = false;
    return true;
}

// Tells only the state at the moment of the call; another thread may map the slice right
// afterwards.
bool PixelStore::IsMapped(UINT slice) {
    std::lock_guard<std::mutex> lock(lock_);
    return slice < arraySize && mapped_[slice];
}

// ---- copies ----------------------------------------------------------------------------------

bool CopyRegion(PixelStore& dst, UINT dstSlice, UINT dstX, UINT dstY, PixelStore& src, UINT srcSlice, UINT left,
                UINT top, UINT right, UINT bottom, std::wstring* why) {
    const FormatInfo& f = src.format;
    // Compares memory layout, not format names, so UNORM and SRGB variants copy into each other as
    // raw bytes.
    if (dst.format.layout != f.layout || dst.format.bytesPerPixel != f.bytesPerPixel) {
        *why = L"the formats differ";
        return false;
    }
    if (dstSlice >= dst.arraySize || srcSlice >= src.arraySize) {
        *why = L"no such array slice";
        return false;
    }
    if (left >= right || top >= bottom || right > src.width || bottom > src.height) {
        *why = L"the source rectangle is empty or outside the source";
        return false;
    }
    const UINT w = right - left;
    const UINT h = bottom - top;
    // Subtracting from the size, after testing that the start lies within it, avoids the unsigned
    // wrap that dstX + w could suffer.
    if (dstX > dst.width || w > dst.width - dstX || dstY > dst.height || h > dst.height - dstY) {
        *why = L"the region does not fit the destination";
        return false;
    }
    const bool pairs = f.evenWidth || Subsampled(f);
    // An odd right or bottom edge is accepted only where the source itself ends. In an NV12 source
    // 5 pixels wide, columns 2 to 5 may be copied, but 2 to 3 would cut a pair.
    if ((pairs && (left % 2 || dstX % 2 || (right % 2 && right != src.width))) ||
        (Subsampled(f) && (top % 2 || dstY % 2 || (bottom % 2 && bottom != src.height)))) {
        *why = L"the region splits a pixel pair";
        return false;
    }
    struct PlaneCopy {
        const BYTE* from;
        BYTE* to;
        size_t bytes;
        UINT rows;
        UINT fromPitch;
        UINT toPitch;
    };
    // Three is the most that PlaneCount returns.
    PlaneCopy copies[3];
    const UINT planes = src.PlaneCount();
    // Every plane is checked before any byte moves, so a refused copy changes nothing.
    for (UINT p = 0; p < planes; ++p) {
        UINT sx, sy;
        Subsampling(f.layout, p, &sx, &sy);
        const compat_d3d_plane sp = src.Plane(p);
        const compat_d3d_plane dp = dst.Plane(p);
        // The end is rounded up and the start down: left = 2, right = 5 with two pixels per sample
        // gives 6 / 2 - 1 = 2 chroma samples.
        const UINT samples = (right + sx - 1) / sx - left / sx;
        const UINT rows = (bottom + sy - 1) / sy - top / sy;
        if (dstX / sx + samples > dp.width || dstY / sy + rows > dp.height) {
            *why = L"the region does not fit the destination";
            return false;
        }
        // Source and destination each use their own offset and pitch, which may differ when the
        // two stores differ in size.
        copies[p] = {src.Slice(srcSlice) + sp.offset + size_t(top / sy) * sp.row_pitch + (left / sx) * sp.bytes_per_sample,
                     dst.Slice(dstSlice) + dp.offset + size_t(dstY / sy) * dp.row_pitch + (dstX / sx) * dp.bytes_per_sample,
                     size_t(samples) * sp.bytes_per_sample, rows, sp.row_pitch, dp.row_pitch};
    }
    for (UINT p = 0; p < planes; ++p) {
        const PlaneCopy& c = copies[p];
        for (UINT row = 0; row < c.rows; ++row) {
            // Copies row by row because the pitches may differ, and leaves the destination's
            // padding untouched.
            std::memmove(c.to + size_t(row) * c.toPitch, c.from + size_t(row) * c.fromPitch, c.bytes);
        }
    }
    return true;
}

}  // namespace compat_d3d
