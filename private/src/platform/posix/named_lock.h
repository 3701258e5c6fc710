#pragma once
// The cross-process part of a named mutex: the mutex's whole state lives in a small file per name
// in the lock folder, mapped by every process that holds a handle of the name, so that the
// threads of every process meet in one state and one line. Internal to the mutex handles.
//
// The lock folder is the user's own (lock_folder.h): processes of two users never share a named
// mutex, and no other user can hold, cut or plant one. A lock file in it is opened without
// following a link, and only the user's own plain file is used; one that some process holds must
// also be one that nobody else can open, while one that nobody holds, whatever its mode or
// contents, is made anew like a file left by dead processes.
//
// The file holds the owner thread and the line of waiting threads, the recursion and the
// abandonment mark, a change count that waiters sleep on as a futex until the next change, and the
// guard: a word that lets one thread of one process at a time into the state, and names the
// process slot it was taken through (and no claim: a claim grows at every open, and in a few bits
// it would come to read as a flag, or as a dead holder's). Its waiters sleep on it as a futex,
// and the holder hands it to the one it wakes as it lets go; a holder whose process has died (its
// slot let go) leaves it to the first waiter that looks, since a death wakes nobody, and the next
// process to take its slot takes it over before it uses the slot for anything else.
// Open-file-description locks on bytes of the same file say who is alive and who makes or removes
// the file; the kernel drops them when the process dies, and they name no thread, so they hold
// across PID namespaces whatever numbers the threads have:
//
//   byte 0      every process with a handle holds a shared lock: the name exists while one does;
//   byte 2      the gate: held exclusively for a moment while a handle is made or the last one goes,
//               so that finding, creating, replacing and removing the file never race;
//   bytes 16..  one byte per process slot: a process that maps the file holds its slot's byte
//               exclusively, so that a dead process (its locks dropped by the kernel, SIGKILL
//               included) is told from a live one, and its owner, waiters and guard are let go.
//               Each claim of a slot gets a new number, so a place of a process gone never passes
//               for one of the process that took the slot next.
//
// A thread is known by its PID namespace, its thread number there and its start time, and each of
// its places (the owner, a place in line) also names the process slot it was taken through and the
// claim of that slot then: a thread counts as the owner only while the owner's place is alive too,
// since numbers come back, within one clock tick of the start time as well.
//
// A live process that holds the guard or the gate a while (stopped, in a debugger) only delays the
// others: a wait keeps its own time-out and a wait without one outlives the stall, a release and an
// abandonment complete once it lets go, nothing is marked unusable, and a wait that ends without
// the mutex leaves no place in line. The owner's recursion needs no guard: nobody else changes a
// living owner's recursion. No gate or guard is waited for under the process's lock that fork()
// takes, so another name's open and a fork never wait for a stalled name. No call here is a
// cancellation point (the system the kit was written for cancels no wait): a thread cancelled in
// one finishes it, and is cancelled at its next cancellation point after it, leaving no turn
// taken and no place in line. The mutex handles hold cancellation off for their whole calls and
// give a thread of the asynchronous type its cancellation back as the call returns.
//
// A new name is made under a file of its own that nobody can open yet, with its state (and, when
// asked, its creator's ownership) written, and only then linked under the name: no thread or
// process can open a name before its creator owns it. A file whose holders have all died counts
// as absent and is replaced the same way, never written over while a stale mapping may read it.
// The last handle to go removes the file.
//
// A process made by fork() holds none of its parent's named mutexes, as on the system the kit was
// written for, where a handle is never shared by a fork: the child drops every lock it inherited
// at once, without touching the parent's locks (it closes its copies of the files, which stay open
// and locked in the parent, and unmaps them). A handle it inherited then fails every call, and it
// may open or create the name anew, as a process of its own.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/allocator.h"

namespace neb::posix {

struct SharedMutexState;

class NamedLock {
public:
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    // Gives up the handles still counted, unmaps the state and closes the file, which gives up the
    // process's slot.
    ~NamedLock();

    // The process's mapping of the mutex of name, with a handle of this process counted on it,
    // shared by every handle of the name in this process: made when the name is absent (create),
    // owned by the calling thread then when own (*created true), or the existing one (*created
    // false, and own has no effect). Null, with Why() saying why, for a name that cannot be a lock
    // file, a lock folder or file that cannot be used, or when every process slot is taken.
    static std::shared_ptr<NamedLock> Get(const wchar_t* name, bool create, bool own, bool* created);
    // A handle of this process on the mapping is closed; the last one anywhere removes the file.
    // The mapping stays for a thread of this process that still owns the mutex.
    void Put();

    // A mapping of its own, outside the process's handles (the kernel programs' build tools), with
    // one handle that its destructor gives up: as Get with create.
    static std::shared_ptr<NamedLock> Create(const wchar_t* name, bool own, bool* created);

    // As neb_wait_for_mutex and neb_release_mutex, for the calling thread; *again when the thread
    // owned it already, *ended when the release ended its ownership. A wait through a handle that a
    // fork left a child says so in Why().
    bool Wait(uint32_t timeoutMs, bool* again);
    bool Release(bool* ended);
    // For a thread that owns the mutex through this file already, as its caller knows (it was
    // told so, and has not released it since): one more level of its recursion, or one level less
    // of several (false when one is left, which Release ends). Answered without the guard, whatever
    // another process does: nobody else changes a living owner's recursion.
    bool WaitAgain();
    bool ReleaseLevel();
    // The calling thread ends: a mutex it still owns is left free and marked abandoned.
    void Abandon();
    // Threads of every process in line for the mutex, not yet handed it.
    uint32_t Waiters();
    // Runs inside while holding the state's guard (tests stop a process there); false when the
    // lock is a fork's leftover.
    bool InsideGuard(const std::function<void()>& inside);
    // The guard's word in this process's mapping, which its waiters sleep on (tests look for them
    // there); null for a fork's leftover.
    const void* GuardWord() const;
    // Whether two locks map one file (one process may map a file twice: an owner thread keeps the
    // mapping of a name whose handles it closed, and the name is opened again meanwhile).
    // A mapping that a fork left a child maps nothing for it.
    bool SameFile(const NamedLock& other) const {
        return Usable() && other.Usable() && m_device == other.m_device && m_inode == other.m_inode;
    }

    // The name's lock-file path: the lock folder that the environment gives now (the one under
    // /tmp is made when it is that one and is missing) and the name escaped so that it never
    // leaves it. False for a null, empty or unusable name.
    static bool PathFor(const wchar_t* name, neb_string& path);

    // Why the calling thread's last Get, Create or Wait failed (empty when nothing was wrong with
    // the folder or the file: a name that is absent, a wait that timed out).
    static const char* Why();

    // How long the last handle's close waits for the gate before it leaves the file for the next
    // maker of the name to replace: far longer than any holder keeps it. Tests shorten it.
    static std::chrono::milliseconds Patience();
    static void SetPatience(std::chrono::milliseconds patience);
    // The claim that this process takes slot 0 of a name it makes with, and how far past the last
    // claim each open of a name by this process draws its own: 1 and 1. Tests reach the claims of
    // millions of opens in a few.
    static void SetClaims(uint64_t first, uint64_t step);

private:
    NamedLock(int folder, int fd, neb_string path, neb_string file, SharedMutexState* state, uint32_t slot,
              uint64_t claim, dev_t device, ino_t inode);
    // The name's lock file in its folder, the folder open and checked; false, with Why(), when
    // the name cannot be a lock file's or the folder cannot be used.
    struct Place {
        int folder = -1;
        neb_string path;
        neb_string file;
    };
    static bool Locate(const wchar_t* name, Place& place);
    // Takes the place's folder: kept by the lock made, else closed. Waits for the name's gate and
    // guard, so never under the process's lock.
    static std::shared_ptr<NamedLock> Make(Place& place, bool create, bool own, bool* created);
    static std::shared_ptr<NamedLock> Attach(int folder, int fd, neb_string path, neb_string file);
    static std::shared_ptr<NamedLock> MakeNew(int folder, const neb_string& path, const neb_string& file, bool own,
                                              bool* raced);
    static std::shared_ptr<NamedLock> MakeNewIn(int folder, const neb_string& path, const neb_string& file, bool own,
                                                bool unnamed, bool* raced, bool* unlinkable);
    // Whether the calling process still has the file: false once a fork made this a child's copy.
    bool Usable() const;
    // Under the process's lock: a handle of this process on this file. The file counts the process
    // as a holder of the name (byte 0) while it has some; the last one gone anywhere removes the
    // file under the gate (Put). False when none is left, or the file is a fork's leftover: open or
    // make it anew.
    bool AddHandle();
    // A fork made this process a child: drops the file, the mapping and the handles, leaving the
    // parent's locks as they are.
    void Detach();
    friend class NamedLocks;

    int m_folder;  // the lock folder, kept open: the file is found, linked and removed through it
    int m_fd;
    const neb_string m_path;
    const neb_string m_file;  // the file's name in the folder
    SharedMutexState* m_state;
    const uint32_t m_slot;
    const uint64_t m_claim;  // this process's claim of m_slot
    const dev_t m_device;
    const ino_t m_inode;
    // One thread of this process at a time takes the guard from a dead holder: the byte lock that
    // keeps the dead holder's slot from a new process meanwhile is the open file's, shared by them.
    std::mutex m_takeover;
    uint32_t m_handles = 1;     // guarded by the process's lock (NamedLocks')
    NamedLock* m_previous = nullptr;  // the process's list of locks, for a fork: NamedLocks' list lock
    NamedLock* m_next = nullptr;
};

}  // namespace neb::posix
