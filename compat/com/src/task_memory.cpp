// Task memory and class identifiers as text. Task memory is the C heap, so any module may free
// what another allocated.
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <objbase.h>

extern "C" {

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT StringFromCLSID(REFCLSID classId, LPOLESTR* text) {
    if (!text) return E_POINTER;
    constexpr size_t kLength = 38;  // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((kLength + 1) * sizeof(OLECHAR)));
    *text = out;
    if (!out) return E_OUTOFMEMORY;
    const uint8_t* b = classId.Data4;
    std::swprintf(out, kLength + 1, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(classId.Data1), static_cast<unsigned>(classId.Data2),
                  static_cast<unsigned>(classId.Data3), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return S_OK;
}

}  // extern "C"
