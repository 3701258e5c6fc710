#pragma once
// Test and set-up hooks of the Direct3D and DXGI stand-ins; product code never includes this.
// Everything here is process-wide. Tests run one per process, so they start from the defaults.
#include <d3d10.h>
#include <d3d11.h>
#include <d3d9.h>

#include <vector>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)

// ---- adapters --------------------------------------------------------------------------------
// One display adapter as DXGI and Direct3D 9 both list it (Direct3D 9 gets the description as
// UTF-8).
struct compat_d3d_adapter {
    const wchar_t* description;
    UINT vendor_id;
    UINT device_id;
    LUID luid;
    DWORD dev_caps;                       // D3DCAPS9::DevCaps
    D3D_FEATURE_LEVEL max_feature_level;  // highest level a Direct3D 11 device reaches on it
};

// Replaces the adapter list (copied) for factories and Direct3D 9 objects made from now on.
// Default: one adapter "Compat Display Adapter", vendor 0x1234, device 0x0001, LUID {0x1000, 0},
// D3DDEVCAPS_HWTRANSFORMANDLIGHT, feature level 11_1. An empty list is allowed.
void compat_d3d_set_adapters(const compat_d3d_adapter* adapters, UINT count);

// ---- behaviour -------------------------------------------------------------------------------
// Row pitches are the smallest pitch rounded up to this many bytes (a power of two; default 64).
// Applies to resources made from now on.
void compat_d3d_set_row_pitch_alignment(UINT bytes);

// Sets the answer of ID3D11Device::CheckFormatSupport for one format. The default is
// D3D11_FORMAT_SUPPORT_TEXTURE2D for every format a texture can have, except
// DXGI_FORMAT_420_OPAQUE (0, not supported); other values give E_FAIL and 0. A texture of a
// format whose answer lacks D3D11_FORMAT_SUPPORT_TEXTURE2D cannot be created.
void compat_d3d11_set_format_support(DXGI_FORMAT format, UINT support);

// ---- failure injection -----------------------------------------------------------------------
enum compat_d3d_call {
    COMPAT_D3D_CREATE_DXGI_FACTORY,           // CreateDXGIFactory1
    COMPAT_D3D_DXGI_ADAPTER_GET_DESC,         // IDXGIAdapter::GetDesc
    COMPAT_D3D_DXGI_ADAPTER_GET_PARENT,       // IDXGIAdapter::GetParent
    COMPAT_D3D_DXGI_DEVICE_GET_ADAPTER,       // IDXGIDevice::GetAdapter
    COMPAT_D3D_DXGI_GET_SHARED_HANDLE,        // IDXGIResource::GetSharedHandle
    COMPAT_D3D11_CREATE_DEVICE,               // D3D11CreateDevice
    COMPAT_D3D11_QUERY_DXGI_DEVICE,           // ID3D11Device::QueryInterface for IDXGIDevice
    COMPAT_D3D11_QUERY_MULTITHREAD,           // ID3D11Device::QueryInterface for ID3D10Multithread
    COMPAT_D3D11_CREATE_TEXTURE_2D,           // ID3D11Device::CreateTexture2D
    COMPAT_D3D11_MAP,                         // ID3D11DeviceContext::Map
    COMPAT_D3D9_CREATE,                       // Direct3DCreate9Ex and Direct3DCreate9 (which gives null)
    COMPAT_D3D9_GET_ADAPTER_IDENTIFIER,       // IDirect3D9::GetAdapterIdentifier
    COMPAT_D3D9_GET_DEVICE_CAPS,              // IDirect3D9::GetDeviceCaps
    COMPAT_D3D9_CREATE_DEVICE,                // IDirect3D9Ex::CreateDeviceEx and IDirect3D9::CreateDevice
    COMPAT_D3D9_QUERY_DEVICE_EX,              // IDirect3DDevice9::QueryInterface for IDirect3DDevice9Ex
    COMPAT_D3D9_GET_CREATION_PARAMETERS,      // IDirect3DDevice9::GetCreationParameters
    COMPAT_D3D9_CREATE_TEXTURE,               // IDirect3DDevice9::CreateTexture
    COMPAT_D3D9_CREATE_OFFSCREEN_SURFACE,     // IDirect3DDevice9::CreateOffscreenPlainSurface
    COMPAT_D3D9_STRETCH_RECT,                 // IDirect3DDevice9::StretchRect
    COMPAT_D3D11_QUERY_VIDEO_DEVICE,          // ID3D11Device::QueryInterface for ID3D11VideoDevice
    COMPAT_D3D11_QUERY_VIDEO_CONTEXT,         // ID3D11DeviceContext::QueryInterface for ID3D11VideoContext
    COMPAT_D3D11_CREATE_VIDEO_ENUMERATOR,     // ID3D11VideoDevice::CreateVideoProcessorEnumerator
    COMPAT_D3D11_GET_VIDEO_PROCESSOR_CAPS,    // ID3D11VideoProcessorEnumerator::GetVideoProcessorCaps
    COMPAT_D3D11_GET_RATE_CONVERSION_CAPS,    // ID3D11VideoProcessorEnumerator::GetVideoProcessorRateConversionCaps
    COMPAT_D3D11_CREATE_VIDEO_PROCESSOR,      // ID3D11VideoDevice::CreateVideoProcessor
    COMPAT_D3D11_CREATE_QUERY,                // ID3D11Device::CreateQuery
    COMPAT_D3D9_CREATE_QUERY,                 // IDirect3DDevice9::CreateQuery
    COMPAT_D3D_CALL_COUNT
};

#define COMPAT_D3D_ALWAYS 0xFFFFFFFFu

// After `skip` calls that go on as usual, the next `times` calls (COMPAT_D3D_ALWAYS: all) of
// `call` fail with `result` before doing anything, and write null to their out pointers.
// Replaces an earlier rule for the same call; times 0 removes it. D3D11CreateDevice checks its
// arguments and adapter first, so that the log names the adapter of a failed call too.
void compat_d3d_fail(compat_d3d_call call, HRESULT result, UINT skip = 0, UINT times = 1);
void compat_d3d_clear_failures();

// ---- device-creation log ---------------------------------------------------------------------
struct compat_d3d_device_creation {
    enum Api { D3D11, D3D9EX, D3D9 } api;
    int adapter;        // index in the adapter list; -1: no adapter (software device)
    UINT driver_type;   // D3D_DRIVER_TYPE or D3DDEVTYPE as passed
    UINT flags;         // creation flags or behaviour flags as passed
    std::vector<D3D_FEATURE_LEVEL> feature_levels;  // as passed (empty: the default list)
    D3D_FEATURE_LEVEL reached;                      // 0 when no device was made
    HRESULT result;
    // Direct3D 9 only: the focus window and a copy of the presentation parameters (zero when
    // none were passed).
    HWND focus_window;
    D3DPRESENT_PARAMETERS present_parameters;
};

// Every D3D11CreateDevice and CreateDeviceEx call so far, failed ones included, in call order.
std::vector<compat_d3d_device_creation> compat_d3d_device_creations();
void compat_d3d_clear_device_creations();

// Whether ID3D10Multithread::SetMultithreadProtected(TRUE) is in force on the device.
BOOL compat_d3d11_multithread_protected(ID3D11Device* device);

// ---- live resources --------------------------------------------------------------------------
// Direct3D 11 and Direct3D 9 textures, and Direct3D 9 surface objects, that exist now.
UINT compat_d3d_live_textures();
UINT compat_d3d_live_surfaces();

// ---- pixel memory ----------------------------------------------------------------------------
// Where the pixels of a texture or surface live, for the OpenCL stand-in's sharing of the same
// memory. The memory stays valid while any texture or surface over it lives (hold a reference)
// and never moves; it starts 4096-byte aligned. Rows of a plane are row_pitch bytes apart.
struct compat_d3d_plane {
    UINT offset;     // from the start of a slice
    UINT row_pitch;
    UINT width;      // in samples of this plane (an NV12 chroma plane: (width + 1) / 2 pairs)
    UINT height;     // rows
    UINT bytes_per_sample;  // NV12 chroma: 2 (one U and one V byte)
};

struct compat_d3d_pixels {
    BYTE* data;                // slice 0
    DXGI_FORMAT dxgi_format;   // DXGI_FORMAT_UNKNOWN for formats only Direct3D 9 has
    D3DFORMAT d3d9_format;     // D3DFMT_UNKNOWN for formats only Direct3D 11 has
    UINT width;
    UINT height;
    UINT array_size;           // a Direct3D 9 surface views slice 0 only: 1
    UINT slice_pitch;          // bytes from one array slice to the next
    UINT plane_count;
    compat_d3d_plane planes[3];
    HANDLE shared_handle;      // null when not shared
    ID3D11Device* d3d11_device;      // the creating device, no reference; null for Direct3D 9
    IDirect3DDevice9* d3d9_device;   // likewise for Direct3D 9 objects
};

// E_INVALIDARG for a null or foreign object or a null out pointer.
HRESULT compat_d3d11_texture_pixels(ID3D11Texture2D* texture, compat_d3d_pixels* pixels);
HRESULT compat_d3d9_surface_pixels(IDirect3DSurface9* surface, compat_d3d_pixels* pixels);
// The memory behind a shared handle, seen through the resource that created the handle (its
// device fields are null). E_HANDLE when no live resource has that handle.
HRESULT compat_d3d_shared_handle_pixels(HANDLE handle, compat_d3d_pixels* pixels);

// ---- video processing ------------------------------------------------------------------------
// What enumerators made from now on answer: RateConversionCapsCount = count and, per index,
// PastFrames and ProcessorCaps (other fields 0). Default: one index, 2 past frames, adaptive
// deinterlacing (D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_ADAPTIVE).
struct compat_d3d11_rate_conversion {
    UINT past_frames;
    UINT processor_caps;
};
void compat_d3d11_set_rate_conversions(const compat_d3d11_rate_conversion* rates, UINT count);

// Every CreateVideoProcessorEnumerator description and every CreateVideoProcessor index, failed
// calls included, in call order.
std::vector<D3D11_VIDEO_PROCESSOR_CONTENT_DESC> compat_d3d11_enumerator_descs();
std::vector<UINT> compat_d3d11_video_processor_indices();

// ---- event queries ---------------------------------------------------------------------------
// How many GetData polls of an event query answer S_FALSE after each End or Issue before it
// reports done (default 0). Applies to queries ended from now on.
void compat_d3d_set_event_query_polls(UINT polls);

// What the event queries of one API have seen so far: queries made, End (Direct3D 9:
// Issue(D3DISSUE_END)), flushes (the context's Flush; Direct3D 9: GetData with
// D3DGETDATA_FLUSH) and GetData calls.
struct compat_d3d_query_counts {
    UINT created;
    UINT ends;
    UINT flushes;
    UINT polls;
};
compat_d3d_query_counts compat_d3d11_event_query_counts();
compat_d3d_query_counts compat_d3d9_event_query_counts();

// ---- reset -----------------------------------------------------------------------------------
// Back to the defaults: adapters, alignment, format answers, failure rules, the log, the
// event-query polls and counts.
void compat_d3d_reset();

#pragma GCC visibility pop
