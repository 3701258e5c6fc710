// The transform object: construction, destruction, its property store and class id, and the
// small IMFTransform operations. Media types are in nebvideotransformtypes.cpp, the attribute
// hook and the apply-all pass in nebvideotransformattributes.cpp, messages, input and output in
// nebvideotransformstreaming.cpp.
#include "nebvideotransform.h"

#include <sysinfoapi.h>
#ifdef NEB_BUILD_STORE
#include <ftm.h>
#endif

#include "mfplatformapi.h"
#include "platform/error.h"
#include "platform/trace.h"

using ATL::CComPtr;

namespace {

const wchar_t kScope[] = L"NEBVideoTransform";

// Windows 8 (6.2) and later run asynchronously; Windows 7 and older synchronously.
bool RunsAsynchronously() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version)) return false;
    return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
}

}  // namespace

// Refusals pass through the framework's result check, which traces and asserts.
#define REFUSE(code) RETURN_IF_FAILED(code)
#define REFUSE_IF_LOCKED()                                \
    do {                                                  \
        if (IsLocked()) REFUSE(MF_E_TRANSFORM_ASYNC_LOCKED); \
    } while (0)

// ---- life ----------------------------------------------------------------------------------------

NEBVideoTransform::NEBVideoTransform() {
    nebTrace(1, kScope, L" Create NEBVideoTransform");
    const bool async = RunsAsynchronously();
    EnableAsync(async);

    MFBufferCache* pool = nullptr;
    if (SUCCEEDED(MFBufferCache::Create(&pool)) &&
        SUCCEEDED(pool->QueryInterface(__uuidof(IMFBufferCache), reinterpret_cast<void**>(&m_pBufferCache)))) {
        m_pBufferCache->SetDeviceManagerHolder(&m_deviceManagers);
    }
    m_pipeline.SetDeviceManagerHolder(&m_deviceManagers);

#ifdef NEB_BUILD_STORE
    // Agile: the marshaler's IMarshal face counts on this object, its own IUnknown is kept here.
    CoCreateFreeThreadedMarshaler(static_cast<ABI::Windows::Media::IMediaExtension*>(this), &m_pMarshaler);
    m_pWeakAnchor = std::make_shared<NEBWeakAnchor>();
    m_pWeakAnchor->tryAddRef = &TryAddRef;
    m_pWeakAnchor->object = this;
    m_pWeakAnchor->inspectable = static_cast<ABI::Windows::Media::IMediaExtension*>(this);

    // The Store edition's store holds the five Media Foundation attributes below and nothing
    // else: its filters are set through the application's property set, it is no registered COM
    // class (no class identifier) and it has no Direct3D 9 path.
    MFPlatformApi::Instance()->MFCreateAttributes(&m_pAttributes, 5);
    if (!m_pAttributes) return;  // left without a store; every attribute call says so
#else
    MFPlatformApi::Instance()->MFCreateAttributes(&m_pAttributes, 50);
    if (!m_pAttributes) return;  // left without a store; every attribute call says so
    // Through the own face, so that the hook sees them; the defaults go straight in.
    SetGUID(MFT_TRANSFORM_CLSID_Attribute, CLSID_NEBVideoTransform);
    SetDefaultAttributes(m_pAttributes, m_bImmediateApply);
#endif
    SetString(MFT_FRIENDLY_NAME_Attribute, L"NEB Video Transform");
    SetUINT32(MF_TRANSFORM_ASYNC, async ? 1 : 0);
    SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 0);
    SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, async ? 1 : 0);
    SetUINT32(MF_SA_D3D11_AWARE, 1);
#ifndef NEB_BUILD_STORE
    SetUINT32(MF_SA_D3D_AWARE, 1);
#endif
}

NEBVideoTransform::~NEBVideoTransform() {
#ifdef NEB_BUILD_STORE
    {
        std::lock_guard<std::mutex> guard(m_pWeakAnchor->lock);
        m_pWeakAnchor->object = nullptr;
        m_pWeakAnchor->inspectable = nullptr;
    }
    // No registration is left: the set would still hold this object.
#endif
    m_pipeline.Terminate();
    if (m_pBufferCache) m_pBufferCache->Flush();
    m_pipeline.Flush();
    // Samples the host still holds keep the pool alive beyond the transform and its holder.
    if (m_pBufferCache) m_pBufferCache->SetDeviceManagerHolder(nullptr);
    nebTrace(1, kScope, L" Destroy NEBVideoTransform");
}

HRESULT NEBVideoTransform::FinalConstruct() {
    nebTrace(2, kScope, L" FinalConstruct NEBVideoTransform");
    return S_OK;
}

void NEBVideoTransform::FinalRelease() { nebTrace(2, kScope, L" FinalRelease NEBVideoTransform"); }

// ---- IPropertyStore, IPersist ----------------------------------------------------------------------

HRESULT TransformPropertyStore::GetCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TransformPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) {
    if (index != 0) return E_INVALIDARG;
    if (!key) return E_POINTER;
    *key = MFPKEY_EXATTRIBUTE_SUPPORTED;
    return S_OK;
}

HRESULT TransformPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!IsEqualPropertyKey(key, MFPKEY_EXATTRIBUTE_SUPPORTED)) return E_INVALIDARG;
    if (!value) return E_POINTER;
    PropVariantInit(value);
    value->vt = VT_BOOL;
    value->boolVal = VARIANT_TRUE;
    return S_OK;
}

HRESULT TransformPropertyStore::SetValue(REFPROPERTYKEY, REFPROPVARIANT) { return S_OK; }

HRESULT TransformPropertyStore::Commit() { return S_OK; }

HRESULT NEBVideoTransform::GetClassID(CLSID* classId) {
    if (classId) *classId = CLSID_NEBVideoTransform;
    return S_OK;
}

// ---- streams ---------------------------------------------------------------------------------------

HRESULT NEBVideoTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                           DWORD* outputMaximum) {
    for (DWORD* limit : {inputMinimum, inputMaximum, outputMinimum, outputMaximum}) {
        if (limit) *limit = 1;
    }
    return S_OK;
}

HRESULT NEBVideoTransform::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    if (inputStreams) *inputStreams = 1;
    if (outputStreams) *outputStreams = 1;
    return S_OK;
}

HRESULT NEBVideoTransform::GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds, DWORD outputIdArraySize,
                                        DWORD* outputIds) {
    if (!inputIds || !outputIds) REFUSE(E_POINTER);
    if (inputIdArraySize == 0 || outputIdArraySize == 0) REFUSE(MF_E_BUFFERTOOSMALL);
    inputIds[0] = 0;
    outputIds[0] = 0;
    return S_OK;
}

HRESULT NEBVideoTransform::GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* info) {
    REFUSE_IF_LOCKED();
    if (!info) REFUSE(E_POINTER);
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (inputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    info->hnsMaxLatency = 0;
    info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    info->cbMaxLookahead = 0;
    info->cbAlignment = 0;
    info->cbSize = 0;
    if (m_pInputType) {
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0, size = 0;
        m_pInputType->GetGUID(MF_MT_SUBTYPE, &subtype);
        HRESULT hr = MFGetAttributeSize(m_pInputType, MF_MT_FRAME_SIZE, &width, &height);
        RETURN_IF_FAILED(hr);
        hr = MFPlatformApi::Instance()->MFCalculateImageSize(subtype, width, height, &size);
        RETURN_IF_FAILED(hr);
        info->cbSize = size;
    }
    nebTrace(3, kScope, L"GetInputStreamInfo : cbAlignment %d, cbMaxLookahead %d, cbSize %d, dwFlags %d, hnsMaxLatency %d",
             info->cbAlignment, info->cbMaxLookahead, info->cbSize, info->dwFlags,
             static_cast<int32_t>(info->hnsMaxLatency));
    return S_OK;
}

HRESULT NEBVideoTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* info) {
    REFUSE_IF_LOCKED();
    if (!info) REFUSE(E_POINTER);
    if (outputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    info->cbAlignment = 0;
    info->cbSize = 0;
    if (m_pOutputType) {
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0, size = 0;
        m_pOutputType->GetGUID(MF_MT_SUBTYPE, &subtype);
        HRESULT hr = MFGetAttributeSize(m_pOutputType, MF_MT_FRAME_SIZE, &width, &height);
        RETURN_IF_FAILED(hr);
        hr = MFPlatformApi::Instance()->MFCalculateImageSize(subtype, width, height, &size);
        RETURN_IF_FAILED(hr);
        info->cbSize = size;
    }
    nebTrace(3, kScope, L"GetOutputStreamInfo : cbAlignment : %d, cbSize : %d, dwFlags : %d:", info->cbAlignment,
             info->cbSize, info->dwFlags);
    return S_OK;
}

HRESULT NEBVideoTransform::GetAttributes(IMFAttributes** attributes) {
    if (!attributes) REFUSE(E_POINTER);
    std::lock_guard<std::mutex> guard(m_attributesLock);
    if (!m_pAttributes) REFUSE(E_UNEXPECTED);
    // The own face, so that the host's writes reach the hook.
    *attributes = static_cast<IMFAttributes*>(this);
    (*attributes)->AddRef();
    UINT32 count = 0;
    m_pAttributes->GetCount(&count);
    nebTrace(3, kScope, L"GetAttributes attributes count : %d", count);
    return S_OK;
}

HRESULT NEBVideoTransform::GetInputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }

HRESULT NEBVideoTransform::GetOutputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }

HRESULT NEBVideoTransform::DeleteInputStream(DWORD) {
    REFUSE_IF_LOCKED();
    return E_NOTIMPL;
}

HRESULT NEBVideoTransform::AddInputStreams(DWORD, DWORD*) {
    REFUSE_IF_LOCKED();
    return E_NOTIMPL;
}

HRESULT NEBVideoTransform::SetOutputBounds(LONGLONG, LONGLONG) {
    REFUSE_IF_LOCKED();
    return E_NOTIMPL;
}

HRESULT NEBVideoTransform::GetInputStatus(DWORD inputStreamId, DWORD* flags) {
    REFUSE_IF_LOCKED();
    if (!flags) REFUSE(E_POINTER);
    // Without a pipeline the input queue counts as full.
    *flags = m_pipeline.IsInputFull() ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    nebTrace(3, kScope, L"GetInputStatus : dwInputStreamID %d, return %d", inputStreamId, *flags);
    return S_OK;
}

HRESULT NEBVideoTransform::GetOutputStatus(DWORD* flags) {
    REFUSE_IF_LOCKED();
    if (!flags) REFUSE(E_POINTER);
    *flags = m_pipeline.IsOutputEmpty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    nebTrace(3, kScope, L"GetOutputStatus : return %d", *flags);
    return S_OK;
}

HRESULT NEBVideoTransform::ProcessEvent(DWORD inputStreamId, IMFMediaEvent* event) {
    REFUSE_IF_LOCKED();
    if (inputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    if (!event) REFUSE(E_POINTER);
    MediaEventType type = 0;
    event->GetType(&type);
    nebTrace(1, kScope, L"ProcessEvent : dwInputStreamID %d, event %d", inputStreamId, type);
    return E_NOTIMPL;
}
