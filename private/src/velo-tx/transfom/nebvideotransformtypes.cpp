// The transform's media types: what it offers, what it accepts and stores, and the readers the
// apply-all pass uses. One input stream and one output stream, both numbered 0; NV12 in, RGB32
// or NV12 out.
#include <vector>

#include "debugsettings.h"
#include "mfplatformapi.h"
#include "nebvideotransform.h"
#include "platform/error.h"
#include "platform/trace.h"

using ATL::CComPtr;

namespace {

const wchar_t kScope[] = L"NEBVideoTransform";

// A signed item read from its UINT32 form, 0 when absent.
INT32 SignedItem(IMFAttributes* attributes, REFGUID key) {
    // Strides are signed but stored as UINT32: a bottom-up stride of -7680 is held as 0xFFFFE200,
    // and the cast below brings the sign back. Callers must read a result of 0 as "no direction
    // known", since a missing item and a null store give the same value.
    UINT32 value = 0;
    if (!attributes || FAILED(attributes->GetUINT32(key, &value))) return 0;
    return static_cast<INT32>(value);
}

// The subtypes offered for each value of VT_ATTRIBUTE_OUTPUT_TYPES.
std::vector<GUID> OfferedOutputSubtypes(UINT32 choice) {
    // The position in the list is the type index a host asks for, so the order is the order of
    // preference. The default case also covers 0, the value a caller has when the attribute was
    // never set.
    switch (choice) {
        case 1: return {MFVideoFormat_RGB32};
        case 2: return {MFVideoFormat_NV12};
        default: return {MFVideoFormat_RGB32, MFVideoFormat_NV12};
    }
}

// A copy of every item of `source` in a new type.
HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy) {
    // The copy has its own item store, so items set or deleted on it later do not touch `source`.
    // `*copy` is written only once both steps have succeeded, and the caller then owns the
    // reference.
    CComPtr<IMFMediaType> created;
    RETURN_IF_FAILED(MFPlatformApi::Instance()->MFCreateMediaType(&created));
    RETURN_IF_FAILED(source->CopyAllItems(created));
    *copy = created.Detach();
    return S_OK;
}

// Whether output frames of that subtype at the type's frame size fit the textures and surfaces
// the output samples are made of: Direct3D makes 4:2:0 formats (NV12) only at even widths and
// heights, and 4:2:2 ones (YUY2) only at even widths. A type without a frame size passes.
bool OutputFramesFitSamples(IMFMediaType* type, REFGUID subtype) {
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) return true;
    // 1921x1080 fails as NV12 because of its width. 1920x1081 fails as NV12 but passes as YUY2,
    // which does not pair rows.
    if (IsEqualGUID(subtype, MFVideoFormat_NV12)) return width % 2 == 0 && height % 2 == 0;
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) return width % 2 == 0;
    return true;
}

}  // namespace

// Each code passed to it in these methods is a failure HRESULT, so the test inside it makes the
// method return. A success code would fall through to the next statement.
#define REFUSE(code) RETURN_IF_FAILED(code)

// ---- building types ----------------------------------------------------------------------------

HRESULT NEBVideoTransform::CreateVideoType(const VideoTypeShape& shape, IMFMediaType** type) {
    if (!type) return E_POINTER;
    MFPlatformApi* api = MFPlatformApi::Instance();
    CComPtr<IMFMediaType> created;
    RETURN_IF_FAILED(api->MFCreateMediaType(&created));
    RETURN_IF_FAILED(created->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    RETURN_IF_FAILED(created->SetGUID(MF_MT_SUBTYPE, shape.subtype));
    RETURN_IF_FAILED(created->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1));
    RETURN_IF_FAILED(created->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1));
    RETURN_IF_FAILED(created->SetUINT32(MF_MT_INTERLACE_MODE, shape.interlaceMode));
    // Rate and aspect ratio are written only when the shape claims them. The input offer leaves
    // both flags unset, so its type puts no limit on either.
    if (shape.hasFrameRate) {
        RETURN_IF_FAILED(MFSetAttributeRatio(created, MF_MT_FRAME_RATE, shape.frameRateNumerator,
                                             shape.frameRateDenominator));
    }
    if (shape.hasAspectRatio) {
        RETURN_IF_FAILED(MFSetAttributeRatio(created, MF_MT_PIXEL_ASPECT_RATIO, shape.aspectNumerator,
                                             shape.aspectDenominator));
    }
    // A zero width or height means the size is still open; the type then carries no frame size,
    // stride or sample size. With 1920x1080 NV12 the sample size comes to 1920 * 1080 * 3 / 2 =
    // 3110400 bytes.
    if (shape.width != 0 && shape.height != 0) {
        RETURN_IF_FAILED(MFSetAttributeSize(created, MF_MT_FRAME_SIZE, shape.width, shape.height));
        LONG stride = 0;
        // A format without a bitmap stride simply has no stride and no sample size.
        if (SUCCEEDED(api->MFGetStrideForBitmapInfoHeader(shape.subtype.Data1, shape.width, &stride))) {
            if (stride != 0) created->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
            UINT32 size = 0;
            RETURN_IF_FAILED(api->MFCalculateImageSize(shape.subtype, shape.width, shape.height, &size));
            RETURN_IF_FAILED(created->SetUINT32(MF_MT_SAMPLE_SIZE, size));
        }
    }
    *type = created.Detach();
    return S_OK;
}

// Builds the output type SetInputType stores when the host has not set one. Starting from a full
// copy keeps the input's frame size, frame rate and aspect ratio; only the items that depend on
// the pixel format or on interlacing are replaced.
HRESULT NEBVideoTransform::DeriveOutputType(IMFMediaType* input, IMFMediaType** output) {
    CComPtr<IMFMediaType> derived;
    RETURN_IF_FAILED(CopyType(input, &derived));
    RETURN_IF_FAILED(derived->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
    derived->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    // The input's stride and size describe NV12; the output states those of RGB32, running
    // bottom-up exactly when the input does.
    const INT32 inputStride = SignedItem(input, MF_MT_DEFAULT_STRIDE);
    // Both items came along with the copy and are removed before anything is computed, so if a
    // calculation below fails the item is absent instead of holding the NV12 value.
    derived->DeleteItem(MF_MT_DEFAULT_STRIDE);
    derived->DeleteItem(MF_MT_SAMPLE_SIZE);
    UINT32 width = 0, height = 0;
    if (SUCCEEDED(MFGetAttributeSize(derived, MF_MT_FRAME_SIZE, &width, &height)) && width && height) {
        MFPlatformApi* api = MFPlatformApi::Instance();
        LONG stride = 0;
        if (SUCCEEDED(api->MFGetStrideForBitmapInfoHeader(MFVideoFormat_RGB32.Data1, width, &stride)) && stride) {
            // Only the sign is adjusted, never the row length. With an input stride of 1920 and a
            // computed stride of -7680, the signs differ and 7680 is stored. An input without a
            // stride reads as 0 and so counts as top-down.
            if ((inputStride < 0) != (stride < 0)) stride = -stride;
            derived->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
        }
        UINT32 size = 0;
        if (SUCCEEDED(api->MFCalculateImageSize(MFVideoFormat_RGB32, width, height, &size)))
            derived->SetUINT32(MF_MT_SAMPLE_SIZE, size);
    }
    *output = derived.Detach();
    return S_OK;
}

// ---- stored types --------------------------------------------------------------------------------

CComPtr<IMFMediaType> NEBVideoTransform::InputType() {
    // The caller gets a counted reference to the stored object, not a copy of it. The setters
    // replace the stored pointer and do not edit the type behind it, so a reference taken here
    // keeps describing one consistent type after a later change.
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    return m_pInputType;
}

CComPtr<IMFMediaType> NEBVideoTransform::OutputType() {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    return m_pOutputType;
}

// The number grows whenever a setter stores or clears a type, so two equal readings mean no setter
// changed anything in between. Refused types and test-only calls leave it alone.
uint64_t NEBVideoTransform::TypesChanges() {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    return m_typesChanges;
}

// Both types and their change number are read under one lock. Calling the three single readers in
// turn could mix the types from before and after a setter on another thread.
NEBVideoTransform::StreamTypes NEBVideoTransform::CurrentTypes() {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    return {m_pInputType, m_pOutputType, m_typesChanges};
}

NEBVideoTransform::StreamTypes NEBVideoTransform::AppliedTypes() {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    return m_appliedTypes;
}

// Without a pin this takes a fresh snapshot of the stored types and remembers it, and AppliedTypes
// goes on returning that snapshot even after a setter has moved on. With a pin, the pinned types
// are returned and the stored ones are ignored.
NEBVideoTransform::StreamTypes NEBVideoTransform::TypesToApply() {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (!m_bTypesPinned) m_appliedTypes = {m_pInputType, m_pOutputType, m_typesChanges};
    return m_appliedTypes;
}

// A null pointer lifts the pin but leaves m_appliedTypes as it was; the next TypesToApply call
// refreshes it.
void NEBVideoTransform::PinTypes(const StreamTypes* pinned) {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    m_bTypesPinned = pinned != nullptr;
    if (pinned) m_appliedTypes = *pinned;
}

bool NEBVideoTransform::HasSupportedDevice() {
    // Both setters get here while holding m_typeLock, so the order is the type lock first, then
    // the device managers' lock. Code that takes them the other way round can deadlock against a
    // setter.
    DeviceManagerLock devices(&m_deviceManagers);
    return m_deviceManagers.IsSupportedDevice();
}

// ---- offered types -------------------------------------------------------------------------------

HRESULT NEBVideoTransform::GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) {
    if (inputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    if (!type) REFUSE(E_INVALIDARG);
    if (typeIndex != 0) {
        nebTrace(3, kScope, L"GetInputAvailableType : type index %d. return MF_E_NO_MORE_TYPES", typeIndex);
        return MF_E_NO_MORE_TYPES;
    }
    // The shape stays zeroed apart from subtype and interlace mode, so the offer names no size,
    // rate or stride and the host fills those in.
    VideoTypeShape shape{};
    shape.subtype = MFVideoFormat_NV12;
    shape.interlaceMode = MFVideoInterlace_MixedInterlaceOrProgressive;
    RETURN_IF_FAILED(CreateVideoType(shape, type));
    nebTrace(3, kScope, L"GetInputAvailableType : type index %d", typeIndex);
    return S_OK;
}

HRESULT NEBVideoTransform::GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) {
    if (outputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    if (!type) REFUSE(E_INVALIDARG);
#ifdef NEB_BUILD_STORE
    const UINT32 choice = OutputFormatChoice();
#else
    // Stays 0 when there is no attribute store or the item is absent, which offers both subtypes.
    // The item is read anew on each call, so the list can change between two enumerations.
    UINT32 choice = 0;
    if (m_pAttributes) {
        m_pAttributes->LockStore();
        m_pAttributes->GetUINT32(VT_ATTRIBUTE_OUTPUT_TYPES, &choice);
        m_pAttributes->UnlockStore();
    }
#endif
    const std::vector<GUID> subtypes = OfferedOutputSubtypes(choice);
    // With choice 2 the list holds NV12 alone: index 0 is offered and index 1 ends the
    // enumeration.
    if (typeIndex >= subtypes.size()) {
        nebTrace(3, kScope, L"GetOutputAvailableType : type index %d, return MF_E_NO_MORE_TYPES", typeIndex);
        return MF_E_NO_MORE_TYPES;
    }

    VideoTypeShape shape{};
    shape.subtype = subtypes[typeIndex];
    shape.interlaceMode = MFVideoInterlace_Progressive;
    shape.hasFrameRate = true;
    shape.hasAspectRatio = true;
    // Counted copies: a setter on another thread may replace the stored types meanwhile.
    const CComPtr<IMFMediaType> output = OutputType();
    if (output) {
        // The reads below leave their targets alone when an item is missing, so 1/1 stands in for
        // a missing rate or aspect ratio. A missing frame size leaves 0x0, and CreateVideoType
        // then skips size and stride.
        shape.frameRateNumerator = shape.frameRateDenominator = 1;
        shape.aspectNumerator = shape.aspectDenominator = 1;
        MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &shape.width, &shape.height);
        MFGetAttributeRatio(output, MF_MT_FRAME_RATE, &shape.frameRateNumerator, &shape.frameRateDenominator);
        MFGetAttributeRatio(output, MF_MT_PIXEL_ASPECT_RATIO, &shape.aspectNumerator, &shape.aspectDenominator);
    }
    CComPtr<IMFMediaType> offered;
    RETURN_IF_FAILED(CreateVideoType(shape, &offered));

    const CComPtr<IMFMediaType> input = InputType();
    if (input) {
        const INT32 inputStride = SignedItem(input, MF_MT_DEFAULT_STRIDE);
        const INT32 offeredStride = SignedItem(offered, MF_MT_DEFAULT_STRIDE);
        // The offered rows must run in the same direction as the input's. An input stride of 1920
        // against an offered -7680 turns the latter into 7680. If either stride is 0, neither test
        // holds and the offer stays as built.
        if ((inputStride < 0 && offeredStride > 0) || (inputStride > 0 && offeredStride < 0))
            offered->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-offeredStride));
    }
    *type = offered.Detach();
    if (GetDebugLevel() > 2) {
        nebTrace(3, kScope, L"GetOutputAvailableType : type index %d, guidType %s", typeIndex,
                 GetTypeName(shape.subtype).c_str());
    }
    return S_OK;
}

// ---- setting types -------------------------------------------------------------------------------

HRESULT NEBVideoTransform::SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) {
    if (IsLocked()) REFUSE(MF_E_TRANSFORM_ASYNC_LOCKED);
    // MFT_SET_TYPE_TEST_ONLY is 1, so only 0 and 1 get past this check.
    if (flags > MFT_SET_TYPE_TEST_ONLY) REFUSE(E_INVALIDARG);
    if (inputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    // Held until the method returns, so the new input type and an output type derived from it
    // appear to other threads as one change. SetOutputType takes the same lock again further down,
    // which is why the mutex has to be recursive.
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (!HasSupportedDevice()) REFUSE(MF_E_UNSUPPORTED_D3D_TYPE);
    if (GetDebugLevel() > 2) {
        nebTrace(3, kScope, L"SetInputType : ");
        DumpMediaType(3, kScope, type);
    }
    // A null type clears the stored input and counts as a change. The output type is kept.
    if (!type) {
        m_pInputType.Release();
        ++m_typesChanges;
        return S_OK;
    }
    GUID major = GUID_NULL, subtype = GUID_NULL;
    HRESULT hr = type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    RETURN_IF_FAILED(hr);
    if (!IsEqualGUID(major, MFMediaType_Video)) REFUSE(MF_E_INVALIDMEDIATYPE);
    hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    RETURN_IF_FAILED(hr);
    if (!IsEqualGUID(subtype, MFVideoFormat_NV12)) {
        nebTrace(0, kScope, L"SetInputType : %s. return MF_E_INVALIDMEDIATYPE", GetTypeName(subtype).c_str());
        return MF_E_INVALIDMEDIATYPE;
    }
    // A test-only call has passed the same checks as a real one by now, and it ends before any
    // state changes.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;

    // The transform keeps its own copy, so items the host later changes on its type do not reach
    // the stored one.
    CComPtr<IMFMediaType> copy;
    CopyType(type, &copy);
    m_pInputType = copy;
    ++m_typesChanges;
    // An output type is derived only when none is stored; one that is already there survives a
    // change of input. On a transform with no types, a single successful call therefore raises the
    // change number twice, once for each type.
    if (!m_pOutputType) {
        CComPtr<IMFMediaType> derived;
        RETURN_IF_FAILED(DeriveOutputType(type, &derived));
        SetOutputType(0, derived, 0);
    }
    return S_OK;
}

HRESULT NEBVideoTransform::SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) {
    if (flags > MFT_SET_TYPE_TEST_ONLY) REFUSE(E_INVALIDARG);
    if (outputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (!HasSupportedDevice()) REFUSE(MF_E_UNSUPPORTED_D3D_TYPE);
    if (GetDebugLevel() > 2) {
        nebTrace(3, kScope, L"SetOutputType : ");
        DumpMediaType(3, kScope, type);
    }
    // Clearing the output also lets the next SetInputType derive a new one.
    if (!type) {
        m_pOutputType.Release();
        ++m_typesChanges;
        return S_OK;
    }
    // Any subtype is stored; the apply-all maps it to the blit's format at the next start.
    GUID subtype = GUID_NULL;
    HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    RETURN_IF_FAILED(hr);
    // Accepted, such a type would drop every frame: no output sample can be made for it.
    if (!OutputFramesFitSamples(type, subtype)) {
        nebTrace(0, kScope, L"SetOutputType : %s of an odd size has no output samples. return MF_E_INVALIDMEDIATYPE",
                 GetTypeName(subtype).c_str());
        return MF_E_INVALIDMEDIATYPE;
    }
    // The size check comes before this return, so a test-only call also learns that an odd-sized
    // NV12 type is refused.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    CComPtr<IMFMediaType> copy;
    CopyType(type, &copy);
    m_pOutputType = copy;
    ++m_typesChanges;
    return S_OK;
}

// ---- current types -------------------------------------------------------------------------------

HRESULT NEBVideoTransform::GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) {
    if (IsLocked()) REFUSE(MF_E_TRANSFORM_ASYNC_LOCKED);
    if (inputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    if (!type) REFUSE(E_POINTER);
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (!m_pInputType) {
        nebTrace(0, kScope, L"GetInputCurrentType: return MF_E_TRANSFORM_TYPE_NOT_SET");
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    // The host receives a copy, so it can edit the result without altering the stored type.
    RETURN_IF_FAILED(CopyType(m_pInputType, type));
    if (GetDebugLevel() > 2) {
        nebTrace(3, kScope, L"GetInputCurrentType : dwInputStreamID %d", inputStreamId);
        DumpMediaType(3, kScope, *type);
    }
    return S_OK;
}

HRESULT NEBVideoTransform::GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) {
    if (outputStreamId != 0) REFUSE(MF_E_INVALIDSTREAMNUMBER);
    if (!type) REFUSE(E_POINTER);
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (!m_pOutputType) {
        nebTrace(0, kScope, L"GetOutputCurrentType: return MF_E_TRANSFORM_TYPE_NOT_SET");
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    RETURN_IF_FAILED(CopyType(m_pOutputType, type));
    if (GetDebugLevel() > 2) {
        nebTrace(3, kScope, L"GetOutputCurrentType : dwOutputStreamID %d", outputStreamId);
        DumpMediaType(3, kScope, *type);
    }
    return S_OK;
}

// ---- readers of the apply-all ----------------------------------------------------------------------

HRESULT NEBVideoTransform::GetOutputFrameSize(UINT32* width, UINT32* height) {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    if (!m_pOutputType) return E_FAIL;
    return MFGetAttributeSize(m_pOutputType, MF_MT_FRAME_SIZE, width, height);
}

HRESULT NEBVideoTransform::GetInputSizeAndStride(UINT32* width, UINT32* height, INT32* stride, IMFMediaType* type) {
    std::lock_guard<std::recursive_mutex> types(m_typeLock);
    // A type passed in takes precedence over the stored one, so a caller can read a snapshot it
    // already holds instead of whatever a setter has stored since.
    IMFMediaType* const input = type ? type : m_pInputType.p;
    if (!input) return E_FAIL;
    const HRESULT hr = MFGetAttributeSize(input, MF_MT_FRAME_SIZE, width, height);
    if (FAILED(hr)) return hr;
    // The host's visible area counts only when it is a whole area of positive size inside the
    // frame; anything else would make the in-stream read beyond the picture.
    MFVideoArea aperture{};
    // The size is compared as well because a shorter blob also reads successfully and would fill
    // only part of the structure.
    UINT32 blobSize = 0;
    if (SUCCEEDED(input->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&aperture),
                                 sizeof(aperture), &blobSize)) &&
        blobSize == sizeof(aperture)) {
        // The sums are done in 64 bits so that a large offset plus a large extent cannot wrap and
        // pass the test. In a 1920x1088 frame, an area of 1920x1080 at 0,0 gives 1920x1080; the
        // same area at a left offset of 16 reaches 1936, so the full frame size is kept.
        const int64_t left = aperture.OffsetX.value, top = aperture.OffsetY.value;
        const int64_t areaWidth = aperture.Area.cx, areaHeight = aperture.Area.cy;
        if (areaWidth > 0 && areaHeight > 0 && left >= 0 && top >= 0 && left + areaWidth <= *width &&
            top + areaHeight <= *height) {
            *width = static_cast<UINT32>(areaWidth);
            *height = static_cast<UINT32>(areaHeight);
        }
    }
    if (FAILED(GetDefaultStride(input, stride))) *stride = static_cast<INT32>(*width);
    return hr;
}

// A stride stated on the type wins, since it may include padding or run bottom-up. Otherwise it is
// computed from the subtype and frame width. On failure `*stride` is left unwritten, so the caller
// must check the result before using it.
HRESULT NEBVideoTransform::GetDefaultStride(IMFMediaType* type, INT32* stride) {
    UINT32 value = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value))) {
        *stride = static_cast<INT32>(value);
        return S_OK;
    }
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0;
    HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (SUCCEEDED(hr)) hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    LONG computed = 0;
    // The first field of a video subtype GUID holds the FOURCC or Direct3D format code, which is
    // the form this call expects.
    if (SUCCEEDED(hr)) hr = MFPlatformApi::Instance()->MFGetStrideForBitmapInfoHeader(subtype.Data1, width, &computed);
    if (SUCCEEDED(hr)) *stride = computed;
    return hr;
}
