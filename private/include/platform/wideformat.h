#pragma once
// printf-style formatting with the Windows meaning of the format texts.
//
// The framework's format texts are written for the Windows C runtime. These functions are the one
// place that reads them; nothing hands such a format to the C library directly. Meaning kept:
//   - in a wide format %s and %c take wide arguments, %S, %hs, %hc, %C narrow ones; in a narrow
//     format %s and %c take narrow arguments, %S, %ls, %lc, %C wide ones; %ls/%lc/%ws/%wc are
//     wide and %hs/%hc narrow in both;
//   - %I64d/%I64u/%I64x (and o, X, i) take 64-bit integers, %I32 32-bit ones, %I, %z, %t
//     pointer-sized ones; %l with an integer conversion is 32-bit (Windows' long);
//   - %p prints the address as 16 upper-case hexadecimal digits.
// Narrow text in wide output maps byte N to U+00NN; wide text in narrow output maps U+0000 to
// U+00FF back to one byte and every other character to '?'. A null string prints "(null)".
// %n is refused, as are unknown conversions, a format that ends inside a specifier and field
// widths or precisions above NEB_FORMAT_MAX_FIELD characters: the call then fails.
//
// The argument list is never consumed: each call works on its own copy (va_copy), so a caller
// may hand the same va_list to several calls.
#include <cstdarg>
#include <cstddef>
#include <string>

#define NEB_FORMAT_MAX_FIELD (1 << 20)

// Appends the formatted text to `out`; false (and `out` unchanged) when the format is null or
// can't be formatted.
bool neb_vformat(std::wstring& out, const wchar_t* format, va_list args);
bool neb_vformat(std::string& out, const char* format, va_list args);

// The length in characters of the formatted text without its terminator; -1 on failure.
int neb_vscwprintf(const wchar_t* format, va_list args);
int neb_vscprintf(const char* format, va_list args);

// Formats into a buffer of `size` characters (terminator included). Returns the length of the
// text; -1 when it failed or did not fit. When size > 0 the buffer is always terminated; a text
// that does not fit is cut.
int neb_vswprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);
int neb_swprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...);
int neb_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int neb_snprintf(char* buffer, size_t size, const char* format, ...);
