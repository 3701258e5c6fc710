// The observable property set. Changes happen under the set's lock; the change event is raised
// after the lock is released, on the changing thread, and every reference the set gives up (a
// replaced or removed value, a removed handler) is released outside the lock too, since a
// release may run a destructor that calls back into the set.
#include <compat_fork.h>
#include <compat_winrt.h>
#include <windows.foundation.collections.h>

#include <map>
#include <utility>
#include <vector>

#include "stand_in.h"

namespace compat_winrt {
namespace {

using namespace ABI::Windows::Foundation::Collections;
// Keeps values by text key and tells registered handlers about inserts, replacements and removals.
// Insert and Remove edit the map under m_lock and copy the handler list in the same locked step;
// once unlocked, they release the old value and give the copy to Raise, which calls the handlers
// with one shared ChangeArgs. add_MapChanged and remove_MapChanged edit the handler list and write
// the outcome to a process-wide log, which has a lock of its own. The code here takes the two
// locks one after the other, never nested, so they need no order between them.
typedef compat_winrt_collections::Map Map;
typedef compat_winrt_collections::ObservableMap ObservableMap;
typedef compat_winrt_collections::MapChangedEventArgs MapChangedEventArgs;
typedef compat_winrt_collections::MapChangedHandler MapChangedHandler;

// The log of registrations and the refusals, shared by every set.
struct Registrations {
    std::mutex lock;
    std::vector<compat_winrt_map_changed_entry> log;
    compat_failure_rule refusal;
};
Registrations& TheRegistrations() {
    static Registrations* registrations = new Registrations;  // never destroyed, like the pool's
    return *registrations;
}

COMPAT_FORK_GUARD(std::mutex, RegistrationsLock, &TheRegistrations().lock);

void Log(compat_winrt_map_changed_entry::Call call, const void* set, INT64 token, HRESULT result, size_t handlers) {
    Registrations& r = TheRegistrations();
    std::lock_guard<std::mutex> lock(r.lock);
    r.log.push_back({call, set, token, result, static_cast<UINT>(handlers)});
}

void ReleaseAll(const std::vector<IUnknown*>& objects) {
    for (IUnknown* object : objects) {
        if (object) object->Release();
    }
}

// The key's whole text: a key with a zero inside is not the key that ends at the zero.
std::wstring KeyText(HSTRING key) {
    UINT32 length = 0;
    const wchar_t* text = WindowsGetStringRawBuffer(key, &length);
    return std::wstring(text, length);
}

// Holds its own copies of the change and the key, both const, so a handler that takes a reference
// may read them later, without a lock and even after the set is gone.
class ChangeArgs : public Object<MapChangedEventArgs> {
public:
    ChangeArgs(CollectionChange change, std::wstring key) : m_change(change), m_key(std::move(key)) {}

    HRESULT STDMETHODCALLTYPE get_CollectionChange(CollectionChange* change) override {
        if (!change) return E_INVALIDARG;
        *change = m_change;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Key(HSTRING* key) override {
        if (!key) return E_INVALIDARG;
        // The length is passed along, so a key of 'a', zero, 'b' comes out with all three
        // characters. Each call makes a new string, which the caller must delete; an empty key
        // comes out as a null HSTRING.
        return WindowsCreateString(m_key.c_str(), static_cast<UINT32>(m_key.size()), key);
    }

private:
    std::wstring ClassName() const override {
        return L"Windows.Foundation.Collections.IMapChangedEventArgs`1<String>";
    }

    const CollectionChange m_change;
    const std::wstring m_key;
};

class PropertySet : public Object<IPropertySet, Map, ObservableMap> {
public:
    HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) override {
        if (!value) return E_INVALIDARG;
        *value = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_values.find(KeyText(key));
        if (found == m_values.end()) return E_BOUNDS;
        *value = found->second;
        // The reference is taken while m_lock is still held; otherwise a Remove on another thread
        // could release the last one between the find and this AddRef. A stored null is a valid
        // value and answers S_OK, while a missing key answers E_BOUNDS.
        if (*value) (*value)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(unsigned int* size) override {
        if (!size) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        *size = static_cast<unsigned int>(m_values.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) override {
        if (!found) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        *found = m_values.count(KeyText(key)) != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Insert(HSTRING key, IInspectable* value, boolean* replaced) override {
        if (!replaced) return E_INVALIDARG;
        const std::wstring name = KeyText(key);
        // Taken before the old value is given up, so inserting the very object already stored
        // under the key cannot destroy it: a count of 1 goes to 2 here and back to 1 at
        // previous->Release().
        if (value) value->AddRef();
        IInspectable* previous = nullptr;
        std::vector<IUnknown*> handlers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto found = m_values.find(name);
            *replaced = found != m_values.end();
            if (*replaced) {
                previous = found->second;
                found->second = value;
            } else {
                m_values.emplace(name, value);
            }
            // Copied under the same lock as the change: a handler registered after this point does
            // not hear of it, and one removed after this point is still called once more.
            handlers = Handlers();
        }
        if (previous) previous->Release();
        // The first Insert of a key raises ItemInserted with *replaced 0; a second one raises
        // ItemChanged with *replaced 1, even if the value is the same.
        Raise(handlers, *replaced ? CollectionChange_ItemChanged : CollectionChange_ItemInserted, name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Remove(HSTRING key) override {
        const std::wstring name = KeyText(key);
        IInspectable* previous = nullptr;
        std::vector<IUnknown*> handlers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto found = m_values.find(name);
            // Leaves before the handlers are copied, so a missing key raises no event and there
            // are no references to give back.
            if (found == m_values.end()) return E_BOUNDS;
            previous = found->second;
            m_values.erase(found);
            handlers = Handlers();
        }
        if (previous) previous->Release();
        Raise(handlers, CollectionChange_ItemRemoved, name);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE add_MapChanged(MapChangedHandler* handler, EventRegistrationToken* token) override {
        if (!handler || !token) return E_INVALIDARG;
        // Real tokens start at 1, so a refused caller that passes this 0 to remove_MapChanged
        // matches no handler.
        token->value = 0;
        HRESULT refusal = S_OK;
        {
            Registrations& r = TheRegistrations();
            std::lock_guard<std::mutex> lock(r.lock);
            // The answer counts only when Consume returns true; otherwise it is set back to S_OK
            // so that the registration goes ahead.
            if (!r.refusal.Consume(&refusal)) refusal = S_OK;
        }
        size_t count = 0;
        if (SUCCEEDED(refusal)) {
            handler->AddRef();
            std::lock_guard<std::mutex> lock(m_lock);
            // Tokens are not reused within a set: after adds 1 and 2 and the removal of 1, the
            // next add gets 3. A stale token therefore cannot remove a newer handler.
            token->value = ++m_lastToken;
            m_handlers.emplace_back(token->value, handler);
            count = m_handlers.size();
        } else {
            std::lock_guard<std::mutex> lock(m_lock);
            count = m_handlers.size();
        }
        Log(compat_winrt_map_changed_entry::ADD, Identity(), token->value, refusal, count);
        return refusal;
    }
    HRESULT STDMETHODCALLTYPE remove_MapChanged(EventRegistrationToken token) override {
        MapChangedHandler* removed = nullptr;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
                if (it->first == token.value) {
                    removed = it->second;
                    m_handlers.erase(it);
                    break;
                }
            }
            count = m_handlers.size();
        }
        // An unknown token is logged and answered with S_OK as well; the count is that of the
        // handlers left after the call.
        Log(compat_winrt_map_changed_entry::REMOVE, Identity(), token.value, S_OK, count);
        if (removed) removed->Release();
        return S_OK;
    }

private:
    ~PropertySet() override {
        // Runs from the last Release, when no caller holds a reference, so it takes no lock; it
        // raises no events. Values may be null, but handlers may not, since add_MapChanged turns
        // null away.
        for (auto& entry : m_values) {
            if (entry.second) entry.second->Release();
        }
        for (auto& entry : m_handlers) entry.second->Release();
    }

    std::wstring ClassName() const override { return L"Windows.Foundation.Collections.PropertySet"; }

    // The set's faces are separate base subobjects with different addresses. The log uses the one
    // that ActivateInstance hands out, so an entry can be matched to its set by pointer.
    const void* Identity() const { return static_cast<const IPropertySet*>(this); }

    // The handlers registered now, each with a reference for the time of one raise. Caller holds
    // m_lock.
    std::vector<IUnknown*> Handlers() {
        std::vector<IUnknown*> handlers;
        handlers.reserve(m_handlers.size());
        for (auto& entry : m_handlers) {
            entry.second->AddRef();
            handlers.push_back(entry.second);
        }
        return handlers;
    }

    // Calls each handler on this thread, then drops the references Handlers() took. The handlers'
    // answers are theirs: one failing handler does not keep the others from the change.
    void Raise(const std::vector<IUnknown*>& handlers, CollectionChange change, const std::wstring& key) {
        if (handlers.empty()) return;
        // Without memory for the arguments no handler is called, but the references from
        // Handlers() are still dropped below.
        auto* args = new (std::nothrow) ChangeArgs(change, key);
        if (args) {
            for (IUnknown* handler : handlers) {
                static_cast<MapChangedHandler*>(handler)->Invoke(static_cast<ObservableMap*>(this), args);
            }
            args->Release();
        }
        ReleaseAll(handlers);
    }

    std::mutex m_lock;
    // Each non-null value here owns one reference, taken in Insert and dropped on replacement,
    // removal or destruction.
    std::map<std::wstring, IInspectable*> m_values;
    std::vector<std::pair<INT64, MapChangedHandler*>> m_handlers;  // in registration order
    INT64 m_lastToken = 0;
};

class PropertySetFactory : public Object<IActivationFactory> {
public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_INVALIDARG;
        *instance = static_cast<IPropertySet*>(new (std::nothrow) PropertySet);
        return *instance ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::wstring ClassName() const override { return L"Windows.Foundation.Collections.PropertySet"; }
};

}  // namespace

// Existing sets keep their handlers and their token counters; just the shared log and the refusal
// rule start afresh.
void ResetPropertySets() {
    Registrations& r = TheRegistrations();
    std::lock_guard<std::mutex> lock(r.lock);
    r.log.clear();
    r.refusal = compat_failure_rule();
}

IInspectable* CreatePropertySetFactory() {
    return static_cast<IActivationFactory*>(new (std::nothrow) PropertySetFactory);
}

}  // namespace compat_winrt

std::vector<compat_winrt_map_changed_entry> compat_winrt_map_changed_log() {
    compat_winrt::Registrations& r = compat_winrt::TheRegistrations();
    std::lock_guard<std::mutex> lock(r.lock);
    // The copy is made before the guard unlocks, so a registration on another thread cannot change
    // the vector halfway through.
    return r.log;
}

void compat_winrt_fail_add_map_changed(const compat_failure_rule& rule) {
    compat_winrt::Registrations& r = compat_winrt::TheRegistrations();
    std::lock_guard<std::mutex> lock(r.lock);
    r.refusal = rule;
}
