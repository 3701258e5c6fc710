#pragma once
// Named properties of framework objects: NEBPropertyStorage is the interface of a named set of
// variants, NEBPropertyStorageListener hears of changes, NEBPropertyStorageImpl implements both
// the values and the listener registry, and NEBPropertyStorageImpl_T<Base> joins it to a
// reference-counted interface implementation so that a class becomes a storage by deriving from
// it. The storage with described and validated properties is in propertyinfo.h.
//
// Names are wide texts compared case-sensitively, code unit by code unit ("A" and "a" are two
// properties).
//
// Threads: a host may set properties while a connector thread reads them for the next frame.
// The values have a lock of their own, held for a lookup and the copy of a value and never while
// an owner, listener or destination is called; a reader always gets its own copy. The listener
// set has a re-entrant lock, held while listeners are told.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/neb_export.h"
#include "platform/refptr.h"
#include "platform/sync.h"
#include "platform/variant.h"

namespace neb {

// Hears of property changes. Not reference-counted: a storage keeps the bare pointer and never
// deletes it, so a listener unregisters itself before it goes away.
class NEB_API NEBPropertyStorageListener {
public:
    // Runs on the thread that changed the property, while the storage's listener lock is held:
    // it may register or unregister listeners of that storage (itself included), but must not
    // wait for another thread that needs the same storage's listeners.
    virtual void OnPropertyChanged(const wchar_t* name) = 0;
    virtual ~NEBPropertyStorageListener() {}
};

// An object that makes an independent copy of itself (buffers are clonable). A deep AddTo
// stores a clone of such a property value instead of sharing it.
class NEB_API NEBClonable : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBClonable)
    // Stores the copy with one reference, owned by the caller, in *clone.
    virtual NEB_ERROR Clone(NEBClonable** clone) = 0;
};

// Reads a property value into the caller's type for NEBPropertyStorage::GetProperty<T>. A value
// of another type is converted through the variant's conversions; one that does not convert
// gives false, 0 or 0.0.
inline void NEBPropertyValueFrom(const NEBVariant& value, NEBVariant* out) { *out = value; }
inline void NEBPropertyValueFrom(const NEBVariant& value, bool* out) { *out = static_cast<bool>(value); }
inline void NEBPropertyValueFrom(const NEBVariant& value, int32_t* out) { *out = static_cast<int32_t>(value); }
inline void NEBPropertyValueFrom(const NEBVariant& value, uint32_t* out) { *out = static_cast<uint32_t>(value); }
inline void NEBPropertyValueFrom(const NEBVariant& value, double* out) { *out = static_cast<double>(value); }
inline void NEBPropertyValueFrom(const NEBVariant& value, float* out) {
    *out = static_cast<float>(static_cast<double>(value));
}
inline void NEBPropertyValueFrom(const NEBVariant& value, int64_t* out) {
    if (value.type == NEB_VARIANT_INT64) {
        *out = value.int64Val;
        return;
    }
    NEBVariant converted;
    *out = NEBVariantChangeType(&converted, &value, NEB_VARIANT_INT64) == NEB_OK ? converted.int64Val : 0;
}
// The held interface, acquired once for the caller; null for a value of any other type.
inline void NEBPropertyValueFrom(const NEBVariant& value, NEBInterface** out) {
    NEBInterface* held = value;
    if (held) held->Acquire();
    *out = held;
}
// Enumerations are kept as integers.
template <class E, class = std::enable_if_t<std::is_enum<E>::value>>
inline void NEBPropertyValueFrom(const NEBVariant& value, E* out) {
    *out = static_cast<E>(static_cast<int32_t>(value));
}

class NEB_API NEBPropertyStorage : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPropertyStorage)

    // Stores a copy of `value` under `name`, replacing a former value, then tells the owner and
    // the listeners. The caller keeps ownership of `value` (it is copied, never cleared).
    virtual NEB_ERROR SetProperty(const wchar_t* name, NEBVARIANT value) = 0;
    // Copies the value into *value, which must be initialised (its former content is cleared).
    // An absent name gives NEB_NOT_FOUND and leaves *value untouched.
    virtual NEB_ERROR GetProperty(const wchar_t* name, NEBVARIANT* value) = 0;
    virtual bool HasProperty(const wchar_t* name) = 0;
    virtual int32_t GetPropertyCount() = 0;
    // Removes every value; listeners are not told.
    virtual NEB_ERROR Clear() = 0;
    // Copies every value into `destination` through its SetProperty. Without `overwrite`, names
    // the destination already has keep their values. With `deep`, a value that is clonable is
    // cloned; otherwise interface values are shared (one more reference).
    virtual NEB_ERROR AddTo(NEBPropertyStorage* destination, bool overwrite, bool deep) = 0;
    // Empties `destination`, then adds every value to it. Onto itself: NEB_OK, nothing changes.
    virtual NEB_ERROR CopyTo(NEBPropertyStorage* destination, bool deep) = 0;
    // Each listener is registered at most once; unregistering removes it whatever the number of
    // registrations.
    virtual void RegisterListener(NEBPropertyStorageListener* listener) = 0;
    virtual void UnregisterListener(NEBPropertyStorageListener* listener) = 0;

    // Typed reads: bool, int32_t, uint32_t, int64_t, float, double, enumerations, NEBVariant and
    // NEBInterface* (acquired once when not null; the caller releases it). *out is written only
    // when the read succeeds; otherwise the storage's code is returned.
    template <class T>
    NEB_ERROR GetProperty(const wchar_t* name, T* out) {
        if (!out) return NEB_INVALID_POINTER;
        NEBVariant value;
        const NEB_ERROR err = GetProperty(name, static_cast<NEBVARIANT*>(&value));
        if (err != NEB_OK) return err;
        NEBPropertyValueFrom(value, out);
        return NEB_OK;
    }
    // Typed writes through the variant's constructors (a 32-bit integer is stored as int64, a
    // smart pointer as its interface).
    template <class T>
    NEB_ERROR SetProperty(const wchar_t* name, const T& value) {
        const NEBVariant variant(value);
        return SetProperty(name, static_cast<const NEBVARIANT&>(variant));
    }
};

// What both storage implementations keep: the values and the listener set with its lock, and
// the steps they share. Not an interface; its owners forward to it.
class NEB_API NEBPropertyValues {
public:
    typedef std::map<neb_wstring, NEBVariant, std::less<>,
                     neb_allocator<std::pair<const neb_wstring, NEBVariant>>>
        Map;

    // `scope`: the trace scope of the owner (a static text). AddTo's plain copy of a value that
    // the destination refuses traces `copyFailure` and stops, unless `skipRefused` is set and
    // the refusal is NEB_INVALID_PARAM: then the value is left out and the copy goes on.
    NEBPropertyValues(const wchar_t* scope, bool skipRefused, const wchar_t* copyFailure);
    // Releases the values while the listener set and its lock still exist.
    ~NEBPropertyValues();
    NEBPropertyValues(const NEBPropertyValues&) = delete;
    NEBPropertyValues& operator=(const NEBPropertyValues&) = delete;

    // Whether a value is stored under `name`.
    bool Contains(const wchar_t* name) const;
    // Copies the stored value into *value; NEB_NOT_FOUND (untouched) when there is none.
    NEB_ERROR Get(const wchar_t* name, NEBVARIANT* value) const;
    // Stores a copy of `value`. When the copy fails its code is returned and the former value
    // (or absence) of the name stays.
    NEB_ERROR Store(const wchar_t* name, const NEBVARIANT& value);
    // Stores `value` itself; `value` is left with the former value, or empty.
    NEB_ERROR Adopt(const wchar_t* name, NEBVariant& value);
    int32_t Count() const;
    // The values are taken out of the map before they are released: the last release of a held
    // object may call back into this storage (an object kept here that listens to it
    // unregisters as it goes), and then finds an empty storage, never a half-cleared one.
    void Clear();

    // AddTo and CopyTo of the owner `self`.
    NEB_ERROR AddTo(NEBPropertyStorage* self, NEBPropertyStorage* destination, bool overwrite,
                    bool deep);
    NEB_ERROR CopyTo(NEBPropertyStorage* self, NEBPropertyStorage* destination, bool deep);

    void RegisterListener(NEBPropertyStorageListener* listener);
    void UnregisterListener(NEBPropertyStorageListener* listener);
    // Tells every listener registered when it starts and still registered when its turn comes,
    // so a listener may unregister itself or another one from its notification.
    void NotifyListeners(const wchar_t* name);

private:
    // The two ways AddTo copies one value: a clone of it, or the value itself.
    NEB_ERROR AddClone(NEBClonable* value, const wchar_t* name, NEBPropertyStorage* destination);
    NEB_ERROR AddCopy(const NEBVARIANT& value, const wchar_t* name,
                      NEBPropertyStorage* destination);

    const wchar_t* m_scope;
    bool m_skipRefused;
    const wchar_t* m_copyFailure;
    mutable std::mutex m_valuesLock;  // guards m_values; taken after m_listenersLock, if at all
    Map m_values;
    NEBCriticalSection m_listenersLock;
    std::set<NEBPropertyStorageListener*, std::less<NEBPropertyStorageListener*>,
             neb_allocator<NEBPropertyStorageListener*>>
        m_listeners;
};

// The storage of plain properties. Leaves the reference counting to NEBPropertyStorageImpl_T.
class NEB_API NEBPropertyStorageImpl : public virtual NEBPropertyStorage {
public:
    using NEBPropertyStorage::GetProperty;
    using NEBPropertyStorage::SetProperty;

    NEBPropertyStorageImpl();
    ~NEBPropertyStorageImpl() override;

    // A failed copy of the value (a text that cannot be allocated, a record of unknown type)
    // returns its code; the former value stays and nobody is told.
    NEB_ERROR SetProperty(const wchar_t* name, NEBVARIANT value) override;
    NEB_ERROR GetProperty(const wchar_t* name, NEBVARIANT* value) override;
    bool HasProperty(const wchar_t* name) override;
    int32_t GetPropertyCount() override;
    NEB_ERROR Clear() override;
    // AddTo onto this same storage returns NEB_OK and changes nothing.
    NEB_ERROR AddTo(NEBPropertyStorage* destination, bool overwrite, bool deep) override;
    NEB_ERROR CopyTo(NEBPropertyStorage* destination, bool deep) override;
    void RegisterListener(NEBPropertyStorageListener* listener) override;
    void UnregisterListener(NEBPropertyStorageListener* listener) override;

    // Answers "NEBPropertyStorage" only.
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // Hook for derived classes to react to their own property changes; runs before the
    // listeners are told. Does nothing here.
    virtual void OnPropertyChanged(const wchar_t* name);
    virtual void NotifyListeners(const wchar_t* name);

private:
    NEBPropertyValues m_values;
};

// Makes Base (a NEBInterfaceImpl<T>) a property storage.
template <class Base>
class NEBPropertyStorageImpl_T : public Base, public NEBPropertyStorageImpl {
public:
    NEBPropertyStorageImpl_T() {}
    ~NEBPropertyStorageImpl_T() override {}

    // Base's identifiers first, then "NEBPropertyStorage".
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override {
        const NEB_ERROR err = Base::QueryInterface(iid, out);
        if (err != NEB_NO_INTERFACE) return err;
        return NEBPropertyStorageImpl::QueryInterface(iid, out);
    }
};

}  // namespace neb
