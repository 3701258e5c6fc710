// Attribute stores: typed items, order, copies, comparison, and the store's lock.
#include <atlbase.h>
#include <mfapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <thread>
#include <vector>

using ATL::CComPtr;

namespace {

// Serve only as three distinct keys. The store does not tie a key to a value type, so the
// frame-size key holds a string, a blob or an object in turn.
const GUID kKeyA = MF_MT_FRAME_SIZE;
const GUID kKeyB = MF_MT_SUBTYPE;
const GUID kKeyC = MF_MT_INTERLACE_MODE;

// A minimal COM object to store as an IUnknown item.
class Thing : public IUnknown {
public:
    // Answers for IUnknown alone and nulls the out pointer otherwise. A successful call adds a
    // reference that the caller must release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!IsEqualIID(riid, __uuidof(IUnknown))) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return S_OK;
    }
    // The counters never delete the object: the instance is a static, so Release at zero would
    // have nothing to free.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
    // Starts at 1 for the static object itself, so a balanced test finds 1 again at its end.
    std::atomic<ULONG> count{1};
};

// Returns an empty store with one reference, held by the smart pointer. EXPECT is used because
// ASSERT returns without a value and so compiles only in void functions. The 4 is an initial
// capacity, not a limit on the item count.
CComPtr<IMFAttributes> NewStore() {
    CComPtr<IMFAttributes> store;
    EXPECT_EQ(S_OK, MFCreateAttributes(&store, 4));
    return store;
}

// One row per value type: how to set it, and how a typed getter reads it back.
struct TypeCase {
    const char* name;
    MF_ATTRIBUTE_TYPE type;
    // Plain function pointers, so the lambdas in the table must stay free of captures.
    HRESULT (*set)(IMFAttributes*, REFGUID);
    bool (*readBack)(IMFAttributes*, REFGUID);  // true when the typed getter returns the value
};

// Shared by the tests that store an object. A reference left behind by one of them would show up
// in the count another one checks.
Thing g_thing;
// Five bytes long, so a 5-byte buffer fits exactly and a 4-byte one is too small by one.
const UINT8 kBlob[] = {1, 2, 3, 4, 5};

const TypeCase kTypes[] = {
    {"UINT32", MF_ATTRIBUTE_UINT32, [](IMFAttributes* s, REFGUID k) { return s->SetUINT32(k, 0xFFFFFFFFu); },
     [](IMFAttributes* s, REFGUID k) { UINT32 v = 0; return s->GetUINT32(k, &v) == S_OK && v == 0xFFFFFFFFu; }},
    {"UINT64", MF_ATTRIBUTE_UINT64, [](IMFAttributes* s, REFGUID k) { return MFSetAttributeSize(s, k, 1920, 1080); },
     [](IMFAttributes* s, REFGUID k) {
         // MFSetAttributeSize packs two 32-bit numbers into one UINT64, the width in the high
         // half. The value is therefore read both raw and through the matching helper.
         UINT64 v = 0;
         UINT32 w = 0, h = 0;
         // 1920 is widened before the shift because shifting a 32-bit value by 32 is undefined.
         // The result is 0x0000078000000438, with 0x780 = 1920 above and 0x438 = 1080 below.
         return s->GetUINT64(k, &v) == S_OK && v == (UINT64(1920) << 32 | 1080) &&
                MFGetAttributeSize(s, k, &w, &h) == S_OK && w == 1920 && h == 1080;
     }},
    {"double", MF_ATTRIBUTE_DOUBLE, [](IMFAttributes* s, REFGUID k) { return s->SetDouble(k, 1.5); },
     [](IMFAttributes* s, REFGUID k) { double v = 0; return s->GetDouble(k, &v) == S_OK && v == 1.5; }},
    {"GUID", MF_ATTRIBUTE_GUID, [](IMFAttributes* s, REFGUID k) { return s->SetGUID(k, MFVideoFormat_NV12); },
     [](IMFAttributes* s, REFGUID k) { GUID v{}; return s->GetGUID(k, &v) == S_OK && v == MFVideoFormat_NV12; }},
    {"string", MF_ATTRIBUTE_STRING, [](IMFAttributes* s, REFGUID k) { return s->SetString(k, L"NEB"); },
     [](IMFAttributes* s, REFGUID k) {
         wchar_t text[8] = {};
         // small stays 0 only if the refused GetString writes no length, which the chain below
         // checks.
         UINT32 length = 0, allocatedLength = 0, small = 0;
         LPWSTR allocated = nullptr;
         // Lengths leave out the terminator while buffer sizes include it: "NEB" has length 3 and
         // needs 4 characters, so a size of 4 succeeds and 3 is too small. The chain stops at the
         // first failure, and allocated is then still null unless the last call filled it.
         bool ok = s->GetStringLength(k, &length) == S_OK && length == 3 &&
                   s->GetString(k, text, 4, &length) == S_OK && std::wcscmp(text, L"NEB") == 0 &&
                   s->GetString(k, text, 3, &small) == MF_E_BUFFERTOOSMALL && small == 0 &&
                   s->GetAllocatedString(k, &allocated, &allocatedLength) == S_OK && allocatedLength == 3 &&
                   std::wcscmp(allocated, L"NEB") == 0;
         // Reached on every path, since CoTaskMemFree accepts null. The string from
         // GetAllocatedString belongs to the caller.
         CoTaskMemFree(allocated);
         return ok;
     }},
    {"blob", MF_ATTRIBUTE_BLOB, [](IMFAttributes* s, REFGUID k) { return s->SetBlob(k, kBlob, sizeof(kBlob)); },
     [](IMFAttributes* s, REFGUID k) {
         UINT8 bytes[8] = {};
         UINT32 size = 0, got = 0;
         UINT8* allocated = nullptr;
         // A blob has no terminator, so a buffer of exactly 5 bytes is enough. size is filled
         // twice, first by GetBlobSize and then by GetAllocatedBlob, and must be 5 both times.
         bool ok = s->GetBlobSize(k, &size) == S_OK && size == 5 && s->GetBlob(k, bytes, 5, &got) == S_OK &&
                   got == 5 && std::memcmp(bytes, kBlob, 5) == 0 && s->GetBlob(k, bytes, 4, &got) == MF_E_BUFFERTOOSMALL &&
                   s->GetAllocatedBlob(k, &allocated, &size) == S_OK && size == 5 && std::memcmp(allocated, kBlob, 5) == 0;
         CoTaskMemFree(allocated);
         return ok;
     }},
    {"IUnknown", MF_ATTRIBUTE_IUNKNOWN, [](IMFAttributes* s, REFGUID k) { return s->SetUnknown(k, &g_thing); },
     [](IMFAttributes* s, REFGUID k) {
         // GetUnknown hands out a reference of its own. Without the Release below, the count of
         // g_thing would no longer return to 1.
         IUnknown* v = nullptr;
         bool ok = s->GetUnknown(k, __uuidof(IUnknown), reinterpret_cast<void**>(&v)) == S_OK && v == &g_thing;
         if (v) v->Release();
         return ok;
     }},
};

// Every typed getter but the one of `type` must answer MF_E_INVALIDTYPE.
void ExpectOtherGettersRefuse(IMFAttributes* s, REFGUID k, MF_ATTRIBUTE_TYPE type, HRESULT expected) {
    // The 7s are sentinels that show whether a refused getter wrote anything. The code to expect
    // comes from the caller: MF_E_INVALIDTYPE for an item of another type, MF_E_ATTRIBUTENOTFOUND
    // for a missing key. A type of 0 equals none of the seven compared below, so all seven getters
    // are then asked.
    UINT32 u32 = 7;
    UINT64 u64 = 7;
    double d = 7;
    GUID g = GUID_NULL;
    UINT32 size = 7;
    IUnknown* unknown = nullptr;
    if (type != MF_ATTRIBUTE_UINT32) {
        EXPECT_EQ(expected, s->GetUINT32(k, &u32));
    }
    if (type != MF_ATTRIBUTE_UINT64) {
        EXPECT_EQ(expected, s->GetUINT64(k, &u64));
    }
    if (type != MF_ATTRIBUTE_DOUBLE) {
        EXPECT_EQ(expected, s->GetDouble(k, &d));
    }
    if (type != MF_ATTRIBUTE_GUID) {
        EXPECT_EQ(expected, s->GetGUID(k, &g));
    }
    if (type != MF_ATTRIBUTE_STRING) {
        // The string and blob queries share size, so the one check at the end covers both. For a
        // string or blob item only the other query runs.
        EXPECT_EQ(expected, s->GetStringLength(k, &size));
    }
    if (type != MF_ATTRIBUTE_BLOB) {
        EXPECT_EQ(expected, s->GetBlobSize(k, &size));
    }
    if (type != MF_ATTRIBUTE_IUNKNOWN) {
        EXPECT_EQ(expected, s->GetUnknown(k, __uuidof(IUnknown), reinterpret_cast<void**>(&unknown)));
    }
    // Nothing was written by a refused call.
    EXPECT_EQ(7u, u32);
    EXPECT_EQ(7u, u64);
    EXPECT_EQ(7.0, d);
    EXPECT_EQ(GUID_NULL, g);
    EXPECT_EQ(7u, size);
    EXPECT_EQ(nullptr, unknown);
}

// Takes each row through the life of an item: missing, set, read by its own getter, refused by the
// others, copied to a second store, compared and deleted. A new value type needs only a new row in
// kTypes and a branch in ExpectOtherGettersRefuse.
TEST(Attributes, EachValueTypeSetGetWrongTypeAndMissing) {
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(c.name);
        CComPtr<IMFAttributes> store = NewStore();
        // The store is still empty here, so every getter has to report a missing key rather than a
        // wrong type.
        ExpectOtherGettersRefuse(store, kKeyA, MF_ATTRIBUTE_TYPE(0), MF_E_ATTRIBUTENOTFOUND);
        // Stops the whole test on failure, as nothing after it means anything without the item.
        ASSERT_EQ(S_OK, c.set(store, kKeyA));
        EXPECT_TRUE(c.readBack(store, kKeyA));
        MF_ATTRIBUTE_TYPE type{};
        EXPECT_EQ(S_OK, store->GetItemType(kKeyA, &type));
        EXPECT_EQ(c.type, type);
        ExpectOtherGettersRefuse(store, kKeyA, c.type, MF_E_INVALIDTYPE);
        // The generic item round-trips into another store.
        PROPVARIANT value;
        // PropVariantClear may only run on an initialised variant, so this comes before GetItem.
        PropVariantInit(&value);
        // The variant receives a copy that the test owns: string or blob memory, or a reference to
        // g_thing.
        ASSERT_EQ(S_OK, store->GetItem(kKeyA, &value));
        CComPtr<IMFAttributes> other = NewStore();
        // Stored under a different key, which shows that the value travels without the key it came
        // from.
        EXPECT_EQ(S_OK, other->SetItem(kKeyB, value));
        EXPECT_TRUE(c.readBack(other, kKeyB));
        BOOL same = FALSE;
        EXPECT_EQ(S_OK, store->CompareItem(kKeyA, value, &same));
        EXPECT_TRUE(same);
        // Gives back the copy. For the IUnknown row this drops one reference, without which the
        // final count check would fail.
        PropVariantClear(&value);
        EXPECT_EQ(S_OK, store->DeleteItem(kKeyA));
        // A null variant turns GetItem into a pure test for presence.
        EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, store->GetItem(kKeyA, nullptr));
    }
    // Read after the loop because store and other release their items only when each pass ends.
    EXPECT_EQ(1u, g_thing.count.load());  // every stored reference was given back
}

TEST(Attributes, ReplacingAValueChangesItsTypeAndKeepsItsPlace) {
    CComPtr<IMFAttributes> store = NewStore();
    store->SetUINT32(kKeyA, 1);
    store->SetUINT32(kKeyB, 2);
    // Overwrites a UINT32 with a string under the same key. The item must stay at index 0, ahead
    // of kKeyB, instead of being removed and appended.
    EXPECT_EQ(S_OK, store->SetString(kKeyA, L"text"));
    GUID key{};
    // The null value pointer asks for the key alone.
    EXPECT_EQ(S_OK, store->GetItemByIndex(0, &key, nullptr));
    EXPECT_EQ(kKeyA, key);
    UINT32 value = 0;
    EXPECT_EQ(MF_E_INVALIDTYPE, store->GetUINT32(kKeyA, &value));
}

// Traces the order by index: A, B, C, rate becomes A, C, rate after the delete, and A, C, rate, B
// once B is set again.
TEST(Attributes, ItemsKeepInsertionOrderAfterADelete) {
    CComPtr<IMFAttributes> store = NewStore();
    const GUID keys[] = {kKeyA, kKeyB, kKeyC, MF_MT_FRAME_RATE};
    for (UINT32 i = 0; i < 4; ++i) store->SetUINT32(keys[i], i);
    EXPECT_EQ(S_OK, store->DeleteItem(kKeyB));
    EXPECT_EQ(S_OK, store->DeleteItem(kKeyB));  // deleting a missing item is fine
    store->SetUINT32(kKeyB, 9);                 // comes back at the end
    const GUID expected[] = {kKeyA, kKeyC, MF_MT_FRAME_RATE, kKeyB};
    UINT32 count = 0;
    EXPECT_EQ(S_OK, store->GetCount(&count));
    // Fatal on purpose: expected has four entries, and a larger count would index past its end
    // below.
    ASSERT_EQ(4u, count);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key{};
        PROPVARIANT value;
        PropVariantInit(&value);
        EXPECT_EQ(S_OK, store->GetItemByIndex(i, &key, &value));
        EXPECT_EQ(expected[i], key) << i;
        EXPECT_EQ(VT_UI4, value.vt);
        PropVariantClear(&value);
    }
    GUID untouched = GUID_NULL;
    // With four items the valid indexes are 0 to 3, so 4 is the first one out of range. The key
    // must be left as it was.
    EXPECT_EQ(E_INVALIDARG, store->GetItemByIndex(4, &untouched, nullptr));
    EXPECT_EQ(GUID_NULL, untouched);
    EXPECT_EQ(S_OK, store->DeleteAllItems());
    EXPECT_EQ(S_OK, store->GetCount(&count));
    EXPECT_EQ(0u, count);
}

// The destination starts with an item that the source lacks. A copy that merged instead of
// replacing would leave the frame rate behind and fail the comparison of all items.
TEST(Attributes, CopyAllItemsReplacesTheDestination) {
    CComPtr<IMFAttributes> source = NewStore();
    source->SetUINT32(kKeyA, 1);
    source->SetString(kKeyB, L"two");
    // Source and destination each hold a reference to g_thing, which goes away with the stores at
    // the end of the test.
    source->SetUnknown(kKeyC, &g_thing);
    CComPtr<IMFAttributes> destination = NewStore();
    destination->SetDouble(MF_MT_FRAME_RATE, 3.0);
    EXPECT_EQ(S_OK, source->CopyAllItems(destination));
    BOOL same = FALSE;
    EXPECT_EQ(S_OK, source->Compare(destination, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same));
    EXPECT_TRUE(same);
    GUID key{};
    // Compare says nothing here about positions, so the order is checked separately: kKeyB was
    // second in the source and must be second in the copy.
    EXPECT_EQ(S_OK, destination->GetItemByIndex(1, &key, nullptr));
    EXPECT_EQ(kKeyB, key);
    // A copy into itself keeps everything.
    EXPECT_EQ(S_OK, source->CopyAllItems(source));
    UINT32 count = 0;
    source->GetCount(&count);
    EXPECT_EQ(3u, count);
    EXPECT_EQ(E_POINTER, source->CopyAllItems(nullptr));
}

TEST(Attributes, CompareWithEachMatchType) {
    // ours {A=1, B=2}; rows give theirs and the answer of each match type.
    struct Row {
        const char* name;
        std::vector<std::pair<GUID, UINT32>> theirs;
        // Whether all our items are in theirs, all theirs are in ours, both hold the same items,
        // the shared keys agree, and the store with fewer items is contained in the other.
        BOOL ourItems, theirItems, allItems, intersection, smaller;
    };
    // In "disjoint" no key is shared, so the intersection matches with nothing to disagree on,
    // while the smaller store {C=3} is not found in ours. In "conflict" B is 2 here and 5 there,
    // which fails every match type. An empty store is contained in any other, hence the TRUE for
    // their items and for smaller.
    const Row rows[] = {
        {"equal", {{kKeyA, 1}, {kKeyB, 2}}, TRUE, TRUE, TRUE, TRUE, TRUE},
        {"superset", {{kKeyA, 1}, {kKeyB, 2}, {kKeyC, 3}}, TRUE, FALSE, FALSE, TRUE, TRUE},
        {"subset", {{kKeyB, 2}}, FALSE, TRUE, FALSE, TRUE, TRUE},
        {"disjoint", {{kKeyC, 3}}, FALSE, FALSE, FALSE, TRUE, FALSE},
        {"conflict", {{kKeyA, 1}, {kKeyB, 5}}, FALSE, FALSE, FALSE, FALSE, FALSE},
        {"empty", {}, FALSE, TRUE, FALSE, TRUE, TRUE},
    };
    CComPtr<IMFAttributes> ours = NewStore();
    ours->SetUINT32(kKeyA, 1);
    ours->SetUINT32(kKeyB, 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CComPtr<IMFAttributes> theirs = NewStore();
        for (const auto& item : row.theirs) theirs->SetUINT32(item.first, item.second);
        const std::pair<MF_ATTRIBUTES_MATCH_TYPE, BOOL> expectations[] = {
            {MF_ATTRIBUTES_MATCH_OUR_ITEMS, row.ourItems},     {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, row.theirItems},
            {MF_ATTRIBUTES_MATCH_ALL_ITEMS, row.allItems},     {MF_ATTRIBUTES_MATCH_INTERSECTION, row.intersection},
            {MF_ATTRIBUTES_MATCH_SMALLER, row.smaller}};
        for (const auto& e : expectations) {
            // Neither TRUE nor FALSE, so a Compare that succeeds without writing its answer is
            // caught.
            BOOL result = 7;
            EXPECT_EQ(S_OK, ours->Compare(theirs, e.first, &result)) << e.first;
            EXPECT_EQ(e.second, result) << "match type " << e.first;
        }
    }
    BOOL result = 7;
    // The match types run from 0 to 4, which makes 5 the first invalid one.
    EXPECT_EQ(E_INVALIDARG, ours->Compare(ours, MF_ATTRIBUTES_MATCH_TYPE(5), &result));
    EXPECT_EQ(E_POINTER, ours->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &result));
    // Covers both refused calls above: neither may write an answer.
    EXPECT_EQ(7, result);
}

// kKeyA holds a UINT32, so most getters below face both a null pointer and a wrong type. E_POINTER
// as the answer fixes the order: pointers are checked before the item is.
TEST(Attributes, NullOutPointersTouchNothing) {
    CComPtr<IMFAttributes> store = NewStore();
    store->SetUINT32(kKeyA, 1);
    EXPECT_EQ(E_POINTER, store->GetUINT32(kKeyA, nullptr));
    EXPECT_EQ(E_POINTER, store->GetUINT64(kKeyA, nullptr));
    EXPECT_EQ(E_POINTER, store->GetDouble(kKeyA, nullptr));
    EXPECT_EQ(E_POINTER, store->GetGUID(kKeyA, nullptr));
    EXPECT_EQ(E_POINTER, store->GetStringLength(kKeyA, nullptr));
    // The size of 4 claims room that the null buffer does not have, so the pointer itself must be
    // checked.
    EXPECT_EQ(E_POINTER, store->GetString(kKeyA, nullptr, 4, nullptr));
    EXPECT_EQ(E_POINTER, store->GetAllocatedString(kKeyA, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, store->GetBlobSize(kKeyA, nullptr));
    EXPECT_EQ(E_POINTER, store->GetBlob(kKeyA, nullptr, 4, nullptr));
    EXPECT_EQ(E_POINTER, store->GetAllocatedBlob(kKeyA, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, store->GetUnknown(kKeyA, __uuidof(IUnknown), nullptr));
    EXPECT_EQ(E_POINTER, store->GetItemType(kKeyA, nullptr));
    EXPECT_EQ(E_POINTER, store->GetCount(nullptr));
    EXPECT_EQ(E_POINTER, store->GetItemByIndex(0, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, store->SetString(kKeyB, nullptr));
    EXPECT_EQ(E_POINTER, MFCreateAttributes(nullptr, 1));
    UINT32 count = 0;
    store->GetCount(&count);
    // Still only kKeyA: the refused SetString must not leave an empty item under kKeyB.
    EXPECT_EQ(1u, count);
}

TEST(Attributes, ItemOfAnotherVariantTypeIsRefused) {
    CComPtr<IMFAttributes> store = NewStore();
    PROPVARIANT value;
    PropVariantInit(&value);
    // A signed VT_I4 is not a storable type, although the unsigned VT_UI4 is. The store must
    // refuse it rather than convert it.
    value.vt = VT_I4;
    value.lVal = 3;
    EXPECT_EQ(MF_E_INVALIDTYPE, store->SetItem(kKeyA, value));
    // The refusal comes before any change, so the key does not exist afterwards.
    EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, store->GetItem(kKeyA, nullptr));
}

TEST(AttributesThread, LockStoreIsRecursiveAndKeepsOtherThreadsOut) {
    CComPtr<IMFAttributes> store = NewStore();
    EXPECT_EQ(S_OK, store->LockStore());
    // The second lock by the same thread raises the depth to 2, so two unlocks are needed before
    // another thread gets in.
    EXPECT_EQ(S_OK, store->LockStore());
    EXPECT_EQ(S_OK, store->SetUINT32(kKeyA, 1));  // the holder's own calls pass
    std::atomic<bool> written{false};
    // Between here and the join only EXPECT is used: an early return would destroy a joinable
    // std::thread, which terminates the process.
    std::thread writer([&] {
        store->SetUINT32(kKeyA, 2);
        written = true;
    });
    // The inner thread is joined before hr is returned, so the result is complete when compared.
    // The refused unlock must also leave the depth at 2.
    EXPECT_EQ(E_UNEXPECTED, [&] {
        HRESULT hr = S_OK;
        std::thread([&] { hr = store->UnlockStore(); }).join();  // not the holder
        return hr;
    }());
    // Takes the depth from 2 to 1, so the store is still held by this thread.
    EXPECT_EQ(S_OK, store->UnlockStore());
    UINT32 value = 0;
    EXPECT_EQ(S_OK, store->GetUINT32(kKeyA, &value));
    EXPECT_EQ(1u, value);  // still held once: the writer waits
    // Holds whether the writer is already waiting or has not started, so no delay is needed here.
    EXPECT_FALSE(written.load());
    EXPECT_EQ(S_OK, store->UnlockStore());
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(S_OK, store->GetUINT32(kKeyA, &value));
    EXPECT_EQ(2u, value);
    // The depth is 0 by now, and an unlock without a lock is refused.
    EXPECT_EQ(E_UNEXPECTED, store->UnlockStore());
}

// Threads 0 and 2 write while 1 and 3 read, over the same three keys. Single reads are not
// checked, as their results depend on timing; what is tested is that the calls survive each other.
TEST(AttributesThread, ConcurrentWritersAndReadersOfOneStore) {
    CComPtr<IMFAttributes> store = NewStore();
    const GUID keys[] = {kKeyA, kKeyB, kKeyC};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (UINT32 i = 0; i < 500; ++i) {
                // Shifts the keys by thread: at i = 0 the four threads use keys 0, 1, 2 and 0, so
                // writers and readers meet on each key over time.
                const GUID& key = keys[(i + t) % 3];
                if (t % 2 == 0) {
                    // Switches the item between a string and a number, so string memory is
                    // replaced while readers may be copying it.
                    store->SetString(key, L"value");
                    store->SetUINT32(key, i);
                    if (i % 7 == 0) store->DeleteItem(key);
                } else {
                    UINT32 count = 0, value = 0;
                    store->GetCount(&count);
                    PROPVARIANT item;
                    PropVariantInit(&item);
                    GUID k{};
                    // Fails when the store happens to be empty, and then there is nothing to
                    // clear. On success the copy is the reader's own, even if a writer replaces
                    // the item at once.
                    if (SUCCEEDED(store->GetItemByIndex(0, &k, &item))) PropVariantClear(&item);
                    store->GetUINT32(key, &value);
                    store->LockStore();
                    store->GetCount(&count);
                    store->UnlockStore();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    UINT32 count = 0;
    EXPECT_EQ(S_OK, store->GetCount(&count));
    // Three keys are in use, so more items would mean a duplicate. Fewer are possible, depending
    // on which deletes came last.
    EXPECT_LE(count, 3u);
}

TEST(MediaType, IsAnAttributeStoreWithAMajorType) {
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(S_OK, MFCreateMediaType(&type));
    GUID major{};
    // A new media type is an empty store, and GetMajorType reports the missing attribute instead
    // of a default.
    EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, type->GetMajorType(&major));
    // Set through the general attribute call, yet read by GetMajorType below: both work on the
    // same item.
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    EXPECT_EQ(S_OK, type->GetMajorType(&major));
    EXPECT_EQ(MFMediaType_Video, major);
    CComPtr<IMFAttributes> attributes;
    EXPECT_EQ(S_OK, type->QueryInterface(IID_PPV_ARGS(&attributes)));
    // Written through the queried interface and read back through type, which shows that the two
    // share one store. The ratio keeps its terms, 30000 over 1001, and is not reduced to a
    // decimal.
    EXPECT_EQ(S_OK, MFSetAttributeRatio(attributes, MF_MT_FRAME_RATE, 30000, 1001));
    UINT32 numerator = 0, denominator = 0;
    EXPECT_EQ(S_OK, MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator));
    EXPECT_EQ(30000u, numerator);
    EXPECT_EQ(1001u, denominator);
    EXPECT_EQ(E_POINTER, MFCreateMediaType(nullptr));
}

}  // namespace
