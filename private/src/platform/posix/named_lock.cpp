// Named mutexes shared by processes; see named_lock.h for the folder, the file and what its bytes
// mean.
#include "posix/named_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/test_hooks.h"
#include "posix/retry_interrupted.h"
#include "utf_codec.h"

namespace neb::posix {

namespace {

constexpr off_t kHandleByte = 0;
constexpr off_t kGateByte = 2;
constexpr off_t kSlotBase = 16;
constexpr uint32_t kSlots = 256;      // processes that can map one name at once
constexpr uint32_t kLineSize = 256;   // threads that can stand in its line at once
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kMagic = 0x324D4E42;  // "BNM2": the layout that knows threads across namespaces
constexpr size_t kMaxFileName = 255;
constexpr char kPrefix[] = "neb-mutex-";
constexpr char kTemporaryPrefix[] = "neb-mutex.";  // '.' is always escaped in a name
// How often a waiter looks whether the owner's process is still alive: a process that dies sends
// no signal, and the kernel only drops its locks.
constexpr long kLivenessPollMs = 20;
// The longest single wait for the guard: the bound is kept on the monotonic clock, while a timed
// lock's deadline is on the wall clock, which may jump.
constexpr long kGuardSliceMs = 100;

std::atomic<int64_t> g_patienceMs{5000};

// Why the calling thread's last call failed.
thread_local char t_why[320];

void SetWhy(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetWhy(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_why, sizeof t_why, format, args);
    va_end(args);
}

}  // namespace

// A thread, as no other thread of any process, PID namespace or time is: thread numbers are
// reused once a thread ends and start again in every PID namespace, so the number is taken with
// its namespace and its start time. Where /proc cannot tell those, the thread draws a random
// number in their place (space 0), unique as well but not shared by two copies of this code in
// one process.
struct ThreadKey {
    uint64_t space;    // the PID namespace's inode
    uint64_t started;  // the thread's start, in clock ticks since boot
    uint32_t thread;   // its number in that namespace
    uint32_t unused;
    bool operator==(const ThreadKey& o) const {
        return space == o.space && started == o.started && thread == o.thread;
    }
};

// A thread's place (the owner, or a place in line) with the process slot it took it through and
// that slot's claim then, which tell whether its process is still there.
struct Place {
    ThreadKey thread;
    uint64_t claim;
    uint32_t slot;
    uint32_t unused;
};

// A thread waiting in line: its ticket orders the line (0: the entry is empty).
struct LineEntry {
    uint64_t ticket;
    Place who;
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
    uint32_t owned;             // 1 while owner names the owning thread
    Place owner;
    uint32_t recursion;
    uint32_t abandoned;         // 1: its owner thread ended owning it, and no wait has said so yet
    uint64_t nextTicket;
    uint64_t nextClaim;
    uint64_t slotClaim[kSlots];  // the claim of each slot by the process that took it last
    LineEntry line[kLineSize];
};

namespace {

// ---- the calling thread ------------------------------------------------------------------------

struct Self {
    bool known;
    ThreadKey key;
};
thread_local Self t_self;

// The thread's start time: field 22 of its stat line, counted after the name in parentheses
// (which may hold spaces and parentheses itself).
bool ReadStartTime(uint64_t* started) {
    const int fd = open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t size = native::RetryInterrupted([&] { return read(fd, text, sizeof text - 1); });
    close(fd);
    if (size <= 0) return false;
    text[size] = '\0';
    const char* p = std::strrchr(text, ')');
    if (!p) return false;
    ++p;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0') return false;
        if (field == 22) {
            char* end = nullptr;
            *started = std::strtoull(p, &end, 10);
            return end != p;
        }
        while (*p && *p != ' ') ++p;
    }
    return false;
}

ThreadKey ReadThreadKey() {
    ThreadKey key{};
    key.thread = static_cast<uint32_t>(gettid());
    struct stat space;
    uint64_t started = 0;
    if (stat("/proc/thread-self/ns/pid", &space) == 0 && space.st_ino != 0 && ReadStartTime(&started)) {
        key.space = space.st_ino;
        key.started = started;
        return key;
    }
    uint64_t drawn = 0;
    if (getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof drawn)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        drawn = (static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec)) ^
                (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&t_self);
    }
    key.started = drawn;
    return key;
}

const ThreadKey& CallingThread() {
    if (!t_self.known) {
        t_self.key = ReadThreadKey();
        t_self.known = true;
    }
    return t_self.key;
}

// ---- time --------------------------------------------------------------------------------------

timespec Now(clockid_t clock = CLOCK_MONOTONIC) {
    timespec now{};
    clock_gettime(clock, &now);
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

// Milliseconds from now until t, 0 once it has passed.
uint64_t MsUntil(const timespec& t) {
    const timespec now = Now();
    if (!Before(now, t)) return 0;
    const int64_t ns = (static_cast<int64_t>(t.tv_sec) - now.tv_sec) * 1000000000LL + (t.tv_nsec - now.tv_nsec);
    return static_cast<uint64_t>((ns + 999999) / 1000000);
}

timespec PatienceEnds() { return After(Now(), static_cast<uint64_t>(g_patienceMs.load())); }

// ---- byte locks --------------------------------------------------------------------------------

// One open-file-description lock request on one byte, without waiting. Such locks belong to the
// open file, not to the process, so two files of one process exclude each other as two processes
// do, and a copy of the file that a fork gave a child keeps them only until the last copy closes.
bool SetLock(int fd, short type, off_t byte) {
    struct flock request = {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    return native::RetryInterrupted([&] { return fcntl(fd, F_OFD_SETLK, &request); }) == 0;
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

// The gate, waited for within the patience: it is held for a few calls at a time, so a gate held
// longer belongs to a holder that is stopped or gone astray. (A blocking request has no bound.)
bool TakeGate(int fd) {
    const timespec deadline = PatienceEnds();
    long pauseUs = 50;
    for (;;) {
        if (SetLock(fd, F_WRLCK, kGateByte)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (!Before(Now(), deadline)) {
            errno = ETIMEDOUT;
            return false;
        }
        const timespec pause{0, pauseUs * 1000};
        nanosleep(&pause, nullptr);
        pauseUs = std::min(pauseUs * 2, 2000L);
    }
}

void ReleaseGate(int fd) { SetLock(fd, F_UNLCK, kGateByte); }

// Whether fd is still the file that the folder names file: it may have been removed by the last
// handle of the name, or replaced, between our opening and our taking the gate.
bool StillNamed(int fd, int folder, const neb_string& file) {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || fstatat(folder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes the file under the gate when no other process holds a handle of it (this one holds its
// shared lock on byte 0, which it gives up here either way).
void RemoveIfLast(int fd, int folder, const neb_string& file) {
    if (TakeGate(fd)) {
        if (SetLock(fd, F_WRLCK, kHandleByte) && StillNamed(fd, folder, file)) unlinkat(folder, file.c_str(), 0);
        SetLock(fd, F_UNLCK, kHandleByte);
        ReleaseGate(fd);
    } else {
        SetLock(fd, F_UNLCK, kHandleByte);
    }
}

// ---- folder and files --------------------------------------------------------------------------

bool IsPlain(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-';
}

// The lock file's name: letters, digits, '_' and '-' stand as they are; every other character,
// '/', '\' and '.' included, becomes "%XX" per byte of its UTF-8 form, so that no name reaches
// outside the folder or meets another name's file.
bool FileName(const wchar_t* name, neb_string& file) {
    if (!name || name[0] == L'\0') return false;
    file = kPrefix;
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
    return file.size() <= kMaxFileName;
}

// The folder at path, opened without following a link at its end, when it is a folder of this
// user's that nobody else may write (exactly mode 0700 when exact); else -1 with Why() saying so.
int OpenOwnFolder(const char* path, bool exact) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        SetWhy("the lock folder %s cannot be opened as a folder (%s)", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    const bool own = fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                     (exact ? (st.st_mode & 07777) == 0700 : (st.st_mode & 022) == 0);
    if (own) return folder;
    close(folder);
    SetWhy("the lock folder %s is not a folder of this user's %s: not used", path,
           exact ? "with mode 0700" : "that only the user can write");
    return -1;
}

// $XDG_RUNTIME_DIR when it is set to an absolute path; whether it may be used is checked apart.
const char* RuntimeFolder() {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    return folder && folder[0] == '/' ? folder : nullptr;
}

neb_string TmpFolder() {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/neb-%u", static_cast<unsigned>(geteuid()));
    return path;
}

// The lock folder, open and checked, and its path; -1 with Why() when it cannot be used.
int OpenFolder(neb_string& path) {
    if (const char* runtime = RuntimeFolder()) {
        const int folder = OpenOwnFolder(runtime, false);
        if (folder >= 0) {
            path = runtime;
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            return folder;
        }
        t_why[0] = '\0';  // not used, and not why anything failed: the folder under /tmp stands in
    }
    path = TmpFolder();
    const bool made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        SetWhy("the lock folder %s cannot be made (%s)", path.c_str(), std::strerror(errno));
        return -1;
    }
    // A folder just made gets its mode exactly, whatever the process's mask took from it.
    if (made) chmod(path.c_str(), 0700);
    return OpenOwnFolder(path.c_str(), true);
}

// A lock file is used only when it is a plain file of this user's that nobody else can open.
bool Trusted(int fd, const neb_string& path) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
        return true;
    SetWhy("the lock file %s is not a file of this user's that only the user can open: not used", path.c_str());
    return false;
}

// ---- the state ---------------------------------------------------------------------------------

// Holds the state's guard, waited for within the patience. A process that died holding it leaves
// it to the next locker (EOWNERDEAD): every change is written so that a half-made one names only
// the dead process's slot, which the waiters' look at the living then clears, so the state is
// marked consistent again.
class Guard {
public:
    explicit Guard(SharedMutexState& s) : m_s(s) { Lock(); }
    ~Guard() {
        if (m_held) pthread_mutex_unlock(&m_s.guard);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    explicit operator bool() const { return m_held; }

    // Waits for the next change until the monotonic time until; the guard is taken again either
    // way, and is not held afterwards only when it could not be had.
    void WaitUntil(const timespec& until) {
        const uint32_t seen = __atomic_load_n(&m_s.changes, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&m_s.guard);
        m_held = false;
        // Returns at once when a change came between the unlock and the wait.
        syscall(SYS_futex, &m_s.changes, FUTEX_WAIT_BITSET, seen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
        Lock();
    }

private:
    void Lock() {
        const timespec deadline = PatienceEnds();
        for (;;) {
            const uint64_t left = MsUntil(deadline);
            const timespec until = After(Now(CLOCK_REALTIME), std::min<uint64_t>(left, kGuardSliceMs));
            const int r = pthread_mutex_timedlock(&m_s.guard, &until);
            if (r == EOWNERDEAD) pthread_mutex_consistent(&m_s.guard);
            m_held = r == 0 || r == EOWNERDEAD;
            if (m_held || r != ETIMEDOUT || left == 0) break;
        }
        if (!m_held)
            SetWhy("the named mutex's guard could not be had within %lld ms: its file is unusable",
                   static_cast<long long>(g_patienceMs.load()));
    }

    SharedMutexState& m_s;
    bool m_held = false;
};

// What the state's holders do under its guard.
class State {
public:
    State(SharedMutexState& s, int fd, uint32_t slot, uint64_t claim) : m_s(s), m_fd(fd), m_slot(slot), m_claim(claim) {}

    // A place's process lives while it keeps the slot it took the place through, claimed as then.
    bool Alive(const Place& p) const {
        if (p.slot >= kSlots || m_s.slotClaim[p.slot] != p.claim) return false;
        return (p.slot == m_slot && p.claim == m_claim) || HeldElsewhere(m_fd, kSlotBase + p.slot);
    }

    bool Owns(const ThreadKey& me) const { return m_s.owned && m_s.owner.thread == me; }

    // Lets go of the owner and the waiters of processes that have died. A dead owner leaves the
    // mutex free without an abandonment: its process is gone, and with it whatever the mutex kept
    // out of reach for it.
    void ForgetTheDead() {
        Forget([this](const Place& p) { return !Alive(p); });
    }

    // This process takes a slot: the slot gets a new claim, and whatever named its former claim was
    // left by a process gone.
    uint64_t Claim(uint32_t slot) {
        const uint64_t claim = ++m_s.nextClaim;
        m_s.slotClaim[slot] = claim;
        Forget([slot, claim](const Place& p) { return p.slot == slot && p.claim != claim; });
        return claim;
    }

    // After a change: a free mutex that is not marked abandoned goes to the first thread in line, if
    // any, and every waiter of every process looks again.
    void Changed() {
        if (!m_s.owned && !m_s.abandoned) {
            LineEntry* first = nullptr;
            for (LineEntry& e : m_s.line)
                if (e.ticket != 0 && !e.handed && (!first || e.ticket < first->ticket)) first = &e;
            if (first) {
                m_s.owner = first->who;
                m_s.recursion = 1;
                Commit(m_s.owned);
                first->handed = 1;
            }
        }
        __atomic_fetch_add(&m_s.changes, 1, __ATOMIC_SEQ_CST);
        syscall(SYS_futex, &m_s.changes, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    }

    void Take(const ThreadKey& me) {
        m_s.owner = Here(me);
        m_s.recursion = 1;
        Commit(m_s.owned);
    }

    // A place in line, or null when the line is full (the thread then waits outside it, and takes
    // the mutex only when it finds it free).
    LineEntry* Join(const ThreadKey& me) {
        for (LineEntry& e : m_s.line) {
            if (e.ticket != 0) continue;
            e.who = Here(me);
            e.handed = 0;
            // Last: an entry names a live slot once it counts.
            __atomic_store_n(&e.ticket, ++m_s.nextTicket, __ATOMIC_RELEASE);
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
    Place Here(const ThreadKey& me) const { return Place{me, m_claim, m_slot, 0}; }

    // Sets the flag that makes a change count, after everything it covers is written: a process
    // killed on the way leaves no flag over a half-written owner for the next holder of the guard.
    static void Commit(uint32_t& flag) { __atomic_store_n(&flag, 1u, __ATOMIC_RELEASE); }

    // Lets go of the owner and the waiters whose place is gone(place).
    template <class Gone>
    void Forget(Gone gone) {
        bool changed = false;
        if (m_s.owned && gone(m_s.owner)) {
            m_s.owned = 0;
            m_s.recursion = 0;
            changed = true;
        }
        for (LineEntry& e : m_s.line) {
            if (e.ticket != 0 && gone(e.who)) {
                e.ticket = 0;
                changed = true;
            }
        }
        if (changed) Changed();
    }

    SharedMutexState& m_s;
    const int m_fd;
    const uint32_t m_slot;
    const uint64_t m_claim;
};

// A slot of this process in the file: the first byte of the slot range that no other open file
// holds. kNoSlot when all are taken.
uint32_t TakeSlot(int fd) {
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        if (SetLock(fd, F_WRLCK, kSlotBase + slot)) return slot;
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
    s.nextClaim = 1;
    s.slotClaim[0] = 1;  // the maker's: slot 0, claim 1
    s.size = sizeof(SharedMutexState);
    s.magic = kMagic;
    return true;
}

// A new file of the folder under a name no escaped mutex name can have, removed again once it is
// linked under its real name or given up. A name left by a process that crashed is passed over.
int OpenTemporary(int folder, neb_string& temporary) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char file[64];
        std::snprintf(file, sizeof file, "%s%ld.%u", kTemporaryPrefix, static_cast<long>(getpid()),
                      counter.fetch_add(1));
        const int fd = openat(folder, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary = file;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

// Links the unnamed file fd under the folder's name file, through /proc (the only way to name an
// unnamed file without privileges); false with errno EEXIST when another file got there first.
bool LinkUnnamed(int fd, int folder, const neb_string& file) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, folder, file.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// ---- the process's locks -----------------------------------------------------------------------

// Every named lock of this process, and the map of names that its mutex handles share. One lock
// guards both, and no file of a named lock is open in this process outside its hold but in a lock
// of the list, so that a fork, which takes it first, finds every file the child must drop.
class NamedLocks {
public:
    static NamedLocks& Instance() {
        static NamedLocks* locks = new NamedLocks;  // never destroyed: threads may end after exit
        return *locks;
    }

    std::shared_ptr<NamedLock> Get(const wchar_t* name, bool create, bool own, bool* created) {
        t_why[0] = '\0';
        std::shared_ptr<NamedLock> stale;  // let go after the lock: its destructor takes it
        std::lock_guard<std::mutex> lock(m_lock);
        NamedLock::Place place;
        if (!NamedLock::Locate(name, place)) return nullptr;
        auto it = m_names.find(place.path);
        if (it != m_names.end()) {
            // A mapping that only an owner thread keeps has lost its handles, and this process
            // holds the name no more: it is opened or made anew, as is one that a fork left a
            // child or that proved unusable.
            stale = it->second.lock();
            if (stale && stale->AddHandle()) {
                close(place.folder);
                *created = false;
                return stale;
            }
            m_names.erase(it);
        }
        neb_string path = place.path;
        std::shared_ptr<NamedLock> file = NamedLock::Make(place, create, own, created);
        if (!file) return nullptr;
        // Forget the names whose mappings went meanwhile.
        for (auto e = m_names.begin(); e != m_names.end();)
            e = e->second.expired() ? m_names.erase(e) : std::next(e);
        m_names.emplace(std::move(path), file);
        return file;
    }

    std::mutex& Lock() { return m_lock; }

    // Needs Lock().
    void Enlist(NamedLock* l) {
        l->m_next = m_first;
        if (m_first) m_first->m_previous = l;
        m_first = l;
    }
    void Delist(NamedLock* l) {
        if (l->m_previous)
            l->m_previous->m_next = l->m_next;
        else if (m_first == l)
            m_first = l->m_next;
        if (l->m_next) l->m_next->m_previous = l->m_previous;
        l->m_previous = l->m_next = nullptr;
    }

private:
    NamedLocks() { pthread_atfork(&Prepare, &Parent, &Child); }

    static void Prepare() { Instance().m_lock.lock(); }
    static void Parent() { Instance().m_lock.unlock(); }
    // The child's only thread: the locks it inherited go, the parent's stay as they are.
    static void Child() {
        NamedLocks& self = Instance();
        for (NamedLock* l = self.m_first; l; l = l->m_next) l->Detach();
        self.m_names.clear();
        t_self.known = false;  // a thread of another process now
        self.m_lock.unlock();
    }

    // Guards m_names, the list of locks (m_first and their links), each lock's handle count, and
    // the making and closing of lock files.
    std::mutex m_lock;
    std::map<neb_string, std::weak_ptr<NamedLock>> m_names;
    NamedLock* m_first = nullptr;
};

// ---- named locks -------------------------------------------------------------------------------

NamedLock::NamedLock(int folder, int fd, neb_string path, neb_string file, SharedMutexState* state, uint32_t slot,
                     uint64_t claim, dev_t device, ino_t inode)
    : m_folder(folder), m_fd(fd), m_path(std::move(path)), m_file(std::move(file)), m_state(state), m_slot(slot),
      m_claim(claim), m_device(device), m_inode(inode) {
    NamedLocks::Instance().Enlist(this);  // its maker holds the process's lock
}

bool NamedLock::PathFor(const wchar_t* name, neb_string& path) {
    neb_string file;
    if (!FileName(name, file)) return false;
    const neb_string why = t_why;  // only a failing call says why
    const int folder = OpenFolder(path);
    std::snprintf(t_why, sizeof t_why, "%s", why.c_str());
    if (folder >= 0) close(folder);
    path += "/" + file;
    return true;
}

const char* NamedLock::Why() { return t_why; }

std::chrono::milliseconds NamedLock::Patience() { return std::chrono::milliseconds(g_patienceMs.load()); }

void NamedLock::SetPatience(std::chrono::milliseconds patience) { g_patienceMs = patience.count(); }

std::shared_ptr<NamedLock> NamedLock::Get(const wchar_t* name, bool create, bool own, bool* created) {
    return NamedLocks::Instance().Get(name, create, own, created);
}

std::shared_ptr<NamedLock> NamedLock::Create(const wchar_t* name, bool own, bool* created) {
    t_why[0] = '\0';
    std::lock_guard<std::mutex> lock(NamedLocks::Instance().Lock());
    Place place;
    return Locate(name, place) ? Make(place, true, own, created) : nullptr;
}

bool NamedLock::Locate(const wchar_t* name, Place& place) {
    if (!FileName(name, place.file)) {
        SetWhy("the name cannot be a lock file's");
        return false;
    }
    place.folder = OpenFolder(place.path);
    if (place.folder < 0) return false;
    place.path += "/" + place.file;
    return true;
}

std::shared_ptr<NamedLock> NamedLock::Make(Place& place, bool create, bool own, bool* created) {
    const int folder = place.folder;
    const neb_string& path = place.path;
    const neb_string& file = place.file;
    std::shared_ptr<NamedLock> lock;
    const timespec deadline = PatienceEnds();
    for (;;) {
        if (!Before(Now(), deadline)) {
            SetWhy("the lock file %s kept being replaced", path.c_str());
            break;
        }
        const int fd = openat(folder, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP)
                SetWhy("the lock file %s is a symbolic link: not followed", path.c_str());
            else if (error != ENOENT)
                SetWhy("the lock file %s cannot be opened (%s)", path.c_str(), std::strerror(error));
            if (error != ENOENT || !create) break;
            bool raced = false;
            lock = MakeNew(folder, path, file, own, &raced);
            if (raced) continue;  // another process made the name first: open that one
            if (lock && created) *created = true;
            break;
        }
        if (!Trusted(fd, path)) {
            close(fd);
            break;
        }
        if (!TakeGate(fd)) {
            SetWhy("the gate of the lock file %s could not be had within %lld ms: the file is unusable", path.c_str(),
                   static_cast<long long>(g_patienceMs.load()));
            close(fd);
            break;
        }
        if (!StillNamed(fd, folder, file)) {
            close(fd);  // removed or replaced meanwhile: look again
            continue;
        }
        if (HeldElsewhere(fd, kHandleByte)) {
            lock = Attach(folder, fd, path, file);  // lets go of the gate; closes fd when it fails
            if (lock && created) *created = false;
            break;
        }
        // Nobody holds a handle: the file was left by processes that died, and the name is absent.
        // It is removed under its gate, so whoever waits for that gate looks again and finds the
        // new file (or none); the file itself is never written over, as a stale mapping may read it.
        if (create) unlinkat(folder, file.c_str(), 0);
        close(fd);
        if (!create) break;
    }
    if (!lock) close(folder);
    return lock;
}

// Maps the file of a name that some process holds, under its gate (held through fd), and takes a
// slot and a handle for this process. The gate is let go before the guard is waited for.
std::shared_ptr<NamedLock> NamedLock::Attach(int folder, int fd, neb_string path, neb_string file) {
    struct stat st;
    SharedMutexState* s = nullptr;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(SharedMutexState)) s = Map(fd);
    if (!s || s->magic != kMagic || s->size != sizeof(SharedMutexState)) {
        SetWhy("the lock file %s is not a named mutex of this layout", path.c_str());
        if (s) Unmap(s);
        close(fd);  // another program's file, or one of another layout: not ours to use
        return nullptr;
    }
    const uint32_t slot = TakeSlot(fd);
    if (slot == kNoSlot || !SetLock(fd, F_RDLCK, kHandleByte)) {
        SetWhy("every process slot of the lock file %s is taken", path.c_str());
        Unmap(s);
        close(fd);
        return nullptr;
    }
    ReleaseGate(fd);
    uint64_t claim = 0;
    {
        Guard guard(*s);
        if (guard) claim = State(*s, fd, slot, 0).Claim(slot);
    }
    std::shared_ptr<NamedLock> lock;
    if (claim != 0) lock.reset(new (std::nothrow) NamedLock(folder, fd, std::move(path), std::move(file), s, slot, claim,
                                                            st.st_dev, st.st_ino));
    if (!lock) {
        Unmap(s);
        close(fd);  // gives up the slot and the handle
    }
    return lock;
}

// A new file for the name, with its state made (owned by the calling thread when own) before it
// gets the name. *raced when another file got the name first. An unnamed file is tried first;
// where it cannot be made or linked (no /proc), a temporary name stands in.
std::shared_ptr<NamedLock> NamedLock::MakeNew(int folder, const neb_string& path, const neb_string& file, bool own,
                                              bool* raced) {
    bool unlinkable = false;
    std::shared_ptr<NamedLock> lock = MakeNewIn(folder, path, file, own, true, raced, &unlinkable);
    if (!lock && !*raced && unlinkable) lock = MakeNewIn(folder, path, file, own, false, raced, &unlinkable);
    if (!lock && !*raced && t_why[0] == '\0')
        SetWhy("the lock file %s cannot be made (%s)", path.c_str(), std::strerror(errno));
    return lock;
}

std::shared_ptr<NamedLock> NamedLock::MakeNewIn(int folder, const neb_string& path, const neb_string& file, bool own,
                                                bool unnamed, bool* raced, bool* unlinkable) {
    neb_string temporary;
    const int fd = unnamed ? openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : OpenTemporary(folder, temporary);
    if (fd < 0) {
        *unlinkable = unnamed;
        return nullptr;
    }
    SharedMutexState* s = nullptr;
    struct stat st;
    bool ok = fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(SharedMutexState)) == 0 && fstat(fd, &st) == 0 &&
              (s = Map(fd)) != nullptr && InitialiseState(*s) && SetLock(fd, F_WRLCK, kSlotBase) &&
              SetLock(fd, F_RDLCK, kHandleByte);
    if (ok && own) State(*s, fd, 0, 1).Take(CallingThread());
    if (ok) {
        const bool linked = unnamed ? LinkUnnamed(fd, folder, file) : linkat(folder, temporary.c_str(), folder, file.c_str(), 0) == 0;
        if (!linked) {
            *raced = errno == EEXIST;
            *unlinkable = unnamed && !*raced;
            ok = false;
        }
    }
    const int error = errno;
    if (!temporary.empty()) unlinkat(folder, temporary.c_str(), 0);
    std::shared_ptr<NamedLock> lock;
    if (ok) lock.reset(new (std::nothrow) NamedLock(folder, fd, path, file, s, 0, 1, st.st_dev, st.st_ino));
    if (!lock) {
        // A file that got the name but no lock object goes again, unless somebody opened it since.
        if (ok) RemoveIfLast(fd, folder, file);
        if (s) Unmap(s);
        close(fd);
    }
    errno = error;
    return lock;
}

NamedLock::~NamedLock() {
    std::lock_guard<std::mutex> lock(NamedLocks::Instance().Lock());
    // A lock used outside the process's map of names (the kernel programs' build tools) still has
    // its handle: no other thread can reach it now.
    if (m_handles > 0) {
        m_handles = 1;
        DropHandle();
    }
    NamedLocks::Instance().Delist(this);
    if (m_state) Unmap(m_state);
    if (m_fd >= 0) close(m_fd);
    if (m_folder >= 0) close(m_folder);
}

bool NamedLock::Usable() const { return m_state && !m_unusable.load(std::memory_order_acquire); }

void NamedLock::MarkUnusable() { m_unusable.store(true, std::memory_order_release); }

void NamedLock::Detach() {
    if (m_state) Unmap(m_state);
    m_state = nullptr;
    // Closing the child's copies leaves the parent's locks held: they go with the last copy.
    if (m_fd >= 0) close(m_fd);
    if (m_folder >= 0) close(m_folder);
    m_fd = m_folder = -1;
    m_handles = 0;
}

// Needs the process's lock.
bool NamedLock::AddHandle() {
    if (!Usable() || m_handles == 0 || m_handles == UINT32_MAX) return false;
    ++m_handles;
    return true;
}

void NamedLock::Put() {
    std::lock_guard<std::mutex> lock(NamedLocks::Instance().Lock());
    DropHandle();
}

// Needs the process's lock. The last handle of the name anywhere removes the file under the gate,
// so that nobody opens it in between. The mapping stays for a thread of this process that still
// owns the mutex.
void NamedLock::DropHandle() {
    if (m_handles == 0 || --m_handles > 0 || m_fd < 0) return;
    RemoveIfLast(m_fd, m_folder, m_file);
}

bool NamedLock::Wait(uint32_t timeoutMs, bool* again) {
    *again = false;
    t_why[0] = '\0';
    if (!Usable()) {
        SetWhy(m_state ? "the lock file %s proved unusable" : "the handle of %s was inherited through a fork: not usable here",
               m_path.c_str());
        return false;
    }
    const ThreadKey me = CallingThread();
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot, m_claim);
    Guard guard(s);
    if (!guard) {
        MarkUnusable();
        return false;
    }
    if (state.Owns(me)) {
        if (s.recursion == UINT32_MAX) return false;
        ++s.recursion;
        *again = true;
        return true;
    }
    if (s.owned) state.ForgetTheDead();
    LineEntry* entry = nullptr;
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const timespec deadline = After(Now(), forever ? 0 : timeoutMs);
    // The living are looked at once a poll, not at every change: a change wakes every waiter of
    // every process, and each look asks the kernel once for every place in line.
    timespec nextLook = After(Now(), kLivenessPollMs);
    for (;;) {
        if (entry && (entry->handed || state.Owns(me))) {
            entry->ticket = 0;
            return true;  // handed on by a releaser (which may have died before it marked the entry)
        }
        if (!s.owned) {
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
        if (!guard) {
            MarkUnusable();  // nothing can be decided any more
            return false;
        }
        if (!Before(Now(), nextLook)) {
            if (!(entry && entry->handed) && s.owned) state.ForgetTheDead();
            nextLook = After(Now(), kLivenessPollMs);
        }
    }
}

bool NamedLock::Release(bool* ended) {
    *ended = false;
    if (!Usable()) return false;
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot, m_claim);
    Guard guard(s);
    if (!guard) {
        MarkUnusable();
        return false;
    }
    if (!state.Owns(CallingThread()) || s.recursion == 0) return false;
    if (--s.recursion == 0) {
        *ended = true;
        s.owned = 0;
        state.Changed();
    }
    return true;
}

void NamedLock::Abandon() {
    if (!Usable()) return;
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot, m_claim);
    Guard guard(s);
    if (!guard) {
        MarkUnusable();
        return;
    }
    if (!state.Owns(CallingThread()) || s.recursion == 0) return;
    s.recursion = 0;
    s.owned = 0;
    s.abandoned = 1;
    state.Changed();
}

uint32_t NamedLock::Waiters() {
    if (!Usable()) return 0;
    Guard guard(*m_state);
    return guard ? State(*m_state, m_fd, m_slot, m_claim).Waiting() : 0;
}

static_assert(offsetof(SharedMutexState, guard) == kNamedMutexGuardOffset, "the guard's place is part of the layout");

}  // namespace neb::posix
