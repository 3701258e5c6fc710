#pragma once
// Stand-in for the GPU vendor's display library, built twice from one source as
// libubxqrbxx.so ("ubxqrbxx.dll") and libubxqrbxy.so ("ubxqrbxy.dll"), and its control interface
// for tests; product code never includes this, it loads the library by name and binds the nine
// QRB_ functions. Each copy keeps its own state; tests that link one reach the copy the loader
// finds under that name.
//
// Records, by the library's own offsets (none holds a pointer):
// - adapter record, 1572 bytes: the adapter index (int32) at 4, the name (narrow) at 536;
// - display record, 552 bytes, allocated through the caller's allocation callback: the display
//   identifier (16 bytes) at 0, the connector type (int32) at 540, 17 for the wireless display;
// - acquire record, 1032 bytes: 1032 at 0, 256 at 4, the EDID at 8 (both blocks' checksums are
//   checked), 256 bytes of 0 at 264, 512 bytes of 0xFF at 520;
// - timing record, 56 bytes: uint32 fields at 8, 12 and 16 (non-zero in a valid answer); int16
//   horizontal total at 26, width at 28, vertical total at 34, height at 36 and pixel clock in
//   10-kHz units at 42.
//
// Every adapter has two displays: an HDMI display (connector type 12) and the wireless display
// (17). Adapters get the indexes 0, 1, ... and the name "ZRV Adapter <index>".
//
// The table of held displays spans processes and outlives a killed holder: it is the file
// "qrbstub-held-displays" in the named mutexes' lock folder ($XDG_RUNTIME_DIR when it is the
// user's own, else the platform's folder of the user's under /tmp or the home folder), changed
// under flock. It is opened without following a link and used only when it is a plain file of the
// user's that nobody else can open; otherwise the table is unusable: calls that need it fail with
// QRBSTUB_E_TABLE and qrbstub_held() answers empty. An acquire of a display in the table fails
// with QRBSTUB_E_BUSY; a release removes its entry; a release-all empties the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t QRBSTUB_E_INVALID_PARAMETER = 2;
constexpr int32_t QRBSTUB_E_NOT_CREATED = 3;  // a call before QRB_Main_Control_Create
constexpr int32_t QRBSTUB_E_NOT_FOUND = 4;    // an unknown adapter, display or handle
constexpr int32_t QRBSTUB_E_BUSY = 5;         // the display is held
constexpr int32_t QRBSTUB_E_TABLE = 6;        // the table of held displays could not be used

constexpr int32_t QRBSTUB_CONNECTOR_HDMI = 12;
constexpr int32_t QRBSTUB_CONNECTOR_WIRELESS = 17;

#pragma GCC visibility push(default)

enum qrbstub_function {
    QRBSTUB_CREATE,
    QRBSTUB_DESTROY,
    QRBSTUB_ADAPTER_COUNT,
    QRBSTUB_ADAPTER_INFO,
    QRBSTUB_DISPLAY_INFO,
    QRBSTUB_ACQUIRE,
    QRBSTUB_RELEASE,
    QRBSTUB_RELEASE_ALL,
    QRBSTUB_TIMING,
    QRBSTUB_FUNCTIONS
};

// ---- call log --------------------------------------------------------------------------------
struct qrbstub_call {
    qrbstub_function function;
    int32_t status;        // what the function returned
    int32_t adapterIndex;  // the adapter argument; -1 for a function without one
    int32_t handle;        // acquire: the handle given out; release: the handle argument
    std::vector<uint8_t> record;  // acquire: the 1032 bytes as they came in
};
// Every call so far, refused ones included, in call order.
std::vector<qrbstub_call> qrbstub_calls();
void qrbstub_clear_calls();
// How many calls of `function` the log holds.
size_t qrbstub_count(qrbstub_function function);

// The EDID (256 bytes) of the last accepted acquire; empty before one.
std::vector<uint8_t> qrbstub_edid();

struct qrbstub_held_display {
    int32_t adapterIndex;
    uint8_t displayId[16];
    int32_t handle;
    int32_t pid;  // the process that acquired it
};
// The table of held displays as the file holds it now.
std::vector<qrbstub_held_display> qrbstub_held();

// ---- answers ---------------------------------------------------------------------------------
// The number of adapters (1 at start; 0 makes the count call answer 0).
void qrbstub_set_adapter_count(int32_t count);
// The bytes written at the name's offset of every adapter record, cut at the record's end; a
// name that reaches the end has no NUL. Empty: back to "ZRV Adapter <index>".
void qrbstub_set_adapter_name(const std::string& bytes);
// Whether the adapters have their wireless display (true at start).
void qrbstub_set_wireless_display(bool present);
// The timing answered (1920 x 1080, totals 2200 x 1125, clock 14850 at start).
void qrbstub_set_timing(int16_t width, int16_t height, int16_t horizontalTotal, int16_t verticalTotal,
                        int16_t pixelClock);
// The next `times` timing answers carry 0 in the field at `offset` (8, 12 or 16: 32 bits; any other
// of the record's fields: 16 bits) and status 0.
void qrbstub_zero_timing_field(uint32_t offset, uint32_t times);

// ---- failure injection -----------------------------------------------------------------------
// After `skip` calls of `function` that go on as usual, the next `times` calls answer `status`
// without doing anything (QRBSTUB_ALWAYS: every call).
constexpr uint32_t QRBSTUB_ALWAYS = 0xFFFFFFFFu;
void qrbstub_fail(qrbstub_function function, int32_t status, uint32_t skip = 0, uint32_t times = 1);
// A wait of `milliseconds` inside every acquire that succeeds, after the display was taken and
// before the call returns (0 at start).
void qrbstub_set_acquire_pause(uint32_t milliseconds);

// While a function is held, its calls wait at their entry, before anything is checked or logged,
// until it is let go; qrbstub_waiting tells how many wait there now.
void qrbstub_hold(qrbstub_function function, bool hold);
uint32_t qrbstub_waiting(qrbstub_function function);

// Back to the defaults: empty log, nothing injected or held, default answers. Whether the library was
// created stays as the caller left it, and the table of held displays as it is.
void qrbstub_reset();

#pragma GCC visibility pop
