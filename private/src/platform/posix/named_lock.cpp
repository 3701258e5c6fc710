// Named mutexes shared by processes; see named_lock.h for the file and what its bytes mean.
#include "posix/named_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
constexpr off_t kGateByte = 2;
constexpr off_t kSlotBase = 16;
constexpr uint32_t kSlots = 256;      // processes that can map one name at once
constexpr uint32_t kLineSize = 256;   // threads that can stand in its line at once
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kMagic = 0x4D4E4542;  // "BENM"
constexpr size_t kMaxFileName = 255;
constexpr char kPrefix[] = "neb-mutex-";
// How often a waiter looks whether the owner's process is still alive: a process that dies sends
// no signal, and the kernel only drops its locks.
constexpr long kLivenessPollMs = 20;

}  // namespace

// A thread waiting in line: its ticket orders the line (0: the entry is empty).
struct LineEntry {
    uint64_t ticket;
    pid_t thread;
    uint32_t slot;
    uint32_t handed;  // 1: the mutex was handed to it and it has not taken note yet
    uint32_t unused;
};

struct SharedMutexState {
    uint32_t magic;  // written last at creation, before the file gets its name
    uint32_t size;
    pthread_mutex_t guard;      // process-shared and robust: guards everything below but changes
    // Counts the changes that waiters look for: read under the guard, waited on as a futex after
    // letting go of it. (A process-shared condition variable would not do: a waiter killed in its
    // wait leaves it counted there, and the next broadcast would wait for it for good.)
    uint32_t changes;
    pid_t owner;                // system-wide thread id, 0 when nobody owns it
    uint32_t ownerSlot;         // the owner's process slot
    uint32_t recursion;
    uint32_t abandoned;         // 1: its owner thread ended owning it, and no wait has said so yet
    uint64_t nextTicket;
    LineEntry line[kLineSize];
};

namespace {

pid_t CallingThread() { return gettid(); }

// One open-file-description lock request on one byte. Such locks belong to the open file, not
// to the process, so two files of one process exclude each other as two processes do.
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

// Whether fd is still the file that path names: it may have been removed by the last handle of
// the name, or replaced, between our opening and our taking the gate.
bool StillNamed(int fd, const neb_string& path) {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool IsPlain(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-';
}

// Holds the state's guard. A process that died holding it leaves it to the next locker
// (EOWNERDEAD): every change is written so that a half-made one names only the dead process's
// slot, which the waiters' look at the living then clears, so the state is marked consistent again.
class Guard {
public:
    explicit Guard(SharedMutexState& s) : m_s(s) { Lock(); }
    ~Guard() {
        if (m_held) pthread_mutex_unlock(&m_s.guard);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    explicit operator bool() const { return m_held; }

    // Waits for the next change until the monotonic time until; the guard is held again either way.
    void WaitUntil(const timespec& until) {
        const uint32_t seen = __atomic_load_n(&m_s.changes, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&m_s.guard);
        // Returns at once when a change came between the unlock and the wait.
        syscall(SYS_futex, &m_s.changes, FUTEX_WAIT_BITSET, seen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
        Lock();
    }

private:
    void Lock() {
        const int r = pthread_mutex_lock(&m_s.guard);
        if (r == EOWNERDEAD) pthread_mutex_consistent(&m_s.guard);
        m_held = r == 0 || r == EOWNERDEAD;
    }

    SharedMutexState& m_s;
    bool m_held = false;
};

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec After(timespec t, uint64_t ms) {
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// What the state's holders do under its guard.
class State {
public:
    State(SharedMutexState& s, int fd, uint32_t slot) : m_s(s), m_fd(fd), m_slot(slot) {}

    bool Alive(uint32_t slot) const {
        return slot == m_slot || (slot < kSlots && HeldElsewhere(m_fd, kSlotBase + slot));
    }

    // Lets go of the owner and the waiters of processes that have died. A dead owner leaves the
    // mutex free without an abandonment: its process is gone, and with it whatever the mutex kept
    // out of reach for it.
    void ForgetTheDead() {
        Forget([this](uint32_t slot) { return !Alive(slot); });
    }

    // A slot just taken by this process: whatever still names it was left by a process gone.
    void ForgetSlot(uint32_t slot) {
        Forget([slot](uint32_t named) { return named == slot; });
    }

    // After a change: a free mutex that is not marked abandoned goes to the first thread in line, if
    // any, and every waiter of every process looks again.
    void Changed() {
        if (m_s.owner == 0 && !m_s.abandoned) {
            LineEntry* first = nullptr;
            for (LineEntry& e : m_s.line)
                if (e.ticket != 0 && !e.handed && (!first || e.ticket < first->ticket)) first = &e;
            if (first) {
                m_s.ownerSlot = first->slot;
                m_s.recursion = 1;
                m_s.owner = first->thread;
                first->handed = 1;
            }
        }
        __atomic_fetch_add(&m_s.changes, 1, __ATOMIC_SEQ_CST);
        syscall(SYS_futex, &m_s.changes, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    }

    void Take(pid_t me) {
        m_s.ownerSlot = m_slot;
        m_s.recursion = 1;
        m_s.owner = me;
    }

    // A place in line, or null when the line is full (the thread then waits outside it, and takes
    // the mutex only when it finds it free).
    LineEntry* Join(pid_t me) {
        for (LineEntry& e : m_s.line) {
            if (e.ticket != 0) continue;
            e.thread = me;
            e.slot = m_slot;
            e.handed = 0;
            e.ticket = ++m_s.nextTicket;  // last: an entry names a live slot once it counts
            return &e;
        }
        return nullptr;
    }

    uint32_t Waiting() const {
        uint32_t count = 0;
        for (const LineEntry& e : m_s.line)
            if (e.ticket != 0 && !e.handed) ++count;
        return count;
    }

private:
    // Lets go of the owner and the waiters whose process slot is gone(slot).
    template <class Gone>
    void Forget(Gone gone) {
        bool changed = false;
        if (m_s.owner != 0 && gone(m_s.ownerSlot)) {
            m_s.owner = 0;
            m_s.recursion = 0;
            changed = true;
        }
        for (LineEntry& e : m_s.line) {
            if (e.ticket != 0 && gone(e.slot)) {
                e.ticket = 0;
                changed = true;
            }
        }
        if (changed) Changed();
    }

    SharedMutexState& m_s;
    const int m_fd;
    const uint32_t m_slot;
};

// A slot of this process in the file: the first byte of the slot range that no other open file
// holds. kNoSlot when all are taken.
uint32_t TakeSlot(int fd) {
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        if (SetLock(fd, F_WRLCK, kSlotBase + slot, false)) return slot;
    return kNoSlot;
}

SharedMutexState* Map(int fd) {
    void* p = mmap(nullptr, sizeof(SharedMutexState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedMutexState*>(p);
}

void Unmap(SharedMutexState* s) { munmap(s, sizeof(SharedMutexState)); }

bool InitialiseState(SharedMutexState& s) {
    pthread_mutexattr_t ma;
    if (pthread_mutexattr_init(&ma) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(&s.guard, &ma) == 0;
    pthread_mutexattr_destroy(&ma);
    if (!ok) return false;
    s.size = sizeof(SharedMutexState);
    s.magic = kMagic;
    return true;
}

// A file of the lock folder that no name leads to: with O_TMPFILE where the file system has it,
// else under a name no escaped mutex name can have ('.' is always escaped), removed again once the
// file is linked under its real name or given up.
int OpenUnnamed(const neb_string& path, neb_string& temporary) {
    const neb_string folder = path.substr(0, path.rfind('/') + 1);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    static std::atomic<uint32_t> counter{0};
    char file[64];
    std::snprintf(file, sizeof file, "neb-mutex.%ld.%u", static_cast<long>(getpid()), counter.fetch_add(1));
    temporary = folder + file;
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) temporary.clear();
    return fd;
}

// Links the unnamed file fd under path; false with errno EEXIST when another file got there first.
bool LinkUnder(int fd, const neb_string& temporary, const neb_string& path) {
    if (!temporary.empty()) {
        const bool linked = link(temporary.c_str(), path.c_str()) == 0;
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return linked;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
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

std::shared_ptr<NamedLock> NamedLock::Create(const wchar_t* name, bool own, bool* created) {
    return Make(name, true, own, created);
}

std::shared_ptr<NamedLock> NamedLock::Open(const wchar_t* name) { return Make(name, false, false, nullptr); }

std::shared_ptr<NamedLock> NamedLock::Make(const wchar_t* name, bool create, bool own, bool* created) {
    neb_string path;
    if (!PathFor(name, path)) return nullptr;
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT || !create) return nullptr;
            bool raced = false;
            std::shared_ptr<NamedLock> made = MakeNew(path, own, &raced);
            if (raced) continue;  // another process made the name first: open that one
            if (made && created) *created = true;
            return made;
        }
        if (!SetLock(fd, F_WRLCK, kGateByte, true)) {
            close(fd);
            return nullptr;
        }
        if (!StillNamed(fd, path)) {
            close(fd);  // removed or replaced meanwhile: look again
            continue;
        }
        if (HeldElsewhere(fd, kHandleByte)) {
            std::shared_ptr<NamedLock> opened = Attach(fd, path);  // closes fd when it fails
            if (opened && created) *created = false;
            return opened;
        }
        // Nobody holds a handle: the file was left by processes that died, and the name is absent.
        // It is removed under its gate, so whoever waits for that gate looks again and finds the
        // new file (or none); the file itself is never written over, as a stale mapping may read it.
        if (!create) {
            close(fd);
            return nullptr;
        }
        unlink(path.c_str());
        close(fd);
    }
}

// Maps the file of a name that some process holds, under its gate (held through fd, and let go
// here), and takes a slot and a handle for this process.
std::shared_ptr<NamedLock> NamedLock::Attach(int fd, neb_string path) {
    struct stat st;
    SharedMutexState* s = nullptr;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(SharedMutexState)) s = Map(fd);
    if (!s || s->magic != kMagic || s->size != sizeof(SharedMutexState)) {
        if (s) Unmap(s);
        close(fd);  // another program's file, or one of another layout: not ours to use
        return nullptr;
    }
    const uint32_t slot = TakeSlot(fd);
    if (slot == kNoSlot || !SetLock(fd, F_RDLCK, kHandleByte, false)) {
        Unmap(s);
        close(fd);
        return nullptr;
    }
    {
        Guard guard(*s);
        if (guard) State(*s, fd, slot).ForgetSlot(slot);
    }
    SetLock(fd, F_UNLCK, kGateByte, false);
    std::shared_ptr<NamedLock> lock(new (std::nothrow) NamedLock(fd, std::move(path), s, slot, st.st_dev, st.st_ino));
    if (!lock) {
        Unmap(s);
        close(fd);
    }
    return lock;
}

// A new file for the name at path, with its state made (owned by the calling thread when own) before
// it gets the name. *raced when another file got the name first.
std::shared_ptr<NamedLock> NamedLock::MakeNew(const neb_string& path, bool own, bool* raced) {
    neb_string temporary;
    const int fd = OpenUnnamed(path, temporary);
    if (fd < 0) return nullptr;
    SharedMutexState* s = nullptr;
    struct stat st;
    bool ok = ftruncate(fd, sizeof(SharedMutexState)) == 0 && fstat(fd, &st) == 0 && (s = Map(fd)) != nullptr &&
              InitialiseState(*s) && SetLock(fd, F_WRLCK, kSlotBase, false) && SetLock(fd, F_RDLCK, kHandleByte, false);
    if (ok && own) State(*s, fd, 0).Take(CallingThread());
    if (ok && !LinkUnder(fd, temporary, path)) {
        *raced = errno == EEXIST;
        ok = false;
    } else if (!ok && !temporary.empty()) {
        unlink(temporary.c_str());
    }
    std::shared_ptr<NamedLock> lock;
    if (ok) lock.reset(new (std::nothrow) NamedLock(fd, path, s, 0, st.st_dev, st.st_ino));
    if (!lock) {
        // A file that got the name but no lock object: it goes again under its gate.
        if (ok && SetLock(fd, F_WRLCK, kGateByte, true) && StillNamed(fd, path)) unlink(path.c_str());
        if (s) Unmap(s);
        close(fd);
    }
    return lock;
}

NamedLock::~NamedLock() {
    // A lock used without the process's map of names (the kernel programs' build tools) still has
    // its handle: no other thread can reach it now.
    if (m_handles > 0) DropHandle();
    Unmap(m_state);
    close(m_fd);
}

bool NamedLock::AddHandle() {
    if (m_handles == 0 || m_handles == UINT32_MAX) return false;
    ++m_handles;
    return true;
}

void NamedLock::DropHandle() {
    if (m_handles == 0 || --m_handles > 0) return;
    // The last handle of the name anywhere removes the file under the gate, so that nobody opens
    // it in between. The mapping stays for a thread of this process that still owns the mutex.
    if (SetLock(m_fd, F_WRLCK, kGateByte, true)) {
        if (SetLock(m_fd, F_WRLCK, kHandleByte, false) && StillNamed(m_fd, m_path)) unlink(m_path.c_str());
        SetLock(m_fd, F_UNLCK, kHandleByte, false);
        SetLock(m_fd, F_UNLCK, kGateByte, false);
    } else {
        SetLock(m_fd, F_UNLCK, kHandleByte, false);
    }
}

bool NamedLock::Wait(uint32_t timeoutMs, bool* again) {
    const pid_t me = CallingThread();
    *again = false;
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot);
    Guard guard(s);
    if (!guard) return false;
    if (s.owner == me) {
        if (s.recursion == UINT32_MAX) return false;
        ++s.recursion;
        *again = true;
        return true;
    }
    if (s.owner != 0) state.ForgetTheDead();
    LineEntry* entry = nullptr;
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const timespec deadline = After(Now(), forever ? 0 : timeoutMs);
    // The living are looked at once a poll, not at every change: a change wakes every waiter of
    // every process, and each look asks the kernel once for every place in line.
    timespec nextLook = After(Now(), kLivenessPollMs);
    for (;;) {
        if (entry && (entry->handed || s.owner == me)) {
            entry->ticket = 0;
            return true;  // handed on by a releaser (which may have died before it marked the entry)
        }
        if (s.owner == 0) {
            if (entry) entry->ticket = 0;
            if (s.abandoned) {
                // Said once, to whichever wait comes first; the mutex stays free for the next.
                s.abandoned = 0;
                state.Changed();
                return false;
            }
            state.Take(me);
            return true;
        }
        const timespec now = Now();
        if (!forever && !Before(now, deadline)) {
            if (entry) entry->ticket = 0;
            return false;
        }
        if (!entry) entry = state.Join(me);
        guard.WaitUntil(!forever && Before(deadline, nextLook) ? deadline : nextLook);
        if (!guard) return false;  // the guard is lost for good: nothing can be decided any more
        if (!Before(Now(), nextLook)) {
            if (!(entry && entry->handed) && s.owner != 0) state.ForgetTheDead();
            nextLook = After(Now(), kLivenessPollMs);
        }
    }
}

bool NamedLock::Release(bool* ended) {
    SharedMutexState& s = *m_state;
    Guard guard(s);
    *ended = false;
    if (!guard || s.owner != CallingThread() || s.recursion == 0) return false;
    if (--s.recursion == 0) {
        *ended = true;
        s.owner = 0;
        State(s, m_fd, m_slot).Changed();
    }
    return true;
}

void NamedLock::Abandon() {
    SharedMutexState& s = *m_state;
    Guard guard(s);
    if (!guard || s.owner != CallingThread() || s.recursion == 0) return;
    s.recursion = 0;
    s.owner = 0;
    s.abandoned = 1;
    State(s, m_fd, m_slot).Changed();
}

uint32_t NamedLock::Waiters() {
    Guard guard(*m_state);
    return guard ? State(*m_state, m_fd, m_slot).Waiting() : 0;
}

}  // namespace neb::posix
