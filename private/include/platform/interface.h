#pragma once
// The interface root of every framework object: reference counting and a query for the other
// interfaces of the same object by a text identifier.
//
// Counting rule: a new object's count is 0 and constructors never acquire; a creation function
// stores the object in its out-parameter and acquires once, so the caller owns one reference.
// Every reference is given back with exactly one Release; the Release that reaches 0 deletes.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/error.h"
#include "platform/os.h"

namespace neb {

// Interface identifiers. Each interface answers to its class name without namespace; the root
// answers to "NEBUnknown". The encoder edition spells identifiers as wide texts with a double
// quote at each end, so the identifier type and its literals are chosen here, once, by the
// build switch; interfaces declare theirs with NEB_DECLARE_IID and never spell the type.
#ifdef NEB_BUILD_ENCODER
typedef wchar_t NEBIIDChar;
#define NEB_IID_TEXT(name) L"\"" #name L"\""
#else
typedef char NEBIIDChar;
#define NEB_IID_TEXT(name) #name
#endif
typedef const NEBIIDChar* NEBIID;

// Exact, case-sensitive comparison of two identifiers.
inline bool nebIIDEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
inline bool nebIIDEqual(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

// Declares the static IID() of an interface inside its class body.
#define NEB_DECLARE_IID(name) \
    static ::neb::NEBIID IID() { return NEB_IID_TEXT(name); }

// The root. Every other interface derives from it as a virtual base, so an object that
// implements several interfaces holds one root part and one counter.
class NEBInterface {
public:
    NEBInterface() {}
    virtual ~NEBInterface() {}

    // Add or give back one reference; both return the new count.
    virtual int32_t Acquire() = 0;
    virtual int32_t Release() = 0;
#ifndef NEB_BUILD_ENCODER
    // The current count, read without synchronisation: it may be outdated at once. The encoder
    // library's root has no such operation: its implementation template adds one last.
    virtual int32_t GetRefCount() = 0;
#endif
    // On a match stores the asked-for interface of this object in *out, acquires once and
    // returns NEB_OK; otherwise returns NEB_NO_INTERFACE and leaves *out alone.
    virtual NEB_ERROR QueryInterface(NEBIID iid, void** out) = 0;

    NEB_DECLARE_IID(NEBUnknown)
};

// The one implementation of the root; concrete classes derive from it through their main
// interface T. Layers that add interfaces override QueryInterface, ask their base first and
// then try their own identifiers (see QueryInterfaceAs for storing a match).
template <class T>
class NEBInterfaceImpl : public T {
public:
    NEBInterfaceImpl() {}
    ~NEBInterfaceImpl() override {}

    int32_t Acquire() override { return neb_atomic_inc(&m_refCount); }

    int32_t Release() override {
        const int32_t count = neb_atomic_dec(&m_refCount);
        if (count == 0) delete this;
        return count;
    }

#ifndef NEB_BUILD_ENCODER
    int32_t GetRefCount() override { return __atomic_load_n(&m_refCount, __ATOMIC_RELAXED); }
#endif

    // Tries "NEBUnknown", then T's identifier. Null arguments are refused with
    // NEB_INVALID_POINTER rather than dereferenced.
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override {
        if (!iid || !out) return NEB_INVALID_POINTER;
        if (nebIIDEqual(iid, NEBInterface::IID()))
            return QueryInterfaceAs(static_cast<NEBInterface*>(this), out);
        if (nebIIDEqual(iid, T::IID())) return QueryInterfaceAs(static_cast<T*>(this), out);
        return NEB_NO_INTERFACE;
    }

#ifdef NEB_BUILD_ENCODER
    // The current count, read without synchronisation: it may be outdated at once. Declared
    // here, after T's own operations, so that it is the last slot of T's table.
    virtual int32_t GetRefCount() { return __atomic_load_n(&m_refCount, __ATOMIC_RELAXED); }
#endif

protected:
    // Stores one face of this object as the answer of a query and acquires once.
    template <class I>
    NEB_ERROR QueryInterfaceAs(I* face, void** out) {
        *out = face;
        this->Acquire();
        return NEB_OK;
    }

    int32_t m_refCount = 0;
};

}  // namespace neb
