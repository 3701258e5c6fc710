#pragma once
// NEBVideoTransform: the Media Foundation video transform the host sees. It takes NV12 frames and
// hands back processed NV12 or RGB32 frames through the chain of video-quality primitives that
// its transform pipeline runs. One COM object with six faces: IMFAttributes (which also serves
// as IUnknown), IMFTransform, IPropertyStore, IMFMediaEventGenerator, IMFShutdown, IPersist.
// It lives in CComObject, or in CComAggObject when an outer object aggregates it.
//
// Free-threaded: any host thread may call any face at any time. Four locks of its own:
//   m_streamLock     ProcessMessage, ProcessInput, ProcessOutput (let go of while ProcessOutput
//                    waits for the worker); encloses every other lock;
//   store lock       the attribute store's LockStore, held by the attribute hook and the
//                    apply-all; encloses m_typeLock and the pipeline's lock;
//   m_typeLock       the media types and the stream information; may enclose the device lock;
//   async lock       the event queue and the flags (MFTransformAsync); encloses nothing.
// m_attributesLock is taken only by GetAttributes, m_callbackLock only around the creation and
// reading of the callback object. Attribute writes take no transform lock.
//
// The transform reaches Media Foundation only through MFPlatformApi, which the library's
// DllMain binds; code that creates the object without loading the library loads it first. In
// the Store edition the table is bound at link time and there is no Direct3D 9 path.
//
// The Store edition is also the runtime class "velotxLib.NEBVideoTransform" that a Store
// application adds as a video effect: its first face is IMediaExtension (the object's IUnknown
// and IInspectable), through which the application hands over a property set of named settings
// ("NEB VQ ..."; transformsettings.h); the object is the set's change handler, agile through the
// free-threaded marshaler and a weak-reference source. The settings map and the held set have a
// lock of their own (m_settingsLock), held only to copy or swap them, never while calling into
// the set or the chain; it encloses nothing.
#include <atlaggregation.h>
#include <atlbase.h>
#include <atlcom.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <objidl.h>
#include <propsys.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#ifdef NEB_BUILD_STORE
#include <weakreference.h>
#include "runtimeclass.h"
#include <windows.media.h>

#include <map>
#include <memory>
#include <string>
#endif

#include "devicemanagerholder.h"
#include "featuresoverridecaps.h"
#include "mfbuffercache.h"
#include "mftransformasync.h"
#include "nebtransformattributes.h"
#include "platform/refptr.h"
#include "transformpipeline.h"

// {2012DC48-E643-4466-8E6E-0189CDDD1652}
inline const CLSID CLSID_NEBVideoTransform = {0x2012DC48, 0xE643, 0x4466,
                                              {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};

// Statistics the transform publishes in its own attribute store every 30th output sample: the
// average, minimum and maximum time of a frame in the chain, in milliseconds (UINT32).
DEFINE_GUID(VT_ATTRIBUTE_PROCESS_AVERAGE_TIME, 0x4F94874F, 0xD75C, 0x4E08, 0x88, 0xF7, 0x09, 0x37, 0xC8, 0x87, 0x88, 0x2B);
DEFINE_GUID(VT_ATTRIBUTE_PROCESS_MIN_TIME, 0x052797FB, 0x00F9, 0x42C1, 0xA7, 0xBE, 0x57, 0x23, 0xCA, 0xF3, 0x35, 0x4C);
DEFINE_GUID(VT_ATTRIBUTE_PROCESS_MAX_TIME, 0x72AD38E2, 0x0BC7, 0x4E01, 0xAF, 0xDB, 0xB8, 0x78, 0xA6, 0x67, 0x2F, 0x75);

// The transform's property store: one read-only property that tells Media Foundation the
// transform supports the extended attributes. A face of its own because IPropertyStore::GetCount
// and IMFAttributes::GetCount take the same argument type here (DWORD and UINT32 are both 32-bit
// unsigned), so one class could not give them different answers.
class TransformPropertyStore : public IPropertyStore {
public:
    // 1.
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override;
    // Index 0: MFPKEY_EXATTRIBUTE_SUPPORTED; any other E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override;
    // That key: VT_BOOL VARIANT_TRUE; any other E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    // Nothing is stored; S_OK.
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    HRESULT STDMETHODCALLTYPE Commit() override;

protected:
    ~TransformPropertyStore() = default;
};

class NEBVideoTransform : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                          public ATL::CComCoClass<NEBVideoTransform, &CLSID_NEBVideoTransform>,
                          public IMFAttributesImpl,
                          public TransformPropertyStore,
                          public IMFTransform,
                          public MFTransformAsync,
#ifdef NEB_BUILD_STORE
                          public ABI::Windows::Media::IMediaExtension,
                          public compat_winrt_collections::MapChangedHandler,
                          public IWeakReferenceSource,
#endif
                          public IPersist {
public:
    // Construction never fails once the members exist; see the source for its steps.
    NEBVideoTransform();
    // Stops and releases the pipeline, flushes the pool and detaches it from the holder.
    ~NEBVideoTransform() override;

#ifdef NEB_BUILD_STORE
    // IMediaExtension (also IUnknown and IInspectable), IMFTransform, IMFAttributes,
    // IPropertyStore, IMFMediaEventGenerator, IMFShutdown, the map-changed handler, then the
    // weak-reference source, the free-threaded marshaler's IMarshal and the agile marker.
    // E_POINTER for a null out pointer, E_NOINTERFACE (and null) for anything else.
    HRESULT _InternalQueryInterface(REFIID iid, void** object);
#else
    BEGIN_COM_MAP(NEBVideoTransform)
    COM_INTERFACE_ENTRY(IMFAttributes)
    COM_INTERFACE_ENTRY(IMFTransform)
    COM_INTERFACE_ENTRY(IPropertyStore)
    COM_INTERFACE_ENTRY(IMFMediaEventGenerator)
    COM_INTERFACE_ENTRY(IMFShutdown)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()
#endif

    DECLARE_PROTECT_FINAL_CONSTRUCT()
    HRESULT FinalConstruct();
    void FinalRelease();

    // IMFAttributes hook: apply-all, immediate application, the asynchronous unlock (the Store
    // edition: the unlock only). S_OK.
    HRESULT STDMETHODCALLTYPE OnAttributeChanged(REFGUID key) override;

    // IMFTransform
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                              DWORD* outputMaximum) override;
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds, DWORD outputIdArraySize,
                                           DWORD* outputIds) override;
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* info) override;
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* info) override;
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override;
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD inputStreamId, IMFAttributes** attributes) override;
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD outputStreamId, IMFAttributes** attributes) override;
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD streamId) override;
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD streams, DWORD* streamIds) override;
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex,
                                                    IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex,
                                                     IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD inputStreamId, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG lowerBound, LONGLONG upperBound) override;
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD inputStreamId, IMFMediaEvent* event) override;
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                            DWORD* status) override;

    // IPersist: writes the class id (nothing for a null pointer); S_OK.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;

    // One attribute (a key other than GUID_NULL) or all of them and the media types (GUID_NULL)
    // into the pipeline; the result of the store pass, which callers ignore.
    HRESULT ApplyAllAttributes(REFGUID key);
    // One store item through the attribute table; S_OK.
    HRESULT ApplyAttribute(REFGUID key, const PROPVARIANT& value);

    // A video type the transform builds itself: major type, subtype, fixed-size samples,
    // independent samples, interlace mode, then the rate and the aspect ratio when given, and the
    // frame size, default stride and sample size when both sides are above 0.
    struct VideoTypeShape {
        GUID subtype;
        UINT32 interlaceMode;
        bool hasFrameRate;
        UINT32 frameRateNumerator, frameRateDenominator;
        bool hasAspectRatio;
        UINT32 aspectNumerator, aspectDenominator;
        UINT32 width, height;
    };
    static HRESULT CreateVideoType(const VideoTypeShape& shape, IMFMediaType** type);

    // Readers of the stored types, each under m_typeLock. E_FAIL without the type. The input's
    // size and stride are those of `type` when one is given.
    HRESULT GetOutputFrameSize(UINT32* width, UINT32* height);
    HRESULT GetInputSizeAndStride(UINT32* width, UINT32* height, INT32* stride, IMFMediaType* type = nullptr);
    // MF_MT_DEFAULT_STRIDE when present, else the stride of the subtype at the type's width.
    static HRESULT GetDefaultStride(IMFMediaType* type, INT32* stride);
    // Whether a host frame of the input type fits the bytes the sample holds (CheckHostFrame on
    // its one buffer, or on the current lengths of all its buffers joined); E_INVALIDARG for a
    // sample without a buffer; S_OK when it cannot be measured before the in-stream reads it.
    HRESULT CheckInputFrame(IMFSample* sample);

    // For the callback object.
    IMFBufferCache* GetBufferCache() { return m_pBufferCache; }

    // Streaming (each under m_streamLock): build, configure and start the pipeline; build the
    // filters' programs for the held device when its cache is incomplete; publish the chain's
    // processing times as the three statistics attributes (the Store edition: PublishStatistics).
    HRESULT OnStreamingStart();
    void PrecompileVQ();
    void UpdatePipeplineProcessingStats();

#ifdef NEB_BUILD_STORE
    // The current settings, by name in plain wide-string order.
    typedef std::map<std::wstring, neb::NEBVariant> SettingsMap;

    // IInspectable. The faces after IUnknown and IInspectable, IMediaExtension first (an array of
    // operator new[], which the caller deletes with delete[]); "velotxLib.NEBVideoTransform";
    // BaseTrust. E_INVALIDARG for a null out pointer.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override;
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) override;
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) override;

    // IMediaExtension: registers this object as the set's change handler (revoking the
    // registration of an earlier set once the new one is made), resets the settings to the
    // table's defaults and overlays every table setting and "NEB VQ Output Format" the set holds,
    // and holds the set for the statistics. Nothing reaches the chain before its next build.
    // E_INVALIDARG for a null set; a set that is not observable, or a refused registration,
    // returns that failure and changes nothing.
    HRESULT STDMETHODCALLTYPE
    SetProperties(ABI::Windows::Foundation::Collections::IPropertySet* configuration) override;

    // The set's change handler, on whichever thread changed it: the changed setting goes to the
    // running chain at once (nothing without a chain) and is not remembered. The key's failure,
    // else the result of asking the sender for its set (S_OK for a null sender).
    HRESULT STDMETHODCALLTYPE Invoke(compat_winrt_collections::ObservableMap* sender,
                                     compat_winrt_collections::MapChangedEventArgs* args) override;

    // IWeakReferenceSource: a reference that resolves to this object while it lives.
    HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weakReference) override;

    // IMFShutdown: also revokes the set's handler registration, so that set and transform no
    // longer keep each other alive.
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    // One setting of the set as a variant: integer types as a 64-bit integer (UInt8 to UInt32
    // through GetUInt32, zero-extended; Int64 and UInt64 through GetUInt64), Double as double,
    // Boolean as bool; any other type leaves *value as it was. A getter that fails delivers 0
    // (0.0, false). S_OK with *value untouched for a null set; E_INVALIDARG for a null name or
    // out pointer, an absent key or an entry that is not a property value; the set's failure
    // when it is no map.
    static HRESULT ReadSetting(ABI::Windows::Foundation::Collections::IPropertySet* set, const wchar_t* name,
                               neb::NEBVariant* value);
    // Every table setting with its default.
    static void ResetSettings(SettingsMap* settings);
    // One setting into the chain (TransformSettingWrite); nothing for a null name, an empty
    // value, a name without a row or element, or without a chain. S_OK.
    HRESULT ApplySetting(const wchar_t* name, const neb::NEBVariant& value);
    // GUID_NULL: every setting in map order, then the media types, the pool and the callbacks;
    // any other key: nothing. S_OK.
    HRESULT ApplyAllSettings(REFGUID key);
    // The chain's processing times into the held set as three UInt32 values ("NEB VQ Process
    // average Time", "... min Time", "... max Time", milliseconds), traced; without a "PipeTime"
    // metric nothing, without a set (or one that is no map) the trace only.
    void PublishStatistics();
    // A copy of the settings.
    SettingsMap Settings();
#endif

protected:
    // Counted copies of the stored types, taken under m_typeLock (null when unset).
    ATL::CComPtr<IMFMediaType> InputType();
    ATL::CComPtr<IMFMediaType> OutputType();
    // The callback object, created on first use; exactly one exists however many threads ask.
    neb::NEBRefPtr<TransformCallback> Callback();
    // Whether the holder's device (its own one without a manager) is the GPU vendor's.
    bool HasSupportedDevice();
    // The output type derived from an input type: RGB32, progressive, the input's other items,
    // and the stride and image size of RGB32 at the input's frame size.
    HRESULT DeriveOutputType(IMFMediaType* input, IMFMediaType** output);
    // MFT_MESSAGE_SET_D3D_MANAGER with a manager: hold what it offers, refuse another vendor's.
    HRESULT SetD3DManager(IUnknown* manager);
    // The next output of the pipeline, or the end of a drain (NEB_EOF); see the source. `lock`
    // holds m_streamLock, which the waits let go of.
    neb::NEB_ERROR WaitForOutput(std::unique_lock<std::recursive_mutex>& lock, bool draining, IMFSample** sample);
    // How long a ProcessOutput of a drain waits for the chain's next frame. A chain's first frame
    // after a cold start waits for the runtime to compile the chain's kernels, which takes
    // minutes on a small, loaded machine; the bound is there only so that a stuck chain cannot
    // hang the host for ever.
    static constexpr std::chrono::milliseconds kDrainWait{10 * 60 * 1000};
    // The clock that a drain's wait is measured on; tests put their own in its place.
    virtual std::chrono::steady_clock::time_point DrainClockNow();
    // The end of a drain: stop, drop the pool's samples, rebuild, raise 603 once for every DRAIN
    // it answers. A synchronous transform runs again at once; an asynchronous one waits for the
    // host's next start, so that it asks for no input before it. False when the pipeline could
    // not be built again.
    bool EndDrain();
    // The stored types (counted copies, null when unset) and how often they had been set then.
    struct StreamTypes {
        ATL::CComPtr<IMFMediaType> input, output;
        uint64_t changes = 0;
    };
    StreamTypes CurrentTypes();
    StreamTypes AppliedTypes();
    // The types an apply-all carries: the pinned ones, else the current ones, which become the
    // applied ones. Pins the types given; null unpins.
    StreamTypes TypesToApply();
    void PinTypes(const StreamTypes* types);
    // Stop, drop the pool's samples, build again (anew when the device changed) and configure,
    // for `types` instead of the current ones when given; start with `first` queued when
    // `start`. False when the pipeline could not be built.
    bool Rebuild(bool start, const std::vector<ATL::CComPtr<IMFSample>>& first = {},
                 const StreamTypes* types = nullptr);
    // Media types set between frames apply from the next frame. The frames taken under the
    // former types are carried out of the chain first, as a drain carries them (what a filter
    // holds comes out too), while up to a queue's worth of new frames wait here; once the end of
    // those frames comes out, the pipeline is configured anew and starts with them (EndRetyping),
    // each run of frames kept under other types again after the one before it.
    // SubmitOrHold is ProcessInput's submission: the pipeline's answer, or NEB_OK for a frame
    // kept, NEB_INPUT_FULL when no more can be kept.
    neb::NEB_ERROR SubmitOrHold(IMFSample* sample);
    void EndRetyping();
    // How often the types were set; the count the running pipeline was configured with.
    uint64_t TypesChanges();
    // The pipeline stopped: its outputs and requests are gone, and so are their events
    // (MFTransformAsync::EndEventRun).
    void EndOutputRun();
    // One METransformDrainComplete for every DRAIN the drain answers (at least one).
    void AnswerDrains();
    // A flush or an end of stream: no retyping, no frame kept, no DRAIN owed.
    void ForgetRun();
    // S_OK with no sample (MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE), traced.
    HRESULT AnswerWithoutSample(MFT_OUTPUT_DATA_BUFFER& buffer);
    // The tail of the apply-all pass: the output subtype and size to the blit, the input's
    // interlace mode to the in-stream, the pool's format, the input size (to the pipeline and as
    // the blit's source) and the callbacks.
    // TypesToApply, or the types given.
    void ApplyStreamState();
    void ApplyStreamState(const StreamTypes& types);
    // The blit's source rectangle is the input frame, not the plane holding it: an NV12 plane is
    // as wide as its whole 4-byte texels, so a frame whose width is no multiple of 4 leaves
    // unused columns that would otherwise be scaled into the output along with the frame.
    void ApplyBlitSourceSize(UINT32 width, UINT32 height);

    std::recursive_mutex m_typeLock;  // re-entrant: SetInputType calls SetOutputType inside it
    ATL::CComPtr<IMFMediaType> m_pInputType;
    ATL::CComPtr<IMFMediaType> m_pOutputType;
    uint64_t m_typesChanges = 0;  // under m_typeLock
    // Under m_typeLock: the types the apply-all carried into the pipeline last, and whether
    // they are pinned: a start or rebuild (under m_streamLock) pins the types it configures,
    // otherwise an apply-all carries the current ones.
    StreamTypes m_appliedTypes;
    bool m_bTypesPinned = false;
    std::recursive_mutex m_streamLock;
    // Under m_streamLock: whether the frames of former types are being carried out, the new
    // frames that wait meanwhile, and the DRAIN messages the running drain answers.
    bool m_bRetyping = false;
    // The frames kept, in order, in runs of the types they were given under.
    struct HeldFrames {
        StreamTypes types;
        std::vector<ATL::CComPtr<IMFSample>> frames;
    };
    std::vector<HeldFrames> m_held;
    uint32_t m_drainsOwed = 0;
    uint64_t m_outputRuns = 0;  // runs the pipeline ended (EndOutputRun)
    TransformPipeline m_pipeline;
    DeviceManagerHolder m_deviceManagers;
    ATL::CComPtr<IMFBufferCache> m_pBufferCache;
    UINT32 m_outputCount = 0;
    std::mutex m_callbackLock;  // guards m_pCallback
    neb::NEBRefPtr<TransformCallback> m_pCallback;
    FeaturesOverrideCaps m_featuresOverride;
    std::mutex m_attributesLock;
    std::atomic<bool> m_bImmediateApply{false};  // toggled by any host thread

#ifdef NEB_BUILD_STORE
    // The offered output subtypes' choice from "NEB VQ Output Format" (0 when absent).
    UINT32 OutputFormatChoice();
    // Takes the handler registration away under m_settingsLock and revokes it outside.
    void RevokeRegistration();
    // AddRef unless the count has already reached 0 (the object is going); for the weak anchor.
    static bool TryAddRef(void* object);

    std::mutex m_settingsLock;  // guards the four members below; held only to copy or swap
    SettingsMap m_settings;
    ATL::CComPtr<ABI::Windows::Foundation::Collections::IPropertySet> m_configuration;
    ATL::CComPtr<compat_winrt_collections::ObservableMap> m_pMapChangedSource;  // where the token is valid
    EventRegistrationToken m_mapChangedToken{};
    ATL::CComPtr<IUnknown> m_pMarshaler;  // the free-threaded marshaler's own IUnknown
    std::shared_ptr<NEBWeakAnchor> m_pWeakAnchor;  // shared with the weak references
#endif
};
