// Media types, and the image size and stride of the formats the transform handles.
#include "attributes.h"

namespace compat_mf {
namespace {

class MediaType final : public AttributesOf<IMFMediaType>, public RefCounted {
public:
    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (Offer<IMFMediaType>(riid, this, object) || Offer<IMFAttributes>(riid, this, object) ||
            Offer<IUnknown>(riid, this, object))
            return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override {
        return m_store.GetGUID(MF_MT_MAJOR_TYPE, majorType);
    }
};

// Row and image geometry of one format code (the first field of its subtype).
struct Layout {
    UINT64 stride;     // bytes per luma row
    UINT64 rows;       // rows of the whole image, chroma rows included
};

constexpr DWORD FourCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}
constexpr DWORD kNV12 = FourCC('N', 'V', '1', '2');
constexpr DWORD kYUY2 = FourCC('Y', 'U', 'Y', '2');
constexpr DWORD kRGB32 = 22;  // the Direct3D 9 format numbers of the RGB subtypes
constexpr DWORD kRGB24 = 20;

UINT64 RoundUp(UINT64 value, UINT64 to) { return (value + to - 1) / to * to; }

bool LayoutOf(DWORD format, UINT64 width, UINT64 height, Layout* layout) {
    switch (format) {
    case kNV12:
        *layout = {RoundUp(width, 2), height + (height + 1) / 2};
        return true;
    case kYUY2:
        *layout = {RoundUp(width * 2, 4), height};
        return true;
    case kRGB32:
        *layout = {width * 4, height};
        return true;
    case kRGB24:
        *layout = {RoundUp(width * 3, 4), height};
        return true;
    default:
        return false;
    }
}

// The subtype's format code when it is a video subtype (the base with a code in front).
bool FormatOf(REFGUID subtype, DWORD* format) {
    GUID base = subtype;
    base.Data1 = 0;
    GUID videoBase = MFVideoFormat_NV12;
    videoBase.Data1 = 0;
    if (!IsEqualGUID(base, videoBase)) return false;
    *format = subtype.Data1;
    return true;
}

}  // namespace
}  // namespace compat_mf

using namespace compat_mf;

extern "C" HRESULT MFCreateMediaType(IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = new MediaType();
    return S_OK;
}

extern "C" HRESULT MFCalculateImageSize(REFGUID subtype, UINT32 width, UINT32 height, UINT32* size) {
    if (!size) return E_POINTER;
    DWORD format = 0;
    Layout layout{};
    if (!FormatOf(subtype, &format) || !LayoutOf(format, width, height, &layout)) return E_INVALIDARG;
    const UINT64 bytes = layout.stride * layout.rows;  // both below 2^34: no 64-bit overflow
    if (bytes > 0xFFFFFFFFu) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    *size = static_cast<UINT32>(bytes);
    return S_OK;
}

extern "C" HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD width, LONG* stride) {
    if (!stride) return E_POINTER;
    Layout layout{};
    if (!LayoutOf(format, width, 1, &layout)) return E_INVALIDARG;
    if (layout.stride > 0x7FFFFFFF) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    *stride = static_cast<LONG>(layout.stride);
    return S_OK;
}
