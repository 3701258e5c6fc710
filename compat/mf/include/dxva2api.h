#pragma once
// Stand-in for DXVA2 (libdxva2.so): the device manager of Direct3D 9, and the video-processor
// service with the processors the product makes to reach the display driver's extension.
// Identifiers and values our own where the product does not depend on them.
#include <d3d9.h>
#include <unknwn.h>
#include <wtypes.h>

#include <cstddef>

// The device behind the manager was replaced since the handle was opened.
#define DXVA2_E_NEW_VIDEO_DEVICE ((HRESULT)0x80041001u)
// Another handle holds the device and the caller asked not to wait (our own value).
#define DXVA2_E_VIDEO_DEVICE_LOCKED ((HRESULT)0x80041002u)

struct IDirect3DDeviceManager9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9* device, UINT resetToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, IDirect3DDevice9** result, BOOL block) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL saveState) = 0;

protected:
    ~IDirect3DDeviceManager9() = default;
};

COMPAT_DECLARE_UUID(IDirect3DDeviceManager9, 0xd074ada7, 0x5c1f, 0x524a, 0x80, 0x7a, 0x93, 0x5c, 0x36, 0xe1, 0xbb, 0x29);

// ---- video processing records ----------------------------------------------------------------
// The packed extended format: sample format in bits 0-7, chroma siting 8-11, nominal range
// 12-14, transfer matrix 15-17, lighting 18-21, primaries 22-26, transfer function 27-31.
typedef struct _DXVA2_ExtendedFormat {
    UINT value;
} DXVA2_ExtendedFormat;

enum {
    DXVA2_SampleFieldInterleavedEvenFirst = 3,
    DXVA2_VideoChromaSubsampling_MPEG2 = 5,
    DXVA2_NominalRange_0_255 = 1,
    DXVA2_VideoPrimaries_BT709 = 2,
};

typedef struct _DXVA2_Frequency {
    UINT Numerator;
    UINT Denominator;
} DXVA2_Frequency;

typedef struct _DXVA2_VideoDesc {
    UINT SampleWidth;
    UINT SampleHeight;
    DXVA2_ExtendedFormat SampleFormat;
    D3DFORMAT Format;
    DXVA2_Frequency InputSampleFreq;
    DXVA2_Frequency OutputFrameFreq;
    UINT UABProtectionLevel;
    UINT Reserved;
} DXVA2_VideoDesc;

typedef struct _DXVA2_VideoProcessorCaps {
    UINT DeviceCaps;
    D3DPOOL InputPool;
    UINT NumForwardRefSamples;
    UINT NumBackwardRefSamples;
    UINT Reserved;
    UINT DeinterlaceTechnology;
    UINT ProcAmpControlCaps;
    UINT VideoProcessorOperations;
    UINT NoiseFilterTechnology;
    UINT DetailFilterTechnology;
} DXVA2_VideoProcessorCaps;

// A signed 16.16 fixed-point number: the fraction in the low word, the integer in the high one.
typedef struct _DXVA2_Fixed32 {
    USHORT Fraction;
    SHORT Value;
} DXVA2_Fixed32;

typedef struct _DXVA2_AYUVSample8 {
    UCHAR Cr;
    UCHAR Cb;
    UCHAR Y;
    UCHAR Alpha;
} DXVA2_AYUVSample8;

typedef struct _DXVA2_AYUVSample16 {
    USHORT Cr;
    USHORT Cb;
    USHORT Y;
    USHORT Alpha;
} DXVA2_AYUVSample16;

typedef struct _DXVA2_ProcAmpValues {
    DXVA2_Fixed32 Brightness;
    DXVA2_Fixed32 Contrast;
    DXVA2_Fixed32 Hue;
    DXVA2_Fixed32 Saturation;
} DXVA2_ProcAmpValues;

typedef struct _DXVA2_FilterValues {
    DXVA2_Fixed32 Level;
    DXVA2_Fixed32 Threshold;
    DXVA2_Fixed32 Radius;
} DXVA2_FilterValues;

typedef LONGLONG REFERENCE_TIME;

typedef struct _DXVA2_VideoProcessBltParams {
    REFERENCE_TIME TargetFrame;
    RECT TargetRect;
    SIZE ConstrictionSize;
    UINT StreamingFlags;
    DXVA2_AYUVSample16 BackgroundColor;
    DXVA2_ExtendedFormat DestFormat;
    DXVA2_ProcAmpValues ProcAmpValues;
    DXVA2_Fixed32 Alpha;
    DXVA2_FilterValues NoiseFilterLuma;
    DXVA2_FilterValues NoiseFilterChroma;
    DXVA2_FilterValues DetailFilterLuma;
    DXVA2_FilterValues DetailFilterChroma;
    DWORD DestData;
} DXVA2_VideoProcessBltParams;
static_assert(sizeof(DXVA2_VideoProcessBltParams) == 120, "blit parameters are 120 bytes");
static_assert(offsetof(DXVA2_VideoProcessBltParams, NoiseFilterLuma) == 68, "noise filter level at byte 68");

// The source surface is a native pointer: 136 bytes here, 128 on a 32-bit build.
typedef struct _DXVA2_VideoSample {
    REFERENCE_TIME Start;
    REFERENCE_TIME End;
    DXVA2_ExtendedFormat SampleFormat;
    IDirect3DSurface9* SrcSurface;
    RECT SrcRect;
    RECT DstRect;
    DXVA2_AYUVSample8 Pal[16];
    DXVA2_Fixed32 PlanarAlpha;
    DWORD SampleData;
} DXVA2_VideoSample;
static_assert(sizeof(void*) == 8 ? sizeof(DXVA2_VideoSample) == 136 : sizeof(DXVA2_VideoSample) == 128,
              "video sample layout");

typedef enum _DXVA2_VideoType {
    DXVA2_VideoDecoderRenderTarget = 0,
    DXVA2_VideoProcessorRenderTarget = 1,
    DXVA2_VideoSoftwareRenderTarget = 2,
} DXVA2_VideoType;

// ---- video processing interfaces -------------------------------------------------------------
struct IDirectXVideoProcessor : IUnknown {
    // A processor made with the display driver's extension GUID hands the record the parameters
    // carry to the driver's stand-in and returns its answer; any other processor does nothing.
    // E_INVALIDARG for a null render target, parameters or samples.
    virtual HRESULT STDMETHODCALLTYPE VideoProcessBlt(IDirect3DSurface9* renderTarget,
                                                      const DXVA2_VideoProcessBltParams* params,
                                                      const DXVA2_VideoSample* samples, UINT sampleCount,
                                                      HANDLE* complete) = 0;
};

struct IDirectXVideoProcessorService : IUnknown {
    // backBuffers + 1 surfaces of the device, into surfaces[0..backBuffers].
    virtual HRESULT STDMETHODCALLTYPE CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format,
                                                    D3DPOOL pool, DWORD usage, DWORD type,
                                                    IDirect3DSurface9** surfaces, HANDLE* sharedHandle) = 0;
    // Arrays in task memory (CoTaskMemAlloc) that the caller frees.
    virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc* desc, UINT* count,
                                                                   GUID** guids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorRenderTargets(REFGUID device, const DXVA2_VideoDesc* desc,
                                                                     UINT* count, D3DFORMAT** formats) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(REFGUID device, const DXVA2_VideoDesc* desc,
                                                            D3DFORMAT renderTargetFormat,
                                                            DXVA2_VideoProcessorCaps* caps) = 0;
    // A listed device GUID or the display driver's extension GUID.
    virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessor(REFGUID device, const DXVA2_VideoDesc* desc,
                                                           D3DFORMAT renderTargetFormat, UINT maxSubStreams,
                                                           IDirectXVideoProcessor** processor) = 0;
};

COMPAT_DECLARE_UUID(IDirectXVideoProcessor, 0x8c3a39f0, 0x916e, 0x4690, 0x80, 0x4f, 0x4c, 0x80, 0x01, 0x35, 0x5d, 0x25);
COMPAT_DECLARE_UUID(IDirectXVideoProcessorService, 0xfc51a552, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff, 0x02);

#pragma GCC visibility push(default)
extern "C" {
HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager);
// riid must name IDirectXVideoProcessorService; E_NOINTERFACE otherwise.
HRESULT DXVA2CreateVideoService(IDirect3DDevice9* device, REFIID riid, void** service);
}
#pragma GCC visibility pop
