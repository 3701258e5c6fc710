#pragma once
// Internal functions of the path algebra. Internal.
#include <cstdint>

// Null and empty paths are relative; a path that starts with a separator is not.
bool neb_path_is_relative(const wchar_t* path);
// The relative path from `from` to `to` (attributes 0x10 mark a folder, 0 a file) in out, which
// holds MAX_PATH characters; both paths use '/' only.
bool neb_path_relative_path_to(wchar_t* out, const wchar_t* from, uint32_t fromAttributes, const wchar_t* to,
                               uint32_t toAttributes);
// The steps of neb_get_canonic_path; out holds MAX_PATH characters.
bool neb_path_canonicalize(wchar_t* out, const wchar_t* path);
