#pragma once
// Stand-in for the COM class library's DLL module: the object map, class factories (the cached
// one the module keeps per class and the plain one), creators, the DLL entry handling
// (DllMain, DllCanUnloadNow, DllGetClassObject, DllRegisterServer, DllUnregisterServer) and
// per-user registration.
//
// A library derives its module from CAtlDllModuleT<itself> and gives it, as static members:
//   DECLARE_LIBID(guid)                              the type library's id
//   DECLARE_REGISTRY_APPID_RESOURCEID(id, L"{...}") the module's script and its "APPID"
//   static const wchar_t* GetRegistryScript(UINT id) the text of a registry script resource
//   static const _ATL_TYPELIB_INFO* GetTypeLibrary() its type library (null: none)
//   static _ATL_OBJMAP_ENTRY* GetObjectMap()         its classes, ended by a null class id
// There are no resource sections here, so scripts and the type library come from the module.
#include <atlcom.h>
#include <atlcoremodule.h>
#include <statreg.h>
#include <winnls.h>

#include "compat_fork.h"
#include "compat_win32_text.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace ATL {

// Makes an object (aggregated by pv when pv is not null) and asks it for riid.
typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);

// ---- per-user registration -------------------------------------------------------------------
// Whether this library's registrations go to the current user's classes ("Software\Classes" of
// HKEY_CURRENT_USER) instead of the machine's. One flag per library, as the class library keeps it.
inline bool _AtlRegisterPerUser = false;
inline HRESULT AtlSetPerUserRegistration(bool perUser) {
    _AtlRegisterPerUser = perUser;
    return S_OK;
}
inline HRESULT AtlGetPerUserRegistration(bool* perUser) {
    if (!perUser) return E_POINTER;
    *perUser = _AtlRegisterPerUser;
    return S_OK;
}

// ---- object wrappers of class factories --------------------------------------------------------
// A factory the module caches: the module's own reference does not lock the module, every
// further one does (the count goes 1 -> 2 locks, 2 -> 1 unlocks).
template <class Base>
class CComObjectCached : public Base {
public:
    virtual ~CComObjectCached() {
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        const ULONG count = this->InternalAddRef();
        if (count == 2) AtlModuleLock();
        return count;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        } else if (count == 1) {
            AtlModuleUnlock();
        }
        return count;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return this->_InternalQueryInterface(riid, object);
    }
};

// An object that never locks the module (a factory handed to a registration that lives in the
// calling process only).
template <class Base>
class CComObjectNoLock : public Base {
public:
    virtual ~CComObjectNoLock() {
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return this->_InternalQueryInterface(riid, object);
    }
};

// ---- class factory ----------------------------------------------------------------------------
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    // The creator the factory calls.
    void SetVoid(void* creator) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(creator); }

    // With an outer object only IUnknown may be asked for (CLASS_E_NOAGGREGATION otherwise);
    // *object is null whenever the call fails.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer && !IsEqualIID(riid, __uuidof(IUnknown))) return CLASS_E_NOAGGREGATION;
        if (!m_pfnCreateInstance) return E_UNEXPECTED;
        return m_pfnCreateInstance(outer, riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            AtlModuleLock();
        } else {
            AtlModuleUnlock();
        }
        return S_OK;
    }

protected:
    virtual ~CComClassFactory() = default;

private:
    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// ---- creators ---------------------------------------------------------------------------------
namespace compat_detail {
template <class T, class = void>
struct TakesOuter : std::false_type {};
template <class T>
struct TakesOuter<T, std::void_t<decltype(T::CreateInstance(std::declval<IUnknown*>(), std::declval<T**>()))>>
    : std::true_type {};
}  // namespace compat_detail

// Makes a T1 through its CreateInstance (the outer object handed on when T1 is an aggregated
// form that takes one), then asks it for riid; an object that lacks riid is destroyed again.
template <class T1>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        T1* object = nullptr;
        HRESULT hr;
        if constexpr (compat_detail::TakesOuter<T1>::value) {
            hr = T1::CreateInstance(static_cast<IUnknown*>(pv), &object);
        } else {
            if (pv) return CLASS_E_NOAGGREGATION;
            hr = T1::CreateInstance(&object);
        }
        if (FAILED(hr)) return hr;
        object->AddRef();
        hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
        return pv ? T2::CreateInstance(pv, riid, ppv) : T1::CreateInstance(pv, riid, ppv);
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

// ---- object map -------------------------------------------------------------------------------
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;            // null ends the map
    UINT registryResource;          // the class's registry script
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;                  // the cached factory, made at the first request
};

struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;   // null ends the list
    LPCOLESTR szData;
};

#define DECLARE_LIBID(libid) \
    static const GUID& GetLibId() {         \
        static const GUID id = libid;       \
        return id;                          \
    }
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid) \
    static LPCOLESTR GetAppId() { return appid; }        \
    static UINT GetAppIdResource() { return resid; }

// ---- the DLL module ---------------------------------------------------------------------------
template <class T>
class CAtlDllModuleT : public CAtlModule {
public:
    // A forked child may ask for a class factory.
    CAtlDllModuleT() { compat_fork::Guard<std::mutex, &FactoryLock>(); }
    ~CAtlDllModuleT() override { Term(); }

    HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) override {
        return registrar->AddReplacement(L"APPID", T::GetAppId());
    }

    // Nothing to do for any reason: the module object is built before the library's entry
    // point runs and goes with the library's static objects.
    BOOL DllMain(DWORD, LPVOID) { return TRUE; }

    HRESULT DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        for (_ATL_OBJMAP_ENTRY* entry = T::GetObjectMap(); entry->pclsid; ++entry) {
            if (!IsEqualGUID(*entry->pclsid, clsid)) continue;
            IUnknown* factory = nullptr;
            {
                std::lock_guard<std::mutex> lock(s_factoryLock);
                if (!entry->pCF) {
                    auto* made = new (std::nothrow) CComObjectCached<CComClassFactory>();
                    if (!made) return E_OUTOFMEMORY;
                    made->SetVoid(reinterpret_cast<void*>(entry->pfnCreateInstance));
                    made->AddRef();  // the module's own reference: no lock
                    entry->pCF = static_cast<IClassFactory*>(made);
                }
                factory = entry->pCF;
            }
            return factory->QueryInterface(riid, ppv);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    // A new factory for one class that nobody caches and that never locks the module; the
    // caller owns its one reference.
    static HRESULT CreatePlainClassFactory(_ATL_CREATORFUNC* creator, IClassFactory** factory) {
        if (!factory) return E_POINTER;
        auto* made = new (std::nothrow) CComObjectNoLock<CComClassFactory>();
        *factory = made;
        if (!made) return E_OUTOFMEMORY;
        made->SetVoid(reinterpret_cast<void*>(creator));
        made->AddRef();
        return S_OK;
    }

    // The module's script, every class's script, then the type library, each with the thread
    // locale set to the system's default; the first failure is returned.
    HRESULT DllRegisterServer(BOOL registerTypeLib = TRUE) {
        const LCID locale = GetThreadLocale();
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
        HRESULT hr = UpdateRegistryFromResource(T::GetAppIdResource(), TRUE);
        for (_ATL_OBJMAP_ENTRY* entry = T::GetObjectMap(); SUCCEEDED(hr) && entry->pclsid; ++entry) {
            hr = UpdateRegistryFromResource(entry->registryResource, TRUE);
        }
        if (SUCCEEDED(hr) && registerTypeLib && T::GetTypeLibrary()) {
            hr = AtlRegisterTypeLibrary(*T::GetTypeLibrary(), GetModulePath().c_str(), _AtlRegisterPerUser);
        }
        SetThreadLocale(locale);
        return hr;
    }

    // The classes' scripts, the type library, then the module's script, in reverse order of
    // registration; every step runs, the first failure is returned.
    HRESULT DllUnregisterServer(BOOL unregisterTypeLib = TRUE) {
        const LCID locale = GetThreadLocale();
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
        HRESULT hr = S_OK;
        auto keep = [&hr](HRESULT step) {
            if (SUCCEEDED(hr)) hr = step;
        };
        for (_ATL_OBJMAP_ENTRY* entry = T::GetObjectMap(); entry->pclsid; ++entry) {
            keep(UpdateRegistryFromResource(entry->registryResource, FALSE));
        }
        if (unregisterTypeLib && T::GetTypeLibrary()) {
            keep(AtlUnRegisterTypeLibrary(*T::GetTypeLibrary(), _AtlRegisterPerUser));
        }
        keep(UpdateRegistryFromResource(T::GetAppIdResource(), FALSE));
        SetThreadLocale(locale);
        return hr;
    }

    // Runs one script resource with the module's replacements, "MODULE" (the library's path)
    // and the given ones. E_FAIL when the module has no script of that id.
    HRESULT UpdateRegistryFromResource(UINT id, BOOL reg, const _ATL_REGMAP_ENTRY* entries = nullptr) {
        const wchar_t* script = T::GetRegistryScript(id);
        if (!script) return E_FAIL;
        CRegObject registrar(_AtlRegisterPerUser);
        HRESULT hr = AddCommonRGSReplacements(&registrar);
        if (SUCCEEDED(hr)) hr = registrar.AddReplacement(L"MODULE", GetModulePath().c_str());
        for (; SUCCEEDED(hr) && entries && entries->szKey; ++entries) {
            hr = registrar.AddReplacement(entries->szKey, entries->szData);
        }
        if (FAILED(hr)) return hr;
        return reg ? registrar.StringRegister(script) : registrar.StringUnregister(script);
    }

    // The full path of the file the module's code lives in (found from one of its functions, so
    // a module object outside the library's data still names the library).
    std::wstring GetModulePath() const {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&T::GetRegistryScript), &info) == 0 || !info.dli_fname) {
            return std::wstring();
        }
        return compat_wide_from_utf8(info.dli_fname);
    }

    // Drops the cached factories (at unload).
    void Term() {
        std::lock_guard<std::mutex> lock(s_factoryLock);
        for (_ATL_OBJMAP_ENTRY* entry = T::GetObjectMap(); entry->pclsid; ++entry) {
            if (entry->pCF) entry->pCF->Release();
            entry->pCF = nullptr;
        }
    }

private:
    static std::mutex* FactoryLock() { return &s_factoryLock; }

    // Guards the cached factories of the object map, which is the library's own, as the module
    // is.
    static inline std::mutex s_factoryLock;
};

}  // namespace ATL
