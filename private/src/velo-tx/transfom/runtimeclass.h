#pragma once
// What makes a class of the Store edition a runtime class as well as a COM object: the
// IInspectable operations (its interface list, its runtime class name, base trust), agility (the
// free-threaded marshaler, aggregated, and the agile marker) and a weak-reference source.
//
//   class Thing : public NEBRuntimeClass<IThing> {
//       BEGIN_COM_MAP(Thing)
//       COM_INTERFACE_ENTRY(IThing)
//       NEB_RUNTIME_CLASS_ENTRIES()
//       END_COM_MAP()
//       HRESULT FinalConstruct() { return CreateMarshaler(); }
//   };
//
// Thread safety: everything here may be called from any thread. A weak reference resolves to
// the object only while a strong reference keeps it alive: once the count has reached zero it
// resolves to null, also while the object is still being destroyed.
#include <atlbase.h>
#include <atlcom.h>
#include <ftm.h>
#include <inspectable.h>
#include <weakreference.h>
#include <winstring.h>

#include <memory>
#include <mutex>
#include <new>

// The weak reference's link to its object, shared by the object and every weak reference.
struct NEBWeakAnchor {
    std::mutex lock;
    // Adds a strong reference unless the object is gone or on its way out; false then.
    bool (*tryAddRef)(void* object) = nullptr;
    void* object = nullptr;  // null once the object is destroyed
    IInspectable* inspectable = nullptr;
};

// Adds a reference to a count only from a value above zero: a count of zero means the object is
// being destroyed, and an ATL wrapper's destructor makes it negative.
inline bool NEBAddRefWhileAlive(LONG* count) {
    LONG seen = __atomic_load_n(count, __ATOMIC_ACQUIRE);
    while (seen > 0) {
        if (__atomic_compare_exchange_n(count, &seen, seen + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            return true;
        }
    }
    return false;
}

// A weak reference is an object of the library like any other: its code runs when the host
// releases it, so it keeps the module loaded (DllCanUnloadNow) while it lives, also after its
// object is gone.
class NEBWeakReference : public IWeakReference {
public:
    explicit NEBWeakReference(std::shared_ptr<NEBWeakAnchor> anchor) : m_anchor(std::move(anchor)) {
        ATL::AtlModuleLock();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, __uuidof(IUnknown)) && !IsEqualIID(iid, __uuidof(IWeakReference))) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IWeakReference*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ATL::CComMultiThreadModel::Increment(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = ATL::CComMultiThreadModel::Decrement(&m_references);
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        IInspectable* held = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_anchor->lock);
            if (m_anchor->object && m_anchor->tryAddRef(m_anchor->object)) held = m_anchor->inspectable;
        }
        if (!held) return S_OK;
        const HRESULT hr = held->QueryInterface(iid, reinterpret_cast<void**>(object));
        held->Release();
        return hr;
    }

private:
    virtual ~NEBWeakReference() {
        // The anchor goes first: the object may be gone, and the anchor's last holder frees it.
        m_anchor.reset();
        ATL::AtlModuleUnlock();
    }

    std::shared_ptr<NEBWeakAnchor> m_anchor;
    LONG m_references = 1;
};

template <class Interface>
class NEBRuntimeClass : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                        public Interface,
                        public IAgileObject,
                        public IWeakReferenceSource {
public:
    // GetIids names the class's own interface.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (!count || !iids) return E_INVALIDARG;
        *iids = new (std::nothrow) IID[1]{__uuidof(Interface)};
        if (!*iids) return E_OUTOFMEMORY;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) override {
        if (!className) return E_INVALIDARG;
        UINT32 length = 0;
        while (m_className[length]) ++length;
        return WindowsCreateString(m_className, length, className);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) override {
        if (!trustLevel) return E_INVALIDARG;
        *trustLevel = BaseTrust;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weakReference) override {
        if (!weakReference) return E_INVALIDARG;
        *weakReference = new (std::nothrow) NEBWeakReference(m_anchor);
        return *weakReference ? S_OK : E_OUTOFMEMORY;
    }

    // The marshaler's own IUnknown, or null before CreateMarshaler succeeded.
    IUnknown* Marshaler() const { return m_marshaler; }

protected:
    explicit NEBRuntimeClass(const wchar_t* className) : m_className(className), m_anchor(new NEBWeakAnchor) {
        m_anchor->tryAddRef = &TryAddRef;
        m_anchor->object = this;
        m_anchor->inspectable = static_cast<IInspectable*>(static_cast<Interface*>(this));
    }
    virtual ~NEBRuntimeClass() {
        std::lock_guard<std::mutex> guard(m_anchor->lock);
        m_anchor->object = nullptr;
        m_anchor->inspectable = nullptr;
    }

    // Aggregates the free-threaded marshaler; for FinalConstruct. The marshaler holds no
    // reference on this object, as an aggregated object must not.
    HRESULT CreateMarshaler() {
        return CoCreateFreeThreadedMarshaler(static_cast<IInspectable*>(static_cast<Interface*>(this)), &m_marshaler);
    }

private:
    static bool TryAddRef(void* object) { return NEBAddRefWhileAlive(&static_cast<NEBRuntimeClass*>(object)->m_dwRef); }

    const wchar_t* const m_className;
    std::shared_ptr<NEBWeakAnchor> m_anchor;
    ATL::CComPtr<IUnknown> m_marshaler;
};

// The entries of a runtime class's COM map after its own interface: IInspectable, the agile
// marker, the weak-reference source and the marshaler's IMarshal.
#define NEB_RUNTIME_CLASS_ENTRIES()                                                               \
    COM_INTERFACE_ENTRY(IInspectable)                                                             \
    COM_INTERFACE_ENTRY(IAgileObject)                                                             \
    COM_INTERFACE_ENTRY(IWeakReferenceSource)                                                     \
    if (!compatFound && IsEqualIID(compatIid, __uuidof(IMarshal)) && this->Marshaler()) {         \
        return this->Marshaler()->QueryInterface(compatIid, compatObject);                        \
    }
