#pragma once
// Stand-in for the class library's aggregation support and class-id binding, beside the object
// wrapper of atlcom.h.
//
// Aggregation: an outer object creates the class inside itself and keeps the inner object's
// IUnknown. That IUnknown (CComAggObject) counts its own references and answers IUnknown with
// itself; every other face of the class (CComContainedObject) hands AddRef, Release and
// QueryInterface to the outer object, so that a host sees one object.
//
// Class-id binding: CComCoClass<Class, &CLSID_Class> gives the class GetObjectCLSID.
#include <atlcom.h>

#include <new>

namespace ATL {

// The class's faces inside an aggregate: IUnknown belongs to the outer object.
template <class Base>
class CComContainedObject : public Base {
public:
    typedef Base _BaseClass;

    explicit CComContainedObject(IUnknown* outer) : m_pOuterUnknown(outer) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return m_pOuterUnknown->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pOuterUnknown->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return m_pOuterUnknown->QueryInterface(riid, object);
    }

    IUnknown* GetControllingUnknown() const { return m_pOuterUnknown; }

private:
    IUnknown* const m_pOuterUnknown;  // not counted: the outer object owns the aggregate
};

// The aggregate's own, non-delegating IUnknown, which the outer object holds.
template <class Contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel> {
public:
    // Locks the library's module while it lives, as CComObject does.
    explicit CComAggObject(IUnknown* outer) : m_contained(outer) { AtlModuleLock(); }
    virtual ~CComAggObject() {
        // A FinalRelease that takes and drops a reference must not delete the object again.
        this->m_dwRef = -(0x7FFFFFFF / 2);
        m_contained.FinalRelease();
        AtlModuleUnlock();
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }
    // IUnknown gives this object; any other face comes from the class's map and counts on the
    // outer object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(riid, __uuidof(IUnknown))) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(riid, object);
    }

    // A new aggregate inside `outer` (which must not be null) with a reference count of 0, after
    // the class's FinalConstruct succeeded; otherwise nothing is left behind, *object is null and
    // the result is E_OUTOFMEMORY or FinalConstruct's. FinalConstruct runs with one extra
    // reference on the inner IUnknown.
    static HRESULT WINAPI CreateInstance(IUnknown* outer, CComAggObject<Contained>** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!outer) return E_INVALIDARG;
        CComAggObject<Contained>* created = nullptr;
        try {
            created = new CComAggObject<Contained>(outer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        created->InternalAddRef();
        HRESULT hr = created->m_contained.FinalConstruct();
        created->InternalRelease();
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        *object = created;
        return S_OK;
    }

    CComContainedObject<Contained> m_contained;
};

// Binds a class to its class identifier.
template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
};

}  // namespace ATL
