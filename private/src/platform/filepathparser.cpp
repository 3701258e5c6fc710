// The path splitter.
#include "platform/filepathparser.h"

#include <cwchar>

#include "path_split.h"

namespace neb {
namespace path {

void SplitPath(const wchar_t* path, size_t count, neb_wstring& directory, neb_wstring& name,
               neb_wstring& extension) {
    directory.clear();
    name.clear();
    extension.clear();
    if (!path || count == 0) return;
    const neb_wstring text(path, count);
    const size_t none = neb_wstring::npos;
    size_t dot = text.rfind(L'.');
    const size_t separator = text.find_last_of(L"/\\");
    // A dot before the last separator belongs to a folder name.
    if (dot != none && separator != none && dot < separator) dot = none;
    if (dot != none && dot + 1 < count) extension = text.substr(dot + 1);
    if (separator != none) {
        if (separator + 1 < count) {
            size_t end = dot == none ? count : dot;
            name = text.substr(separator + 1, end - separator - 1);
        }
        // The first character as the last separator is the root itself; "before it" would be
        // empty, which would move the file to the current folder.
        directory = separator == 0 ? text.substr(0, 1) : text.substr(0, separator);
    } else {
        name = text.substr(0, dot == none ? count : dot);
    }
    if (!directory.empty() && !IsSeparator(directory.back())) directory += L'/';
}

}  // namespace path

#ifndef NEB_BUILD_STORE

NEBFilePathParser::NEBFilePathParser(const wchar_t* path) {
    path::SplitPath(path, path ? std::wcslen(path) : 0, m_directory, m_name, m_extension);
}

NEBFilePathParser::NEBFilePathParser(const neb_wstring& path) {
    path::SplitPath(path.data(), path.size(), m_directory, m_name, m_extension);
}

NEBFilePathParser::~NEBFilePathParser() = default;

#endif  // NEB_BUILD_STORE

}  // namespace neb
