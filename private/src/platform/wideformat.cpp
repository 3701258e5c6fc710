// printf-style formatting with the Windows meaning of the format texts (see wideformat.h).
//
// The format is walked here, one conversion at a time: each argument is fetched with the type the
// Windows runtime gives the conversion, numbers are rendered by the C library with an explicit
// glibc specifier, and text is copied by hand. Copying text by hand keeps narrow arguments with
// bytes from 0x80 up working in any locale (glibc's wide printf rejects them in the "C" locale).
#include "platform/wideformat.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace {

// Length prefixes reduced to what they mean for fetching an argument. Long32 stands for both l and
// I32, because a Windows long has 32 bits even where the platform's own long has 64.
enum class Size { Default, Char, Short, Long32, Int64, PointerSized, LongDouble, Wide };

// One parsed conversion. Parse fills it and Emit reads it; "%-8.3d" becomes flags "-", width 8,
// precision 3, size Default, type 'd'.
struct Conversion {
    std::string flags;  // subset of "-+ #0", in the order given
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    Size size = Size::Default;
    char type = 0;
};

template <class CharT>
class Formatter {
public:
    Formatter(std::basic_string<CharT>& out, va_list& args) : m_out(out), m_args(args) {}

    // Copies plain text through and hands each conversion to Parse and then Emit. The first bad
    // conversion ends the walk, and the text rendered before it stays in m_out, so FormatV passes
    // a scratch string. A lone '%' at the end fails too, since Parse then finds the terminator
    // where a type should be.
    bool Run(const CharT* format) {
        for (const CharT* p = format; *p;) {
            if (*p != CharT('%')) {
                m_out += *p++;
                continue;
            }
            ++p;
            if (*p == CharT('%')) {
                m_out += *p++;
                continue;
            }
            // Built anew for each conversion, so flags and widths never carry over to the next
            // one.
            Conversion c;
            if (!Parse(p, c) || !Emit(c)) return false;
        }
        return true;
    }

private:
    static bool IsDigit(CharT c) { return c >= CharT('0') && c <= CharT('9'); }

    // Reads a possibly empty run of digits; no digits give 0, which is how "%.f" gets precision 0.
    // Testing the limit after each digit stops a long run early instead of letting n keep growing.
    static bool ReadNumber(const CharT*& p, int& n) {
        n = 0;
        for (; IsDigit(*p); ++p) {
            n = n * 10 + static_cast<int>(*p - CharT('0'));
            if (n > NEB_FORMAT_MAX_FIELD) return false;
        }
        return true;
    }

    // Reads flags, width, precision, size and type in that order and leaves p behind the type
    // letter. A '*' takes its int from m_args here, before Emit takes the value, so "%*.*f"
    // consumes int, int, double in the order the caller passed them.
    bool Parse(const CharT*& p, Conversion& c) {
        for (;; ++p) {
            const CharT f = *p;
            // A leading '0' is taken as a flag, so "%08d" yields flag '0' and width 8.
            if (f != CharT('-') && f != CharT('+') && f != CharT(' ') && f != CharT('#') && f != CharT('0')) break;
            c.flags += static_cast<char>(f);
        }
        if (*p == CharT('*')) {
            ++p;
            const int w = va_arg(m_args, int);
            // The range test comes before the negation below, so INT_MIN is rejected and never
            // negated.
            if (w < -NEB_FORMAT_MAX_FIELD || w > NEB_FORMAT_MAX_FIELD) return false;
            // A negative width from an argument means left alignment: -8 acts like "%-8".
            if (w < 0) c.flags += '-';
            c.width = w < 0 ? -w : w;
        } else if (IsDigit(*p)) {
            if (!ReadNumber(p, c.width)) return false;
        }
        if (*p == CharT('.')) {
            ++p;
            if (*p == CharT('*')) {
                ++p;
                const int pr = va_arg(m_args, int);
                if (pr > NEB_FORMAT_MAX_FIELD) return false;
                c.precision = pr < 0 ? -1 : pr;  // a negative precision counts as none
            } else if (!ReadNumber(p, c.precision)) {
                return false;
            }
        }
        if (!ParseSize(p, c.size)) return false;
        switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        case 'c': case 'C': case 's': case 'S': case 'p':
            c.type = static_cast<char>(*p++);
            return true;
        default:
            return false;  // %n, unknown conversions and the end of the text
        }
    }

    // Every path returns true: without a prefix the size stays Default, and an unknown letter is
    // left for Parse's type switch to reject.
    static bool ParseSize(const CharT*& p, Size& size) {
        switch (*p) {
        case 'h':
            ++p;
            if (*p == CharT('h')) {
                ++p;
                size = Size::Char;
            } else {
                size = Size::Short;
            }
            return true;
        case 'l':
            ++p;
            if (*p == CharT('l')) {
                ++p;
                size = Size::Int64;
            } else {
                size = Size::Long32;
            }
            return true;
        case 'L': ++p; size = Size::LongDouble; return true;
        case 'w': ++p; size = Size::Wide; return true;
        case 'j': ++p; size = Size::Int64; return true;
        case 'z':
        case 't': ++p; size = Size::PointerSized; return true;
        case 'I':
            ++p;
            // p[1] is read only after p[0] has matched, so a format ending right after 'I' is not
            // read past its terminator. A bare 'I' means pointer size.
            if (p[0] == CharT('6') && p[1] == CharT('4')) {
                p += 2;
                size = Size::Int64;
            } else if (p[0] == CharT('3') && p[1] == CharT('2')) {
                p += 2;
                size = Size::Long32;
            } else {
                size = Size::PointerSized;
            }
            return true;
        default:
            return true;
        }
    }

    // Takes exactly one argument per conversion. The type given to va_arg must match what the
    // caller passed, or this value and the ones after it are read wrongly.
    bool Emit(const Conversion& c) {
        switch (c.type) {
        case 'd': case 'i':
            // FetchSigned has already narrowed and widened the value to long long, so one "lld"
            // serves every size.
            return EmitNumber(c, "lld", FetchSigned(c.size));
        case 'o': case 'u': case 'x': case 'X': {
            const char type[4] = {'l', 'l', c.type, 0};
            return EmitNumber(c, type, FetchUnsigned(c.size));
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
            // Only 'L' selects long double; "%lf" reads a plain double, like "%f".
            if (c.size == Size::LongDouble) {
                const char type[3] = {'L', c.type, 0};
                return EmitNumber(c, type, va_arg(m_args, long double));
            }
            const char type[2] = {c.type, 0};
            return EmitNumber(c, type, va_arg(m_args, double));
        }
        case 'p': {
            Conversion hex = c;
            // Pointers print as upper-case hex, zero-filled to full size and without a 0x prefix:
            // with 8-byte pointers, 0x1F becomes 000000000000001F. The width and '-' still apply;
            // the other flags and the given precision are dropped.
            hex.precision = 2 * static_cast<int>(sizeof(void*));
            hex.flags.clear();
            for (char f : c.flags) {
                if (f == '-') hex.flags += f;
            }
            return EmitNumber(hex, "llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(m_args, void*))));
        }
        case 'c': case 'C': {
            // Characters arrive promoted to int.
            const int value = va_arg(m_args, int);
            // A zero value still counts as one character, so the output can hold a terminator in
            // its middle.
            const CharT ch = IsWide(c) ? FromWide(static_cast<wchar_t>(value)) : FromNarrow(static_cast<char>(value));
            EmitText(c, std::basic_string_view<CharT>(&ch, 1));
            return true;
        }
        case 's': case 'S':
            if (IsWide(c)) {
                EmitConverted(c, va_arg(m_args, const wchar_t*));
            } else {
                EmitConverted(c, va_arg(m_args, const char*));
            }
            return true;
        default:
            return false;
        }
    }

    // Whether a %c/%s argument is wide: by the size prefix, else lower case is the format's own
    // width and upper case the other.
    static bool IsWide(const Conversion& c) {
        // An explicit prefix wins over the letter's case: "%ls" and "%ws" are wide and "%hs" is
        // narrow in either kind of format.
        if (c.size == Size::Long32 || c.size == Size::Wide) return true;
        if (c.size == Size::Short) return false;
        const bool ownWidth = c.type == 'c' || c.type == 's';
        // In a wide format "%s" is wide and "%S" narrow. In a narrow format "%s" compares true
        // with false and is narrow, while "%S" compares false with false and is wide.
        return ownWidth == std::is_same_v<CharT, wchar_t>;
    }

    // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not a
    // negative value.
    static CharT FromNarrow(char c) { return static_cast<CharT>(static_cast<unsigned char>(c)); }
    static CharT FromWide(wchar_t c) {
        if constexpr (std::is_same_v<CharT, wchar_t>) {
            return c;
        } else {
            // The unsigned cast also sends negative wchar_t values to '?', along with everything
            // above 0xFF.
            return static_cast<uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?';
        }
    }

    template <class C>
    void EmitConverted(const Conversion& c, const C* text) {
        // Stands in for a null pointer and obeys the precision like other text, so "%.3s" prints
        // "(nu".
        static const C kNull[] = {C('('), C('n'), C('u'), C('l'), C('l'), C(')'), C(0)};
        if (!text) text = kNull;
        // The precision bounds what is read: the text need not be terminated within it.
        size_t length = 0;
        while ((c.precision < 0 || length < static_cast<size_t>(c.precision)) && text[length]) ++length;
        if constexpr (std::is_same_v<C, CharT>) {
            EmitText(c, std::basic_string_view<CharT>(text, length));
        } else {
            std::basic_string<CharT> converted;
            converted.reserve(length);
            // One unit in gives one unit out, so the reserved length is exact and the width is
            // counted in output characters.
            for (size_t i = 0; i < length; ++i) {
                if constexpr (std::is_same_v<C, char>) {
                    converted += FromNarrow(text[i]);
                } else {
                    converted += FromWide(text[i]);
                }
            }
            EmitText(c, converted);
        }
    }

    // Pads with spaces even when the '0' flag is set. Text longer than the width is not cut;
    // cutting by precision has already happened in EmitConverted.
    void EmitText(const Conversion& c, std::basic_string_view<CharT> text) {
        const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
        const size_t pad = width > text.size() ? width - text.size() : 0;
        const bool left = c.flags.find('-') != std::string::npos;
        if (!left) m_out.append(pad, CharT(' '));
        m_out.append(text);
        if (left) m_out.append(pad, CharT(' '));
    }

    // Types smaller than int arrive promoted to int, so they are fetched as int and then cut:
    // "%hhd" with 300 gives 44. Sizes without a case of their own read an int.
    long long FetchSigned(Size size) {
        switch (size) {
        case Size::Char: return static_cast<signed char>(va_arg(m_args, int));
        case Size::Short: return static_cast<short>(va_arg(m_args, int));
        case Size::Int64: return va_arg(m_args, long long);
        case Size::PointerSized: return va_arg(m_args, ptrdiff_t);
        default: return va_arg(m_args, int);
        }
    }

    // The unsigned counterpart of FetchSigned; the cut drops sign-extended bits, so "%hx" with -1
    // prints ffff.
    unsigned long long FetchUnsigned(Size size) {
        switch (size) {
        case Size::Char: return static_cast<unsigned char>(va_arg(m_args, unsigned int));
        case Size::Short: return static_cast<unsigned short>(va_arg(m_args, unsigned int));
        case Size::Int64: return va_arg(m_args, unsigned long long);
        case Size::PointerSized: return va_arg(m_args, size_t);
        default: return va_arg(m_args, unsigned int);
        }
    }

    // Renders one number with the C library under an explicit glibc specifier; the result is
    // plain ASCII, so widening is a copy.
    template <class T>
    bool EmitNumber(const Conversion& c, const char* type, T value) {
        // Rebuilds the specifier from its parsed parts: flags "-", width 8, precision 3 and type
        // "lld" give "%-8.3lld".
        std::string spec = "%" + c.flags;
        if (c.width >= 0) spec += std::to_string(c.width);
        if (c.precision >= 0) spec += "." + std::to_string(c.precision);
        spec += type;
        // Room for the widest double in fixed notation (309 digits) with sign, point and exponent.
        const size_t room = static_cast<size_t>(c.width > 0 ? c.width : 0) +
                            static_cast<size_t>(c.precision > 0 ? c.precision : 0) + 400;
        std::string text(room, '\0');
        const int n = std::snprintf(text.data(), room, spec.c_str(), value);
        // snprintf returns the length it needed. A result that does not fit, such as a huge long
        // double in fixed notation, fails the format instead of being cut.
        if (n < 0 || static_cast<size_t>(n) >= room) return false;
        for (int i = 0; i < n; ++i) m_out += static_cast<CharT>(static_cast<unsigned char>(text[i]));
        return true;
    }

    std::basic_string<CharT>& m_out;
    // A reference, so that what Parse takes for '*' and what Emit takes for values advance the
    // same list.
    va_list& m_args;
};

// Appends to out only when the whole format succeeds; on failure out keeps its old content.
template <class CharT>
bool FormatV(std::basic_string<CharT>& out, const CharT* format, va_list args) {
    if (!format) return false;
    std::basic_string<CharT> text;
    va_list copy;
    // The copy is a true local va_list. Where that type is an array, the parameter has decayed to
    // a pointer and could not bind to Formatter's reference.
    va_copy(copy, args);
    const bool ok = Formatter<CharT>(text, copy).Run(format);
    va_end(copy);
    if (!ok) return false;
    out += text;
    return true;
}

// Returns the length without the terminator, or -1 for a bad format or a length beyond int.
template <class CharT>
int MeasureV(const CharT* format, va_list args) {
    std::basic_string<CharT> text;
    if (!FormatV(text, format, args) || text.size() > static_cast<size_t>(INT_MAX)) return -1;
    return static_cast<int>(text.size());
}

// Writes what fits and terminates it whenever there is room for at least one character. Truncation
// still returns -1: with size 4, "abc" returns 3, while "abcd" leaves "abc" and returns -1. A bad
// format leaves an empty string.
template <class CharT>
int PrintV(CharT* buffer, size_t size, const CharT* format, va_list args) {
    std::basic_string<CharT> text;
    const bool ok = FormatV(text, format, args);
    if (buffer && size > 0) {
        const size_t n = ok ? std::min(text.size(), size - 1) : 0;
        text.copy(buffer, n);
        buffer[n] = CharT(0);
    }
    if (!ok || !buffer || text.size() >= size || text.size() > static_cast<size_t>(INT_MAX)) return -1;
    return static_cast<int>(text.size());
}

}  // namespace

bool neb_vformat(std::wstring& out, const wchar_t* format, va_list args) { return FormatV(out, format, args); }
bool neb_vformat(std::string& out, const char* format, va_list args) { return FormatV(out, format, args); }

int neb_vscwprintf(const wchar_t* format, va_list args) { return MeasureV(format, args); }
int neb_vscprintf(const char* format, va_list args) { return MeasureV(format, args); }

int neb_vswprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
    return PrintV(buffer, size, format, args);
}

int neb_swprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = PrintV(buffer, size, format, args);
    va_end(args);
    return n;
}

int neb_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return PrintV(buffer, size, format, args);
}

int neb_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = PrintV(buffer, size, format, args);
    va_end(args);
    return n;
}
