#pragma once
// String conversions between the framework's narrow and wide strings, and a few text helpers.
//
// Wide strings hold one Unicode code point per wchar_t (32-bit here). Every conversion takes its
// input by constant reference, returns a new string and never reports an error: text that cannot
// be converted gives an empty result (code page) or replacement characters U+FFFD (UTF-8).
// The code-page and UTF-8 conversions read their input as a C text: they stop at the first NUL.
#include <cstdint>

#include "platform/allocator.h"
#include "platform/neb_export.h"

namespace neb {

// The process's multibyte code page, as the C runtime's current locale (per thread when the
// thread chose one) defines it. In the "C" locale byte N is U+00NN and back, so every byte
// sequence converts and only characters above U+00FF fail. A text that does not convert in
// full gives an empty result rather than a shortened one, so that a converted name never
// silently names something else.
NEB_API neb_wstring NEB_STDCALL neb_from_multibyte_to_unicode(const neb_string& text);
NEB_API neb_string NEB_STDCALL neb_from_unicode_to_multibyte(const neb_wstring& text);

// UTF-8 both ways. Ill-formed input (bad bytes, overlong forms, surrogates, values above
// U+10FFFF) becomes U+FFFD, one per maximal ill-formed subsequence.
NEB_API neb_wstring NEB_STDCALL neb_from_utf8_to_unicode(const neb_string& text);
NEB_API neb_string NEB_STDCALL neb_from_unicode_to_utf8(const neb_wstring& text);

// UTF-16LE for the file and record formats that fix their bytes as UTF-16 (the trace log, the
// program cache). The byte count of the result is twice the number of UTF-16 code units;
// characters above U+FFFF become surrogate pairs. The whole text is converted, NULs included.
neb_string neb_from_unicode_to_utf16le(const neb_wstring& text);
// Decodes byteCount bytes of UTF-16LE. A lone surrogate and an odd last byte become U+FFFD.
neb_wstring neb_from_utf16le_to_unicode(const void* data, size_t byteCount);

// URL escaping of a path or URL: '\' becomes '/', the text becomes UTF-8, and control bytes,
// space, DEL, every non-ASCII byte and the bytes of the escape set become "%XX". The escape set
// is ":? %,;@+$<>#" and the double quote, plus "&" and "=" when escapeQueryCharacters is true.
NEB_API neb_string NEB_STDCALL neb_from_unicode_to_url_utf8(const neb_wstring& text,
                                                          bool escapeQueryCharacters);
// Undoes "%XX" escapes (up to two hexadecimal digits; none gives byte 0, which ends the text)
// and decodes the result as UTF-8. "+" stays "+".
NEB_API neb_wstring NEB_STDCALL neb_from_url_utf8_to_unicode(const neb_string& text);

// Every byte as two upper-case hexadecimal digits, and back. The reverse reads pairs (an odd
// last character alone); a pair that does not parse gives a 0 byte.
NEB_API neb_string NEB_STDCALL neb_from_string_to_hex_string(const neb_string& text);
NEB_API neb_string NEB_STDCALL neb_from_hex_string_to_string(const neb_string& text);

// Slash direction. The OS-accepted form uses this system's separator '/', as the URL form does.
NEB_API neb_wstring NEB_STDCALL neb_convert_path_to_os_accepted_path(const neb_wstring& path);
NEB_API neb_wstring NEB_STDCALL neb_convert_path_to_url_accepted_path(const neb_wstring& path);

// Case mapping with the character-type facet of the standard library's global locale at the
// time of the call (classic locale: only A-Z and a-z change).
NEB_API neb_string NEB_STDCALL neb_string_to_lower(const neb_string& text);
NEB_API neb_wstring NEB_STDCALL neb_string_to_lower(const neb_wstring& text);
NEB_API neb_string NEB_STDCALL neb_string_to_upper(const neb_string& text);
NEB_API neb_wstring NEB_STDCALL neb_string_to_upper(const neb_wstring& text);

// Case-insensitive comparison of the lower-cased texts: 0 when equal, otherwise the signed
// comparison value (negative when a sorts first) carried in the unsigned result.
NEB_API uint32_t NEB_STDCALL neb_string_ci_compare(const neb_wstring& a, const neb_wstring& b);

// Case-insensitive search; the result and a "from the end" offset are 0xFFFFFFFF for "none".
constexpr uint32_t NEB_STRING_NPOS = 0xFFFFFFFFu;
NEB_API uint32_t NEB_STDCALL neb_string_ci_find(const neb_wstring& text, const neb_wstring& pattern,
                                                uint32_t offset);
NEB_API uint32_t NEB_STDCALL neb_string_ci_rfind(const neb_wstring& text, const neb_wstring& pattern,
                                                 uint32_t offset);

}  // namespace neb
