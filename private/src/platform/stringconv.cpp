// String conversions: UTF-8 and UTF-16LE, URL escaping, hexadecimal text, slashes and case.
// The code-page conversions depend on the C runtime's locale and live in posix/codepage.cpp.
#include "platform/stringconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>

#include "utf_codec.h"

namespace neb {

namespace {

// Read only at run time; "%" and the space are in both sets, "/" in neither.
const char kUrlEscapeSet[] = ":? %,;@+$<>#\"";
// The query form escapes "&" and "=" as well, so a value cannot be taken for a separator between
// parameters.
const char kUrlQueryEscapeSet[] = ":? %,;@&=+$<>#\"";

// The converters read their input as a C text, as the runtime's converters do.
size_t TextLength(const neb_string& s) { return std::char_traits<char>::length(s.c_str()); }
size_t TextLength(const neb_wstring& s) { return std::char_traits<wchar_t>::length(s.c_str()); }

// Returns -1 for anything that is not a digit, which the URL decoder uses as its stop sign. Both
// cases are accepted: 'b' and 'B' give 11.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class String>
String ReplaceChar(const String& text, typename String::value_type from, typename String::value_type to) {
    String result(text);
    for (auto& c : result) {
        if (c == from) c = to;
    }
    return result;
}

// Maps one character to one character, so the length and every position stay the same. The
// case-insensitive searches depend on this: a position found in the lowered copy is valid in the
// caller's text. In narrow text each byte is mapped separately.
template <class String>
String MapCase(const String& text, bool upper) {
    using Char = typename String::value_type;
    const std::locale locale;  // a copy of the global locale as it is now
    const auto& ctype = std::use_facet<std::ctype<Char>>(locale);
    String result(text);
    if (!result.empty()) {
        Char* begin = &result[0];
        if (upper) ctype.toupper(begin, begin + result.size());
        else ctype.tolower(begin, begin + result.size());
    }
    return result;
}

// Translates the string class's "not found" into the 32-bit marker the callers compare with, and
// narrows real positions to 32 bits.
uint32_t ToPosition(size_t position) {
    return position == neb_wstring::npos ? NEB_STRING_NPOS : static_cast<uint32_t>(position);
}

}  // namespace

// Decoding stops at the first 0 character, even when the string object holds more after it.
neb_wstring NEB_STDCALL neb_from_utf8_to_unicode(const neb_string& text) {
    neb_wstring result;
    utf::DecodeUtf8(text.data(), TextLength(text), result);
    return result;
}

neb_string NEB_STDCALL neb_from_unicode_to_utf8(const neb_wstring& text) {
    neb_string result;
    utf::EncodeUtf8(text.data(), TextLength(text), result, false);
    return result;
}

// Unlike the UTF-8 converters this one walks the whole string, so embedded 0 characters are
// converted too. It writes no byte order mark; a caller that needs one writes it first.
neb_string neb_from_unicode_to_utf16le(const neb_wstring& text) {
    neb_string result;
    // Two bytes per character is exact up to 0xFFFF; a character above that takes four, and the
    // string then grows by itself.
    result.reserve(text.size() * 2);
    auto put = [&result](uint32_t unit) {
        result += static_cast<char>(unit & 0xFF);
        result += static_cast<char>(unit >> 8);
    };
    for (wchar_t wc : text) {
        char32_t c = static_cast<char32_t>(wc);
        // Surrogate values and values beyond the Unicode range have no valid UTF-16 form of their
        // own, so the replacement character stands in for them.
        if (!utf::IsScalarValue(c)) c = utf::kReplacement;
        if (c < 0x10000) {
            put(c);
        } else {
            // Splits the 20 bits left after the subtraction into two halves of 10. For 0x1F600 the
            // rest is 0xF600, which gives the units 0xD83D and 0xDE00, stored as the bytes 3D D8
            // 00 DE.
            c -= 0x10000;
            put(0xD800 | (c >> 10));
            put(0xDC00 | (c & 0x3FF));
        }
    }
    return result;
}

neb_wstring neb_from_utf16le_to_unicode(const void* data, size_t byteCount) {
    neb_wstring result;
    if (!data) return result;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const size_t units = byteCount / 2;
    // Builds the unit from single bytes, low byte first, so the data needs no alignment and the
    // host's byte order does not matter.
    auto unit = [bytes](size_t i) { return static_cast<uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    result.reserve(units + 1);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        // A high surrogate in the last unit has no partner to read; the bound sends it to the
        // replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t next = unit(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Reverses the split of the encoder: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The result needs a wchar_t wider than 16 bits.
                result += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                // The low half is used up here; without this step the next round would see it as a
                // lone surrogate.
                ++i;
                continue;
            }
        }
        bool loneSurrogate = u >= 0xD800 && u <= 0xDFFF;
        result += static_cast<wchar_t>(loneSurrogate ? utf::kReplacement : u);
    }
    // An odd last byte is half a unit; it becomes one replacement character, for which the reserve
    // has its extra place.
    if (byteCount % 2 != 0) result += static_cast<wchar_t>(utf::kReplacement);
    return result;
}

// Turns backslashes into slashes, encodes as UTF-8 and then escapes byte by byte, so a non-ASCII
// character becomes several escapes. "a b\c" gives "a%20b/c". A "%" already in the text is escaped
// again, so text must be passed in unescaped.
neb_string NEB_STDCALL neb_from_unicode_to_url_utf8(const neb_wstring& text, bool escapeQueryCharacters) {
    static const char kHex[] = "0123456789ABCDEF";
    const char* escapeSet = escapeQueryCharacters ? kUrlQueryEscapeSet : kUrlEscapeSet;
    const neb_string utf8 = neb_from_unicode_to_utf8(neb_convert_path_to_url_accepted_path(text));
    neb_string result;
    result.reserve(utf8.size());
    for (char ch : utf8) {
        unsigned char b = static_cast<unsigned char>(ch);
        // The range test comes first because strchr also finds the terminating 0 of the set; bytes
        // from 128 up, controls and DEL fail it and are escaped.
        if (b >= 33 && b <= 126 && !std::strchr(escapeSet, ch)) {
            result += ch;
        } else {
            result += '%';
            result += kHex[b >> 4];
            result += kHex[b & 0x0F];
        }
    }
    return result;
}

// Collects raw bytes first and decodes UTF-8 only at the end, since one character may be spread
// over several escapes. A "+" stays a plus sign.
neb_wstring NEB_STDCALL neb_from_url_utf8_to_unicode(const neb_string& text) {
    neb_string bytes;
    bytes.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t percent = text.find('%', i);
        if (percent == neb_string::npos) break;
        bytes.append(text, i, percent - i);
        // Up to two hexadecimal digits follow; only the characters that are there are read.
        unsigned value = 0;
        size_t next = percent + 1;
        for (size_t end = std::min(text.size(), percent + 3); next < end; ++next) {
            int digit = HexDigitValue(text[next]);
            if (digit < 0) break;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes += static_cast<char>(value);
        // Steps over the "%" and two characters however many were digits: "%4Gx" gives the byte 4
        // and then "x". The minimum keeps the position inside the text when an escape is cut short
        // at the end.
        i = std::min(text.size(), percent + 3);
    }
    if (i < text.size()) bytes.append(text, i, neb_string::npos);
    // A decoded 0 byte ends the text here, as it ends a C text.
    return neb_from_utf8_to_unicode(bytes);
}

// Every byte gives two digits, high half first, including 0 bytes: the bytes 0A FF become "0AFF".
neb_string NEB_STDCALL neb_from_string_to_hex_string(const neb_string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    neb_string result;
    result.reserve(text.size() * 2);
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        result += kHex[b >> 4];
        result += kHex[b & 0x0F];
    }
    return result;
}

// An odd last digit is read alone, so "ABC" gives the bytes AB and 0C. A pair that does not scan
// still gives a 0 byte, which keeps later bytes in their places.
neb_string NEB_STDCALL neb_from_hex_string_to_string(const neb_string& text) {
    neb_string result;
    result.reserve(text.size() / 2 + 1);
    for (size_t i = 0; i < text.size(); i += 2) {
        // Each pair is scanned on its own, so "%2X" cannot run into the next pair.
        char pair[3] = {text[i], i + 1 < text.size() ? text[i + 1] : '\0', '\0'};
        unsigned value = 0;
        if (std::sscanf(pair, "%2X", &value) != 1) value = 0;
        result += static_cast<char>(value & 0xFF);
    }
    return result;
}

neb_wstring NEB_STDCALL neb_convert_path_to_os_accepted_path(const neb_wstring& path) {
    return ReplaceChar(path, L'\\', L'/');
}

neb_wstring NEB_STDCALL neb_convert_path_to_url_accepted_path(const neb_wstring& path) {
    return ReplaceChar(path, L'\\', L'/');
}

neb_string NEB_STDCALL neb_string_to_lower(const neb_string& text) { return MapCase(text, false); }
neb_wstring NEB_STDCALL neb_string_to_lower(const neb_wstring& text) { return MapCase(text, false); }
neb_string NEB_STDCALL neb_string_to_upper(const neb_string& text) { return MapCase(text, true); }
neb_wstring NEB_STDCALL neb_string_to_upper(const neb_wstring& text) { return MapCase(text, true); }

// The result is a signed comparison carried in an unsigned type: 0 means equal, but "less" shows
// up as a large number, so ordering needs a cast back to int32_t.
uint32_t NEB_STDCALL neb_string_ci_compare(const neb_wstring& a, const neb_wstring& b) {
    return static_cast<uint32_t>(neb_string_to_lower(a).compare(neb_string_to_lower(b)));
}

// An offset beyond the end of the text finds nothing.
uint32_t NEB_STDCALL neb_string_ci_find(const neb_wstring& text, const neb_wstring& pattern, uint32_t offset) {
    return ToPosition(neb_string_to_lower(text).find(neb_string_to_lower(pattern), offset));
}

// The offset is the last position at which a match may start; the marker value means the search
// begins at the end.
uint32_t NEB_STDCALL neb_string_ci_rfind(const neb_wstring& text, const neb_wstring& pattern, uint32_t offset) {
    size_t from = offset == NEB_STRING_NPOS ? neb_wstring::npos : offset;
    return ToPosition(neb_string_to_lower(text).rfind(neb_string_to_lower(pattern), from));
}

}  // namespace neb
