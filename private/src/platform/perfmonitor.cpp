// Performance counters, the process-wide monitor and its built-in report printer.
#include "platform/perfmonitor.h"

#include <compat_fork.h>
#include <crtdbg.h>
#include <windows.h>

#include <atomic>
#include <iterator>

#include "platform/format.h"
#include "platform/os.h"
#include "platform/trace.h"

namespace neb {

namespace {

constexpr wchar_t kReportScope[] = L"PerfMon";
constexpr double kNanosecondsPerMillisecond = 1000000.0;

// Names may arrive as null, and a string cannot be built from a null pointer, so null counts as
// the empty name throughout.
const wchar_t* TextOrEmpty(const wchar_t* text) { return text ? text : L""; }

// The clock in nanoseconds (it counts 100-ns units).
int64_t NowInNanoseconds() { return neb_high_precision_clock() * 100; }

// One table row: a left-aligned title of 20 columns, then one 12-column cell per metric.
template <class CellOf>
neb_wstring TableRow(const wchar_t* title, int32_t metricCount, const wchar_t* cellFormat, CellOf cellOf) {
    neb_wstring row = (Format(L"%-20s") % title).GetFrameworkString();
    for (int32_t i = 0; i < metricCount; ++i) row += (Format(cellFormat) % cellOf(i)).GetFrameworkString();
    return row;
}

// The row goes in as an argument, not as the format, so a '%' inside a metric name is printed as
// it stands.
void TraceRow(const neb_wstring& row) { nebTrace(0, kReportScope, L"%s", row.c_str()); }

// The process's monitor's lock once it is made; a forked child may report.
std::atomic<NEBCriticalSection*> g_monitorLock{nullptr};
COMPAT_FORK_GUARD(NEBCriticalSection, MonitorLock, g_monitorLock.load());

}  // namespace

// ---- built-in callback ------------------------------------------------------------------------

void NEBPerformanceCallbackImpl::OnCounterReport(NEBPerformanceCounter*) {}

// The getters called here each take the counter's own lock, so this must run on a thread that does
// not hold it. A counter without metrics prints nothing, not even the heading.
void NEBPerformanceCallbackImpl::PrintReport(NEBPerformanceCounter* counter) {
    if (!counter) return;
    const int32_t count = counter->GetMetricCount();
    if (count <= 0) return;
    nebTrace(0, kReportScope, L"------------------------------------------------------");
    nebTrace(0, kReportScope, L"------ Performance results for %s:", TextOrEmpty(counter->GetName()));
    TraceRow(TableRow(L"Metric", count, L"%-12s",
                      [&](int32_t i) { return TextOrEmpty(counter->GetMetricName(i)); }));
    // The division is done in whole nanoseconds before the change to milliseconds: 1000000 ns over
    // 3 calls gives 333333 ns, printed as 0.333333. With no calls the divisor becomes 1, which
    // avoids a division by zero.
    TraceRow(TableRow(L"Average (msec)", count, L"%-12.6f", [&](int32_t i) {
        const uint64_t calls = static_cast<uint64_t>(counter->GetMetricCallCount(i));
        const uint64_t average = static_cast<uint64_t>(counter->GetMetricTotal(i)) / (calls == 0 ? 1 : calls);
        return static_cast<double>(average) / kNanosecondsPerMillisecond;
    }));
    TraceRow(TableRow(L"Min  (msec)", count, L"%-12.6f", [&](int32_t i) {
        return static_cast<double>(counter->GetMetricMin(i)) / kNanosecondsPerMillisecond;
    }));
    TraceRow(TableRow(L"Max  (msec)", count, L"%-12.6f", [&](int32_t i) {
        return static_cast<double>(counter->GetMetricMax(i)) / kNanosecondsPerMillisecond;
    }));
    TraceRow(TableRow(L"Calls number", count, L"%-12d",
                      [&](int32_t i) { return counter->GetMetricCallCount(i); }));
}

// ---- monitor ----------------------------------------------------------------------------------

NEBPerformanceMonitorImpl::NEBPerformanceMonitorImpl() { m_callbacks.push_back(&m_builtInCallback); }

// The published pointer is cleared only if it is this monitor's lock; one that belongs to another
// monitor stays.
NEBPerformanceMonitorImpl::~NEBPerformanceMonitorImpl() {
    NEBCriticalSection* mine = &m_lock;
    g_monitorLock.compare_exchange_strong(mine, nullptr);
}

// Duplicates are not filtered: a callback added twice is called twice in each round.
void NEBPerformanceMonitorImpl::AddCallback(NEBPerformanceCallback* callback) {
    NEBLock lock(&m_lock, INFINITE);
    m_callbacks.push_back(callback);
}

// Takes out the first match only, so a callback added twice needs two removals. The return
// straight after erase matters, because the iterator is no longer valid. An unknown callback
// changes nothing.
void NEBPerformanceMonitorImpl::RemoveCallback(NEBPerformanceCallback* callback) {
    NEBLock lock(&m_lock, INFINITE);
    for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
        if (*it == callback) {
            m_callbacks.erase(it);
            return;
        }
    }
}

// The counter is handed out with one reference already acquired for the caller. It keeps this
// monitor and calls it back from Report and from its destructor.
NEB_ERROR NEBPerformanceMonitorImpl::CreateCounter(const wchar_t* name, NEBPerformanceCounter** counter) {
    if (!counter) {
        nebTrace(0, L"NEBPerformanceMonitor", L"CreateCounter() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    *counter = new NEBPerformanceCounterImpl(name, this);
    (*counter)->Acquire();
    return NEB_OK;
}

// Relaxed order is enough because no other data is published through the flag. AddValue, Start and
// Stop do not look at it; it decides only whether callbacks are called.
void NEBPerformanceMonitorImpl::SetEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }
bool NEBPerformanceMonitorImpl::IsEnabled() { return m_enabled.load(std::memory_order_relaxed); }
// Governs OnCounterReport alone; the final PrintReport of a dying counter needs only the enabled
// flag.
void NEBPerformanceMonitorImpl::SetReportEnabled(bool enabled) {
    m_reportEnabled.store(enabled, std::memory_order_relaxed);
}
bool NEBPerformanceMonitorImpl::IsReportEnabled() { return m_reportEnabled.load(std::memory_order_relaxed); }

void NEBPerformanceMonitorImpl::ReportCounter(NEBPerformanceCounter* counter) {
    NEBLock lock(&m_lock, INFINITE);
    if (IsEnabled() && IsReportEnabled()) NotifyCallbacks(&NEBPerformanceCallback::OnCounterReport, counter);
}

// Runs inside the counter's destructor, so a callback may read the counter during the call but
// must not keep the pointer.
void NEBPerformanceMonitorImpl::EndCounter(NEBPerformanceCounter* counter) {
    NEBLock lock(&m_lock, INFINITE);
    if (IsEnabled()) NotifyCallbacks(&NEBPerformanceCallback::PrintReport, counter);
}

// The caller holds m_lock. The size is read anew at each step, so a callback may change the list
// during the round. With A, B, C in the list and A removing itself, place 0 then holds B, which
// differs from A, so i stays 0 and B is called next.
void NEBPerformanceMonitorImpl::NotifyCallbacks(void (NEBPerformanceCallback::*operation)(NEBPerformanceCounter*),
                                                NEBPerformanceCounter* counter) {
    for (size_t i = 0; i < m_callbacks.size();) {
        NEBPerformanceCallback* callback = m_callbacks[i];
        if (callback) (callback->*operation)(counter);
        // When the callback removed itself or an earlier entry, the next one moved into place i.
        if (i < m_callbacks.size() && m_callbacks[i] == callback) ++i;
    }
}

// ---- counter ----------------------------------------------------------------------------------

NEBPerformanceCounterImpl::NEBPerformanceCounterImpl(const wchar_t* name, NEBPerformanceMonitorImpl* monitor)
    : m_name(TextOrEmpty(name)), m_pMonitor(monitor) {}

// The members are still alive in the destructor's body, so the callbacks can read the name and
// metrics for the last report.
NEBPerformanceCounterImpl::~NEBPerformanceCounterImpl() {
    if (m_pMonitor) m_pMonitor->EndCounter(this);
}

// The pointer leads into m_name, so it must not be used after SetName or the counter's end.
const wchar_t* NEBPerformanceCounterImpl::GetName() { return m_name.c_str(); }

void NEBPerformanceCounterImpl::SetName(const wchar_t* name) { m_name = TextOrEmpty(name); }

// Adding a name that exists starts that metric afresh: its totals, and a Start still waiting for
// its Stop, are lost.
void NEBPerformanceCounterImpl::AddMetric(const wchar_t* name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_metrics[TextOrEmpty(name)] = Metric();
}

void NEBPerformanceCounterImpl::RemoveMetric(const wchar_t* name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_metrics.erase(TextOrEmpty(name));
}

int32_t NEBPerformanceCounterImpl::GetMetricCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int32_t>(m_metrics.size());
}

// The caller must hold m_lock. An index is a position in the container's iteration order, so
// adding or removing a metric can change which one it means.
const NEBPerformanceCounterImpl::Metric* NEBPerformanceCounterImpl::MetricAt(int32_t index, const neb_wstring** name) {
    if (index < 0 || static_cast<size_t>(index) >= m_metrics.size()) return nullptr;
    auto it = std::next(m_metrics.begin(), index);
    if (name) *name = &it->first;
    return &it->second;
}

// The text is the container's own key and is used after the lock is released, so it must not
// outlive the metric.
const wchar_t* NEBPerformanceCounterImpl::GetMetricName(int32_t index) {
    std::lock_guard<std::mutex> lock(m_lock);
    const neb_wstring* name = nullptr;
    // The condition is evaluated first, so name is set before it is read.
    return MetricAt(index, &name) ? name->c_str() : L"";
}

// One locked read for all the numeric getters, with the field chosen by member pointer; a bad
// index gives 0. The mutex is not recursive, so code that already holds m_lock must not call this.
int64_t NEBPerformanceCounterImpl::MetricField(int32_t index, int64_t Metric::*field) {
    std::lock_guard<std::mutex> lock(m_lock);
    const Metric* metric = MetricAt(index);
    return metric ? metric->*field : 0;
}

int64_t NEBPerformanceCounterImpl::GetMetricRecentTotal(int32_t index) { return MetricField(index, &Metric::recentTotal); }
int64_t NEBPerformanceCounterImpl::GetMetricTotal(int32_t index) { return MetricField(index, &Metric::total); }
int64_t NEBPerformanceCounterImpl::GetMetricRecentCallCount(int32_t index) {
    return MetricField(index, &Metric::recentCallCount);
}
int64_t NEBPerformanceCounterImpl::GetMetricCallCount(int32_t index) { return MetricField(index, &Metric::callCount); }
// Before the first value the field still has its starting content, which is no measurement, so 0
// is given instead.
int64_t NEBPerformanceCounterImpl::GetMetricMin(int32_t index) {
    return MetricField(index, &Metric::callCount) != 0 ? MetricField(index, &Metric::minimum) : 0;
}
int64_t NEBPerformanceCounterImpl::GetMetricMax(int32_t index) { return MetricField(index, &Metric::maximum); }

// The caller must hold m_lock. Unlike the indexing in AddMetric, the search never creates an
// entry.
NEBPerformanceCounterImpl::Metric* NEBPerformanceCounterImpl::FindMetric(const wchar_t* name) {
    auto it = m_metrics.find(TextOrEmpty(name));
    return it == m_metrics.end() ? nullptr : &it->second;
}

// An unknown name is ignored silently, whereas Start and Stop assert on it.
void NEBPerformanceCounterImpl::AddValue(const wchar_t* name, int64_t value) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Metric* metric = FindMetric(name)) AddTo(metric, value);
}

// The caller must hold m_lock. Minimum and maximum compare as unsigned, so a negative value ranks
// above every non-negative one: -1 counts as 18446744073709551615.
void NEBPerformanceCounterImpl::AddTo(Metric* metric, int64_t value) {
    metric->total += value;
    if (static_cast<uint64_t>(value) < static_cast<uint64_t>(metric->minimum)) metric->minimum = value;
    if (static_cast<uint64_t>(value) > static_cast<uint64_t>(metric->maximum)) metric->maximum = value;
    metric->recentTotal += value;
    metric->recentCallCount += 1;
    metric->callCount += 1;
}

// The metric must have been added before. It has a single stamp, so a second Start before the Stop
// replaces the first, and overlapping timings need metrics of their own.
void NEBPerformanceCounterImpl::Start(const wchar_t* name) {
    std::lock_guard<std::mutex> lock(m_lock);
    Metric* metric = FindMetric(name);
    if (!metric) {
        _ASSERT(0);
        return;
    }
    // Read after the lock is taken, so waiting for it is not measured.
    metric->startStamp = NowInNanoseconds();
}

void NEBPerformanceCounterImpl::Stop(const wchar_t* name) {
    // Read before the lock is taken, for the same reason as in Start: the wait must not lengthen
    // the measured time.
    const int64_t now = NowInNanoseconds();
    std::lock_guard<std::mutex> lock(m_lock);
    Metric* metric = FindMetric(name);
    if (!metric) {
        _ASSERT(0);
        return;
    }
    // Without a Start there is no duration: the stamp 0 would add the whole clock value.
    if (metric->startStamp == 0) return;
    // A Start at 500000 ns and a Stop at 502500 ns add 2500 ns.
    const int64_t elapsed = now - metric->startStamp;
    // Clearing the stamp makes a second Stop return early instead of counting the same span again.
    metric->startStamp = 0;
    AddTo(metric, elapsed);
}

int64_t NEBPerformanceCounterImpl::GetValue() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_value;
}

int64_t NEBPerformanceCounterImpl::GetValueCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_valueCount;
}

// This value is separate from the metrics and is replaced, not summed: setting 7 and then 9 leaves
// 9 with a count of 2. Report does not reset it.
void NEBPerformanceCounterImpl::SetValue(int64_t value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_value = value;
    ++m_valueCount;
}

// The callbacks run first, so they still see the recent figures, and without m_lock, since the
// getters they call take it. The recent figures are cleared even when reporting is switched off;
// the overall totals stay.
void NEBPerformanceCounterImpl::Report() {
    if (m_pMonitor) m_pMonitor->ReportCounter(this);
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& entry : m_metrics) {
        entry.second.recentTotal = 0;
        entry.second.recentCallCount = 0;
    }
}

}  // namespace neb

neb::NEBPerformanceMonitor* NEBGetPerformanceMonitor() {
    static neb::NEBPerformanceMonitorImpl monitor;
    // The static initialiser publishes the lock once, on the first call and after the monitor is
    // built. The caller does not own the returned monitor.
    static const bool guarded = (neb::g_monitorLock.store(&monitor.m_lock), true);
    (void)guarded;
    return &monitor;
}
