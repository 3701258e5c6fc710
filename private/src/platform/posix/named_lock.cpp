// Lock files of named mutexes; see named_lock.h for the three bytes and what they mean.
#include "posix/named_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <utility>

#include "utf_codec.h"

namespace neb::posix {

namespace {

constexpr off_t kHandleByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kGateByte = 2;
constexpr size_t kMaxFileName = 255;
constexpr char kPrefix[] = "neb-mutex-";

// One open-file-description lock request on one byte. Such locks belong to the open file, not
// to the process, so two handles of one process exclude each other as two processes do.
bool SetLock(int fd, short type, off_t byte, bool wait) {
    struct flock request = {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when another open file holds a lock on byte that conflicts with an exclusive one.
bool HeldElsewhere(int fd, off_t byte) {
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &request) != 0) return true;  // unknown: never take it as free
    return request.l_type != F_UNLCK;
}

// Whether fd is still the file that path names: the last handle of a name may have removed it
// between our opening and our taking the gate.
bool StillNamed(int fd, const neb_string& path) {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool IsPlain(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-';
}

}  // namespace

bool NamedLock::PathFor(const wchar_t* name, neb_string& path) {
    if (!name || name[0] == L'\0') return false;
    // Letters, digits, '_' and '-' stand as they are; every other character, '/', '\' and '.'
    // included, becomes "%XX" per byte of its UTF-8 form, so that no name reaches outside the
    // folder or meets another name's file.
    neb_string file(kPrefix);
    for (const wchar_t* p = name; *p; ++p) {
        if (IsPlain(*p)) {
            file.push_back(static_cast<char>(*p));
            continue;
        }
        neb_string bytes;
        if (!utf::EncodeUtf8(p, 1, bytes, true)) return false;
        for (unsigned char b : bytes) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", b);
            file += escaped;
        }
        if (file.size() > kMaxFileName) return false;
    }
    if (file.size() > kMaxFileName) return false;
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (!folder || folder[0] != '/') folder = "/tmp";
    path = folder;
    if (path.back() != '/') path.push_back('/');
    path += file;
    return true;
}

NamedLock* NamedLock::Create(const wchar_t* name, bool* created) { return Make(name, true, created); }

NamedLock* NamedLock::Open(const wchar_t* name) { return Make(name, false, nullptr); }

NamedLock* NamedLock::Make(const wchar_t* name, bool create, bool* created) {
    neb_string path;
    if (!PathFor(name, path)) return nullptr;
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return nullptr;
        if (!SetLock(fd, F_WRLCK, kGateByte, true)) {
            close(fd);
            return nullptr;
        }
        if (!StillNamed(fd, path)) {
            // Removed by the last handle of the name meanwhile: start over on the current file.
            close(fd);
            if (!create) return nullptr;
            continue;
        }
        const bool existed = HeldElsewhere(fd, kHandleByte);
        if ((!existed && !create) || !SetLock(fd, F_RDLCK, kHandleByte, false)) {
            close(fd);  // drops the gate too
            return nullptr;
        }
        SetLock(fd, F_UNLCK, kGateByte, false);
        auto* lock = new (std::nothrow) NamedLock(fd, std::move(path));
        if (!lock) {
            close(fd);
            return nullptr;
        }
        if (created) *created = !existed;
        return lock;
    }
}

NamedLock::~NamedLock() {
    // The last handle removes the file under the gate, so that nobody opens it in between.
    if (SetLock(m_fd, F_WRLCK, kGateByte, true) && SetLock(m_fd, F_WRLCK, kHandleByte, false))
        unlink(m_path.c_str());
    close(m_fd);
}

bool NamedLock::TryOwn() { return SetLock(m_fd, F_WRLCK, kOwnerByte, false); }

void NamedLock::Disown() { SetLock(m_fd, F_UNLCK, kOwnerByte, false); }

}  // namespace neb::posix
