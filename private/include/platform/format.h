#pragma once
// neb::Format: the framework's printf-like formatter with per-type rules.
//
//   neb::Format(L"%-20s%-12.6f") % title % milliseconds).GetString()
//
// One specifier is consumed per operator%; the finishing call appends the tail of the format.
// The format string is not copied and must outlive the formatter. Stream state (base, float
// notation, upper case) carries over from one argument to the next unless a specifier sets it
// again; precision, sign, width and adjustment are set for every argument.
//
// Specifiers: flags " ", "+", "-"; a decimal width (a leading 0 is a digit, never a fill);
// "." and a decimal precision (4 when absent); one type character of c d e E f s x X _.
// There are no length modifiers, no "*", no "0" or "#" flag. "%%" is copied as both characters.
//
// Mistakes in a format or its argument list are programming errors reported only through the
// runtime's debug assertion (which logs and carries on); the formatter then goes on: a surplus
// argument is dropped, a missing one cuts the result at the unconsumed specifier, an invalid type
// character writes nothing for its argument. The formatter never reads past the terminating NUL,
// so a lone "%" at the end of a format ends the text there.
#include <crtdbg.h>

#include <climits>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/allocator.h"

namespace neb {

// One parsed specifier, made afresh for each argument.
struct FormatSpecifier {
    enum Type : int32_t {
        NO_TYPE = -1,  // no valid type character was read
        CHARACTER = 0,
        DECIMAL = 1,
        SCIENTIFIC_LC = 2,
        SCIENTIFIC_UC = 3,
        FLOAT = 4,
        STRING = 5,
        HEXADECIMAL_LC = 6,
        HEXADECIMAL_UC = 7,
        OTHER = 8,
    };

    bool bForceSign = false;
    bool bForceSpace = false;
    bool bLeftAlign = false;
    bool bPrecisionSet = false;
    int32_t nWidth = 0;
    int32_t nPrecision = 0;
    Type eType = NO_TYPE;
};

// A failed check raises the runtime assertion; its expression text joins the rule and the message.
#define NEB_FORMAT_CHECK(rule, message) _ASSERT_EXPR((rule) && message, L"" message)

template <class CharT = wchar_t>
class Format {
    static_assert(std::is_same_v<CharT, wchar_t> || std::is_same_v<CharT, char>,
                  "neb::Format exists in a wide and a narrow form");

public:
    using string_type = std::basic_string<CharT>;

    // A null format is taken as an empty one.
    explicit Format(const CharT* format) : m_pos(format ? format : EmptyText()) {}

    Format(const Format&) = delete;
    Format& operator=(const Format&) = delete;

    template <class T>
    Format& operator%(const T& value) {
        constexpr Category category = CategoryOf<T>();
        const CharT* percent = FindNextSpecifier();
        NEB_FORMAT_CHECK(percent != nullptr, "Format: Too many arguments");
        if (!percent) return *this;

        m_out.write(m_pos, percent - m_pos);
        m_pos = percent + 1;
        FormatSpecifier fs = ParseSpecifier();
        CheckSpecifier(fs, category);
        ApplyLayout(fs);
        switch (fs.eType) {
        case FormatSpecifier::CHARACTER:
            NEB_FORMAT_CHECK(fs.eType != FormatSpecifier::CHARACTER, "Format: invalid specifier");
            WriteValue(value);
            break;
        case FormatSpecifier::STRING:
        case FormatSpecifier::OTHER:
            WriteValue(value);
            break;
        case FormatSpecifier::DECIMAL:
            m_out.setf(std::ios_base::dec, std::ios_base::basefield);
            WriteValue(value);
            break;
        case FormatSpecifier::SCIENTIFIC_LC:
        case FormatSpecifier::SCIENTIFIC_UC:
            m_out.setf(std::ios_base::scientific, std::ios_base::floatfield);
            SetUpperCase(fs.eType == FormatSpecifier::SCIENTIFIC_UC);
            WriteValue(value);
            break;
        case FormatSpecifier::FLOAT:
            m_out.setf(std::ios_base::fixed, std::ios_base::floatfield);
            WriteValue(value);
            break;
        case FormatSpecifier::HEXADECIMAL_LC:
        case FormatSpecifier::HEXADECIMAL_UC:
            m_out.setf(std::ios_base::hex, std::ios_base::basefield);
            SetUpperCase(fs.eType == FormatSpecifier::HEXADECIMAL_UC);
            WriteValue(value);
            break;
        default:
            NEB_FORMAT_CHECK(fs.eType != FormatSpecifier::NO_TYPE, "Format: invalid typechar");
            m_out.width(0);
            break;
        }
        return *this;
    }

    // Finishes the text. With a specifier left unconsumed the result ends before it.
    string_type GetString() {
        const CharT* percent = FindNextSpecifier();
        NEB_FORMAT_CHECK(percent == nullptr, "Format: Too few arguments");
        if (!percent) {
            const CharT* end = m_pos;
            while (*end) ++end;
            m_out.write(m_pos, end - m_pos);
            m_pos = end;
        }
        return m_out.str();
    }

    // The same as GetString, under the standard string stream's name.
    string_type str() { return GetString(); }

    // The wide form only: the same text as a framework string.
    neb_wstring GetFrameworkString() {
        static_assert(std::is_same_v<CharT, wchar_t>, "GetFrameworkString is for the wide form");
        const string_type text = GetString();
        return neb_wstring(text.data(), text.size());
    }

private:
    enum class Category { Integer, Floating, Text, Other };

    template <class C>
    using neb_basic_string_of = std::basic_string<C, std::char_traits<C>, neb_allocator<C>>;

    template <class T>
    static constexpr bool IsCharacterType() {
        return std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char16_t> ||
               std::is_same_v<T, char32_t>;
    }

    template <class T>
    static constexpr bool IsTextType() {
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_pointer_v<T>) {
            return std::is_same_v<P, CharT> || std::is_same_v<P, char>;
        } else {
            return std::is_same_v<T, std::basic_string<CharT>> || std::is_same_v<T, std::basic_string_view<CharT>> ||
                   std::is_same_v<T, neb_basic_string_of<CharT>> || std::is_same_v<T, std::string> ||
                   std::is_same_v<T, std::string_view> || std::is_same_v<T, neb_string>;
        }
    }

    template <class T>
    static constexpr Category CategoryOf() {
        using U = std::remove_cv_t<std::decay_t<T>>;
        // Wide text has no narrow rendering; a narrow stream would print a wide character or
        // pointer as a number.
        static_assert(std::is_same_v<CharT, wchar_t> ||
                          !(std::is_same_v<U, wchar_t> ||
                            std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, wchar_t> ||
                            std::is_same_v<U, std::wstring> || std::is_same_v<U, std::wstring_view> ||
                            std::is_same_v<U, neb_wstring>),
                      "the narrow formatter takes no wide text");
        if constexpr (std::is_same_v<U, bool> || IsCharacterType<U>()) {
            return Category::Other;
        } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
            return Category::Integer;
        } else if constexpr (std::is_floating_point_v<U>) {
            return Category::Floating;
        } else if constexpr (IsTextType<U>()) {
            return Category::Text;
        } else {
            return Category::Other;
        }
    }

    static const CharT* EmptyText() {
        static const CharT empty[1] = {CharT(0)};
        return empty;
    }

    // A "%" starts a specifier unless another "%" follows; a "%%" pair is literal text.
    const CharT* FindNextSpecifier() const {
        for (const CharT* p = m_pos; *p; ++p) {
            if (*p != CharT('%')) continue;
            if (p[1] == CharT('%')) {
                ++p;
                continue;
            }
            return p;
        }
        return nullptr;
    }

    static bool IsDigit(CharT c) { return c >= CharT('0') && c <= CharT('9'); }

    // Saturates instead of overflowing on absurd digit runs.
    int32_t ReadNumber() {
        int32_t n = 0;
        for (; IsDigit(*m_pos); ++m_pos) {
            const int32_t digit = static_cast<int32_t>(*m_pos - CharT('0'));
            n = n > (INT32_MAX - digit) / 10 ? INT32_MAX : n * 10 + digit;
        }
        return n;
    }

    // Reads the specifier after the "%" and leaves the read position after its type character.
    // The terminating NUL is never consumed.
    FormatSpecifier ParseSpecifier() {
        FormatSpecifier fs;
        for (;; ++m_pos) {
            if (*m_pos == CharT(' ')) {
                fs.bForceSpace = true;
            } else if (*m_pos == CharT('+')) {
                fs.bForceSign = true;
            } else if (*m_pos == CharT('-')) {
                fs.bLeftAlign = true;
            } else {
                break;
            }
        }
        fs.nWidth = ReadNumber();
        if (*m_pos == CharT('.')) {
            ++m_pos;
            fs.nPrecision = ReadNumber();
            fs.bPrecisionSet = true;
        } else {
            fs.nPrecision = 4;
        }
        switch (*m_pos) {
        case CharT('c'): fs.eType = FormatSpecifier::CHARACTER; break;
        case CharT('d'): fs.eType = FormatSpecifier::DECIMAL; break;
        case CharT('e'): fs.eType = FormatSpecifier::SCIENTIFIC_LC; break;
        case CharT('E'): fs.eType = FormatSpecifier::SCIENTIFIC_UC; break;
        case CharT('f'): fs.eType = FormatSpecifier::FLOAT; break;
        case CharT('s'): fs.eType = FormatSpecifier::STRING; break;
        case CharT('x'): fs.eType = FormatSpecifier::HEXADECIMAL_LC; break;
        case CharT('X'): fs.eType = FormatSpecifier::HEXADECIMAL_UC; break;
        case CharT('_'): fs.eType = FormatSpecifier::OTHER; break;
        default: break;
        }
        NEB_FORMAT_CHECK(fs.eType != FormatSpecifier::NO_TYPE, "Format: invalid typechar");
        if (*m_pos) ++m_pos;
        return fs;
    }

    static void CheckSpecifier(const FormatSpecifier& fs, Category category) {
        NEB_FORMAT_CHECK(fs.eType != FormatSpecifier::CHARACTER, "Format: invalid specifier");
        switch (category) {
        case Category::Integer:
            NEB_FORMAT_CHECK(!fs.bPrecisionSet, "Format: precision set for non-float");
            NEB_FORMAT_CHECK(fs.eType == FormatSpecifier::OTHER || fs.eType == FormatSpecifier::CHARACTER ||
                                 fs.eType == FormatSpecifier::DECIMAL ||
                                 fs.eType == FormatSpecifier::HEXADECIMAL_LC ||
                                 fs.eType == FormatSpecifier::HEXADECIMAL_UC,
                             "Format: invalid specifier");
            break;
        case Category::Floating:
            NEB_FORMAT_CHECK(fs.eType == FormatSpecifier::OTHER || fs.eType == FormatSpecifier::SCIENTIFIC_LC ||
                                 fs.eType == FormatSpecifier::SCIENTIFIC_UC || fs.eType == FormatSpecifier::FLOAT,
                             "Format: invalid specifier");
            break;
        case Category::Text:
            NEB_FORMAT_CHECK(!fs.bPrecisionSet, "Format: precision set for non-float");
            NEB_FORMAT_CHECK(!fs.bForceSign && !fs.bForceSpace && !fs.bPrecisionSet,
                             "Format: number-specific flag with not number");
            break;
        case Category::Other:
            break;
        }
    }

    // Precision, sign, the forced blank, width and adjustment: set for every argument. The blank
    // is written before the width is set, so it is never padded.
    void ApplyLayout(const FormatSpecifier& fs) {
        m_out.precision(fs.nPrecision);
        if (fs.bForceSign) {
            m_out.setf(std::ios_base::showpos);
        } else {
            m_out.unsetf(std::ios_base::showpos);
        }
        int32_t width = fs.nWidth;
        if (fs.bForceSpace) {
            m_out.put(CharT(' '));
            width = width > 0 ? width - 1 : 0;
        }
        m_out.width(width);
        m_out.setf(fs.bLeftAlign ? std::ios_base::left : std::ios_base::right, std::ios_base::adjustfield);
    }

    void SetUpperCase(bool upper) {
        if (upper) {
            m_out.setf(std::ios_base::uppercase);
        } else {
            m_out.unsetf(std::ios_base::uppercase);
        }
    }

    template <class T>
    void WriteValue(const T& value) {
        using U = std::remove_cv_t<std::decay_t<T>>;
        if constexpr (CategoryOf<T>() == Category::Text) {
            WriteText(value);
        } else if constexpr (std::is_enum_v<U>) {
            WriteValue(static_cast<std::underlying_type_t<U>>(value));
        } else if constexpr (CategoryOf<T>() == Category::Integer) {
            // Widened so that signed and unsigned char print as numbers, not characters.
            if constexpr (std::is_signed_v<U>) {
                m_out << static_cast<long long>(value);
            } else {
                m_out << static_cast<unsigned long long>(value);
            }
        } else {
            m_out << value;
        }
    }

    // Text of the formatter's own character type, or narrow text in the wide form (each byte
    // becomes the character of the same value). A null pointer is an empty text.
    template <class C>
    void WriteText(const C* text) {
        if (!text) text = EmptyTextOf<C>();
        WriteText(std::basic_string_view<C>(text));
    }
    template <class C, class Traits, class Alloc>
    void WriteText(const std::basic_string<C, Traits, Alloc>& text) {
        WriteText(std::basic_string_view<C>(text.data(), text.size()));
    }
    template <class C>
    void WriteText(std::basic_string_view<C> text) {
        if constexpr (std::is_same_v<C, CharT>) {
            m_out << text;
        } else {
            string_type wide;
            wide.reserve(text.size());
            for (C c : text) wide += static_cast<CharT>(static_cast<unsigned char>(c));
            m_out << wide;
        }
    }
    template <class C>
    static const C* EmptyTextOf() {
        static const C empty[1] = {C(0)};
        return empty;
    }

    const CharT* m_pos;
    std::basic_ostringstream<CharT> m_out{std::ios_base::out};
};

template <class CharT>
Format(const CharT*) -> Format<CharT>;

}  // namespace neb

#undef NEB_FORMAT_CHECK
