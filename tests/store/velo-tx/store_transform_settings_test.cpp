// The Store transform as the runtime class a Store application uses: its faces and identity, the
// property set of named settings read per value type, the settings reaching the chain when it is
// built and at once while it runs, the output subtypes they choose, the statistics written back
// into the set, the handler registrations, and SetProperties racing a streaming transform. The
// chain's filters are recording pass-throughs; frames are small and in host memory.
#include <ftm.h>
#include <roapi.h>
#include <windows.foundation.h>

#include <atomic>
#include <cmath>
#include <cwchar>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "recording_primitive.h"
#include "store_transform_fixture.h"
#include "transformsettings.h"
#include "winrt_test_helpers.h"

using ABI::Windows::Media::IMediaExtension;
using ATL::CComPtr;
using neb::NEBVariant;
using namespace ABI::Windows::Foundation;
using namespace ABI::Windows::Foundation::Collections;
using namespace velotest;
typedef compat_winrt_collections::Map Map;
typedef compat_winrt_collections::ObservableMap ObservableMap;
typedef compat_winrt_collections::MapChangedEventArgs MapChangedEventArgs;
typedef compat_winrt_collections::MapChangedHandler MapChangedHandler;

namespace {

const wchar_t kDenoiseSetting[] = L"NEB VQ De-noise";
const wchar_t kEdgeStrengthSetting[] = L"NEB VQ Edge enhancement Strength";
const wchar_t kDeinterlaceSetting[] = L"NEB VQ De-interlacing";

// A boxed value made by one of the property value's creators.
template <class Make>
CComPtr<IInspectable> Box(Make make) {
    IPropertyValueStatics* statics =
        winrt_test::Factory<IPropertyValueStatics>(RuntimeClass_Windows_Foundation_PropertyValue);
    CComPtr<IInspectable> value;
    if (statics) {
        EXPECT_EQ(S_OK, make(statics, &value));
        statics->Release();
    }
    return value;
}
CComPtr<IInspectable> Int32(INT32 value) {
    return Box([value](IPropertyValueStatics* s, IInspectable** v) { return s->CreateInt32(value, v); });
}
CComPtr<IInspectable> Double(double value) {
    return Box([value](IPropertyValueStatics* s, IInspectable** v) { return s->CreateDouble(value, v); });
}
CComPtr<IInspectable> Boolean(bool value) {
    return Box([value](IPropertyValueStatics* s, IInspectable** v) { return s->CreateBoolean(value, v); });
}

CComPtr<IPropertySet> NewSet() {
    IActivationFactory* factory =
        winrt_test::Factory<IActivationFactory>(RuntimeClass_Windows_Foundation_Collections_PropertySet);
    CComPtr<IInspectable> made;
    CComPtr<IPropertySet> set;
    if (factory) {
        EXPECT_EQ(S_OK, factory->ActivateInstance(&made));
        factory->Release();
    }
    if (made) made->QueryInterface(__uuidof(IPropertySet), reinterpret_cast<void**>(&set));
    return set;
}

CComPtr<Map> MapOf(IPropertySet* set) {
    CComPtr<Map> map;
    EXPECT_EQ(S_OK, set->QueryInterface(__uuidof(Map), reinterpret_cast<void**>(&map)));
    return map;
}

void Put(IPropertySet* set, const wchar_t* name, IInspectable* value) {
    boolean replaced = 0;
    ASSERT_EQ(S_OK, MapOf(set)->Insert(winrt_test::String(name).get(), value, &replaced));
}

// The UInt32 under the name, or `absent`.
UINT32 UInt32At(IPropertySet* set, const wchar_t* name, UINT32 absent = 0xDEADBEEF) {
    CComPtr<IInspectable> found;
    if (FAILED(MapOf(set)->Lookup(winrt_test::String(name).get(), &found))) return absent;
    CComPtr<IPropertyValue> value;
    PropertyType type = PropertyType_Empty;
    UINT32 number = absent;
    if (FAILED(found->QueryInterface(__uuidof(IPropertyValue), reinterpret_cast<void**>(&value))) ||
        FAILED(value->get_Type(&type)) || type != PropertyType_UInt32 || FAILED(value->GetUInt32(&number)))
        return absent;
    return number;
}

// The set's registrations (+1) and revocations (-1) in log order.
std::vector<int> RegistrationsOf(IPropertySet* set) {
    std::vector<int> calls;
    for (const compat_winrt_map_changed_entry& entry : compat_winrt_map_changed_log()) {
        if (entry.set == set && SUCCEEDED(entry.result)) {
            calls.push_back(entry.call == compat_winrt_map_changed_entry::ADD ? 1 : -1);
        }
    }
    return calls;
}

size_t IndexOf(const std::vector<Received>& received, const wchar_t* element, const wchar_t* property) {
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i].element == element && received[i].property == property) return i;
    }
    return received.size();
}

// The runtime class over the chain the test gives it.
class StoreRuntimeClass : public StoreTransform {
protected:
    void SetUp() override {
        StoreTransform::SetUp();
        compat_winrt_reset();
        compat_winrt_set_local_folder(L"" NEB_STORE_LOCAL_FOLDER);
    }
    // A host shuts the transform down before it lets it go: the handed-over set no longer holds
    // it then, and it goes with its pipeline.
    void TearDown() override {
        CComPtr<IMFShutdown> shutdown;
        if (transform &&
            SUCCEEDED(transform->QueryInterface(__uuidof(IMFShutdown), reinterpret_cast<void**>(&shutdown)))) {
            shutdown->Shutdown();
        }
        shutdown.Release();
        StoreTransform::TearDown();
    }

    // A synchronous transform taking host memory; streaming starts when `begin`.
    void Start(IPropertySet* set, bool begin = true) {
        Prepare(true, false);
        if (set) {
            ASSERT_EQ(S_OK, Extension()->SetProperties(set));
        }
        if (begin) {
            ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
        }
    }
    CComPtr<IMediaExtension> Extension() {
        CComPtr<IMediaExtension> extension;
        EXPECT_EQ(S_OK, transform->QueryInterface(__uuidof(IMediaExtension), reinterpret_cast<void**>(&extension)));
        return extension;
    }
    // Feeds frame `index` and takes its output.
    void Pass(int index) {
        ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(false, index), 0)) << "frame " << index << " refused";
        // A synchronous transform answers "need more input" until the frame is through; the first
        // frame may wait for the runtime to compile the chain's kernels.
        bool ended = false;
        CComPtr<IMFSample> out;
        neb_test::WaitForAnswer([&] {
            out = TakeOutput(transform, true, &ended);
            return out.p != nullptr;
        });
        ASSERT_TRUE(out) << "no output for frame " << index << " after " << neb_test::kSlowAnswerLimit.count()
                         << " s";
    }
    // One frame through and a drain, after which the chain is built again and the settings
    // applied again.
    void Drain() { EXPECT_EQ(1u, FeedAndDrain(transform, true, {Frame(false, 0)}).size()); }
};

// Recording pass-throughs in place of the chain's filters.
class StoreTransformSettings : public StoreRuntimeClass {
protected:
    RecordingChain chain_;
};

TEST_F(StoreTransformSettings, TheRuntimeClassNamesItselfAndAnswersItsFaces) {
    Make();
    CComPtr<IInspectable> inspectable;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IInspectable), reinterpret_cast<void**>(&inspectable)));
    HSTRING name = nullptr;
    ASSERT_EQ(S_OK, inspectable->GetRuntimeClassName(&name));
    EXPECT_STREQ(L"velotxLib.NEBVideoTransform", WindowsGetStringRawBuffer(name, nullptr));
    WindowsDeleteString(name);
    ULONG count = 0;
    IID* iids = nullptr;
    ASSERT_EQ(S_OK, inspectable->GetIids(&count, &iids));
    ASSERT_GE(count, 1u);
    EXPECT_TRUE(IsEqualIID(iids[0], __uuidof(IMediaExtension)));
    delete[] iids;
    TrustLevel trust = FullTrust;
    EXPECT_EQ(S_OK, inspectable->GetTrustLevel(&trust));
    EXPECT_EQ(BaseTrust, trust);
    for (HRESULT hr : {inspectable->GetRuntimeClassName(nullptr), inspectable->GetIids(nullptr, &iids),
                       inspectable->GetTrustLevel(nullptr)}) {
        EXPECT_EQ(E_INVALIDARG, hr);
    }

    // One identity behind every face, IMediaExtension's first; the marshaler's face leads back.
    CComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(Extension().p), identity.p);
    for (const IID& iid : {__uuidof(IMFTransform), __uuidof(IMFAttributes), __uuidof(IPropertyStore),
                           __uuidof(IMFMediaEventGenerator), __uuidof(IMFShutdown), __uuidof(MapChangedHandler),
                           __uuidof(IWeakReferenceSource), __uuidof(IMarshal), __uuidof(IAgileObject)}) {
        CComPtr<IUnknown> face, back;
        ASSERT_EQ(S_OK, identity->QueryInterface(iid, reinterpret_cast<void**>(&face)));
        ASSERT_EQ(S_OK, face->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&back)));
        EXPECT_EQ(identity.p, back.p);
    }

    // A weak reference resolves while the object lives, to null after.
    CComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(S_OK, identity->QueryInterface(__uuidof(IWeakReferenceSource), reinterpret_cast<void**>(&source)));
    EXPECT_EQ(E_INVALIDARG, source->GetWeakReference(nullptr));
    CComPtr<IWeakReference> weak;
    ASSERT_EQ(S_OK, source->GetWeakReference(&weak));
    CComPtr<IInspectable> resolved;
    ASSERT_EQ(S_OK, weak->Resolve(__uuidof(IInspectable), &resolved));
    EXPECT_EQ(static_cast<IUnknown*>(resolved.p), identity.p);
    EXPECT_TRUE(object->Settings().empty());  // nothing until a set is handed over
    resolved.Release();
    source.Release();
    identity.Release();
    inspectable.Release();
    Drop();
    ASSERT_EQ(S_OK, weak->Resolve(__uuidof(IInspectable), &resolved));
    EXPECT_FALSE(resolved);
    EXPECT_EQ(E_INVALIDARG, weak->Resolve(__uuidof(IInspectable), nullptr));
}

// Each property type as the settings map stores it; a value that was there stays for the types
// that are no setting's.
TEST_F(StoreTransformSettings, ReadSettingConvertsEachPropertyType) {
    struct TypeRow {
        const char* name;
        CComPtr<IInspectable> value;
        NEBVariant expected;
    };
    const NEBVariant marker(static_cast<int64_t>(77));
    const TypeRow rows[] = {
        {"UInt8", Box([](auto* s, auto** v) { return s->CreateUInt8(200, v); }), NEBVariant(int64_t{200})},
        {"Int16", Box([](auto* s, auto** v) { return s->CreateInt16(300, v); }), NEBVariant(int64_t{300})},
        {"UInt16", Box([](auto* s, auto** v) { return s->CreateUInt16(65535, v); }), NEBVariant(int64_t{65535})},
        {"Int32", Int32(256), NEBVariant(int64_t{256})},
        // The getter refuses a negative value: it delivers nothing, which is read as 0.
        {"negative Int32", Int32(-1), NEBVariant(int64_t{0})},
        {"UInt32", Box([](auto* s, auto** v) { return s->CreateUInt32(0xFFFFFFFFu, v); }),
         NEBVariant(int64_t{0xFFFFFFFFll})},
        {"Int64", Box([](auto* s, auto** v) { return s->CreateInt64(1ll << 40, v); }), NEBVariant(int64_t{1ll << 40})},
        {"UInt64", Box([](auto* s, auto** v) { return s->CreateUInt64(~0ull, v); }), NEBVariant(int64_t{-1})},
        {"Double", Double(2.5), NEBVariant(2.5)},
        {"Boolean", Boolean(true), NEBVariant(true)},
        {"Single", Box([](auto* s, auto** v) { return s->CreateSingle(1.5f, v); }), marker},
        {"String", Box([](auto* s, auto** v) { return s->CreateString(winrt_test::String(L"70").get(), v); }), marker},
    };
    CComPtr<IPropertySet> set = NewSet();
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(row.name);
        Put(set, L"value", row.value);
        NEBVariant value = marker;
        ASSERT_EQ(S_OK, NEBVideoTransform::ReadSetting(set, L"value", &value));
        EXPECT_TRUE(Same(row.expected, value));
    }
    // An absent key, a value that is no property value, a null name or place; a null set reads
    // nothing and succeeds.
    NEBVariant value = marker;
    EXPECT_EQ(E_INVALIDARG, NEBVideoTransform::ReadSetting(set, L"absent", &value));
    EXPECT_EQ(E_INVALIDARG, NEBVideoTransform::ReadSetting(set, L"", &value));
    Put(set, L"set", NewSet());
    EXPECT_EQ(E_INVALIDARG, NEBVideoTransform::ReadSetting(set, L"set", &value));
    EXPECT_EQ(E_INVALIDARG, NEBVideoTransform::ReadSetting(set, nullptr, &value));
    EXPECT_EQ(E_INVALIDARG, NEBVideoTransform::ReadSetting(set, L"value", nullptr));
    EXPECT_EQ(S_OK, NEBVideoTransform::ReadSetting(nullptr, L"value", &value));
    EXPECT_TRUE(Same(marker, value));
}

TEST_F(StoreTransformSettings, DeNoiseAloneSwitchesItOnAndEveryOtherRowGetsItsDefaultInNameOrder) {
    CComPtr<IPropertySet> set = NewSet();
    Put(set, kDenoiseSetting, Boolean(true));
    Start(nullptr, false);
    EXPECT_TRUE(RecordingPrimitive::Take().empty());
    ASSERT_EQ(S_OK, Extension()->SetProperties(set));
    const NEBVideoTransform::SettingsMap settings = object->Settings();
    EXPECT_EQ(kTransformSettingCount, settings.size());
    EXPECT_TRUE(Same(NEBVariant(true), settings.at(L"NEB VQ Color vibrance")));  // on by default here
    // Nothing reaches the chain before it is built.
    EXPECT_TRUE(RecordingPrimitive::Take().empty());
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));

    const std::vector<Received> received = RecordingPrimitive::Take();
    EXPECT_TRUE(Same(NEBVariant(false), Last(received, kDenoise, L"Skip")));
    EXPECT_TRUE(Same(NEBVariant(true), Last(received, kDeblocking, L"Skip")));
    EXPECT_TRUE(Same(NEBVariant(false), Last(received, kCadence, L"Skip")));  // pulldown detection is on
    EXPECT_TRUE(Same(NEBVariant(true), Last(received, kColor, L"ColorVibranceEnable")));
    EXPECT_TRUE(Same(NEBVariant(int64_t{0}), Last(received, kDeinterlace, L"DeinterlaceAlgorithm")));
    for (const TransformSettingRow& row : TransformSettingTable) {
        SCOPED_TRACE(testing::Message() << std::string(row.name, row.name + std::wcslen(row.name)));
        if (!row.element || std::wcscmp(row.name, kDenoiseSetting) == 0) continue;
        TransformSettingWriteTo write{};
        ASSERT_TRUE(TransformSettingWrite(row.name, TransformSettingDefault(row), &write));
        EXPECT_TRUE(Same(write.value, Last(received, write.element, write.property)));
    }
    // "NEB VQ Brighter Whites" sorts before "NEB VQ Brightness".
    EXPECT_LT(IndexOf(received, kColor, L"BlueStretchEnable"), IndexOf(received, kBlit, L"Brightness"));
    EXPECT_LT(IndexOf(received, kBlit, L"Brightness"), received.size());
}

// A switch's "Skip" is the inverse of its truth, whatever the value's type.
TEST_F(StoreTransformSettings, SwitchesGivenAsInt32_256AndDouble1AreOn) {
    CComPtr<IPropertySet> set = NewSet();
    Put(set, kDenoiseSetting, Int32(256));
    Put(set, L"NEB VQ De-blocking", Double(1.0));
    Put(set, L"NEB VQ De-interlacing Pulldown detection", Int32(0));
    Start(set);
    std::vector<Received> received = RecordingPrimitive::Take();
    EXPECT_TRUE(Same(NEBVariant(false), Last(received, kDenoise, L"Skip")));
    EXPECT_TRUE(Same(NEBVariant(false), Last(received, kDeblocking, L"Skip")));
    EXPECT_TRUE(Same(NEBVariant(true), Last(received, kCadence, L"Skip")));
    // The same while streaming.
    Put(set, L"NEB VQ Mosquito Noise", Int32(512));
    EXPECT_TRUE(Same(NEBVariant(false), Last(RecordingPrimitive::Take(), kMosquito, L"Skip")));
}

TEST_F(StoreTransformSettings, StringAndSingleValuesLeaveTheEntryEmptyAndTheFilterItsOwnDefault) {
    CComPtr<IPropertySet> set = NewSet();
    Put(set, kEdgeStrengthSetting,
        Box([](auto* s, auto** v) { return s->CreateString(winrt_test::String(L"70").get(), v); }));
    Put(set, L"NEB VQ Contrast", Box([](auto* s, auto** v) { return s->CreateSingle(1.5f, v); }));
    Start(set);
    const NEBVideoTransform::SettingsMap settings = object->Settings();
    EXPECT_TRUE(settings.at(kEdgeStrengthSetting).Empty());
    EXPECT_TRUE(settings.at(L"NEB VQ Contrast").Empty());
    const std::vector<Received> received = RecordingPrimitive::Take();
    EXPECT_TRUE(Last(received, kEdge, L"Strength").Empty());
    EXPECT_TRUE(Last(received, kBlit, L"Contrast").Empty());
    EXPECT_FALSE(Last(received, kEdge, L"Skip").Empty());
}

// A key is its whole text: one that is a setting's name up to a zero inside names no setting, and
// its change reaches nothing.
TEST_F(StoreTransformSettings, AKeyWithAZeroInsideNamesNoSetting) {
    CComPtr<IPropertySet> set = NewSet();
    Put(set, kDenoiseSetting, Boolean(true));
    Start(set);
    EXPECT_TRUE(Same(NEBVariant(false), Last(RecordingPrimitive::Take(), kDenoise, L"Skip")));
    const std::wstring longer = std::wstring(kDenoiseSetting) + L'\0' + L"x";
    boolean replaced = 1;
    ASSERT_EQ(S_OK, MapOf(set)->Insert(winrt_test::String(longer.c_str(), UINT32(longer.size())).get(),
                                       Boolean(false), &replaced));
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(RecordingPrimitive::Take().empty());
    Put(set, kDenoiseSetting, Boolean(false));  // the setting itself still does
    EXPECT_TRUE(Same(NEBVariant(true), Last(RecordingPrimitive::Take(), kDenoise, L"Skip")));
}

TEST_F(StoreTransformSettings, DeinterlacingChoicesReachTheDeinterlacerConverted) {
    CComPtr<IPropertySet> set = NewSet();
    Start(set);
    struct ChoiceRow {
        CComPtr<IInspectable> value;
        int64_t algorithm;
    };
    const ChoiceRow rows[] = {{Int32(1), 2}, {Int32(2), 0}, {Int32(3), 1}, {Double(3.0), 1}, {Int32(7), 0}};
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.algorithm);
        Put(set, kDeinterlaceSetting, row.value);
        EXPECT_TRUE(
            Same(NEBVariant(row.algorithm), Last(RecordingPrimitive::Take(), kDeinterlace, L"DeinterlaceAlgorithm")));
    }
}

TEST_F(StoreTransformSettings, OutputFormatChoosesTheOfferedSubtypes) {
    struct FormatRow {
        const char* name;
        CComPtr<IInspectable> value;  // null: absent
        std::vector<GUID> offered;
    };
    const FormatRow rows[] = {
        {"absent", nullptr, {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
        {"1", Int32(1), {MFVideoFormat_RGB32}},
        {"2", Int32(2), {MFVideoFormat_NV12}},
        {"2.0", Double(2.0), {MFVideoFormat_NV12}},
        {"7", Int32(7), {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
    };
    Make();
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        CComPtr<IPropertySet> set = NewSet();
        if (row.value) Put(set, kOutputFormatSetting, row.value);
        ASSERT_EQ(S_OK, Extension()->SetProperties(set));
        for (DWORD index = 0; index <= row.offered.size(); ++index) {
            CComPtr<IMFMediaType> type;
            const HRESULT hr = transform->GetOutputAvailableType(0, index, &type);
            if (index == row.offered.size()) {
                EXPECT_EQ(MF_E_NO_MORE_TYPES, hr);
                continue;
            }
            ASSERT_EQ(S_OK, hr);
            EXPECT_TRUE(IsEqualGUID(row.offered[index], GuidOf(type, MF_MT_SUBTYPE))) << "index " << index;
        }
    }
}

// A change reaches the running chain at once and is not remembered: the rebuild after a drain
// applies the value that SetProperties read. Before streaming there is no chain to reach.
TEST_F(StoreTransformSettings, AChangeReachesOnlyTheRunningChain) {
    CComPtr<IPropertySet> set = NewSet();
    Put(set, kEdgeStrengthSetting, Int32(60));
    Put(set, L"NEB VQ Scale Width", Int32(1280));
    Start(set, false);
    Put(set, kEdgeStrengthSetting, Int32(70));  // before streaming
    Put(set, L"NEB VQ Scale Height", Int32(720));
    EXPECT_TRUE(RecordingPrimitive::Take().empty());
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    EXPECT_TRUE(Same(NEBVariant(int64_t{60}), Last(RecordingPrimitive::Take(), kEdge, L"Strength")));

    Put(set, kEdgeStrengthSetting, Int32(80));  // while streaming
    // Filter settings are no attributes in this edition: the apply-all attribute does nothing.
    ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_APPLY_ALL, 1));
    std::vector<Received> received = RecordingPrimitive::Take();
    ASSERT_EQ(1u, received.size());
    EXPECT_TRUE(Same(NEBVariant(int64_t{80}), Last(received, kEdge, L"Strength")));
    EXPECT_TRUE(Same(NEBVariant(int64_t{60}), object->Settings().at(kEdgeStrengthSetting)));
    // The scale rows are read and stored but reach nothing.
    EXPECT_TRUE(Same(NEBVariant(int64_t{1280}), object->Settings().at(L"NEB VQ Scale Width")));
    Put(set, L"NEB VQ Scale Width", Int32(640));
    EXPECT_TRUE(RecordingPrimitive::Take().empty());

    Drain();
    EXPECT_TRUE(Same(NEBVariant(int64_t{60}), Last(RecordingPrimitive::Take(), kEdge, L"Strength")));
}

// Without a set the 30th sample's statistics are only traced; once a set is handed over, the
// 60th and 90th write them into it (the count runs on).
TEST_F(StoreTransformSettings, EveryThirtiethSampleWritesTheStatisticsIntoTheSet) {
    nebTraceSetLevel(3);
    coretest::TraceCapture trace;
    const auto traced = [&trace] {
        size_t lines = 0;
        for (const auto& line : trace.traces)
            lines += line.message.rfind(L"UpdatePipeplineProcessingStats : avr ", 0) == 0;
        return lines;
    };
    Start(nullptr);
    for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(Pass(i));
    EXPECT_EQ(1u, traced());
    CComPtr<IPropertySet> set = NewSet();
    ASSERT_EQ(S_OK, Extension()->SetProperties(set));
    const wchar_t* const names[] = {kProcessAverageTimeSetting, kProcessMinTimeSetting, kProcessMaxTimeSetting};
    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 29; ++i) ASSERT_NO_FATAL_FAILURE(Pass(i));
        for (const wchar_t* name : names) EXPECT_EQ(0xDEADBEEF, UInt32At(set, name));
        ASSERT_NO_FATAL_FAILURE(Pass(29));
        for (const wchar_t* name : names) EXPECT_NE(0xDEADBEEF, UInt32At(set, name));
        EXPECT_LE(UInt32At(set, kProcessMinTimeSetting), UInt32At(set, kProcessAverageTimeSetting));
        EXPECT_LE(UInt32At(set, kProcessAverageTimeSetting), UInt32At(set, kProcessMaxTimeSetting));
        for (const wchar_t* name : names) ASSERT_EQ(S_OK, MapOf(set)->Remove(winrt_test::String(name).get()));
        EXPECT_EQ(size_t(round), traced());
    }
}

// Each set calls the handler once per change: a later SetProperties revokes the earlier set's
// registration, Shutdown the last one, after which set and transform no longer hold each other.
TEST_F(StoreTransformSettings, RegistrationsAreRevokedByALaterSetAndByShutdown) {
    CComPtr<IPropertySet> first = NewSet(), second = NewSet();
    Start(first);
    ASSERT_EQ(S_OK, Extension()->SetProperties(first));  // the same set again
    ASSERT_EQ(S_OK, Extension()->SetProperties(second));
    EXPECT_EQ((std::vector<int>{1, 1, -1, -1}), RegistrationsOf(first));
    EXPECT_EQ((std::vector<int>{1}), RegistrationsOf(second));
    RecordingPrimitive::Take();
    Put(first, kEdgeStrengthSetting, Int32(90));
    EXPECT_TRUE(RecordingPrimitive::Take().empty());

    // A refused registration, a set that is not observable and no set change nothing.
    Put(first, kEdgeStrengthSetting, Int32(91));
    compat_winrt_fail_add_map_changed(compat_failure_rule{E_OUTOFMEMORY, 0, 1});
    EXPECT_EQ(E_OUTOFMEMORY, Extension()->SetProperties(first));
    EXPECT_EQ(E_INVALIDARG, Extension()->SetProperties(nullptr));
    EXPECT_TRUE(Same(NEBVariant(int64_t{50}), object->Settings().at(kEdgeStrengthSetting)));
    Put(second, kEdgeStrengthSetting, Int32(92));
    EXPECT_TRUE(Same(NEBVariant(int64_t{92}), Last(RecordingPrimitive::Take(), kEdge, L"Strength")));

    CComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IWeakReferenceSource), reinterpret_cast<void**>(&source)));
    CComPtr<IWeakReference> weak;
    ASSERT_EQ(S_OK, source->GetWeakReference(&weak));
    source.Release();
    CComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IMFShutdown), reinterpret_cast<void**>(&shutdown)));
    ASSERT_EQ(S_OK, shutdown->Shutdown());
    shutdown.Release();
    EXPECT_EQ((std::vector<int>{1, -1}), RegistrationsOf(second));
    Drop();
    CComPtr<IInspectable> resolved;
    ASSERT_EQ(S_OK, weak->Resolve(__uuidof(IInspectable), &resolved));
    EXPECT_FALSE(resolved);  // gone although the application still holds the set
}

// Arguments a broken caller may hand the handler.
class Args : public winrt_test::Delegate<MapChangedEventArgs> {
public:
    explicit Args(HRESULT keyResult) : m_keyResult(keyResult) {}
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CollectionChange(CollectionChange* change) override {
        *change = CollectionChange_ItemChanged;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Key(HSTRING* key) override {
        *key = nullptr;  // the empty key
        return m_keyResult;
    }

private:
    const HRESULT m_keyResult;
};

TEST_F(StoreTransformSettings, TheHandlerTakesBrokenArgumentsWithoutHarm) {
    CComPtr<IPropertySet> set = NewSet();
    Start(set);
    RecordingPrimitive::Take();
    CComPtr<MapChangedHandler> handler;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(MapChangedHandler), reinterpret_cast<void**>(&handler)));
    CComPtr<ObservableMap> sender;
    ASSERT_EQ(S_OK, set->QueryInterface(__uuidof(ObservableMap), reinterpret_cast<void**>(&sender)));
    Args emptyKey(S_OK), failingKey(E_OUTOFMEMORY);
    EXPECT_EQ(E_INVALIDARG, handler->Invoke(sender, nullptr));
    EXPECT_EQ(E_OUTOFMEMORY, handler->Invoke(sender, &failingKey));
    EXPECT_EQ(S_OK, handler->Invoke(nullptr, &emptyKey));
    EXPECT_EQ(S_OK, handler->Invoke(sender, &emptyKey));
    EXPECT_TRUE(RecordingPrimitive::Take().empty());
}

}  // namespace

// Named for the thread-checking run: SetProperties and changes of the set on the application's
// thread while the host streams, drains (the rebuild applies the settings) and asks for the
// output types, and the statistics are written into the set.
class StoreTransformStreaming : public StoreTransformSettings {};

TEST_F(StoreTransformStreaming, SetPropertiesRacingStreamingStaysConsistent) {
    CComPtr<IPropertySet> sets[2] = {NewSet(), NewSet()};
    Put(sets[0], kOutputFormatSetting, Int32(1));
    Put(sets[1], kOutputFormatSetting, Int32(2));
    Start(sets[0]);
    std::atomic<bool> done{false};
    std::thread application([&] {
        for (int i = 0; !done && i < 2000; ++i) {
            EXPECT_EQ(S_OK, Extension()->SetProperties(sets[i % 2]));
            Put(sets[i % 2], kEdgeStrengthSetting, Int32(i % 100));
        }
    });
    // The host's side; a failure ends it, and the application's thread is stopped before the
    // test ends either way.
    const auto stream = [&] {
        for (int i = 0; i < 31; ++i) {
            ASSERT_NO_FATAL_FAILURE(Pass(i));
            CComPtr<IMFMediaType> type;
            EXPECT_EQ(S_OK, transform->GetOutputAvailableType(0, 0, &type));
            if (i % 10 == 9) Drain();
        }
    };
    stream();
    done = true;
    application.join();
    if (HasFatalFailure()) return;
    // Exactly one set is held, registered once; both map to one output choice.
    int registered = 0;
    for (IPropertySet* set : sets) {
        int count = 0;
        for (int call : RegistrationsOf(set)) count += call;
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 1);
        registered += count;
    }
    EXPECT_EQ(1, registered);
    CComPtr<IMFMediaType> second;
    EXPECT_EQ(MF_E_NO_MORE_TYPES, transform->GetOutputAvailableType(0, 1, &second));
}

// The real blit behind the settings: a colour setting changes the blit only with a value inside
// the blit's range. NaN, the infinities and values past a bound leave the value before; the
// bounds themselves are taken.
class StoreTransformBlitSettings : public StoreRuntimeClass {};

TEST_F(StoreTransformBlitSettings, BrightnessOutsideTheBlitsRangeLeavesTheValueBefore) {
    const wchar_t kSetting[] = L"NEB VQ Brightness";
    CComPtr<IPropertySet> set = NewSet();
    Put(set, kSetting, Double(20.0));
    Start(set);
    const auto brightness = [this] {
        NEBVariant value;
        EXPECT_EQ(neb::NEB_OK, object->m_pipeline.GetFilterProperty(kBlit, L"Brightness", &value));
        return value;
    };
    EXPECT_TRUE(Same(NEBVariant(20.0), brightness()));
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        double written;
        double held;
    };
    const Row rows[] = {{std::nan(""), 20.0}, {infinity, 20.0},       {-infinity, 20.0}, {100.5, 20.0},
                        {100.0, 100.0},       {-std::nan(""), 100.0}, {-100.0, -100.0},  {-100.5, -100.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "written " << row.written);
        Put(set, kSetting, Double(row.written));
        EXPECT_TRUE(Same(NEBVariant(row.held), brightness()));
    }
    Pass(0);  // and frames still come out
}
