// The Store edition's runtime-class face of the transform: its interfaces, the application's
// property set of named settings, their way into the chain, and the statistics written back into
// the set. See nebvideotransform.h.
#ifdef NEB_BUILD_STORE
#include <ftm.h>
#include <roapi.h>
#include <windows.foundation.h>

#include <atomic>
#include <cwchar>
#include <new>
#include <utility>

#include "nebvideotransform.h"
#include "platform/trace.h"
#include "transformsettings.h"

using ABI::Windows::Foundation::IPropertyValue;
using ABI::Windows::Foundation::IPropertyValueStatics;
using ABI::Windows::Foundation::Collections::IPropertySet;
using ABI::Windows::Media::IMediaExtension;
using ATL::CComPtr;
using compat_winrt_collections::Map;
using compat_winrt_collections::MapChangedEventArgs;
using compat_winrt_collections::MapChangedHandler;
using compat_winrt_collections::ObservableMap;
using neb::NEBVariant;
namespace foundation = ABI::Windows::Foundation;

namespace {

// Passed to nebTrace as the scope of this file's messages; the streaming code uses the same text,
// so both trace under one name.
const wchar_t kScope[] = L"NEBVideoTransform";
const wchar_t kRuntimeClassName[] = L"velotxLib.NEBVideoTransform";

// A runtime string for the length of a scope; null (the empty string) when it cannot be made.
class RuntimeString {
public:
    // The text must be non-null and zero-terminated, as wcslen measures it. Windows copies the
    // characters, so the caller's buffer may go at once.
    explicit RuntimeString(const wchar_t* text) {
        if (FAILED(WindowsCreateString(text, static_cast<UINT32>(std::wcslen(text)), &m_string))) m_string = nullptr;
    }
    // WindowsDeleteString accepts null, so a string that could not be made needs no test here.
    ~RuntimeString() { WindowsDeleteString(m_string); }
    // Copying is ruled out because two owners would each delete the same handle.
    RuntimeString(const RuntimeString&) = delete;
    RuntimeString& operator=(const RuntimeString&) = delete;
    HSTRING get() const { return m_string; }

private:
    HSTRING m_string = nullptr;
};

}  // namespace

// ---- identity --------------------------------------------------------------------------------------

HRESULT NEBVideoTransform::_InternalQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* face = nullptr;
    // COM identity rests on IUnknown giving the same pointer at every query. The object reaches
    // IUnknown through several bases, so the choice is fixed here to the one under
    // IMediaExtension.
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IInspectable)) ||
        IsEqualIID(iid, __uuidof(IMediaExtension)) || IsEqualIID(iid, __uuidof(IAgileObject))) {
        // The agile marker has no operations of its own: the object's IUnknown serves.
        face = static_cast<IMediaExtension*>(this);
    } else if (IsEqualIID(iid, __uuidof(IMFTransform))) {
        face = static_cast<IMFTransform*>(this);
    } else if (IsEqualIID(iid, __uuidof(IMFAttributes))) {
        face = static_cast<IMFAttributes*>(this);
    } else if (IsEqualIID(iid, __uuidof(IPropertyStore))) {
        face = static_cast<IPropertyStore*>(this);
    } else if (IsEqualIID(iid, __uuidof(IMFMediaEventGenerator))) {
        face = static_cast<IMFMediaEventGenerator*>(this);
    } else if (IsEqualIID(iid, __uuidof(IMFShutdown))) {
        face = static_cast<IMFShutdown*>(this);
    } else if (IsEqualIID(iid, __uuidof(MapChangedHandler))) {
        face = static_cast<MapChangedHandler*>(this);
    } else if (IsEqualIID(iid, __uuidof(IWeakReferenceSource))) {
        face = static_cast<IWeakReferenceSource*>(this);
    } else if (IsEqualIID(iid, __uuidof(IMarshal)) && m_pMarshaler) {
        // The marshaler answers for itself and takes the reference on what it hands out, so this
        // path must leave before the AddRef below. Without a marshaler IMarshal ends as
        // E_NOINTERFACE.
        return m_pMarshaler->QueryInterface(iid, object);
    }
    if (!face) return E_NOINTERFACE;
    face->AddRef();
    *object = face;
    return S_OK;
}

HRESULT NEBVideoTransform::GetIids(ULONG* count, IID** iids) {
    if (!count || !iids) return E_INVALIDARG;
    static const IID kFaces[] = {__uuidof(IMediaExtension),  __uuidof(IMFTransform),           __uuidof(IMFAttributes),
                                 __uuidof(IPropertyStore),   __uuidof(IMFMediaEventGenerator), __uuidof(IMFShutdown),
                                 __uuidof(MapChangedHandler)};
    // Follows the table, 7 entries now. An interface added to the table also needs its branch in
    // _InternalQueryInterface, or a caller is told of a face it cannot get.
    constexpr ULONG kCount = sizeof(kFaces) / sizeof(kFaces[0]);
    *count = 0;
    *iids = new (std::nothrow) IID[kCount];
    if (!*iids) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < kCount; ++i) (*iids)[i] = kFaces[i];
    *count = kCount;
    return S_OK;
}

HRESULT NEBVideoTransform::GetRuntimeClassName(HSTRING* className) {
    if (!className) return E_INVALIDARG;
    // The caller receives a string of its own and has to delete it.
    return WindowsCreateString(kRuntimeClassName, static_cast<UINT32>(std::wcslen(kRuntimeClassName)), className);
}

HRESULT NEBVideoTransform::GetTrustLevel(TrustLevel* trustLevel) {
    if (!trustLevel) return E_INVALIDARG;
    *trustLevel = BaseTrust;
    return S_OK;
}

// ---- weak references -------------------------------------------------------------------------------

bool NEBVideoTransform::TryAddRef(void* object) {
    // A cast from void* adjusts nothing, so the pointer handed in must have been made from a
    // NEBVideoTransform*. One made from an interface base may sit at another offset, and m_dwRef
    // would then be looked for in the wrong place.
    return NEBAddRefWhileAlive(&static_cast<NEBVideoTransform*>(object)->m_dwRef);
}

// Each call makes a new reference object around the shared m_pWeakAnchor; when memory runs out the
// caller gets null along with E_OUTOFMEMORY.
HRESULT NEBVideoTransform::GetWeakReference(IWeakReference** weakReference) {
    if (!weakReference) return E_INVALIDARG;
    *weakReference = new (std::nothrow) NEBWeakReference(m_pWeakAnchor);
    return *weakReference ? S_OK : E_OUTOFMEMORY;
}

// ---- the property set ------------------------------------------------------------------------------

HRESULT NEBVideoTransform::ReadSetting(IPropertySet* set, const wchar_t* name, NEBVariant* value) {
    // Success does not promise a value: without a set, or with an entry of another type, the
    // answer is S_OK and *value stays as passed in. Callers therefore start from an empty
    // NEBVariant.
    if (!name || !value) return E_INVALIDARG;
    if (!set) return S_OK;
    CComPtr<Map> map;
    HRESULT hr = set->QueryInterface(__uuidof(Map), reinterpret_cast<void**>(&map));
    if (FAILED(hr)) return hr;
    CComPtr<IInspectable> found;
    const RuntimeString key(name);
    // A missing name and a null entry are both failures, which lets SetProperties keep the default
    // for a setting the application left out.
    if (FAILED(map->Lookup(key.get(), &found)) || !found) return E_INVALIDARG;
    CComPtr<IPropertyValue> property;
    if (FAILED(found->QueryInterface(__uuidof(IPropertyValue), reinterpret_cast<void**>(&property))) || !property) {
        return E_INVALIDARG;
    }
    // Starting from Empty sends a failed get_Type into the default branch, where nothing is
    // delivered.
    foundation::PropertyType type = foundation::PropertyType_Empty;
    property->get_Type(&type);
    // A getter that refuses the value (a negative Int32 read as UInt32) delivers nothing: 0.
    switch (type) {
        // The narrower integers share the UInt32 getter and are widened to int64_t: a UInt8 of 7
        // arrives as 7, an Int32 of -5 as 0.
        case foundation::PropertyType_UInt8:
        case foundation::PropertyType_Int16:
        case foundation::PropertyType_UInt16:
        case foundation::PropertyType_Int32:
        case foundation::PropertyType_UInt32: {
            UINT32 number = 0;
            property->GetUInt32(&number);
            *value = NEBVariant(static_cast<int64_t>(number));
            break;
        }
        case foundation::PropertyType_Int64:
        case foundation::PropertyType_UInt64: {
            UINT64 number = 0;
            property->GetUInt64(&number);
            *value = NEBVariant(static_cast<int64_t>(number));
            break;
        }
        case foundation::PropertyType_Double: {
            double number = 0.0;
            property->GetDouble(&number);
            *value = NEBVariant(number);
            break;
        }
        case foundation::PropertyType_Boolean: {
            boolean truth = 0;
            // The WinRT boolean is a byte; the comparison builds the variant from a bool instead
            // of a small number.
            property->GetBoolean(&truth);
            *value = NEBVariant(truth != 0);
            break;
        }
        default: break;  // Single, Char16, String, ...: not a setting's type
    }
    return S_OK;
}

// Takes no lock: SetProperties runs it on a local map that no other thread can see.
void NEBVideoTransform::ResetSettings(SettingsMap* settings) {
    settings->clear();
    for (const TransformSettingRow& row : TransformSettingTable) (*settings)[row.name] = TransformSettingDefault(row);
}

HRESULT NEBVideoTransform::SetProperties(IPropertySet* configuration) {
    if (!configuration) {
        nebTrace(1, kScope, L"SetProperties : no property set, return E_INVALIDARG");
        return E_INVALIDARG;
    }
    // A set that cannot be observed is refused outright. Registration also comes before anything
    // is replaced, so each failure return in this method leaves the earlier set, settings and
    // registration in force.
    CComPtr<ObservableMap> observable;
    HRESULT hr = configuration->QueryInterface(__uuidof(ObservableMap), reinterpret_cast<void**>(&observable));
    if (FAILED(hr)) return hr;
    EventRegistrationToken token{};
    hr = observable->add_MapChanged(static_cast<MapChangedHandler*>(this), &token);
    if (FAILED(hr)) return hr;

    // Read outside the lock into a map of its own, then swapped in.
    SettingsMap settings;
    // Defaults go in first, and a row is overwritten when its read succeeds; a name absent from
    // the set thus keeps its default.
    ResetSettings(&settings);
    for (const TransformSettingRow& row : TransformSettingTable) {
        NEBVariant value;
        if (SUCCEEDED(ReadSetting(configuration, row.name, &value))) settings[row.name] = value;
    }
    // Read by its own name, apart from the table's rows; OutputFormatChoice picks it up later.
    NEBVariant format;
    if (SUCCEEDED(ReadSetting(configuration, kOutputFormatSetting, &format))) settings[kOutputFormatSetting] = format;

    // Takes the new set's reference before the lock. Swapping the raw pointers then moves
    // ownership without an AddRef or Release, so no code of either set runs while m_settingsLock
    // is held.
    CComPtr<IPropertySet> held(configuration);
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_settings.swap(settings);
        std::swap(m_configuration.p, held.p);
        std::swap(m_pMapChangedSource.p, observable.p);
        // A token means something only to the set that issued it, so it moves together with its
        // source. From here on the locals hold the earlier registration, which is null at the
        // first call.
        std::swap(m_mapChangedToken, token);
    }
    // The earlier set's registration, now that the new one is made: each set calls the handler
    // once per change, and an earlier set no longer keeps this object alive. The earlier set and
    // settings go as the locals do, outside the lock.
    if (observable) observable->remove_MapChanged(token);
    // Settings() takes m_settingsLock itself, and std::mutex is not recursive: this line has to
    // stay outside the block above.
    nebTrace(3, kScope, L"SetProperties : %d settings", static_cast<int32_t>(Settings().size()));
    return S_OK;
}

// The registration is taken out under the lock and revoked after it. A second call finds null and
// does nothing. m_configuration and m_settings stay, so statistics can still be written to the
// set.
void NEBVideoTransform::RevokeRegistration() {
    CComPtr<ObservableMap> source;
    EventRegistrationToken token{};
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        std::swap(m_pMapChangedSource.p, source.p);
        std::swap(m_mapChangedToken, token);
    }
    if (source) source->remove_MapChanged(token);
}

HRESULT NEBVideoTransform::Shutdown() {
    // The set holds this object as its handler while m_configuration holds the set; revoking
    // breaks that cycle, which would otherwise keep both alive.
    RevokeRegistration();
    return MFTransformAsync::Shutdown();
}

HRESULT NEBVideoTransform::Invoke(ObservableMap* sender, MapChangedEventArgs* args) {
    if (!args) return E_INVALIDARG;
    HSTRING key = nullptr;
    HRESULT hr = args->get_Key(&key);
    if (FAILED(hr)) return hr;
    UINT32 length = 0;
    // The buffer belongs to the key, so the text is copied before the key is deleted. An empty key
    // is a null handle, for which Windows gives an empty text of length 0.
    const wchar_t* text = WindowsGetStringRawBuffer(key, &length);
    const std::wstring name(text, length);
    WindowsDeleteString(key);
    if (!sender) return S_OK;
    CComPtr<IPropertySet> set;
    hr = sender->QueryInterface(__uuidof(IPropertySet), reinterpret_cast<void**>(&set));
    // A key with a zero inside names no setting, though its text up to the zero may: it is read
    // and applied by names that end at the first zero.
    if (name.find(L'\0') != std::wstring::npos) return hr;
    NEBVariant value;  // empty unless the set has a value of a setting's type: nothing changes
    // The result is not needed: after a removal the lookup fails and the value just stays empty.
    if (set) ReadSetting(set, name.c_str(), &value);
    ApplySetting(name.c_str(), value);
    return hr;
}

// Gives a copy, so callers can walk the settings and call into the pipeline without holding the
// lock.
NEBVideoTransform::SettingsMap NEBVideoTransform::Settings() {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_settings;
}

// ---- into the chain --------------------------------------------------------------------------------

HRESULT NEBVideoTransform::ApplySetting(const wchar_t* name, const NEBVariant& value) {
    TransformSettingWriteTo write{};
    // TransformSettingWrite turns the name and value into an element, a property and a converted
    // value; when it declines, nothing is written. The pipeline's own result is not passed on, so
    // S_OK does not prove that the filter took the value.
    if (TransformSettingWrite(name, value, &write))
        m_pipeline.SetFilterProperty(write.element, write.property, write.value);
    return S_OK;
}

HRESULT NEBVideoTransform::ApplyAllSettings(REFGUID key) {
    // A single attribute key has no meaning for named settings; GUID_NULL, which the streaming
    // start and the rebuild pass, means everything.
    if (!IsEqualGUID(key, GUID_NULL)) return S_OK;
    for (const auto& setting : Settings()) ApplySetting(setting.first.c_str(), setting.second);
    // Comes after the settings, so where both write the same property the media types' value
    // stands.
    ApplyStreamState();
    return S_OK;
}

UINT32 NEBVideoTransform::OutputFormatChoice() {
    NEBVariant format;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        // Uses find because operator[] would add an empty entry to m_settings.
        const auto found = m_settings.find(kOutputFormatSetting);
        if (found != m_settings.end()) format = found->second;
    }
    int64_t choice = 0;
    // The answer is 0 when the setting's value gives no choice. The conversion works on a copy,
    // after the lock is released.
    if (!TransformSettingChoice(format, &choice)) return 0;
    return static_cast<UINT32>(choice);
}

// ---- statistics ------------------------------------------------------------------------------------

void NEBVideoTransform::PublishStatistics() {
    // ProcessOutput calls this with m_streamLock held, at every 30th frame handed out since the
    // last streaming start: 30, 60, 90.
    TransformPipeline::PipeTimeStatistics statistics{};
    if (m_pipeline.GetPipeTimeStatistics(&statistics) != neb::NEB_OK) return;
    CComPtr<IPropertySet> configuration;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        // The counted copy keeps the set alive if SetProperties replaces it meanwhile. The lock
        // must be free before the inserts: an application handler that called SetProperties from
        // the change event would wait for a lock its own thread holds.
        configuration = m_configuration;
    }
    CComPtr<Map> map;
    CComPtr<IPropertyValueStatics> values;
    // The temporary RuntimeString lives until the whole condition is evaluated, so its handle
    // outlasts the factory call. Without a set or a factory the figures go to the trace alone.
    if (configuration && SUCCEEDED(configuration->QueryInterface(__uuidof(Map), reinterpret_cast<void**>(&map))) &&
        SUCCEEDED(RoGetActivationFactory(RuntimeString(RuntimeClass_Windows_Foundation_PropertyValue).get(),
                                         __uuidof(IPropertyValueStatics), reinterpret_cast<void**>(&values)))) {
        const std::pair<const wchar_t*, uint32_t> entries[] = {{kProcessAverageTimeSetting, statistics.averageMs},
                                                               {kProcessMinTimeSetting, statistics.minimumMs},
                                                               {kProcessMaxTimeSetting, statistics.maximumMs}};
        // Each insert raises the set's change event on this thread; this object's handler finds
        // no setting under these names.
        for (const auto& entry : entries) {
            // Declared inside the loop so that each pass hands CreateUInt32 an empty pointer; a
            // reused one would lose the previous object's reference.
            CComPtr<IInspectable> value;
            boolean replaced = 0;
            if (SUCCEEDED(values->CreateUInt32(entry.second, &value))) {
                map->Insert(RuntimeString(entry.first).get(), value, &replaced);
            }
        }
    }
    nebTrace(3, kScope, L"UpdatePipeplineProcessingStats : avr %d, min %d, max %d", statistics.averageMs,
             statistics.minimumMs, statistics.maximumMs);
}

#endif  // NEB_BUILD_STORE
