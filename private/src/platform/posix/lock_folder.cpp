// The user's own folder for what the kit's processes share through files; see lock_folder.h.
#include "posix/lock_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace neb::posix {

namespace {

// The folder at path (or name in the folder at) opened without following a link at its end, when
// it is a folder of this user's that nobody else may write (exactly mode 0700 when exact); else -1
// with why saying so.
int OpenOwnFolder(int at, const std::string& path, const char* name, bool exact, std::string& why) {
    const int folder = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        why = "the lock folder " + path + " cannot be opened as a folder (" + std::strerror(errno) + ")";
        return -1;
    }
    struct stat st;
    const bool own = fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                     (exact ? (st.st_mode & 07777) == 0700 : (st.st_mode & 022) == 0);
    if (own) return folder;
    close(folder);
    why = "the lock folder " + path + " is not a folder of this user's " +
          (exact ? "with mode 0700" : "that only the user can write") + ": not used";
    return -1;
}

// The folder name made in at (mode 0700 exactly, whatever the process's mask took) when absent,
// then opened and checked.
int MakeOwnFolder(int at, const std::string& path, const char* name, std::string& why) {
    const bool made = mkdirat(at, name, 0700) == 0;
    if (!made && errno != EEXIST) {
        why = "the lock folder " + path + " cannot be made (" + std::strerror(errno) + ")";
        return -1;
    }
    const int folder = OpenOwnFolder(at, path, name, !made, why);
    // A folder just made gets its mode exactly: only its maker can have it, and it is checked
    // again, exactly, at every later use.
    if (folder >= 0 && made && fchmod(folder, 0700) != 0) {
        close(folder);
        why = "the lock folder " + path + " cannot be given mode 0700 (" + std::strerror(errno) + ")";
        return -1;
    }
    return folder;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// ".neb-<uid>" in the user's home folder, which must be the user's (or root's, for a system
// account) and writable by nobody else, so that nobody else can replace the folder in it.
int OpenHomeFolder(std::string& path, std::string& why) {
    const std::string home = HomeFolder();
    if (home.empty()) {
        why = "no home folder is known for this user";
        return -1;
    }
    const int at = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (at < 0 || fstat(at, &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
        why = "the home folder " + home + " is not a folder of this user's that only the user can write";
        if (at >= 0) close(at);
        return -1;
    }
    const std::string name = ".neb-" + std::to_string(static_cast<unsigned long>(geteuid()));
    path = home;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/" + name;
    const int folder = MakeOwnFolder(at, path, name.c_str(), why);
    close(at);
    return folder;
}

}  // namespace

int OpenLockFolder(std::string& path, std::string& why) {
    std::string ignored;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const int folder = OpenOwnFolder(AT_FDCWD, runtime, runtime, false, ignored);
        if (folder >= 0) {
            path = runtime;
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            return folder;
        }
    }
    path = "/tmp/neb-" + std::to_string(static_cast<unsigned long>(geteuid()));
    std::string tmpWhy;
    int folder = MakeOwnFolder(AT_FDCWD, path, path.c_str(), tmpWhy);
    if (folder >= 0) return folder;
    std::string homeWhy;
    folder = OpenHomeFolder(path, homeWhy);
    if (folder < 0) why = tmpWhy + ", and " + homeWhy;
    return folder;
}

}  // namespace neb::posix
