// BSTRs: one allocation holding the byte count, the characters and a terminator.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <oleauto.h>

namespace {

// The prefix in front of the characters; 8 bytes keep the characters aligned for any use.
struct Prefix {
    uint32_t bytes;  // characters x sizeof(OLECHAR), the terminator not counted
    uint32_t padding;
};

BSTR Allocate(const OLECHAR* text, size_t length) {
    if (length > (UINT32_MAX - sizeof(Prefix)) / sizeof(OLECHAR) - 1) return nullptr;
    void* block = std::malloc(sizeof(Prefix) + (length + 1) * sizeof(OLECHAR));
    if (!block) return nullptr;
    Prefix prefix{static_cast<uint32_t>(length * sizeof(OLECHAR)), 0};
    std::memcpy(block, &prefix, sizeof(prefix));
    BSTR characters = reinterpret_cast<BSTR>(static_cast<BYTE*>(block) + sizeof(Prefix));
    if (text && length) std::memcpy(characters, text, length * sizeof(OLECHAR));
    characters[length] = L'\0';
    return characters;
}

Prefix* PrefixOf(BSTR text) { return reinterpret_cast<Prefix*>(reinterpret_cast<BYTE*>(text) - sizeof(Prefix)); }

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) { return text ? Allocate(text, std::wcslen(text)) : nullptr; }

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) { return Allocate(text, length); }

void SysFreeString(BSTR text) {
    if (text) std::free(PrefixOf(text));
}

UINT SysStringLen(BSTR text) { return text ? PrefixOf(text)->bytes / sizeof(OLECHAR) : 0; }

}  // extern "C"
