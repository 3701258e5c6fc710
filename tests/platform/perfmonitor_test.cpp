/*
 * Checks counters that gather timing values per named metric, the monitor that creates them and
 * the scope that times one run. Values enter through AddValue or a Start and Stop pair; Report
 * clears the recent values and, if the monitor's switches allow, calls the listed callbacks.
 * Releasing the last reference to a counter triggers the closing callbacks and the printed table,
 * so several tests hold the counter in an inner block and look at the outcome after it. Local
 * monitors are declared before their counters and so outlive them, since a counter's end still
 * reaches its monitor.
 */
#include "platform/perfmonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_test_objects.h"
#include "platform/error.h"
#include "platform/refptr.h"

namespace {

using neb::NEBPerformanceCounter;
using neb::NEBRefPtr;

// Records what the monitor tells it, tagged with its own name.
class RecordingCallback : public neb::NEBPerformanceCallback {
public:
    // The log is held by reference and must outlive the callback. Several callbacks can share one
    // log, which then shows the order they ran in.
    RecordingCallback(const char* name, std::vector<std::string>& log) : m_name(name), m_log(log) {}
    void OnCounterReport(NEBPerformanceCounter*) override { m_log.push_back(m_name + " report"); }
    void PrintReport(NEBPerformanceCounter*) override { m_log.push_back(m_name + " end"); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// Returns the counter with one reference, owned by the caller. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value; a failed creation is
// recorded and the pointer is returned as it stands.
NEBRefPtr<NEBPerformanceCounter> MakeCounter(neb::NEBPerformanceMonitor& monitor, const wchar_t* name) {
    NEBRefPtr<NEBPerformanceCounter> counter;
    EXPECT_EQ(neb::NEB_OK, monitor.CreateCounter(name, &counter));
    return counter;
}

// Keeps only messages traced under the "PerfMon" scope, in order, so traces from elsewhere do not
// disturb the comparisons.
std::vector<std::wstring> PerfMonLines(const coretest::TraceCapture& trace) {
    std::vector<std::wstring> lines;
    for (const auto& line : trace.lines) {
        if (line.scope == L"PerfMon") lines.push_back(line.message);
    }
    return lines;
}

TEST(PerformanceCounter, StatisticsAndReportResetOnlyRecentValues) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->AddMetric(L"m");
    // The smallest value is neither first nor last, so a minimum that only remembers an end of the
    // series would fail. The total is 5 + 3 + 9 = 17.
    for (int64_t value : {5, 3, 9}) counter->AddValue(L"m", value);

    ASSERT_EQ(1, counter->GetMetricCount());
    EXPECT_STREQ(L"m", counter->GetMetricName(0));
    EXPECT_EQ(3, counter->GetMetricCallCount(0));
    EXPECT_EQ(17, counter->GetMetricTotal(0));
    EXPECT_EQ(3, counter->GetMetricMin(0));
    EXPECT_EQ(9, counter->GetMetricMax(0));
    EXPECT_EQ(3, counter->GetMetricRecentCallCount(0));
    EXPECT_EQ(17, counter->GetMetricRecentTotal(0));

    // No callback is listed and no switch is set, yet Report still clears the recent values. The
    // all-time statistics must stay as they were.
    counter->Report();
    EXPECT_EQ(0, counter->GetMetricRecentCallCount(0));
    EXPECT_EQ(0, counter->GetMetricRecentTotal(0));
    EXPECT_EQ(3, counter->GetMetricCallCount(0));
    EXPECT_EQ(17, counter->GetMetricTotal(0));
    EXPECT_EQ(3, counter->GetMetricMin(0));
    EXPECT_EQ(9, counter->GetMetricMax(0));

    // Adding the metric again starts it afresh.
    counter->AddMetric(L"m");
    EXPECT_EQ(0, counter->GetMetricCallCount(0));
    EXPECT_EQ(0, counter->GetMetricTotal(0));
    EXPECT_EQ(0, counter->GetMetricMin(0));
    EXPECT_EQ(0, counter->GetMetricMax(0));
}

// Several threads measure into one counter while another reads and reports it: no value is
// lost and no statistic mixes two additions.
TEST(PerformanceCounterThreads, EveryValueAddedFromSeveralThreadsCounts) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->AddMetric(L"m");
    counter->AddMetric(L"timed");
    constexpr int kThreads = 4;
    constexpr int64_t kValues = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter, t] {
            for (int64_t v = 1; v <= kValues; ++v) {
                // Thread t adds 1 + t up to 2000 + t, so every thread contributes a different sum
                // and range. The lowest value, 1, comes from thread 0 and the highest, 2003, from
                // thread 3.
                counter->AddValue(L"m", v + t);
                counter->SetValue(v);
                // All threads time the same metric, so one thread's Stop can use up the stamp
                // another thread set. The number of durations is therefore not predictable.
                counter->Start(L"timed");
                counter->Stop(L"timed");
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // While the adders run, only upper bounds hold. Reporting in the same loop clears
            // recent values alongside the additions and must not disturb the all-time ones.
            EXPECT_LE(counter->GetMetricCallCount(0), kThreads * kValues);
            EXPECT_LE(counter->GetValue(), kValues);
            counter->Report();
        }
    });
    for (std::thread& thread : threads) thread.join();
    // The flag is set only after all adders have ended, so the reader keeps running beside them.
    // Exact values are checked once it has stopped too.
    done = true;
    reader.join();
    EXPECT_EQ(kThreads * kValues, counter->GetMetricCallCount(0));
    // 4 * 2000 * 2001 / 2 = 8004000 for the common part, plus 2000 * 6 = 12000 for the thread
    // offsets, makes 8016000.
    EXPECT_EQ(kThreads * kValues * (kValues + 1) / 2 + kValues * (0 + 1 + 2 + 3),
              counter->GetMetricTotal(0));
    EXPECT_EQ(1, counter->GetMetricMin(0));
    EXPECT_EQ(kValues + kThreads - 1, counter->GetMetricMax(0));
    EXPECT_EQ(kThreads * kValues - 1, counter->GetValueCount());  // counts from -1
    // Index 1 is "timed", which sorts after "m". Only a bound can be checked, because a Stop that
    // finds no stamp adds nothing.
    EXPECT_LE(counter->GetMetricCallCount(1), kThreads * kValues);
}

TEST(PerformanceCounter, MetricsAreIndexedInNameOrder) {
    neb::NEBPerformanceMonitorImpl monitor;
    neb::NEBPerformanceCounterImpl counter(L"c", &monitor);
    counter.AddMetric(L"Process");
    counter.AddMetric(L"Init");
    counter.AddMetric(L"Alloc");
    // At this point Process has index 2, after Alloc and Init. Removing Alloc moves it to 1 with
    // its value intact, so an index is good only until a metric is added or removed.
    counter.AddValue(L"Process", 7);
    counter.RemoveMetric(L"Alloc");
    // Removing an unknown name is silently ignored.
    counter.RemoveMetric(L"missing");

    ASSERT_EQ(2, counter.GetMetricCount());
    EXPECT_STREQ(L"Init", counter.GetMetricName(0));
    EXPECT_STREQ(L"Process", counter.GetMetricName(1));
    EXPECT_EQ(7, counter.GetMetricTotal(1));
    // Outside the range: an empty name and zeros rather than a stray read.
    for (int32_t index : {-1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(L"", counter.GetMetricName(index));
        EXPECT_EQ(0, counter.GetMetricTotal(index));
        EXPECT_EQ(0, counter.GetMetricCallCount(index));
        EXPECT_EQ(0, counter.GetMetricMax(index));
    }
}

TEST(PerformanceCounter, UnknownMetricsChangeNothingAndStartStopAssertAlways) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->AddMetric(L"m");
    neb::neb_asserts_enable(false);  // the counter's assertion does not depend on the switch
    coretest::AssertCapture asserts;

    // Adding to an unknown metric raises no assertion and creates no metric; only the Start and
    // the Stop below are reported, hence two entries.
    counter->AddValue(L"other", 4);
    counter->Start(L"other");
    counter->Stop(L"other");

    ASSERT_EQ(2u, asserts.raised.size());
    // The asserted expression is the constant 0, which fails whenever it is reached.
    EXPECT_EQ("0", asserts.raised[0].expression);
    EXPECT_EQ("0", asserts.raised[1].expression);
    EXPECT_EQ(1, counter->GetMetricCount());
    EXPECT_EQ(0, counter->GetMetricCallCount(0));
    // The switch is global to the process, so it is turned on again for the tests that follow.
    neb::neb_asserts_enable(true);
}

TEST(PerformanceCounter, StopAddsTheTimeSinceStartAndNothingWithoutOne) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->AddMetric(L"m");

    counter->Stop(L"m");  // never started: no duration to add
    EXPECT_EQ(0, counter->GetMetricCallCount(0));
    EXPECT_EQ(0, counter->GetMetricTotal(0));

    // The two clock reads enclose Start and Stop, so their distance is an upper bound for the
    // measured time. The clock counts 100 ns units and the metric nanoseconds: 3 units allow at
    // most 300. A total of 0 is valid, since both stamps may fall into the same unit.
    const int64_t before = neb_high_precision_clock();
    counter->Start(L"m");
    counter->Stop(L"m");
    const int64_t elapsedBound = (neb_high_precision_clock() - before) * 100;
    EXPECT_EQ(1, counter->GetMetricCallCount(0));
    EXPECT_GE(counter->GetMetricTotal(0), 0);
    EXPECT_LE(counter->GetMetricTotal(0), elapsedBound);

    counter->Stop(L"m");  // the stamp was used up by the first Stop
    EXPECT_EQ(1, counter->GetMetricCallCount(0));
}

TEST(PerformanceCounter, ValueAndItsCount) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, nullptr);
    // A null name reads back as an empty string, not as null.
    EXPECT_STREQ(L"", counter->GetName());
    // Both start at -1, so -1 means that nothing was set yet. The first SetValue brings the count
    // to 0: it is the number of calls less one.
    EXPECT_EQ(-1, counter->GetValue());
    EXPECT_EQ(-1, counter->GetValueCount());
    counter->SetValue(40);
    EXPECT_EQ(40, counter->GetValue());
    EXPECT_EQ(0, counter->GetValueCount());
    counter->SetValue(41);
    EXPECT_EQ(41, counter->GetValue());
    EXPECT_EQ(1, counter->GetValueCount());
    counter->SetName(L"renamed");
    EXPECT_STREQ(L"renamed", counter->GetName());
}

TEST(PerformanceCounter, CountersAnswerTheirInterface) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    EXPECT_EQ(1, counter->GetRefCount());
    // Going from the counter to its root interface and back must lead to the very same pointer.
    NEBRefPtr<neb::NEBInterface> root(static_cast<NEBPerformanceCounter*>(counter));
    NEBRefPtr<NEBPerformanceCounter> again(root);
    EXPECT_EQ(static_cast<NEBPerformanceCounter*>(counter), static_cast<NEBPerformanceCounter*>(again));
    // Without a place for the result the call is refused with an error code.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, monitor.CreateCounter(L"c", nullptr));
}

// The monitor's two switches decide which callbacks run; the list keeps its order and
// duplicates, and removal takes the first equal entry.
TEST(PerformanceMonitor, CallbacksRunInListOrderOnlyWhileMonitoring) {
    // "enabled" governs everything, and "reportEnabled" alone does nothing. Together they add the
    // report calls; the end calls need only the first switch.
    struct Row {
        bool enabled;
        bool reportEnabled;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {false, false, {}},
        {false, true, {}},
        {true, false, {"A end", "B end", "A end"}},
        {true, true, {"A report", "B report", "A report", "A end", "B end", "A end"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.enabled << row.reportEnabled);
        std::vector<std::string> log;
        // Log, callbacks and monitor are declared in this order so that each is still alive when
        // the ones after it are destroyed.
        RecordingCallback a("A", log), b("B", log), c("C", log);
        neb::NEBPerformanceMonitorImpl monitor;
        monitor.AddCallback(&a);
        monitor.AddCallback(&c);
        monitor.AddCallback(&b);
        monitor.AddCallback(&a);
        // The list A, C, B, A becomes A, B, A. Removing C a second time must not take a neighbour
        // with it.
        monitor.RemoveCallback(&c);
        monitor.RemoveCallback(&c);  // no longer listed: nothing happens
        monitor.SetEnabled(row.enabled);
        monitor.SetReportEnabled(row.reportEnabled);
        EXPECT_EQ(row.enabled, monitor.IsEnabled());
        EXPECT_EQ(row.reportEnabled, monitor.IsReportEnabled());
        {
            // The "end" entries appear when this block releases the only reference, so the log is
            // compared after it.
            NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
            counter->Report();
        }
        EXPECT_EQ(row.expected, log);
    }
}

// A callback may change the list while the monitor walks it.
TEST(PerformanceMonitor, CallbackMayRemoveItselfWhileCalled) {
    std::vector<std::string> log;
    neb::NEBPerformanceMonitorImpl monitor;
    struct SelfRemoving : RecordingCallback {
        SelfRemoving(std::vector<std::string>& log, neb::NEBPerformanceMonitor& m)
            : RecordingCallback("S", log), monitor(m) {}
        void OnCounterReport(NEBPerformanceCounter* counter) override {
            RecordingCallback::OnCounterReport(counter);
            // The base class has already logged the call, so the entry is there although the
            // callback leaves the list during the monitor's walk.
            monitor.RemoveCallback(this);
        }
        neb::NEBPerformanceMonitor& monitor;
    } self(log, monitor);
    RecordingCallback last("L", log);
    monitor.AddCallback(&self);
    monitor.AddCallback(&last);
    monitor.SetEnabled(true);
    monitor.SetReportEnabled(true);
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->Report();
    counter->Report();
    // L must appear in the first report as well. Walking the live list by index would miss it:
    // once S is gone, L moves to position 0 while the walk goes on to 1.
    EXPECT_EQ((std::vector<std::string>{"S report", "L report", "L report"}), log);
    // The callbacks are destroyed before the monitor, so its list must not keep pointers to them.
    // The counter still lives here too, and its end would call whatever is listed.
    monitor.RemoveCallback(&last);
}

TEST(PerformanceMonitor, EndOfCounterPrintsTheTable) {
    coretest::TraceCapture trace;
    neb::NEBPerformanceMonitorImpl monitor;
    monitor.SetEnabled(true);
    {
        NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"Blit");
        counter->AddMetric(L"Process");
        counter->AddMetric(L"Init");
        // Columns are 12 characters wide and this name has 19, so in the header row the names
        // after it stand seven places to the right of their values.
        counter->AddMetric(L"AVeryLongMetricName");
        counter->AddValue(L"Init", 2000000);
        counter->AddValue(L"Init", 4000001);
        // Values are nanoseconds and the table shows milliseconds with six decimals, so 1500
        // prints as 0.001500 and no digit is lost.
        counter->AddValue(L"AVeryLongMetricName", 1500);
        counter->Report();  // reporting is off: nothing printed yet, recent values reset
        EXPECT_TRUE(PerfMonLines(trace).empty());
    }
    // All-time values; the average divides as integers (6000001 / 2 = 3000000 ns); a metric
    // without values shows 0 everywhere; a long name is not cut.
    const std::vector<std::wstring> expected = {
        L"------------------------------------------------------",
        L"------ Performance results for Blit:",
        L"Metric              AVeryLongMetricNameInit        Process     ",
        L"Average (msec)      0.001500    3.000000    0.000000    ",
        L"Min  (msec)         0.001500    2.000000    0.000000    ",
        L"Max  (msec)         0.001500    4.000001    0.000000    ",
        L"Calls number        1           2           0           ",
    };
    // The table is written when the block above releases the counter, not by Report, so it can
    // only be checked here.
    EXPECT_EQ(expected, PerfMonLines(trace));
}

TEST(PerformanceMonitor, CounterWithoutMetricsPrintsNothing) {
    coretest::TraceCapture trace;
    neb::NEBPerformanceMonitorImpl monitor;
    monitor.SetEnabled(true);
    monitor.SetReportEnabled(true);
    // The returned reference is a temporary, so the counter ends with this statement. Both
    // switches are on, which leaves the missing metrics as the only reason for silence.
    MakeCounter(monitor, L"empty");
    EXPECT_TRUE(PerfMonLines(trace).empty());
}

TEST(PerformanceMonitor, ProcessWideMonitorStartsSwitchedOff) {
    neb::NEBPerformanceMonitor* monitor = NEBGetPerformanceMonitor();
    ASSERT_NE(nullptr, monitor);
    // Every call hands out the same object, so switching it on would affect all its users in the
    // process. This test leaves it as it found it.
    EXPECT_EQ(monitor, NEBGetPerformanceMonitor());
    EXPECT_FALSE(monitor->IsEnabled());
    EXPECT_FALSE(monitor->IsReportEnabled());
    coretest::TraceCapture trace;
    {
        // This counter has a metric with a value and would print a table at its end if the monitor
        // were enabled.
        NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(*monitor, L"quiet");
        counter->AddMetric(L"m");
        counter->AddValue(L"m", 1);
    }
    EXPECT_TRUE(PerfMonLines(trace).empty());
}

TEST(PerformanceScope, TimesOneRunAndReportsOnlyWithAnId) {
    neb::NEBPerformanceMonitorImpl monitor;
    monitor.SetEnabled(true);
    monitor.SetReportEnabled(true);
    std::vector<std::string> log;
    RecordingCallback callback("cb", log);
    monitor.AddCallback(&callback);
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->AddMetric(L"m");

    { neb::NEBPerformanceScope scope(counter, L"m", -1); }
    // With an id of -1 the run is timed, but the counter's value stays unset and nothing is
    // reported.
    EXPECT_EQ(1, counter->GetMetricCallCount(0));
    EXPECT_EQ(-1, counter->GetValue());
    EXPECT_TRUE(log.empty());

    { neb::NEBPerformanceScope scope(counter, L"m", 42); }
    // With a real id the scope stops the timing, sets the id as the counter's value and reports.
    // The run is already counted when the report comes, because the recent count below is 0 while
    // the all-time count is 2.
    EXPECT_EQ(2, counter->GetMetricCallCount(0));
    EXPECT_EQ(42, counter->GetValue());
    EXPECT_EQ(std::vector<std::string>{"cb report"}, log);
    // The report starts the recent values afresh.
    EXPECT_EQ(0, counter->GetMetricRecentCallCount(0));
    // The callback is destroyed before the monitor, so it must leave the list first.
    monitor.RemoveCallback(&callback);
}

TEST(PerformanceScope, KeepsTheCounterWhileItRuns) {
    neb::NEBPerformanceMonitorImpl monitor;
    NEBRefPtr<NEBPerformanceCounter> counter = MakeCounter(monitor, L"c");
    counter->AddMetric(L"m");
    // A plain pointer adds no reference, so the counts below show only those of "counter" and the
    // scope.
    neb::NEBPerformanceCounter* raw = counter;
    {
        neb::NEBPerformanceScope scope(counter, L"m");
        // The scope holds its own reference, so the counter would survive even if the caller let
        // go of it during the run.
        EXPECT_EQ(2, raw->GetRefCount());
    }
    EXPECT_EQ(1, raw->GetRefCount());
    EXPECT_EQ(1, raw->GetMetricCallCount(0));
}

TEST(PerformanceScope, WithoutCounterDoesNothing) {
    // Starting or stopping an unknown metric would assert; a null counter must not, even with an
    // id that asks for a report.
    coretest::AssertCapture asserts;
    { neb::NEBPerformanceScope scope(nullptr, L"m", 7); }
    EXPECT_TRUE(asserts.raised.empty());
}

}  // namespace
