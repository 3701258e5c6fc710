#pragma once
// Smart pointers over framework interfaces. A NEBRefPtr<T> is empty or owns exactly one
// reference to a T, which it gives back when destroyed or reassigned. Its querying constructors
// move between the interfaces of one object by QueryInterface, so code never casts between them.
// Not synchronised: one instance is used by one thread at a time.
#include <cstddef>
#include <exception>

#include "platform/interface.h"

namespace neb {

template <class T>
class NEBRefPtr {
public:
    NEBRefPtr() {}
    // The null literal; any value gives an empty pointer.
    NEBRefPtr(int) {}
    NEBRefPtr(std::nullptr_t) {}
    NEBRefPtr(T* p) : m_p(p) {
        if (m_p) m_p->Acquire();
    }
    NEBRefPtr(const NEBRefPtr& other) : m_p(other.m_p) {
        if (m_p) m_p->Acquire();
    }
    // Querying constructors: hold T of the same object as `p`, or nothing when the object has
    // no T. The query's code is not kept; callers test the result for emptiness.
    template <class U>
    NEBRefPtr(U* p) {
        Query(p);
    }
    template <class U>
    NEBRefPtr(const NEBRefPtr<U>& other) {
        Query(static_cast<U*>(other));
    }
    ~NEBRefPtr() {
        if (m_p) m_p->Release();
    }

    // Acquires the new pointer before releasing the old one, so assigning another face of an
    // object that only the old reference keeps alive is safe.
    NEBRefPtr& operator=(T* p) {
        if (p == m_p) return *this;
        if (p) p->Acquire();
        T* old = m_p;
        m_p = p;
        if (old) old->Release();
        return *this;
    }
    NEBRefPtr& operator=(const NEBRefPtr& other) { return *this = other.m_p; }
    // Converting assignment: holds T of the other's object afterwards, or nothing when the other
    // is empty or its object has no T. The query is made before the old reference is given
    // back, so an object that the old reference alone keeps alive cannot vanish under it.
    template <class U>
    NEBRefPtr& operator=(const NEBRefPtr<U>& other) {
        U* p = other;
        if (p && static_cast<const void*>(p) == static_cast<const void*>(m_p)) return *this;
        NEBRefPtr answer;
        answer.Query(p);
        T* old = m_p;
        m_p = answer.Detach();
        if (old) old->Release();
        return *this;
    }
    // Only 0 may be assigned: it releases and empties. Any other value is a programming error.
    NEBRefPtr& operator=(int value) {
        if (value != 0) std::terminate();
        Reset();
        return *this;
    }

    operator T*() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Only 0 may be compared with; any other value is a programming error.
    bool operator==(int value) const {
        if (value != 0) std::terminate();
        return m_p == nullptr;
    }
    bool operator!=(int value) const { return !(*this == value); }

    // The pointer must not be empty; an empty one ends the process before memory is touched.
    T* operator->() const {
        if (!m_p) std::terminate();
        return m_p;
    }

    // Hands the held reference to the caller and empties this pointer without releasing.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    // The out-parameter form: releases what is held, then lends the empty slot to a function
    // that stores a new, already acquired pointer in it; this pointer takes over that reference.
    T** operator&() {
        Reset();
        return &m_p;
    }

private:
    void Reset() {
        T* old = m_p;
        m_p = nullptr;
        if (old) old->Release();
    }

    // Fills the empty slot with the answer of `p`'s object to T's identifier, if any.
    template <class U>
    void Query(U* p) {
        if (!p) return;
        void* answer = nullptr;
        if (static_cast<NEBInterface*>(p)->QueryInterface(T::IID(), &answer) == NEB_OK)
            m_p = static_cast<T*>(answer);
    }

    T* m_p = nullptr;
};

// The form kept as an element of standard containers.
template <class T>
class NEBRefPtrAdapted : public NEBRefPtr<T> {
public:
    NEBRefPtrAdapted() {}
    NEBRefPtrAdapted(const NEBRefPtr<T>& p) : NEBRefPtr<T>(p) {}
    NEBRefPtrAdapted(const NEBRefPtrAdapted& other) : NEBRefPtr<T>(other) {}
    NEBRefPtrAdapted& operator=(const NEBRefPtrAdapted& other) {
        NEBRefPtr<T>::operator=(other);
        return *this;
    }
    ~NEBRefPtrAdapted() {}
};

}  // namespace neb
