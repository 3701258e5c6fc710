/*
 * Keeps typed values under GUID keys and lends that ability to COM objects. A class derives from
 * AttributesOf with its own interface as Base, and each attribute call passes straight on to the
 * AttributeStore inside it. There the setters pack their argument into a PROPVARIANT and meet in
 * Store, while the typed getters go through Typed, which checks key and kind. Values are copied on
 * the way in, and handed out as copies or, for interfaces, through QueryInterface. Work that
 * involves a second store runs on a snapshot, without this store's lock.
 */
#pragma once
// The attribute store behind every IMFAttributes of the stand-in (stores, media types, samples,
// events). Items keep their insertion order; replacing a value keeps its place, deleting an item
// keeps the order of the others. One recursive lock guards the items: every call takes it, and
// LockStore holds it across calls for the thread that took it.
#include "stand_in.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace compat_mf {

// Plain C++ class without COM identity, so one implementation can serve objects with different
// interfaces. Its methods return the HRESULTs that the COM methods pass on unchanged.
class AttributeStore {
public:
    AttributeStore() = default;
    ~AttributeStore();
    // A member-wise copy would leave two stores owning the same strings, blobs and references, and
    // both would free them. CopyAllItems is the way to duplicate the contents.
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    HRESULT GetItem(REFGUID key, PROPVARIANT* value);
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type);
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result);
    // Takes the owning object as `self`, because the store itself is not an IMFAttributes and
    // can't pass itself to code that reads through that interface.
    HRESULT Compare(IMFAttributes* self, IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result);
    HRESULT GetUINT32(REFGUID key, UINT32* value);
    HRESULT GetUINT64(REFGUID key, UINT64* value);
    HRESULT GetDouble(REFGUID key, double* value);
    HRESULT GetGUID(REFGUID key, GUID* value);
    HRESULT GetStringLength(REFGUID key, UINT32* length);
    HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length);
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length);
    HRESULT GetBlobSize(REFGUID key, UINT32* size);
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize);
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size);
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object);
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);
    HRESULT LockStore();
    // Returns E_UNEXPECTED when the calling thread doesn't hold the store.
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32* count);
    // An index is valid only until an item is deleted, as later items then move down by one. Hold
    // LockStore while walking the store by index.
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value);
    HRESULT CopyAllItems(IMFAttributes* destination);

private:
    class Guard;
    // Owns what its value points to, but has no destructor: code that drops or overwrites an item
    // must call PropVariantClear first.
    struct Item {
        GUID key;
        PROPVARIANT value;
    };

    // Each Enter needs one Leave from the same thread; Guard pairs them for the length of a scope.
    void Enter();
    void Leave();
    // Under the lock.
    Item* Find(REFGUID key);
    // The returned pointer refers to the item itself and is good only while the lock is held.
    HRESULT Typed(REFGUID key, VARTYPE type, const PROPVARIANT** value);
    HRESULT Store(REFGUID key, const PROPVARIANT& value);  // takes a copy
    // Takes the lock itself; the caller must clear the returned values.
    std::vector<std::pair<GUID, PROPVARIANT>> Snapshot();

    // Protects m_owner and m_depth only. The items are protected by the hold which those two
    // describe, so m_mutex is free while a thread works on the store.
    std::mutex m_mutex;
    // Signalled when m_depth returns to 0.
    std::condition_variable m_free;
    // Meaningful only while m_depth is above 0; the last Leave resets it to the empty id.
    std::thread::id m_owner;
    // Number of holds the owner has open, counting both LockStore calls and running methods.
    UINT m_depth = 0;
    // A vector rather than a map, since GetItemByIndex needs stable positions; lookups by key scan
    // it from the front.
    std::vector<Item> m_items;
};

// Equality of two item values of the store's kinds (a string by its text, a blob by its bytes,
// an interface by its pointer).
bool SameValue(const PROPVARIANT& a, const PROPVARIANT& b);

// Implements the IMFAttributes methods of Base over an AttributeStore.
template <class Base>
class AttributesOf : public Base {
public:
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID k, PROPVARIANT* v) override { return m_store.GetItem(k, v); }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return m_store.GetItemType(k, t); }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override {
        return m_store.CompareItem(k, v, r);
    }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE t, BOOL* r) override {
        // `this` converts to IMFAttributes here, so Base must be that interface or derive from it.
        return m_store.Compare(this, theirs, t, r);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override { return m_store.GetUINT32(k, v); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override { return m_store.GetUINT64(k, v); }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override { return m_store.GetDouble(k, v); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override { return m_store.GetGUID(k, v); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID k, UINT32* l) override { return m_store.GetStringLength(k, l); }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID k, LPWSTR v, UINT32 s, UINT32* l) override {
        return m_store.GetString(k, v, s, l);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* l) override {
        return m_store.GetAllocatedString(k, v, l);
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID k, UINT32* s) override { return m_store.GetBlobSize(k, s); }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* bs) override {
        return m_store.GetBlob(k, b, s, bs);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* s) override {
        return m_store.GetAllocatedBlob(k, b, s);
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID k, REFIID riid, LPVOID* o) override {
        return m_store.GetUnknown(k, riid, o);
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID k, REFPROPVARIANT v) override { return m_store.SetItem(k, v); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override { return m_store.DeleteItem(k); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return m_store.DeleteAllItems(); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override { return m_store.SetUINT32(k, v); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override { return m_store.SetUINT64(k, v); }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override { return m_store.SetDouble(k, v); }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override { return m_store.SetGUID(k, v); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID k, LPCWSTR v) override { return m_store.SetString(k, v); }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID k, const UINT8* b, UINT32 s) override { return m_store.SetBlob(k, b, s); }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID k, IUnknown* v) override { return m_store.SetUnknown(k, v); }
    HRESULT STDMETHODCALLTYPE LockStore() override { return m_store.LockStore(); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return m_store.UnlockStore(); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* c) override { return m_store.GetCount(c); }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override {
        return m_store.GetItemByIndex(i, k, v);
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* d) override { return m_store.CopyAllItems(d); }

protected:
    // Protected and non-virtual, so the object has to be destroyed as its most derived type.
    ~AttributesOf() = default;
    // Protected so that deriving classes can reach the store directly, without going through the
    // virtual methods.
    AttributeStore m_store;
};

}  // namespace compat_mf
