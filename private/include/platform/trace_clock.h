#pragma once
// The trace's clock, replaceable for tests of dated log files. Internal: not exported.
#include <ctime>

typedef time_t (*neb_trace_clock)();

// Installs the clock the trace reads for line time stamps, the date in file names and the age of
// old files; null restores the system clock. Returns the clock it replaces (null: the system's).
neb_trace_clock neb_trace_set_clock(neb_trace_clock clock);
