#pragma once
// Stand-in for the display driver's encode service, libzrvqxs32.so ("zrvqxs32.dll"), and its
// control interface for tests; product code never includes this, it loads the library by name and
// binds ordinals 1300 to 1309 (the exported symbols ordinal_1300 to ordinal_1309).
//
// The service reads every record by its own offsets of the native layout (jxd_records.h) and
// refuses, with JXDSTUB_E_INVALID_PARAMETER, a null record or a size field other than the native
// size (version records 12, create input 68, create output 16, handle input 16, config input 24,
// config 100, control 12, result 8, query input 16, query output 24, descriptors 72, reclaim 16,
// capability request 16 and reply 268) and a version-in other than 0x60000; an unknown handle
// gives JXDSTUB_E_INVALID_HANDLE; start while started, and stop or query while not started, give
// JXDSTUB_E_INVALID_STATE. Ordinals 1302 and 1306 exist and answer JXDSTUB_E_NOT_SUPPORTED.
//
// Encoders get the handles 1, 2, ... Output: frame k (from 0 at each start) is due at the start
// time (the monotonic clock in 100-ns units, the clock behind neb_high_precision_clock, taken at
// 1304) + k * fpsDenominator * 10^7 / fpsNumerator + the latency (no frame term when the
// numerator is 0). A frame has a settable number of pieces of a settable size; the pieces carry
// frameId (frames before this start) + k + 1, the timestamp k * the frame interval and the bytes
// jxdstub_expected_byte. A query fills due pieces in order, at most the count asked; when none is
// due it answers count 0, or the count asked with all-zero descriptors (jxdstub_set_empty_answer).
// Remaining pieces of a frame come in the next answers, unless the frame was reclaimed meanwhile.
// Reclaim (1308) fills the frame's bytes with 0xDD and frees them; reclaiming a frame that was
// never delivered or is reclaimed already gives JXDSTUB_E_INVALID_PARAMETER and is counted.
// Destroy (1301) frees what was never reclaimed and reports it (jxdstub_destroy_reports).
#include <cstdint>
#include <vector>

#include "jxd_records.h"

constexpr uint32_t JXDSTUB_E_INVALID_PARAMETER = 0xC000000Du;
constexpr uint32_t JXDSTUB_E_INVALID_HANDLE = 0xC0000008u;
constexpr uint32_t JXDSTUB_E_INVALID_STATE = 0xC00000A3u;
constexpr uint32_t JXDSTUB_E_NOT_SUPPORTED = 0xC00000BBu;

// The byte at `index` of piece `piece` of the frame `frameId`.
inline uint8_t jxdstub_expected_byte(uint32_t frameId, uint32_t piece, uint32_t index) {
    return static_cast<uint8_t>(frameId * 31u + piece * 7u + index);
}

#pragma GCC visibility push(default)

// ---- call log --------------------------------------------------------------------------------
struct jxdstub_call {
    uint32_t ordinal;
    uint32_t handle;  // the handle argument; 1300: the handle created; 1301: the record's handle
    uint32_t status;  // what the entry point returned
    int64_t time;     // the clock when the call came in; for a started 1304, the start time
    // Copies of the record arguments as they came in, in argument order (the handle argument
    // not counted), each at most its native size; empty for a null record.
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> config;             // 1303: the 100 bytes the config input points at
    uint32_t answeredCount;                  // 1307: the count written
    std::vector<JXD_OUTPUT_DESC> answered;   // 1307: the descriptors as answered (count asked)
};
// Every call so far, refused ones included, in call order.
std::vector<jxdstub_call> jxdstub_calls();
void jxdstub_clear_calls();

// Every configuration an encoder accepted, in order.
std::vector<JXD_CONFIG> jxdstub_configs(uint32_t handle);
// The frames reclaimed successfully, in order.
std::vector<uint32_t> jxdstub_reclaimed(uint32_t handle);

struct jxdstub_destroy_report {
    uint32_t handle;
    std::vector<uint32_t> unreclaimed;  // frames delivered (a piece at least) and never reclaimed
    uint32_t badReclaims;               // reclaims of unknown or already reclaimed frames
};
std::vector<jxdstub_destroy_report> jxdstub_destroy_reports();

// ---- answers ---------------------------------------------------------------------------------
// The capability list (at most 64 identifiers are written; count is reported as given).
void jxdstub_set_capabilities(const uint32_t* ids, uint32_t count);
// Added to every frame's due time, in 100-ns units (0 at start).
void jxdstub_set_latency(int64_t units);
// Pieces per frame (at least 1; 1 at start) and bytes per piece (256 at start).
void jxdstub_set_pieces(uint32_t piecesPerFrame, uint32_t pieceBytes);
// Driver type of piece p: types[p % count] (all 1 at start).
void jxdstub_set_piece_types(const uint32_t* types, uint32_t count);
enum jxdstub_empty_answer { JXDSTUB_EMPTY_COUNT_ZERO, JXDSTUB_EMPTY_ZERO_DESCRIPTORS };
void jxdstub_set_empty_answer(jxdstub_empty_answer answer);

// ---- failure injection -----------------------------------------------------------------------
// After `skip` calls that go on as usual, the next `times` calls of the ordinal answer `status`
// without doing anything (JXDSTUB_ALWAYS: every call).
constexpr uint32_t JXDSTUB_ALWAYS = 0xFFFFFFFFu;
void jxdstub_fail(uint32_t ordinal, uint32_t status, uint32_t skip = 0, uint32_t times = 1);
// The next `times` answers of a query are filled as usual but report `count`.
void jxdstub_wrong_count(uint32_t count, uint32_t times);
// The next `times` answers fill at most `pieces` descriptors and report what they filled.
void jxdstub_partial_answers(uint32_t pieces, uint32_t times);

// While an ordinal is held, its calls wait at their entry, before anything is checked or logged,
// until it is let go; jxdstub_waiting tells how many wait there now.
void jxdstub_hold(uint32_t ordinal, bool hold);
uint32_t jxdstub_waiting(uint32_t ordinal);
// While held, the library's process attach (its DllMain, which the loader calls at the first load
// through it, holding the loader's lock) waits until it is let go; jxdstub_attach_waiting tells
// whether it waits now.
void jxdstub_hold_attach(bool hold);
bool jxdstub_attach_waiting();

// Back to the defaults: no encoders (their frames are freed), empty log, nothing injected or
// held.
void jxdstub_reset();

#pragma GCC visibility pop
