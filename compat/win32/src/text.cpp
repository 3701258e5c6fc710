// UTF-8 encoding for the stand-ins' own text boundaries (stderr, adapter identifiers).
#include <cstdint>

#include "compat_win32_text.h"

namespace {

// Converts between wide text and UTF-8, treating each wchar_t as one whole code point. Neither
// direction fails: what is not valid becomes U+FFFD, and null input gives empty text.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the top bits go in the lead byte, the low six in the next.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string compat_utf8_from_wide(const wchar_t* text) {
    std::string utf8;
    for (const wchar_t* p = text ? text : L""; *p; ++p) AppendUtf8(utf8, static_cast<uint32_t>(*p));
    return utf8;
}

std::wstring compat_wide_from_utf8(const char* text) {
    std::wstring wide;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        const unsigned char lead = *p;
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        int taken = 1;
        bool ok = extra >= 0;
        for (int i = 0; ok && i < extra; ++i, ++taken) {
            // The terminating null is no continuation byte, so a cut-off sequence ends here
            // without reading past the text.
            if ((p[taken] & 0xC0) != 0x80) ok = false; else code = (code << 6) | (p[taken] & 0x3F);
        }
        // Smallest code for each length; C0 80 decodes to 0, below 0x80, and is refused as
        // overlong.
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
        if (!ok) {
            wide += wchar_t(0xFFFD);
            // Skips one byte only, so E2 82 41 gives two U+FFFD and then "A".
            p += 1;
            continue;
        }
        wide += wchar_t(code);
        p += taken;
    }
    return wide;
}
