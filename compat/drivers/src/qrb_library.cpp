// The display library: adapters with an HDMI and a wireless display each, acquisition checked
// byte by byte against the record the library expects, a table of held displays shared by every
// process through a file, timing answers, failure injection and a call log.
#include "compat_qrb_library.h"

#include "call_holds.h"

#include <compat_fork.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include <compat_failure_rule.h>

#include "posix/lock_folder.h"
#include "qrb_functions.h"

namespace {

// The adapter record is written as raw bytes at fixed offsets, with no struct behind it. The name
// field runs from offset 536 to the end of the record, which leaves 1572 - 536 = 1036 bytes for
// it.
constexpr int32_t kAdapterRecordSize = 1572;
constexpr size_t kAdapterIndexOffset = 4;
constexpr size_t kAdapterNameOffset = 536;
constexpr int32_t kDisplayRecordSize = 552;
constexpr size_t kConnectorOffset = 540;
// The acquire record has no gaps: two 32-bit sizes fill bytes 0 to 7, the EDID 8 to 263, the zero
// area 264 to 519 and the 0xFF area 520 to 1031. A change to one offset or length has to be
// carried through the ones after it and into this total.
constexpr int32_t kAcquireRecordSize = 1032;
constexpr int32_t kEdidSize = 256;
constexpr size_t kEdidOffset = 8;
constexpr size_t kZeroOffset = 264;
constexpr size_t kZeroBytes = 256;
constexpr size_t kFillOffset = 520;
constexpr size_t kFillBytes = 512;
constexpr size_t kTimingRecordSize = 56;
constexpr int32_t kDisplaysPerAdapter = 2;

typedef QRB_DISPLAY_ID DisplayId;

// Identifier of display `display` of adapter `adapter`: recognisable bytes, no pointer.
DisplayId MakeId(int32_t adapter, int32_t display) {
    // The identifier is computed from the two numbers alone, so KnownDisplay can check one by
    // building it again and no list of issued identifiers is needed. It is also the same in every
    // process, which the shared table relies on. Display 1 of adapter 0 gives the words
    // 0x51524244, 0, 1, 0x1D1D1D1D.
    DisplayId id{};
    const uint32_t words[4] = {0x51524244u, static_cast<uint32_t>(adapter), static_cast<uint32_t>(display), 0x1D1D1D1Du};
    std::memcpy(id.bytes, words, sizeof(words));
    return id;
}

// The copy goes through memcpy because the record is a caller's byte buffer that need not be
// aligned for the integer type. Values are in the machine's own byte order.
void PutInt32(uint8_t* record, size_t offset, int32_t value) { std::memcpy(record + offset, &value, sizeof(value)); }
void PutInt16(uint8_t* record, size_t offset, int16_t value) { std::memcpy(record + offset, &value, sizeof(value)); }
int32_t Int32At(const uint8_t* record, size_t offset) {
    int32_t value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

// State of this process only. The held displays are kept in the table file instead, so that other
// processes see them.
struct Library {
    std::mutex lock;  // guards everything below
    bool created = false;
    QRB_ALLOC_FN alloc = nullptr;
    std::vector<qrbstub_call> log;
    // Indexed directly by qrbstub_function, which is why qrbstub_fail checks the range before it
    // stores a rule.
    compat_failure_rule rules[QRBSTUB_FUNCTIONS];
    std::vector<uint8_t> edid;
    int32_t adapterCount = 1;
    std::string adapterName;
    bool wireless = true;
    // These defaults fit the 60 that the timing call writes: 2200 x 1125 x 60 = 148,500,000, which
    // is 14850 x 10,000. Reset repeats the same numbers, so both places must change together.
    int16_t width = 1920, height = 1080, horizontalTotal = 2200, verticalTotal = 1125, pixelClock = 14850;
    // One pending request to blank a timing field: the offset to clear and how many more
    // successful timing answers it applies to. Zero times means no request.
    uint32_t zeroOffset = 0;
    uint32_t zeroTimes = 0;
    uint32_t acquirePause = 0;

    // The library's own state (created, the allocation callback) is the caller's to change.
    void Reset() {
        // The caller must hold the lock. The table file is not touched, so displays that are held
        // stay held across a reset.
        log.clear();
        for (auto& rule : rules) rule = compat_failure_rule{};
        edid.clear();
        adapterCount = 1;
        adapterName.clear();
        wireless = true;
        width = 1920, height = 1080, horizontalTotal = 2200, verticalTotal = 1125, pixelClock = 14850;
        zeroOffset = zeroTimes = 0;
        acquirePause = 0;
    }
};

// Freed when this library is unloaded, never before: a host's last calls (the destroy call at its
// exit included) come before the unload, and the unload frees all the library holds.
Library* g_library = nullptr;

Library& TheLibrary() {
    // The static's initialiser runs once even when several threads make the first call together.
    // It also sets g_library, which lets the fork guard and the unload function look at the
    // library without creating it.
    static Library* library = g_library = new Library;
    return *library;
}

// The expression gives a null pointer until the first TheLibrary call, since there is no mutex
// before then.
COMPAT_FORK_GUARD(std::mutex, LibraryLock, g_library ? &g_library->lock : nullptr);

// Runs when the library is unloaded or the process exits. If nothing ever called TheLibrary, the
// pointer is still null and the delete does nothing.
__attribute__((destructor)) void FreeTheLibrary() {
    delete g_library;
    g_library = nullptr;
}

// The functions whose calls are held at their entry. Destroyed at the library's unload, as the
// library's state: a host's last calls come before it.
compat_drivers::CallHolds<QRBSTUB_FUNCTIONS> g_holds;

// Waits while calls of the function are held.
void WaitWhileHeld(qrbstub_function function) { g_holds.WaitWhileHeld(function); }

// One call in progress: logged when it ends, whatever path it took.
class Call {
public:
    // The library's lock must be held for as long as this object lives, because the destructor
    // appends to the log. The entry points therefore declare it after their lock_guard, so that it
    // is destroyed before the lock is released.
    Call(Library& library, qrbstub_function function, int32_t adapterIndex)
        : m_library(library), m_entry{function, 0, adapterIndex, 0, {}} {}
    // Log order is the order in which calls finished under the lock. A call still waiting at a
    // hold has no entry yet.
    ~Call() { m_library.log.push_back(m_entry); }
    // The status answered, unless an injected failure answers first.
    bool Injected() {
        // Each entry point asks this once, before its own checks, so an injected failure wins even
        // when the library has not been created or the arguments are wrong. The rule's HRESULT is
        // narrowed to the library's int32_t status and stored in the entry, from where the caller
        // returns it.
        HRESULT answer = 0;
        if (!m_library.rules[m_entry.function].Consume(&answer)) return false;
        m_entry.status = static_cast<int32_t>(answer);
        return true;
    }
    // Stores and returns the status in one step, so the logged status and the one the client
    // receives cannot differ.
    int32_t Answer(int32_t status) { return m_entry.status = status; }
    qrbstub_call& Entry() { return m_entry; }

private:
    Library& m_library;
    qrbstub_call m_entry;
};

// The adapter number is part of the identifier, so an identifier of adapter 1 passed with adapter
// index 0 is unknown even if both adapters exist. Display 0 is the HDMI one and display 1 the
// wireless one; wirelessOnly starts the search at 1.
bool KnownDisplay(const Library& library, int32_t adapter, const DisplayId& id, bool wirelessOnly) {
    if (adapter < 0 || adapter >= library.adapterCount) return false;
    for (int32_t display = wirelessOnly ? 1 : 0; display < kDisplaysPerAdapter; ++display) {
        if (display == 1 && !library.wireless) continue;
        if (std::memcmp(MakeId(adapter, display).bytes, id.bytes, sizeof(id.bytes)) == 0) return true;
    }
    return false;
}

// An EDID block is 128 bytes whose last byte is chosen so that the sum is a multiple of 256. If
// the first 127 bytes add up to 1000, the last must be 24, giving 1024. The sum is at most 128 x
// 255 = 32640, so it cannot overflow.
bool BlockSumsToZero(const uint8_t* block) {
    uint32_t sum = 0;
    for (int i = 0; i < 128; ++i) sum += block[i];
    return sum % 256 == 0;
}

// The acquire record as the library expects it, EDID header and both checksums included.
bool AcquireRecordValid(const uint8_t* record) {
    static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The record arrives without a length, so the caller must have 1032 readable bytes behind a
    // non-null pointer. These two size fields are the only sizes that can be compared.
    if (Int32At(record, 0) != kAcquireRecordSize || Int32At(record, 4) != kEdidSize) return false;
    const uint8_t* edid = record + kEdidOffset;
    if (std::memcmp(edid, kHeader, sizeof(kHeader)) != 0) return false;
    // Both blocks are needed even if the display's EDID has only one. A second block of zeros
    // passes, since its sum is 0.
    if (!BlockSumsToZero(edid) || !BlockSumsToZero(edid + 128)) return false;
    for (size_t i = 0; i < kZeroBytes; ++i)
        if (record[kZeroOffset + i] != 0) return false;
    for (size_t i = 0; i < kFillBytes; ++i)
        if (record[kFillOffset + i] != 0xFF) return false;
    return true;
}

// ---- the table of held displays ------------------------------------------------------------

// The table file in the named mutexes' lock folder, opened through the folder itself so that the
// folder checked is the folder used. Only a plain file of this user's that nobody else can open is
// used: a link at its place is never followed, whoever made it, and a file that others could read
// or change could not be trusted to hold only what this library wrote. -1 when there is no such
// file; the caller then sees an unusable table, as when the file cannot be opened at all.
int OpenTable() {
    std::string folderPath, why;
    const int folder = neb::posix::OpenLockFolder(folderPath, why);
    if (folder < 0) return -1;
    // O_CREAT with mode 0600 makes the file private on first use, but it does not alter the mode
    // of a file that already exists, so the mode is checked again below. O_CLOEXEC keeps a started
    // program from inheriting the descriptor and, with it, the lock.
    const int fd = openat(folder, "qrbstub-held-displays", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(folder);
    if (fd < 0) return -1;
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the one that will be
    // used. Any group or other permission bit refuses it: 0600 & 077 is 0, while 0644 & 077 is
    // 044.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The table file, open and locked for as long as this object lives.
class Table {
public:
    // flock waits until the current holder is done. The lock belongs to this one opening of the
    // file, so two Table objects exclude each other even within a process, and a thread that made
    // a second one while its first was alive would wait for itself. If locking fails, the table
    // counts as unusable.
    Table() : m_fd(OpenTable()) {
        if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Table() {
        if (m_fd >= 0) close(m_fd);  // closing drops the lock
    }
    // A copy would close the same descriptor a second time and drop the lock while the other
    // object still relied on it.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Must be true before Read or Write is called; neither checks the descriptor itself.
    bool Usable() const { return m_fd >= 0; }

    std::vector<qrbstub_held_display> Read() const {
        std::vector<qrbstub_held_display> entries;
        std::string text;
        char buffer[4096];
        // Reading moves the file position, so each Read goes back to the start. Write uses pwrite
        // and does not depend on the position.
        lseek(m_fd, 0, SEEK_SET);
        for (ssize_t n; (n = read(m_fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A last line without a newline still counts as a line.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            qrbstub_held_display entry{};
            uint32_t id[4];
            // One entry per line: adapter, the identifier as four hexadecimal words, handle,
            // process id. A line that does not give all seven values is skipped, and it is gone
            // after the next Write, which stores only the entries passed to it.
            if (std::sscanf(line.c_str(), "%d %x %x %x %x %d %d", &entry.adapterIndex, &id[0], &id[1], &id[2], &id[3],
                            &entry.handle, &entry.pid) == 7) {
                std::memcpy(entry.displayId, id, sizeof(id));
                entries.push_back(entry);
            }
        }
        return entries;
    }

    bool Write(const std::vector<qrbstub_held_display>& entries) {
        std::string text;
        for (const qrbstub_held_display& entry : entries) {
            uint32_t id[4];
            std::memcpy(id, entry.displayId, sizeof(id));
            // The longest line is three signed numbers of 11 characters, four words of 8, six
            // spaces and a newline: 72 characters, well within the buffer.
            char line[128];
            std::snprintf(line, sizeof(line), "%d %x %x %x %x %d %d\n", entry.adapterIndex, id[0], id[1], id[2], id[3],
                          entry.handle, entry.pid);
            text += line;
        }
        // The file is emptied first, or a shorter table would leave the end of the old one behind
        // it. A partial write counts as failure. With no entries, zero bytes are written and that
        // is success, which Release_All relies on.
        if (ftruncate(m_fd, 0) != 0) return false;
        return pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }

private:
    int m_fd;
};

// The handle and process id are left out on purpose of the comparison: a display is busy whoever
// holds it. Release compares the handle separately.
bool SameDisplay(const qrbstub_held_display& entry, int32_t adapter, const DisplayId& id) {
    return entry.adapterIndex == adapter && std::memcmp(entry.displayId, id.bytes, sizeof(id.bytes)) == 0;
}

}  // namespace

// ---- the library's functions ---------------------------------------------------------------

extern "C" {

__attribute__((visibility("default"))) int32_t QRB_Main_Control_Create(QRB_ALLOC_FN alloc, int32_t flags) {
    // The hold comes before the library's lock in every entry point. A held call thus keeps no
    // lock, and the control functions can still read the log, change settings or lift the hold.
    WaitWhileHeld(QRBSTUB_CREATE);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_CREATE, -1);
    if (call.Injected()) return call.Entry().status;
    if (!alloc || flags != 1) return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
    // A second create without a destroy is accepted and replaces the callback. DisplayInfo_Get
    // uses it for the array it returns.
    library.alloc = alloc;
    library.created = true;
    return call.Answer(0);
}

__attribute__((visibility("default"))) int32_t QRB_Main_Control_Destroy() {
    WaitWhileHeld(QRBSTUB_DESTROY);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_DESTROY, -1);
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    library.created = false;
    // No null callback can be reached through this, because DisplayInfo_Get checks created first.
    // Destroying does not release displays: their entries stay in the table.
    library.alloc = nullptr;
    return call.Answer(0);
}

__attribute__((visibility("default"))) int32_t QRB_Adapter_NumberOfAdapters_Get(int32_t* count) {
    WaitWhileHeld(QRBSTUB_ADAPTER_COUNT);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_ADAPTER_COUNT, -1);
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    if (!count) return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
    *count = library.adapterCount;
    return call.Answer(0);
}

__attribute__((visibility("default"))) int32_t QRB_Adapter_AdapterInfo_Get(void* records, int32_t bytes) {
    WaitWhileHeld(QRBSTUB_ADAPTER_INFO);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_ADAPTER_INFO, -1);
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    // The size must match exactly, not merely suffice: two adapters need 3144 bytes. The product
    // is taken in 64 bits so that a large configured count cannot wrap around to a matching value.
    // A count of zero or less is refused whatever the size.
    if (!records || library.adapterCount <= 0 || int64_t{bytes} != int64_t{library.adapterCount} * kAdapterRecordSize)
        return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
    uint8_t* out = static_cast<uint8_t*>(records);
    for (int32_t adapter = 0; adapter < library.adapterCount; ++adapter) {
        uint8_t* record = out + static_cast<size_t>(adapter) * kAdapterRecordSize;
        std::memset(record, 0, kAdapterRecordSize);
        PutInt32(record, kAdapterIndexOffset, adapter);
        // A configured name is given to every adapter alike; without one, each name ends in the
        // adapter's index.
        std::string name = library.adapterName.empty() ? "ZRV Adapter " + std::to_string(adapter) : library.adapterName;
        const size_t room = kAdapterRecordSize - kAdapterNameOffset;
        // A name shorter than the field is followed by the zeros set above. One of 1036 bytes or
        // more is cut there and fills the field with no terminating zero, so a reader has to limit
        // itself to the field.
        std::memcpy(record + kAdapterNameOffset, name.data(), std::min(name.size(), room));
    }
    return call.Answer(0);
}

__attribute__((visibility("default"))) int32_t QRB_Display_DisplayInfo_Get(int32_t adapterIndex, int32_t* count,
                                                                          void** records, int32_t flags) {
    WaitWhileHeld(QRBSTUB_DISPLAY_INFO);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_DISPLAY_INFO, adapterIndex);
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    if (!count || !records || flags != 0) return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
    if (adapterIndex < 0 || adapterIndex >= library.adapterCount) return call.Answer(QRBSTUB_E_NOT_FOUND);
    // The wireless display comes last, so leaving it out only shortens the array and the HDMI
    // display keeps its index and identifier.
    const int32_t displays = library.wireless ? kDisplaysPerAdapter : 1;
    // The client's own callback provides the memory, 1104 bytes for two displays or 552 for one.
    // The library keeps no pointer to it, so freeing it is up to the client. The callback runs
    // under the library's lock, which is not recursive, so it must not call back into the library.
    uint8_t* out = static_cast<uint8_t*>(library.alloc(displays * kDisplayRecordSize));
    if (!out) return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
    std::memset(out, 0, static_cast<size_t>(displays) * kDisplayRecordSize);
    for (int32_t display = 0; display < displays; ++display) {
        uint8_t* record = out + static_cast<size_t>(display) * kDisplayRecordSize;
        const DisplayId id = MakeId(adapterIndex, display);
        std::memcpy(record, id.bytes, sizeof(id.bytes));
        PutInt32(record, kConnectorOffset, display == 1 ? QRBSTUB_CONNECTOR_WIRELESS : QRBSTUB_CONNECTOR_HDMI);
    }
    *count = displays;
    *records = out;
    return call.Answer(0);
}

__attribute__((visibility("default"))) int32_t QRB_RemoteDisplay_Display_Acquire(int32_t adapterIndex, DisplayId id,
                                                                                void* record, int32_t* handle) {
    WaitWhileHeld(QRBSTUB_ACQUIRE);
    Library& library = TheLibrary();
    // Filled under the lock and used after it is released, so that the sleep at the end reads no
    // shared state.
    uint32_t pause = 0;
    {
        std::lock_guard<std::mutex> hold(library.lock);
        Call call(library, QRBSTUB_ACQUIRE, adapterIndex);
        if (record) {
            const uint8_t* bytes = static_cast<const uint8_t*>(record);
            // The record is copied into the log before any check, so refused and injected calls
            // can be inspected too. Any non-null pointer must therefore have 1032 readable bytes
            // behind it.
            call.Entry().record.assign(bytes, bytes + kAcquireRecordSize);
        }
        if (call.Injected()) return call.Entry().status;
        if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
        if (!record || !handle || !AcquireRecordValid(static_cast<const uint8_t*>(record)))
            return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
        // Only the wireless display can be acquired; the HDMI display's identifier is answered as
        // not found.
        if (!KnownDisplay(library, adapterIndex, id, true)) return call.Answer(QRBSTUB_E_NOT_FOUND);
        // The file lock is kept until the end of this block. Reading, checking and writing are
        // thus one step for all processes, and two of them cannot both find the same display free.
        Table table;
        if (!table.Usable()) return call.Answer(QRBSTUB_E_TABLE);
        std::vector<qrbstub_held_display> held = table.Read();
        int32_t next = 1;
        for (const qrbstub_held_display& entry : held) {
            // The holder's process id plays no part, so a second acquire from the same process is
            // busy as well.
            if (SameDisplay(entry, adapterIndex, id)) return call.Answer(QRBSTUB_E_BUSY);
            // The new handle is one above the highest in the table, whichever display that belongs
            // to: held handles 1 and 4 give 5, an empty table gives 1. A number can return once
            // its entry is gone, so releasing 5 makes the next handle 5 again.
            next = std::max(next, entry.handle + 1);
        }
        qrbstub_held_display entry{};
        entry.adapterIndex = adapterIndex;
        std::memcpy(entry.displayId, id.bytes, sizeof(id.bytes));
        entry.handle = next;
        entry.pid = static_cast<int32_t>(getpid());
        held.push_back(entry);
        // The table is stored before the handle and the EDID are set, so a failed write leaves the
        // caller's handle and the remembered EDID as they were.
        if (!table.Write(held)) return call.Answer(QRBSTUB_E_TABLE);
        const uint8_t* edid = static_cast<const uint8_t*>(record) + kEdidOffset;
        library.edid.assign(edid, edid + kEdidSize);
        *handle = next;
        call.Entry().handle = next;
        // The pause delays only the return. By then the display is in the table and the call is
        // logged as successful, so other callers can already see both.
        pause = library.acquirePause;
        call.Answer(0);
    }
    // Outside the library's lock, so that a test may look at the log meanwhile.
    if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return 0;
}

__attribute__((visibility("default"))) int32_t QRB_RemoteDisplay_Display_Release(int32_t adapterIndex, DisplayId id,
                                                                                int32_t handle) {
    WaitWhileHeld(QRBSTUB_RELEASE);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_RELEASE, adapterIndex);
    // Logged before any answer, so failed releases also show which handle the client passed.
    call.Entry().handle = handle;
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    Table table;
    if (!table.Usable()) return call.Answer(QRBSTUB_E_TABLE);
    std::vector<qrbstub_held_display> held = table.Read();
    for (auto it = held.begin(); it != held.end(); ++it) {
        // Adapter, identifier and handle must all match, but the process id is not compared, so
        // another process can release with the right handle. KnownDisplay is not asked, so a
        // display acquired earlier can still be released after the wireless display has been
        // switched off.
        if (SameDisplay(*it, adapterIndex, id) && it->handle == handle) {
            held.erase(it);
            // Returning at once matters here: the erase has invalidated the iterator the loop
            // would go on with.
            return call.Answer(table.Write(held) ? 0 : QRBSTUB_E_TABLE);
        }
    }
    return call.Answer(QRBSTUB_E_NOT_FOUND);
}

__attribute__((visibility("default"))) int32_t QRB_RemoteDisplay_Display_Release_All() {
    WaitWhileHeld(QRBSTUB_RELEASE_ALL);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_RELEASE_ALL, -1);
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    Table table;
    if (!table.Usable()) return call.Answer(QRBSTUB_E_TABLE);
    // This empties the whole table, including entries made by other processes. An already empty
    // table is a success too.
    return call.Answer(table.Write({}) ? 0 : QRBSTUB_E_TABLE);
}

__attribute__((visibility("default"))) int32_t QRB_Display_TargetTiming_Get(int32_t adapterIndex, DisplayId id,
                                                                           void* record) {
    WaitWhileHeld(QRBSTUB_TIMING);
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    Call call(library, QRBSTUB_TIMING, adapterIndex);
    if (call.Injected()) return call.Entry().status;
    if (!library.created) return call.Answer(QRBSTUB_E_NOT_CREATED);
    if (!record) return call.Answer(QRBSTUB_E_INVALID_PARAMETER);
    // The HDMI display is accepted here as well, and the display need not have been acquired.
    if (!KnownDisplay(library, adapterIndex, id, false)) return call.Answer(QRBSTUB_E_NOT_FOUND);
    uint8_t* out = static_cast<uint8_t*>(record);
    // There is no size argument, so the caller must provide at least 56 bytes.
    std::memset(out, 0, kTimingRecordSize);
    PutInt32(out, 8, 1);
    PutInt32(out, 12, 60);
    PutInt32(out, 16, 1);
    PutInt16(out, 26, library.horizontalTotal);
    PutInt16(out, 28, library.width);
    PutInt16(out, 34, library.verticalTotal);
    PutInt16(out, 36, library.height);
    PutInt16(out, 42, library.pixelClock);
    if (library.zeroTimes > 0) {
        --library.zeroTimes;
        // The fields at offsets 8, 12 and 16 are 32-bit and the others written here are 16-bit, so
        // the width cleared depends on the offset: 12 clears four bytes and removes the 60, while
        // 28 clears two and removes the width.
        const size_t bytes = library.zeroOffset >= 8 && library.zeroOffset <= 16 ? 4 : 2;
        // Nothing is cleared past the record: offset 54 still fits two bytes, 55 does not. A
        // request outside the record is counted down all the same. Calls that failed earlier never
        // get this far and do not use up a count.
        if (library.zeroOffset + bytes <= kTimingRecordSize) std::memset(out + library.zeroOffset, 0, bytes);
    }
    return call.Answer(0);
}

}  // extern "C"

// The client calls each function through a pointer of the shared type: the definitions must have
// exactly that type.
static_assert(std::is_same<decltype(&QRB_Main_Control_Create), QRB_MAIN_CONTROL_CREATE_FN>::value, "create");
static_assert(std::is_same<decltype(&QRB_Main_Control_Destroy), QRB_MAIN_CONTROL_DESTROY_FN>::value, "destroy");
static_assert(std::is_same<decltype(&QRB_Adapter_NumberOfAdapters_Get), QRB_ADAPTER_COUNT_FN>::value, "count");
static_assert(std::is_same<decltype(&QRB_Adapter_AdapterInfo_Get), QRB_ADAPTER_INFO_FN>::value, "adapters");
static_assert(std::is_same<decltype(&QRB_Display_DisplayInfo_Get), QRB_DISPLAY_INFO_FN>::value, "displays");
static_assert(std::is_same<decltype(&QRB_RemoteDisplay_Display_Acquire), QRB_DISPLAY_ACQUIRE_FN>::value, "acquire");
static_assert(std::is_same<decltype(&QRB_RemoteDisplay_Display_Release), QRB_DISPLAY_RELEASE_FN>::value, "release");
static_assert(std::is_same<decltype(&QRB_RemoteDisplay_Display_Release_All), QRB_DISPLAY_RELEASE_ALL_FN>::value,
              "release all");
static_assert(std::is_same<decltype(&QRB_Display_TargetTiming_Get), QRB_TARGET_TIMING_FN>::value, "timing");

// ---- control interface ---------------------------------------------------------------------

std::vector<qrbstub_call> qrbstub_calls() {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // The copy is made before the lock is released, so the caller can walk through it while other
    // threads go on logging.
    return library.log;
}

void qrbstub_clear_calls() {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    library.log.clear();
}

size_t qrbstub_count(qrbstub_function function) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    size_t count = 0;
    // Failed calls count like successful ones, while a call waiting at a hold is not counted until
    // it has run.
    for (const qrbstub_call& call : library.log) count += call.function == function ? 1 : 0;
    return count;
}

std::vector<uint8_t> qrbstub_edid() {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // The EDID of the last successful acquire. It stays after a release and is empty only until
    // the first success or after a reset.
    return library.edid;
}

std::vector<qrbstub_held_display> qrbstub_held() {
    // Only the file lock is needed, since no state of the Library object is read. The result
    // covers every process's entries; an unusable table looks the same as an empty one.
    Table table;
    return table.Usable() ? table.Read() : std::vector<qrbstub_held_display>{};
}

void qrbstub_set_adapter_count(int32_t count) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // Taken without a check. With zero or less, the count call still reports the number as it is,
    // AdapterInfo_Get refuses any size and no adapter index is valid.
    library.adapterCount = count;
}

void qrbstub_set_adapter_name(const std::string& bytes) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // An empty string brings the numbered names back.
    library.adapterName = bytes;
}

void qrbstub_set_wireless_display(bool present) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // Affects which displays are listed and known, but leaves existing table entries alone.
    library.wireless = present;
}

void qrbstub_set_timing(int16_t width, int16_t height, int16_t horizontalTotal, int16_t verticalTotal,
                        int16_t pixelClock) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    library.width = width;
    library.height = height;
    library.horizontalTotal = horizontalTotal;
    library.verticalTotal = verticalTotal;
    library.pixelClock = pixelClock;
}

void qrbstub_zero_timing_field(uint32_t offset, uint32_t times) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // Replaces a request that is still pending; passing zero times cancels it.
    library.zeroOffset = offset;
    library.zeroTimes = times;
}

void qrbstub_fail(qrbstub_function function, int32_t status, uint32_t skip, uint32_t times) {
    // The function is used as an array index below, so values outside the range are ignored.
    if (function < 0 || function >= QRBSTUB_FUNCTIONS) return;
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    // Replaces the function's earlier rule outright, including whatever was left of its counts.
    library.rules[function] = compat_failure_rule{static_cast<HRESULT>(status), skip, times};
}

void qrbstub_set_acquire_pause(uint32_t milliseconds) {
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    library.acquirePause = milliseconds;
}

void qrbstub_hold(qrbstub_function function, bool hold) {
    if (function < 0 || function >= QRBSTUB_FUNCTIONS) return;
    // The library's lock is not taken: holds are kept apart from the Library object, and a held
    // call has not reached that lock either.
    g_holds.Hold(function, hold);
}

uint32_t qrbstub_waiting(qrbstub_function function) {
    if (function < 0 || function >= QRBSTUB_FUNCTIONS) return 0;
    return g_holds.Waiting(function);
}

void qrbstub_reset() {
    // Holds live outside the Library object, so Reset does not cover them and they are lifted
    // separately. After a reset the library is still created if it was before, and its allocation
    // callback is kept.
    g_holds.LetAllGo();
    Library& library = TheLibrary();
    std::lock_guard<std::mutex> hold(library.lock);
    library.Reset();
}
