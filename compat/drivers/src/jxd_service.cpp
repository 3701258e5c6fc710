// The display driver's encode service: checks the records by its own offsets, keeps one state
// per encoder handle, produces paced frames of deterministic pieces and logs every call.
#include "compat_jxd_service.h"

#include "call_holds.h"

#include <compat_fork.h>
#include <windows.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>

#include <compat_failure_rule.h>

namespace {

// The native layout, written out as offsets on purpose: the caller's structures are not used.
constexpr uint32_t kVersionSize = 12;
constexpr uint32_t kCreateInputSize = 68;
constexpr uint32_t kCreateOutputSize = 16;
constexpr uint32_t kHandleInputSize = 16;
constexpr uint32_t kConfigInputSize = 24;
constexpr uint32_t kConfigSize = 100;
constexpr uint32_t kControlSize = 12;
constexpr uint32_t kResultSize = 8;
constexpr uint32_t kQueryInputSize = 16;
constexpr uint32_t kQueryOutputSize = 24;
constexpr uint32_t kDescriptorSize = 72;
constexpr uint32_t kReclaimSize = 16;
constexpr uint32_t kCapsInputSize = 16;
constexpr uint32_t kCapsOutputSize = 268;
constexpr uint32_t kVersion = 0x60000;
constexpr uint32_t kMaxDescriptors = 64;

constexpr uint32_t kFirstOrdinal = 1300;
constexpr uint32_t kOrdinals = 10;

// Counts in units of 100 ns, as do the latency, the start times and the descriptors' timestamps: 2
// s and 500 ns give 20000005. The monotonic clock keeps the pacing steady when the wall clock is
// set.
int64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

uint32_t Word(const void* record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

void PutWord(void* record, size_t offset, uint32_t value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}

void* Pointer(const void* record, size_t offset) {
    void* value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

void PutPointer(void* record, size_t offset, const void* value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}

// A null record answers false, so the size checks of the entries cover null arguments too.
bool HasSize(const void* record, uint32_t size) { return record && Word(record, 0) == size; }

// The offset of frame `frame` from the start: frame * denominator * 10^7 / numerator, formed in
// 128 bits so that long runs do not wrap; no offset without a numerator.
int64_t FrameOffset(uint64_t frame, uint32_t numerator, uint32_t denominator) {
    // With 30000/1001, frame 30 lies at 30 * 1001 * 10000000 / 30000 = 10010000, just over one
    // second. A numerator of 0 puts all frames at 0, so a query fills up to its limit.
    if (numerator == 0) return 0;
    // At most 64 + 32 + 24 bits, so the product stays below 2^120.
    const unsigned __int128 product = static_cast<unsigned __int128>(frame) * denominator * 10000000u;
    const unsigned __int128 offset = product / numerator;
    return offset > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(offset);
}

// Holds all pieces of a frame in one block. The descriptors point into it, so it must stay at its
// address from the first delivery until the reclaim or the destroy.
struct Frame {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// The cursor counts from the latest start, while frame ids run on over all starts through
// frameBase; frames delivered before a stop stay in live and can still be reclaimed under their
// own ids. Reclaims are kept twice: the set serves the lookup in Answer, the vector keeps their
// order for tests.
struct Encoder {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    bool started = false;
    int64_t startTime = 0;
    uint32_t frameBase = 0;  // frames of earlier starts
    uint64_t nextFrame = 0;  // the cursor: frame since start and piece within it
    uint32_t nextPiece = 0;
    std::map<uint32_t, Frame> live;  // delivered and not reclaimed, by frameId
    std::set<uint32_t> reclaimedIds;
    std::vector<uint32_t> reclaimed;
    uint32_t badReclaims = 0;
    std::vector<JXD_CONFIG> configs;
};

// The settings apply to all encoders alike. capabilityCount stands apart from the list so that a
// test can announce more ids than are written. Answer relies on piecesPerFrame being at least 1
// and on types not being empty.
struct Service {
    std::mutex lock;  // guards everything below
    std::map<uint32_t, Encoder> encoders;
    uint32_t nextHandle = 1;
    std::vector<jxdstub_call> log;
    std::vector<jxdstub_destroy_report> reports;
    compat_failure_rule rules[kOrdinals];
    std::vector<uint32_t> capabilities{0, 1, 4};
    uint32_t capabilityCount = 3;
    int64_t latency = 0;
    uint32_t piecesPerFrame = 1;
    uint32_t pieceBytes = 256;
    std::vector<uint32_t> types{1};
    jxdstub_empty_answer emptyAnswer = JXDSTUB_EMPTY_COUNT_ZERO;
    uint32_t wrongCount = 0;
    uint32_t wrongCountTimes = 0;
    uint32_t partialPieces = 0;
    uint32_t partialTimes = 0;

    // The caller holds the lock. Dropping the encoders frees the frames they still hold and writes
    // no destroy report, and handles start again at 1, so handles and data pointers from before
    // must not be used afterwards. wrongCount and partialPieces may keep their values, as they are
    // read only while their counters are above 0.
    void Reset() {
        encoders.clear();
        nextHandle = 1;
        log.clear();
        reports.clear();
        for (auto& rule : rules) rule = compat_failure_rule{};
        capabilities = {0, 1, 4};
        capabilityCount = 3;
        latency = 0;
        piecesPerFrame = 1;
        pieceBytes = 256;
        types = {1};
        emptyAnswer = JXDSTUB_EMPTY_COUNT_ZERO;
        wrongCountTimes = partialTimes = 0;
    }
};

Service& TheService() {
    static Service* service = new Service;  // never destroyed: callers may run at exit
    return *service;
}

// The ordinals whose calls are held at their entry, and one more kind: the process attach.
constexpr uint32_t kAttach = kOrdinals;
using Holds = compat_drivers::CallHolds<kOrdinals + 1>;

Holds& TheHolds() {
    static Holds* holds = new Holds;  // never destroyed, as the service
    return *holds;
}

// Set by the first hold of the process attach.
std::atomic<bool> g_attachMayWait{false};

// Waits while calls of the ordinal are held.
class HoldGate {
public:
    explicit HoldGate(uint32_t ordinal) { TheHolds().WaitWhileHeld(ordinal - kFirstOrdinal); }
};

COMPAT_FORK_GUARD(std::mutex, ServiceLock, &TheService().lock);

// One call in progress: logged when it ends, whatever path it took.
class Call {
public:
    // Members are built in the order of their declaration, so the gate is passed before the lock
    // is taken: a held call leaves the service free for other calls and for the control functions.
    // The time is read under the lock, so times in the log do not run backwards.
    Call(Service& s, uint32_t ordinal, uint32_t handle) : m_service(s), m_gate(ordinal), m_guard(s.lock) {
        m_call.ordinal = ordinal;
        m_call.handle = handle;
        m_call.status = 0;
        m_call.time = Now();
        m_call.answeredCount = 0;
    }
    // The guard is released only after this body, so the entry is added under the lock. The status
    // returned to the client has been copied by then, and moving the entry away does not touch it.
    ~Call() { m_service.log.push_back(std::move(m_call)); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Copies a record argument as it came in, at most its native size.
    void Keep(const void* record, uint32_t nativeSize) {
        std::vector<uint8_t> copy;
        if (record) {
            // On a 68-byte record, a declared size of 40 keeps 40 bytes, 1000 keeps 68, and 0
            // keeps the 4 bytes of the size word itself.
            const uint32_t size = std::min(Word(record, 0), nativeSize);
            const uint8_t* bytes = static_cast<const uint8_t*>(record);
            copy.assign(bytes, bytes + std::max<uint32_t>(size, 4));
        }
        // A null argument adds an empty vector, so positions in the list match the order of the
        // arguments.
        m_call.records.push_back(std::move(copy));
    }
    // The injected failure of this ordinal, if one is due.
    bool Injected() {
        // Consumed once per call. The entries ask after Keep and before their own checks, so an
        // injected failure is logged with its arguments, changes no encoder and counts malformed
        // calls too.
        HRESULT result;
        if (!m_service.rules[m_call.ordinal - kFirstOrdinal].Consume(&result)) return false;
        m_call.status = static_cast<uint32_t>(result);
        return true;
    }
    uint32_t Return(uint32_t status) {
        m_call.status = status;
        return status;
    }
    // The pointer leads into the map and holds until that encoder is erased; an unknown or
    // destroyed handle gives null.
    Encoder* Find(uint32_t handle) {
        auto found = m_service.encoders.find(handle);
        return found == m_service.encoders.end() ? nullptr : &found->second;
    }

    Service& service() { return m_service; }
    jxdstub_call& entry() { return m_call; }

private:
    Service& m_service;
    HoldGate m_gate;  // before the lock is taken
    std::lock_guard<std::mutex> m_guard;
    jxdstub_call m_call;
};

// Reached only on success: a refused call leaves the caller's result record as it was.
void FillResult(void* result, uint32_t status) { PutWord(result, 4, status); }

// Fills the due pieces into the caller's descriptors; returns how many were filled.
uint32_t Answer(Service& s, Encoder& e, uint8_t* descriptors, uint32_t limit, int64_t now) {
    // At 30 frames per second, with one piece per frame and no latency, the first frames are due
    // 0, 333333 and 666666 units after the start. A query at 700000 fills three descriptors if the
    // limit allows; the next frame waits for 1000000.
    uint32_t filled = 0;
    while (filled < limit) {
        // Ids start at 1, since frameBase and the cursor both start at 0.
        uint32_t frameId = e.frameBase + static_cast<uint32_t>(e.nextFrame) + 1;
        if (e.nextPiece > 0 && e.reclaimedIds.count(frameId)) {  // the rest of a reclaimed frame
            // The frame's bytes are gone, and going on would create a new frame under an id the
            // client has already given back. A frame with no piece delivered needs no such lookup,
            // as its id has not been out yet.
            ++e.nextFrame;
            e.nextPiece = 0;
            continue;
        }
        const int64_t offset = FrameOffset(e.nextFrame, e.numerator, e.denominator);
        // Offsets do not fall from one frame to the next, so the first frame that is not due ends
        // the search.
        if (now < e.startTime + offset + s.latency) break;
        // Enters the frame into live, hence after the due test: a frame entered early would be
        // reported as unreclaimed at the destroy although the client never saw it.
        Frame& frame = e.live[frameId];
        if (!frame.bytes) {
            frame.size = size_t{s.piecesPerFrame} * s.pieceBytes;
            frame.bytes.reset(new uint8_t[std::max<size_t>(frame.size, 1)]);
            for (uint32_t piece = 0; piece < s.piecesPerFrame; ++piece)
                for (uint32_t i = 0; i < s.pieceBytes; ++i)
                    frame.bytes[size_t{piece} * s.pieceBytes + i] = jxdstub_expected_byte(frameId, piece, i);
        }
        uint8_t* d = descriptors + size_t{filled} * kDescriptorSize;
        // Spares the size word, which the next query checks again if the caller reuses the array.
        // The flags and the extra pointer become 0.
        std::memset(d + 4, 0, kDescriptorSize - 4);
        PutWord(d, 8, frameId);
        // The types repeat over the pieces: with the types 7 and 5, three pieces get 7, 5 and 7.
        PutWord(d, 16, s.types[e.nextPiece % s.types.size()]);
        PutPointer(d, 24, frame.bytes.get() + size_t{e.nextPiece} * s.pieceBytes);
        PutWord(d, 32, s.pieceBytes);
        // The time since the start without the latency, equal for all pieces of a frame; it begins
        // at 0 again after a restart.
        std::memcpy(d + 40, &offset, sizeof(offset));
        ++filled;
        if (++e.nextPiece == s.piecesPerFrame) {
            e.nextPiece = 0;
            ++e.nextFrame;
        }
    }
    return filled;
}

}  // namespace

extern "C" {

// The loader calls it at the library's first load through it, under the loader's lock.
__attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Nothing is made unless a test holds the attach: the library may be freed again at once.
    if (reason != DLL_PROCESS_ATTACH || !g_attachMayWait.load()) return TRUE;
    // The loader's lock is held meanwhile, so other loads stand still too until
    // jxdstub_hold_attach(false) or a reset opens the gate.
    TheHolds().WaitWhileHeld(kAttach);
    return TRUE;
}

__attribute__((visibility("default"))) uint32_t ordinal_1300(JXD_CREATE_INPUT* input, JXD_VERSION* versionIn,
                                                              JXD_CREATE_OUTPUT* output, JXD_VERSION* versionOut) {
    Call call(TheService(), 1300, 0);
    call.Keep(input, kCreateInputSize);
    call.Keep(versionIn, kVersionSize);
    call.Keep(output, kCreateOutputSize);
    call.Keep(versionOut, kVersionSize);
    if (call.Injected()) return call.entry().status;
    // The size tests come first in the chain, so the version word is read only from a record that
    // declares room for it.
    if (!HasSize(input, kCreateInputSize) || !HasSize(versionIn, kVersionSize) || !HasSize(output, kCreateOutputSize) ||
        !HasSize(versionOut, kVersionSize) || Word(versionIn, 8) != kVersion) {
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    }
    Service& s = call.service();
    // Taken after the checks, so a refused create uses up no number. Handles begin at 1, which
    // leaves 0 for a capability query without an encoder.
    const uint32_t handle = s.nextHandle++;
    Encoder& e = s.encoders[handle];
    // Of the input record, only the frame rate steers the answers; the other fields are just kept
    // in the log's copy.
    e.numerator = Word(input, 32);
    e.denominator = Word(input, 36);
    PutWord(output, 8, handle);
    PutWord(versionOut, 8, kVersion);
    call.entry().handle = handle;
    return call.Return(0);
}

__attribute__((visibility("default"))) uint32_t ordinal_1301(JXD_HANDLE_INPUT* input, JXD_RESULT* result) {
    // The handle sits in the record here, not in an argument. It is read before the checks so that
    // a refused call is logged under it too; a null record logs 0.
    Call call(TheService(), 1301, input ? Word(input, 8) : 0);
    call.Keep(input, kHandleInputSize);
    call.Keep(result, kResultSize);
    if (call.Injected()) return call.entry().status;
    if (!HasSize(input, kHandleInputSize) || !HasSize(result, kResultSize))
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    Encoder* e = call.Find(call.entry().handle);
    if (!e) return call.Return(JXDSTUB_E_INVALID_HANDLE);
    jxdstub_destroy_report report{call.entry().handle, {}, e->badReclaims};
    // Collected before the erase below, which frees the encoder and the bytes of these frames. The
    // map sorts its keys, so the ids come out in rising order.
    for (const auto& frame : e->live) report.unreclaimed.push_back(frame.first);
    call.service().reports.push_back(report);
    call.service().encoders.erase(call.entry().handle);
    FillResult(result, 0);
    return call.Return(0);
}

// Keeps no records and does not ask the failure rules, so a rule set for this ordinal has no
// effect; the same goes for 1306.
__attribute__((visibility("default"))) uint32_t ordinal_1302(void*, void*, void*) {
    Call call(TheService(), 1302, 0);
    OutputDebugStringW(L"zrvqxs32: ordinal 1302 is not to be called\n");
    return call.Return(JXDSTUB_E_NOT_SUPPORTED);
}

__attribute__((visibility("default"))) uint32_t ordinal_1303(uint32_t handle, JXD_CONFIG_INPUT* input,
                                                              JXD_RESULT* result) {
    Call call(TheService(), 1303, handle);
    call.Keep(input, kConfigInputSize);
    call.Keep(result, kResultSize);
    // The pointer is read only from a record of the native size: in another layout those bytes
    // are no address.
    const uint8_t* config = HasSize(input, kConfigInputSize) ? static_cast<const uint8_t*>(Pointer(input, 8)) : nullptr;
    // Taken before the injected failure and the refusals, so the log shows the configuration of a
    // failed call as well. The size word decides whether the 100 bytes are read.
    if (config && Word(config, 0) == kConfigSize) call.entry().config.assign(config, config + kConfigSize);
    if (call.Injected()) return call.entry().status;
    if (!HasSize(input, kConfigInputSize) || !HasSize(result, kResultSize) || !HasSize(config, kConfigSize))
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    Encoder* e = call.Find(handle);
    if (!e) return call.Return(JXDSTUB_E_INVALID_HANDLE);
    JXD_CONFIG copy;
    std::memcpy(&copy, config, kConfigSize);
    // Accepted configurations add up, none replaces another. Answer does not read them, so a new
    // bitrate or period changes no frame.
    e->configs.push_back(copy);
    FillResult(result, 0);
    return call.Return(0);
}

namespace {

// Serves start and stop alike. A request for the state the encoder is already in is refused: a
// second start, a second stop, or a stop before the first start.
uint32_t Control(uint32_t ordinal, uint32_t handle, void* input, void* result, bool start) {
    Call call(TheService(), ordinal, handle);
    call.Keep(input, kControlSize);
    call.Keep(result, kResultSize);
    if (call.Injected()) return call.entry().status;
    if (!HasSize(input, kControlSize) || !HasSize(result, kResultSize))
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    Encoder* e = call.Find(handle);
    if (!e) return call.Return(JXDSTUB_E_INVALID_HANDLE);
    if (e->started == start) return call.Return(JXDSTUB_E_INVALID_STATE);
    e->started = start;
    if (start) {
        // The same time as in the log entry, so a test can work out from the log when frames fall
        // due.
        e->startTime = call.entry().time;
        // Moves the ids past the frames of the run before, a partly delivered one included: after
        // three whole frames and one piece of a fourth in the first run, 3 + 1 is added and the
        // next id is 5, not 4 again.
        e->frameBase += static_cast<uint32_t>(e->nextFrame) + (e->nextPiece > 0 ? 1 : 0);
        e->nextFrame = 0;
        e->nextPiece = 0;
    }
    FillResult(result, 0);
    return call.Return(0);
}

}  // namespace

__attribute__((visibility("default"))) uint32_t ordinal_1304(uint32_t handle, JXD_CONTROL_INPUT* input,
                                                              JXD_RESULT* result) {
    return Control(1304, handle, input, result, true);
}

__attribute__((visibility("default"))) uint32_t ordinal_1305(uint32_t handle, JXD_CONTROL_INPUT* input,
                                                              JXD_RESULT* result) {
    return Control(1305, handle, input, result, false);
}

__attribute__((visibility("default"))) uint32_t ordinal_1306(void*, void*, void*) {
    Call call(TheService(), 1306, 0);
    OutputDebugStringW(L"zrvqxs32: ordinal 1306 is not to be called\n");
    return call.Return(JXDSTUB_E_NOT_SUPPORTED);
}

__attribute__((visibility("default"))) uint32_t ordinal_1307(uint32_t handle, JXD_QUERY_INPUT* input,
                                                              JXD_QUERY_OUTPUT* output) {
    Call call(TheService(), 1307, handle);
    call.Keep(input, kQueryInputSize);
    call.Keep(output, kQueryOutputSize);
    if (call.Injected()) return call.entry().status;
    if (!HasSize(input, kQueryInputSize) || !HasSize(output, kQueryOutputSize))
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    const uint32_t asked = Word(input, 8);
    uint8_t* descriptors = static_cast<uint8_t*>(Pointer(output, 16));
    if (asked == 0 || asked > kMaxDescriptors || !descriptors) return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    // All descriptors are checked before the first is written, so a refused query leaves the array
    // and the cursor unchanged.
    for (uint32_t i = 0; i < asked; ++i) {
        if (Word(descriptors + size_t{i} * kDescriptorSize, 0) != kDescriptorSize)
            return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    }
    Encoder* e = call.Find(handle);
    if (!e) return call.Return(JXDSTUB_E_INVALID_HANDLE);
    if (!e->started) return call.Return(JXDSTUB_E_INVALID_STATE);

    Service& s = call.service();
    uint32_t limit = asked;
    // Counts down only on queries that passed the checks. With 0 pieces the answer is empty even
    // when frames are due; they stay for a later query.
    if (s.partialTimes > 0) {
        --s.partialTimes;
        limit = std::min(limit, s.partialPieces);
    }
    uint32_t count = Answer(s, *e, descriptors, limit, call.entry().time);
    // An empty answer has two shapes: a count of 0 with the descriptors untouched, or the full
    // count with each descriptor zeroed behind its size word.
    if (count == 0 && s.emptyAnswer == JXDSTUB_EMPTY_ZERO_DESCRIPTORS) {
        for (uint32_t i = 0; i < asked; ++i) std::memset(descriptors + size_t{i} * kDescriptorSize + 4, 0, kDescriptorSize - 4);
        count = asked;
    }
    // Changes the reported number only: with two pieces filled and a wrong count of 9 the client
    // reads 9, yet the cursor has moved by two pieces and their frames are in live.
    if (s.wrongCountTimes > 0) {
        --s.wrongCountTimes;
        count = s.wrongCount;
    }
    PutWord(output, 8, count);
    call.entry().answeredCount = count;
    // Goes by the number asked for, not by the count: that many descriptors were checked above,
    // while the count may be a wrong one.
    call.entry().answered.resize(asked);
    std::memcpy(call.entry().answered.data(), descriptors, size_t{asked} * kDescriptorSize);
    return call.Return(0);
}

__attribute__((visibility("default"))) uint32_t ordinal_1308(uint32_t handle, JXD_RECLAIM_INPUT* input,
                                                              JXD_RESULT* result) {
    Call call(TheService(), 1308, handle);
    call.Keep(input, kReclaimSize);
    call.Keep(result, kResultSize);
    if (call.Injected()) return call.entry().status;
    if (!HasSize(input, kReclaimSize) || !HasSize(result, kResultSize))
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    // The started flag is not tested, so frames may be given back after a stop.
    Encoder* e = call.Find(handle);
    if (!e) return call.Return(JXDSTUB_E_INVALID_HANDLE);
    const uint32_t frameId = Word(input, 8);
    auto found = e->live.find(frameId);
    // Catches ids that were never delivered and second reclaims of the same id; the tally ends up
    // in the destroy report.
    if (found == e->live.end()) {
        ++e->badReclaims;
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    }
    // Poisoned before it is freed, so that a reader of the freed bytes sees the difference even
    // where no sanitizer watches.
    std::memset(found->second.bytes.get(), 0xDD, found->second.size);
    e->live.erase(found);
    // Lets Answer drop the pieces still to come when a frame is given back before its last one.
    e->reclaimedIds.insert(frameId);
    e->reclaimed.push_back(frameId);
    FillResult(result, 0);
    return call.Return(0);
}

__attribute__((visibility("default"))) uint32_t ordinal_1309(uint32_t handle, JXD_CAPS_INPUT* input,
                                                              JXD_CAPS_OUTPUT* output) {
    Call call(TheService(), 1309, handle);
    call.Keep(input, kCapsInputSize);
    call.Keep(output, kCapsOutputSize);
    if (call.Injected()) return call.entry().status;
    if (!HasSize(input, kCapsInputSize) || !HasSize(output, kCapsOutputSize))
        return call.Return(JXDSTUB_E_INVALID_PARAMETER);
    if (handle != 0 && !call.Find(handle)) return call.Return(JXDSTUB_E_INVALID_HANDLE);
    const Service& s = call.service();
    PutWord(output, 8, s.capabilityCount);
    // The list holds at most 64 ids, so the last write ends at 12 + 4 * 64 = 268, the record's
    // size, even when the announced count is larger.
    for (size_t i = 0; i < s.capabilities.size(); ++i) PutWord(output, 12 + 4 * i, s.capabilities[i]);
    return call.Return(0);
}

}  // extern "C"

// The client calls each entry through a pointer of the type jxd_records.h declares for it: the
// definitions must have exactly that type. They still read the records by their own offsets.
static_assert(std::is_same<decltype(&ordinal_1300), JXD_CREATE_FN>::value, "1300");
static_assert(std::is_same<decltype(&ordinal_1301), JXD_DESTROY_FN>::value, "1301");
static_assert(std::is_same<decltype(&ordinal_1303), JXD_SET_CONFIG_FN>::value, "1303");
static_assert(std::is_same<decltype(&ordinal_1304), JXD_CONTROL_FN>::value, "1304");
static_assert(std::is_same<decltype(&ordinal_1305), JXD_CONTROL_FN>::value, "1305");
static_assert(std::is_same<decltype(&ordinal_1307), JXD_QUERY_OUTPUTS_FN>::value, "1307");
static_assert(std::is_same<decltype(&ordinal_1308), JXD_RECLAIM_FN>::value, "1308");
static_assert(std::is_same<decltype(&ordinal_1309), JXD_QUERY_CAPS_FN>::value, "1309");

// ---- control interface -----------------------------------------------------------------------

std::vector<jxdstub_call> jxdstub_calls() {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.log;
}

void jxdstub_clear_calls() {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}

// The list goes with its encoder, so it has to be read before the destroy; afterwards the handle
// gives an empty one. The same holds for jxdstub_reclaimed.
std::vector<JXD_CONFIG> jxdstub_configs(uint32_t handle) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.encoders.find(handle);
    return found == s.encoders.end() ? std::vector<JXD_CONFIG>() : found->second.configs;
}

std::vector<uint32_t> jxdstub_reclaimed(uint32_t handle) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.encoders.find(handle);
    return found == s.encoders.end() ? std::vector<uint32_t>() : found->second.reclaimed;
}

std::vector<jxdstub_destroy_report> jxdstub_destroy_reports() {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.reports;
}

void jxdstub_set_capabilities(const uint32_t* ids, uint32_t count) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.capabilityCount = count;
    // A count of 100 is announced as 100 while 64 ids are kept. Null ids announce the count and
    // write no ids at all.
    s.capabilities.assign(ids, ids + (ids ? std::min(count, JXD_MAX_CAPS) : 0));
}

void jxdstub_set_latency(int64_t units) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.latency = units;
}

void jxdstub_set_pieces(uint32_t piecesPerFrame, uint32_t pieceBytes) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    // With 0 pieces the cursor would not move on to the next frame.
    s.piecesPerFrame = std::max(piecesPerFrame, 1u);
    s.pieceBytes = pieceBytes;
}

void jxdstub_set_piece_types(const uint32_t* types, uint32_t count) {
    // An empty list is ignored because Answer takes the piece number modulo the list's length.
    if (!types || count == 0) return;
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.types.assign(types, types + count);
}

void jxdstub_set_empty_answer(jxdstub_empty_answer answer) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.emptyAnswer = answer;
}

void jxdstub_fail(uint32_t ordinal, uint32_t status, uint32_t skip, uint32_t times) {
    if (ordinal < kFirstOrdinal || ordinal >= kFirstOrdinal + kOrdinals) return;
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces the ordinal's earlier rule together with whatever was left of it. Injected casts
    // the status back to the same 32 bits.
    s.rules[ordinal - kFirstOrdinal] = compat_failure_rule{static_cast<HRESULT>(status), skip, times};
}

void jxdstub_wrong_count(uint32_t count, uint32_t times) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.wrongCount = count;
    s.wrongCountTimes = times;
}

void jxdstub_partial_answers(uint32_t pieces, uint32_t times) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.partialPieces = pieces;
    s.partialTimes = times;
}

void jxdstub_hold(uint32_t ordinal, bool hold) {
    if (ordinal < kFirstOrdinal || ordinal >= kFirstOrdinal + kOrdinals) return;
    // Uses the holds' own lock and not the service's, so gates can be opened while an entry is
    // busy.
    TheHolds().Hold(ordinal - kFirstOrdinal, hold);
}

void jxdstub_hold_attach(bool hold) {
    // The flag is not cleared again: letting go opens the gate, and later attaches pass through it
    // without waiting.
    if (hold) g_attachMayWait = true;
    TheHolds().Hold(kAttach, hold);
}

bool jxdstub_attach_waiting() { return TheHolds().Waiting(kAttach) != 0; }

uint32_t jxdstub_waiting(uint32_t ordinal) {
    if (ordinal < kFirstOrdinal || ordinal >= kFirstOrdinal + kOrdinals) return 0;
    return TheHolds().Waiting(ordinal - kFirstOrdinal);
}

void jxdstub_reset() {
    // Calls waiting at a gate go on from here and may run before or after the clearing, so a test
    // that needs an empty log lets its callers finish first.
    TheHolds().LetAllGo();
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    s.Reset();
}
