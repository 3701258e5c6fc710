#pragma once
// The cross-process part of a named mutex: one lock file per name in the lock folder, with
// open-file-description locks on three bytes of it. Internal to the mutex handles.
//
//   byte 0  every handle holds a shared lock: the name exists while some process holds one;
//   byte 1  ownership: an exclusive lock;
//   byte 2  the gate: held exclusively for a moment while a handle is made or the last one goes,
//           so that finding, creating and removing the file never race.
//
// The kernel drops every lock of a process that dies, SIGKILL included, so a dead holder's
// handle and ownership go with it. The lock file is removed by the last handle to go; a file left
// behind by a killed process holds no lock and counts as absent.
#include <cstdint>

#include "platform/allocator.h"

namespace neb::posix {

class NamedLock {
public:
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    // Closes the handle; the last handle of the name removes the lock file. Ownership still held
    // through this object ends with it.
    ~NamedLock();

    // The handle for name: made, or the existing one when some process holds it (*created then
    // false). Null for a name that cannot be a lock file or when the folder cannot be used.
    static NamedLock* Create(const wchar_t* name, bool* created);
    // The handle for name only when some process holds one already; else null.
    static NamedLock* Open(const wchar_t* name);

    // Takes ownership across processes; false when another process holds it.
    bool TryOwn();
    void Disown();

    // The name's lock-file path: the lock folder (read now: $XDG_RUNTIME_DIR when set, else /tmp)
    // and the name escaped so that it never leaves it. False for a null, empty or unusable name.
    static bool PathFor(const wchar_t* name, neb_string& path);

private:
    NamedLock(int fd, neb_string path) : m_fd(fd), m_path(std::move(path)) {}
    static NamedLock* Make(const wchar_t* name, bool create, bool* created);

    int m_fd;
    neb_string m_path;
};

}  // namespace neb::posix
