#pragma once
// The cross-process part of a named mutex: the mutex's whole state lives in a small file per name
// in the lock folder, mapped by every process that holds a handle of the name, so that the
// threads of every process meet in one state and one line. Internal to the mutex handles.
//
// The file holds the owner thread (its system-wide thread id and the slot of its process), the
// recursion, the abandonment mark and the line of waiting threads, under a process-shared robust
// pthread mutex (a process that dies holding it leaves it to the next locker), and a change count
// that waiters sleep on as a futex until the next change. Open-file-description locks on bytes of
// the same file say who is alive:
//
//   byte 0      every process with a handle holds a shared lock: the name exists while one does;
//   byte 2      the gate: held exclusively for a moment while a handle is made or the last one goes,
//               so that finding, creating, replacing and removing the file never race;
//   bytes 16..  one byte per process slot: a process that maps the file holds its slot's byte
//               exclusively, so that a dead process (its locks dropped by the kernel, SIGKILL
//               included) is told from a live one, and its owner and waiters are let go.
//
// A new name is made under a file of its own that nobody can open yet, with its state (and, when
// asked, its creator's ownership) written, and only then linked under the name: no thread or
// process can open a name before its creator owns it. A file whose holders have all died counts
// as absent and is replaced the same way, never written over while a stale mapping may read it.
// The last handle to go removes the file.
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/allocator.h"

namespace neb::posix {

struct SharedMutexState;

class NamedLock {
public:
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    // Gives up a handle still counted, unmaps the state and closes the file, which gives up the
    // process's slot.
    ~NamedLock();

    // The mutex of name: made, owned by the calling thread when own (*created then true), or the
    // existing one of some process (*created false, and own has no effect). Null for a name that
    // cannot be a lock file, a folder that cannot be used, or when every process slot is taken.
    static std::shared_ptr<NamedLock> Create(const wchar_t* name, bool own, bool* created);
    // The mutex of name only when some process holds a handle of it; else null.
    static std::shared_ptr<NamedLock> Open(const wchar_t* name);

    // As neb_wait_for_mutex and neb_release_mutex, for the calling thread; *again when the thread
    // owned it already, *ended when the release ended its ownership.
    bool Wait(uint32_t timeoutMs, bool* again);
    bool Release(bool* ended);
    // The calling thread ends: a mutex it still owns is left free and marked abandoned.
    void Abandon();
    // Threads of every process in line for the mutex, not yet handed it.
    uint32_t Waiters();
    // Whether two locks map one file (one process may map a file twice: an owner thread keeps the
    // mapping of a name whose handles it closed, and the name is opened again meanwhile).
    bool SameFile(const NamedLock& other) const { return m_device == other.m_device && m_inode == other.m_inode; }

    // The handles of this process on this file. The file counts the process as a holder of the
    // name (byte 0) while it has some; the last one gone anywhere removes the file. Both are
    // called under the lock of the process's map of names, which guards the count.
    bool AddHandle();  // false when none is left: the name must be made or opened anew
    void DropHandle();

    // The name's lock-file path: the lock folder (read now: $XDG_RUNTIME_DIR when set, else /tmp)
    // and the name escaped so that it never leaves it. False for a null, empty or unusable name.
    static bool PathFor(const wchar_t* name, neb_string& path);

private:
    NamedLock(int fd, neb_string path, SharedMutexState* state, uint32_t slot, dev_t device, ino_t inode)
        : m_fd(fd), m_path(std::move(path)), m_state(state), m_slot(slot), m_device(device), m_inode(inode) {}
    static std::shared_ptr<NamedLock> Make(const wchar_t* name, bool create, bool own, bool* created);
    static std::shared_ptr<NamedLock> Attach(int fd, neb_string path);
    static std::shared_ptr<NamedLock> MakeNew(const neb_string& path, bool own, bool* raced);

    const int m_fd;
    const neb_string m_path;
    SharedMutexState* const m_state;
    const uint32_t m_slot;
    const dev_t m_device;
    const ino_t m_inode;
    uint32_t m_handles = 1;  // guarded by the process's map of names (mutex.cpp)
};

}  // namespace neb::posix
