#pragma once
// Test hooks of the DXVA2 video-processor stand-in (libdxva2.so); product code never includes
// this. Everything here is process-wide; tests run one per process, so they start from the
// defaults.
#include <dxva2api.h>

#include <vector>

#pragma GCC visibility push(default)

// ---- answers ---------------------------------------------------------------------------------
// The device GUIDs GetVideoProcessorDeviceGuids lists, in order (copied). Default: one GUID,
// compat_dxva2_default_device, whose render targets are X8R8G8B8 and NV12.
extern "C" const GUID compat_dxva2_default_device;
void compat_dxva2_set_devices(const GUID* devices, UINT count);
// The render-target formats of one listed device (replacing earlier ones; none by default for
// a device other than the default one).
void compat_dxva2_set_render_targets(REFGUID device, const D3DFORMAT* formats, UINT count);
// The InputPool that GetVideoProcessorCaps reports (default D3DPOOL_DEFAULT).
void compat_dxva2_set_input_pool(D3DPOOL pool);

// ---- failure injection -----------------------------------------------------------------------
enum compat_dxva2_call {
    COMPAT_DXVA2_CREATE_VIDEO_SERVICE,   // DXVA2CreateVideoService
    COMPAT_DXVA2_GET_DEVICE_GUIDS,       // GetVideoProcessorDeviceGuids
    COMPAT_DXVA2_GET_RENDER_TARGETS,     // GetVideoProcessorRenderTargets
    COMPAT_DXVA2_GET_CAPS,               // GetVideoProcessorCaps
    COMPAT_DXVA2_CREATE_SURFACE,         // CreateSurface
    COMPAT_DXVA2_CREATE_VIDEO_PROCESSOR, // CreateVideoProcessor
    COMPAT_DXVA2_VIDEO_PROCESS_BLT,      // VideoProcessBlt
    COMPAT_DXVA2_CALL_COUNT
};
// After `skip` calls that go on as usual, the next `times` calls of `call` answer `result`
// without doing anything (out pointers null). Times 0 removes the rule.
void compat_dxva2_fail(compat_dxva2_call call, HRESULT result, UINT skip = 0, UINT times = 1);

// ---- call log --------------------------------------------------------------------------------
// One call with what it was given; fields a call does not take stay zero.
struct compat_dxva2_entry {
    compat_dxva2_call call;
    GUID device;               // render targets, caps, processor; a blit: its processor's GUID
    DXVA2_VideoDesc desc;      // device GUIDs, render targets, caps, processor
    D3DFORMAT format;          // caps and processor: render-target format; surface: its format
    UINT width;                // surface
    UINT height;
    D3DPOOL pool;
    DWORD type;
    UINT max_sub_streams;      // processor
    IDirect3DSurface9* render_target;  // blit (identity only, no reference)
    IDirect3DSurface9* source;         // blit: the first sample's surface
    UINT sample_count;
    HRESULT result;
};
std::vector<compat_dxva2_entry> compat_dxva2_log();
void compat_dxva2_clear_log();

// Video-processor objects that exist now.
UINT compat_dxva2_live_processors();

// Back to the defaults: answers, failure rules and the log.
void compat_dxva2_reset();

#pragma GCC visibility pop
