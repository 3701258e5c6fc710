#pragma once
// The library speaks in wide strings; neb-clip's options, paths and messages are UTF-8.
#include <string>

#include "platform/stringconv.h"

namespace nebclip {

inline std::wstring Wide(const std::string& utf8) {
    const neb::neb_wstring wide = neb::neb_from_utf8_to_unicode(neb::neb_string(utf8.begin(), utf8.end()));
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Narrow(const std::wstring& wide) {
    const neb::neb_string utf8 = neb::neb_from_unicode_to_utf8(neb::neb_wstring(wide.begin(), wide.end()));
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace nebclip
