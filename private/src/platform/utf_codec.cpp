// UTF-8 codec. Written by hand so that invalid input has one defined result on every system.
#include "utf_codec.h"

namespace neb {
namespace utf {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The range the second byte of a sequence must lie in; the lead byte fixes it so that overlong
// forms, surrogates and values above U+10FFFF are rejected at the second byte already.
void SecondByteRange(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    else if (lead == 0xED) high = 0x9F;
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;
}

}  // namespace

void DecodeUtf8(const char* bytes, size_t byteCount, neb_wstring& out) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < byteCount) {
        unsigned char lead = s[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        size_t length;
        char32_t value;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else {
            // A stray continuation byte or a byte that never starts a sequence.
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        unsigned char low, high;
        SecondByteRange(lead, low, high);
        size_t used = 1;
        while (used < length && i + used < byteCount) {
            unsigned char b = s[i + used];
            bool fits = used == 1 ? (b >= low && b <= high) : IsContinuation(b);
            if (!fits) break;
            value = (value << 6) | (b & 0x3F);
            ++used;
        }
        // A cut sequence is one replacement; decoding resumes at the byte that broke it.
        out += static_cast<wchar_t>(used == length ? value : kReplacement);
        i += used;
    }
}

bool EncodeUtf8(const wchar_t* text, size_t count, neb_string& out, bool strict) {
    for (size_t i = 0; i < count; ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if (!IsScalarValue(c)) {
            if (strict) return false;
            c = kReplacement;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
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
    return true;
}

}  // namespace utf
}  // namespace neb
