// The attribute store and the plain attribute object of MFCreateAttributes.
#include "attributes.h"

#include <cwchar>

namespace compat_mf {

// Holds the store's lock for one call; recursive for the thread that holds LockStore.
class AttributeStore::Guard {
public:
    // Waits in Enter until the store is free or already held by this thread. The destructor gives
    // the hold back on every return path, which lets the methods below return early.
    explicit Guard(AttributeStore& store) : m_store(store) { m_store.Enter(); }
    ~Guard() { m_store.Leave(); }

private:
    AttributeStore& m_store;
};

// Takes no lock, so no other thread may still be using the store. PropVariantClear frees the
// strings, GUIDs and blobs the items own and releases their interfaces.
AttributeStore::~AttributeStore() {
    for (Item& item : m_items) PropVariantClear(&item.value);
}

// Builds a recursive lock from a plain mutex, an owner and a depth. m_mutex is held only while
// these two change, not while the store is in use. Example: LockStore brings the depth to 1, a
// SetUINT32 by the same thread raises it to 2 and drops it back to 1, and UnlockStore brings it to
// 0.
void AttributeStore::Enter() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    // The wait releases m_mutex while sleeping, so the owner can get into Leave. A thread that
    // already owns the store passes at once instead of waiting for itself.
    m_free.wait(lock, [&] { return m_depth == 0 || m_owner == self; });
    m_owner = self;
    ++m_depth;
}

// The caller must hold the store: m_depth is unsigned and would wrap if lowered from 0.
void AttributeStore::Leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_depth == 0) {
        // Clearing the owner and waking the waiters happen only when the outermost hold ends. Of
        // the threads woken, one takes the store and the others go back to waiting.
        m_owner = std::thread::id();
        m_free.notify_all();
    }
}

// Leaves the store held after returning, so each successful call needs one UnlockStore from the
// same thread.
HRESULT AttributeStore::LockStore() {
    Enter();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore() {
    {
        // The check has its own scope because Leave locks m_mutex again, and std::mutex can't be
        // locked twice by one thread. In between, no other thread can change the hold, as Enter
        // keeps them waiting while this thread is the owner.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the holder may unlock; anything else would release another thread's lock.
        if (m_depth == 0 || m_owner != std::this_thread::get_id()) return E_UNEXPECTED;
    }
    Leave();
    return S_OK;
}

// Linear search. Store keeps keys unique, so the first match is the only one. The pointer goes
// stale once m_items grows or loses an item.
AttributeStore::Item* AttributeStore::Find(REFGUID key) {
    for (Item& item : m_items)
        if (IsEqualGUID(item.key, key)) return &item;
    return nullptr;
}

// Hands out a pointer into the store, not a copy, so callers must finish with it before their
// Guard ends. Nothing is converted: asking for VT_UI8 where a VT_UI4 is stored gives
// MF_E_INVALIDTYPE. On failure the output stays untouched.
HRESULT AttributeStore::Typed(REFGUID key, VARTYPE type, const PROPVARIANT** value) {
    const Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != type) return MF_E_INVALIDTYPE;
    *value = &item->value;
    return S_OK;
}

// Gatekeeper for Store. Since other kinds, VT_EMPTY included, never get in, the typed getters and
// SameValue need to know just these seven.
static bool StorableType(VARTYPE type) {
    switch (type) {
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_VECTOR | VT_UI1:
    case VT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

bool SameValue(const PROPVARIANT& a, const PROPVARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_UI4:
        return a.ulVal == b.ulVal;
    case VT_UI8:
        return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_CLSID:
        // Two null pointers count as equal, and a null never equals a real GUID. The string case
        // below follows the same pattern.
        return a.puuid && b.puuid ? IsEqualGUID(*a.puuid, *b.puuid) : a.puuid == b.puuid;
    case VT_LPWSTR:
        return a.pwszVal && b.pwszVal ? std::wcscmp(a.pwszVal, b.pwszVal) == 0 : a.pwszVal == b.pwszVal;
    case VT_VECTOR | VT_UI1:
        // Sizes are compared first so that memcmp can't run past the shorter blob. Empty blobs
        // skip it because their pointer may be null.
        return a.caub.cElems == b.caub.cElems &&
               (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN:
        return a.punkVal == b.punkVal;
    default:
        return false;
    }
}

// All setters end here. The copy is made before the lock is taken and before the old value is
// cleared, so a failed copy leaves the stored item as it was.
HRESULT AttributeStore::Store(REFGUID key, const PROPVARIANT& value) {
    if (!StorableType(value.vt)) return MF_E_INVALIDTYPE;
    PROPVARIANT copy;
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    Guard guard(*this);
    if (Item* item = Find(key)) {
        // The old value has to be cleared before it is overwritten, or its memory or interface
        // reference would leak. Overwriting in place keeps the item's index.
        PropVariantClear(&item->value);
        item->value = copy;
    } else {
        m_items.push_back(Item{key, copy});
    }
    return S_OK;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) {
    Guard guard(*this);
    const Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    // With a null value pointer the call is just a test for the key. Otherwise the caller gets its
    // own copy and must clear it.
    return value ? PropVariantCopy(value, &item->value) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
    if (!type) return E_POINTER;
    Guard guard(*this);
    const Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(item->value.vt);
    return S_OK;
}

// A missing key is an answer, not an error: the call returns S_OK with a result of FALSE.
HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
    if (!result) return E_POINTER;
    Guard guard(*this);
    const Item* item = Find(key);
    *result = item && SameValue(item->value, value);
    return S_OK;
}

// Copies the items so that they can be used after the lock is gone. The vector doesn't free what
// its values own, so each snapshot must end in ClearSnapshot.
std::vector<std::pair<GUID, PROPVARIANT>> AttributeStore::Snapshot() {
    Guard guard(*this);
    std::vector<std::pair<GUID, PROPVARIANT>> items;
    items.reserve(m_items.size());
    for (const Item& item : m_items) {
        PROPVARIANT copy;
        if (SUCCEEDED(PropVariantCopy(&copy, &item.value))) items.emplace_back(item.key, copy);
    }
    return items;
}

static void ClearSnapshot(std::vector<std::pair<GUID, PROPVARIANT>>& items) {
    for (auto& item : items) PropVariantClear(&item.second);
}

// Whether every item of `from` is in `in` with an equal value. Reads `in` through its interface,
// so it may be any store, and this store's lock is not held meanwhile (no lock-order cycle when
// two threads compare two stores both ways).
static bool Contained(const std::vector<std::pair<GUID, PROPVARIANT>>& from, IMFAttributes* in) {
    for (const auto& item : from) {
        BOOL same = FALSE;
        // A failing call counts as a difference. With nothing in `from` the loop doesn't run and
        // the answer is true.
        if (FAILED(in->CompareItem(item.first, item.second, &same)) || !same) return false;
    }
    return true;
}

// `self` is the object that contains this store; Contained needs it because it reads through an
// interface. Both sides are copied first, then the match type decides which copy is looked up in
// which object.
HRESULT AttributeStore::Compare(IMFAttributes* self, IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type,
                                BOOL* result) {
    if (!theirs || !result) return E_POINTER;
    // The range test relies on OUR_ITEMS being the lowest match type and SMALLER the highest.
    if (type < MF_ATTRIBUTES_MATCH_OUR_ITEMS || type > MF_ATTRIBUTES_MATCH_SMALLER) return E_INVALIDARG;
    auto ours = Snapshot();
    UINT32 theirCount = 0;
    HRESULT hr = theirs->GetCount(&theirCount);
    if (FAILED(hr)) {
        ClearSnapshot(ours);
        return hr;
    }
    std::vector<std::pair<GUID, PROPVARIANT>> their;
    for (UINT32 i = 0; i < theirCount; ++i) {
        std::pair<GUID, PROPVARIANT> item;
        PropVariantInit(&item.second);
        // An index can fail if the other store shrank after GetCount; such items are passed over.
        // A pushed item hands its value to the vector, which ClearSnapshot empties later.
        if (SUCCEEDED(theirs->GetItemByIndex(i, &item.first, &item.second))) their.push_back(item);
    }
    bool match = false;
    switch (type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        match = Contained(ours, theirs);
        break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        match = Contained(their, self);
        break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        // Keys are unique on each side, so equal counts plus containment one way mean the sets are
        // the same.
        match = ours.size() == their.size() && Contained(ours, theirs);
        break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
        // Only keys present on both sides can spoil the match. Ours {A=1, B=2} against theirs
        // {B=2, C=3} matches; with B=3 on their side it does not. No common key gives a match.
        match = true;
        for (const auto& item : ours) {
            for (const auto& other : their)
                if (IsEqualGUID(item.first, other.first) && !SameValue(item.second, other.second)) match = false;
        }
        break;
    case MF_ATTRIBUTES_MATCH_SMALLER:
        // The side with fewer items must be contained in the other: with 2 of ours and 5 of
        // theirs, our 2 are looked up. A tie looks up ours.
        match = ours.size() <= their.size() ? Contained(ours, theirs) : Contained(their, self);
        break;
    }
    ClearSnapshot(ours);
    ClearSnapshot(their);
    *result = match;
    return S_OK;
}

// Pattern of the typed getters: check the pointer, take the lock, let Typed check key and kind,
// then copy out while the lock still holds. On failure the caller's variable keeps its old value.
HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) {
    if (!value) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_UI4, &item);
    if (SUCCEEDED(hr)) *value = item->ulVal;
    return hr;
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) {
    if (!value) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_UI8, &item);
    if (SUCCEEDED(hr)) *value = item->uhVal.QuadPart;
    return hr;
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) {
    if (!value) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_R8, &item);
    if (SUCCEEDED(hr)) *value = item->dblVal;
    return hr;
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) {
    if (!value) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_CLSID, &item);
    if (SUCCEEDED(hr)) *value = *item->puuid;
    return hr;
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) {
    if (!length) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_LPWSTR, &item);
    // Counts characters without the terminator, so a caller of GetString must add one for its
    // buffer.
    if (SUCCEEDED(hr)) *length = static_cast<UINT32>(std::wcslen(item->pwszVal));
    return hr;
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
    if (!value) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_LPWSTR, &item);
    if (FAILED(hr)) return hr;
    const size_t count = std::wcslen(item->pwszVal);
    // `size` is in characters and has to cover the terminator: "abc" needs 4, and 3 fails with
    // nothing written.
    if (count + 1 > size) return MF_E_BUFFERTOOSMALL;
    std::wmemcpy(value, item->pwszVal, count + 1);
    if (length) *length = static_cast<UINT32>(count);
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    if (!value || !length) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_LPWSTR, &item);
    if (FAILED(hr)) return hr;
    const size_t count = std::wcslen(item->pwszVal);
    // The caller owns this block and frees it with CoTaskMemFree. The size is in bytes, hence the
    // factor: "abc" takes 4 * sizeof(wchar_t).
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((count + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::wmemcpy(copy, item->pwszVal, count + 1);
    *value = copy;
    *length = static_cast<UINT32>(count);
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) {
    if (!size) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_VECTOR | VT_UI1, &item);
    if (SUCCEEDED(hr)) *size = item->caub.cElems;
    return hr;
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) {
    if (!buffer) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_VECTOR | VT_UI1, &item);
    if (FAILED(hr)) return hr;
    // A blob has no terminator, so a buffer of exactly its size is enough.
    if (item->caub.cElems > size) return MF_E_BUFFERTOOSMALL;
    if (item->caub.cElems) std::memcpy(buffer, item->caub.pElems, item->caub.cElems);
    if (blobSize) *blobSize = item->caub.cElems;
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
    if (!buffer || !size) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_VECTOR | VT_UI1, &item);
    if (FAILED(hr)) return hr;
    // An empty blob still gets one byte, so a null result can only mean that memory ran out.
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(item->caub.cElems ? item->caub.cElems : 1));
    if (!copy) return E_OUTOFMEMORY;
    if (item->caub.cElems) std::memcpy(copy, item->caub.pElems, item->caub.cElems);
    *buffer = copy;
    *size = item->caub.cElems;
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    Guard guard(*this);
    const PROPVARIANT* item = nullptr;
    HRESULT hr = Typed(key, VT_UNKNOWN, &item);
    if (FAILED(hr)) return hr;
    // SetUnknown accepts a null interface, so a stored item may have nothing to query.
    if (!item->punkVal) return E_NOINTERFACE;
    return item->punkVal->QueryInterface(riid, object);
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) { return Store(key, value); }

// Deleting a key that isn't there also returns S_OK.
HRESULT AttributeStore::DeleteItem(REFGUID key) {
    Guard guard(*this);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (IsEqualGUID(it->key, key)) {
            PropVariantClear(&it->value);
            m_items.erase(it);
            // Needed because erase invalidates the iterator; unique keys mean there is nothing
            // more to find.
            break;
        }
    }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    Guard guard(*this);
    for (Item& item : m_items) PropVariantClear(&item.value);
    m_items.clear();
    return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return Store(key, v);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    return Store(key, v);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return Store(key, v);
}

// puuid needs a non-const pointer, so it points at a local copy. That is enough because Store
// duplicates the GUID before this method returns.
HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
    GUID copy = value;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    v.puuid = &copy;
    return Store(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
    if (!value) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The cast only satisfies the field's type, as Store just reads the text. `v` borrows the
    // caller's memory and so must not be cleared here; the same goes for SetBlob.
    v.pwszVal = const_cast<LPWSTR>(value);
    return Store(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    // A null buffer is accepted when the size is 0 and stores an empty blob.
    if (!buffer && size) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return Store(key, v);
}

// The copy made in Store adds the store's own reference, so the caller keeps its own.
HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return Store(key, v);
}

HRESULT AttributeStore::GetCount(UINT32* count) {
    if (!count) return E_POINTER;
    Guard guard(*this);
    *count = static_cast<UINT32>(m_items.size());
    return S_OK;
}

HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
    if (!key) return E_POINTER;
    Guard guard(*this);
    if (index >= m_items.size()) return E_INVALIDARG;
    // Without a value pointer only the key is returned. The key is written last, so a failed copy
    // leaves it untouched.
    if (value) {
        HRESULT hr = PropVariantCopy(value, &m_items[index].value);
        if (FAILED(hr)) return hr;
    }
    *key = m_items[index].key;
    return S_OK;
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes* destination) {
    if (!destination) return E_POINTER;
    // Taking the snapshot first means this store isn't held while waiting for the destination, and
    // its items survive even if the destination is this same object.
    auto items = Snapshot();
    HRESULT hr = destination->LockStore();
    if (SUCCEEDED(hr)) {
        hr = destination->DeleteAllItems();
        // Stops at the first failure, leaving the destination with the items copied so far. The
        // destination stays locked from the deletion to the last item, so other threads don't see
        // it half filled.
        for (size_t i = 0; SUCCEEDED(hr) && i < items.size(); ++i) hr = destination->SetItem(items[i].first, items[i].second);
        destination->UnlockStore();
    }
    ClearSnapshot(items);
    return hr;
}

// ---- MFCreateAttributes ------------------------------------------------------------------------
namespace {

// Adds only identity and lifetime to AttributesOf: QueryInterface answers for IMFAttributes and
// IUnknown, and sets the output to null for anything else.
class Attributes final : public AttributesOf<IMFAttributes>, public RefCounted {
public:
    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (Offer<IMFAttributes>(riid, this, object) || Offer<IUnknown>(riid, this, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

}  // namespace
}  // namespace compat_mf

// The size hint is ignored, since the item vector grows as needed.
extern "C" HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 /*initialSize*/) {
    if (!attributes) return E_POINTER;
    *attributes = new compat_mf::Attributes();
    return S_OK;
}
