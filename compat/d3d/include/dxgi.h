#pragma once
// Stand-in for DXGI: a factory over the configured adapter list (compat_d3d.h), adapters that
// describe themselves, and the DXGI faces of Direct3D 11 devices and textures. It offers the
// calls the product makes and no more.
#include <unknwn.h>
#include <windows.h>

// Fixed underlying type: the product stores FOURCC codes in this type as well.
typedef enum DXGI_FORMAT : UINT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_420_OPAQUE = 106,
    DXGI_FORMAT_YUY2 = 107,
} DXGI_FORMAT;

typedef struct DXGI_RATIONAL {
    UINT Numerator;
    UINT Denominator;
} DXGI_RATIONAL;

typedef struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
} DXGI_SAMPLE_DESC;

typedef struct DXGI_ADAPTER_DESC {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001u)
#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002u)
#define DXGI_ERROR_MORE_DATA ((HRESULT)0x887A0003u)
#define DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004u)

struct IDXGIObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) = 0;
};

struct IDXGIAdapter : IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

// A factory lists the adapters configured when it was made.
struct IDXGIFactory : IDXGIObject {
    // DXGI_ERROR_NOT_FOUND past the last adapter.
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
};

// Face of a Direct3D 11 device; its parent is its adapter.
struct IDXGIDevice : IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) = 0;
};

// Face of a Direct3D 11 texture.
struct IDXGIResource : IUnknown {
    // The process-wide shared handle of a texture made with D3D11_RESOURCE_MISC_SHARED: a small
    // number below 2^32. E_INVALIDARG (and a null handle) for a texture that is not shared.
    virtual HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* sharedHandle) = 0;
};

COMPAT_DECLARE_UUID(IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e);
COMPAT_DECLARE_UUID(IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0);
COMPAT_DECLARE_UUID(IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69);
COMPAT_DECLARE_UUID(IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c);
COMPAT_DECLARE_UUID(IDXGIResource, 0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b);

// Makes a factory over the adapters configured now; riid must name IDXGIFactory or IUnknown.
// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
STDAPI CreateDXGIFactory1(REFIID riid, void** factory);
#pragma GCC visibility pop
