#pragma once
// The set-up helpers shared by the capability manager and the driver feature overrides: both
// reach the display driver's extension through the same video objects, made the same way, and
// hand it records the same way.
//
// Direct3D 11: a video processor on the device; records go through the video context's
// VideoProcessorSetOutputExtension under KvdExtensionGuid.
// Direct3D 9 (absent from the Store edition): a DXVA2 video-processor service, an NV12
// render-target surface and a processor whose device GUID is KvdExtensionGuid; a record's
// address travels inside the parameters of a VideoProcessBlt on that processor.
//
// Failed Direct3D and DXVA2 calls are reported on the debugger output only, as
// "Failed, hr: <hex> in <source file> at line <line>", never through the framework trace.
#include <atlbase.h>
#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#include <dxva2api.h>
#endif

#include "kvdrecords.h"

// Writes the diagnostic line of a failed call.
void ReportDriverCallFailure(HRESULT hr, const char* file, int line);
#define NEB_REPORT_DRIVER_FAILURE(hr) ReportDriverCallFailure((hr), __FILE__, __LINE__)

// The video context and processor of a device, for a stream of width x height: an interlaced,
// top-field-first 60/1 stream at optimal quality, processed at the first rate conversion with
// adaptive deinterlacing and at least two past frames (else the last one). Each object is
// stored in its member as soon as it exists, so a failure leaves what was made in place;
// false (after the diagnostic line) when a step fails.
bool CreateDX11VideoObjects(ID3D11Device* device, UINT width, UINT height,
                            ATL::CComPtr<ID3D11VideoContext>& videoContext,
                            ATL::CComPtr<ID3D11VideoProcessor>& videoProcessor);

// Hands one record to the driver through Direct3D 11; the call's own result.
HRESULT SendDX11ExtensionRecord(ID3D11VideoContext* videoContext, ID3D11VideoProcessor* videoProcessor,
                                UINT size, void* record);

#ifndef NEB_BUILD_STORE
// Loads "dxva2.dll" into *dxva2 unless it is loaded, creates the video-processor service of the
// device, picks the first processor device whose render targets include NV12 and creates an
// NV12 render-target surface of width x height in that device's input pool. Objects are stored
// as they are made; false (after the diagnostic line) when a step fails, a missing library or
// entry point included.
bool CreateDX9VideoService(IDirect3DDevice9* device, UINT width, UINT height, HMODULE* dxva2,
                           ATL::CComPtr<IDirectXVideoProcessorService>& service,
                           ATL::CComPtr<IDirect3DSurface9>& surface);

// The processor that reaches the driver: device GUID KvdExtensionGuid, a 1 x 1 NV12 stream,
// the given render-target format, at most 10 sub-streams.
HRESULT CreateExtensionProcessor(IDirectXVideoProcessorService* service, D3DFORMAT renderTargetFormat,
                                 ATL::CComPtr<IDirectXVideoProcessor>& processor);

// Hands one record to the driver through a blit of the extension processor onto the surface;
// the blit's result.
HRESULT BlitExtensionRecord(IDirectXVideoProcessor* processor, IDirect3DSurface9* surface, void* record);

// Frees the library loaded by CreateDX9VideoService and clears the handle.
void FreeDXVA2(HMODULE* dxva2);

constexpr D3DFORMAT kNebFormatNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
#endif  // NEB_BUILD_STORE
