#pragma once
// Stand-in for Direct3D 9Ex: adapters (the configured list, compat_d3d.h) with identifiers and
// caps, devices, offscreen plain surfaces and render-target textures whose pixels live in host
// memory, LockRect, same-format StretchRect, and shared handles of the process-wide table, so
// that a Direct3D 9 texture opened from a Direct3D 11 texture's handle shares its memory.
// It offers the calls the product makes and no more.
#include <unknwn.h>
#include <windows.h>

#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define MAX_DEVICE_IDENTIFIER_STRING 512

#define MAKE_D3DHRESULT(code) MAKE_HRESULT(1, 0x876, code)
#define D3D_OK S_OK
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)

// Fixed underlying type: FOURCC codes (MAKEFOURCC('N','V','1','2'), 'I420') are formats too.
typedef enum _D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_L8 = 50,
    D3DFMT_L16 = 81,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y'),
    D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'),
} D3DFORMAT;

typedef enum _D3DDEVTYPE {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
} D3DDEVTYPE;

typedef enum _D3DPOOL {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
} D3DPOOL;

typedef enum _D3DRESOURCETYPE {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
} D3DRESOURCETYPE;

typedef enum _D3DTEXTUREFILTERTYPE {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
} D3DTEXTUREFILTERTYPE;

typedef enum _D3DMULTISAMPLE_TYPE {
    D3DMULTISAMPLE_NONE = 0,
} D3DMULTISAMPLE_TYPE;

typedef enum _D3DSWAPEFFECT {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
} D3DSWAPEFFECT;

typedef enum _D3DQUERYTYPE {
    D3DQUERYTYPE_EVENT = 8,
} D3DQUERYTYPE;

#define D3DISSUE_END (1 << 0)
#define D3DGETDATA_FLUSH (1 << 0)

#define D3DUSAGE_RENDERTARGET 0x00000001L

#define D3DLOCK_READONLY 0x00000010L
#define D3DLOCK_NO_DIRTY_UPDATE 0x00008000L

#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_MULTITHREADED 0x00000004L
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_NOWINDOWCHANGES 0x00000800L

#define D3DPRESENTFLAG_VIDEO 0x00000010
#define D3DPRESENT_INTERVAL_DEFAULT 0x00000000L

#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000L

typedef struct _D3DADAPTER_IDENTIFIER9 {
    char Driver[MAX_DEVICE_IDENTIFIER_STRING];
    char Description[MAX_DEVICE_IDENTIFIER_STRING];  // UTF-8 of the adapter description
    char DeviceName[32];
    LARGE_INTEGER DriverVersion;
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
    GUID DeviceIdentifier;
    DWORD WHQLLevel;
} D3DADAPTER_IDENTIFIER9;

// Only the fields the product reads.
typedef struct _D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD DevCaps;
} D3DCAPS9;

typedef struct _D3DPRESENT_PARAMETERS_ {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
} D3DPRESENT_PARAMETERS;

// Full-screen display modes are not offered: CreateDeviceEx takes only windowed devices, and
// this type stays incomplete.
typedef struct D3DDISPLAYMODEEX D3DDISPLAYMODEEX;

typedef struct _D3DDEVICE_CREATION_PARAMETERS {
    UINT AdapterOrdinal;
    D3DDEVTYPE DeviceType;
    HWND hFocusWindow;
    DWORD BehaviorFlags;
} D3DDEVICE_CREATION_PARAMETERS;

typedef struct _D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
} D3DSURFACE_DESC;

typedef struct _D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
} D3DLOCKED_RECT;

struct IDirect3D9;
struct IDirect3DDevice9;

struct IDirect3DResource9 : IUnknown {
    // The device that made the resource, with a new reference; D3DERR_INVALIDCALL once that
    // device is gone.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
    // flags must be 0. GetPrivateData: D3DERR_NOTFOUND when absent; a null data pointer asks
    // for the size; a smaller buffer gives D3DERR_MOREDATA and the size.
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD dataSize,
                                                     DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* dataSize) = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) = 0;
    // Offscreen plain surfaces lock; a locked surface refuses a second lock (D3DERR_INVALIDCALL).
    // Layout of the locked memory: rows of Pitch bytes; NV12 chroma rows at Pitch x Height.
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
};

struct IDirect3DTexture9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
};

// The event query: Issue(D3DISSUE_END) marks the point to wait for; GetData answers S_FALSE
// while the work before it is pending (for as many polls as the settings say, compat_d3d.h),
// then S_OK and TRUE in a BOOL when data is given (its size must be sizeof(BOOL)). GetData on a
// query never issued is D3DERR_INVALIDCALL. D3DGETDATA_FLUSH only counts: the work is done at once.
struct IDirect3DQuery9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
    virtual D3DQUERYTYPE STDMETHODCALLTYPE GetType() = 0;
    virtual DWORD STDMETHODCALLTYPE GetDataSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE Issue(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(void* data, DWORD size, DWORD flags) = 0;
};

struct IDirect3DDevice9 : IUnknown {
    // The Direct3D object that made the device, with a new reference.
    virtual HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** d3d) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
    // Single-level textures. A shared-handle pointer holding a handle opens that shared resource
    // (same size and format); one holding 0 makes the texture shareable and receives its handle.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                                    D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                                    HANDLE* sharedHandle) = 0;
    // The shared-handle pointer works as for CreateTexture (default pool only).
    virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                                  D3DPOOL pool, IDirect3DSurface9** surface,
                                                                  HANDLE* sharedHandle) = 0;
    // Copies between default-pool surfaces of the same format and rectangles of the same size;
    // scaling and format conversion are not offered (D3DERR_INVALIDCALL).
    virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                                  IDirect3DSurface9* dest, const RECT* destRect,
                                                  D3DTEXTUREFILTERTYPE filter) = 0;
    // D3DQUERYTYPE_EVENT only (else D3DERR_NOTAVAILABLE); a null query pointer asks whether the
    // type is supported.
    virtual HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;
};

struct IDirect3DDevice9Ex : IDirect3DDevice9 {};

struct IDirect3D9 : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags,
                                                           D3DADAPTER_IDENTIFIER9* identifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) = 0;
    // Windowed HAL devices only, as CreateDeviceEx; every call is written to the device-creation
    // log with its focus window and presentation parameters.
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow,
                                                   DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters,
                                                   IDirect3DDevice9** device) = 0;
};

struct IDirect3D9Ex : IDirect3D9 {
    // Windowed HAL devices only; every call is written to the device-creation log.
    virtual HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow,
                                                     DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters,
                                                     D3DDISPLAYMODEEX* fullscreenMode,
                                                     IDirect3DDevice9Ex** device) = 0;
};

COMPAT_DECLARE_UUID(IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04);
COMPAT_DECLARE_UUID(IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b);
COMPAT_DECLARE_UUID(IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18, 0xb5);
COMPAT_DECLARE_UUID(IDirect3DQuery9, 0xd9771460, 0xa695, 0x4f26, 0xbb, 0xd3, 0x27, 0xb8, 0x40, 0xb5, 0x41, 0xcc);
COMPAT_DECLARE_UUID(IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb);
COMPAT_DECLARE_UUID(IDirect3DDevice9Ex, 0xb18b10ce, 0x2649, 0x405a, 0x87, 0x0f, 0x95, 0xf7, 0x77, 0xd4, 0x31, 0x3a);
COMPAT_DECLARE_UUID(IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);
COMPAT_DECLARE_UUID(IDirect3D9Ex, 0x02177241, 0x69fc, 0x400c, 0x8f, 0xf1, 0x93, 0xa4, 0x4d, 0xf6, 0x86, 0x1d);

// sdkVersion must be D3D_SDK_VERSION (else D3DERR_NOTAVAILABLE; Direct3DCreate9: null).
// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
STDAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** d3d);
extern "C" IDirect3D9* Direct3DCreate9(UINT sdkVersion);
#pragma GCC visibility pop
