// The encode service's loader and wrappers.
#include "jxdclient.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "driverlibraries.h"

namespace jxd {

namespace {

// An entry's slot is its ordinal minus 1300, so 1307 sits in slot 7 and the last slot, 9, holds
// 1309.
constexpr WORD kFirstOrdinal = 1300;
constexpr int kOrdinals = 10;

// Bound entry points by ordinal - 1300, process-wide. Written once, under the load lock, with
// ordinal 1300 last; read without it: a thread that finds 1300 bound finds the others as bound.
std::atomic<FARPROC> g_entries[kOrdinals];

// Null when the ordinal is not bound. The caller must name the function type that belongs to the
// ordinal, since the cast checks nothing.
template <class Function>
Function Entry(WORD ordinal) {
    return reinterpret_cast<Function>(g_entries[ordinal - kFirstOrdinal].load(std::memory_order_acquire));
}

// The caller must have filled in the size field, and it must match this build's layout exactly.
// The record is read here, so null checks come first.
template <class Record>
bool SizeIs(const Record* record) {
    return record->size == sizeof(Record);
}

}  // namespace

uint32_t JXDLoadDriver() {
    // Slot 0 doubles as the "loaded" mark, so calls after the first successful load take no lock.
    if (g_entries[0].load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> loading(neb::DriverLibrariesLoadLock());
    if (g_entries[0].load(std::memory_order_acquire)) return 0;  // loaded by another thread meanwhile
    HMODULE module = LoadLibraryA("zrvqxs32.dll");
    if (!module) return JXD_E_LOAD_FAILED;
    FARPROC bound[kOrdinals];
    // GetProcAddress takes an ordinal in place of a name when the pointer's value is just the
    // number in its low word. Missing entries come back null and are stored as such; only 1300 is
    // required.
    for (WORD i = 0; i < kOrdinals; ++i)
        bound[i] = GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(kFirstOrdinal + i)));
    if (!bound[0]) {
        // Nothing is bound into a library that is freed: a later wrapper would call into unmapped
        // code.
        FreeLibrary(module);
        return JXD_E_NOT_FOUND;
    }
    // Counts down so that slot 0 is published last. Counting up would let another thread see the
    // library as loaded while slots 1 to 9 were still empty.
    for (int i = kOrdinals - 1; i >= 0; --i) g_entries[i].store(bound[i], std::memory_order_release);
    return 0;
}

uint32_t JXDCreate(JXD_CREATE_INPUT* input, JXD_CREATE_OUTPUT* output) {
    if (!input || !output) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(output)) return JXD_E_SIZE_MISMATCH;
    const uint32_t loaded = JXDLoadDriver();
    if (loaded != 0) return loaded;
    JXD_VERSION versionIn{sizeof(JXD_VERSION), 0, JXD_INTERFACE_VERSION};
    JXD_VERSION versionOut{sizeof(JXD_VERSION), 0, 0};
    // Needs no null check: a successful load guarantees that 1300 is bound.
    return Entry<JXD_CREATE_FN>(1300)(input, &versionIn, output, &versionOut);
}

// Does not load the library: with nothing bound it answers JXD_E_NOT_FOUND, even before looking at
// its records. The other wrappers that take no load of their own do the same.
uint32_t JXDDestroy(JXD_HANDLE_INPUT* input, JXD_RESULT* result) {
    auto entry = Entry<JXD_DESTROY_FN>(1301);
    if (!entry) return JXD_E_NOT_FOUND;
    if (!input || !result) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(result)) return JXD_E_SIZE_MISMATCH;
    return entry(input, result);
}

uint32_t JXDSetConfig(uint32_t handle, JXD_CONFIG_INPUT* input, JXD_RESULT* result) {
    auto entry = Entry<JXD_SET_CONFIG_FN>(1303);
    if (!entry) return JXD_E_NOT_FOUND;
    if (!input || !result) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(result)) return JXD_E_SIZE_MISMATCH;
    // The configuration is a record of its own behind a pointer, so it gets the same null and size
    // checks as the outer one.
    if (!input->config) return JXD_E_NULL_POINTER;
    if (!SizeIs(input->config)) return JXD_E_SIZE_MISMATCH;
    return entry(handle, input, result);
}

namespace {

// Start and stop share one function type and one set of checks, and differ only in the ordinal.
uint32_t Control(WORD ordinal, uint32_t handle, JXD_CONTROL_INPUT* input, JXD_RESULT* result) {
    auto entry = Entry<JXD_CONTROL_FN>(ordinal);
    if (!entry) return JXD_E_NOT_FOUND;
    if (!input || !result) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(result)) return JXD_E_SIZE_MISMATCH;
    return entry(handle, input, result);
}

}  // namespace

uint32_t JXDStartEncode(uint32_t handle, JXD_CONTROL_INPUT* input, JXD_RESULT* result) {
    return Control(1304, handle, input, result);
}

uint32_t JXDStopEncode(uint32_t handle, JXD_CONTROL_INPUT* input, JXD_RESULT* result) {
    return Control(1305, handle, input, result);
}

uint32_t JXDQueryOutputs(uint32_t handle, JXD_QUERY_INPUT* input, JXD_QUERY_OUTPUT* output) {
    auto entry = Entry<JXD_QUERY_OUTPUTS_FN>(1307);
    if (!entry) return JXD_E_NOT_FOUND;
    if (!input || !output) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(output)) return JXD_E_SIZE_MISMATCH;
    // A count of 0 may come with no descriptor array.
    if (input->count > 0 && !output->descriptors) return JXD_E_NULL_POINTER;
    for (uint32_t i = 0; i < input->count; ++i) {
        const JXD_OUTPUT_DESC& descriptor = output->descriptors[i];
        if (!SizeIs(&descriptor)) return JXD_E_SIZE_MISMATCH;
        // The extra record is looked at only when its flag is set; without the flag the pointer
        // may hold anything. One bad descriptor refuses the whole query before the driver is
        // called.
        if (descriptor.flags & JXD_OUTPUT_FLAG_EXTRA) {
            if (!descriptor.extra) return JXD_E_NULL_POINTER;
            if (!SizeIs(descriptor.extra)) return JXD_E_SIZE_MISMATCH;
        }
    }
    return entry(handle, input, output);
}

// May run on a thread that never loaded the library; the acquire load in Entry is what makes the
// bound address visible there.
uint32_t JXDReclaimOutputResource(uint32_t handle, JXD_RECLAIM_INPUT* input, JXD_RESULT* result) {
    auto entry = Entry<JXD_RECLAIM_FN>(1308);
    if (!entry) return JXD_E_NOT_FOUND;
    if (!input || !result) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(result)) return JXD_E_SIZE_MISMATCH;
    return entry(handle, input, result);
}

uint32_t JXDQueryCapabilities(uint32_t handle, JXD_CAPS_INPUT* input, JXD_CAPS_OUTPUT* output) {
    if (!input || !output) return JXD_E_NULL_POINTER;
    if (!SizeIs(input) || !SizeIs(output)) return JXD_E_SIZE_MISMATCH;
    if (JXDLoadDriver() != 0) return JXD_E_NOT_FOUND;
    auto entry = Entry<JXD_QUERY_CAPS_FN>(1309);
    // The load succeeds without 1309, so this entry needs its own check.
    if (!entry) return JXD_E_NOT_FOUND;
    return entry(handle, input, output);
}

}  // namespace jxd
