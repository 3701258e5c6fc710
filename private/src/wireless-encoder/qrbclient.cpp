// The display library's client: loading and binding, the search for the wireless display, its
// acquisition under the owner mutex, release and the timing read.
#include "qrbclient.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "driverlibraries.h"
#include "platform/os.h"
#include "platform/stringconv.h"
#include "platform/trace.h"

namespace qrb {

const wchar_t kOwnerMutexName[] = L"A31DC0E2-65DA-434B-BBF3-0A9C71D4D1B5";
const wchar_t kAcquisitionMutexName[] = L"A31DC0E2-65DA-434B-BBF3-0A9C71D4D1B5 acquisition";

}  // namespace qrb

namespace {

const wchar_t kScope[] = L"QRBFunctions";

constexpr int32_t kAdapterRecordSize = 1572;
// The records' total size travels as an int32: more adapters than this cannot be described.
constexpr int32_t kMaxAdapters = INT32_MAX / kAdapterRecordSize;
constexpr size_t kAdapterIndexOffset = 4;
constexpr size_t kAdapterNameOffset = 536;
constexpr int32_t kDisplayRecordSize = 552;
constexpr size_t kConnectorOffset = 540;
constexpr int32_t kWirelessConnector = 17;
constexpr size_t kAcquireRecordSize = 1032;
constexpr size_t kTimingRecordSize = 56;
constexpr int kTimingTries = 20;
constexpr uint32_t kTimingDelayStepMs = 100;
// How long the acquisition lock waits, at most, for another process's acquisition or release to
// end; far longer than either takes, short enough that a stuck process does not hang this one.
// Tests shorten it.
std::atomic<uint32_t> g_acquisitionWaitMs{10000};

// The bound functions, of the types the library defines them with (qrb_functions.h). Written when
// the library is loaded, under the load lock and before any display exists, and when it is
// unloaded at the process's end; read without the lock by the search and the displays, which
// come after the load.
struct Functions {
    QRB_MAIN_CONTROL_CREATE_FN create = nullptr;
    QRB_MAIN_CONTROL_DESTROY_FN destroy = nullptr;
    QRB_ADAPTER_COUNT_FN numberOfAdapters = nullptr;
    QRB_ADAPTER_INFO_FN adapterInfo = nullptr;
    QRB_DISPLAY_INFO_FN displayInfo = nullptr;
    QRB_DISPLAY_ACQUIRE_FN acquire = nullptr;
    QRB_DISPLAY_RELEASE_FN release = nullptr;
    QRB_DISPLAY_RELEASE_ALL_FN releaseAll = nullptr;
    QRB_TARGET_TIMING_FN targetTiming = nullptr;
};

Functions g_functions;
std::unique_ptr<QrbLibrary> g_library;  // guarded by the load lock

void* Allocate(int32_t size) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }
static_assert(std::is_same<decltype(&Allocate), QRB_ALLOC_FN>::value, "the library calls the callback by this type");

template <class F>
bool Bind(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

int32_t Int32At(const uint8_t* record, size_t offset) {
    int32_t value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

int16_t Int16At(const uint8_t* record, size_t offset) {
    int16_t value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

uint8_t BlockChecksum(const uint8_t* block) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 127; ++i) sum += block[i];
    return static_cast<uint8_t>((256 - sum % 256) % 256);
}

// Holds the acquisition mutex for as long as it lives; Held() tells whether it got it within the
// acquisition wait.
class AcquisitionLock {
public:
    AcquisitionLock()
        : m_mutex(false, qrb::kAcquisitionMutexName),
          m_waitMs(g_acquisitionWaitMs.load()),
          m_start(neb_high_precision_clock()),
          m_lock(&m_mutex, m_waitMs) {
        if (m_lock.IsLocked()) return;
        // A wait that finds the mutex abandoned reports false before its time is up and leaves the
        // mutex free: the rest of the time goes to a second wait. One that ran out of time (a live
        // process holds the mutex, stopped perhaps) is not repeated.
        const int64_t waitedMs = (neb_high_precision_clock() - m_start) / 10000;
        if (waitedMs < m_waitMs) m_lock.Lock(static_cast<uint32_t>(m_waitMs - waitedMs));
    }

    bool Held() const { return m_lock.IsLocked(); }

private:
    neb::NEBMutex m_mutex;
    int64_t m_waitMs;
    int64_t m_start;  // clock units
    neb::NEBLock m_lock;
};

}  // namespace

namespace qrb {

std::array<uint8_t, kEdidSize> BuildEdid() {
    std::array<uint8_t, kEdidSize> edid{};
    static const uint8_t kBase[] = {
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,  // header
        0x6A, 0x56,                                      // "ZRV"
        0x01, 0xA0,                                      // product 0xA001
        0x01, 0x00, 0x00, 0x00,                          // serial number 1
        0x01, 0x16,                                      // week 1 of 2012
        0x01, 0x03,                                      // EDID 1.3
        0x80,                                            // digital input
        0x90, 0x51,                                      // 144 cm x 81 cm
        0x78,                                            // gamma 2.20
        0xEA,                                            // power management, RGB, preferred timing
        0x0D, 0xC9, 0xA0, 0x57, 0x47, 0x98, 0x27, 0x12, 0x48, 0x4C,  // chromaticity
        0x20, 0x00, 0x00,                                // 640 x 480 at 60 Hz
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // standard timings: unused
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
        // 1920 x 1080 progressive at 60 Hz, 148.5 MHz
        0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0xA0, 0x2A, 0x53, 0x00, 0x00, 0x1E,
        // monitor name
        0x00, 0x00, 0x00, 0xFC, 0x00, 'Z', 'R', 'V', ' ', 'W', 'i', 'r', 'e', 'l', 'e', 's', 's', 0x0A,
        // two dummy descriptors
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01,  // one extension
    };
    static_assert(sizeof(kBase) == 127, "the base block's bytes before its checksum");
    static const uint8_t kExtension[] = {
        0x02, 0x03, 0x00, 0x70,                                      // CEA-861 revision 3
        0x49, 16, 31, 32, 4, 19, 60, 3, 18, 1,                       // video data block
        0x23, 0x09, 0x06, 0x01,                                      // audio data block
        0xE2, 0x00, 0xAA,                                            // video capability block
    };
    std::memcpy(edid.data(), kBase, sizeof(kBase));
    edid[127] = BlockChecksum(edid.data());
    std::memcpy(edid.data() + 128, kExtension, sizeof(kExtension));
    edid[255] = BlockChecksum(edid.data() + 128);
    return edid;
}

uint32_t SetAcquisitionWait(uint32_t milliseconds) { return g_acquisitionWaitMs.exchange(milliseconds); }

// ---- RemoteDisplay --------------------------------------------------------------------------

RemoteDisplay::RemoteDisplay(int32_t adapterIndex, const DisplayId& displayId, const std::wstring& adapterName)
    : m_adapterIndex(adapterIndex), m_displayId(displayId), m_adapterName(adapterName) {}

RemoteDisplay::~RemoteDisplay() { Release(); }

int32_t RemoteDisplay::CallAcquire() {
    std::vector<uint8_t> record(kAcquireRecordSize, 0);
    const int32_t size = static_cast<int32_t>(kAcquireRecordSize);
    const int32_t edidSize = static_cast<int32_t>(kEdidSize);
    std::memcpy(record.data(), &size, sizeof(size));
    std::memcpy(record.data() + 4, &edidSize, sizeof(edidSize));
    const std::array<uint8_t, kEdidSize> edid = BuildEdid();
    std::memcpy(record.data() + 8, edid.data(), edid.size());
    std::memset(record.data() + 520, 0xFF, 512);
    return g_functions.acquire(m_adapterIndex, m_displayId, record.data(), &m_handle);
}

bool RemoteDisplay::Acquire() {
    if (!g_functions.acquire) return false;
    // No other process may look between taking the display and making the owner mutex, or it
    // would find no owner and take the display as well.
    AcquisitionLock lock;
    if (!lock.Held()) {
        // Every further display of the search would wait as long for the same mutex: the search
        // ends here, within one wait.
        nebTrace(0, kScope, L"Acquire() - unable to take the acquisition mutex");
        throw qrb_runtime_error(-1);
    }
    return AcquireSerialised();
}

bool RemoteDisplay::AcquireSerialised() {
    const bool acquired = CallAcquire() == 0;
    if (!acquired) m_handle = 0;
    m_ownerMutex.reset(new neb::NEBMutex(acquired, kOwnerMutexName, !acquired));
    if (acquired) return true;
    if (m_ownerMutex->Exists()) return false;  // a live process holds the display
    // No process holds the mutex: the display's holder has gone without releasing it.
    if (g_functions.releaseAll() != 0) return false;
    if (CallAcquire() != 0) {
        m_handle = 0;
        return false;
    }
    m_ownerMutex.reset(new neb::NEBMutex(true, kOwnerMutexName));
    return true;
}

void RemoteDisplay::Release() {
    m_adapterName.clear();
    if (m_handle == 0) {
        // Nothing acquired: an owner mutex open here was only opened, and closing it can end the
        // name only when no live process holds the display, which is what its absence says.
        m_ownerMutex.reset();
        return;
    }
    AcquisitionLock lock;  // released or not, the display and its mutex go together
    if (g_functions.release) g_functions.release(m_adapterIndex, m_displayId, m_handle);
    m_handle = 0;
    m_ownerMutex.reset();
}

TargetTiming RemoteDisplay::GetTargetTiming() {
    if (!g_functions.targetTiming) throw qrb_runtime_error(-1);
    uint8_t record[kTimingRecordSize];
    std::memset(record, 0, sizeof(record));
    int32_t status = -1;
    uint32_t delay = 0;
    bool succeeded = false;
    for (int tries = 0; !succeeded && tries < kTimingTries; ++tries) {
        delay += kTimingDelayStepMs;
        status = g_functions.targetTiming(m_adapterIndex, m_displayId, record);
        // A clock or total of 0 or below would give no frame rate, or a negative one, and an
        // active size of 0 or below (sign-extended into the unsigned size) or beyond its total no
        // picture the encode service could make: such an answer is a failed try like any other.
        succeeded = status == 0 && Int32At(record, 16) != 0 && Int32At(record, 12) != 0 && Int32At(record, 8) != 0 &&
                    Int16At(record, 42) > 0 && Int16At(record, 26) > 0 && Int16At(record, 34) > 0 &&
                    Int16At(record, 28) > 0 && Int16At(record, 28) <= Int16At(record, 26) &&
                    Int16At(record, 36) > 0 && Int16At(record, 36) <= Int16At(record, 34);
        if (!succeeded) {
            Sleep(delay);
            if (status == 0) status = -1;
        }
    }
    if (!succeeded) throw qrb_runtime_error(status);
    TargetTiming timing;
    timing.width = static_cast<uint32_t>(static_cast<int32_t>(Int16At(record, 28)));
    timing.height = static_cast<uint32_t>(static_cast<int32_t>(Int16At(record, 36)));
    timing.fpsNumerator = static_cast<uint32_t>(static_cast<int32_t>(Int16At(record, 42))) * 10000u;
    timing.fpsDenominator = static_cast<uint32_t>(static_cast<int32_t>(Int16At(record, 26)) * Int16At(record, 34));
    return timing;
}

}  // namespace qrb

// ---- the library ------------------------------------------------------------------------------

QrbLibrary::~QrbLibrary() {
    if (g_functions.destroy) g_functions.destroy();
    FreeLibrary(static_cast<HMODULE>(m_module));
    g_functions = Functions{};
}

std::unique_ptr<QrbLibrary> LoadQrbLibrary() {
    HMODULE module = LoadLibraryW(L"ubxqrbxx.dll");
    if (!module) module = LoadLibraryW(L"ubxqrbxy.dll");
    if (!module) {
        nebTrace(0, kScope, L"LoadLibrary() - Unable to load QRB library, err %d", static_cast<int>(GetLastError()));
        return nullptr;
    }
    Functions bound;
    const bool complete = Bind(module, "QRB_Main_Control_Create", bound.create) &&
                          Bind(module, "QRB_Main_Control_Destroy", bound.destroy) &&
                          Bind(module, "QRB_Adapter_NumberOfAdapters_Get", bound.numberOfAdapters) &&
                          Bind(module, "QRB_Adapter_AdapterInfo_Get", bound.adapterInfo) &&
                          Bind(module, "QRB_Display_DisplayInfo_Get", bound.displayInfo) &&
                          Bind(module, "QRB_RemoteDisplay_Display_Acquire", bound.acquire) &&
                          Bind(module, "QRB_RemoteDisplay_Display_Release", bound.release) &&
                          Bind(module, "QRB_RemoteDisplay_Display_Release_All", bound.releaseAll) &&
                          Bind(module, "QRB_Display_TargetTiming_Get", bound.targetTiming);
    if (!complete || bound.create(Allocate, 1) != 0) {
        if (bound.destroy) bound.destroy();
        FreeLibrary(module);
        return nullptr;
    }
    g_functions = bound;
    return std::unique_ptr<QrbLibrary>(new QrbLibrary(module));
}

std::shared_ptr<qrb::RemoteDisplay> FindRemoteDisplay(const std::wstring& adapterFilter) {
    {
        std::lock_guard<std::mutex> loading(neb::DriverLibrariesLoadLock());
        if (!g_library) g_library = LoadQrbLibrary();
        if (!g_library) throw qrb::qrb_runtime_error(-1);
    }

    int32_t count = 0;
    int32_t status = g_functions.numberOfAdapters(&count);
    if (status != 0) throw qrb::qrb_runtime_error(status);
    if (count <= 0) throw qrb::qrb_runtime_error(-1);
    if (count > kMaxAdapters) {
        nebTrace(0, kScope, L"QRB_Adapter_NumberOfAdapters_Get() - adapter count %d refused, at most %d fit one call",
                 count, kMaxAdapters);
        throw qrb::qrb_runtime_error(-1);
    }

    std::vector<uint8_t> adapters(static_cast<size_t>(count) * kAdapterRecordSize, 0);
    status = g_functions.adapterInfo(adapters.data(), count * kAdapterRecordSize);
    if (status != 0) throw qrb::qrb_runtime_error(status);

    for (int32_t a = 0; a < count; ++a) {
        const uint8_t* adapter = adapters.data() + static_cast<size_t>(a) * kAdapterRecordSize;
        const int32_t adapterIndex = Int32At(adapter, kAdapterIndexOffset);
        int32_t displays = 0;
        void* records = nullptr;
        if (g_functions.displayInfo(adapterIndex, &displays, &records, 0) != 0) continue;
        std::unique_ptr<void, void (*)(void*)> owned(records, std::free);
        // The name ends at its NUL, and at the record's end when the library wrote none.
        const char* name = reinterpret_cast<const char*>(adapter + kAdapterNameOffset);
        const std::wstring adapterName =
            neb::neb_from_multibyte_to_unicode(neb::neb_string(name, strnlen(name, kAdapterRecordSize - kAdapterNameOffset)))
                .c_str();
        if (!adapterFilter.empty() && adapterFilter != adapterName) continue;
        for (int32_t d = 0; records && d < displays; ++d) {
            const uint8_t* display = static_cast<const uint8_t*>(records) + static_cast<size_t>(d) * kDisplayRecordSize;
            if (Int32At(display, kConnectorOffset) != kWirelessConnector) continue;
            qrb::DisplayId id;
            std::memcpy(id.bytes, display, sizeof(id.bytes));
            auto remote = std::make_shared<qrb::RemoteDisplay>(adapterIndex, id, adapterName);
            if (remote->Acquire()) return remote;
        }
    }
    throw qrb::qrb_runtime_error(-1);
}
