// The WinRT stand-in's property set (map, change event, handler references, its log), the boxed
// values and their conversions, and the free-threaded marshaler.
#include <compat_winrt.h>
#include <ftm.h>
#include <gtest/gtest.h>
#include <roapi.h>
#include <windows.foundation.collections.h>
#include <windows.foundation.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winrt_test_helpers.h"

namespace {

using namespace ABI::Windows::Foundation;
using namespace ABI::Windows::Foundation::Collections;
using winrt_test::Delegate;
using winrt_test::Factory;
using winrt_test::String;
typedef compat_winrt_collections::Map Map;
typedef compat_winrt_collections::ObservableMap ObservableMap;
typedef compat_winrt_collections::MapChangedEventArgs MapChangedEventArgs;
typedef compat_winrt_collections::MapChangedHandler MapChangedHandler;

// What one call of the handler saw.
struct Seen {
    ObservableMap* sender;
    CollectionChange change;
    std::wstring key;
    std::thread::id thread;
    HRESULT lookup;  // of the key, from inside the handler
};

// Records each change; reads the set again from inside the call, which must not find it locked.
class Recorder : public Delegate<MapChangedHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(ObservableMap* sender, MapChangedEventArgs* args) override {
        // The change and lookup fields start with placeholder values; the calls below overwrite
        // them. The thread id is taken here, inside the call, because the tests compare it with
        // the thread that made the change.
        Seen seen{sender, CollectionChange_Reset, L"", std::this_thread::get_id(), S_OK};
        args->get_CollectionChange(&seen.change);
        HSTRING key = nullptr;
        args->get_Key(&key);
        UINT32 length = 0;
        // The length is needed as well as the pointer, since a key may contain a zero and
        // assigning up to the first one would cut it short.
        const wchar_t* text = WindowsGetStringRawBuffer(key, &length);
        seen.key.assign(text, length);
        Map* map = nullptr;
        // The sender is the observable face, so the map face has to be asked for. This adds a
        // reference, which is given back below once the lookup is done.
        if (SUCCEEDED(sender->QueryInterface(__uuidof(Map), reinterpret_cast<void**>(&map)))) {
            IInspectable* value = nullptr;
            seen.lookup = map->Lookup(key, &value);
            if (value) value->Release();
            map->Release();
        }
        // The key is deleted only after the lookup has used it; seen.key holds its own copy of the
        // text.
        WindowsDeleteString(key);
        // Handlers can run on several threads at once, so the record and the call count change
        // under this lock. It is taken after the calls into the set, so it is never held while the
        // set is being used.
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back(seen);
        ++calls;
        return S_OK;
    }
    // Hands over what was recorded since the last call and leaves the record empty. The step table
    // relies on this to see the events of one step at a time.
    std::vector<Seen> TakeSeen() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Seen> seen;
        seen.swap(m_seen);
        return seen;
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// A value that counts its references.
class Counted : public Delegate<IInspectable> {
public:
    // The tests use this value only for its reference count, so the IInspectable methods just
    // refuse.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
};

// Asks an object for another of its interfaces. On success the caller owns a new reference and
// must release it. A failure is reported but does not stop the test, so a caller that needs to
// stop checks the result for null itself.
template <class T>
T* Query(IUnknown* object) {
    T* face = nullptr;
    EXPECT_EQ(object->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&face)), S_OK);
    return face;
}

// A new property set as its map.
Map* NewSet() {
    IActivationFactory* factory = Factory<IActivationFactory>(RuntimeClass_Windows_Foundation_Collections_PropertySet);
    // A null return lets the caller's ASSERT_NE end the test, which a fatal assertion in this
    // function could not do as it returns a value.
    if (!factory) return nullptr;
    IInspectable* instance = nullptr;
    EXPECT_EQ(factory->ActivateInstance(&instance), S_OK);
    factory->Release();
    if (!instance) return nullptr;
    // The map face takes its own reference before the instance's is released, so the object stays
    // alive and the caller ends up with exactly one reference to give back.
    Map* map = Query<Map>(instance);
    instance->Release();
    return map;
}

class WinRTCollections : public ::testing::Test {
protected:
    void SetUp() override {
        statics = Factory<IPropertyValueStatics>(RuntimeClass_Windows_Foundation_PropertyValue);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks statics for null.
        ASSERT_NE(statics, nullptr);
    }
    void TearDown() override {
        if (statics) statics->Release();
        compat_winrt_reset();
    }
    // Boxes a number for use as a map value. The caller owns the returned reference; inserting the
    // value in a map does not take that reference over, so the tests release it themselves.
    IInspectable* UInt32Value(UINT32 value) {
        IInspectable* boxed = nullptr;
        EXPECT_EQ(statics->CreateUInt32(value, &boxed), S_OK);
        return boxed;
    }

    IPropertyValueStatics* statics = nullptr;
};

TEST_F(WinRTCollections, PropertySetIsActivatedWithItsFacesAndFactoriesAnswerTheirOwn) {
    IActivationFactory* factory = Factory<IActivationFactory>(RuntimeClass_Windows_Foundation_Collections_PropertySet);
    ASSERT_NE(factory, nullptr);
    void* other = nullptr;
    // Each runtime class has its own factory: the property set's must not answer for the static
    // methods of the value class.
    EXPECT_EQ(factory->QueryInterface(__uuidof(IPropertyValueStatics), &other), E_NOINTERFACE);
    EXPECT_EQ(factory->ActivateInstance(nullptr), E_INVALIDARG);
    factory->Release();

    Map* map = NewSet();
    ASSERT_NE(map, nullptr);
    // All three faces belong to one object. Each query adds a reference, so each pointer is
    // released separately below.
    IPropertySet* set = Query<IPropertySet>(map);
    ObservableMap* observable = Query<ObservableMap>(map);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(observable, nullptr);
    EXPECT_EQ(map->QueryInterface(__uuidof(IPropertyValue), &other), E_NOINTERFACE);
    HSTRING name = nullptr;
    ASSERT_EQ(set->GetRuntimeClassName(&name), S_OK);
    EXPECT_STREQ(WindowsGetStringRawBuffer(name, nullptr), L"Windows.Foundation.Collections.PropertySet");
    WindowsDeleteString(name);
    observable->Release();
    set->Release();
    map->Release();

    // The value class is static: its factory activates nothing.
    IActivationFactory* values = Factory<IActivationFactory>(RuntimeClass_Windows_Foundation_PropertyValue);
    ASSERT_NE(values, nullptr);
    IInspectable* instance = nullptr;
    // The null start value must survive the refusal, so a caller never sees a pointer it might
    // release.
    EXPECT_EQ(values->ActivateInstance(&instance), E_NOTIMPL);
    EXPECT_EQ(instance, nullptr);
    values->Release();
}

// A key is its whole text: one with a zero inside is not the key that ends at the zero, and its
// change event carries all of it.
TEST_F(WinRTCollections, KeysWithAZeroInsideAreKeysOfTheirOwn) {
    Map* map = NewSet();
    ASSERT_NE(map, nullptr);
    ObservableMap* observable = Query<ObservableMap>(map);
    Recorder recorder;
    EventRegistrationToken token{0};
    ASSERT_EQ(observable->add_MapChanged(&recorder, &token), S_OK);
    // The length 3 has to be given, because text measured up to its first zero would be just "a".
    // The third key differs from the first only after the zero, so it catches a comparison that
    // stops there.
    const String whole(L"a\0b", 3), head(L"a"), other(L"a\0c", 3);
    IInspectable* one = UInt32Value(1);
    IInspectable* two = UInt32Value(2);
    // Starts true so that the check for false proves Insert wrote the result.
    boolean replaced = true;
    ASSERT_EQ(map->Insert(whole.get(), one, &replaced), S_OK);
    EXPECT_FALSE(replaced);
    struct KeyRow {
        const char* name;
        HSTRING key;
        bool found;
    };
    const KeyRow rows[] = {{"a\\0b", whole.get(), true}, {"a", head.get(), false}, {"a\\0c", other.get(), false}};
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as the opposite of the expected answer, so a HasKey that writes nothing fails the
        // row.
        boolean found = !row.found;
        ASSERT_EQ(map->HasKey(row.key, &found), S_OK);
        EXPECT_EQ(found != 0, row.found);
        IInspectable* value = nullptr;
        EXPECT_EQ(map->Lookup(row.key, &value), row.found ? S_OK : E_BOUNDS);
        if (value) value->Release();
        EXPECT_EQ(map->Remove(row.key), row.found ? S_OK : E_BOUNDS);
        if (row.found) {
            // The remove above took the only entry away. Putting it back means the next rows test
            // against a set that holds the longer key, and that the set has one entry when the
            // loop ends.
            ASSERT_EQ(map->Insert(whole.get(), one, &replaced), S_OK);
        }
    }
    ASSERT_EQ(map->Insert(head.get(), two, &replaced), S_OK);
    EXPECT_FALSE(replaced) << "a new key beside the longer one";
    unsigned int size = 0;
    ASSERT_EQ(map->get_Size(&size), S_OK);
    EXPECT_EQ(size, 2u);
    const std::vector<Seen> seen = recorder.TakeSeen();
    ASSERT_FALSE(seen.empty());
    // The first event is the first insert of the longer key and the last is the insert of "a". The
    // remove and re-insert in the loop raise events between them, so only the two ends are
    // compared.
    EXPECT_EQ(seen.front().key, std::wstring(L"a\0b", 3));
    EXPECT_EQ(seen.back().key, L"a");
    EXPECT_EQ(observable->remove_MapChanged(token), S_OK);
    two->Release();
    one->Release();
    observable->Release();
    map->Release();
}

TEST_F(WinRTCollections, MapChangesRaiseTheirEventOnTheChangingThreadWithTheSetUnlocked) {
    Map* map = NewSet();
    ASSERT_NE(map, nullptr);
    ObservableMap* observable = Query<ObservableMap>(map);
    Recorder recorder;
    EventRegistrationToken token{0};
    ASSERT_EQ(observable->add_MapChanged(&recorder, &token), S_OK);
    // Zero is the token a failed registration returns, so a successful one must differ from it.
    EXPECT_NE(token.value, 0);

    enum Op { INSERT, REMOVE };
    // One change to the set and what must follow from it. The size is the one after the step, and
    // change is not read when raises is false.
    struct Step {
        Op op;
        const wchar_t* key;  // null: the null HSTRING, which is the empty key
        HRESULT result;
        bool replaced;
        bool raises;
        CollectionChange change;
        unsigned size;
    };
    // The rows build on each other and must stay in this order; the size goes 1, 1, 2, 3, 3, 3, 2,
    // 1. The null key is inserted as new and the empty text then replaces it, which shows that
    // both are one key. Removing an absent key fails, raises nothing and leaves the size at 3.
    const Step steps[] = {
        {INSERT, L"NEB VQ De-noise", S_OK, false, true, CollectionChange_ItemInserted, 1},
        {INSERT, L"NEB VQ De-noise", S_OK, true, true, CollectionChange_ItemChanged, 1},
        {INSERT, L"neb vq de-noise", S_OK, false, true, CollectionChange_ItemInserted, 2},  // case counts
        {INSERT, nullptr, S_OK, false, true, CollectionChange_ItemInserted, 3},
        {INSERT, L"", S_OK, true, true, CollectionChange_ItemChanged, 3},
        {REMOVE, L"absent", E_BOUNDS, false, false, CollectionChange_Reset, 3},
        {REMOVE, L"neb vq de-noise", S_OK, false, true, CollectionChange_ItemRemoved, 2},
        {REMOVE, nullptr, S_OK, false, true, CollectionChange_ItemRemoved, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(step.key ? step.key : L"(null)")) +
                     (step.op == INSERT ? " insert" : " remove"));
        HSTRING key = nullptr;
        // For a null row the HSTRING stays null and is passed on as it is.
        if (step.key) WindowsCreateString(step.key, static_cast<UINT32>(std::wcslen(step.key)), &key);
        if (step.op == INSERT) {
            IInspectable* value = UInt32Value(7);
            // Neither 0 nor 1, so the comparison below fails if Insert leaves it alone or if it
            // returns some other non-zero value for true.
            boolean replaced = 2;
            EXPECT_EQ(map->Insert(key, value, &replaced), step.result);
            EXPECT_EQ(replaced, step.replaced ? 1 : 0);
            value->Release();
        } else {
            EXPECT_EQ(map->Remove(key), step.result);
        }
        // The event is raised before Insert or Remove returns, so the record is complete here
        // without waiting.
        const std::vector<Seen> seen = recorder.TakeSeen();
        ASSERT_EQ(seen.size(), step.raises ? 1u : 0u);
        if (step.raises) {
            // Compared as a pointer: the handler must be given the same observable face that the
            // registration was made on.
            EXPECT_EQ(seen[0].sender, observable);
            EXPECT_EQ(seen[0].change, step.change);
            EXPECT_EQ(seen[0].key, std::wstring(step.key ? step.key : L""));
            EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
            // The handler runs after the change has been made: an inserted or replaced key can
            // already be looked up, and a removed one is already gone.
            EXPECT_EQ(seen[0].lookup, step.change == CollectionChange_ItemRemoved ? E_BOUNDS : S_OK);
        }
        unsigned size = 0;
        EXPECT_EQ(map->get_Size(&size), S_OK);
        EXPECT_EQ(size, step.size);
        WindowsDeleteString(key);
    }

    boolean found = 0;
    EXPECT_EQ(map->HasKey(String(L"NEB VQ De-noise").get(), &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(map->HasKey(String(L"NEB VQ DE-NOISE").get(), &found), S_OK);
    EXPECT_EQ(found, 0);
    // Any non-null address will do as the start value; it is never followed. A failed Lookup must
    // overwrite it with null, so that callers can test the pointer.
    IInspectable* value = reinterpret_cast<IInspectable*>(&found);
    EXPECT_EQ(map->Lookup(String(L"absent").get(), &value), E_BOUNDS);
    EXPECT_EQ(value, nullptr);
    ASSERT_EQ(map->Lookup(String(L"NEB VQ De-noise").get(), &value), S_OK);
    IPropertyValue* boxed = Query<IPropertyValue>(value);
    UINT32 number = 0;
    EXPECT_EQ(boxed->GetUInt32(&number), S_OK);
    EXPECT_EQ(number, 7u);
    boxed->Release();
    value->Release();
    // Null places.
    EXPECT_EQ(map->Insert(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(map->Lookup(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(map->HasKey(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(map->get_Size(nullptr), E_INVALIDARG);
    // The failed calls above must not have raised an event.
    EXPECT_TRUE(recorder.TakeSeen().empty());

    EXPECT_EQ(observable->remove_MapChanged(token), S_OK);
    observable->Release();
    map->Release();
    // One is the count the recorder starts with, so the set has given back every reference it
    // took.
    EXPECT_EQ(recorder.references, 1u);
}

// Removes its own registration from inside its call; when its last reference goes it reads the
// set, which must then not be locked.
class SelfRemover : public Delegate<MapChangedHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(ObservableMap* sender, MapChangedEventArgs*) override {
        ++calls;
        // The token must be stored before the first change is raised, which is why the test has
        // add_MapChanged write straight into this member.
        return sender->remove_MapChanged(token);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The object lives on the test's stack, so nothing is deleted here. A count of 1 means
        // that just the test's own reference is left, that is, the set has dropped its last one.
        // Reading the size at that moment would hang or fail if the set released handlers while
        // holding its lock.
        const ULONG left = --references;
        if (left == 1 && map) map->get_Size(&sizeAtLastRelease);
        return left;
    }
    EventRegistrationToken token{0};
    // Borrowed, with no reference added; the test keeps the map alive for as long as the handler
    // is registered.
    Map* map = nullptr;
    // A size the set never has in the test, so it shows whether the read took place.
    unsigned sizeAtLastRelease = 99;
};

TEST_F(WinRTCollections, HandlersAreHeldOncePerRegistrationAndEveryRegistrationIsLogged) {
    Map* map = NewSet();
    ASSERT_NE(map, nullptr);
    ObservableMap* observable = Query<ObservableMap>(map);
    // Kept only to compare with the set pointer in the log. It can be released at once, since the
    // map reference keeps the object alive.
    IPropertySet* identity = Query<IPropertySet>(map);
    identity->Release();
    Recorder recorder;
    Counted counted;
    boolean replaced = 0;
    ASSERT_EQ(map->Insert(String(L"held").get(), &counted, &replaced), S_OK);
    // One reference is the test's and one the map's.
    EXPECT_EQ(counted.references, 2u);

    EventRegistrationToken first{0}, second{0};
    ASSERT_EQ(observable->add_MapChanged(&recorder, &first), S_OK);
    ASSERT_EQ(observable->add_MapChanged(&recorder, &second), S_OK);
    EXPECT_NE(first.value, second.value);
    // The recorder's own reference plus one for each of its two registrations.
    EXPECT_EQ(recorder.references, 3u);
    IInspectable* value = UInt32Value(1);
    ASSERT_EQ(map->Insert(String(L"k").get(), value, &replaced), S_OK);
    EXPECT_EQ(recorder.calls, 2);  // registered twice, called twice
    EXPECT_EQ(recorder.references, 3u);

    EXPECT_EQ(observable->remove_MapChanged(first), S_OK);
    EXPECT_EQ(recorder.references, 2u);
    EXPECT_EQ(observable->remove_MapChanged(first), S_OK);  // already gone: nothing changes
    EXPECT_EQ(recorder.references, 2u);

    compat_failure_rule rule;
    rule.result = E_ACCESSDENIED;
    // The rule covers a single call: the next valid registration is refused, and the one for the
    // remover further down succeeds again.
    rule.times = 1;
    compat_winrt_fail_add_map_changed(rule);
    // Starts non-zero to show that a refused registration clears the token. The recorder's count
    // must not move either, or the refused handler would leak.
    EventRegistrationToken refused{5};
    EXPECT_EQ(observable->add_MapChanged(&recorder, &refused), E_ACCESSDENIED);
    EXPECT_EQ(refused.value, 0);
    EXPECT_EQ(recorder.references, 2u);
    EXPECT_EQ(observable->add_MapChanged(nullptr, &refused), E_INVALIDARG);
    EXPECT_EQ(observable->add_MapChanged(&recorder, nullptr), E_INVALIDARG);

    // A handler that revokes itself while being called, and reads the set on its last release.
    SelfRemover remover;
    remover.map = map;
    // The recorder is still registered under its second token, so the next change is raised to two
    // handlers, and one of them leaves while the raise is under way.
    ASSERT_EQ(observable->add_MapChanged(&remover, &remover.token), S_OK);
    ASSERT_EQ(map->Insert(String(L"k").get(), value, &replaced), S_OK);
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(remover.references, 1u);
    // The set holds "held" and "k" at that point.
    EXPECT_EQ(remover.sizeAtLastRelease, 2u);
    ASSERT_EQ(map->Remove(String(L"k").get()), S_OK);
    // The removal raised an event, but the remover was no longer registered, so its count stays at
    // 1.
    EXPECT_EQ(remover.calls, 1);

    const void* set = identity;
    using Entry = compat_winrt_map_changed_entry;
    // The last number is how many handlers are registered after the call. Two adds give 1 and 2,
    // and removing the first token gives 1. Removing it again is logged as a success and leaves 1,
    // as does the refused add, which has token 0. The remover's add and its own removal give 2 and
    // 1. The two calls with null arguments are not logged.
    const std::vector<Entry> expected = {
        {Entry::ADD, set, first.value, S_OK, 1},       {Entry::ADD, set, second.value, S_OK, 2},
        {Entry::REMOVE, set, first.value, S_OK, 1},    {Entry::REMOVE, set, first.value, S_OK, 1},
        {Entry::ADD, set, 0, E_ACCESSDENIED, 1},       {Entry::ADD, set, remover.token.value, S_OK, 2},
        {Entry::REMOVE, set, remover.token.value, S_OK, 1},
    };
    const std::vector<Entry> log = compat_winrt_map_changed_log();
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].call, expected[i].call);
        EXPECT_EQ(log[i].set, expected[i].set);
        EXPECT_EQ(log[i].token, expected[i].token);
        EXPECT_EQ(log[i].result, expected[i].result);
        EXPECT_EQ(log[i].handlers, expected[i].handlers);
    }

    // The set's end releases the handlers still registered and the values.
    value->Release();
    // The second registration is deliberately still in place, so the recorder's count can return
    // to 1 only if the set releases its handlers when it is destroyed.
    observable->Release();
    map->Release();
    EXPECT_EQ(recorder.references, 1u);
    EXPECT_EQ(counted.references, 1u);
    compat_winrt_reset();
    EXPECT_TRUE(compat_winrt_map_changed_log().empty());
}

TEST_F(WinRTCollections, ThreadsChangingOneSetEachSeeTheirOwnChangesRaisedOnThemselves) {
    Map* map = NewSet();
    ASSERT_NE(map, nullptr);
    ObservableMap* observable = Query<ObservableMap>(map);
    Recorder recorder;
    EventRegistrationToken token{0};
    ASSERT_EQ(observable->add_MapChanged(&recorder, &token), S_OK);
    constexpr int kThreads = 4;
    constexpr int kChanges = 50;
    // Sized before the threads start, so each writes its own element without moving the others.
    // The ids are read after the joins.
    std::vector<std::thread::id> ids(kThreads);
    // Each thread registers one of these and revokes it while the others change the set; a raise
    // already under way may still call it after that, so they outlive the threads.
    Recorder own[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. Everything else is captured by reference and outlives the joins.
        threads.emplace_back([&, t] {
            ids[t] = std::this_thread::get_id();
            EventRegistrationToken ownToken{0};
            observable->add_MapChanged(&own[t], &ownToken);
            for (int i = 0; i < kChanges; ++i) {
                // Each thread uses ten keys of its own, such as "key 2.7", so its first ten
                // inserts are new and the other forty replace a value. No two threads write the
                // same key.
                const std::wstring key = L"key " + std::to_wstring(t) + L"." + std::to_wstring(i % 10);
                IInspectable* value = UInt32Value(static_cast<UINT32>(i));
                boolean replaced = 0;
                HSTRING name = nullptr;
                WindowsCreateString(key.c_str(), static_cast<UINT32>(key.size()), &name);
                map->Insert(name, value, &replaced);
                value->Release();
                WindowsDeleteString(name);
            }
            observable->remove_MapChanged(ownToken);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads times 50 changes is 200 calls, replacements included. The calls of the per-thread
    // recorders are not checked, since how many changes of other threads they see depends on
    // timing.
    EXPECT_EQ(recorder.calls, kThreads * kChanges);
    unsigned size = 0;
    EXPECT_EQ(map->get_Size(&size), S_OK);
    EXPECT_EQ(size, static_cast<unsigned>(kThreads * 10));
    // Each change was raised on the thread that made it.
    for (const Seen& seen : recorder.TakeSeen()) {
        // For "key 2.7" the text from position 4 is "2.7", and stoi stops at the point and returns
        // 2, the thread's number.
        const int t = std::stoi(seen.key.substr(4));
        EXPECT_EQ(seen.thread, ids[t]);
        // Nothing is removed in this test, so the key must be found even while other threads are
        // inserting.
        EXPECT_EQ(seen.lookup, S_OK);
    }
    EXPECT_EQ(observable->remove_MapChanged(token), S_OK);
    observable->Release();
    map->Release();
    EXPECT_EQ(recorder.references, 1u);
    for (Recorder& each : own) EXPECT_EQ(each.references, 1u);
}

// Reads a boxed value with one getter; the result as double, so rows of every type fit a table.
template <class T, HRESULT (STDMETHODCALLTYPE IPropertyValue::*Get)(T*)>
HRESULT Read(IPropertyValue* value, double* read) {
    // 77 fits every numeric type used here, down to BYTE, so it reaches the double unchanged and
    // the same marker serves all rows.
    T out = static_cast<T>(77);  // a failed getter leaves it
    const HRESULT hr = (value->*Get)(&out);
    *read = static_cast<double>(out);
    return hr;
}

TEST_F(WinRTCollections, BoxedValuesKeepTheirTypeAndConvertOnlyWhatFits) {
    // A std::function rather than a function pointer, because the NaN row's lambda captures a
    // value. The getters capture nothing and can be plain pointers.
    typedef std::function<HRESULT(IPropertyValueStatics*, IInspectable**)> Make;
    typedef HRESULT (*Getter)(IPropertyValue*, double*);
    // Each pairs a getter with the type it writes; the template gives them one signature so that a
    // row can name any of them.
    const Getter u8 = Read<BYTE, &IPropertyValue::GetUInt8>;
    const Getter i16 = Read<INT16, &IPropertyValue::GetInt16>;
    const Getter u16 = Read<UINT16, &IPropertyValue::GetUInt16>;
    const Getter i32 = Read<INT32, &IPropertyValue::GetInt32>;
    const Getter u32 = Read<UINT32, &IPropertyValue::GetUInt32>;
    const Getter i64 = Read<INT64, &IPropertyValue::GetInt64>;
    const Getter u64 = Read<UINT64, &IPropertyValue::GetUInt64>;
    const Getter f32 = Read<FLOAT, &IPropertyValue::GetSingle>;
    const Getter f64 = Read<double, &IPropertyValue::GetDouble>;
    const Getter truth = Read<boolean, &IPropertyValue::GetBoolean>;
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        Make make;
        PropertyType type;
        Getter get;
        HRESULT result;
        double read;  // 77 when the getter must leave its value
    };
    // A number converts to another type when its value fits: Int32 5 reads as UInt32, but -1 does
    // not. Limits are exact, so -2^63 is an Int64 and 2^63, one past the largest, overflows.
    // Doubles are not rounded to whole numbers: 1.0 converts and 1.5 is refused, as is NaN. A
    // value that does not fit is an overflow, while mixing Boolean, text and numbers is a type
    // mismatch even for 1. A Boolean made from 2 reads back as 1.
    const Row rows[] = {
        {"UInt8 255 as Int16", [](auto* s, auto** v) { return s->CreateUInt8(255, v); }, PropertyType_UInt8, i16, S_OK,
         255},
        {"Int16 -300 as UInt8", [](auto* s, auto** v) { return s->CreateInt16(-300, v); }, PropertyType_Int16, u8,
         DISP_E_OVERFLOW, 77},
        {"UInt16 65535 as Int16", [](auto* s, auto** v) { return s->CreateUInt16(65535, v); }, PropertyType_UInt16,
         i16, DISP_E_OVERFLOW, 77},
        {"Int32 -1 as UInt32", [](auto* s, auto** v) { return s->CreateInt32(-1, v); }, PropertyType_Int32, u32,
         DISP_E_OVERFLOW, 77},
        {"Int32 5 as UInt32", [](auto* s, auto** v) { return s->CreateInt32(5, v); }, PropertyType_Int32, u32, S_OK, 5},
        {"Int32 -5 as Int64", [](auto* s, auto** v) { return s->CreateInt32(-5, v); }, PropertyType_Int32, i64, S_OK,
         -5},
        {"UInt32 max as Int32", [](auto* s, auto** v) { return s->CreateUInt32(0xFFFFFFFFu, v); }, PropertyType_UInt32,
         i32, DISP_E_OVERFLOW, 77},
        {"UInt32 256 as Double", [](auto* s, auto** v) { return s->CreateUInt32(256, v); }, PropertyType_UInt32, f64,
         S_OK, 256},
        {"Int64 -1 as UInt64", [](auto* s, auto** v) { return s->CreateInt64(-1, v); }, PropertyType_Int64, u64,
         DISP_E_OVERFLOW, 77},
        {"UInt64 2^32 as UInt32", [](auto* s, auto** v) { return s->CreateUInt64(1ull << 32, v); }, PropertyType_UInt64,
         u32, DISP_E_OVERFLOW, 77},
        {"UInt64 2^32 as UInt64", [](auto* s, auto** v) { return s->CreateUInt64(1ull << 32, v); }, PropertyType_UInt64,
         u64, S_OK, 4294967296.0},
        {"Double 1.0 as UInt32", [](auto* s, auto** v) { return s->CreateDouble(1.0, v); }, PropertyType_Double, u32,
         S_OK, 1},
        {"Double -1.0 as Int32", [](auto* s, auto** v) { return s->CreateDouble(-1.0, v); }, PropertyType_Double, i32,
         S_OK, -1},
        {"Double 1.5 as Int32", [](auto* s, auto** v) { return s->CreateDouble(1.5, v); }, PropertyType_Double, i32,
         DISP_E_OVERFLOW, 77},
        {"Double 2^32 as UInt32", [](auto* s, auto** v) { return s->CreateDouble(4294967296.0, v); },
         PropertyType_Double, u32, DISP_E_OVERFLOW, 77},
        {"Double -2^63 as Int64", [](auto* s, auto** v) { return s->CreateDouble(-9223372036854775808.0, v); },
         PropertyType_Double, i64, S_OK, -9223372036854775808.0},
        {"Double 2^63 as Int64", [](auto* s, auto** v) { return s->CreateDouble(9223372036854775808.0, v); },
         PropertyType_Double, i64, DISP_E_OVERFLOW, 77},
        {"Double NaN as Int64", [=](auto* s, auto** v) { return s->CreateDouble(kNaN, v); }, PropertyType_Double, i64,
         DISP_E_OVERFLOW, 77},
        {"Double 1e300 as Single", [](auto* s, auto** v) { return s->CreateDouble(1e300, v); }, PropertyType_Double,
         f32, DISP_E_OVERFLOW, 77},
        {"Single 2.5 as Double", [](auto* s, auto** v) { return s->CreateSingle(2.5f, v); }, PropertyType_Single, f64,
         S_OK, 2.5},
        {"Single 3 as UInt16", [](auto* s, auto** v) { return s->CreateSingle(3.0f, v); }, PropertyType_Single, u16,
         S_OK, 3},
        {"Boolean as Boolean", [](auto* s, auto** v) { return s->CreateBoolean(2, v); }, PropertyType_Boolean, truth,
         S_OK, 1},
        {"Boolean as UInt32", [](auto* s, auto** v) { return s->CreateBoolean(1, v); }, PropertyType_Boolean, u32,
         TYPE_E_TYPEMISMATCH, 77},
        {"UInt32 1 as Boolean", [](auto* s, auto** v) { return s->CreateUInt32(1, v); }, PropertyType_UInt32, truth,
         TYPE_E_TYPEMISMATCH, 77},
        {"String as Double", [](auto* s, auto** v) { return s->CreateString(String(L"1.0").get(), v); },
         PropertyType_String, f64, TYPE_E_TYPEMISMATCH, 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IInspectable* boxed = nullptr;
        ASSERT_EQ(row.make(statics, &boxed), S_OK);
        IPropertyValue* value = Query<IPropertyValue>(boxed);
        ASSERT_NE(value, nullptr);
        // No row expects this type, so a get_Type that writes nothing is noticed.
        PropertyType type = PropertyType_OtherType;
        EXPECT_EQ(value->get_Type(&type), S_OK);
        EXPECT_EQ(type, row.type);
        double read = 0;
        EXPECT_EQ(row.get(value, &read), row.result);
        // Exact comparison is sound because each expected number can be held by a double without
        // rounding. In the refused rows it checks that the getter left the 77 in place.
        EXPECT_EQ(read, row.read);
        value->Release();
        boxed->Release();
    }

    // Text round trip, embedded zero included; text is not a number.
    const wchar_t text[] = {L'a', 0, L'b'};
    HSTRING source = nullptr;
    ASSERT_EQ(WindowsCreateString(text, 3, &source), S_OK);
    IInspectable* boxed = nullptr;
    ASSERT_EQ(statics->CreateString(source, &boxed), S_OK);
    // Deleted before the value is read back, so the boxed value has to keep the text alive by
    // itself.
    WindowsDeleteString(source);
    IPropertyValue* value = Query<IPropertyValue>(boxed);
    HSTRING copy = nullptr;
    ASSERT_EQ(value->GetString(&copy), S_OK);
    UINT32 length = 0;
    const wchar_t* chars = WindowsGetStringRawBuffer(copy, &length);
    // Both sides are built with their lengths; comparing up to a zero would accept "a" alone.
    EXPECT_EQ(std::wstring(chars, length), std::wstring(text, 3));
    WindowsDeleteString(copy);
    value->Release();
    boxed->Release();
    ASSERT_EQ(statics->CreateInt32(1, &boxed), S_OK);
    value = Query<IPropertyValue>(boxed);
    // The earlier string in copy has already been deleted, and this call fails, so there is no new
    // string to delete afterwards.
    EXPECT_EQ(value->GetString(&copy), TYPE_E_TYPEMISMATCH);
    EXPECT_EQ(value->GetUInt32(nullptr), E_INVALIDARG);
    EXPECT_EQ(value->get_Type(nullptr), E_INVALIDARG);
    value->Release();
    boxed->Release();
    EXPECT_EQ(statics->CreateUInt32(1, nullptr), E_INVALIDARG);
}

TEST_F(WinRTCollections, FreeThreadedMarshalerAnswersIMarshalForItsOuterObject) {
    EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, nullptr), E_INVALIDARG);
    // With an outer object the marshaler is part of that object; without one it is its own
    // identity. In the second case outer is unused and its count must stay at 1.
    for (bool aggregated : {true, false}) {
        SCOPED_TRACE(aggregated ? "aggregated" : "alone");
        Delegate<IUnknown> outer;
        IUnknown* inner = nullptr;
        ASSERT_EQ(CoCreateFreeThreadedMarshaler(aggregated ? &outer : nullptr, &inner), S_OK);
        ASSERT_NE(inner, nullptr);
        IMarshal* marshal = Query<IMarshal>(inner);
        ASSERT_NE(marshal, nullptr);
        void* other = nullptr;
        // The marshaler offers IMarshal but does not declare itself agile.
        EXPECT_EQ(inner->QueryInterface(__uuidof(IAgileObject), &other), E_NOINTERFACE);
        // The face's own identity is the controlling object's.
        IUnknown* identity = nullptr;
        ASSERT_EQ(marshal->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, aggregated ? static_cast<IUnknown*>(&outer) : inner);
        identity->Release();
        // When aggregated, the count of 2 is the outer object's own reference and the one held
        // through the marshal face. The inner pointer adds none, because an outer object that owns
        // its marshaler would otherwise keep itself alive for ever.
        EXPECT_EQ(outer.references, aggregated ? 2u : 1u);  // the marshal face's reference
        marshal->Release();
        EXPECT_EQ(outer.references, 1u);
        // The inner pointer is the last reference to the marshaler, so its release must reach
        // zero; a higher result would mean a leak.
        EXPECT_EQ(inner->Release(), 0u);
    }
}

}  // namespace
