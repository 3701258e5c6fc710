/*
 * Checks how CComObject creates, counts and destroys an object, how a COM map answers interface
 * queries, and how CComPtr takes, moves and gives up references. The Persisting class reports its
 * construction, release and destruction through the global g_events, which also tells
 * FinalConstruct what to do. A test therefore sets those fields before it calls CreateInstance and
 * reads the counters afterwards. The CComPtr tests use a CountedUnknown on the stack instead and
 * read its count directly.
 */
#include <atlbase.h>
#include <atlcom.h>
#include <gtest/gtest.h>
#include <objidl.h>
#include <propsys.h>

#include <crtdbg.h>

#include "com_test_objects.h"

namespace {

// What happened to the test objects, reset by each test.
struct Events {
    int constructed = 0;
    int destroyed = 0;
    int finalReleases = 0;
    // Returned by FinalConstruct; a failure code here makes CreateInstance destroy the new object
    // and pass the code on.
    HRESULT finalConstructResult = S_OK;
    bool selfReferenceInFinalConstruct = false;
};
Events g_events;

class Persisting : public CComObjectRootEx<CComMultiThreadModel>, public IPropertyStore, public IPersist {
public:
    Persisting() { ++g_events.constructed; }
    ~Persisting() { ++g_events.destroyed; }

    // The first entry also answers for IUnknown, so the order matters: a query for IUnknown gives
    // the IPropertyStore face.
    BEGIN_COM_MAP(Persisting)
        COM_INTERFACE_ENTRY(IPropertyStore)
        COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        if (g_events.selfReferenceInFinalConstruct) {
            // Handing out and dropping a reference to itself must not destroy the object.
            CComPtr<IPersist> self;
            // The address of self may be taken because it is still null. Its destructor drops the
            // reference at the end of this block, while the object is still being built.
            EXPECT_EQ(_InternalQueryInterface(__uuidof(IPersist), reinterpret_cast<void**>(&self)), S_OK);
        }
        return g_events.finalConstructResult;
    }
    void FinalRelease() { ++g_events.finalReleases; }

    STDMETHODIMP GetClassID(CLSID* classId) override {
        if (classId) *classId = __uuidof(IPersist);
        return S_OK;
    }
    STDMETHODIMP GetCount(DWORD* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetAt(DWORD, PROPERTYKEY*) override { return E_INVALIDARG; }
    STDMETHODIMP GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_INVALIDARG; }
    STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return S_OK; }
    STDMETHODIMP Commit() override { return S_OK; }
};

class ObjectRoot : public testing::Test {
protected:
    void SetUp() override { g_events = Events(); }
};

}  // namespace

TEST_F(ObjectRoot, CreationFailureLeavesNothingBehind) {
    for (HRESULT failure : {E_FAIL, E_OUTOFMEMORY, E_INVALIDARG}) {
        SCOPED_TRACE(failure);
        // SetUp runs once for the whole test, so the record is reset for each code to make the
        // counts below start from zero.
        g_events = Events();
        g_events.finalConstructResult = failure;
        g_events.selfReferenceInFinalConstruct = true;
        // The junk start value shows that a failed CreateInstance writes null instead of leaving
        // the variable alone.
        CComObject<Persisting>* object = reinterpret_cast<CComObject<Persisting>*>(0x1);
        EXPECT_EQ(CComObject<Persisting>::CreateInstance(&object), failure);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(g_events.constructed, 1);
        EXPECT_EQ(g_events.destroyed, 1);
        // FinalRelease runs even when FinalConstruct has failed, so it must cope with a half-built
        // object.
        EXPECT_EQ(g_events.finalReleases, 1);
    }
    EXPECT_EQ(CComObject<Persisting>::CreateInstance(nullptr), E_POINTER);
}

TEST_F(ObjectRoot, CreatedObjectStartsAtZeroAndDiesWithItsLastReference) {
    g_events.selfReferenceInFinalConstruct = true;
    CComObject<Persisting>* object = nullptr;
    ASSERT_EQ(CComObject<Persisting>::CreateInstance(&object), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(g_events.destroyed, 0);
    // CreateInstance hands the object over with no references, so the first AddRef gives 1 and the
    // caller has to take one before any Release.
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(g_events.destroyed, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(g_events.destroyed, 1);
    EXPECT_EQ(g_events.finalReleases, 1);
}

TEST_F(ObjectRoot, InterfaceMapAnswersItsEntriesAndUnknownByTheFirst) {
    CComObject<Persisting>* object = nullptr;
    ASSERT_EQ(CComObject<Persisting>::CreateInstance(&object), S_OK);
    CComPtr<IPersist> persist(object);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(persist->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
    // The object has an IUnknown base in each interface, so the cast must name the one it goes
    // through.
    EXPECT_EQ(unknown.p, static_cast<IUnknown*>(static_cast<IPropertyStore*>(object)));
    CComPtr<IPropertyStore> store;
    EXPECT_EQ(persist.QueryInterface(&store), S_OK);
    EXPECT_EQ(store.p, static_cast<IPropertyStore*>(object));

    IClassFactory* factory = reinterpret_cast<IClassFactory*>(0x1);
    EXPECT_EQ(persist->QueryInterface(__uuidof(IClassFactory), reinterpret_cast<void**>(&factory)), E_NOINTERFACE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(persist->QueryInterface(__uuidof(IPersist), nullptr), E_POINTER);
    persist.Release();
    unknown.Release();
    EXPECT_EQ(g_events.destroyed, 0);
    // The three pointers came from different interfaces but share one count, so the object goes
    // only with the last of them.
    store.Release();
    EXPECT_EQ(g_events.destroyed, 1);
}

TEST(CComPtr, CountsItsReferences) {
    CountedUnknown object;
    {
        // The object starts with one reference that stands for the test itself, so this pointer
        // brings the count to 2 and the end of the block takes it back to 1.
        CComPtr<IUnknown> a(&object);
        EXPECT_EQ(object.refs, 2u);
        CComPtr<IUnknown> b = a;
        EXPECT_EQ(object.refs, 3u);
        CComPtr<IUnknown> c(std::move(b));
        EXPECT_EQ(b.p, nullptr);
        EXPECT_EQ(object.refs, 3u);
        c = a;  // same object: no change
        EXPECT_EQ(object.refs, 3u);
        c = nullptr;
        EXPECT_EQ(object.refs, 2u);
        EXPECT_TRUE(!c);
        IUnknown* out = nullptr;
        EXPECT_EQ(a.CopyTo(&out), S_OK);
        EXPECT_EQ(out, &object);
        EXPECT_EQ(object.refs, 3u);
        EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);
        c.Attach(out);  // takes over that reference
        EXPECT_EQ(object.refs, 3u);
        // Detach gives the reference to the caller without releasing it, so the count stays at 3
        // until the explicit Release below.
        EXPECT_EQ(c.Detach(), &object);
        EXPECT_EQ(object.refs, 3u);
        object.Release();
        CComPtr<IUnknown> d;
        EXPECT_EQ(a.QueryInterface(&d.p), S_OK);
        EXPECT_EQ(object.refs, 3u);
        // Move assignment takes the reference over and releases the one it replaces.
        d = CComPtr<IUnknown>(a);
        EXPECT_EQ(object.refs, 3u);
        // The alias makes d both source and target of the move. An assignment that released its
        // old pointer without noticing this would lose the reference.
        CComPtr<IUnknown>& self = d;
        d = std::move(self);
        EXPECT_EQ(d.p, &object);
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 1u);
}

namespace {
// The handler gets no context argument, so its count has to live in a global.
int g_asserts = 0;
void CountAssert(const char*, const char*, int, const wchar_t*) { ++g_asserts; }
}  // namespace

TEST(CComPtr, AddressOfAFullPointerRaisesAnAssertion) {
    compat_assert_handler previous = compat_set_assert_handler(&CountAssert);
    CountedUnknown object;
    CComPtr<IUnknown> p(&object);
    g_asserts = 0;
    (void)&p;
    EXPECT_EQ(g_asserts, 1);
    p.Release();
    (void)&p;
    // Still 1, because p is empty after Release and its address may then be taken to receive a new
    // pointer.
    EXPECT_EQ(g_asserts, 1);
    // The handler outlives this test, so the earlier one is put back.
    compat_set_assert_handler(previous);
}
