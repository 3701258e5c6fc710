// The Store library's module face: its entry point, which only switches off the thread
// notifications, and its two exports. DllGetActivationFactory serves one activation factory per
// runtime class; each makes its class with the default constructor and answers only
// IActivationFactory (with the IUnknown and IInspectable it derives from). DllCanUnloadNow
// answers from the module's count of live objects, factories included: every object of the
// library counts itself in the module while it lives.
//
// There is no registration, no type library, no class factory and no creation export: Store
// hosts find the classes by their runtime class names.
#include <activation.h>
#include <atlbase.h>
#include <atlcom.h>
#include <atlcoremodule.h>
#include <libloaderapi2.h>
#include <winstring.h>

#include <cwchar>

#include "nebcachebuilder.h"
#include "nebcapabilitymanager.h"
#include "nebvideotransform.h"
#include "platform/trace.h"

#define VELOTX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const wchar_t kScope[] = L"velotx-winrt";
const wchar_t kTransformClassName[] = L"velotxLib.NEBVideoTransform";

// The library's one module: it only counts live objects.
class CvelotxWinRTModule : public ATL::CAtlModule {
public:
    HRESULT AddCommonRGSReplacements(ATL::IRegistrarBase*) override { return E_NOTIMPL; }
};

CvelotxWinRTModule g_module;

// The activation factory of one runtime class. It is not itself a runtime class: it has no
// class name and names no interface of its own.
template <class Class>
class ActivationFactory : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IActivationFactory {
public:
    BEGIN_COM_MAP(ActivationFactory)
    COM_INTERFACE_ENTRY(IActivationFactory)
    COM_INTERFACE_ENTRY(IInspectable)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (!count || !iids) return E_INVALIDARG;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) override {
        if (className) *className = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) override {
        if (!trustLevel) return E_INVALIDARG;
        *trustLevel = BaseTrust;
        return S_OK;
    }

    // A new object of the class through its IInspectable face.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_INVALIDARG;
        *instance = nullptr;
        ATL::CComObject<Class>* made = nullptr;
        HRESULT hr = ATL::CComObject<Class>::CreateInstance(&made);
        if (FAILED(hr)) return hr;
        ATL::CComPtr<IUnknown> keep;
        made->QueryInterface(IID_PPV_ARGS(&keep));  // the object goes with `keep` if the query fails
        return keep->QueryInterface(IID_PPV_ARGS(instance));
    }

protected:
    ActivationFactory() = default;
    virtual ~ActivationFactory() = default;
};

template <class Class>
HRESULT NewFactory(IActivationFactory** factory) {
    ATL::CComObject<ActivationFactory<Class>>* made = nullptr;
    const HRESULT hr = ATL::CComObject<ActivationFactory<Class>>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    *factory = made;
    made->AddRef();
    return S_OK;
}

bool IsClass(const wchar_t* name, UINT32 length, const wchar_t* className) {
    return std::wcslen(className) == length && std::wmemcmp(name, className, length) == 0;
}

}  // namespace

VELOTX_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

VELOTX_EXPORT HRESULT WINAPI DllGetActivationFactory(HSTRING activatableClassId, IActivationFactory** factory) {
    if (!factory) {
        nebTrace(0, kScope, L"DllGetActivationFactory : no out pointer");
        return E_INVALIDARG;
    }
    *factory = nullptr;
    UINT32 length = 0;
    const wchar_t* name = WindowsGetStringRawBuffer(activatableClassId, &length);
    if (IsClass(name, length, kTransformClassName)) return NewFactory<NEBVideoTransform>(factory);
    if (IsClass(name, length, kNEBCacheBuilderClassName)) return NewFactory<NEBCacheBuilder>(factory);
    if (IsClass(name, length, kNEBCapabilityManagerClassName)) return NewFactory<NEBCapabilityManager>(factory);
    nebTrace(0, kScope, L"DllGetActivationFactory : no class \"%ls\"", name);
    return CLASS_E_CLASSNOTAVAILABLE;
}

VELOTX_EXPORT HRESULT WINAPI DllCanUnloadNow() { return g_module.GetLockCount() == 0 ? S_OK : S_FALSE; }
