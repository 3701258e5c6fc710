#pragma once
// What the WinRT stand-in's parts share: the reference-counted object base and the process-wide
// settings that tests set.
#include <activation.h>
#include <inspectable.h>

#include <atomic>
#include <new>
#include <mutex>
#include <string>

namespace compat_winrt {

// Reference counting, QueryInterface and the inspectable identity for an object with the faces
// `Primary` and `Others` (each derived from IInspectable, or IUnknown for a delegate); IUnknown
// and IInspectable are answered with the primary face.
template <class Primary, class... Others>
class Object : public Primary, public Others... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IInspectable)) ||
            IsEqualGUID(iid, __uuidof(Primary))) {
            *object = static_cast<Primary*>(this);
        } else {
            ((IsEqualGUID(iid, __uuidof(Others)) ? (void)(*object = static_cast<Others*>(this)) : (void)0), ...);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) {
        if (!count || !iids) return E_INVALIDARG;
        constexpr ULONG kCount = 1 + sizeof...(Others);
        *iids = new (std::nothrow) IID[kCount]{__uuidof(Primary), __uuidof(Others)...};
        if (!*iids) return E_OUTOFMEMORY;
        *count = kCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) {
        if (!className) return E_INVALIDARG;
        const std::wstring name = ClassName();
        return WindowsCreateString(name.c_str(), static_cast<UINT32>(name.size()), className);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) {
        if (!trustLevel) return E_INVALIDARG;
        *trustLevel = BaseTrust;
        return S_OK;
    }

protected:
    Object() = default;
    virtual ~Object() = default;
    virtual std::wstring ClassName() const = 0;

private:
    std::atomic<ULONG> m_references{1};
};

// The factory of a static class: its statics interface, and IActivationFactory, which activates
// nothing.
template <class Statics>
class StaticClassFactory : public Object<Statics, IActivationFactory> {
public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (instance) *instance = nullptr;
        return E_NOTIMPL;
    }

protected:
    explicit StaticClassFactory(const wchar_t* className) : m_className(className) {}

private:
    std::wstring ClassName() const override { return m_className; }

    const wchar_t* const m_className;
};

// The folders tests set.
struct Settings {
    std::mutex lock;
    std::wstring localFolder;
    std::wstring packageFolder;
};
Settings& TheSettings();

// The static classes' factories; null for a class the stand-in does not know.
IInspectable* CreateThreadPoolFactory();
IInspectable* CreateApplicationDataFactory();
IInspectable* CreatePropertySetFactory();
IInspectable* CreatePropertyValueFactory();

// Clears the property sets' registration log and refusals.
void ResetPropertySets();

}  // namespace compat_winrt
