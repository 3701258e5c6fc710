// The runtime's strings: an immutable copy of the characters with a terminating zero.
#include <winstring.h>

#include <new>
#include <string>

// Creates, reads and deletes strings whose empty form is a null handle: creation with length 0
// allocates nothing, reading null gives L"" with length 0, and deleting null does nothing.
struct HSTRING__ {
    std::wstring text;
};

HRESULT WindowsCreateString(PCNZWCH source, UINT32 length, HSTRING* string) {
    if (!string) return E_INVALIDARG;
    *string = nullptr;
    if (length == 0) return S_OK;
    if (!source) return E_INVALIDARG;
    auto* created = new (std::nothrow) HSTRING__;
    if (!created) return E_OUTOFMEMORY;
    try {
        created->text.assign(source, length);
    } catch (const std::bad_alloc&) {
        delete created;
        return E_OUTOFMEMORY;
    }
    *string = created;
    return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
    delete string;
    return S_OK;
}

PCNZWCH WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
    // The stored length counts embedded zeros, so callers should use it rather than search for the
    // terminator.
    if (length) *length = string ? static_cast<UINT32>(string->text.size()) : 0;
    return string ? string->text.c_str() : L"";
}
