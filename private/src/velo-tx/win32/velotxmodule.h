#pragma once
// The COM module of the desktop transform library: its one module object, the object map with
// the transform's class, the library's registry scripts and type library. The exports and the
// entry point (velotxmodule.cpp) hand their work to it.
#include <atlmodule.h>

// The type library's id and the application id the module's script may name.
// {A301C6DD-C4AD-4178-971B-DC6F221688A1}
constexpr GUID LIBID_velotxLib = {0xA301C6DD, 0xC4AD, 0x4178, {0x97, 0x1B, 0xDC, 0x6F, 0x22, 0x16, 0x88, 0xA1}};

// Registry script resources.
constexpr UINT IDR_VELOTX = 101;
constexpr UINT IDR_NEBVIDEOTRANSFORM = 106;

class CvelotxModule : public ATL::CAtlDllModuleT<CvelotxModule> {
public:
    DECLARE_LIBID(LIBID_velotxLib)
    DECLARE_REGISTRY_APPID_RESOURCEID(IDR_VELOTX, L"{B7321AFB-5314-4F5D-8BBA-02EE5B8FD1CA}")

    // The text of a registry script resource; null for an id the library has none of.
    static const wchar_t* GetRegistryScript(UINT id);
    // "velotxLib", version 1.0, US English, no type descriptions.
    static const ATL::_ATL_TYPELIB_INFO* GetTypeLibrary();
    // One class: the transform, with its script, a cached factory and a creator that supports
    // aggregation.
    static ATL::_ATL_OBJMAP_ENTRY* GetObjectMap();
};

extern CvelotxModule _AtlModule;
