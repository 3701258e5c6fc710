// Shared libraries over the dynamic loader.
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "native_path.h"

namespace neb {
namespace module {

void* Load(const neb_wstring& path) {
    neb_string nativePath;
    if (path.empty() || !native::ToNativePath(path, nativePath)) return nullptr;
    return LoadNative(nativePath);
}

void* LoadNative(const neb_string& path) {
    if (path.empty()) return nullptr;
    // A path with a slash must name a regular file (links are followed); a bare name skips this
    // test, since dlopen looks it up in its search path.
    if (path.find('/') != neb_string::npos) {
        struct stat status;
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* module, const char* name) {
    // A null handle would equal glibc's RTLD_DEFAULT and search the whole process.
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

neb_wstring FileName(void* module) {
    struct link_map* map = nullptr;
    if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return neb_wstring();
    return native::FromNativeName(map->l_name);
}

void Unload(void* module) {
    // dlclose drops one reference, so each successful load needs its own unload.
    if (module) dlclose(module);
}

}  // namespace module
}  // namespace neb
