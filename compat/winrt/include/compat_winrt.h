#pragma once
// Test hooks of the WinRT stand-in; product code never includes this.
#include <compat_failure_rule.h>
#include <windows.h>

#include <vector>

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

// One registration or revocation of a property set's change handler.
struct compat_winrt_map_changed_entry {
    enum Call { ADD, REMOVE } call;
    const void* set;  // the set's IPropertySet face
    INT64 token;      // handed out (ADD, 0 when refused) or given (REMOVE)
    HRESULT result;
    UINT handlers;    // handlers registered with that set after the call
};

// Every registration and revocation so far, in call order, of every set.
std::vector<compat_winrt_map_changed_entry> compat_winrt_map_changed_log();

// Refusals of a property set's add_MapChanged (nothing is registered, the refusal is logged).
void compat_winrt_fail_add_map_changed(const compat_failure_rule& rule);

// Clears the folders, the refusals, the counts and the log (waits for nothing).
void compat_winrt_reset();

#pragma GCC visibility pop
