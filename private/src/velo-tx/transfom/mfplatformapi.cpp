#include "mfplatformapi.h"

#include <utility>

namespace {

#ifndef NEB_BUILD_STORE
MFPlatformApi* g_instance = nullptr;

void DestroyInstance() {
    if (!g_instance) return;
    g_instance->Unload();
    delete g_instance;
    g_instance = nullptr;
}

// Binds one entry point by its exact name; a missing one stays null.
template <class Function>
void Bind(HMODULE module, const char* name, Function* entry) {
    *entry = reinterpret_cast<Function>(GetProcAddress(module, name));
}
#endif

// Calls a bound entry point with the forwarder's arguments, or answers E_FAIL.
template <class Function, class... Args>
HRESULT Forward(Function entry, Args&&... args) {
    return entry ? entry(std::forward<Args>(args)...) : E_FAIL;
}

}  // namespace

#ifdef NEB_BUILD_STORE
MFPlatformApi* MFPlatformApi::Instance() {
    // No process attach runs first here: the first caller, on whichever thread, binds the table,
    // and a static's initialisation lets any other caller wait for it. It holds no library.
    static MFPlatformApi table = [] {
        MFPlatformApi api{};  // value-initialised: every field null
        api.BindLinked();
        return api;
    }();
    return &table;
}
#else
MFPlatformApi* MFPlatformApi::Instance() {
    // Runs first under the loader lock at process attach, before any other thread exists.
    if (!g_instance) {
        g_instance = new MFPlatformApi();  // value-initialised: every field null
        // Freed when this library unloads. A static object's destructor is registered with this
        // library's handle and runs at its unload; a plain atexit handler may be kept by a
        // runtime that intercepts atexit (the thread sanitizer does) and called after the
        // library's code is gone.
        static const struct Reaper {
            ~Reaper() { DestroyInstance(); }
        } reaper;
        (void)reaper;
    }
    return g_instance;
}
#endif  // NEB_BUILD_STORE

#ifdef NEB_BUILD_STORE
// The functions the API set of Store applications offers, linked at build time. Registration,
// Direct3D 9 surfaces and the video renderer's functions are not among them: those stay null
// and their forwarders answer E_FAIL.
void MFPlatformApi::BindLinked() {
    m_MFCreateAttributes = &::MFCreateAttributes;
    m_MFCreateMediaType = &::MFCreateMediaType;
    m_MFCreateSample = &::MFCreateSample;
    m_MFCalculateImageSize = &::MFCalculateImageSize;
    m_MFGetStrideForBitmapInfoHeader = &::MFGetStrideForBitmapInfoHeader;
    m_MFCreateDXGIDeviceManager = &::MFCreateDXGIDeviceManager;
    m_MFCreateDXGISurfaceBuffer = &::MFCreateDXGISurfaceBuffer;
    m_MFCreateEventQueue = &::MFCreateEventQueue;
    m_MFCreateMediaEvent = &::MFCreateMediaEvent;
    m_MFCreateMemoryBuffer = &::MFCreateMemoryBuffer;
}

bool MFPlatformApi::Load() { return true; }

void MFPlatformApi::Unload() {}
#else
bool MFPlatformApi::Load() {
    if (!m_mfplat) {
        m_mfplat = LoadLibraryW(L"mfplat.dll");
        if (!m_mfplat) {
            Unload();
            return false;
        }
        Bind(m_mfplat, "MFStartup", &m_MFStartup);
        Bind(m_mfplat, "MFShutdown", &m_MFShutdown);
        Bind(m_mfplat, "MFTRegister", &m_MFTRegister);
        Bind(m_mfplat, "MFTUnregister", &m_MFTUnregister);
        Bind(m_mfplat, "MFTRegisterLocalByCLSID", &m_MFTRegisterLocalByCLSID);
        Bind(m_mfplat, "MFTUnregisterLocalByCLSID", &m_MFTUnregisterLocalByCLSID);
        Bind(m_mfplat, "MFTRegisterLocal", &m_MFTRegisterLocal);
        Bind(m_mfplat, "MFTUnregisterLocal", &m_MFTUnregisterLocal);
        Bind(m_mfplat, "MFTEnumEx", &m_MFTEnumEx);
        Bind(m_mfplat, "MFTGetInfo", &m_MFTGetInfo);
        Bind(m_mfplat, "MFCreateAttributes", &m_MFCreateAttributes);
        Bind(m_mfplat, "MFCreateMediaType", &m_MFCreateMediaType);
        Bind(m_mfplat, "MFCreateSample", &m_MFCreateSample);
        Bind(m_mfplat, "MFCreateVideoSampleAllocatorEx", &m_MFCreateVideoSampleAllocatorEx);
        Bind(m_mfplat, "MFCalculateImageSize", &m_MFCalculateImageSize);
        Bind(m_mfplat, "MFGetStrideForBitmapInfoHeader", &m_MFGetStrideForBitmapInfoHeader);
        Bind(m_mfplat, "MFCreateDXGIDeviceManager", &m_MFCreateDXGIDeviceManager);
        Bind(m_mfplat, "MFCreateDXGISurfaceBuffer", &m_MFCreateDXGISurfaceBuffer);
        Bind(m_mfplat, "MFMapDXGIFormatToDX9Format", &m_MFMapDXGIFormatToDX9Format);
        Bind(m_mfplat, "MFCreateEventQueue", &m_MFCreateEventQueue);
        Bind(m_mfplat, "MFCreateMediaEvent", &m_MFCreateMediaEvent);
        Bind(m_mfplat, "MFCreateMemoryBuffer", &m_MFCreateMemoryBuffer);
        Bind(m_mfplat, "MFFrameRateToAverageTimePerFrame", &m_MFFrameRateToAverageTimePerFrame);
        Bind(m_mfplat, "MFPutWaitingWorkItem", &m_MFPutWaitingWorkItem);
    }
    if (m_evr) return true;
    m_evr = LoadLibraryW(L"evr.dll");
    if (!m_evr) {
        Unload();
        return false;
    }
    Bind(m_evr, "MFCreateDXSurfaceBuffer", &m_MFCreateDXSurfaceBuffer);
    Bind(m_evr, "MFCreateVideoSampleFromSurface", &m_MFCreateVideoSampleFromSurface);
    return true;
}

void MFPlatformApi::Unload() {
    HMODULE mfplat = m_mfplat;
    HMODULE evr = m_evr;
    *this = MFPlatformApi();  // every entry point and both handles null
    if (evr) FreeLibrary(evr);
    if (mfplat) FreeLibrary(mfplat);
}
#endif  // NEB_BUILD_STORE

HRESULT MFPlatformApi::MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize) {
    return Forward(m_MFCreateAttributes, attributes, initialSize);
}

HRESULT MFPlatformApi::MFTRegister(CLSID clsidMFT, GUID category, LPWSTR name, UINT32 flags, UINT32 inputCount,
                                   MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount,
                                   MFT_REGISTER_TYPE_INFO* outputs, IMFAttributes* attributes) {
    return Forward(m_MFTRegister, clsidMFT, category, name, flags, inputCount, inputs, outputCount, outputs,
                   attributes);
}

HRESULT MFPlatformApi::MFTUnregister(CLSID clsidMFT) { return Forward(m_MFTUnregister, clsidMFT); }

HRESULT MFPlatformApi::MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR name, UINT32 flags,
                                        UINT32 inputCount, const MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount,
                                        const MFT_REGISTER_TYPE_INFO* outputs) {
    return Forward(m_MFTRegisterLocal, factory, category, name, flags, inputCount, inputs, outputCount, outputs);
}

HRESULT MFPlatformApi::MFTUnregisterLocalByCLSID(CLSID clsidMFT) {
    return Forward(m_MFTUnregisterLocalByCLSID, clsidMFT);
}

HRESULT MFPlatformApi::MFCreateMediaType(IMFMediaType** type) { return Forward(m_MFCreateMediaType, type); }

HRESULT MFPlatformApi::MFCalculateImageSize(REFGUID subtype, UINT32 width, UINT32 height, UINT32* size) {
    return Forward(m_MFCalculateImageSize, subtype, width, height, size);
}

HRESULT MFPlatformApi::MFGetStrideForBitmapInfoHeader(DWORD format, DWORD width, LONG* stride) {
    return Forward(m_MFGetStrideForBitmapInfoHeader, format, width, stride);
}

HRESULT MFPlatformApi::MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    return Forward(m_MFCreateMemoryBuffer, maxLength, buffer);
}

HRESULT MFPlatformApi::MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* surface, UINT subresource, BOOL bottomUp,
                                                 IMFMediaBuffer** buffer) {
    return Forward(m_MFCreateDXGISurfaceBuffer, riid, surface, subresource, bottomUp, buffer);
}

HRESULT MFPlatformApi::MFCreateDXSurfaceBuffer(REFIID riid, IUnknown* surface, BOOL bottomUp,
                                               IMFMediaBuffer** buffer) {
    return Forward(m_MFCreateDXSurfaceBuffer, riid, surface, bottomUp, buffer);
}

HRESULT MFPlatformApi::MFCreateVideoSampleFromSurface(IUnknown* surface, IMFSample** sample) {
    return Forward(m_MFCreateVideoSampleFromSurface, surface, sample);
}

HRESULT MFPlatformApi::MFCreateEventQueue(IMFMediaEventQueue** queue) { return Forward(m_MFCreateEventQueue, queue); }

HRESULT MFPlatformApi::MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                          const PROPVARIANT* value, IMFMediaEvent** event) {
    return Forward(m_MFCreateMediaEvent, type, extendedType, status, value, event);
}
