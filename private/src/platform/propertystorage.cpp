#include "platform/propertystorage.h"

#include <windows.h>

#include <utility>

#include "platform/trace.h"

namespace neb {

// ---- NEBPropertyValues ---------------------------------------------------------------------

NEBPropertyValues::NEBPropertyValues(const wchar_t* scope, bool skipRefused,
                                     const wchar_t* copyFailure)
    : m_scope(scope), m_skipRefused(skipRefused), m_copyFailure(copyFailure) {}

NEBPropertyValues::~NEBPropertyValues() { Clear(); }

void NEBPropertyValues::Clear() {
    Map released;
    {
        std::lock_guard<std::mutex> lock(m_valuesLock);
        released.swap(m_values);
    }
}

bool NEBPropertyValues::Contains(const wchar_t* name) const {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(m_valuesLock);
    return m_values.find(name) != m_values.end();
}

int32_t NEBPropertyValues::Count() const {
    std::lock_guard<std::mutex> lock(m_valuesLock);
    return static_cast<int32_t>(m_values.size());
}

NEB_ERROR NEBPropertyValues::Get(const wchar_t* name, NEBVARIANT* value) const {
    NEB_CHECK_CONDITION(name && value, NEB_INVALID_POINTER, m_scope,
                        L"GetProperty() - Invalid Param");
    // The copy is taken under the lock, so a writer can neither tear it nor free what it holds;
    // the caller's former value is released after the lock.
    NEBVariant copy;
    {
        std::lock_guard<std::mutex> lock(m_valuesLock);
        const auto it = m_values.find(name);
        if (it == m_values.end()) return NEB_NOT_FOUND;
        const NEB_ERROR err = NEBVariantCopy(&copy, &it->second);
        if (err != NEB_OK) return err;
    }
    std::swap(*value, static_cast<NEBVARIANT&>(copy));
    return NEB_OK;
}

NEB_ERROR NEBPropertyValues::Store(const wchar_t* name, const NEBVARIANT& value) {
    // The copy is made apart from the map so that a failed one leaves the entry as it was.
    NEBVariant copy;
    const NEB_ERROR err = NEBVariantCopy(&copy, &value);
    NEBVariantCheckResult(err);
    if (err != NEB_OK) return err;
    return Adopt(name, copy);
}

NEB_ERROR NEBPropertyValues::Adopt(const wchar_t* name, NEBVariant& value) {
    NEB_CHECK_CONDITION(name != nullptr, NEB_INVALID_POINTER, m_scope,
                        L"SetProperty() - Invalid Param");
    // The records trade places: the new value is in place before the former one (perhaps the
    // last reference to an object) is given back by the caller's variant, outside the lock.
    std::lock_guard<std::mutex> lock(m_valuesLock);
    auto it = m_values.find(name);
    if (it == m_values.end()) it = m_values.try_emplace(neb_wstring(name)).first;
    std::swap(static_cast<NEBVARIANT&>(it->second), static_cast<NEBVARIANT&>(value));
    return NEB_OK;
}

NEB_ERROR NEBPropertyValues::AddTo(NEBPropertyStorage* self, NEBPropertyStorage* destination,
                                   bool overwrite, bool deep) {
    NEB_CHECK_CONDITION(destination != nullptr, NEB_INVALID_PARAM, m_scope,
                        L"CopyTo() - Invalid Param");
    // Adding a storage to itself would only replace every value by a copy of itself (or by a
    // clone) and tell the listeners so.
    if (destination == self) return NEB_OK;

    // The destination's listeners run inside the loop and may change this storage (and another
    // thread may), so each entry is copied out under the lock and the next one is looked up by
    // name rather than kept as an iterator.
    neb_wstring name;
    bool first = true;
    for (;;) {
        NEBVariant value;
        {
            std::lock_guard<std::mutex> lock(m_valuesLock);
            const auto it = first ? m_values.begin() : m_values.upper_bound(name);
            if (it == m_values.end()) return NEB_OK;
            name = it->first;
            const NEB_ERROR err = NEBVariantCopy(&value, &it->second);
            if (err != NEB_OK) return err;
        }
        first = false;
        if (!overwrite && destination->HasProperty(name.c_str())) continue;
        const NEBRefPtr<NEBClonable> clonable(
            deep && value.type == NEB_VARIANT_INTERFACE ? value.interfaceVal : nullptr);
        const NEB_ERROR err = clonable ? AddClone(clonable, name.c_str(), destination)
                                       : AddCopy(value, name.c_str(), destination);
        if (err != NEB_OK) return err;
    }
}

NEB_ERROR NEBPropertyValues::AddClone(NEBClonable* value, const wchar_t* name,
                                      NEBPropertyStorage* destination) {
    NEBRefPtr<NEBClonable> clone;
    NEB_CHECK_RESULT(value->Clone(&clone), m_scope, L"AddTo() - failed to duplicate buffer=%s",
                     name);
    const NEBVariant cloneValue(static_cast<NEBInterface*>(clone));
    const NEB_ERROR err = destination->SetProperty(name, static_cast<const NEBVARIANT&>(cloneValue));
    if (err == NEB_OK || err == NEB_REPEAT) return NEB_OK;
    nebTrace(0, m_scope, L"AddTo() - failed to copy property=%s", name);
    return err;
}

NEB_ERROR NEBPropertyValues::AddCopy(const NEBVARIANT& value, const wchar_t* name,
                                     NEBPropertyStorage* destination) {
    const NEB_ERROR err = destination->SetProperty(name, value);
    if (err == NEB_OK || err == NEB_REPEAT) return NEB_OK;
    if (m_skipRefused && err == NEB_INVALID_PARAM) return NEB_OK;
    nebTrace(0, m_scope, m_copyFailure, name);
    return err;
}

NEB_ERROR NEBPropertyValues::CopyTo(NEBPropertyStorage* self, NEBPropertyStorage* destination,
                                    bool deep) {
    NEB_CHECK_CONDITION(destination != nullptr, NEB_INVALID_PARAM, m_scope,
                        L"CopyTo() - Invalid Param");
    if (destination == self) return NEB_OK;
    destination->Clear();
    return self->AddTo(destination, true, deep);
}

void NEBPropertyValues::RegisterListener(NEBPropertyStorageListener* listener) {
    if (!listener) return;
    NEBLock lock(&m_listenersLock, INFINITE);
    m_listeners.insert(listener);
}

void NEBPropertyValues::UnregisterListener(NEBPropertyStorageListener* listener) {
    NEBLock lock(&m_listenersLock, INFINITE);
    m_listeners.erase(listener);
}

void NEBPropertyValues::NotifyListeners(const wchar_t* name) {
    NEBLock lock(&m_listenersLock, INFINITE);
    if (m_listeners.empty()) return;
    // A listener may unregister itself or another one (and that one may then be gone), or
    // register a new one: the round covers the listeners registered at its start, each one
    // only while it is still registered.
    const neb_vector<NEBPropertyStorageListener*> round(m_listeners.begin(), m_listeners.end());
    for (NEBPropertyStorageListener* listener : round)
        if (m_listeners.count(listener)) listener->OnPropertyChanged(name);
}

// ---- NEBPropertyStorageImpl ----------------------------------------------------------------

NEBPropertyStorageImpl::NEBPropertyStorageImpl()
    : m_values(L"NEBPropertyStorageImpl", false, L"CopyTo() - failed to copy property=%s") {}

NEBPropertyStorageImpl::~NEBPropertyStorageImpl() {}

NEB_ERROR NEBPropertyStorageImpl::SetProperty(const wchar_t* name, NEBVARIANT value) {
    const NEB_ERROR err = m_values.Store(name, value);
    if (err != NEB_OK) return err;
    OnPropertyChanged(name);
    NotifyListeners(name);
    return NEB_OK;
}

NEB_ERROR NEBPropertyStorageImpl::GetProperty(const wchar_t* name, NEBVARIANT* value) {
    return m_values.Get(name, value);
}

bool NEBPropertyStorageImpl::HasProperty(const wchar_t* name) { return m_values.Contains(name); }

int32_t NEBPropertyStorageImpl::GetPropertyCount() { return m_values.Count(); }

NEB_ERROR NEBPropertyStorageImpl::Clear() {
    m_values.Clear();
    return NEB_OK;
}

NEB_ERROR NEBPropertyStorageImpl::AddTo(NEBPropertyStorage* destination, bool overwrite, bool deep) {
    return m_values.AddTo(this, destination, overwrite, deep);
}

NEB_ERROR NEBPropertyStorageImpl::CopyTo(NEBPropertyStorage* destination, bool deep) {
    return m_values.CopyTo(this, destination, deep);
}

void NEBPropertyStorageImpl::RegisterListener(NEBPropertyStorageListener* listener) {
    m_values.RegisterListener(listener);
}

void NEBPropertyStorageImpl::UnregisterListener(NEBPropertyStorageListener* listener) {
    m_values.UnregisterListener(listener);
}

NEB_ERROR NEBPropertyStorageImpl::QueryInterface(NEBIID iid, void** out) {
    if (!iid || !out) return NEB_INVALID_POINTER;
    if (!nebIIDEqual(iid, NEBPropertyStorage::IID())) return NEB_NO_INTERFACE;
    *out = static_cast<NEBPropertyStorage*>(this);
    Acquire();
    return NEB_OK;
}

void NEBPropertyStorageImpl::OnPropertyChanged(const wchar_t*) {}

void NEBPropertyStorageImpl::NotifyListeners(const wchar_t* name) { m_values.NotifyListeners(name); }

}  // namespace neb
