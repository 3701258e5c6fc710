#pragma once
// Internals shared by the Direct3D and DXGI stand-ins: settings, failure injection, the COM
// base, private data and the pixel stores that textures and surfaces share.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat_d3d.h"

namespace compat_d3d {

constexpr UINT kMaxDimension = 16384;  // the largest texture or surface side

// ---- settings and test hooks (settings.cpp) --------------------------------------------------
struct AdapterInfo {
    std::wstring description;
    UINT vendorId = 0;
    UINT deviceId = 0;
    LUID luid{};
    DWORD devCaps = 0;
    D3D_FEATURE_LEVEL maxFeatureLevel = D3D_FEATURE_LEVEL_11_1;
};

std::vector<AdapterInfo> Adapters();
const AdapterInfo& SoftwareAdapter();  // the adapter of WARP and reference devices
UINT RowPitchAlignment();
// The CheckFormatSupport answer; false for a format that has none.
bool FormatSupport(DXGI_FORMAT format, UINT* support);
// True (and the result to give) when an injected failure applies to this call.
bool ShouldFail(compat_d3d_call call, HRESULT* result);
void LogDeviceCreation(const compat_d3d_device_creation& entry);
// Video processing: the enumerator answers and the logs of compat_d3d.h.
std::vector<compat_d3d11_rate_conversion> RateConversions();
void LogEnumeratorDesc(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc);
void LogVideoProcessorIndex(UINT index);
// Event queries: the S_FALSE polls after each End, and the counts of compat_d3d.h.
UINT EventQueryPolls();
enum class QueryEvent { kCreated, kEnd, kFlush, kPoll };
void CountQueryEvent(bool d3d9, QueryEvent event);
// Live texture and surface objects (compat_d3d_live_textures / _surfaces).
void CountTexture(int delta);
void CountSurface(int delta);
// One line on the debugger output, for refused calls that have no result to report.
void Trace(const std::wstring& text);

// ---- COM base --------------------------------------------------------------------------------
// One reference count shared by every interface of the object; AddRef and Release return it.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// Hands out `face` with a new reference: the tail of every QueryInterface.
template <class I>
HRESULT Offer(I* face, void** out) {
    face->AddRef();
    *out = face;
    return S_OK;
}

// ---- event queries -----------------------------------------------------------------------------
// What an event query of either API knows: whether it was ended and how many polls still find
// its work pending. The stand-in's work is done at once; the polls only play a GPU's latency.
class EventQueryState {
public:
    void End() {
        const UINT polls = EventQueryPolls();
        std::lock_guard<std::mutex> lock(lock_);
        ended_ = true;
        pending_ = polls;
    }
    // S_FALSE while pending, then S_OK with TRUE written to a BOOL-sized answer; `invalid` for a
    // query never ended or an answer of another size.
    HRESULT Poll(void* data, UINT size, HRESULT invalid) {
        if (data && size != sizeof(BOOL)) return invalid;
        std::lock_guard<std::mutex> lock(lock_);
        if (!ended_) return invalid;
        if (pending_ > 0) {
            --pending_;
            return S_FALSE;
        }
        if (data) *static_cast<BOOL*>(data) = TRUE;
        return S_OK;
    }

private:
    std::mutex lock_;
    bool ended_ = false;
    UINT pending_ = 0;
};

// ---- private data by GUID (private_data.cpp) ---------------------------------------------------
class PrivateData {
public:
    void Set(REFGUID guid, const void* data, size_t size);
    void Remove(REFGUID guid);
    // size: capacity in, stored size out (0 when absent); data null asks for the size only.
    // S_OK, or the calling API's codes for an absent entry and for a too-small buffer.
    HRESULT Get(REFGUID guid, void* data, UINT* size, HRESULT notFound, HRESULT moreData);

private:
    std::mutex lock_;
    std::vector<std::pair<GUID, std::vector<BYTE>>> entries_;
};

// ---- pixel stores (pixels.cpp) -----------------------------------------------------------------
enum class Layout {
    kPacked,     // one plane
    kNV12,       // luma, then interleaved chroma rows at pitch x height
    kI420,       // luma, then U and V planes of half the pitch
    kOpaque420,  // stored as NV12; its layout is not the application's to see
};

struct FormatInfo {
    DXGI_FORMAT dxgi;  // DXGI_FORMAT_UNKNOWN: Direct3D 9 only
    D3DFORMAT d3d9;    // D3DFMT_UNKNOWN: Direct3D 11 only
    UINT bytesPerPixel;
    Layout layout;
    bool evenWidth;        // packed pixels come in pairs (planar formats pair by their chroma)
    UINT defaultSupport;   // CheckFormatSupport answer
};

const FormatInfo* FindDxgiFormat(DXGI_FORMAT format);
const FormatInfo* FindD3D9Format(D3DFORMAT format);
const std::vector<FormatInfo>& Formats();

// The memory of one texture or surface (all array slices), shared by the objects opened on it.
// Allocated once, zeroed, never moved; freed with the last object.
class PixelStore {
public:
    // E_OUTOFMEMORY when the memory cannot be had. A shared store gets a handle.
    static HRESULT Create(const FormatInfo& format, UINT width, UINT height, UINT arraySize, bool shared,
                          std::shared_ptr<PixelStore>* store);
    // Null for a handle no live store has.
    static std::shared_ptr<PixelStore> Open(HANDLE handle);
    ~PixelStore();
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;

    BYTE* Slice(UINT slice) const { return bytes_ + size_t(slice) * slicePitch; }
    UINT PlaneCount() const;
    compat_d3d_plane Plane(UINT plane) const;
    // Fills everything but the device fields.
    void Describe(compat_d3d_pixels* pixels) const;

    // CPU access of one slice: one holder at a time (Map or LockRect).
    bool TryMap(UINT slice);
    bool Unmap(UINT slice);
    bool IsMapped(UINT slice);

    const FormatInfo& format;
    const UINT width;
    const UINT height;
    const UINT arraySize;
    const UINT rowPitch;
    const UINT slicePitch;
    const HANDLE handle;

private:
    PixelStore(const FormatInfo& format, UINT width, UINT height, UINT arraySize, UINT rowPitch, UINT rowsPerSlice,
               HANDLE handle, BYTE* bytes);

    BYTE* const bytes_;
    std::mutex lock_;
    std::vector<bool> mapped_;
};

// Copies the rectangle [left, right) x [top, bottom) of a source slice to (dstX, dstY) of a
// destination slice, every plane. False, with the reason, when the formats differ in layout or
// the rectangle does not fit or is not aligned to the format's pixel blocks.
bool CopyRegion(PixelStore& dst, UINT dstSlice, UINT dstX, UINT dstY, PixelStore& src, UINT srcSlice, UINT left,
                UINT top, UINT right, UINT bottom, std::wstring* why);

// ---- DXGI (dxgi.cpp) -------------------------------------------------------------------------
// A new adapter object (with its own factory) for a list index, or the software adapter for -1;
// null past the end of the list.
IDXGIAdapter* NewAdapter(int index);
// What an adapter of this stand-in describes; false for a foreign object.
bool AdapterOf(IDXGIAdapter* adapter, AdapterInfo* info, int* index);

}  // namespace compat_d3d
