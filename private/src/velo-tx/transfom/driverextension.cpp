/*
 * Hands the driver an extension record through a video processor, by one route for Direct3D 11 and
 * one for Direct3D 9. For Direct3D 11, CreateDX11VideoObjects makes the context and processor that
 * SendDX11ExtensionRecord needs. For Direct3D 9, CreateDX9VideoService loads the library and makes
 * the service and a surface, CreateExtensionProcessor makes the processor from a service, and
 * BlitExtensionRecord sends the record with a blit on the surface. The callers hold the objects
 * and the module between calls. The two larger setup functions report their failures themselves,
 * while the sending functions just return theirs.
 */
#include "driverextension.h"

#include <cstring>
#include <vector>

#include "platform/wideformat.h"

namespace {

#ifndef NEB_BUILD_STORE
typedef HRESULT (*PFN_DXVA2CreateVideoService)(IDirect3DDevice9* device, REFIID riid, void** service);

// An interlaced stream whose fields come even first, MPEG-2 chroma siting, full range, BT.709.
constexpr UINT kInterlacedNV12SampleFormat = DXVA2_SampleFieldInterleavedEvenFirst |
                                             (DXVA2_VideoChromaSubsampling_MPEG2 << 8) |
                                             (DXVA2_NominalRange_0_255 << 12) | (DXVA2_VideoPrimaries_BT709 << 22);
// Sample format 3, chroma siting 5 << 8 = 0x500, range 1 << 12 = 0x1000 and primaries 2 << 22 =
// 0x800000 add up to this value. Transfer matrix, lighting and transfer function stay 0, which
// means unknown.
static_assert(kInterlacedNV12SampleFormat == 0x801503, "packed extended format");

constexpr UINT kExtensionSubStreams = 10;
constexpr size_t kBltParamsRecordOffset = offsetof(DXVA2_VideoProcessBltParams, NoiseFilterLuma);

// The first device whose render targets include NV12; E_FAIL when none has it.
HRESULT FindVideoProcessorGuid(IDirectXVideoProcessorService* service, const DXVA2_VideoDesc& desc, GUID* found) {
    UINT count = 0;
    GUID* guids = nullptr;
    HRESULT hr = service->GetVideoProcessorDeviceGuids(&desc, &count, &guids);
    if (FAILED(hr)) return hr;
    hr = E_FAIL;
    // E_FAIL doubles as "nothing found yet", so the loop ends with the first match; a device whose
    // formats cannot be listed is passed over.
    for (UINT i = 0; i < count && hr == E_FAIL; ++i) {
        UINT formatCount = 0;
        D3DFORMAT* formats = nullptr;
        if (FAILED(service->GetVideoProcessorRenderTargets(guids[i], &desc, &formatCount, &formats))) continue;
        for (UINT j = 0; j < formatCount; ++j) {
            if (formats[j] == kNebFormatNV12) {
                *found = guids[i];
                hr = S_OK;
                break;
            }
        }
        CoTaskMemFree(formats);
    }
    CoTaskMemFree(guids);
    return hr;
}

// The loader's last error as a result; never a success code.
HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, so a last error of 0 has to become E_FAIL or the failure
    // would read as success.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}
#endif  // NEB_BUILD_STORE

}  // namespace

void ReportDriverCallFailure(HRESULT hr, const char* file, int line) {
    wchar_t text[1024];
    if (neb_swprintf(text, sizeof(text) / sizeof(text[0]), L"Failed, hr: %x in %hs at line %d\n", unsigned(hr), file,
                     line) >= 0) {
        OutputDebugStringW(text);
    }
}

bool CreateDX11VideoObjects(ID3D11Device* device, UINT width, UINT height,
                            ATL::CComPtr<ID3D11VideoContext>& videoContext,
                            ATL::CComPtr<ID3D11VideoProcessor>& videoProcessor) {
    ATL::CComPtr<ID3D11DeviceContext> immediate;
    device->GetImmediateContext(&immediate);
    if (!immediate) {
        NEB_REPORT_DRIVER_FAILURE(E_FAIL);
        return false;
    }
    ATL::CComPtr<ID3D11VideoDevice> videoDevice;
    HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&videoDevice));
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }
    // Taking the address of p bypasses the empty-pointer check of CComPtr's operator&, so the old
    // reference has to be released by hand first. A failure before this step leaves both of the
    // caller's objects as they were.
    videoContext.Release();
    hr = immediate->QueryInterface(IID_PPV_ARGS(&videoContext.p));
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }

    D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
    desc.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST;
    desc.InputFrameRate = DXGI_RATIONAL{60, 1};
    desc.InputWidth = width;
    desc.InputHeight = height;
    desc.OutputFrameRate = DXGI_RATIONAL{60, 1};
    desc.OutputWidth = width;
    desc.OutputHeight = height;
    desc.Usage = D3D11_VIDEO_USAGE_OPTIMAL_QUALITY;
    ATL::CComPtr<ID3D11VideoProcessorEnumerator> enumerator;
    hr = videoDevice->CreateVideoProcessorEnumerator(&desc, &enumerator);
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }

    D3D11_VIDEO_PROCESSOR_CAPS caps{};
    hr = enumerator->GetVideoProcessorCaps(&caps);
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }
    // The first rate conversion that deinterlaces adaptively from two past frames; else the
    // last one (an enumerator with no rate conversion leaves no valid index, and the processor
    // creation refuses it).
    UINT index = caps.RateConversionCapsCount - 1;
    for (UINT i = 0; i < caps.RateConversionCapsCount; ++i) {
        D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS rate{};
        hr = enumerator->GetVideoProcessorRateConversionCaps(i, &rate);
        if (FAILED(hr)) {
            NEB_REPORT_DRIVER_FAILURE(hr);
            return false;
        }
        // If only number 1 of three conversions qualifies, 1 is taken; if none does, index stays
        // 2.
        if ((rate.ProcessorCaps & D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_ADAPTIVE) && rate.PastFrames >= 2) {
            index = i;
            break;
        }
    }

    videoProcessor.Release();
    hr = videoDevice->CreateVideoProcessor(enumerator, index, &videoProcessor.p);
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }
    return true;
}

HRESULT SendDX11ExtensionRecord(ID3D11VideoContext* videoContext, ID3D11VideoProcessor* videoProcessor, UINT size,
                                void* record) {
    return videoContext->VideoProcessorSetOutputExtension(videoProcessor, &KvdExtensionGuid, size, record);
}

#ifndef NEB_BUILD_STORE
bool CreateDX9VideoService(IDirect3DDevice9* device, UINT width, UINT height, HMODULE* dxva2,
                           ATL::CComPtr<IDirectXVideoProcessorService>& service,
                           ATL::CComPtr<IDirect3DSurface9>& surface) {
    // A module loaded by an earlier call is used again. It stays loaded when a later step fails,
    // so the caller has to call FreeDXVA2 either way.
    if (!*dxva2) *dxva2 = LoadLibraryW(L"dxva2.dll");
    if (!*dxva2) {
        NEB_REPORT_DRIVER_FAILURE(LastErrorResult());
        return false;
    }
    auto create = reinterpret_cast<PFN_DXVA2CreateVideoService>(GetProcAddress(*dxva2, "DXVA2CreateVideoService"));
    if (!create) {
        NEB_REPORT_DRIVER_FAILURE(LastErrorResult());
        return false;
    }
    service.Release();
    HRESULT hr = create(device, __uuidof(IDirectXVideoProcessorService), reinterpret_cast<void**>(&service.p));
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }

    DXVA2_VideoDesc desc{};
    desc.SampleWidth = width;
    desc.SampleHeight = height;
    desc.Format = kNebFormatNV12;
    desc.SampleFormat.value = kInterlacedNV12SampleFormat;
    GUID processorGuid{};
    hr = FindVideoProcessorGuid(service, desc, &processorGuid);
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }
    DXVA2_VideoProcessorCaps caps{};
    hr = service->GetVideoProcessorCaps(processorGuid, &desc, kNebFormatNV12, &caps);
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }
    surface.Release();
    // The surface lives in the pool the chosen processor wants for its input, and
    // BlitExtensionRecord uses it as source and target at once. A back buffer count of 0 still
    // yields one surface.
    hr = service->CreateSurface(width, height, 0, kNebFormatNV12, caps.InputPool, 0,
                                   DXVA2_VideoProcessorRenderTarget, &surface.p, nullptr);
    if (FAILED(hr)) {
        NEB_REPORT_DRIVER_FAILURE(hr);
        return false;
    }
    return true;
}

HRESULT CreateExtensionProcessor(IDirectXVideoProcessorService* service, D3DFORMAT renderTargetFormat,
                                 ATL::CComPtr<IDirectXVideoProcessor>& processor) {
    DXVA2_VideoDesc desc{};
    desc.SampleWidth = 1;
    desc.SampleHeight = 1;
    desc.Format = kNebFormatNV12;
    // Released before the attempt, so a failure leaves the caller with no processor instead of the
    // old one.
    processor.Release();
    return service->CreateVideoProcessor(KvdExtensionGuid, &desc, renderTargetFormat, kExtensionSubStreams,
                                         &processor.p);
}

// Only the record's address is put into the parameters, so the record must stay alive and in place
// until the blit returns.
HRESULT BlitExtensionRecord(IDirectXVideoProcessor* processor, IDirect3DSurface9* surface, void* record) {
    DXVA2_VideoProcessBltParams params;
    std::memset(&params, 0, sizeof(params));
    params.BackgroundColor.Alpha = 0xFFFF;
    // Value is the whole part of a fixed-point number, so both factors are 1.0; the zero left by
    // memset would mean no contrast and no colour.
    params.ProcAmpValues.Contrast.Value = 1;
    params.ProcAmpValues.Saturation.Value = 1;
    // The driver finds the record's address where the luma noise filter's level would be; a
    // native address fills the threshold after it too.
    std::memcpy(reinterpret_cast<BYTE*>(&params) + kBltParamsRecordOffset, &record, sizeof(record));

    DXVA2_VideoSample sample;
    std::memset(&sample, 0, sizeof(sample));
    sample.SrcSurface = surface;
    return processor->VideoProcessBlt(surface, &params, &sample, 1, nullptr);
}

// The service and processor should be released before this, while the library's code is still
// loaded. The handle is cleared so that a second call does nothing and CreateDX9VideoService loads
// the library anew.
void FreeDXVA2(HMODULE* dxva2) {
    if (*dxva2) FreeLibrary(*dxva2);
    *dxva2 = nullptr;
}
#endif  // NEB_BUILD_STORE
