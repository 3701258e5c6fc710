// Transform registration: nothing reaches a registry; every call is logged with copies of its
// arguments and answers what the test set.
#include "stand_in.h"

#include <compat_fork.h>
#include <compat_mf.h>

#include <mutex>

namespace compat_mf {
namespace {

// Keeps a process-wide log of transform registration calls, together with the result each kind of
// call should return. The four MFT functions each fill an entry and pass it to Record, which
// stamps it with the configured result, stores it and returns that result. The compat_mf functions
// at the end let a test read the log, empty it and choose results. One mutex guards both the
// entries and the results.
struct Log {
    std::mutex mutex;
    std::vector<compat_mf_registration> entries;
    HRESULT results[COMPAT_MF_REGISTRATION_CALL_COUNT] = {};
};

// The log is built on first use, so a call made during static initialisation of another source
// file still finds it ready.
Log& TheLog() {
    static Log log;
    return log;
}

COMPAT_FORK_GUARD(std::mutex, LogLock, &TheLog().mutex);

std::vector<MFT_REGISTER_TYPE_INFO> Copy(UINT32 count, const MFT_REGISTER_TYPE_INFO* types) {
    // A null list gives an empty vector whatever the count says, so the count is not recorded on
    // its own.
    if (!types) return {};
    return std::vector<MFT_REGISTER_TYPE_INFO>(types, types + count);
}

HRESULT Record(compat_mf_registration entry) {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    // The results start as zero, which is S_OK. With E_FAIL set for COMPAT_MF_TUNREGISTER,
    // MFTUnregister still adds its entry, with E_FAIL in it, and returns E_FAIL.
    entry.result = log.results[entry.call];
    log.entries.push_back(entry);
    return entry.result;
}

compat_mf_registration Entry(compat_mf_registration_call call) {
    compat_mf_registration entry{};
    entry.call = call;
    return entry;
}

}  // namespace
}  // namespace compat_mf

using namespace compat_mf;

extern "C" HRESULT MFTRegister(CLSID clsidMFT, GUID category, LPWSTR name, UINT32 flags, UINT32 inputTypeCount,
                               MFT_REGISTER_TYPE_INFO* inputTypes, UINT32 outputTypeCount,
                               MFT_REGISTER_TYPE_INFO* outputTypes, IMFAttributes* attributes) {
    compat_mf_registration entry = Entry(COMPAT_MF_TREGISTER);
    entry.clsid = clsidMFT;
    entry.category = category;
    // Kept apart from the text so that a null name can be told from an empty one.
    entry.has_name = name != nullptr;
    if (name) entry.name = name;
    entry.flags = flags;
    entry.inputs = Copy(inputTypeCount, inputTypes);
    entry.outputs = Copy(outputTypeCount, outputTypes);
    // Only the presence of attributes is noted, not their content.
    entry.has_attributes = attributes != nullptr;
    return Record(entry);
}

extern "C" HRESULT MFTUnregister(CLSID clsidMFT) {
    compat_mf_registration entry = Entry(COMPAT_MF_TUNREGISTER);
    entry.clsid = clsidMFT;
    return Record(entry);
}

extern "C" HRESULT MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR name, UINT32 flags,
                                    UINT32 inputTypeCount, const MFT_REGISTER_TYPE_INFO* inputTypes,
                                    UINT32 outputTypeCount, const MFT_REGISTER_TYPE_INFO* outputTypes) {
    // This call carries no class id, so the entry's clsid stays zeroed from Entry.
    compat_mf_registration entry = Entry(COMPAT_MF_TREGISTER_LOCAL);
    entry.factory = factory;
    entry.category = category;
    entry.has_name = name != nullptr;
    if (name) entry.name = name;
    entry.flags = flags;
    entry.inputs = Copy(inputTypeCount, inputTypes);
    entry.outputs = Copy(outputTypeCount, outputTypes);
    return Record(entry);
}

extern "C" HRESULT MFTUnregisterLocalByCLSID(CLSID clsidMFT) {
    compat_mf_registration entry = Entry(COMPAT_MF_TUNREGISTER_LOCAL_BY_CLSID);
    entry.clsid = clsidMFT;
    return Record(entry);
}

std::vector<compat_mf_registration> compat_mf_registrations() {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    // Returns a copy made under the lock, so later calls do not change what the caller holds.
    return log.entries;
}

void compat_mf_clear_registrations() {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    // Only the entries go; results set earlier stay in force until they are set again.
    log.entries.clear();
}

void compat_mf_set_registration_result(compat_mf_registration_call call, HRESULT result) {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.results[call] = result;
}
