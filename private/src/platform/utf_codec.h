#pragma once
// The Unicode codecs behind the string conversions and the native file names. Internal.
#include <cstddef>

#include "platform/allocator.h"

namespace neb {
namespace utf {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Appends the characters of byteCount bytes of UTF-8. Each maximal ill-formed
// subsequence becomes one U+FFFD (the practice Unicode recommends and browsers follow).
void DecodeUtf8(const char* bytes, size_t byteCount, neb_wstring& out);

// Appends the UTF-8 form of count wide characters. A value that is not a Unicode scalar value
// becomes U+FFFD, or, when strict, ends the call with false (out then holds a partial result).
bool EncodeUtf8(const wchar_t* text, size_t count, neb_string& out, bool strict);

}  // namespace utf
}  // namespace neb
