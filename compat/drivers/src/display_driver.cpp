// The display driver's extension: decodes the request records by its own offsets, answers the
// capability functions from the arrays tests set and keeps the registered callbacks.
#include "compat_display_driver.h"

#include <compat_fork.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <compat_failure_rule.h>

// Plays the display driver's side of a private extension that is reached over two transports:
// compat_driver_output_extension receives the record itself, while compat_driver_blit finds its
// address inside the blit parameters. Both end in Handle, which decodes the record, answers a
// query or stores the callback it brings, and logs the call with its result. The control functions
// set answers, sizes and failures beforehand, then read the log or run the stored callbacks. All
// of them share one process-wide Driver object, so settings last until they are replaced or
// compat_driver_reset is called.
extern "C" const GUID compat_driver_extension_guid = {
    0xEF00F9AC, 0x1C38, 0x4A82, {0xB5, 0xF9, 0xAC, 0x20, 0x79, 0xB1, 0x2C, 0x6F}};

namespace {

// The native layout, written out as offsets on purpose: the caller's structures are not used.
constexpr UINT32 kRequestSize = 40;
constexpr UINT32 kRequestVersion = 2;
constexpr size_t kRequestInput = 24;
constexpr UINT32 kQuerySize = 48;
constexpr size_t kQueryCapacity = 28;
constexpr size_t kQueryOutputSize = 32;
constexpr size_t kQueryOutput = 40;
constexpr UINT32 kBlockSize = 24;
constexpr UINT32 kRegistrationSize = 32;
constexpr UINT32 kRegistrationVersion = 1;
constexpr size_t kBltParamsRecord = 68;
constexpr UINT kListFunction = 6;
constexpr UINT kFunctions = 7;  // 0 (the single form) to 6

struct Driver {
    std::mutex lock;  // guards everything below; never held while a callback runs
    std::vector<BYTE> answers[kFunctions];
    bool reported[kFunctions] = {};
    UINT32 reportedSize[kFunctions] = {};
    bool refuseList = false;
    compat_failure_rule rules[kFunctions];
    std::vector<compat_driver_call> log;
    compat_driver_registrations registered{};

    // The caller holds the lock. reportedSize keeps its values, since AnswerQuery reads it only
    // where the reported flag is set.
    void Reset() {
        for (auto& a : answers) a.clear();
        std::fill(std::begin(reported), std::end(reported), false);
        refuseList = false;
        for (auto& r : rules) r = compat_failure_rule{};
        log.clear();
        registered = compat_driver_registrations{};
    }
};

Driver& TheDriver() {
    static Driver driver;
    return driver;
}

COMPAT_FORK_GUARD(std::mutex, DriverLock, &TheDriver().lock);

UINT32 Word(const void* record, size_t offset) {
    UINT32 value;
    std::memcpy(&value, static_cast<const BYTE*>(record) + offset, sizeof(value));
    return value;
}

// Copied rather than loaded directly because the address may be misaligned: the blit parameters
// hold it at offset 68, which is no multiple of 8.
void* Pointer(const void* record, size_t offset) {
    void* value;
    std::memcpy(&value, static_cast<const BYTE*>(record) + offset, sizeof(value));
    return value;
}

// Runs with the driver's lock held.
bool ShouldFail(Driver& d, UINT function, HRESULT* result) {
    if (function >= kFunctions) return false;
    return d.rules[function].Consume(result);
}

// A capacity of 0 asks for the size alone. With an answer of 12 bytes, capacity 0 gives back 12
// and copies nothing, while capacity 8 copies the first 8 bytes and gives back 8.
HRESULT AnswerQuery(Driver& d, UINT function, BYTE* query, compat_driver_call* call) {
    call->mode = Word(query, 0);
    call->width = Word(query, 4);
    call->height = Word(query, 8);
    call->interlaced = Word(query, 12);
    call->capacity = Word(query, kQueryCapacity);
    const std::vector<BYTE>& answer = d.answers[function];
    UINT32 written = 0;
    if (call->capacity > 0) {
        BYTE* output = static_cast<BYTE*>(Pointer(query, kQueryOutput));
        if (!output) return E_INVALIDARG;
        written = std::min<UINT32>(call->capacity, UINT32(answer.size()));
        std::memcpy(output, answer.data(), written);
    } else {
        written = UINT32(answer.size());
    }
    // A reported size replaces the number only; the copy above stays bounded by the capacity and
    // the real answer.
    call->output_size = d.reported[function] ? d.reportedSize[function] : written;
    std::memcpy(query + kQueryOutputSize, &call->output_size, sizeof(UINT32));
    return S_OK;
}

// Fills the log entry before each check, so a refused record still shows how far it got. Only the
// first 12 bytes are read until the size field matches a known size, which keeps the later offsets
// inside the record.
HRESULT Decode(Driver& d, compat_driver_transport transport, void* record, compat_driver_call* call) {
    call->transport = transport;
    if (!record) return E_INVALIDARG;
    call->size = Word(record, 0);
    call->version = Word(record, 4);
    call->fixed = Word(record, 8);
    HRESULT injected;
    if (call->version == kRegistrationVersion) {
        if (call->size != kRegistrationSize || call->fixed != 1) return E_INVALIDARG;
        call->callback = Pointer(record, 16);
        call->context = Pointer(record, 24);
        // Asked after the shape checks, so a malformed record uses up no injected failure, and
        // before the store, so a failed registration leaves the earlier callback in place.
        if (ShouldFail(d, 0, &injected)) return injected;
        d.registered.feature_callback = reinterpret_cast<compat_driver_feature_callback>(call->callback);
        d.registered.feature_context = call->context;
        return S_OK;
    }
    if (call->version != kRequestVersion || call->size != kRequestSize || call->fixed != 1) return E_INVALIDARG;
    call->function = Word(record, 12);
    call->input_size = Word(record, 16);
    BYTE* input = static_cast<BYTE*>(Pointer(record, kRequestInput));
    if (!input || Word(record, 32) != 0) return E_INVALIDARG;
    if (call->function >= 1 && call->function <= 5) {
        if (call->input_size != kQuerySize) return E_INVALIDARG;
        if (ShouldFail(d, call->function, &injected)) return injected;
        return AnswerQuery(d, call->function, input, call);
    }
    if (call->function != kListFunction || call->input_size != kBlockSize) return E_INVALIDARG;
    call->callback = Pointer(input, 0);
    call->context = Pointer(input, 8);
    if (Word(input, 16) != 0 || Word(input, 20) != 0) return E_INVALIDARG;
    if (ShouldFail(d, kListFunction, &injected)) return injected;
    // S_FALSE is a success code, so a D3D9 caller that tests only for failure takes this refusal
    // for a registration. The callback is in the log entry by now but is not stored.
    if (d.refuseList) return transport == COMPAT_DRIVER_D3D11 ? E_NOTIMPL : S_FALSE;
    d.registered.list_callback = reinterpret_cast<compat_driver_list_callback>(call->callback);
    d.registered.list_context = call->context;
    return S_OK;
}

// Decoding and logging share one hold of the lock, so the log's order is the order in which the
// calls took effect.
HRESULT Handle(compat_driver_transport transport, void* record) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    compat_driver_call call{};
    call.result = Decode(d, transport, record, &call);
    d.log.push_back(call);
    return call.result;
}

}  // namespace

HRESULT compat_driver_output_extension(const GUID* guid, UINT dataSize, void* data) {
    if (!guid || std::memcmp(guid, &compat_driver_extension_guid, sizeof(GUID)) != 0) return E_NOTIMPL;
    // The size word may be read only once 12 bytes are known to be there, hence the order of the
    // tests. Calls refused here do not reach the log.
    if (!data || dataSize < 12 || dataSize != Word(data, 0)) return E_INVALIDARG;
    return Handle(COMPAT_DRIVER_D3D11, data);
}

HRESULT compat_driver_blit(const void* bltParams) {
    if (!bltParams) return E_INVALIDARG;
    // No length comes with this path, so the record's own size field is all that is checked. A
    // null record address is still logged, as E_INVALIDARG.
    return Handle(COMPAT_DRIVER_D3D9, Pointer(bltParams, kBltParamsRecord));
}

void compat_driver_set_answer(UINT function, const void* data, UINT bytes) {
    if (function < 1 || function > 5) return;
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    const BYTE* from = static_cast<const BYTE*>(data);
    // Null data gives an empty answer whatever the length says.
    d.answers[function].assign(from, from + (data ? bytes : 0));
}

void compat_driver_set_reported_size(UINT function, UINT32 bytes) {
    if (function < 1 || function > 5) return;
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.reported[function] = true;
    d.reportedSize[function] = bytes;
}

void compat_driver_refuse_list_form(bool refuse) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.refuseList = refuse;
}

void compat_driver_fail(UINT function, HRESULT result, UINT skip, UINT times) {
    // Function 0 is accepted here, unlike for answers: it fails the registration record.
    if (function >= kFunctions) return;
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.rules[function] = compat_failure_rule{result, skip, times};
}

std::vector<compat_driver_call> compat_driver_calls() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.log;
}

void compat_driver_clear_calls() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.log.clear();
}

compat_driver_registrations compat_driver_registered() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.registered;
}

bool compat_driver_call_feature_callback(uint32_t value, uint32_t flag, uint32_t* result) {
    // Works on a copy and calls with the lock free: the mutex is not recursive, so a callback that
    // sent this driver a request would otherwise block forever. A callback replaced in the
    // meantime can therefore still run once.
    compat_driver_registrations r = compat_driver_registered();
    if (!r.feature_callback) return false;
    uint32_t answer = r.feature_callback(r.feature_context, 0, value, 0, flag);
    if (result) *result = answer;
    return true;
}

bool compat_driver_call_list_callback(void* entries, uint32_t count, uint32_t* result) {
    compat_driver_registrations r = compat_driver_registered();
    if (!r.list_callback) return false;
    uint32_t answer = r.list_callback(r.list_context, 0, 0, entries, count);
    if (result) *result = answer;
    return true;
}

void compat_driver_reset() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.Reset();
}
