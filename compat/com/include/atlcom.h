#pragma once
// Stand-in for the COM class library's object header: the object root (reference count,
// final construction and release, object lock), the object wrapper that gives a class its
// IUnknown, and the interface map that answers QueryInterface. Aggregation and class factories
// are not offered.
//
// A class derives from CComObjectRootEx<model> and its interfaces, lists them between
// BEGIN_COM_MAP and END_COM_MAP (the first entry also answers IUnknown) and is created with
// CComObject<Class>::CreateInstance.
#include <atlbase.h>
#include <atlcoremodule.h>

#include <new>

namespace ATL {

template <class ThreadModel>
class CComObjectRootEx {
public:
    typedef ThreadModel _ThreadModel;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }

    // Second-stage construction, which may fail; the class hides these with its own.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // The object's own lock (recursive under the multi-threaded model).
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

protected:
    LONG m_dwRef = 0;

private:
    typename ThreadModel::AutoCriticalSection m_critsec;
};

typedef CComObjectRootEx<CComObjectThreadModel> CComObjectRoot;

// The creatable form of a class: IUnknown over the root's count and the class's interface map.
// Each one locks the library's module while it lives.
template <class Base>
class CComObject : public Base {
public:
    typedef Base _BaseClass;

    CComObject() { AtlModuleLock(); }
    virtual ~CComObject() {
        // A FinalRelease that takes and drops a reference must not delete the object again.
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
        AtlModuleUnlock();
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return this->_InternalQueryInterface(riid, object);
    }

    // A new object with a reference count of 0, after FinalConstruct succeeded. FinalConstruct
    // runs with one extra reference, so that it may hand out and drop references to the object
    // itself. When construction or FinalConstruct fails the object is destroyed again (its
    // FinalRelease runs) and nothing is left behind: E_OUTOFMEMORY when it cannot be allocated,
    // else FinalConstruct's result; *object is null then.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        CComObject<Base>* created = nullptr;
        try {
            created = new CComObject<Base>();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        created->InternalAddRef();
        HRESULT hr = created->FinalConstruct();
        created->InternalRelease();
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        *object = created;
        return S_OK;
    }
};

}  // namespace ATL

// ---- interface map ----------------------------------------------------------------------------
// Expands to _InternalQueryInterface: E_POINTER for a null out pointer; the face of the first
// matching entry with a new reference; IUnknown gives the first entry's face; E_NOINTERFACE
// (and null) for anything else.
#define BEGIN_COM_MAP(Class)                                               \
public:                                                                    \
    HRESULT _InternalQueryInterface(REFIID compatIid, void** compatObject) { \
        if (!compatObject) return E_POINTER;                               \
        *compatObject = nullptr;                                           \
        IUnknown* compatFirst = nullptr;                                   \
        IUnknown* compatFound = nullptr;

// An entry whose face is reached through another base (for an interface inherited twice).
#define COM_INTERFACE_ENTRY2(I, Via)                                          \
    {                                                                         \
        IUnknown* compatFace = static_cast<I*>(static_cast<Via*>(this));      \
        if (!compatFirst) compatFirst = compatFace;                           \
        if (!compatFound && IsEqualIID(compatIid, __uuidof(I))) compatFound = compatFace; \
    }

#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY2(I, I)

#define END_COM_MAP()                                                          \
    if (!compatFound && IsEqualIID(compatIid, __uuidof(IUnknown))) compatFound = compatFirst; \
    if (!compatFound) return E_NOINTERFACE;                                    \
    compatFound->AddRef();                                                     \
    *compatObject = compatFound;                                               \
    return S_OK;                                                               \
    }

// Our CreateInstance always guards FinalConstruct with an extra reference.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()
