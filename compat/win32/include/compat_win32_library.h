#pragma once
// The one mapping of library names, shared by the loader and the platform core's plug-in search.
#include <string>

// "X.dll" (any case of the suffix, with or without a folder, '/' or '\' separators) becomes
// "libX.so" in the same folder; a name without that suffix, or that is nothing but the suffix,
// is kept as it is.
#pragma GCC visibility push(default)
std::wstring compat_library_file_name(const std::wstring& name);
#pragma GCC visibility pop
