// Process-wide settings of the Direct3D stand-ins, failure injection and the device-creation log.
#include <map>

#include <compat_failure_rule.h>
#include <compat_fork.h>

#include "stand_in.h"

namespace compat_d3d {

namespace {

struct Settings {
    std::mutex lock;  // guards everything below
    std::vector<AdapterInfo> adapters;
    UINT rowPitchAlignment = 64;
    std::map<UINT, UINT> formatSupport;  // answers set by tests, by format value
    compat_failure_rule rules[COMPAT_D3D_CALL_COUNT];
    std::vector<compat_d3d_device_creation> log;
    std::vector<compat_d3d11_rate_conversion> rates;
    std::vector<D3D11_VIDEO_PROCESSOR_CONTENT_DESC> enumeratorDescs;
    std::vector<UINT> processorIndices;
    UINT eventQueryPolls = 0;
    compat_d3d_query_counts queryCounts[2] = {};  // Direct3D 11, Direct3D 9

    Settings() { Reset(); }
    // Does not take the lock itself: the constructor runs before other threads can reach the
    // object, and compat_d3d_reset already holds the mutex, which is not recursive. A new field
    // needs its default restored here too, or it survives a reset.
    void Reset() {
        AdapterInfo adapter;
        adapter.description = L"Compat Display Adapter";
        adapter.vendorId = 0x1234;
        adapter.deviceId = 0x0001;
        adapter.luid = {0x1000, 0};
        adapter.devCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        adapters.assign(1, adapter);
        rowPitchAlignment = 64;
        formatSupport.clear();
        for (auto& rule : rules) rule = compat_failure_rule{};
        log.clear();
        rates.assign(1, compat_d3d11_rate_conversion{2, D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_ADAPTIVE});
        enumeratorDescs.clear();
        processorIndices.clear();
        eventQueryPolls = 0;
        for (auto& counts : queryCounts) counts = compat_d3d_query_counts{};
    }
};

Settings& TheSettings() {
    // Built on first use, with initialization that the language makes thread-safe, so callers do
    // not depend on the order of static initialization.
    static Settings settings;
    return settings;
}

COMPAT_FORK_GUARD(std::mutex, SettingsLock, &TheSettings().lock);

}  // namespace

// Returns a copy, so a caller can walk the list while compat_d3d_set_adapters replaces it.
std::vector<AdapterInfo> Adapters() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.adapters;
}

// Never changes after its first use, so it can be returned by reference without the lock. Neither
// compat_d3d_set_adapters nor a reset affects it.
const AdapterInfo& SoftwareAdapter() {
    static const AdapterInfo adapter = [] {
        AdapterInfo a;
        a.description = L"Compat Software Adapter";
        a.luid = {0x0F00, 0};
        return a;
    }();
    return adapter;
}

UINT RowPitchAlignment() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.rowPitchAlignment;
}

// The inner scope drops the lock before the built-in table is searched. An answer set by a test
// returns true even when it is 0 or the table lacks the format; an unknown format without one
// gives 0 and false.
bool FormatSupport(DXGI_FORMAT format, UINT* support) {
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> lock(s.lock);
        auto it = s.formatSupport.find(format);
        if (it != s.formatSupport.end()) {
            *support = it->second;
            return true;
        }
    }
    const FormatInfo* info = FindDxgiFormat(format);
    *support = info ? info->defaultSupport : 0;
    return info != nullptr;
}

// compat_d3d_fail passes its times argument into the rule unchanged, so the public constant and
// the rule's own must be equal.
static_assert(COMPAT_D3D_ALWAYS == compat_failure_rule::kAlways, "one meaning of always");

bool ShouldFail(compat_d3d_call call, HRESULT* result) {
    // The value indexes the rules array, so one out of range is turned away first; result is then
    // left untouched.
    if (call < 0 || call >= COMPAT_D3D_CALL_COUNT) return false;
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.rules[call].Consume(result);
}

void LogDeviceCreation(const compat_d3d_device_creation& entry) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.log.push_back(entry);
}

std::vector<compat_d3d11_rate_conversion> RateConversions() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.rates;
}

void LogEnumeratorDesc(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.enumeratorDescs.push_back(desc);
}

void LogVideoProcessorIndex(UINT index) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.processorIndices.push_back(index);
}

UINT EventQueryPolls() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.eventQueryPolls;
}

void CountQueryEvent(bool d3d9, QueryEvent event) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    // The index follows the order of queryCounts: 0 for Direct3D 11, 1 for Direct3D 9. The two
    // getters at the end of the file rely on the same order.
    compat_d3d_query_counts& counts = s.queryCounts[d3d9 ? 1 : 0];
    switch (event) {
        case QueryEvent::kCreated: ++counts.created; break;
        case QueryEvent::kEnd: ++counts.ends; break;
        case QueryEvent::kFlush: ++counts.flushes; break;
        case QueryEvent::kPoll: ++counts.polls; break;
    }
}

namespace {
// These follow objects that may outlive a reset; zeroing them there would make later decrements go
// below zero.
std::atomic<int> liveTextures{0};
std::atomic<int> liveSurfaces{0};
}  // namespace

void CountTexture(int delta) { liveTextures += delta; }
void CountSurface(int delta) { liveSurfaces += delta; }

void Trace(const std::wstring& text) { OutputDebugStringW((L"compat d3d: " + text + L"\n").c_str()); }

}  // namespace compat_d3d

using compat_d3d::TheSettings;

void compat_d3d_set_adapters(const compat_d3d_adapter* adapters, UINT count) {
    std::vector<compat_d3d::AdapterInfo> list;
    // A null array ends the loop at once, which leaves an empty adapter list whatever the count.
    // The list is built before the lock is taken, so only the final move happens under it.
    for (UINT i = 0; adapters && i < count; ++i) {
        compat_d3d::AdapterInfo info;
        info.description = adapters[i].description ? adapters[i].description : L"";
        info.vendorId = adapters[i].vendor_id;
        info.deviceId = adapters[i].device_id;
        info.luid = adapters[i].luid;
        info.devCaps = adapters[i].dev_caps;
        info.maxFeatureLevel = adapters[i].max_feature_level;
        list.push_back(info);
    }
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.adapters = std::move(list);
}

void compat_d3d_set_row_pitch_alignment(UINT bytes) {
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
    // is refused. Zero would pass that test, so it is checked separately.
    if (bytes == 0 || (bytes & (bytes - 1)) != 0) {
        compat_d3d::Trace(L"row-pitch alignment must be a power of two; kept as it was");
        return;
    }
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.rowPitchAlignment = bytes;
}

void compat_d3d11_set_format_support(DXGI_FORMAT format, UINT support) {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.formatSupport[format] = support;
}

void compat_d3d_fail(compat_d3d_call call, HRESULT result, UINT skip, UINT times) {
    if (call < 0 || call >= COMPAT_D3D_CALL_COUNT) return;
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    // Replaces the earlier rule for this call, so rules do not queue up and a partly used skip or
    // times count is lost.
    s.rules[call] = compat_failure_rule{result, skip, times};
}

void compat_d3d_clear_failures() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    for (auto& rule : s.rules) rule = compat_failure_rule{};
}

std::vector<compat_d3d_device_creation> compat_d3d_device_creations() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.log;
}

void compat_d3d_clear_device_creations() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.log.clear();
}

void compat_d3d_reset() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.Reset();
}

UINT compat_d3d_live_textures() { return UINT(compat_d3d::liveTextures.load()); }
UINT compat_d3d_live_surfaces() { return UINT(compat_d3d::liveSurfaces.load()); }

void compat_d3d11_set_rate_conversions(const compat_d3d11_rate_conversion* rates, UINT count) {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    // Null rates give an empty range whatever the count, because the end pointer then adds 0
    // rather than offsetting a null pointer.
    s.rates.assign(rates, rates + (rates ? count : 0));
}

std::vector<D3D11_VIDEO_PROCESSOR_CONTENT_DESC> compat_d3d11_enumerator_descs() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.enumeratorDescs;
}

std::vector<UINT> compat_d3d11_video_processor_indices() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.processorIndices;
}

// EventQueryState::End reads this value, so a change applies from the next End; a query already
// ended keeps the number it took. With 2, two polls give S_FALSE and the third S_OK.
void compat_d3d_set_event_query_polls(UINT polls) {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.eventQueryPolls = polls;
}

compat_d3d_query_counts compat_d3d11_event_query_counts() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.queryCounts[0];
}

compat_d3d_query_counts compat_d3d9_event_query_counts() {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.queryCounts[1];
}
