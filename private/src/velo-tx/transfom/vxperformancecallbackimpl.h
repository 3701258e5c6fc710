#pragma once
// VXPerformanceCallbackImpl: a report sink of the performance monitor that writes counters to
// comma-separated text files below a report folder (the output path's folder followed by its
// name without extension): per counter "<name>.perf_count.csv", one row per report and its
// running summary at the end, and ".perf_mon.csv" with the final summary of every counter.
//
// Nothing creates or registers it by itself: create it, give it an output path and add it to
// the monitor's callbacks (NEBPerformanceMonitor::AddCallback); remove it before destroying it.
//
// The monitor calls it under the monitor's lock; SetOutputPath may come from any other thread
// while reports run, so every operation holds the writer's own lock (taken after the monitor's,
// never before it).
#include <map>

#include "platform/allocator.h"
#include "platform/datastream.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "platform/sync.h"

class VXPerformanceCallbackImpl : public neb::NEBPerformanceCallback {
public:
    // Switches the performance monitor on.
    VXPerformanceCallbackImpl();
    virtual ~VXPerformanceCallbackImpl() = default;
    VXPerformanceCallbackImpl(const VXPerformanceCallbackImpl&) = delete;
    VXPerformanceCallbackImpl& operator=(const VXPerformanceCallbackImpl&) = delete;

    // Appends one row to the counter's file, opening (and truncating) it at its first report.
    void OnCounterReport(neb::NEBPerformanceCounter* counter) override;
    // Closes the counter's file and appends its summary to the summary file; with no counter,
    // creates or empties the summary file.
    void PrintReport(neb::NEBPerformanceCounter* counter) override;

    // Splits the path into the report folder's parts, closes every counter file and empties the
    // summary file.
    void SetOutputPath(const wchar_t* path);

private:
    using Stream = neb::NEBRefPtr<neb::NEBDataStream>;

    neb::neb_wstring ReportFolder() const;
    // Opens a file by path; null, with the trace line, when it cannot be opened.
    Stream OpenFile(const neb::neb_wstring& path, int32_t mode) const;

    neb::neb_wstring m_directory;
    neb::neb_wstring m_name;
    std::map<neb::NEBPerformanceCounter*, Stream> m_streams;
    neb::NEBCriticalSection m_lock;  // guards everything above
};
