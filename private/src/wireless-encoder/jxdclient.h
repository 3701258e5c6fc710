#pragma once
// The client of the display driver's encode service ("zrvqxs32.dll"): the loader and one wrapper
// per entry point. Each wrapper checks its records before the call and answers a client code in
// place of the driver's status when a check fails; a wrapper never changes the records it checks
// and never traces (its callers do). The entry table is process-wide: it is filled once, under
// the driver libraries' load lock (driverlibraries.h), whichever client thread loads first while
// the others wait, and afterwards only read, without a lock (also by a buffer's release on
// another thread, which reclaims its frame).
#include <cstdint>

#include "jxd_records.h"

namespace jxd {

constexpr uint32_t JXD_E_LOAD_FAILED = 0x80000000u;
constexpr uint32_t JXD_E_NULL_POINTER = 0x80000002u;
constexpr uint32_t JXD_E_SIZE_MISMATCH = 0x80000003u;
constexpr uint32_t JXD_E_NOT_FOUND = 0x80000004u;

// Loads the library once per process and binds ordinals 1300 to 1309 (a missing one stays
// unbound); a call while another thread loads waits for that load. 0 when ordinal 1300 is bound
// already; JXD_E_LOAD_FAILED when the library does not load; JXD_E_NOT_FOUND when it lacks
// ordinal 1300: it is freed again, nothing stays bound, and the next call tries again. The loaded
// library is never freed.
uint32_t JXDLoadDriver();

// Loads the library itself; the version records are made here.
uint32_t JXDCreate(JXD_CREATE_INPUT* input, JXD_CREATE_OUTPUT* output);
uint32_t JXDDestroy(JXD_HANDLE_INPUT* input, JXD_RESULT* result);
uint32_t JXDSetConfig(uint32_t handle, JXD_CONFIG_INPUT* input, JXD_RESULT* result);
uint32_t JXDStartEncode(uint32_t handle, JXD_CONTROL_INPUT* input, JXD_RESULT* result);
uint32_t JXDStopEncode(uint32_t handle, JXD_CONTROL_INPUT* input, JXD_RESULT* result);
uint32_t JXDQueryOutputs(uint32_t handle, JXD_QUERY_INPUT* input, JXD_QUERY_OUTPUT* output);
uint32_t JXDReclaimOutputResource(uint32_t handle, JXD_RECLAIM_INPUT* input, JXD_RESULT* result);
// Loads the library itself; any failure to load or bind gives JXD_E_NOT_FOUND.
uint32_t JXDQueryCapabilities(uint32_t handle, JXD_CAPS_INPUT* input, JXD_CAPS_OUTPUT* output);

}  // namespace jxd
