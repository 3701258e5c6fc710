#pragma once
// Performance counters, the process-wide performance monitor and the scoped timing section.
//
// A counter is a named set of metrics; each metric is a named series of measured durations with
// its call count, total, minimum and maximum, and a recent total and call count that cover the
// time since the counter's last Report. Start/Stop measure nanoseconds. Counters are made by the
// monitor, which hands a counter to its callbacks when the counter reports and when it ends.
//
// Monitoring is off by default: counters still measure, but no callback is called. A counter's
// metrics and value have a lock of their own, so several threads may measure into one counter;
// the lock is never held while the monitor's callbacks run.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/allocator.h"
#include "platform/interface.h"
#include "platform/neb_export.h"
#include "platform/refptr.h"
#include "platform/sync.h"

namespace neb {
class NEBPerformanceMonitor;
}
// The process-wide monitor (see the end of this header).
NEB_EXTERN_C NEB_API neb::NEBPerformanceMonitor* NEB_STDCALL NEBGetPerformanceMonitor();

namespace neb {

class NEBPerformanceCounter : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPerformanceCounter)

    virtual const wchar_t* GetName() = 0;
    // Null counts as an empty name.
    virtual void SetName(const wchar_t* name) = 0;
    // Adds the metric, or starts an existing one afresh.
    virtual void AddMetric(const wchar_t* name) = 0;
    virtual int32_t GetMetricCount() = 0;
    // Metrics are indexed in name order (plain wide-character order). An index outside
    // 0..GetMetricCount()-1 gives "" and 0.
    virtual const wchar_t* GetMetricName(int32_t index) = 0;
    virtual int64_t GetMetricRecentTotal(int32_t index) = 0;
    virtual int64_t GetMetricTotal(int32_t index) = 0;
    virtual int64_t GetMetricRecentCallCount(int32_t index) = 0;
    virtual int64_t GetMetricCallCount(int32_t index) = 0;
    // 0 while the metric holds no value.
    virtual int64_t GetMetricMin(int32_t index) = 0;
    virtual int64_t GetMetricMax(int32_t index) = 0;
    // Adds one measured value to an existing metric; an unknown name changes nothing. Minimum
    // and maximum compare the values as unsigned 64-bit numbers.
    virtual void AddValue(const wchar_t* name, int64_t value) = 0;
    // Start stamps the metric with the clock in nanoseconds; Stop adds the time since that
    // stamp and clears it. A Stop without a Start records nothing. An unknown name raises the
    // debug assertion "0" (whatever the assertion switch says) and changes nothing.
    virtual void Start(const wchar_t* name) = 0;
    virtual void Stop(const wchar_t* name) = 0;
    // The counter-level value (usually the id of the item being processed) and the number of
    // times it was set minus one: both -1 before the first SetValue, the count 0 after it.
    virtual int64_t GetValue() = 0;
    virtual int64_t GetValueCount() = 0;
    virtual void SetValue(int64_t value) = 0;
    // Hands the counter to the monitor's callbacks (while monitoring and reporting are both
    // on), then zeroes the recent total and call count of every metric.
    virtual void Report() = 0;
};

// Hears counters. Not reference-counted; the monitor keeps a bare pointer and never deletes it:
// remove a callback before destroying it.
class NEBPerformanceCallback {
public:
    // Called with the monitor's lock held when a counter reports.
    virtual void OnCounterReport(NEBPerformanceCounter* counter) = 0;
    // Called with the monitor's lock held when a counter ends.
    virtual void PrintReport(NEBPerformanceCounter* counter) = 0;

protected:
    ~NEBPerformanceCallback() = default;
};

// The built-in callback: prints a counter's table of all-time values to the trace (level 0,
// scope "PerfMon") when the counter ends.
class NEBPerformanceCallbackImpl : public NEBPerformanceCallback {
public:
    void OnCounterReport(NEBPerformanceCounter* counter) override;
    void PrintReport(NEBPerformanceCounter* counter) override;
};

// The process-wide monitor; not reference-counted. The callback list keeps the order of
// addition and may hold a callback more than once.
class NEBPerformanceMonitor {
public:
    virtual void AddCallback(NEBPerformanceCallback* callback) = 0;
    // Removes the first entry equal to callback, if any.
    virtual void RemoveCallback(NEBPerformanceCallback* callback) = 0;
    // Stores a new counter of that name (null counts as empty) in *counter with one reference
    // for the caller. NEB_INVALID_PARAM for a null out-pointer.
    virtual NEB_ERROR CreateCounter(const wchar_t* name, NEBPerformanceCounter** counter) = 0;
    // Monitoring: without it no callback is called.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    // Reporting: a counter's Report reaches the callbacks only while both switches are on.
    virtual void SetReportEnabled(bool enabled) = 0;
    virtual bool IsReportEnabled() = 0;

protected:
    ~NEBPerformanceMonitor() = default;
};

class NEBPerformanceCounterImpl;

class NEBPerformanceMonitorImpl : public NEBPerformanceMonitor {
public:
    NEBPerformanceMonitorImpl();
    NEBPerformanceMonitorImpl(const NEBPerformanceMonitorImpl&) = delete;
    NEBPerformanceMonitorImpl& operator=(const NEBPerformanceMonitorImpl&) = delete;
    virtual ~NEBPerformanceMonitorImpl();

    void AddCallback(NEBPerformanceCallback* callback) override;
    void RemoveCallback(NEBPerformanceCallback* callback) override;
    NEB_ERROR CreateCounter(const wchar_t* name, NEBPerformanceCounter** counter) override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() override;
    void SetReportEnabled(bool enabled) override;
    bool IsReportEnabled() override;

    // Called by a counter's Report: OnCounterReport on every callback in list order while both
    // switches are on.
    void ReportCounter(NEBPerformanceCounter* counter);
    // Called by a counter's destructor: PrintReport on every callback in list order while
    // monitoring is on.
    void EndCounter(NEBPerformanceCounter* counter);

private:
    // Guards the process's monitor's lock across fork().
    friend NEBPerformanceMonitor* NEB_STDCALL ::NEBGetPerformanceMonitor();

    // Calls one operation on every callback in list order under the lock. The list is walked by
    // index, so a callback may add or remove callbacks (itself included) while it is called.
    void NotifyCallbacks(void (NEBPerformanceCallback::*operation)(NEBPerformanceCounter*),
                         NEBPerformanceCounter* counter);

    NEBPerformanceCallbackImpl m_builtInCallback;
    neb_vector<NEBPerformanceCallback*> m_callbacks;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_reportEnabled{false};
    NEBCriticalSection m_lock;
};

class NEBPerformanceCounterImpl : public NEBInterfaceImpl<NEBPerformanceCounter> {
public:
    NEBPerformanceCounterImpl(const wchar_t* name, NEBPerformanceMonitorImpl* monitor);
    ~NEBPerformanceCounterImpl() override;

    const wchar_t* GetName() override;
    void SetName(const wchar_t* name) override;
    void AddMetric(const wchar_t* name) override;
    int32_t GetMetricCount() override;
    const wchar_t* GetMetricName(int32_t index) override;
    int64_t GetMetricRecentTotal(int32_t index) override;
    int64_t GetMetricTotal(int32_t index) override;
    int64_t GetMetricRecentCallCount(int32_t index) override;
    int64_t GetMetricCallCount(int32_t index) override;
    int64_t GetMetricMin(int32_t index) override;
    int64_t GetMetricMax(int32_t index) override;
    void AddValue(const wchar_t* name, int64_t value) override;
    void Start(const wchar_t* name) override;
    void Stop(const wchar_t* name) override;
    int64_t GetValue() override;
    int64_t GetValueCount() override;
    void SetValue(int64_t value) override;
    void Report() override;

    // Erases the metric when present.
    virtual void RemoveMetric(const wchar_t* name);

private:
    struct Metric {
        int64_t recentCallCount = 0;
        int64_t callCount = 0;
        int64_t recentTotal = 0;
        int64_t total = 0;
        int64_t minimum = -1;  // no value yet
        int64_t maximum = 0;
        int64_t startStamp = 0;  // nanoseconds; 0 while not started
    };
    using MetricMap = std::map<neb_wstring, Metric, std::less<neb_wstring>,
                               neb_allocator<std::pair<const neb_wstring, Metric>>>;

    // Both with m_lock held.
    Metric* FindMetric(const wchar_t* name);
    static void AddTo(Metric* metric, int64_t value);
    // The metric at an index in name order, or null outside the range; with m_lock held.
    const Metric* MetricAt(int32_t index, const neb_wstring** name = nullptr);
    // One field of the metric at an index, 0 outside the range.
    int64_t MetricField(int32_t index, int64_t Metric::*field);

    neb_wstring m_name;
    NEBPerformanceMonitorImpl* m_pMonitor;  // the monitor that made the counter; outlives it
    std::mutex m_lock;  // guards m_metrics, m_value and m_valueCount
    MetricMap m_metrics;
    int64_t m_value = -1;
    int64_t m_valueCount = -1;
};

// Times one section of code as one run of a counter's metric: Start on construction, Stop on
// destruction. With an id other than -1 the counter's value is set to it before the run and the
// counter reports after it. A null counter makes the scope do nothing. The metric must exist
// (AddMetric) and its name must outlive the scope; the scope keeps the counter alive.
class NEBPerformanceScope {
public:
    NEBPerformanceScope(NEBPerformanceCounter* counter, const wchar_t* metric, int64_t id = -1)
        : m_pCounter(counter), m_metric(metric), m_id(id) {
        if (!m_pCounter) return;
        if (m_id != -1) m_pCounter->SetValue(m_id);
        m_pCounter->Start(m_metric);
    }
    ~NEBPerformanceScope() {
        if (!m_pCounter) return;
        m_pCounter->Stop(m_metric);
        if (m_id != -1) m_pCounter->Report();
    }
    NEBPerformanceScope(const NEBPerformanceScope&) = delete;
    NEBPerformanceScope& operator=(const NEBPerformanceScope&) = delete;

private:
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
    const wchar_t* m_metric;
    int64_t m_id;
};

}  // namespace neb

// The process-wide monitor, made on the first call and destroyed when the library unloads.
NEB_EXTERN_C NEB_API neb::NEBPerformanceMonitor* NEB_STDCALL NEBGetPerformanceMonitor();
