// Wide paths to the byte names of the file system and back.
#include "native_path.h"

#include <cstring>

#include "utf_codec.h"

namespace neb {
namespace native {

bool ToNativePath(const wchar_t* path, size_t count, neb_string& out) {
    out.clear();
    if (!path) return false;
    neb_wstring slashed(path, count);
    for (wchar_t& c : slashed) {
        if (c == L'\0') return false;
        if (c == L'\\') c = L'/';
    }
    return utf::EncodeUtf8(slashed.data(), slashed.size(), out, true);
}

neb_wstring FromNativeName(const char* name) {
    neb_wstring result;
    if (name) utf::DecodeUtf8(name, std::strlen(name), result);
    return result;
}

}  // namespace native
}  // namespace neb
