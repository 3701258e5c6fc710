// PROPVARIANT clearing and copying. Each type code belongs to one kind of payload; only the
// owned kinds need more than a copy of the value bits.
#include <cstring>
#include <cwchar>

#include <objbase.h>
#include <propidl.h>

namespace {

// Sorts type codes by how their payload is owned, so that PropVariantClear and PropVariantCopy
// work from one classification. A new owned kind needs a case in both functions as well as in
// PayloadOf: their switches have no default, so a forgotten case would leak the memory on clearing
// and share it on copying.
enum class Payload {
    kUnknownType,
    kEmpty,
    kPlain,       // the value bits are the whole value
    kNarrowText,  // pszVal
    kWideText,    // pwszVal
    kBstr,        // bstrVal
    kGuid,        // puuid
    kInterface,   // punkVal, one reference
    kBytes,       // caub
};

Payload PayloadOf(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
            return Payload::kEmpty;
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
        case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
        case VT_CY: case VT_DATE:
            return Payload::kPlain;
        case VT_LPSTR:
            return Payload::kNarrowText;
        case VT_LPWSTR:
            return Payload::kWideText;
        case VT_BSTR:
            return Payload::kBstr;
        case VT_CLSID:
            return Payload::kGuid;
        case VT_UNKNOWN:
            return Payload::kInterface;
        // VT_VECTOR counts only together with VT_UI1 (0x1000 | 17 = 0x1011); a vector of another
        // element type ends up as unknown.
        case VT_VECTOR | VT_UI1:
            return Payload::kBytes;
        default:
            return Payload::kUnknownType;
    }
}

// A copy in task memory; false when memory runs out. Null stays null.
bool CopyBytes(const void* source, size_t size, void** destination) {
    *destination = nullptr;
    if (!source) return true;
    *destination = CoTaskMemAlloc(size);
    if (!*destination) return false;
    // A non-null source of size 0 still gets a block of its own, since CoTaskMemAlloc turns 0 into
    // 1 byte.
    if (size) std::memcpy(*destination, source, size);
    return true;
}

}  // namespace

extern "C" {

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return S_OK;
    switch (PayloadOf(value->vt)) {
        case Payload::kUnknownType:
            return E_INVALIDARG;
        case Payload::kEmpty:
        case Payload::kPlain:
            break;
        case Payload::kNarrowText:
            CoTaskMemFree(value->pszVal);
            break;
        case Payload::kWideText:
            CoTaskMemFree(value->pwszVal);
            break;
        case Payload::kBstr:
            SysFreeString(value->bstrVal);
            break;
        case Payload::kGuid:
            CoTaskMemFree(value->puuid);
            break;
        case Payload::kInterface:
            if (value->punkVal) value->punkVal->Release();
            break;
        case Payload::kBytes:
            CoTaskMemFree(value->caub.pElems);
            break;
    }
    // Type and pointer are reset together, so clearing the same variant again finds VT_EMPTY and
    // frees nothing twice.
    PropVariantInit(value);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
    if (!destination) return E_POINTER;
    // Runs before source is looked at, so the failure returns below need not touch destination
    // again. The two must be different variants: with the same pointer twice, source would already
    // be empty when read.
    PropVariantInit(destination);
    if (!source) return E_POINTER;
    const Payload payload = PayloadOf(source->vt);
    if (payload == Payload::kUnknownType) return E_INVALIDARG;
    // The owned pointers in this local still belong to source until a case below replaces them.
    // Destination receives it only after success, so it never holds a borrowed pointer.
    PROPVARIANT copy = *source;
    bool copied = true;
    switch (payload) {
        case Payload::kUnknownType:
        case Payload::kEmpty:
        case Payload::kPlain:
            break;
        case Payload::kNarrowText:
            copied = CopyBytes(source->pszVal, source->pszVal ? std::strlen(source->pszVal) + 1 : 0,
                               reinterpret_cast<void**>(&copy.pszVal));
            break;
        case Payload::kWideText:
            copied = CopyBytes(source->pwszVal,
                               source->pwszVal ? (std::wcslen(source->pwszVal) + 1) * sizeof(WCHAR) : 0,
                               reinterpret_cast<void**>(&copy.pwszVal));
            break;
        case Payload::kBstr:
            // A BSTR may hold nulls: copied by its length, not up to its first null.
            if (source->bstrVal) {
                copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
                copied = copy.bstrVal != nullptr;
            }
            break;
        case Payload::kGuid:
            copied = CopyBytes(source->puuid, sizeof(CLSID), reinterpret_cast<void**>(&copy.puuid));
            break;
        case Payload::kInterface:
            // The pointer came over with the bits; the copy needs a reference of its own for
            // PropVariantClear to release.
            if (copy.punkVal) copy.punkVal->AddRef();
            break;
        case Payload::kBytes:
            copy.caub.pElems = nullptr;
            copied = CopyBytes(source->caub.pElems, source->caub.cElems,
                               reinterpret_cast<void**>(&copy.caub.pElems));
            // A source with cElems 5 and a null pElems is copied as 0 and null, so the count never
            // promises bytes that are not there.
            if (!source->caub.pElems) copy.caub.cElems = 0;
            break;
    }
    // Each kind makes at most one allocation, so a failed one leaves nothing to free.
    if (!copied) return E_OUTOFMEMORY;
    *destination = copy;
    return S_OK;
}

}  // extern "C"
