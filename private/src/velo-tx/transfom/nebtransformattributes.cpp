// The transform's attribute face and its attribute table; see nebtransformattributes.h.
#include "nebtransformattributes.h"

#include <crtdbg.h>

using neb::NEBVariant;

// ---- the attribute face ------------------------------------------------------------------------

bool IMFAttributesImpl::HasStore() const {
    // The assertion exists only in debug builds. In release builds the test below is what stops a
    // call through a null store pointer, so callers must act on the result.
    _ASSERTE(m_pAttributes);
    return m_pAttributes != nullptr;
}

// Each setter passes its store call as the hr argument, so the write has finished before this body
// runs, and a hook that reads the key back finds the new value. A refused write skips the hook and
// keeps its error code. The caller gets the store's code even when the hook fails.
HRESULT IMFAttributesImpl::AfterSet(REFGUID key, HRESULT hr) {
    if (SUCCEEDED(hr)) OnAttributeChanged(key);
    return hr;
}

// The base does nothing. An override gets only the key and must fetch the value from the store
// itself. It runs on the thread that called the setter, before the setter returns, so slow work
// here delays the writer.
HRESULT IMFAttributesImpl::OnAttributeChanged(REFGUID) { return S_OK; }

// When the store is missing, this returns before the out parameter is touched, so a caller must
// check the result before reading the value. The other getters keep the same rule.
HRESULT IMFAttributesImpl::GetItem(REFGUID key, PROPVARIANT* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetItem(key, value);
}

HRESULT IMFAttributesImpl::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetItemType(key, type);
}

HRESULT IMFAttributesImpl::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->CompareItem(key, value, result);
}

// Only this object's own store is checked. The other attribute set goes through as given, so a
// null one is for the store to answer.
HRESULT IMFAttributesImpl::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->Compare(theirs, type, result);
}

HRESULT IMFAttributesImpl::GetUINT32(REFGUID key, UINT32* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetUINT32(key, value);
}

HRESULT IMFAttributesImpl::GetUINT64(REFGUID key, UINT64* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetUINT64(key, value);
}

HRESULT IMFAttributesImpl::GetDouble(REFGUID key, double* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetDouble(key, value);
}

HRESULT IMFAttributesImpl::GetGUID(REFGUID key, GUID* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetGUID(key, value);
}

HRESULT IMFAttributesImpl::GetStringLength(REFGUID key, UINT32* length) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetStringLength(key, length);
}

HRESULT IMFAttributesImpl::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetString(key, value, size, length);
}

// The store allocates the string and the caller ends up owning it. Nothing is kept or freed here.
HRESULT IMFAttributesImpl::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetAllocatedString(key, value, length);
}

HRESULT IMFAttributesImpl::GetBlobSize(REFGUID key, UINT32* size) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetBlobSize(key, size);
}

HRESULT IMFAttributesImpl::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetBlob(key, buffer, size, blobSize);
}

HRESULT IMFAttributesImpl::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetAllocatedBlob(key, buffer, size);
}

HRESULT IMFAttributesImpl::GetUnknown(REFGUID key, REFIID riid, LPVOID* object) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetUnknown(key, riid, object);
}

// This writes to the store directly and not through the typed setters of this class, so one call
// runs the hook once, whatever type the value has.
HRESULT IMFAttributesImpl::SetItem(REFGUID key, REFPROPVARIANT value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetItem(key, value));
}

// The result skips AfterSet, so the owner is not told, and whatever the hook did with the old
// value stays in effect.
HRESULT IMFAttributesImpl::DeleteItem(REFGUID key) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->DeleteItem(key);
}

// This also removes the defaults written by SetDefaultAttributes. They stay absent until they are
// written again, and lookups of those keys fail in the meantime.
HRESULT IMFAttributesImpl::DeleteAllItems() {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->DeleteAllItems();
}

// Writing 70 to VT_ATTRIBUTE_DENOISE_STRENGTH, for example, first stores 70 and then calls
// OnAttributeChanged with that key.
HRESULT IMFAttributesImpl::SetUINT32(REFGUID key, UINT32 value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetUINT32(key, value));
}

HRESULT IMFAttributesImpl::SetUINT64(REFGUID key, UINT64 value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetUINT64(key, value));
}

HRESULT IMFAttributesImpl::SetDouble(REFGUID key, double value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetDouble(key, value));
}

HRESULT IMFAttributesImpl::SetGUID(REFGUID key, REFGUID value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetGUID(key, value));
}

// The hook runs for strings too, although PropVariantToVariant gives an empty variant for them.
// GUIDs, blobs and interface pointers behave the same way.
HRESULT IMFAttributesImpl::SetString(REFGUID key, LPCWSTR value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetString(key, value));
}

HRESULT IMFAttributesImpl::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetBlob(key, buffer, size));
}

HRESULT IMFAttributesImpl::SetUnknown(REFGUID key, IUnknown* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return AfterSet(key, m_pAttributes->SetUnknown(key, value));
}

// This takes the store's own lock. A setter called before the matching UnlockStore runs its hook
// with that lock still held.
HRESULT IMFAttributesImpl::LockStore() {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->LockStore();
}

HRESULT IMFAttributesImpl::UnlockStore() {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->UnlockStore();
}

HRESULT IMFAttributesImpl::GetCount(UINT32* count) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetCount(count);
}

// Another thread may add or delete items between GetCount and this call, so a walk by index needs
// LockStore around the whole loop.
HRESULT IMFAttributesImpl::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->GetItemByIndex(index, key, value);
}

HRESULT IMFAttributesImpl::CopyAllItems(IMFAttributes* destination) {
    if (!HasStore()) return E_UNEXPECTED;
    return m_pAttributes->CopyAllItems(destination);
}

// ---- the attribute table -----------------------------------------------------------------------

using namespace transform_elements;

// clang-format off
const TransformAttributeRow TransformAttributeTable[kTransformAttributeCount] = {
    {VT_ATTRIBUTE_STILLPIX_ENABLE,             kStillPix,     nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_STILLPIX_STRENGTH,           kStillPix,     L"shakeStrength",       nullptr, false, 3},
    {VT_ATTRIBUTE_STILLPIX_DELAY,              kStillPix,     L"videoDelay",          nullptr, false, 1},
    {VT_ATTRIBUTE_STILLPIX_ZOOM,               kStillPix,     L"zoomFactor",          nullptr, false, 100},
    {VT_ATTRIBUTE_DEBLOCKING_ENABLE,           kDeblocking,   nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_DEBLOCKING_STRENGTH,         kDeblocking,   L"DeblockingSlider",    nullptr, false, 68},
    {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE,       kMosquito,     nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_MOSQUITO_NOISE_STRENGTH,     kMosquito,     L"SliderValue",         nullptr, false, 50},
    {VT_ATTRIBUTE_DENOISE_ENABLE,              kDenoise,      nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_DENOISE_STRENGTH,            kDenoise,      L"Strength",            nullptr, false, 50},
    {VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE,     kEdge,         nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_EDGE_ENHANCEMENT_STRENGTH,   kEdge,         L"Strength",            nullptr, false, 50},
    {VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE,     kContrast,     nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_DEINTERLACING,               kDeinterlace,  L"DeinterlaceAlgorithm", &ConvertDeinterlaceAlgorithm, false, 0},
    {VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE,   kCadence,      nullptr,                nullptr, false, 1},
    {VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE,       kColor,        L"ColorVibranceEnable", nullptr, false, 0},
    {VT_ATTRIBUTE_COLOR_VIBRANCE_STRENGTH,     kColor,        L"ColorVibranceGain",   nullptr, false, 50},
    {VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE,  kColor,        L"SkinToneEnable",      nullptr, false, 0},
    {VT_ATTRIBUTE_SKINTONE_CORRECTION_STRENGTH, kColor,       L"SkinToneGain",        nullptr, false, 50},
    {VT_ATTRIBUTE_GAMMA_CORRECTION_ENABLE,     kBlit,         L"EnableVideoGamma",    nullptr, false, 0},
    {VT_ATTRIBUTE_GAMMA_CORRECTION_STRENGTH,   kBlit,         L"VideoGamma",          nullptr, true,  1.0},
    {VT_ATTRIBUTE_BRIGHTER_WHITES,             kColor,        L"BlueStretchEnable",   nullptr, false, 0},
    // 0xFFFFFFFF reaches the blit as 4294967295, which is none of its dynamic ranges.
    {VT_ATTRIBUTE_DYNAMIC_RANGE,               kBlit,         L"DynamicRange",        nullptr, false, 4294967295.0},
    {VT_ATTRIBUTE_BRIGHTNESS,                  kBlit,         L"Brightness",          nullptr, true,  0.0},
    {VT_ATTRIBUTE_CONTRAST,                    kBlit,         L"Contrast",            nullptr, true,  1.0},
    {VT_ATTRIBUTE_SATURATION,                  kBlit,         L"Saturation",          nullptr, true,  1.0},
    {VT_ATTRIBUTE_TINT,                        kBlit,         L"Hue",                 nullptr, true,  0.0},
    {VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE,        kFalseContour, nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_FALSE_CONTOUR_STRENGTH,      kFalseContour, L"SliderValue",         nullptr, false, 50},
    // 0 is bilinear, where the blit's own default is automatic.
    {VT_ATTRIBUTE_SCALE,                       kBlit,         L"ScalingType",         nullptr, false, 0},
    {VT_ATTRIBUTE_SCALE_WIDTH,                 nullptr,       nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_SCALE_HEIGHT,                nullptr,       nullptr,                nullptr, false, 0},
    {VT_ATTRIBUTE_DEMO_MODE,                   kDemoMode,     L"DemoMode",            nullptr, false, 0},
};
// clang-format on

const TransformAttributeRow* FindTransformAttribute(REFGUID key) {
    // Keys without a row, such as VT_ATTRIBUTE_APPLY_ALL and VT_ATTRIBUTE_OUTPUT_TYPES, give null.
    // The result points into the constant table, so it stays valid and must not be freed. The row
    // count is fixed in the header: removing a row without lowering it leaves a zeroed row that
    // matches GUID_NULL.
    for (const TransformAttributeRow& row : TransformAttributeTable) {
        if (IsEqualGUID(row.key, key)) return &row;
    }
    return nullptr;
}

// Pass the inner store, not an IMFAttributesImpl: through that face each write would run the hook,
// including the writes of the two control keys at the end.
HRESULT SetDefaultAttributes(IMFAttributes* store, bool immediateApply) {
    if (!store) return E_POINTER;
    // The lock spans all the writes, so another thread cannot read a half-filled set of defaults.
    store->LockStore();
    for (const TransformAttributeRow& row : TransformAttributeTable) {
        // The stored type matters as much as the value, because GetDouble fails on an item stored
        // as UINT32 and GetUINT32 fails on a double.
        if (row.isDouble) {
            store->SetDouble(row.key, row.defaultValue);
        } else {
            // A double holds every UINT32 exactly, so even 4294967295.0 converts without loss. A
            // negative or larger default would be out of range for this cast.
            store->SetUINT32(row.key, static_cast<UINT32>(row.defaultValue));
        }
    }
    store->SetUINT32(VT_ATTRIBUTE_IMMEDIATE_APPLY, immediateApply ? 1 : 0);
    store->SetUINT32(VT_ATTRIBUTE_APPLY_ALL, 0);
    // There must be no early return between LockStore and this line, or the store would stay
    // locked.
    store->UnlockStore();
    return S_OK;
}

// The value is only read, so the caller still owns the PROPVARIANT and has to clear it.
NEBVariant PropVariantToVariant(const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_UI4: return NEBVariant(static_cast<uint32_t>(value.ulVal));
        // The cast keeps the bits but not the sign: 0xFFFFFFFFFFFFFFFF becomes -1, while values up
        // to 2^63 - 1 are unchanged.
        case VT_UI8: return NEBVariant(static_cast<int64_t>(value.uhVal.QuadPart));
        case VT_R8: return NEBVariant(value.dblVal);
        default: return NEBVariant();
    }
}

// The attribute and the filter number the algorithms differently, so a choice must not be passed
// on unconverted: 1 asks for weave, but the filter would take it as directional.
int64_t DeinterlaceAlgorithmFor(int64_t choice) {
    switch (choice) {
        case 1: return 2;  // weave
        case 3: return 1;  // directional
        default: return 0;  // bob, also for 2
    }
}

NEBVariant ConvertDeinterlaceAlgorithm(const NEBVariant& value) {
    return NEBVariant(DeinterlaceAlgorithmFor(value.type == neb::NEB_VARIANT_INT64 ? value.int64Val : 0));
}

// An enable value of 0 gives Skip = true and the element is bypassed; 1 gives Skip = false. The
// default of 1 for pulldown detection therefore leaves that element running.
NEBVariant SwitchSkipValue(const NEBVariant& setting) { return NEBVariant(!static_cast<bool>(setting)); }

int32_t SubtypeToBltFormat(REFGUID subtype) {
    struct FormatRow {
        GUID subtype;
        int32_t format;
    };
    static const FormatRow kFormats[] = {
        {MFVideoFormat_NV12, 0},
        {MFVideoFormat_RGB32, 2},
        {MFVideoFormat_YUY2, 4},
    };
    for (const FormatRow& row : kFormats) {
        if (IsEqualGUID(row.subtype, subtype)) return row.format;
    }
    // 0 is a real format (NV12), so a caller must test for a negative result, not for zero.
    return -1;
}
