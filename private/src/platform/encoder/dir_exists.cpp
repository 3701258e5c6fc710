// The folder test that only the encoder library's edition offers.
#include <sys/stat.h>

#include "platform/files.h"

namespace neb {

bool neb_dir_exists(const neb_wstring& path) {
    // One trailing separator is dropped, so that "folder/" answers as "folder"; the root keeps
    // its only character, or it would become the empty path.
    neb_wstring folder = path;
    if (folder.size() > 1 && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
    struct stat status {};
    return !folder.empty() && neb_file_stat(folder, &status) && S_ISDIR(status.st_mode);
}

}  // namespace neb
