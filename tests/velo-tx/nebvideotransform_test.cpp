// The transform object's faces: interfaces and aggregation, identity attributes, streams and
// their information, the property store and class id, statuses, the attribute hook, and the
// traces of its life.
#include "nebvideotransform.h"

#include <objidl.h>
#include <propsys.h>

#include <atomic>

#include "convert.h"
#include "transform_fixture.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

using TransformFaces = TransformFixture;

// Returns the requested interface with a reference of its own, which the CComPtr gives back.
// EXPECT is used because ASSERT can't stand in a function that returns a value.
template <class I>
CComPtr<I> FaceOf(IUnknown* object) {
    CComPtr<I> face;
    EXPECT_EQ(S_OK, object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&face)));
    return face;
}

TEST_F(TransformFaces, QueryInterfaceAnswersTheSixFacesAndNothingElse) {
    Make();
    struct Row {
        const char* name;
        GUID iid;
        HRESULT expected;
    };
    const Row rows[] = {
        {"IUnknown", __uuidof(IUnknown), S_OK},
        {"IMFAttributes", __uuidof(IMFAttributes), S_OK},
        {"IMFTransform", __uuidof(IMFTransform), S_OK},
        {"IPropertyStore", __uuidof(IPropertyStore), S_OK},
        {"IMFMediaEventGenerator", __uuidof(IMFMediaEventGenerator), S_OK},
        {"IMFShutdown", __uuidof(IMFShutdown), S_OK},
        {"IPersist", __uuidof(IPersist), S_OK},
        {"IMFBufferCache", __uuidof(IMFBufferCache), E_NOINTERFACE},
        {"IMFAsyncCallback", __uuidof(IMFAsyncCallback), E_NOINTERFACE},
        {"IMFMediaType", __uuidof(IMFMediaType), E_NOINTERFACE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The pointer starts as a non-null dummy. A refused interface must set it to null, and
        // this start value makes a forgotten write visible.
        IUnknown* face = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(row.expected, transform->QueryInterface(row.iid, reinterpret_cast<void**>(&face)));
        if (row.expected == S_OK) {
            ASSERT_NE(face, nullptr);
            // Gives back the reference that the successful query added, so the rows leave the
            // object's count unchanged.
            face->Release();
        } else {
            EXPECT_EQ(face, nullptr);
        }
    }
    // IUnknown is the attribute face.
    CComPtr<IUnknown> identity = FaceOf<IUnknown>(transform);
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(attributes.p));
}

TEST_F(TransformFaces, IdentityAttributesFollowTheOsVersion) {
    struct Row {
        DWORD major, minor;
        UINT32 async;
    };
    // The rows stand on both sides of the switch: 6.1 is synchronous, 6.2 is asynchronous. 10.0
    // guards against comparing the minor number alone, since its 0 is below 2 although the version
    // is newer.
    for (const Row& row : {Row{6, 1, 0}, Row{6, 2, 1}, Row{10, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << row.major << "." << row.minor);
        Make(row.major, row.minor);
        EXPECT_EQ(row.async, Uint32Of(attributes, MF_TRANSFORM_ASYNC));
        EXPECT_EQ(row.async, Uint32Of(attributes, MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE));
        // The transform starts locked whatever the version, because only the host may write the
        // unlock.
        EXPECT_EQ(0u, Uint32Of(attributes, MF_TRANSFORM_ASYNC_UNLOCK));
        EXPECT_EQ(1u, Uint32Of(attributes, MF_SA_D3D11_AWARE));
        EXPECT_EQ(1u, Uint32Of(attributes, MF_SA_D3D_AWARE));
        EXPECT_TRUE(IsEqualGUID(CLSID_NEBVideoTransform, GuidOf(attributes, MFT_TRANSFORM_CLSID_Attribute)));
        wchar_t name[64] = {};
        UINT32 length = 0;
        EXPECT_EQ(S_OK, attributes->GetString(MFT_FRIENDLY_NAME_Attribute, name, 64, &length));
        EXPECT_STREQ(L"NEB Video Transform", name);
        EXPECT_EQ(row.async != 0, object->IsAsync());
    }
    // The class id is spelled out here instead of using the constant, so a change of the constant
    // is noticed. Hosts find the transform by this value.
    const GUID expected = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};
    CLSID classId = GUID_NULL;
    CComPtr<IPersist> persist = FaceOf<IPersist>(transform);
    EXPECT_EQ(S_OK, persist->GetClassID(&classId));
    EXPECT_TRUE(IsEqualGUID(expected, classId));
    // A null output is accepted with S_OK here, unlike the E_POINTER that the stream information
    // calls give.
    EXPECT_EQ(S_OK, persist->GetClassID(nullptr));
    EXPECT_TRUE(IsEqualGUID(expected, NEBVideoTransform::GetObjectCLSID()));
}

TEST_F(TransformFaces, StreamLimitsCountsAndIdentifiers) {
    Make();
    // The 7 is a value that none of the calls should give back, so each 1 below was really written
    // by the transform.
    DWORD values[4] = {7, 7, 7, 7};
    // Minimum and maximum are both 1 for inputs and outputs, so the number of streams is fixed.
    // Null pointers are skipped, and a host can ask for just the values it wants.
    EXPECT_EQ(S_OK, transform->GetStreamLimits(&values[0], &values[1], &values[2], &values[3]));
    for (DWORD value : values) EXPECT_EQ(1u, value);
    EXPECT_EQ(S_OK, transform->GetStreamLimits(nullptr, nullptr, nullptr, nullptr));
    DWORD inputs = 7, outputs = 7;
    EXPECT_EQ(S_OK, transform->GetStreamCount(&inputs, &outputs));
    EXPECT_EQ(1u, inputs);
    EXPECT_EQ(1u, outputs);
    EXPECT_EQ(S_OK, transform->GetStreamCount(nullptr, nullptr));

    // Size and array are separate fields so that each fault can be tried alone. A size of 0 with a
    // valid array is reported as too small, and a size of 1 without an array as a bad pointer.
    struct Row {
        const char* name;
        DWORD inputSize;
        bool inputArray;
        DWORD outputSize;
        bool outputArray;
        HRESULT expected;
    };
    const Row rows[] = {
        {"both of size 1", 1, true, 1, true, S_OK},
        {"input size 0", 0, true, 1, true, MF_E_BUFFERTOOSMALL},
        {"output size 0", 1, true, 0, true, MF_E_BUFFERTOOSMALL},
        {"null input array", 1, false, 1, true, E_POINTER},
        {"null output array", 1, true, 1, false, E_POINTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DWORD in = 7, out = 7;
        EXPECT_EQ(row.expected, transform->GetStreamIDs(row.inputSize, row.inputArray ? &in : nullptr, row.outputSize,
                                                        row.outputArray ? &out : nullptr));
        if (row.expected == S_OK) {
            EXPECT_EQ(0u, in);
            EXPECT_EQ(0u, out);
        }
    }
}

TEST_F(TransformFaces, StreamInformationBeforeAndAfterTypes) {
    Make();
    MFT_INPUT_STREAM_INFO input{};
    MFT_OUTPUT_STREAM_INFO output{};
    // Locked until the host unlocks.
    EXPECT_EQ(MF_E_TRANSFORM_ASYNC_LOCKED, transform->GetInputStreamInfo(0, &input));
    EXPECT_EQ(MF_E_TRANSFORM_ASYNC_LOCKED, transform->GetOutputStreamInfo(0, &output));
    // The unlock must come before the checks below; while locked, the calls would answer with the
    // lock's error and the argument checks would never be reached.
    ASSERT_EQ(S_OK, attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));

    EXPECT_EQ(E_POINTER, transform->GetInputStreamInfo(0, nullptr));
    EXPECT_EQ(E_POINTER, transform->GetOutputStreamInfo(0, nullptr));
    EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, transform->GetInputStreamInfo(1, &input));
    EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, transform->GetOutputStreamInfo(1, &output));

    // Before any type is set the call succeeds and reports a size of 0. Hosts must ask again once
    // the types are known to learn how large a buffer has to be.
    ASSERT_EQ(S_OK, transform->GetInputStreamInfo(0, &input));
    EXPECT_EQ(3u, input.dwFlags);
    EXPECT_EQ(0u, input.cbSize);
    EXPECT_EQ(0, input.hnsMaxLatency);
    EXPECT_EQ(0u, input.cbMaxLookahead);
    EXPECT_EQ(0u, input.cbAlignment);
    ASSERT_EQ(S_OK, transform->GetOutputStreamInfo(0, &output));
    EXPECT_EQ(0x107u, output.dwFlags);
    EXPECT_EQ(0u, output.cbSize);
    EXPECT_EQ(0u, output.cbAlignment);

    // An NV12 input derives an RGB32 output of the same size.
    ASSERT_EQ(S_OK, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, 64, 32), 0));
    ASSERT_EQ(S_OK, transform->GetInputStreamInfo(0, &input));
    // NV12 has one byte of brightness per pixel and half as much again for colour: 64 * 32 = 2048,
    // plus 1024, makes 3072 bytes.
    EXPECT_EQ(64u * 32u * 3u / 2u, input.cbSize);
    EXPECT_EQ(3u, input.dwFlags);
    ASSERT_EQ(S_OK, transform->GetOutputStreamInfo(0, &output));
    // RGB32 takes four bytes per pixel, so 64 * 32 * 4 = 8192. SetOutputType was never called;
    // setting the input type alone gave the output its size.
    EXPECT_EQ(64u * 32u * 4u, output.cbSize);
    EXPECT_EQ(0x107u, output.dwFlags);
}

TEST_F(TransformFaces, PropertyStoreOffersOneReadOnlyProperty) {
    Make();
    CComPtr<IPropertyStore> store = FaceOf<IPropertyStore>(transform);
    DWORD count = 0;
    EXPECT_EQ(S_OK, store->GetCount(&count));
    EXPECT_EQ(1u, count);
    PROPERTYKEY key{};
    EXPECT_EQ(S_OK, store->GetAt(0, &key));
    const PROPERTYKEY expected = {{0x456FE843, 0x3C87, 0x40C0, {0x94, 0x9D, 0x14, 0x09, 0xC9, 0x7D, 0xAB, 0x2C}}, 1};
    EXPECT_TRUE(IsEqualPropertyKey(expected, key));
    // With one property the only valid index is 0, so 1 is already past the end.
    EXPECT_EQ(E_INVALIDARG, store->GetAt(1, &key));

    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(S_OK, store->GetValue(expected, &value));
    EXPECT_EQ(VT_BOOL, value.vt);
    // VARIANT_TRUE is -1, not 1, so the value has to be compared with the constant.
    EXPECT_EQ(VARIANT_TRUE, value.boolVal);
    // The same format id with another number must be refused: a key matches only when both of its
    // parts do.
    const PROPERTYKEY other = {expected.fmtid, 2};
    EXPECT_EQ(E_INVALIDARG, store->GetValue(other, &value));

    PROPVARIANT written;
    PropVariantInit(&written);
    written.vt = VT_BOOL;
    written.boolVal = VARIANT_FALSE;
    // Writing succeeds but has no effect, and Commit doesn't change that: the value read
    // afterwards is still true. The S_OK must not be taken as a sign that the value was stored.
    EXPECT_EQ(S_OK, store->SetValue(expected, written));
    EXPECT_EQ(S_OK, store->Commit());
    EXPECT_EQ(S_OK, store->GetValue(expected, &value));
    EXPECT_EQ(VARIANT_TRUE, value.boolVal);
    // The attribute face keeps its own count.
    UINT32 items = 0;
    EXPECT_EQ(S_OK, attributes->GetCount(&items));
    EXPECT_GT(items, 33u);
}

TEST_F(TransformFaces, StatusesBeforeStreamingAreZero) {
    // Both status calls are refused while the transform is locked, so it has to be unlocked before
    // they can answer for themselves.
    MakeUnlocked();
    DWORD flags = 7;
    EXPECT_EQ(S_OK, transform->GetInputStatus(0, &flags));
    EXPECT_EQ(0u, flags);
    // Set back to 7, because the call before left 0 there and an output that was never written
    // would otherwise pass.
    flags = 7;
    EXPECT_EQ(S_OK, transform->GetOutputStatus(&flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(E_POINTER, transform->GetInputStatus(0, nullptr));
    EXPECT_EQ(E_POINTER, transform->GetOutputStatus(nullptr));
}

TEST(TransformResults, FrameworkCodesBecomeHresults) {
    EXPECT_EQ(S_OK, ToHRESULT(neb::NEB_OK));
    // The framework's code goes into the low 16 bits of a failure HRESULT with the base
    // 0x80040000, so 0x2D becomes 0x8004002D and 1 becomes 0x80040001. NEB_OK becomes S_OK and
    // gets no failure bit. The cast is needed because HRESULT is signed.
    EXPECT_EQ(static_cast<HRESULT>(0x8004002Du), ToHRESULT(neb::NEB_INPUT_FULL));
    EXPECT_EQ(static_cast<HRESULT>(0x80040001u), ToHRESULT(neb::NEB_FAIL));
}

TEST_F(TransformFaces, CreationAndDestructionAreTraced) {
    // Level and capture come before Make, since the first two lines are written during creation,
    // and Drop comes before the lines are read, since the last two are written on the final
    // release.
    nebTraceSetLevel(2);
    coretest::TraceCapture trace;
    Make();
    Drop();
    std::vector<std::wstring> lines;
    for (const auto& line : trace.traces) {
        if (line.scope == L"NEBVideoTransform") lines.push_back(line.message);
    }
    const std::vector<std::wstring> expected = {L" Create NEBVideoTransform", L" FinalConstruct NEBVideoTransform",
                                                L" FinalRelease NEBVideoTransform", L" Destroy NEBVideoTransform"};
    EXPECT_EQ(expected, lines);
}

TEST_F(TransformFaces, WithoutAnAttributeStoreEveryAttributeCallIsUnexpected) {
    // This has to happen before Make, because the transform creates its attribute store while it
    // is being made. Creation still succeeds without the store; the failure shows only in the
    // calls that need it.
    MFPlatformApi::Instance()->Unload();  // MFCreateAttributes now fails
    // The calls below raise asserts on purpose. Capturing them lets the test go on and look at
    // their text.
    coretest::AssertCapture asserts;
    Make();
    UINT32 value = 0;
    EXPECT_EQ(E_UNEXPECTED, attributes->GetUINT32(MF_TRANSFORM_ASYNC, &value));
    EXPECT_EQ(E_UNEXPECTED, attributes->SetUINT32(VT_ATTRIBUTE_APPLY_ALL, 1));
    EXPECT_EQ(E_UNEXPECTED, attributes->DeleteItem(VT_ATTRIBUTE_APPLY_ALL));
    EXPECT_EQ(E_UNEXPECTED, attributes->LockStore());
    EXPECT_EQ(E_UNEXPECTED, attributes->GetCount(&value));
    // A write that failed must not be announced, so the hook has seen nothing despite the
    // SetUINT32 above.
    EXPECT_TRUE(object->hooked.empty());
    CComPtr<IMFAttributes> store;
    EXPECT_EQ(E_UNEXPECTED, transform->GetAttributes(&store));
    bool named = false;
    // One assert that names the store is enough; how many were raised and in what order is left
    // open.
    for (const auto& raised : asserts.raised) named = named || raised.expression == "m_pAttributes";
    EXPECT_TRUE(named);
}

// An outer object that counts the calls its aggregated transform hands to it.
class Outer : public IUnknown {
public:
    // IUnknown is answered by the outer object itself, anything else by the inner one. Only the
    // first path calls AddRef here, because a face handed out by the inner object already counts
    // on this one. As long as inner is null, other interfaces are refused.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        ++queries;
        if (IsEqualIID(riid, __uuidof(IUnknown))) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    // Never deletes, since the object lives on the test's stack. The count starts at 1 for that
    // owner, so it should return to 1 whenever all faces have been released.
    ULONG STDMETHODCALLTYPE Release() override { return --count; }

    std::atomic<ULONG> count{1};
    int queries = 0;
    IUnknown* inner = nullptr;
};

TEST_F(TransformFaces, AnAggregatedTransformDelegatesToItsOuterObject) {
    Outer outer;
    ATL::CComAggObject<TestTransform>* aggregate = nullptr;
    ASSERT_EQ(S_OK, ATL::CComAggObject<TestTransform>::CreateInstance(&outer, &aggregate));
    IUnknown* inner = nullptr;
    // CreateInstance gives no reference, so this query takes the first one. It returns the
    // aggregate's own IUnknown, which counts on itself and not on the outer object; that is why
    // the outer count below is still 1.
    ASSERT_EQ(S_OK, aggregate->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&inner)));
    EXPECT_EQ(static_cast<IUnknown*>(aggregate), inner);
    outer.inner = inner;
    EXPECT_EQ(1u, outer.count.load());

    // The inner IUnknown hands out the faces; each counts on the outer object.
    IMFTransform* face = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IMFTransform), reinterpret_cast<void**>(&face)));
    EXPECT_EQ(2u, outer.count.load());
    face->AddRef();
    EXPECT_EQ(3u, outer.count.load());
    face->Release();
    // The count has gone from 1 to 2 with the query, to 3 with AddRef, and back to 1 with the two
    // releases. The face can still be used afterwards, because the inner reference, not the
    // face's, keeps the transform alive.
    face->Release();
    EXPECT_EQ(1u, outer.count.load());

    // A face's QueryInterface goes to the outer object, whose IUnknown it returns.
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, face->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    // Exactly one call reached the outer object: the one through the face. Creating the aggregate
    // and querying the inner IUnknown directly went past it.
    EXPECT_EQ(1, outer.queries);
    identity->Release();

    // GetAttributes' reference also counts on the outer object.
    IMFAttributes* store = nullptr;
    ASSERT_EQ(S_OK, face->GetAttributes(&store));
    EXPECT_EQ(2u, outer.count.load());
    store->Release();
    EXPECT_EQ(1u, outer.count.load());

    // A result of 0 shows that no inner reference was left over. The faces must not be used from
    // here on.
    EXPECT_EQ(0u, inner->Release());  // the last inner reference destroys the transform
}

TEST_F(TransformFaces, WritesThroughGetAttributesReachTheHookAndDeletionsNever) {
    Make();
    CComPtr<IMFAttributes> store;
    ASSERT_EQ(E_POINTER, transform->GetAttributes(nullptr));
    ASSERT_EQ(S_OK, transform->GetAttributes(&store));
    // GetAttributes hands out the transform's own attribute face and not the bare store behind it.
    // Otherwise writes through it would go past the hook.
    EXPECT_EQ(store.p, attributes.p);
    const GUID key = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 5;
    const UINT8 blob[2] = {1, 2};
    // All eight setters use the same key, each replacing the value before. The hook must run once
    // for every write, whatever the type and even when the key already exists, which gives the
    // eight entries below.
    ASSERT_EQ(S_OK, store->SetUINT32(key, 1));
    ASSERT_EQ(S_OK, store->SetUINT64(key, 2));
    ASSERT_EQ(S_OK, store->SetDouble(key, 3.0));
    ASSERT_EQ(S_OK, store->SetGUID(key, key));
    ASSERT_EQ(S_OK, store->SetString(key, L"x"));
    ASSERT_EQ(S_OK, store->SetBlob(key, blob, 2));
    ASSERT_EQ(S_OK, store->SetUnknown(key, VideoType(MFVideoFormat_NV12)));
    ASSERT_EQ(S_OK, store->SetItem(key, value));
    EXPECT_EQ(8u, object->hooked.size());
    for (const GUID& hooked : object->hooked) EXPECT_TRUE(IsEqualGUID(key, hooked));
    ASSERT_EQ(S_OK, store->DeleteItem(key));
    EXPECT_EQ(8u, object->hooked.size());
    UINT32 read = 0;
    // Reading fails, so the item is really gone. The hook's silence therefore comes from its
    // ignoring deletions and not from a deletion that did nothing.
    EXPECT_TRUE(FAILED(store->GetUINT32(key, &read)));
}

}  // namespace
