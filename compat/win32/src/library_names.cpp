// The "X.dll" -> "libX.so" mapping of library names.
#include "compat_win32_library.h"

namespace {
// Changes only A to Z, so the result does not depend on the locale.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
}  // namespace

std::wstring compat_library_file_name(const std::wstring& name) {
    static const std::wstring kWindowsSuffix = L".dll";
    const size_t separator = name.find_last_of(L"/\\");
    const size_t fileStart = separator == std::wstring::npos ? 0 : separator + 1;
    // Leaves a bare ".dll" alone and keeps the subtraction below from wrapping.
    if (name.size() - fileStart <= kWindowsSuffix.size()) return name;
    const size_t suffixStart = name.size() - kWindowsSuffix.size();
    for (size_t i = 0; i < kWindowsSuffix.size(); ++i) {
        if (FoldAscii(name[suffixStart + i]) != kWindowsSuffix[i]) return name;
    }
    // The folder part stays as given: "bin\Foo.DLL" becomes "bin\libFoo.so".
    return name.substr(0, fileStart) + L"lib" + name.substr(fileStart, suffixStart - fileStart) + L".so";
}
