#pragma once
// The splitting rule of NEBFilePathParser, shared with the folder functions, which exist in
// every edition (the Store edition has no parser class). Internal.
#include <cstddef>

#include "platform/allocator.h"

namespace neb {
namespace path {

inline bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Splits count characters of path into directory (ending in a separator, or empty), name and
// extension; see NEBFilePathParser.
void SplitPath(const wchar_t* path, size_t count, neb_wstring& directory, neb_wstring& name,
               neb_wstring& extension);

}  // namespace path
}  // namespace neb
