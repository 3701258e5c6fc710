#pragma once
// Stand-in for Direct3D 11: a device over one of the configured adapters, its immediate context,
// and 2D textures whose pixels live in host memory (single-level textures, array slices
// allowed). Layout of a texture slice: rows of RowPitch bytes (the configured alignment,
// compat_d3d.h); for NV12 the interleaved chroma rows follow at RowPitch x Height. Array slices
// follow one another. It offers the calls the product makes and no more.
#include <d3dcommon.h>
#include <dxgi.h>

#define D3D11_SDK_VERSION 7

typedef enum D3D11_CREATE_DEVICE_FLAG {
    D3D11_CREATE_DEVICE_DEBUG = 0x2,
} D3D11_CREATE_DEVICE_FLAG;

typedef enum D3D11_USAGE {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,  // needs initial data, which this stand-in does not take
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
} D3D11_USAGE;

typedef enum D3D11_BIND_FLAG {
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
} D3D11_BIND_FLAG;

typedef enum D3D11_CPU_ACCESS_FLAG {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
} D3D11_CPU_ACCESS_FLAG;

typedef enum D3D11_RESOURCE_MISC_FLAG {
    D3D11_RESOURCE_MISC_SHARED = 0x2,
} D3D11_RESOURCE_MISC_FLAG;

typedef enum D3D11_FORMAT_SUPPORT {
    D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
} D3D11_FORMAT_SUPPORT;

typedef enum D3D11_MAP {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
} D3D11_MAP;

typedef struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;  // must be 1
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

typedef struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3D11_SUBRESOURCE_DATA;

typedef struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;  // bytes of the whole slice, chroma rows included
} D3D11_MAPPED_SUBRESOURCE;

typedef struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
} D3D11_BOX;

struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
    // The device that made the object, with a new reference; null once that device is gone.
    virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) = 0;
    // Private data by GUID. GetPrivateData: DXGI_ERROR_NOT_FOUND when absent; a null data
    // pointer asks for the size; a smaller buffer gives DXGI_ERROR_MORE_DATA and the size.
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* dataSize, void* data) = 0;
    // A null data pointer removes the entry.
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT dataSize, const void* data) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {};

// Queries: only the event query, which reports when the work queued before its End is done. The
// type is int-sized, so a caller's other query kinds are values the device can refuse.
typedef enum D3D11_QUERY : int {
    D3D11_QUERY_EVENT = 0,
} D3D11_QUERY;

typedef struct D3D11_QUERY_DESC {
    D3D11_QUERY Query;
    UINT MiscFlags;  // must be 0
} D3D11_QUERY_DESC;

#define D3D11_ASYNC_GETDATA_DONOTFLUSH 0x1

struct ID3D11Asynchronous : ID3D11DeviceChild {
    // The size of the query's answer: sizeof(BOOL) for an event query.
    virtual UINT STDMETHODCALLTYPE GetDataSize() = 0;
};

struct ID3D11Query : ID3D11Asynchronous {
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

// Subresource index = array slice (textures have one mip level). Map follows the usage and
// CPU-access flags: only staging textures map (READ needs D3D11_CPU_ACCESS_READ, WRITE
// D3D11_CPU_ACCESS_WRITE), one map at a time per subresource; anything else is E_INVALIDARG.
// The copies refuse invalid arguments without a result, as Direct3D does, and say why on the
// debugger output.
struct ID3D11DeviceContext : ID3D11DeviceChild {
    virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                                          UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst, UINT dstSubresource, UINT dstX,
                                                         UINT dstY, UINT dstZ, ID3D11Resource* src,
                                                         UINT srcSubresource, const D3D11_BOX* srcBox) = 0;
    virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dst, ID3D11Resource* src) = 0;
    // Event queries: End marks the point to wait for; GetData answers S_FALSE while the work
    // before it is pending (for as many polls as the settings say, compat_d3d.h), then S_OK and
    // TRUE in a BOOL when data is given (its size must be sizeof(BOOL)). GetData on a query never
    // ended is DXGI_ERROR_INVALID_CALL. The stand-in's work is done at once: Flush only counts.
    virtual void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) = 0;
    virtual void STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* async, void* data, UINT dataSize,
                                              UINT getDataFlags) = 0;
};

struct ID3D11Device : IUnknown {
    // Initial data is not taken (E_NOTIMPL); a null texture pointer only validates (S_FALSE).
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                                      const D3D11_SUBRESOURCE_DATA* initialData,
                                                      ID3D11Texture2D** texture) = 0;
    // The answers are settable (compat_d3d.h); a format answered without
    // D3D11_FORMAT_SUPPORT_TEXTURE2D cannot be created.
    virtual HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* formatSupport) = 0;
    virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) = 0;
    // D3D11_QUERY_EVENT only; a null query pointer only validates (S_FALSE).
    virtual HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
};

COMPAT_DECLARE_UUID(ID3D11DeviceChild, 0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae);
COMPAT_DECLARE_UUID(ID3D11Resource, 0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d);
COMPAT_DECLARE_UUID(ID3D11Asynchronous, 0x4b35d0cd, 0x1e15, 0x4258, 0x9c, 0x98, 0x1b, 0x13, 0x33, 0xf6, 0xdd, 0x3b);
COMPAT_DECLARE_UUID(ID3D11Query, 0xd6c00747, 0x87b7, 0x425e, 0xb8, 0x4d, 0x44, 0xd1, 0x08, 0x56, 0x0a, 0xfd);
COMPAT_DECLARE_UUID(ID3D11Texture2D, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c);
COMPAT_DECLARE_UUID(ID3D11DeviceContext, 0xc0bfa96c, 0xe089, 0x44fb, 0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda);
COMPAT_DECLARE_UUID(ID3D11Device, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40);

// ---- video processing ------------------------------------------------------------------------
// The video device (queried from the device) makes enumerators and processors; the video
// context (queried from the immediate context) hands extension records to the display driver's
// stand-in (compat_display_driver.h). Only what the product calls is offered; the enumerator's
// answers are settable (compat_d3d.h).
typedef enum D3D11_VIDEO_FRAME_FORMAT {
    D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
    D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST = 1,
    D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST = 2,
} D3D11_VIDEO_FRAME_FORMAT;

typedef enum D3D11_VIDEO_USAGE {
    D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
    D3D11_VIDEO_USAGE_OPTIMAL_SPEED = 1,
    D3D11_VIDEO_USAGE_OPTIMAL_QUALITY = 2,
} D3D11_VIDEO_USAGE;

typedef enum D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS {
    D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_BLEND = 0x1,
    D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_BOB = 0x2,
    D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_ADAPTIVE = 0x4,
    D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_MOTION_COMPENSATION = 0x8,
} D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS;

typedef struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
    D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
    DXGI_RATIONAL InputFrameRate;
    UINT InputWidth;
    UINT InputHeight;
    DXGI_RATIONAL OutputFrameRate;
    UINT OutputWidth;
    UINT OutputHeight;
    D3D11_VIDEO_USAGE Usage;
} D3D11_VIDEO_PROCESSOR_CONTENT_DESC;

typedef struct D3D11_VIDEO_PROCESSOR_CAPS {
    UINT DeviceCaps;
    UINT FeatureCaps;
    UINT FilterCaps;
    UINT InputFormatCaps;
    UINT AutoStreamCaps;
    UINT StereoCaps;
    UINT RateConversionCapsCount;
    UINT MaxInputStreams;
    UINT MaxStreamStates;
} D3D11_VIDEO_PROCESSOR_CAPS;

typedef struct D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS {
    UINT PastFrames;
    UINT FutureFrames;
    UINT ProcessorCaps;
    UINT ITelecineCaps;
    UINT CustomRateCount;
} D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS;

struct ID3D11VideoProcessorEnumerator : ID3D11DeviceChild {
    virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* caps) = 0;
    // E_INVALIDARG for an index at or past RateConversionCapsCount.
    virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorRateConversionCaps(
        UINT typeIndex, D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) = 0;
};

struct ID3D11VideoProcessor : ID3D11DeviceChild {};

struct ID3D11VideoDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                                     ID3D11VideoProcessorEnumerator** enumerator) = 0;
    // E_INVALIDARG for a foreign enumerator or an index out of its range.
    virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                                           UINT rateConversionIndex,
                                                           ID3D11VideoProcessor** processor) = 0;
};

struct ID3D11VideoContext : ID3D11DeviceChild {
    // Hands the record to the display driver's extension named by the GUID and returns its
    // answer; E_INVALIDARG for a processor of another device.
    virtual HRESULT STDMETHODCALLTYPE VideoProcessorSetOutputExtension(ID3D11VideoProcessor* processor,
                                                                       const GUID* extensionGuid, UINT dataSize,
                                                                       void* data) = 0;
};

COMPAT_DECLARE_UUID(ID3D11VideoProcessorEnumerator, 0x31627037, 0x53ab, 0x4200, 0x90, 0x61, 0x05, 0xfa, 0xa9, 0xab, 0x45, 0xf9);
COMPAT_DECLARE_UUID(ID3D11VideoProcessor, 0x1d7b0652, 0x185f, 0x41c6, 0x85, 0xce, 0x0c, 0x5b, 0xe3, 0xd4, 0xae, 0x6c);
COMPAT_DECLARE_UUID(ID3D11VideoDevice, 0x10ec4d5b, 0x975a, 0x4689, 0xb9, 0xe4, 0xd0, 0xaa, 0xc3, 0x0f, 0xe3, 0x33);
COMPAT_DECLARE_UUID(ID3D11VideoContext, 0x61f21c45, 0x3c0e, 0x4a74, 0x9c, 0xea, 0x67, 0x10, 0x0d, 0x9a, 0xd5, 0xe4);

// Creates a device on `adapter` (driver type UNKNOWN), on the first configured adapter
// (HARDWARE) or in software (WARP, REFERENCE), at the first of the asked feature levels that
// the adapter reaches. Every call is written to the device-creation log (compat_d3d.h).
// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
STDAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                         const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                         ID3D11DeviceContext** immediateContext);
#pragma GCC visibility pop
