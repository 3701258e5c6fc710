#pragma once
// The transform's attributes: the IMFAttributes face that forwards to the transform's attribute
// store and reports every successful write to a hook, and the table that binds the private
// filter attributes to properties of the transform's filter chain, with their defaults and the
// conversions of their values.
#include <atlbase.h>
#include <mfapi.h>
#include <mfobjects.h>

#include <cstddef>
#include <cstdint>

#include "platform/variant.h"

// ---- private attributes ------------------------------------------------------------------------
DEFINE_GUID(VT_ATTRIBUTE_STILLPIX_ENABLE, 0x43FE12E7, 0x25AC, 0x44E3, 0x98, 0x26, 0x88, 0x15, 0x22, 0x3A, 0x11, 0x0B);
DEFINE_GUID(VT_ATTRIBUTE_STILLPIX_STRENGTH, 0xA0ACA7A3, 0xB3F3, 0x41D7, 0xA5, 0xE5, 0x54, 0xCE, 0xA8, 0x8E, 0x06, 0x53);
DEFINE_GUID(VT_ATTRIBUTE_STILLPIX_DELAY, 0x37D84B90, 0x60C0, 0x474B, 0x8E, 0x38, 0x1F, 0x26, 0x75, 0xD9, 0x4D, 0xD8);
DEFINE_GUID(VT_ATTRIBUTE_STILLPIX_ZOOM, 0x886842BC, 0xC6EF, 0x4D52, 0xBF, 0x62, 0x4D, 0xED, 0x4B, 0x52, 0xA6, 0x10);
DEFINE_GUID(VT_ATTRIBUTE_DEBLOCKING_ENABLE, 0x9F83A115, 0x5A06, 0x4C15, 0x8C, 0x2B, 0x84, 0x0B, 0xBB, 0x43, 0x63, 0xE5);
DEFINE_GUID(VT_ATTRIBUTE_DEBLOCKING_STRENGTH, 0xBF94B103, 0xFDA4, 0x4567, 0xB5, 0x0E, 0xAE, 0x85, 0xB5, 0xCB, 0x18, 0xCC);
DEFINE_GUID(VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 0xEA9BC460, 0x7503, 0x4A35, 0xAF, 0x58, 0x99, 0x4E, 0x6A, 0xCD, 0x89, 0x16);
DEFINE_GUID(VT_ATTRIBUTE_MOSQUITO_NOISE_STRENGTH, 0xA88400C4, 0xF96A, 0x4076, 0x8D, 0x52, 0xF6, 0xE7, 0x43, 0x04, 0x32, 0x9A);
DEFINE_GUID(VT_ATTRIBUTE_DENOISE_ENABLE, 0xF5463DCD, 0x654D, 0x4945, 0xB1, 0x7F, 0x14, 0x2E, 0xF1, 0xA5, 0x3B, 0xF1);
DEFINE_GUID(VT_ATTRIBUTE_DENOISE_STRENGTH, 0x384FEA14, 0x524C, 0x4CE9, 0xB4, 0x51, 0x6F, 0x46, 0x1B, 0x7C, 0x2A, 0xD2);
DEFINE_GUID(VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE, 0x86D54E83, 0x660E, 0x4BE7, 0xB3, 0x43, 0xB7, 0xA9, 0xBF, 0x50, 0x4B, 0x84);
DEFINE_GUID(VT_ATTRIBUTE_EDGE_ENHANCEMENT_STRENGTH, 0x41EAC443, 0xED34, 0x4DCC, 0xAE, 0x99, 0x36, 0x4B, 0xCD, 0xFB, 0xB3, 0x75);
DEFINE_GUID(VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE, 0x32EBC01D, 0xA451, 0x44B7, 0x95, 0xD5, 0x46, 0x1F, 0x94, 0x11, 0xA1, 0xAD);
DEFINE_GUID(VT_ATTRIBUTE_DEINTERLACING, 0xAE8F3806, 0x82A0, 0x425D, 0x94, 0x39, 0x5B, 0xCA, 0x95, 0x40, 0x68, 0x0D);
DEFINE_GUID(VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0x402C186F, 0x3A45, 0x474B, 0xBF, 0xFD, 0x12, 0x05, 0xC1, 0xE9, 0xCB, 0xC7);
DEFINE_GUID(VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE, 0x86038888, 0x04CC, 0x45AF, 0x9A, 0x0C, 0x26, 0x84, 0xE6, 0x66, 0xA0, 0x9E);
DEFINE_GUID(VT_ATTRIBUTE_COLOR_VIBRANCE_STRENGTH, 0x6C7E8DC4, 0x6ED6, 0x4D0E, 0xBB, 0x2F, 0x79, 0xF0, 0x20, 0x5D, 0x06, 0x12);
DEFINE_GUID(VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE, 0x885DCCEC, 0x77A5, 0x4CA4, 0xB5, 0xCD, 0x93, 0xAB, 0x32, 0xBD, 0xC8, 0xE7);
DEFINE_GUID(VT_ATTRIBUTE_SKINTONE_CORRECTION_STRENGTH, 0x116E5685, 0x4062, 0x4A69, 0xB5, 0x13, 0x11, 0x24, 0x3A, 0xCE, 0xBF, 0x2D);
DEFINE_GUID(VT_ATTRIBUTE_GAMMA_CORRECTION_ENABLE, 0x161AF051, 0x8202, 0x4EDD, 0x8E, 0x97, 0x39, 0x18, 0xF6, 0xFF, 0x8B, 0x96);
DEFINE_GUID(VT_ATTRIBUTE_GAMMA_CORRECTION_STRENGTH, 0x12C8FFB9, 0x8D79, 0x47A1, 0x9F, 0x03, 0x1D, 0x04, 0x01, 0xE7, 0xC8, 0xE6);
DEFINE_GUID(VT_ATTRIBUTE_BRIGHTER_WHITES, 0x37787660, 0x62AF, 0x4921, 0xA8, 0xB3, 0x3C, 0x7B, 0xFB, 0xF6, 0x8D, 0x3B);
DEFINE_GUID(VT_ATTRIBUTE_DYNAMIC_RANGE, 0x23D65EFD, 0x67D3, 0x4D32, 0xA2, 0x86, 0xBA, 0xE0, 0x2D, 0x16, 0x80, 0xEF);
DEFINE_GUID(VT_ATTRIBUTE_BRIGHTNESS, 0x8F0A7F1E, 0x28D3, 0x4969, 0x88, 0x55, 0x5B, 0x7A, 0xAA, 0x22, 0x6B, 0x06);
DEFINE_GUID(VT_ATTRIBUTE_CONTRAST, 0xA22714F7, 0xD057, 0x4ED1, 0xB6, 0xCB, 0xAF, 0x24, 0x54, 0x60, 0x4D, 0x9D);
DEFINE_GUID(VT_ATTRIBUTE_SATURATION, 0x86523A09, 0xF6C5, 0x494D, 0xA1, 0xA9, 0x17, 0x6F, 0x28, 0xF1, 0x3F, 0x86);
DEFINE_GUID(VT_ATTRIBUTE_TINT, 0x99513DC3, 0x74F7, 0x41C7, 0xA5, 0x42, 0x30, 0xB8, 0x5E, 0x4C, 0x8C, 0xDF);
DEFINE_GUID(VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 0x3F2D7D54, 0xC1C7, 0x4EA8, 0xA6, 0x05, 0x91, 0xCF, 0x9B, 0xE3, 0xF3, 0x6B);
DEFINE_GUID(VT_ATTRIBUTE_FALSE_CONTOUR_STRENGTH, 0xFA1F0C49, 0x42FF, 0x4043, 0xB1, 0x09, 0x48, 0x93, 0x41, 0xF7, 0xC2, 0x17);
DEFINE_GUID(VT_ATTRIBUTE_SCALE, 0xD418CEE6, 0x81B9, 0x478D, 0x88, 0xE4, 0x0A, 0xC0, 0xA9, 0x6E, 0x12, 0xD7);
DEFINE_GUID(VT_ATTRIBUTE_SCALE_WIDTH, 0xC61FEBF4, 0x3B6F, 0x4ED1, 0xB7, 0xF3, 0x80, 0x5E, 0x92, 0x9B, 0x44, 0xAF);
DEFINE_GUID(VT_ATTRIBUTE_SCALE_HEIGHT, 0x0A8E0F8F, 0x8A97, 0x4783, 0xBD, 0xBF, 0xE3, 0x1C, 0x7A, 0x19, 0xCB, 0x54);
DEFINE_GUID(VT_ATTRIBUTE_DEMO_MODE, 0x905ED157, 0x1A7C, 0x4BBB, 0x8C, 0x4D, 0xFE, 0x85, 0x29, 0x78, 0x05, 0x6F);
// Writing it (any value) applies every attribute of the store at once.
DEFINE_GUID(VT_ATTRIBUTE_APPLY_ALL, 0x1A2024DF, 0xFA37, 0x456C, 0x8A, 0x1F, 0x58, 0x07, 0x87, 0x8F, 0x88, 0x5D);
// Writing it (any value) toggles whether single writes are applied at once.
DEFINE_GUID(VT_ATTRIBUTE_IMMEDIATE_APPLY, 0xE445EFB0, 0xB3B1, 0x4CAA, 0xB7, 0xEE, 0x07, 0x07, 0x1F, 0xC3, 0xA2, 0xD6);
// The output subtypes offered: 1 RGB32, 2 NV12, anything else (or absent) both.
DEFINE_GUID(VT_ATTRIBUTE_OUTPUT_TYPES, 0xA1017DCD, 0x3899, 0x48D3, 0xA6, 0x23, 0xB9, 0x53, 0xFF, 0xF8, 0x09, 0x6C);

// ---- the attribute face ------------------------------------------------------------------------
// Every IMFAttributes method forwards to m_pAttributes and returns the store's answer. After a
// successful setter, OnAttributeChanged runs with the key just written (its result unused);
// deletions run no hook. No lock of the owner is held: the store is thread-safe by itself.
// Without a store (its creation failed) every call raises the debug assertion "m_pAttributes"
// and answers E_UNEXPECTED.
class IMFAttributesImpl : public IMFAttributes {
public:
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override;
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override;
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override;
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override;
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override;
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override;
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override;
    HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override;
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override;
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) override;
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override;
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* object) override;
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override;
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override;
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override;
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override;
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override;
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override;
    HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override;
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override;
    HRESULT STDMETHODCALLTYPE LockStore() override;
    HRESULT STDMETHODCALLTYPE UnlockStore() override;
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override;

    // Runs after every successful setter with the key just written; S_OK here.
    virtual HRESULT STDMETHODCALLTYPE OnAttributeChanged(REFGUID key);

protected:
    IMFAttributesImpl() = default;
    ~IMFAttributesImpl() = default;

    // False (with the debug assertion) when the store is missing.
    bool HasStore() const;
    // The setters' common end: the hook after a successful write.
    HRESULT AfterSet(REFGUID key, HRESULT hr);

    ATL::CComPtr<IMFAttributes> m_pAttributes;
};

// ---- the attribute table -----------------------------------------------------------------------
// The chain's elements that attributes (and the Store edition's named settings) reach.
namespace transform_elements {
inline constexpr wchar_t kStillPix[] = L"Nebwork VQ-Filters|Still Pix Ver.2 Filter";
inline constexpr wchar_t kDeblocking[] = L"Nebwork VQ-Filters|Deblocking Filter";
inline constexpr wchar_t kMosquito[] = L"Nebwork VQ-Filters|Mosquito Noise Removal Filter";
inline constexpr wchar_t kDenoise[] = L"Nebwork VQ-Filters|Denoise Filter";
inline constexpr wchar_t kEdge[] = L"Nebwork VQ-Filters|Edge Enhancement Filter";
inline constexpr wchar_t kContrast[] = L"Nebwork VQ-Filters|Dynamic Contrast Filter";
inline constexpr wchar_t kDeinterlace[] = L"Nebwork VQ-Filters|Deinterlace Filter";
inline constexpr wchar_t kCadence[] = L"Nebwork VQ-Filters|Cadence Detection Filter";
inline constexpr wchar_t kColor[] = L"Nebwork VQ-Filters|Color Management Filter";
inline constexpr wchar_t kBlit[] = L"Nebwork VQ-Filters|BLT Filter";
inline constexpr wchar_t kFalseContour[] = L"Nebwork VQ-Filters|False Contour Removal Filter";
inline constexpr wchar_t kDemoMode[] = L"VELO-TX|Demo mode";
}  // namespace transform_elements

// Turns a property value on its way to the element (null: the value as it is).
typedef neb::NEBVariant (*AttributeValueConverter)(const neb::NEBVariant& value);

// One private attribute. Without an element the attribute is only stored; without a property
// the row is an enable switch that sets the element's "Skip" to the inverse of the value.
struct TransformAttributeRow {
    GUID key;
    const wchar_t* element;
    const wchar_t* property;
    AttributeValueConverter converter;
    bool isDouble;         // the default is written as a double
    double defaultValue;   // written as a UINT32 unless isDouble
};

extern const TransformAttributeRow TransformAttributeTable[];
constexpr size_t kTransformAttributeCount = 33;

// The first row of the key, or null.
const TransformAttributeRow* FindTransformAttribute(REFGUID key);

// The table's defaults in row order, then VT_ATTRIBUTE_IMMEDIATE_APPLY (1 when immediateApply)
// and VT_ATTRIBUTE_APPLY_ALL = 0, written straight into the store between LockStore and
// UnlockStore (so no hook runs). Individual results are not checked; S_OK (E_POINTER for a
// null store).
HRESULT SetDefaultAttributes(IMFAttributes* store, bool immediateApply);

// A store value as a framework variant: UINT32 as an unsigned 64-bit integer, UINT64 with the
// same bits, a double as a double; any other type gives an empty variant (never applied).
neb::NEBVariant PropVariantToVariant(const PROPVARIANT& value);

// The attribute's deinterlacing choice as the deinterlace filter's "DeinterlaceAlgorithm"
// (bob 0, directional 1, weave 2): 1 gives weave, 2 bob, 3 directional, anything else bob.
neb::NEBVariant ConvertDeinterlaceAlgorithm(const neb::NEBVariant& value);
// The deinterlacer's algorithm for a deinterlacing choice, as above.
int64_t DeinterlaceAlgorithmFor(int64_t choice);

// An enable switch's value as the element's "Skip": the bool inverse of the value's truth (an
// integer or double is on when not zero, so 256 and 1.0 are on), whatever the value's type.
neb::NEBVariant SwitchSkipValue(const neb::NEBVariant& setting);

// The blit's "OutputPictureFormat" for an output subtype: NV12 0, RGB32 2, YUY2 4, else -1.
int32_t SubtypeToBltFormat(REFGUID subtype);
