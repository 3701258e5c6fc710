// Named mutexes shared by processes; see named_lock.h for the folder, the file and what its bytes
// mean.
#include "posix/named_lock.h"

#include <compat_fork.h>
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
#include <string>
#include <utility>
#include <vector>

#include "posix/lock_folder.h"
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
constexpr uint32_t kMagic = 0x354D4E42;  // "BNM5": the layout whose guard word names its holder's slot alone
constexpr size_t kMaxFileName = 255;
constexpr int kMaxReplacements = 1000;  // a name replaced that often while it is opened is given up
constexpr char kPrefix[] = "neb-mutex-";
constexpr char kTemporaryPrefix[] = "neb-mutex.";  // '.' is always escaped in a name
// How long a waiter sleeps before it looks whether the process of the owner, or of the guard's
// holder, is still alive: a process that dies wakes nobody, and the kernel only drops its locks.
// Every release and hand-over wakes the waiters at once; this bounds only what a death costs them.
constexpr long kLivenessPollMs = 20;
// The longest pause between two tries of the gate while another open file holds it: the kernel has
// no timed wait for a byte lock, and a holder keeps the gate for a few calls, once per open or close.
constexpr long kLongestPauseUs = 1000;
// The least time a wait gives the guard, whatever its own time-out: a holder keeps the guard for a
// few calls, and a wait of 0 ms must not fail for a thread or process that merely holds it then.
constexpr uint64_t kGuardGraceMs = 100;

std::atomic<int64_t> g_patienceMs{5000};

// The guard word (SharedMutexState::guard): 0 while free; else held, with the slot of its holder's
// process, and a mark set while some waiter may sleep on it, so that letting go wakes one. Each
// field has bits of its own: the word names no claim, which grows by one at every open of the name
// (millions over a service's life) and would in a few bits reach a flag or come round to a dead
// holder's. Its holder is told from the next process to take its slot by the slot's byte instead:
// a process that takes a slot takes over a guard that names the slot before it uses the slot for
// anything else (its former process died holding it), and a waiter takes a guard from the dead
// only while it holds the slot's byte itself, so that no new process takes the slot meanwhile
// (Guard::TakeFromTheDead).
constexpr uint32_t kGuardSlotMask = kSlots - 1;
constexpr uint32_t kGuardHeld = 1u << 30;
constexpr uint32_t kGuardSleepers = 1u << 31;
// Free, but kept for the sleeper that its last holder woke: a thread that has not slept takes
// no turn before those that have.
constexpr uint32_t kGuardHandedOn = 1u << 29;
static_assert((kSlots & (kSlots - 1)) == 0 && kSlots <= kGuardHandedOn, "a slot has bits of its own below the flags");

uint32_t GuardWord(uint32_t slot) { return kGuardHeld | slot; }

// The claim a process making a name takes its slot with, and how far past the last claim each
// open draws the next: 1 and 1, except in tests, which reach the claims of millions of opens in a
// few.
std::atomic<uint64_t> g_firstClaim{1};
std::atomic<uint64_t> g_claimStep{1};

// No call on a named mutex is a cancellation point, as no wait is on the system the kit was written
// for: a thread cancelled inside one would unwind with the guard or a turn taken, or a place in
// line that a release then hands the mutex to. Cancellation is held off for the call; a request
// made meanwhile is acted on at the thread's next cancellation point after it.
class NoCancellation {
public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous); }
    ~NoCancellation() { pthread_setcancelstate(m_previous, nullptr); }
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

private:
    int m_previous = PTHREAD_CANCEL_ENABLE;
};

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

// A thread, as no other living thread of any process or PID namespace is: thread numbers start
// again in every PID namespace, so the number is taken with its namespace and its start time.
// Numbers are reused once a thread ends, within one clock tick of its start time too, so a key
// alone never makes a thread the owner: its place must be alive as well (State::Owns). Where
// /proc cannot tell those, the thread draws a random number in their place (space 0), unique as
// well but not shared by two copies of this code in one process.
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

// The states of a place in line. Only its waiter changes a waiting place outside the guard (it
// leaves the line when its wait ends while another process holds the guard), and only from
// waiting to free, by a compare-and-swap that a releaser's hand-over (waiting to handing, under
// the guard) excludes: either the waiter left, or the mutex is its own.
enum : uint32_t {
    kFree = 0,
    kWaiting = 1,
    kHanding = 2,  // a releaser is making its thread the owner (finished by the next guard holder if it died)
    kHanded = 3,   // its thread owns the mutex, and has not taken note yet
};

// A thread in line: its ticket orders the line.
struct LineEntry {
    uint64_t ticket;
    Place who;
    uint32_t state;  // one of the states above, read and written atomically
    uint32_t unused;
};

struct SharedMutexState {
    uint32_t magic;  // written last at creation, before the file gets its name
    uint32_t size;
    uint32_t guard;  // see kGuardHeld: taken and let go atomically, slept on as a futex
    // Places in line that are not free, at least (raised before a place is taken, lowered after it
    // is let go, so a process that dies between the two leaves it too high, never too low): while
    // it is 0 the line is not looked through.
    uint32_t lineUsed;
    // One past the last place in line ever taken (raised under the guard before the place is):
    // the line is looked through that far only, since a place is always the first free one.
    uint32_t lineEnd;
    // Waiters asleep on changes, at least (raised under the guard before a waiter lets go of it):
    // a change wakes them only when there are some.
    uint32_t changeSleepers;
    // Counts the changes that waiters look for: read under the guard, waited on as a futex after
    // letting go of it. (A process-shared condition variable would not do: a waiter killed in its
    // wait leaves it counted there, and the next broadcast would wait for it for good.)
    uint32_t changes;
    uint32_t owned;             // 1 while owner names the owning thread
    Place owner;
    uint32_t recursion;
    uint32_t abandoned;         // 1: its owner thread ended owning it, and no wait has said so yet
    uint64_t nextTicket;
    // Claims are drawn atomically by a process as it takes its slot, before it waits for the guard:
    // a slot's claim changes only while its byte is held by the claimer. Whole claims are compared
    // (64 bits never come round).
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

// Nanoseconds from now until t, 0 once it has passed.
int64_t NsUntil(const timespec& t) {
    const timespec now = Now();
    if (!Before(now, t)) return 0;
    return (static_cast<int64_t>(t.tv_sec) - now.tv_sec) * 1000000000LL + (t.tv_nsec - now.tv_nsec);
}

// ---- byte locks --------------------------------------------------------------------------------

// An open-file-description lock request of type on one byte. Such locks belong to the open file,
// not to the process or a thread, and the kernel drops them when the last copy of the file closes
// (a process that dies included): they exclude two files of one process as they exclude two
// processes, in any PID namespace, whatever thread numbers the holders have.
struct flock ByteRequest(short type, off_t byte) {
    struct flock request = {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    return request;
}

// One request (command F_OFD_SETLK, or F_OFD_SETLKW to wait for it) of type on byte.
bool SetLock(int fd, short type, off_t byte, int command = F_OFD_SETLK) {
    struct flock request = ByteRequest(type, byte);
    return native::RetryInterrupted([&] { return fcntl(fd, command, &request); }) == 0;
}

// True when another open file holds a lock on byte that conflicts with an exclusive one.
bool HeldElsewhere(int fd, off_t byte) {
    struct flock request = ByteRequest(F_WRLCK, byte);
    if (fcntl(fd, F_OFD_GETLK, &request) != 0) return true;  // unknown: never take it as free
    return request.l_type != F_UNLCK;
}

// Takes byte exclusively, waiting while another open file holds it, until the monotonic time until
// (null: for as long as it takes, asleep in the kernel until the holder lets go or dies). A blocking
// request has no bound and no clock, so with a time-out the byte is tried again after a pause that
// grows to kLongestPauseUs. False with errno ETIMEDOUT when until came first, else with the
// request's error.
bool TakeByte(int fd, off_t byte, const timespec* until) {
    if (!until) return SetLock(fd, F_WRLCK, byte, F_OFD_SETLKW);
    long pauseUs = 20;
    for (;;) {
        if (SetLock(fd, F_WRLCK, byte)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        int64_t pauseNs = pauseUs * 1000L;
        const int64_t left = NsUntil(*until);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pauseNs = std::min(pauseNs, left);
        const timespec pause{0, static_cast<long>(pauseNs)};
        nanosleep(&pause, nullptr);
        pauseUs = std::min(pauseUs * 2, kLongestPauseUs);
    }
}

// The gate is held for a few calls at a time by whoever makes, replaces or removes the file.
bool TakeGate(int fd, const timespec* until) { return TakeByte(fd, kGateByte, until); }

void ReleaseGate(int fd) { SetLock(fd, F_UNLCK, kGateByte); }

// Whether fd is still the file that the folder names file: it may have been removed by the last
// handle of the name, or replaced, between our opening and our taking the gate.
bool StillNamed(int fd, int folder, const neb_string& file) {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || fstatat(folder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes the file under the gate when no other process holds a handle of it (this one holds its
// shared lock on byte 0, which it gives up here either way). The gate is waited for within the
// patience only: a file left because its gate was held meanwhile is held by nobody, and the next
// maker of the name replaces it.
void RemoveIfLast(int fd, int folder, const neb_string& file) {
    const timespec patience = After(Now(), static_cast<uint64_t>(g_patienceMs.load()));
    if (TakeGate(fd, &patience)) {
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

// The lock folder, open and checked, and its path; -1 with Why() when none can be used.
int OpenFolder(neb_string& path) {
    std::string folderPath, why;
    const int folder = OpenLockFolder(folderPath, why);
    if (folder < 0) {
        SetWhy("%s", why.c_str());
        return -1;
    }
    path.assign(folderPath.c_str());
    return folder;
}

// A lock file's owner and kind: only a plain file of this user's is ever used, locked or removed.
bool OwnFile(int fd, const neb_string& path) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) return true;
    SetWhy("the lock file %s is not a file of this user's: not used", path.c_str());
    return false;
}

// A file that some process holds is used only when nobody else can open it.
bool Private(int fd, const neb_string& path) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) == 0) return true;
    SetWhy("the lock file %s is not a file of this user's that only the user can open: not used", path.c_str());
    return false;
}

// ---- the state ---------------------------------------------------------------------------------

void FinishHandings(SharedMutexState& s);

uint32_t LoadWord(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
bool SwapWord(uint32_t& word, uint32_t& expected, uint32_t to) {
    return __atomic_compare_exchange_n(&word, &expected, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Sleeps while word holds seen, until woken or until the monotonic time wake; true when woken.
bool FutexWait(uint32_t& word, uint32_t seen, const timespec& wake) {
    return syscall(SYS_futex, &word, FUTEX_WAIT_BITSET, seen, &wake, nullptr, FUTEX_BITSET_MATCH_ANY) == 0;
}

// Wakes at most count sleepers on word; how many it woke.
long FutexWake(uint32_t& word, int count) { return syscall(SYS_futex, &word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

// The change count whose sleepers the calling thread wakes once it lets go of the guard: woken
// under it, they would only find it held and sleep again on the guard.
thread_local uint32_t* t_wakeAfterGuard = nullptr;

// Holds the state's guard: the guard word, taken atomically in the name of this process's slot, by
// one thread of one process at a time. A waiter sleeps on the word until its holder lets go and
// wakes it. A process that dies holding it leaves it to the first waiter that looks (after a
// liveness poll; the kernel wakes nobody), or to the next process to take its slot, whichever
// comes first: every change is written so that a half-made one names only the dead process's
// slot, which the waiters' look at the living then clears, or is a hand-over that the next holder
// finishes. A live holder that keeps the guard a while (stopped, in a debugger) only delays the
// others: each waits within its own time-out, or for as long as it takes.
class Guard {
public:
    // until: monotonic, and kGuardGraceMs from now at least; null waits for as long as it takes.
    // takeover: the mapping's lock over taking the guard from a dead holder (TakeFromTheDead).
    Guard(SharedMutexState& s, int fd, uint32_t slot, std::mutex& takeover, const timespec* until)
        : Guard(s, fd, slot, takeover, until, false) {}
    // The first guard that a process takes through a slot it has just taken, before anything else
    // of the process uses the slot: a guard that names the slot then was left by the slot's former
    // process, which died holding it.
    static constexpr bool kNewSlot = true;
    Guard(SharedMutexState& s, int fd, uint32_t slot, std::mutex& takeover, const timespec* until, bool newSlot)
        : m_s(s), m_fd(fd), m_slot(slot), m_takeover(takeover), m_mine(GuardWord(slot)), m_newSlot(newSlot) {
        Lock(until);
    }
    ~Guard() {
        if (m_held) Unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    explicit operator bool() const { return m_held; }

    // Waits for the next change until the monotonic time wake, and takes the guard again, waiting
    // for it as the constructor does; not held afterwards when until came first.
    void WaitForChange(const timespec& wake, const timespec* until) {
        const uint32_t seen = __atomic_load_n(&m_s.changes, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&m_s.changeSleepers, 1u, __ATOMIC_SEQ_CST);  // seen by the next change's maker
        Unlock();
        // Returns at once when a change came between the unlock and the wait.
        FutexWait(m_s.changes, seen, wake);
        __atomic_fetch_sub(&m_s.changeSleepers, 1u, __ATOMIC_SEQ_CST);
        Lock(until);
    }

private:
    void Lock(const timespec* until) {
        timespec graced{};
        if (until) {
            const timespec grace = After(Now(), kGuardGraceMs);
            graced = Before(*until, grace) ? grace : *until;
            until = &graced;
        }
        uint32_t expected = 0;
        m_held = SwapWord(m_s.guard, expected, m_mine) || TakeContended(until);
        m_newSlot = false;
        if (m_held) FinishHandings(m_s);
    }

    // With sleepers, the guard is handed on to the one woken, so that a holder that takes it
    // again at once (a loop of waits and releases) cannot keep it from the others for good.
    void Unlock() {
        uint32_t seen = m_mine;
        if (!SwapWord(m_s.guard, seen, 0u)) {
            __atomic_store_n(&m_s.guard, kGuardHandedOn | kGuardSleepers, __ATOMIC_RELEASE);
            HandOn();
        }
        m_held = false;
        if (uint32_t* changes = std::exchange(t_wakeAfterGuard, nullptr)) FutexWake(*changes, INT32_MAX);
    }

    // The word is handed on (kGuardHandedOn): wakes a sleeper to take it, or, when none sleeps,
    // frees it for anyone, waking one that may have gone to sleep on it meanwhile.
    void HandOn() {
        if (FutexWake(m_s.guard, 1) > 0) return;
        uint32_t seen = kGuardHandedOn | kGuardSleepers;
        if (SwapWord(m_s.guard, seen, 0u)) FutexWake(m_s.guard, 1);
    }

    // Waits for the word until it is free, or handed on to this thread, or its holder is found
    // dead, or until came first. A thread that has slept takes the word with the sleepers' mark,
    // since others may sleep still. A word handed on to a woken thread that never took it (it
    // died) goes to whoever looks after a poll.
    bool TakeContended(const timespec* until) {
        timespec nextLook = After(Now(), kLivenessPollMs);
        bool woken = false;
        for (;;) {
            uint32_t seen = LoadWord(m_s.guard);
            if (seen == 0 || ((seen & kGuardHandedOn) && woken) || LeftByTheSlotsFormerProcess(seen)) {
                if (SwapWord(m_s.guard, seen, m_mine | kGuardSleepers)) return true;
                continue;
            }
            if (until && NsUntil(*until) == 0) {
                LeaveWithoutIt();
                return false;
            }
            if (!(seen & kGuardSleepers)) {
                if (!SwapWord(m_s.guard, seen, seen | kGuardSleepers)) continue;
                seen |= kGuardSleepers;
            }
            woken = FutexWait(m_s.guard, seen, until && Before(*until, nextLook) ? *until : nextLook);
            if (Before(Now(), nextLook)) continue;
            // The same holder, or the same hand-over, for a whole poll: a holder whose process has
            // gone left it for good, and so did a woken thread that has not taken it.
            if (LoadWord(m_s.guard) == seen) {
                uint32_t expected = seen;
                if ((seen & kGuardHandedOn) ? SwapWord(m_s.guard, expected, m_mine | kGuardSleepers)
                                            : TakeFromTheDead(seen))
                    return true;
            }
            nextLook = After(Now(), kLivenessPollMs);
        }
    }

    // A held word that names the slot this process has just taken, before the process used it:
    // its holder was the slot's former process, gone (its byte was free when this one took it).
    // Nobody else takes it meanwhile: any other waiter finds the slot's byte held (TakeFromTheDead).
    bool LeftByTheSlotsFormerProcess(uint32_t word) const {
        return m_newSlot && (word & kGuardHeld) && (word & kGuardSlotMask) == m_slot;
    }

    // The held word seen, of a holder in another process whose slot's byte nobody holds: the
    // process is gone. A new process may take that byte at any moment, and would then take over
    // the word, with the same value, as its own: the byte is held here while the word is swapped,
    // so that no process takes the slot meanwhile. The byte lock belongs to the open file, which
    // every thread of this process that uses the mapping shares, so one of them at a time holds
    // it. A word of this process's own slot is one of its threads'. False when the holder lives.
    bool TakeFromTheDead(uint32_t seen) {
        const uint32_t slot = seen & kGuardSlotMask;
        if (slot == m_slot) return false;
        std::lock_guard<std::mutex> one(m_takeover);
        if (!SetLock(m_fd, F_WRLCK, kSlotBase + slot)) return false;
        uint32_t expected = seen;
        const bool taken = SwapWord(m_s.guard, expected, m_mine | kGuardSleepers);
        SetLock(m_fd, F_UNLCK, kSlotBase + slot);
        return taken;
    }

    // A waiter that gives up may have been the one a release woke: a word handed on, or free, goes
    // to another sleeper; a held one keeps the mark that makes its holder's release wake one.
    void LeaveWithoutIt() {
        uint32_t seen = LoadWord(m_s.guard);
        for (;;) {
            if (seen & kGuardHandedOn) {
                HandOn();
                return;
            }
            if (!(seen & kGuardHeld)) {
                FutexWake(m_s.guard, 1);
                return;
            }
            if ((seen & kGuardSleepers) || SwapWord(m_s.guard, seen, seen | kGuardSleepers)) return;
        }
    }

    SharedMutexState& m_s;
    const int m_fd;
    const uint32_t m_slot;
    std::mutex& m_takeover;
    const uint32_t m_mine;  // the guard word while a thread of this process holds it
    bool m_newSlot;         // the process has just taken the slot, and this is its first guard
    bool m_held = false;
};

uint32_t LoadState(const LineEntry& e) { return __atomic_load_n(&e.state, __ATOMIC_ACQUIRE); }
void StoreState(LineEntry& e, uint32_t state) { __atomic_store_n(&e.state, state, __ATOMIC_RELEASE); }
bool SwapState(LineEntry& e, uint32_t from, uint32_t to) {
    return __atomic_compare_exchange_n(&e.state, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Sets the flag that makes a change count, after everything it covers is written: a process
// killed on the way leaves no flag over a half-written owner for the next holder of the guard.
void Commit(uint32_t& flag) { __atomic_store_n(&flag, 1u, __ATOMIC_RELEASE); }

// A place in line is let go (by its waiter, or for a process gone): free first, then uncounted.
void FreePlace(SharedMutexState& s, LineEntry& e) {
    StoreState(e, kFree);
    __atomic_fetch_sub(&s.lineUsed, 1u, __ATOMIC_SEQ_CST);
}

// Its waiter leaves a place without the guard, unless a releaser is handing it the mutex or has:
// false then, and the mutex is the waiter's.
bool LeavePlace(SharedMutexState& s, LineEntry& e) {
    if (!SwapState(e, kWaiting, kFree)) return false;
    __atomic_fetch_sub(&s.lineUsed, 1u, __ATOMIC_SEQ_CST);
    return true;
}

// Runs visit on every place in line that may be taken; none while the line is known to be empty
// (the common case: a mutex nobody waits for).
template <class Visit>
void ForEachPlace(SharedMutexState& s, Visit visit) {
    if (__atomic_load_n(&s.lineUsed, __ATOMIC_SEQ_CST) == 0) return;
    const uint32_t end = std::min(__atomic_load_n(&s.lineEnd, __ATOMIC_SEQ_CST), kLineSize);
    for (uint32_t i = 0; i < end; ++i)
        if (LoadState(s.line[i]) != kFree) visit(s.line[i]);
}

// Makes the thread of a place being handed the mutex its owner. Needs the guard.
void FinishHanding(SharedMutexState& s, LineEntry& e) {
    s.owner = e.who;
    __atomic_store_n(&s.recursion, 1u, __ATOMIC_RELAXED);
    Commit(s.owned);
    StoreState(e, kHanded);
}

// A releaser that died while it handed the mutex on left the place handing: its thread may have
// gone on as the owner already, so the hand-over is finished rather than undone. Needs the guard.
void FinishHandings(SharedMutexState& s) {
    ForEachPlace(s, [&s](LineEntry& e) {
        if (LoadState(e) == kHanding) FinishHanding(s, e);
    });
}

// What the state's holders do under its guard.
class State {
public:
    State(SharedMutexState& s, int fd, uint32_t slot, uint64_t claim) : m_s(s), m_fd(fd), m_slot(slot), m_claim(claim) {}

    // A place's process lives while it keeps the slot it took the place through, claimed as then.
    bool Alive(const Place& p) const {
        if (p.slot >= kSlots || __atomic_load_n(&m_s.slotClaim[p.slot], __ATOMIC_ACQUIRE) != p.claim) return false;
        return (p.slot == m_slot && p.claim == m_claim) || HeldElsewhere(m_fd, kSlotBase + p.slot);
    }

    // The calling thread owns the mutex only while the owner's place is alive as well: a thread
    // given a dead owner's number and start time (within one clock tick) is not the dead owner.
    // (A thread of this process that ends owning it abandons it as it ends.) Through any open
    // file of the name: another copy of this code in the process reaches it through a file and a
    // slot of its own.
    bool Owns(const ThreadKey& me) const { return m_s.owned && m_s.owner.thread == me && Alive(m_s.owner); }

    // Lets go of the owner and the waiters of processes that have died. A dead owner leaves the
    // mutex free without an abandonment: its process is gone, and with it whatever the mutex kept
    // out of reach for it.
    void ForgetTheDead() {
        Forget([this](const Place& p) { return !Alive(p); });
    }

    // Whatever named this slot under a former claim was left by a process gone: the slot's byte was
    // free when this process took it.
    void ForgetFormerClaims() {
        Forget([this](const Place& p) { return p.slot == m_slot && p.claim != m_claim; });
    }

    // After a change: a free mutex that is not marked abandoned goes to the first thread in line, if
    // any, and every waiter of every process looks again.
    void Changed() {
        while (!m_s.owned && !m_s.abandoned) {
            LineEntry* first = nullptr;
            ForEachPlace(m_s, [&first](LineEntry& e) {
                if (LoadState(e) == kWaiting && (!first || e.ticket < first->ticket)) first = &e;
            });
            if (!first) break;
            // A waiter that left meanwhile (its wait ended outside the guard) is passed over.
            if (SwapState(*first, kWaiting, kHanding)) FinishHanding(m_s, *first);
        }
        __atomic_fetch_add(&m_s.changes, 1, __ATOMIC_SEQ_CST);
        // Its sleepers are woken once the guard is let go (Guard::Unlock).
        if (__atomic_load_n(&m_s.changeSleepers, __ATOMIC_SEQ_CST) != 0) t_wakeAfterGuard = &m_s.changes;
    }

    void Take(const ThreadKey& me) {
        m_s.owner = Here(me);
        __atomic_store_n(&m_s.recursion, 1u, __ATOMIC_RELAXED);
        Commit(m_s.owned);
    }

    // A place in line, or null when the line is full (the thread then waits outside it, and takes
    // the mutex only when it finds it free).
    LineEntry* Join(const ThreadKey& me) {
        for (uint32_t i = 0; i < kLineSize; ++i) {
            LineEntry& e = m_s.line[i];
            if (LoadState(e) != kFree) continue;
            if (__atomic_load_n(&m_s.lineEnd, __ATOMIC_SEQ_CST) <= i) __atomic_store_n(&m_s.lineEnd, i + 1, __ATOMIC_SEQ_CST);
            __atomic_fetch_add(&m_s.lineUsed, 1u, __ATOMIC_SEQ_CST);
            e.who = Here(me);
            e.ticket = ++m_s.nextTicket;
            StoreState(e, kWaiting);  // last: an entry names a live slot once it counts
            return &e;
        }
        return nullptr;
    }

    // Places handed the mutex whose threads went on without taking note (their wait ended outside
    // the guard) are let go once the thread's ownership ends.
    void ForgetHandedTo(const ThreadKey& me) {
        ForEachPlace(m_s, [this, &me](LineEntry& e) {
            if (LoadState(e) == kHanded && e.who.thread == me) FreePlace(m_s, e);
        });
    }

    uint32_t Waiting() const {
        uint32_t count = 0;
        ForEachPlace(m_s, [&count](LineEntry& e) {
            if (LoadState(e) == kWaiting) ++count;
        });
        return count;
    }

private:
    Place Here(const ThreadKey& me) const { return Place{me, m_claim, m_slot, 0}; }

    // Lets go of the owner and the places in line whose place is gone(place).
    template <class Gone>
    void Forget(Gone gone) {
        bool changed = false;
        if (m_s.owned && gone(m_s.owner)) {
            m_s.owned = 0;
            __atomic_store_n(&m_s.recursion, 0u, __ATOMIC_RELAXED);
            changed = true;
        }
        ForEachPlace(m_s, [&](LineEntry& e) {
            if (gone(e.who)) {
                FreePlace(m_s, e);
                changed = true;
            }
        });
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

// The maker takes slot 0 with the first claim.
void InitialiseState(SharedMutexState& s, uint64_t firstClaim) {
    s.nextClaim = firstClaim;
    s.slotClaim[0] = firstClaim;
    s.size = sizeof(SharedMutexState);
    s.magic = kMagic;
}

}  // namespace

// ---- the process's locks -----------------------------------------------------------------------

// Every named lock of this process, the map of names that its mutex handles share, and the files of
// locks being made. One lock guards them, and every lock file and lock folder of this process is
// opened and closed under it and listed at once (in a lock, or as a file being made), so that a
// fork, which takes it first, finds every file the child must drop. It is never held while a gate
// or a guard is waited for: another name, and fork(), never wait for a name that a stopped process
// holds.
class NamedLocks {
public:
    static NamedLocks& Instance() {
        static NamedLocks* locks = new NamedLocks;  // never destroyed: threads may end after exit
        return *locks;
    }

    std::shared_ptr<NamedLock> Get(const wchar_t* name, bool create, bool own, bool* created) {
        NoCancellation noCancellation;
        t_why[0] = '\0';
        NamedLock::Place place;
        if (!NamedLock::Locate(name, place)) return nullptr;
        {
            std::shared_ptr<NamedLock> stale;  // let go after the lock: its destructor takes it
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_names.find(place.path);
            if (it != m_names.end()) {
                // A mapping that only an owner thread keeps has lost its handles, and this process
                // holds the name no more: it is opened or made anew, as is one that a fork left a
                // child.
                stale = it->second.lock();
                if (stale && stale->AddHandle()) {
                    Unlist(place.folder);
                    close(place.folder);
                    *created = false;
                    return stale;
                }
                m_names.erase(it);
            }
        }
        neb_string path = place.path;
        std::shared_ptr<NamedLock> file = NamedLock::Make(place, create, own, created);
        if (!file) return nullptr;
        std::shared_ptr<NamedLock> other;  // let go after the lock
        std::lock_guard<std::mutex> lock(m_lock);
        // Forget the names whose mappings went meanwhile.
        for (auto e = m_names.begin(); e != m_names.end();)
            e = e->second.expired() ? m_names.erase(e) : std::next(e);
        // Another thread that opened the name meanwhile keeps its mapping for the later handles;
        // both map one file.
        auto known = m_names.find(path);
        other = known == m_names.end() ? nullptr : known->second.lock();
        if (!other || other->m_handles == 0 || !other->Usable()) m_names[path] = file;
        return file;
    }

    // A file or folder opened by open, listed as being made until a lock takes it or it is closed
    // through CloseListed.
    template <class Open>
    int OpenListed(Open open) {
        std::lock_guard<std::mutex> lock(m_lock);
        const int fd = open();
        if (fd >= 0) {
            const int error = errno;
            m_making.push_back(fd);  // reserved, so this does not throw
            errno = error;
        }
        return fd;
    }
    void CloseListed(int fd) {
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(m_lock);
        Unlist(fd);
        close(fd);
    }

    // A new lock takes its files over from the files being made, and joins the list.
    void Enlist(NamedLock* l) {
        std::lock_guard<std::mutex> lock(m_lock);
        Unlist(l->m_fd);
        Unlist(l->m_folder);
        l->m_next = m_first;
        if (m_first) m_first->m_previous = l;
        m_first = l;
    }
    // A lock that goes leaves the list; its files stay listed until they are closed. Gives the
    // handles it still had.
    uint32_t Delist(NamedLock* l) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (l->m_previous)
            l->m_previous->m_next = l->m_next;
        else if (m_first == l)
            m_first = l->m_next;
        if (l->m_next) l->m_next->m_previous = l->m_previous;
        l->m_previous = l->m_next = nullptr;
        for (int fd : {l->m_fd, l->m_folder})
            if (fd >= 0) m_making.push_back(fd);
        const uint32_t handles = l->m_handles;
        l->m_handles = 0;
        return handles;
    }

    std::mutex& Lock() { return m_lock; }

private:
    NamedLocks() {
        // Files being made at once: at most a few per thread that opens a name.
        m_making.reserve(4096);
        static const compat_fork::Handlers handlers(&Prepare, &Parent, &Child);
    }

    void Unlist(int fd) {
        auto it = std::find(m_making.begin(), m_making.end(), fd);
        if (it != m_making.end()) m_making.erase(it);
    }

    static void Prepare() { Instance().m_lock.lock(); }
    static void Parent() { Instance().m_lock.unlock(); }
    // The child's only thread: the locks it inherited go, the parent's stay as they are. Closing
    // files is a cancellation point, and a cancellation pending for the forking thread is the
    // child's too: acted on here, it would end the child inside fork(), with the list locked.
    static void Child() {
        NoCancellation noCancellation;
        NamedLocks& self = Instance();
        for (NamedLock* l = self.m_first; l; l = l->m_next) l->Detach();
        for (int fd : self.m_making) close(fd);
        self.m_making.clear();
        self.m_names.clear();
        t_self.known = false;  // a thread of another process now
        self.m_lock.unlock();
    }

    // Guards m_names, the list of locks (m_first and their links), each lock's handle count, the
    // files being made, and the opening and closing of every lock file and folder.
    std::mutex m_lock;
    std::map<neb_string, std::weak_ptr<NamedLock>> m_names;
    NamedLock* m_first = nullptr;
    std::vector<int> m_making;
};

namespace {

template <class Open>
int OpenListed(Open open) {
    return NamedLocks::Instance().OpenListed(open);
}

void CloseListed(int fd) { NamedLocks::Instance().CloseListed(fd); }

// A new file of the folder under a name no escaped mutex name can have, removed again once it is
// linked under its real name or given up. A name left by a process that crashed is passed over.
int OpenTemporary(int folder, neb_string& temporary) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char file[64];
        std::snprintf(file, sizeof file, "%s%ld.%u", kTemporaryPrefix, static_cast<long>(getpid()),
                      counter.fetch_add(1));
        const int fd = OpenListed(
            [&] { return openat(folder, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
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

// ---- named locks -------------------------------------------------------------------------------

NamedLock::NamedLock(int folder, int fd, neb_string path, neb_string file, SharedMutexState* state, uint32_t slot,
                     uint64_t claim, dev_t device, ino_t inode)
    : m_folder(folder), m_fd(fd), m_path(std::move(path)), m_file(std::move(file)), m_state(state), m_slot(slot),
      m_claim(claim), m_device(device), m_inode(inode) {
    NamedLocks::Instance().Enlist(this);
}

bool NamedLock::PathFor(const wchar_t* name, neb_string& path) {
    NoCancellation noCancellation;
    neb_string file;
    if (!FileName(name, file)) return false;
    const neb_string why = t_why;  // only a failing call says why
    const int folder = OpenListed([&] { return OpenFolder(path); });
    std::snprintf(t_why, sizeof t_why, "%s", why.c_str());
    CloseListed(folder);
    path += "/" + file;
    return true;
}

const char* NamedLock::Why() { return t_why; }

std::chrono::milliseconds NamedLock::Patience() { return std::chrono::milliseconds(g_patienceMs.load()); }

void NamedLock::SetPatience(std::chrono::milliseconds patience) { g_patienceMs = patience.count(); }

void NamedLock::SetClaims(uint64_t first, uint64_t step) {
    g_firstClaim = first;
    g_claimStep = step;
}

std::shared_ptr<NamedLock> NamedLock::Get(const wchar_t* name, bool create, bool own, bool* created) {
    return NamedLocks::Instance().Get(name, create, own, created);
}

std::shared_ptr<NamedLock> NamedLock::Create(const wchar_t* name, bool own, bool* created) {
    NoCancellation noCancellation;
    t_why[0] = '\0';
    Place place;
    return Locate(name, place) ? Make(place, true, own, created) : nullptr;
}

bool NamedLock::Locate(const wchar_t* name, Place& place) {
    if (!FileName(name, place.file)) {
        SetWhy("the name cannot be a lock file's");
        return false;
    }
    place.folder = OpenListed([&] { return OpenFolder(place.path); });
    if (place.folder < 0) return false;
    place.path += "/" + place.file;
    return true;
}

std::shared_ptr<NamedLock> NamedLock::Make(Place& place, bool create, bool own, bool* created) {
    const int folder = place.folder;
    const neb_string& path = place.path;
    const neb_string& file = place.file;
    std::shared_ptr<NamedLock> lock;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kMaxReplacements) {
            SetWhy("the lock file %s kept being replaced", path.c_str());
            break;
        }
        const int fd = OpenListed([&] { return openat(folder, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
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
        // Only the user's own file is locked or removed; whoever holds it, the gate is waited for as
        // long as it takes: it is held for a few calls at a time by a live process.
        if (!OwnFile(fd, path) || !TakeGate(fd, nullptr)) {
            if (t_why[0] == '\0')
                SetWhy("the gate of the lock file %s cannot be locked (%s)", path.c_str(), std::strerror(errno));
            CloseListed(fd);
            break;
        }
        if (!StillNamed(fd, folder, file)) {
            CloseListed(fd);  // removed or replaced meanwhile: look again
            continue;
        }
        if (HeldElsewhere(fd, kHandleByte)) {
            // A file that some process holds is used only when it is safe; Attach lets go of the gate.
            if (Private(fd, path)) {
                lock = Attach(folder, fd, path, file);
                if (lock && created) *created = false;
            } else {
                CloseListed(fd);
            }
            break;
        }
        // Nobody holds a handle: the file was left by processes that died, or planted, whatever its
        // mode or contents, and the name is absent. It is removed under its gate, so whoever waits
        // for that gate looks again and finds the new file (or none); the file itself is never
        // written over, as a stale mapping may read it.
        if (create) unlinkat(folder, file.c_str(), 0);
        CloseListed(fd);
        if (!create) break;
    }
    if (!lock) CloseListed(folder);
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
        CloseListed(fd);  // another program's file, or one of another layout: not ours to use
        return nullptr;
    }
    const uint32_t slot = TakeSlot(fd);
    if (slot == kNoSlot || !SetLock(fd, F_RDLCK, kHandleByte)) {
        SetWhy("every process slot of the lock file %s is taken", path.c_str());
        Unmap(s);
        CloseListed(fd);
        return nullptr;
    }
    ReleaseGate(fd);
    // The slot's new claim is drawn before the guard is waited for: a place left by the slot's
    // former process then names a claim that is no longer the slot's.
    const uint64_t step = g_claimStep.load(std::memory_order_relaxed);
    const uint64_t claim = __atomic_add_fetch(&s->nextClaim, step, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s->slotClaim[slot], claim, __ATOMIC_SEQ_CST);
    {
        // No other thread has this file yet; a guard waited for without a time-out is always had,
        // and one that names the slot now was left by its former process.
        std::mutex takeover;
        Guard guard(*s, fd, slot, takeover, nullptr, Guard::kNewSlot);
        State(*s, fd, slot, claim).ForgetFormerClaims();
    }
    std::shared_ptr<NamedLock> lock(new (std::nothrow) NamedLock(folder, fd, std::move(path), std::move(file), s, slot,
                                                                  claim, st.st_dev, st.st_ino));
    if (!lock) {
        Unmap(s);
        CloseListed(fd);  // gives up the slot and the handle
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
    const int fd = unnamed ? OpenListed([&] { return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); })
                           : OpenTemporary(folder, temporary);
    if (fd < 0) {
        *unlinkable = unnamed;
        return nullptr;
    }
    SharedMutexState* s = nullptr;
    struct stat st;
    // Nobody can open the file yet: its state is written without the guard.
    bool ok = fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(SharedMutexState)) == 0 && fstat(fd, &st) == 0 &&
              (s = Map(fd)) != nullptr && SetLock(fd, F_WRLCK, kSlotBase) && SetLock(fd, F_RDLCK, kHandleByte);
    const uint64_t claim = g_firstClaim.load(std::memory_order_relaxed);
    if (ok) {
        InitialiseState(*s, claim);
        if (own) State(*s, fd, 0, claim).Take(CallingThread());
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
    if (ok) lock.reset(new (std::nothrow) NamedLock(folder, fd, path, file, s, 0, claim, st.st_dev, st.st_ino));
    if (!lock) {
        // A file that got the name but no lock object goes again, unless somebody opened it since.
        if (ok) RemoveIfLast(fd, folder, file);
        if (s) Unmap(s);
        CloseListed(fd);
    }
    errno = error;
    return lock;
}

NamedLock::~NamedLock() {
    NoCancellation noCancellation;
    // A lock used outside the process's map of names (the kernel programs' build tools) still has
    // its handle: no other thread can reach it now.
    const uint32_t handles = NamedLocks::Instance().Delist(this);
    if (handles > 0 && m_fd >= 0) RemoveIfLast(m_fd, m_folder, m_file);
    if (m_state) Unmap(m_state);
    CloseListed(m_fd);
    CloseListed(m_folder);
}

bool NamedLock::Usable() const { return m_state != nullptr; }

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

// The last handle of the name anywhere removes the file under the gate, so that nobody opens it in
// between; the gate is not waited for under the process's lock. The mapping stays for a thread of
// this process that still owns the mutex.
void NamedLock::Put() {
    NoCancellation noCancellation;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(NamedLocks::Instance().Lock());
        last = m_handles > 0 && --m_handles == 0 && m_fd >= 0;
    }
    if (last) RemoveIfLast(m_fd, m_folder, m_file);
}

bool NamedLock::Wait(uint32_t timeoutMs, bool* again) {
    NoCancellation noCancellation;
    *again = false;
    t_why[0] = '\0';
    if (!Usable()) {
        SetWhy("the handle of %s was inherited through a fork: not usable here", m_path.c_str());
        return false;
    }
    const ThreadKey me = CallingThread();
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const timespec deadline = After(Now(), forever ? 0 : timeoutMs);
    const timespec* until = forever ? nullptr : &deadline;
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot, m_claim);
    Guard guard(s, m_fd, m_slot, m_takeover, until);
    if (!guard) return false;
    if (state.Owns(me)) {
        if (s.recursion == UINT32_MAX) return false;
        __atomic_fetch_add(&s.recursion, 1u, __ATOMIC_RELAXED);
        *again = true;
        return true;
    }
    LineEntry* entry = nullptr;
    // The living are looked at once a poll, not at every change: a change wakes every waiter of
    // every process, and each look asks the kernel once for every place in line. A wait that would
    // end before its first poll looks before it gives up.
    timespec nextLook = After(Now(), kLivenessPollMs);
    bool looked = false;
    for (;;) {
        if (entry && LoadState(*entry) == kHanded) {
            FreePlace(s, *entry);
            return true;  // handed on by a releaser
        }
        if (!s.owned) {
            if (entry) FreePlace(s, *entry);
            if (s.abandoned) {
                // Said once, to whichever wait comes first; the mutex stays free for the next.
                s.abandoned = 0;
                state.Changed();
                return false;
            }
            state.Take(me);
            return true;
        }
        if (!forever && !Before(Now(), deadline)) {
            if (!looked) {
                looked = true;
                state.ForgetTheDead();
                continue;
            }
            if (entry) FreePlace(s, *entry);
            return false;
        }
        if (!entry) entry = state.Join(me);
        guard.WaitForChange(!forever && Before(deadline, nextLook) ? deadline : nextLook, until);
        if (!guard) {
            // The wait ended while another process held the guard (stopped, say): its place leaves
            // the line, unless a releaser handed it the mutex first, which it then owns.
            if (!entry || LeavePlace(s, *entry)) return false;
            // A hand-over under way is finished (by its releaser, or by the guard's next holder if
            // the releaser died) before the thread goes on as the owner: its recursion counts
            // from there, without the guard.
            if (LoadState(*entry) == kHanding) {
                Guard finished(s, m_fd, m_slot, m_takeover, nullptr);
                FreePlace(s, *entry);
            }
            return true;
        }
        if (!Before(Now(), nextLook)) {
            if (!(entry && LoadState(*entry) == kHanded) && s.owned) state.ForgetTheDead();
            looked = true;
            nextLook = After(Now(), kLivenessPollMs);
        }
    }
}

bool NamedLock::WaitAgain() {
    if (!Usable()) return false;
    uint32_t& recursion = m_state->recursion;
    if (__atomic_load_n(&recursion, __ATOMIC_RELAXED) == UINT32_MAX) return false;
    __atomic_fetch_add(&recursion, 1u, __ATOMIC_RELAXED);
    return true;
}

bool NamedLock::ReleaseLevel() {
    if (!Usable()) return false;
    uint32_t& recursion = m_state->recursion;
    if (__atomic_load_n(&recursion, __ATOMIC_RELAXED) <= 1) return false;
    __atomic_fetch_sub(&recursion, 1u, __ATOMIC_RELAXED);
    return true;
}

bool NamedLock::Release(bool* ended) {
    NoCancellation noCancellation;
    *ended = false;
    if (!Usable()) return false;
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot, m_claim);
    Guard guard(s, m_fd, m_slot, m_takeover, nullptr);
    const ThreadKey& me = CallingThread();
    if (!state.Owns(me) || s.recursion == 0) return false;
    if (__atomic_sub_fetch(&s.recursion, 1u, __ATOMIC_RELAXED) == 0) {
        *ended = true;
        state.ForgetHandedTo(me);
        s.owned = 0;
        state.Changed();
    }
    return true;
}

void NamedLock::Abandon() {
    NoCancellation noCancellation;
    if (!Usable()) return;
    SharedMutexState& s = *m_state;
    State state(s, m_fd, m_slot, m_claim);
    Guard guard(s, m_fd, m_slot, m_takeover, nullptr);
    const ThreadKey& me = CallingThread();
    if (!state.Owns(me) || s.recursion == 0) return;
    state.ForgetHandedTo(me);
    __atomic_store_n(&s.recursion, 0u, __ATOMIC_RELAXED);
    s.owned = 0;
    s.abandoned = 1;
    state.Changed();
}

uint32_t NamedLock::Waiters() {
    NoCancellation noCancellation;
    if (!Usable()) return 0;
    Guard guard(*m_state, m_fd, m_slot, m_takeover, nullptr);
    return State(*m_state, m_fd, m_slot, m_claim).Waiting();
}

const void* NamedLock::GuardWord() const { return m_state ? &m_state->guard : nullptr; }

bool NamedLock::InsideGuard(const std::function<void()>& inside) {
    NoCancellation noCancellation;
    if (!Usable()) return false;
    Guard guard(*m_state, m_fd, m_slot, m_takeover, nullptr);
    inside();
    return true;
}

}  // namespace neb::posix
