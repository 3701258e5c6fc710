#pragma once
// OS wrappers: memory, atomics, clocks, numbers and kernel-object handles.
// Thin functions the framework calls instead of the operating system. They report failure by a
// bool, null or zero result only; nothing here writes to the trace.
//
// Handles are opaque pointers. A timeout is in milliseconds: 0xFFFFFFFF (the system's INFINITE)
// waits without limit, 0 only tests the object.
#include <cstddef>
#include <cstdint>

#include "platform/neb_export.h"

NEB_EXTERN_C_BEGIN

// ---- memory ----------------------------------------------------------------------------------
// Every framework allocation goes through neb_alloc/neb_free.
NEB_API void* NEB_STDCALL neb_alloc(uint32_t size);
NEB_API void NEB_STDCALL neb_free(void* p);
NEB_API void* NEB_STDCALL neb_aligned_alloc(uint32_t size, uint32_t alignment);
NEB_API void NEB_STDCALL neb_aligned_free(void* p);
// Fresh zero-filled pages; the size is remembered so neb_virtual_free needs only the pointer.
NEB_API void* NEB_STDCALL neb_virtual_alloc(uint32_t size);
NEB_API int32_t NEB_STDCALL neb_virtual_free(void* p);

// ---- atomics ---------------------------------------------------------------------------------
// Interlocked increment and decrement with a full barrier; they return the new value.
// Reference counts of every framework interface use these two. A null pointer gives 0.
NEB_API int32_t NEB_STDCALL neb_atomic_inc(volatile int32_t* value);
NEB_API int32_t NEB_STDCALL neb_atomic_dec(volatile int32_t* value);

// ---- clocks and time -------------------------------------------------------------------------
// Seconds since the system started, from a 32-bit millisecond tick count (so it wraps after
// about 49.7 days, as the tick count does).
NEB_API double NEB_STDCALL neb_clock(void);
// The framework's time base: 100-nanosecond units (10,000,000 per second) of a monotonic clock.
NEB_API int64_t NEB_STDCALL neb_high_precision_clock(void);
// Wall-clock time: the low 32 bits of the seconds since 1970-01-01 00:00 UTC in the upper half,
// the milliseconds (0 to 999) in the lower half.
NEB_API uint64_t NEB_STDCALL get_time_in_seconds_with_fraction(void);
// Seconds since 1970-01-01 00:00 UTC.
NEB_API int64_t NEB_STDCALL neb_get_current_utc_time(void);
// Suspends the calling thread for that many milliseconds (0 gives up the rest of its slice).
NEB_API void NEB_STDCALL neb_sleep(uint32_t ms);

// ---- numbers ---------------------------------------------------------------------------------
NEB_API int32_t NEB_STDCALL neb_isnan(double value);
NEB_API int32_t NEB_STDCALL neb_isinf(double value);
// Best rational approximation of value with numerator and denominator not above maximum.
// Returns 1 when the fraction is exact (and for a NaN, given as 0/0), else 0. An infinity gives
// +-1/0 and a non-zero result. Null output pointers give 0 and nothing is stored; a maximum
// below 1 gives 0 with 0/0 for every finite value.
NEB_API int32_t NEB_STDCALL neb_double2fraction(double value, int32_t maximum, int32_t* numerator,
                                                int32_t* denominator);

// ---- critical sections -----------------------------------------------------------------------
// Recursive locks private to the process; entering blocks without limit.
NEB_API void* NEB_STDCALL neb_create_critical_section(void);
NEB_API bool NEB_STDCALL neb_delete_critical_section(void* cs);
NEB_API bool NEB_STDCALL neb_enter_critical_section(void* cs);
// False when the calling thread does not hold the section.
NEB_API bool NEB_STDCALL neb_leave_critical_section(void* cs);

// ---- events ----------------------------------------------------------------------------------
// Flags count as true only when exactly 1. Only unnamed events are made here: a non-null,
// non-empty name gives null. Setting a manual-reset event releases every thread waiting at that
// moment even when it is reset again at once; an auto-reset event releases one waiter per set.
NEB_API void* NEB_STDCALL neb_create_event(int32_t initialState, int32_t manualReset,
                                           const wchar_t* name);
NEB_API bool NEB_STDCALL neb_delete_event(void* event);
NEB_API bool NEB_STDCALL neb_set_event(void* event);
NEB_API bool NEB_STDCALL neb_reset_event(void* event);
// True only when the wait ended because the event was signalled.
NEB_API bool NEB_STDCALL neb_wait_for_event(void* event, uint32_t timeoutMs);
// True when the event was signalled and also when the time ran out; false when the wait failed.
NEB_API bool NEB_STDCALL neb_wait_for_event_timeout(void* event, uint32_t timeoutMs);

// ---- mutexes ---------------------------------------------------------------------------------
// Recursive, owned by a thread. Owned by the caller at creation when initiallyOwned is exactly
// 1. A named mutex (a non-null, non-empty name) is shared with every process that holds a
// handle of that name, and exists while one does: creating it when it exists opens it without
// taking it, whatever was asked, and a new one created owned is its creator's before anyone can
// open it. Its waiters of every process stand in one line. A process that dies gives up its
// handles and its ownership.
// The name is escaped into a lock file of the lock folder, so any name stays inside it. The
// folder is the user's own ($XDG_RUNTIME_DIR when it is a folder that only the user can write,
// else /tmp/neb-<uid> with mode 0700, else, when another user took that, .neb-<uid> in the home
// folder), and a lock file is used only when it is the user's and nobody else can open it (one
// that nobody holds is made anew): processes of two users share no named mutex. A name too long
// for a file name, or a folder or file that cannot be used, gives null with a trace line saying
// why. Another process that holds the mutex's inner lock a while (stopped) only delays a call;
// the owner's recursive wait, and a release that leaves it owning, never wait for it. No call on
// a named mutex is a cancellation point: a thread cancelled in one finishes the call (one of the
// asynchronous cancellation type is cancelled as the call returns, and its end abandons a mutex
// the call took).
// A process made by fork() holds none of its parent's named mutexes: its inherited handles fail,
// and it may open the name anew.
NEB_API void* NEB_STDCALL neb_create_mutex(int32_t initiallyOwned, const wchar_t* name);
// A handle of the named mutex when some process holds one; otherwise (an empty or null name
// included) null.
NEB_API void* NEB_STDCALL neb_open_mutex(const wchar_t* name);
NEB_API bool NEB_STDCALL neb_delete_mutex(void* mutex);
// True only when acquired. A mutex whose owner thread ended without releasing it is abandoned:
// the next wait (in whichever process holds a handle of a named one) reports false and leaves the
// mutex free, so the wait after it succeeds. Closing a handle never releases the mutex.
NEB_API bool NEB_STDCALL neb_wait_for_mutex(void* mutex, uint32_t timeoutMs);
// False when the calling thread does not own the mutex.
NEB_API bool NEB_STDCALL neb_release_mutex(void* mutex);

// ---- semaphores ------------------------------------------------------------------------------
// Null when maximumCount is 0 (no object is made; a null semaphore is always available), and
// null when the counts are invalid (maximum below 0, initial outside 0..maximum) or a non-null,
// non-empty name is given.
NEB_API void* NEB_STDCALL neb_create_semaphore(int32_t initialCount, int32_t maximumCount,
                                               const wchar_t* name);
NEB_API bool NEB_STDCALL neb_delete_semaphore(void* semaphore);
NEB_API bool NEB_STDCALL neb_wait_for_semaphore(void* semaphore, uint32_t timeoutMs);
// Adds count (above 0); fails and changes nothing when the maximum would be passed. Stores the
// previous count when previousCount is not null and the release succeeded.
NEB_API bool NEB_STDCALL neb_release_semaphore(void* semaphore, int32_t count,
                                               int32_t* previousCount);

// ---- diagnostics, COM and network start-up, power --------------------------------------------
// Hands the text unchanged to the debugger output; the caller supplies any line end.
NEB_API void NEB_STDCALL neb_debug_trace(const wchar_t* text);
// COM for the multithreaded apartment on the calling thread. There is no COM here: the calls
// only count the thread's initialisations, and since nothing enters another apartment mode,
// neb_init_com always succeeds.
NEB_API bool NEB_STDCALL neb_init_com(void);
NEB_API void NEB_STDCALL neb_terminate_com(void);
// The sockets library. POSIX sockets need no start-up, so neb_init_network always succeeds; the
// start-ups are counted so that a clean-up without one reports an error (-1, with the thread's
// network error set to 10093, "not initialised").
NEB_API bool NEB_STDCALL neb_init_network(void);
NEB_API int32_t NEB_STDCALL neb_terminate_network(void);
NEB_API int32_t NEB_STDCALL neb_get_network_error(void);
// prevent true: tells the system once that it is in use; false: clears a continuous
// requirement. Returns the previous execution state. There is no idle timer to restart here:
// the process-wide state is kept and returned only.
NEB_API uint32_t NEB_STDCALL neb_prevent_system_sleep(bool prevent);

NEB_EXTERN_C_END
