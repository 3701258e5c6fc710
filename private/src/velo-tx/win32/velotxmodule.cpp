// The library's entry point, its ten exports and its COM module; see velotxmodule.h.
#include "velotxmodule.h"

#include <mfapi.h>

#include <cwctype>

#include "debugsettings.h"
#include "mfplatformapi.h"
#include "nebcachebuilder.h"
#include "nebcapabilitymanager.h"
#include "nebvideotransform.h"

using ATL::CComPtr;

#define VELOTX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- resources ---------------------------------------------------------------------------------
// The module's own script registers nothing; it is kept so that "APPID" has a script to serve.
const wchar_t kModuleScript[] = L"HKCR\n{\n}\n";

// No ProgID, no AppID and no category keys: hosts find the transform through Media Foundation.
const wchar_t kTransformScript[] =
    L"HKCR\n"
    L"{\n"
    L"\tNoRemove CLSID\n"
    L"\t{\n"
    L"\t\tForceRemove {2012DC48-E643-4466-8E6E-0189CDDD1652} = s 'NEBVideoTransform Class'\n"
    L"\t\t{\n"
    L"\t\t\tForceRemove Programmable\n"
    L"\t\t\tInprocServer32 = s '%MODULE%'\n"
    L"\t\t\t{\n"
    L"\t\t\t\tval ThreadingModel = s 'Free'\n"
    L"\t\t\t}\n"
    L"\t\t\tTypeLib = s '{A301C6DD-C4AD-4178-971B-DC6F221688A1}'\n"
    L"\t\t\tVersion = s '1.0'\n"
    L"\t\t}\n"
    L"\t}\n"
    L"}\n";

typedef ATL::CComCreator2<ATL::CComCreator<ATL::CComObject<NEBVideoTransform>>,
                          ATL::CComCreator<ATL::CComAggObject<NEBVideoTransform>>>
    TransformCreator;

ATL::_ATL_OBJMAP_ENTRY g_objectMap[] = {
    {&CLSID_NEBVideoTransform, IDR_NEBVIDEOTRANSFORM, TransformCreator::CreateInstance, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// ---- Media Foundation registration -------------------------------------------------------------
wchar_t kTransformName[] = L"NEB Video Transform";

MFT_REGISTER_TYPE_INFO g_inputTypes[] = {{MFMediaType_Video, MFVideoFormat_NV12}};
MFT_REGISTER_TYPE_INFO g_outputTypes[] = {{MFMediaType_Video, MFVideoFormat_NV12},
                                          {MFMediaType_Video, MFVideoFormat_RGB32}};

// The store the registration prepares. Every step runs only when the one before succeeded, so a
// store that could not be made is never written to; the first failure is the result.
HRESULT PrepareRegistrationAttributes(CComPtr<IMFAttributes>& attributes) {
    HRESULT hr = MFPlatformApi::Instance()->MFCreateAttributes(&attributes, 5);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SA_D3D_AWARE, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SA_D3D11_AWARE, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, L"ZRV VQ MFT");
    if (SUCCEEDED(hr)) hr = attributes->SetString(MFT_ENUM_HARDWARE_VENDOR_ID_Attribute, L"ZRV");
    return hr;
}

// "user" in any capitalisation, and nothing after it.
bool IsUserCommandLine(LPCWSTR commandLine) {
    if (!commandLine) return false;
    const wchar_t kUser[] = L"user";
    for (size_t i = 0; i < 5; ++i) {
        if (static_cast<wchar_t>(std::towlower(commandLine[i])) != kUser[i]) return false;
        if (!commandLine[i]) break;
    }
    return true;
}

}  // namespace

CvelotxModule _AtlModule;

const wchar_t* CvelotxModule::GetRegistryScript(UINT id) {
    switch (id) {
        case IDR_VELOTX: return kModuleScript;
        case IDR_NEBVIDEOTRANSFORM: return kTransformScript;
        default: return nullptr;
    }
}

const ATL::_ATL_TYPELIB_INFO* CvelotxModule::GetTypeLibrary() {
    static const ATL::_ATL_TYPELIB_INFO library = {L"velotxLib", LIBID_velotxLib, 1, 0, 0x409};
    return &library;
}

ATL::_ATL_OBJMAP_ENTRY* CvelotxModule::GetObjectMap() { return g_objectMap; }

// ---- entry point and exports -------------------------------------------------------------------

VELOTX_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        ReadDebugSettings();
        if (!MFPlatformApi::Instance()->Load()) return FALSE;
    }
    return _AtlModule.DllMain(reason, reserved);
}

VELOTX_EXPORT HRESULT WINAPI NEBCreateCacheBuilderMFT(REFIID riid, void** object) {
    return ATL::CComCreator<ATL::CComObject<NEBCacheBuilder>>::CreateInstance(nullptr, riid, object);
}

VELOTX_EXPORT HRESULT WINAPI NEBCreateCapabilityManagerMFT(REFIID riid, void** object) {
    return ATL::CComCreator<ATL::CComObject<NEBCapabilityManager>>::CreateInstance(nullptr, riid, object);
}

VELOTX_EXPORT HRESULT WINAPI NEBCreateVideoTransformMFT(REFIID riid, void** object) {
    return ATL::CComCreator<ATL::CComObject<NEBVideoTransform>>::CreateInstance(nullptr, riid, object);
}

VELOTX_EXPORT HRESULT WINAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

VELOTX_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return _AtlModule.DllGetClassObject(clsid, riid, object);
}

// The COM part's result is not what registration reports: Media Foundation's steps decide it.
VELOTX_EXPORT HRESULT WINAPI DllRegisterServer() {
    _AtlModule.DllRegisterServer();
    CComPtr<IMFAttributes> attributes;
    HRESULT hr = PrepareRegistrationAttributes(attributes);
    if (FAILED(hr)) return hr;
    // The store is prepared but not handed on: hosts expect the registration without attributes.
    return MFPlatformApi::Instance()->MFTRegister(CLSID_NEBVideoTransform, MFT_CATEGORY_VIDEO_EFFECT, kTransformName,
                                                  0, 1, g_inputTypes, 2, g_outputTypes, nullptr);
}

VELOTX_EXPORT HRESULT WINAPI DllUnregisterServer() {
    const HRESULT hr = _AtlModule.DllUnregisterServer();
    MFPlatformApi::Instance()->MFTUnregister(CLSID_NEBVideoTransform);
    return hr;
}

// A registration that lives in the calling process only; nothing reaches the registry.
VELOTX_EXPORT HRESULT WINAPI DllRegisterLocalServer() {
    CComPtr<IClassFactory> factory;
    HRESULT hr = CvelotxModule::CreatePlainClassFactory(TransformCreator::CreateInstance, &factory);
    if (FAILED(hr)) return hr;
    return MFPlatformApi::Instance()->MFTRegisterLocal(factory, MFT_CATEGORY_VIDEO_EFFECT, kTransformName, 0, 1,
                                                       g_inputTypes, 2, g_outputTypes);
}

VELOTX_EXPORT HRESULT WINAPI DllUnregisterLocalServer() {
    const HRESULT hr = _AtlModule.DllUnregisterServer();
    MFPlatformApi::Instance()->MFTUnregisterLocalByCLSID(CLSID_NEBVideoTransform);
    return hr;
}

// "user" switches the COM registration to the current user's classes; a failed registration
// is undone and its failure returned.
VELOTX_EXPORT HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    if (IsUserCommandLine(commandLine)) ATL::AtlSetPerUserRegistration(true);
    if (!install) return DllUnregisterServer();
    const HRESULT hr = DllRegisterServer();
    if (FAILED(hr)) DllUnregisterServer();
    return hr;
}
