#pragma once
// Test hooks of the WinRT stand-in; product code never includes this.
#include <compat_failure_rule.h>
#include <windows.h>

#pragma GCC visibility push(default)

// The path the application's local folder reports (no trailing separator needed); null or empty:
// none, and the local folder cannot be asked for.
void compat_winrt_set_local_folder(LPCWSTR path);

// The folder LoadPackagedLibrary looks in; null or empty: none.
void compat_winrt_set_package_folder(LPCWSTR path);

// Refusals of ThreadPool.RunWithPriorityAsync.
void compat_winrt_fail_run(const compat_failure_rule& rule);

// Waits until every work item started so far has returned and every completion handler due so
// far has run.
void compat_winrt_wait_idle();

// Counts of work items started and refused since the last reset.
UINT compat_winrt_work_items_started();

// Clears the folders, the refusals and the counts (waits for nothing).
void compat_winrt_reset();

#pragma GCC visibility pop
