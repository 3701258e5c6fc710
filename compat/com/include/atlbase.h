#pragma once
// Stand-in for the COM class library's base header: the threading models that count references
// and the smart interface pointer CComPtr, in namespace ATL (made visible to unqualified use, as
// the product code expects, unless _ATL_NO_AUTOMATIC_NAMESPACE is defined).
#include <crtdbg.h>
#include <objbase.h>

#include <memory>
#include <mutex>

namespace ATL {

// A recursive lock; objects of the multi-threaded model carry one for their own use.
class CComAutoCriticalSection {
public:
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

private:
    std::recursive_mutex lock_;
};

// A lock that does nothing, for objects used from one thread only.
class CComFakeCriticalSection {
public:
    void Lock() {}
    void Unlock() {}
};

// Reference counts of objects used from any thread: interlocked operations.
class CComMultiThreadModel {
public:
    typedef CComAutoCriticalSection AutoCriticalSection;
    static ULONG WINAPI Increment(LONG* value) {
        return static_cast<ULONG>(__atomic_add_fetch(value, 1, __ATOMIC_ACQ_REL));
    }
    static ULONG WINAPI Decrement(LONG* value) {
        return static_cast<ULONG>(__atomic_sub_fetch(value, 1, __ATOMIC_ACQ_REL));
    }
};

// Reference counts of objects used from one thread only.
class CComSingleThreadModel {
public:
    typedef CComFakeCriticalSection AutoCriticalSection;
    static ULONG WINAPI Increment(LONG* value) { return static_cast<ULONG>(++*value); }
    static ULONG WINAPI Decrement(LONG* value) { return static_cast<ULONG>(--*value); }
};

typedef CComMultiThreadModel CComObjectThreadModel;

// Holds one reference to an interface: AddRef on taking a pointer, Release on letting it go.
// Misuse (taking the address of a non-empty pointer, calling through an empty one) raises a
// debug assertion, which logs and carries on.
template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(T* other) noexcept : p(other) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~CComPtr() {
        if (p) p->Release();
    }

    CComPtr& operator=(T* other) noexcept {
        if (p != other) {
            if (other) other->AddRef();
            T* old = p;
            p = other;
            if (old) old->Release();
        }
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept {
        if (this != std::addressof(other)) {  // operator& is the out-parameter form
            T* old = p;
            p = other.p;
            other.p = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const {
        _ASSERTE(p != nullptr);
        return *p;
    }
    T* operator->() const {
        _ASSERTE(p != nullptr);
        return p;
    }
    // For out parameters: the pointer must be empty, or its reference would be lost.
    T** operator&() {
        _ASSERTE(p == nullptr);
        return &p;
    }
    bool operator!() const noexcept { return p == nullptr; }

    // Lets the reference go and leaves the pointer empty.
    void Release() noexcept {
        T* old = p;
        if (old) {
            p = nullptr;
            old->Release();
        }
    }
    // Takes over a reference the caller owns (no AddRef); the old one is released.
    void Attach(T* other) noexcept {
        T* old = p;
        p = other;
        if (old && old != other) old->Release();
    }
    // Hands the reference to the caller and leaves the pointer empty.
    T* Detach() noexcept {
        T* object = p;
        p = nullptr;
        return object;
    }
    // A new reference for an out parameter; E_POINTER for null.
    HRESULT CopyTo(T** out) const noexcept {
        if (!out) return E_POINTER;
        *out = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const {
        _ASSERTE(p != nullptr);
        if (!out) return E_POINTER;
        if (!p) return E_POINTER;
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
    }

    T* p = nullptr;
};

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
