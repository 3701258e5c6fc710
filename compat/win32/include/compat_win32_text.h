#pragma once
// Text conversion shared by the stand-ins (debugger sink, adapter names); product code uses the
// platform core's codec instead and never includes this.
#include <string>

// UTF-8 of a wide text; code points that are not Unicode scalar values become U+FFFD.
// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
std::string compat_utf8_from_wide(const wchar_t* text);
// Wide text of UTF-8; an ill-formed sequence becomes one U+FFFD per byte it spans.
std::wstring compat_wide_from_utf8(const char* text);
#pragma GCC visibility pop
