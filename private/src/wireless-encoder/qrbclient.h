#pragma once
// The client of the GPU vendor's display library ("ubxqrbxx.dll", else "ubxqrbxy.dll"): the
// process-wide library holder, the search for the wireless display, its acquisition with the EDID
// this encoder presents, the named owner mutex that tells other processes the display is held, the
// release, and the timing read with its retries. Every library failure on the search and timing
// paths throws qrb::qrb_runtime_error.
//
// The library holder and the bound functions are process-wide: the library is loaded and bound
// under the driver libraries' load lock (driverlibraries.h), once for all the encoder objects of
// the process, whichever client threads they are on. Across processes, acquisition and release
// run under a second named mutex, so that no process ever sees another between taking the
// display in the library and making the owner mutex; within one, the same mutex serialises the
// acquisitions of several threads.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/sync.h"
#include "qrb_functions.h"

namespace qrb {

// The name every process gives the owner mutex; it exists while a live process holds the display.
extern const wchar_t kOwnerMutexName[];
// The name of the mutex that serialises acquisition and release across processes.
extern const wchar_t kAcquisitionMutexName[];

// How long an acquisition or a release waits for another process's to end, at most, before it
// gives up (10 s; tests shorten it). Returns the previous value, in milliseconds.
uint32_t SetAcquisitionWait(uint32_t milliseconds);

constexpr size_t kEdidSize = 256;
// The EDID presented at acquisition: an EDID 1.3 base block and a CEA-861 extension block
// describing a 1920 x 1080, 60 Hz wireless display, both checksums computed.
std::array<uint8_t, kEdidSize> BuildEdid();

class qrb_runtime_error : public std::runtime_error {
public:
    // code: the library's status, or -1 when the failure is not a library status.
    explicit qrb_runtime_error(int32_t code) : std::runtime_error("QRB error occured"), code(code) {}
    int32_t code;
};

// The library's own identifier type: the functions take it by value.
typedef QRB_DISPLAY_ID DisplayId;

struct TargetTiming {
    uint32_t width;
    uint32_t height;
    uint32_t fpsNumerator;
    uint32_t fpsDenominator;
};

// One wireless display: acquired while this object exists, released by its destructor.
class RemoteDisplay {
public:
    RemoteDisplay(int32_t adapterIndex, const DisplayId& displayId, const std::wstring& adapterName);
    // Releases the display in the library and closes the owner mutex; one that acquired nothing
    // only closes what it opened, without waiting for another process.
    ~RemoteDisplay();
    RemoteDisplay(const RemoteDisplay&) = delete;
    RemoteDisplay& operator=(const RemoteDisplay&) = delete;

    // True when this process now holds the display; a display whose holder has gone is freed
    // first. False when a live process holds it or the library refused. Throws qrb_runtime_error
    // (-1) when another process's acquisition or release did not end within the acquisition wait
    // (one wait in all), as every other display would wait for the same.
    bool Acquire();
    // The display's size and frame rate; throws qrb_runtime_error after twenty failed tries.
    TargetTiming GetTargetTiming();

    int32_t AdapterIndex() const { return m_adapterIndex; }
    const std::wstring& AdapterName() const { return m_adapterName; }
    int32_t Handle() const { return m_handle; }

private:
    bool AcquireSerialised();
    void Release();
    int32_t CallAcquire();

    // The owner mutex, held open while this process holds the display.
    std::unique_ptr<neb::NEBMutex> m_ownerMutex;
    int32_t m_adapterIndex;
    DisplayId m_displayId;
    std::wstring m_adapterName;
    int32_t m_handle = 0;
};

}  // namespace qrb

// The library's module, bound and created; destroying it destroys the library's state and frees it.
class QrbLibrary {
public:
    explicit QrbLibrary(void* module) : m_module(module) {}
    ~QrbLibrary();
    QrbLibrary(const QrbLibrary&) = delete;
    QrbLibrary& operator=(const QrbLibrary&) = delete;

private:
    void* m_module;
};

// Loads and binds the library and creates its state; empty on failure (traced when neither name
// loads), with nothing left loaded. Needs the driver libraries' load lock.
std::unique_ptr<QrbLibrary> LoadQrbLibrary();

// The first wireless display that could be acquired, on the adapter named `adapterFilter` (any
// adapter when empty). Loads the library at the first call, and again after a failed load; the
// calls of other threads meanwhile wait for that load.
// Throws qrb::qrb_runtime_error when none could be acquired or the library failed.
std::shared_ptr<qrb::RemoteDisplay> FindRemoteDisplay(const std::wstring& adapterFilter);
