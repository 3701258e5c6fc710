// The code-page conversions over the C runtime's locale.
#include <langinfo.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/stringconv.h"

namespace {

// glibc's "C" locale knows only ASCII and rejects every byte from 0x80, while the framework's
// "C" code page is the one in which byte N is U+00NN; that one is done here by hand.
bool IsCCodePage() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

}  // namespace

namespace neb {

neb_wstring NEB_STDCALL neb_from_multibyte_to_unicode(const neb_string& text) {
    const char* s = text.c_str();
    size_t left = std::strlen(s);
    neb_wstring result;
    result.reserve(left);
    if (IsCCodePage()) {
        for (; left > 0; --left, ++s) result += static_cast<wchar_t>(static_cast<unsigned char>(*s));
        return result;
    }
    std::mbstate_t state{};
    while (left > 0) {
        wchar_t wc = 0;
        size_t used = std::mbrtowc(&wc, s, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return neb_wstring();
        if (used == 0) break;
        result += wc;
        s += used;
        left -= used;
    }
    return result;
}

neb_string NEB_STDCALL neb_from_unicode_to_multibyte(const neb_wstring& text) {
    neb_string result;
    const bool cCodePage = IsCCodePage();
    std::mbstate_t state{};
    for (const wchar_t* p = text.c_str(); *p; ++p) {
        if (cCodePage) {
            if (static_cast<uint32_t>(*p) > 0xFF) return neb_string();
            result += static_cast<char>(*p);
            continue;
        }
        char bytes[MB_LEN_MAX];
        size_t used = std::wcrtomb(bytes, *p, &state);
        if (used == static_cast<size_t>(-1)) return neb_string();
        result.append(bytes, used);
    }
    return result;
}

}  // namespace neb
