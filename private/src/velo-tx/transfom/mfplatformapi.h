#pragma once
// The Media Foundation functions the transform library uses, bound at run time once per process.
// The library does not link the Media Foundation libraries: DllMain loads "mfplat.dll" and
// "evr.dll" and binds the entry points below; code calls them only through the forwarders, which
// answer E_FAIL for an entry point the running system does not export.
// The Store edition links "mfplat.dll" instead: its table holds the linked functions from its
// creation on, looks nothing up by name, and Load and Unload do nothing.
#include <evr.h>
#include <mfapi.h>
#include <mfidl.h>

struct IMFActivate;
typedef UINT64 MFWORKITEM_KEY;

// Entry points of the table. Those without a forwarder are bound but never called.
typedef HRESULT (*PFN_MFStartup)(ULONG version, DWORD flags);
typedef HRESULT (*PFN_MFShutdown)();
typedef decltype(&::MFTRegister) PFN_MFTRegister;
typedef decltype(&::MFTUnregister) PFN_MFTUnregister;
typedef HRESULT (*PFN_MFTRegisterLocalByCLSID)(REFCLSID clsidMFT, REFGUID category, LPCWSTR name, UINT32 flags,
                                               UINT32 inputCount, const MFT_REGISTER_TYPE_INFO* inputs,
                                               UINT32 outputCount, const MFT_REGISTER_TYPE_INFO* outputs);
typedef decltype(&::MFTUnregisterLocalByCLSID) PFN_MFTUnregisterLocalByCLSID;
typedef decltype(&::MFTRegisterLocal) PFN_MFTRegisterLocal;
typedef HRESULT (*PFN_MFTUnregisterLocal)(IClassFactory* factory);
typedef HRESULT (*PFN_MFTEnumEx)(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                                 const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count);
typedef HRESULT (*PFN_MFTGetInfo)(CLSID clsidMFT, LPWSTR* name, MFT_REGISTER_TYPE_INFO** inputs, UINT32* inputCount,
                                  MFT_REGISTER_TYPE_INFO** outputs, UINT32* outputCount, IMFAttributes** attributes);
typedef decltype(&::MFCreateAttributes) PFN_MFCreateAttributes;
typedef decltype(&::MFCreateMediaType) PFN_MFCreateMediaType;
typedef decltype(&::MFCreateSample) PFN_MFCreateSample;
typedef HRESULT (*PFN_MFCreateVideoSampleAllocatorEx)(REFIID riid, void** allocator);
typedef decltype(&::MFCalculateImageSize) PFN_MFCalculateImageSize;
typedef decltype(&::MFGetStrideForBitmapInfoHeader) PFN_MFGetStrideForBitmapInfoHeader;
typedef decltype(&::MFCreateDXSurfaceBuffer) PFN_MFCreateDXSurfaceBuffer;
typedef decltype(&::MFCreateDXGIDeviceManager) PFN_MFCreateDXGIDeviceManager;
typedef decltype(&::MFCreateDXGISurfaceBuffer) PFN_MFCreateDXGISurfaceBuffer;
typedef DWORD (*PFN_MFMapDXGIFormatToDX9Format)(UINT dxgiFormat);
typedef decltype(&::MFCreateVideoSampleFromSurface) PFN_MFCreateVideoSampleFromSurface;
typedef decltype(&::MFCreateEventQueue) PFN_MFCreateEventQueue;
typedef decltype(&::MFCreateMediaEvent) PFN_MFCreateMediaEvent;
typedef decltype(&::MFCreateMemoryBuffer) PFN_MFCreateMemoryBuffer;
typedef HRESULT (*PFN_MFFrameRateToAverageTimePerFrame)(UINT32 numerator, UINT32 denominator, UINT64* averageTime);
typedef HRESULT (*PFN_MFPutWaitingWorkItem)(HANDLE event, LONG priority, IMFAsyncResult* result, MFWORKITEM_KEY* key);

// One process-wide instance, bound by DllMain at process attach and read-only afterwards, so the
// forwarders run on any thread without a lock. Field order is the table's.
struct MFPlatformApi {
    HMODULE m_mfplat;
    HMODULE m_evr;
    PFN_MFStartup m_MFStartup;
    PFN_MFShutdown m_MFShutdown;
    PFN_MFTRegister m_MFTRegister;
    PFN_MFTUnregister m_MFTUnregister;
    PFN_MFTRegisterLocalByCLSID m_MFTRegisterLocalByCLSID;
    PFN_MFTUnregisterLocalByCLSID m_MFTUnregisterLocalByCLSID;
    PFN_MFTRegisterLocal m_MFTRegisterLocal;
    PFN_MFTUnregisterLocal m_MFTUnregisterLocal;
    PFN_MFTEnumEx m_MFTEnumEx;
    PFN_MFTGetInfo m_MFTGetInfo;
    PFN_MFCreateAttributes m_MFCreateAttributes;
    PFN_MFCreateMediaType m_MFCreateMediaType;
    PFN_MFCreateSample m_MFCreateSample;
    PFN_MFCreateVideoSampleAllocatorEx m_MFCreateVideoSampleAllocatorEx;
    PFN_MFCalculateImageSize m_MFCalculateImageSize;
    PFN_MFGetStrideForBitmapInfoHeader m_MFGetStrideForBitmapInfoHeader;
    PFN_MFCreateDXSurfaceBuffer m_MFCreateDXSurfaceBuffer;
    PFN_MFCreateDXGIDeviceManager m_MFCreateDXGIDeviceManager;
    PFN_MFCreateDXGISurfaceBuffer m_MFCreateDXGISurfaceBuffer;
    PFN_MFMapDXGIFormatToDX9Format m_MFMapDXGIFormatToDX9Format;
    PFN_MFCreateVideoSampleFromSurface m_MFCreateVideoSampleFromSurface;
    PFN_MFCreateEventQueue m_MFCreateEventQueue;
    PFN_MFCreateMediaEvent m_MFCreateMediaEvent;
    PFN_MFCreateMemoryBuffer m_MFCreateMemoryBuffer;
    PFN_MFFrameRateToAverageTimePerFrame m_MFFrameRateToAverageTimePerFrame;
    PFN_MFPutWaitingWorkItem m_MFPutWaitingWorkItem;

    // The process-wide instance, all null at first; never binds anything by itself. The first
    // call registers its destruction (which unloads it) for library unload. In the Store edition
    // the first call, from any thread, gives the table bound to the linked functions.
    static MFPlatformApi* Instance();

#ifdef NEB_BUILD_STORE
    // Points the entries at the functions linked into the Store edition.
    void BindLinked();
#endif

    // Loads "mfplat.dll" and "evr.dll" and binds the entry points; true when both libraries are
    // loaded. An entry point a library lacks stays null. A second call after success binds
    // nothing again. A failure leaves the table unbound, "mfplat.dll" freed again.
    bool Load();
    // Forgets every entry point and frees "evr.dll", then "mfplat.dll". Safe when nothing is
    // loaded.
    void Unload();

    // Forwarders: E_FAIL (touching no argument) when the entry point is not bound, else the
    // entry point's own result.
    HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
    HRESULT MFTRegister(CLSID clsidMFT, GUID category, LPWSTR name, UINT32 flags, UINT32 inputCount,
                        MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount, MFT_REGISTER_TYPE_INFO* outputs,
                        IMFAttributes* attributes);
    HRESULT MFTUnregister(CLSID clsidMFT);
    HRESULT MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR name, UINT32 flags, UINT32 inputCount,
                             const MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount,
                             const MFT_REGISTER_TYPE_INFO* outputs);
    HRESULT MFTUnregisterLocalByCLSID(CLSID clsidMFT);
    HRESULT MFCreateMediaType(IMFMediaType** type);
    HRESULT MFCalculateImageSize(REFGUID subtype, UINT32 width, UINT32 height, UINT32* size);
    HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD width, LONG* stride);
    HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
    HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* surface, UINT subresource, BOOL bottomUp,
                                      IMFMediaBuffer** buffer);
    HRESULT MFCreateDXSurfaceBuffer(REFIID riid, IUnknown* surface, BOOL bottomUp, IMFMediaBuffer** buffer);
    HRESULT MFCreateVideoSampleFromSurface(IUnknown* surface, IMFSample** sample);
    HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);
    HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                               IMFMediaEvent** event);
};
