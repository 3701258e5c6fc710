// The transform's attribute hook and the passes that carry attribute values and the media types
// into the filter chain. They run on whichever host thread wrote the attribute, holding the
// attribute store's lock but no transform lock; the pipeline takes its own lock for each
// property. Before the pipeline exists the settings reach nothing: the apply-all of the next
// streaming start carries them.
#include "nebvideotransform.h"

#include <utility>

using ATL::CComPtr;
using neb::NEBVariant;
using transform_elements::kBlit;

namespace {

const wchar_t kInStream[] = L"VELO-TX|In stream";

// Holds the attribute store's own lock for a scope; nothing without a store.
class StoreLock {
public:
    explicit StoreLock(IMFAttributes* store) : m_store(store) {
        if (m_store) m_store->LockStore();
    }
    ~StoreLock() {
        if (m_store) m_store->UnlockStore();
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    IMFAttributes* const m_store;
};

// The frame duration an input type's frame rate gives (100 ns units, rounded down), 0 when it
// states none or one of 0 frames a second.
int64_t FrameDurationOf(IMFMediaType* type) {
    UINT32 numerator = 0, denominator = 0;
    if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) || numerator == 0) return 0;
    return static_cast<int64_t>(uint64_t{10000000} * denominator / numerator);
}

}  // namespace

// The Store edition's filters are set through the application's property set: only the unlock
// matters there.
HRESULT NEBVideoTransform::OnAttributeChanged(REFGUID key) {
#ifndef NEB_BUILD_STORE
    if (IsEqualGUID(key, GUID_NULL) || IsEqualGUID(key, VT_ATTRIBUTE_APPLY_ALL)) {
        StoreLock store(m_pAttributes);
        ApplyAllAttributes(GUID_NULL);
    } else if (IsEqualGUID(key, VT_ATTRIBUTE_IMMEDIATE_APPLY)) {
        // Any value toggles: writing 1 twice switches immediate application on and off again.
        bool current = m_bImmediateApply.load();
        while (!m_bImmediateApply.compare_exchange_weak(current, !current)) {
        }
    } else if (m_bImmediateApply.load()) {
        StoreLock store(m_pAttributes);
        ApplyAllAttributes(key);
    }
#endif
    if (IsEqualGUID(key, MF_TRANSFORM_ASYNC_UNLOCK)) {
        UINT32 value = 0;
        if (m_pAttributes) m_pAttributes->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &value);
        MFTransformAsync::Unlock(value != 0);
    }
    return S_OK;
}

neb::NEBRefPtr<TransformCallback> NEBVideoTransform::Callback() {
    // A streaming start applies everything outside the store's lock while a host thread may
    // apply everything inside it: this lock keeps the callback object to exactly one.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    if (!m_pCallback) m_pCallback = new TransformCallback(this);
    return m_pCallback;
}

HRESULT NEBVideoTransform::ApplyAllAttributes(REFGUID key) {
#ifdef NEB_BUILD_STORE
    return ApplyAllSettings(key);
#else
    HRESULT result = S_OK;
    if (m_pAttributes) {
        StoreLock store(m_pAttributes);
        if (IsEqualGUID(key, GUID_NULL)) {
            UINT32 count = 0;
            m_pAttributes->GetCount(&count);
            for (UINT32 index = 0; index < count; ++index) {
                GUID itemKey = GUID_NULL;
                PROPVARIANT value;
                PropVariantInit(&value);
                const HRESULT hr = m_pAttributes->GetItemByIndex(index, &itemKey, &value);
                if (SUCCEEDED(hr)) {
                    ApplyAttribute(itemKey, value);
                } else {
                    result = hr;
                }
                PropVariantClear(&value);
            }
        } else {
            PROPVARIANT value;
            PropVariantInit(&value);
            if (SUCCEEDED(m_pAttributes->GetItem(key, &value))) ApplyAttribute(key, value);
            PropVariantClear(&value);
        }
    }
    if (!IsEqualGUID(key, GUID_NULL)) return result;
    ApplyStreamState();
    return result;
#endif
}

void NEBVideoTransform::ApplyBlitSourceSize(UINT32 width, UINT32 height) {
    const std::pair<const wchar_t*, UINT32> edges[] = {{L"InputRight", width}, {L"InputBottom", height}};
    for (const auto& edge : edges) {
        // 0 is the whole plane: for an unknown size, and for one the blit cannot take, which
        // must not leave an earlier stream's edge in place.
        if (edge.second == 0 ||
            m_pipeline.SetFilterProperty(kBlit, edge.first, NEBVariant(static_cast<int64_t>(edge.second))) != neb::NEB_OK)
            m_pipeline.SetFilterProperty(kBlit, edge.first, NEBVariant(int64_t{0}));
    }
}

void NEBVideoTransform::ApplyStreamState() { ApplyStreamState(TypesToApply()); }

void NEBVideoTransform::ApplyStreamState(const StreamTypes& types) {
    // The media types, through counted copies: a setter may replace them meanwhile.
    GUID subtype = GUID_NULL;
    const CComPtr<IMFMediaType> output = types.output;
    if (output && SUCCEEDED(output->GetGUID(MF_MT_SUBTYPE, &subtype))) {
        m_pipeline.SetFilterProperty(kBlit, L"OutputPictureFormat",
                                     NEBVariant(static_cast<int64_t>(SubtypeToBltFormat(subtype))));
    }
    UINT32 width = 0, height = 0;
    if (output && SUCCEEDED(MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &width, &height))) {
        m_pipeline.SetFilterProperty(kBlit, L"OutputWidth", NEBVariant(static_cast<int64_t>(width)));
        m_pipeline.SetFilterProperty(kBlit, L"OutputHeight", NEBVariant(static_cast<int64_t>(height)));
    }
    const CComPtr<IMFMediaType> input = types.input;
    if (input) {
        UINT32 interlace = MFVideoInterlace_Progressive;
        input->GetUINT32(MF_MT_INTERLACE_MODE, &interlace);
        m_pipeline.SetFilterProperty(kInStream, L"Interlaced", NEBVariant(static_cast<int64_t>(interlace)));
        m_pipeline.SetFilterProperty(kInStream, L"FrameDuration", NEBVariant(FrameDurationOf(input)));
    }
    if (!IsEqualGUID(subtype, GUID_NULL) || (width != 0 && height != 0)) {
        if (m_pBufferCache) m_pBufferCache->SetFormat(width, height, subtype);
        m_featuresOverride.SetFrameSize(width, height);
    }

    const neb::NEBRefPtr<TransformCallback> callback = Callback();
    UINT32 inputWidth = 0, inputHeight = 0;
    INT32 inputStride = 0;
    if (!input || FAILED(GetInputSizeAndStride(&inputWidth, &inputHeight, &inputStride, input))) {
        inputWidth = inputHeight = 0;
        inputStride = 0;
    }
    m_pipeline.SetInputSize(static_cast<int32_t>(inputWidth), static_cast<int32_t>(inputHeight), inputStride);
    ApplyBlitSourceSize(inputWidth, inputHeight);
    // Need-input events come only in unlocked asynchronous mode.
    if (callback && IsAsync() && IsUnlocked()) {
        m_pipeline.SetInStreamCallback(static_cast<NEBInStreamCallback*>(static_cast<TransformCallback*>(callback)));
    }
    m_pipeline.SetOutputCallback(static_cast<NEBOutStreamCallback*>(static_cast<TransformCallback*>(callback)));
}

// Never reached in the Store edition, whose store holds no filter attribute.
HRESULT NEBVideoTransform::ApplyAttribute(REFGUID key, const PROPVARIANT& value) {
    if (IsEqualGUID(key, GUID_NULL)) return S_OK;
    NEBVariant converted = PropVariantToVariant(value);
    if (converted.Empty()) return S_OK;
    const TransformAttributeRow* row = FindTransformAttribute(key);
    if (!row || !row->element) return S_OK;
    if (row->converter) converted = row->converter(converted);
    if (row->property) {
        m_pipeline.SetFilterProperty(row->element, row->property, converted);
    } else {
        // An enable switch: 0 skips the element.
        m_pipeline.SetFilterProperty(row->element, L"Skip", SwitchSkipValue(converted));
    }
    return S_OK;
}
