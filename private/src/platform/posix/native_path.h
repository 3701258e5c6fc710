#pragma once
// Wide paths to the byte names of the file system and back. Internal.
#include "platform/allocator.h"

namespace neb {
namespace native {

// The bytes of a wide path: '\' becomes '/', characters become UTF-8. False, for a path that
// would name another file than the caller meant: one that holds a NUL or a value that is not a
// character.
bool ToNativePath(const wchar_t* path, size_t count, neb_string& out);
inline bool ToNativePath(const neb_wstring& path, neb_string& out) {
    return ToNativePath(path.data(), path.size(), out);
}

// A name from the file system or the environment as wide text (UTF-8; bytes that are not
// UTF-8 become U+FFFD, so such a name cannot be opened again through the wide functions).
neb_wstring FromNativeName(const char* name);

}  // namespace native
}  // namespace neb
