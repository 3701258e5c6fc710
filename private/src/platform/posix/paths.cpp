// The paths the system knows: current directory, executable and application-data folder.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>

#include "native_path.h"
#include "platform/paths.h"

namespace {

#ifndef NEB_BUILD_STORE
// An environment variable that is set and not empty.
const char* EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}
#endif

}  // namespace

namespace neb {

neb_wstring NEB_STDCALL neb_get_current_path() {
    char path[PATH_MAX];
    if (!getcwd(path, sizeof path)) return neb_wstring();
    return native::FromNativeName(path);
}

neb_wstring NEB_STDCALL neb_get_process_path() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return neb_wstring();
    path[length] = '\0';
    return native::FromNativeName(path);
}

}  // namespace neb

// The Store edition takes the application's local folder instead (winrt/paths_winrt.cpp).
#ifndef NEB_BUILD_STORE
NEB_EXTERN_C_BEGIN

bool neb_get_application_data_path(wchar_t* buffer, uint32_t size) {
    if (!buffer) return false;
    neb::neb_wstring path;
    if (const char* appData = EnvironmentValue("APPDATA")) {
        path = neb::native::FromNativeName(appData);
    } else if (const char* dataHome = EnvironmentValue("XDG_DATA_HOME")) {
        path = neb::native::FromNativeName(dataHome);
    } else if (const char* home = EnvironmentValue("HOME")) {
        path = neb::native::FromNativeName(home) + L"/.local/share";
    } else {
        return false;
    }
    path += L"/ZRV/";
    if (size < path.size() + 1) return false;
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

NEB_EXTERN_C_END
#endif  // NEB_BUILD_STORE
