// The performance report writer: the counter files and the summary file byte for byte, and a
// new output path while reports run on another thread.
#include "vxperformancecallbackimpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core_test_objects.h"
#include "test_support.h"

using namespace neb;

namespace {

// A file that is missing reads as an empty text, the same as an empty file, so a test that must
// tell them apart also checks that the file exists. Binary mode keeps the line ends as they were
// written.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every block the writer starts opens with this rule, so finding it at position 0 shows that a
// file begins with a header.
const std::string kRule = "\n" + std::string(54, '-') + "\n";

// A writer on the monitor's callbacks, reporting into <folder>/report/.
struct ReportWriter : ::testing::Test {
    // Declared before the writer and the path: the path is built from it, and members are
    // destroyed in reverse order, so the folder outlives the writer.
    platformtest::TempFolder folder{"perfreport"};
    VXPerformanceCallbackImpl writer;
    // The writer turns the output path "report.csv" into a folder of the same name without the
    // extension.
    std::filesystem::path reports = folder.path() / "report";

    // The callback is added before a test makes its counters, so the writer is there for whatever
    // they report.
    void SetUp() override {
        NEBGetPerformanceMonitor()->SetReportEnabled(true);
        NEBGetPerformanceMonitor()->AddCallback(&writer);
        writer.SetOutputPath((folder.path() / "report.csv").wstring().c_str());
    }
    // The monitor was given a plain pointer, so the writer has to be taken off before the fixture
    // destroys it.
    void TearDown() override { NEBGetPerformanceMonitor()->RemoveCallback(&writer); }

    NEBRefPtr<NEBPerformanceCounter> Counter(const wchar_t* name, std::initializer_list<const wchar_t*> metrics) {
        NEBRefPtr<NEBPerformanceCounter> counter;
        EXPECT_EQ(NEB_OK, NEBGetPerformanceMonitor()->CreateCounter(name, &counter));
        for (const wchar_t* metric : metrics) counter->AddMetric(metric);
        return counter;
    }
    // Each counter has a file of its own, named after it, while the summary file is common to all
    // of them.
    std::string CounterFile(const char* name) { return ReadFile(reports / (std::string(name) + ".perf_count.csv")); }
    std::string SummaryFile() { return ReadFile(reports / ".perf_mon.csv"); }
};

// Milliseconds of a row time in the counter's 100-ns units.
int64_t At(int64_t hours, int64_t minutes, int64_t seconds, int64_t ms) {
    // At(1, 2, 3, 4) is 3723 seconds and 4 ms: 37230000000 + 40000 = 37230040000 units.
    return ((hours * 60 + minutes) * 60 + seconds) * 10000000 + ms * 10000;
}

}  // namespace

// Values are in nanoseconds and the summary in milliseconds. Blit averages 7000000 over 3 calls,
// giving 2.333333. Convert has its 3 calls in two of the three reports, so 6000000 over 3 gives
// 2.000000; the report without a value adds nothing to the average or the minimum. The maximum is
// 3.000000, a single value, not the 4000000 summed in the first row.
TEST_F(ReportWriter, CounterFileHoldsHeaderRowsAndTheCurrentSummary) {
    NEBRefPtr<NEBPerformanceCounter> counter = Counter(L"decode", {L"Convert", L"Blit"});
    struct Report {
        int64_t time;
        std::vector<int64_t> blit, convert;
    };
    const Report reports[] = {
        {At(0, 0, 0, 0), {1500000}, {1000000, 3000000}},
        {At(1, 2, 3, 4), {2500000}, {}},
        {At(10, 59, 59, 999), {3000000}, {2000000}},
    };
    for (const Report& r : reports) {
        // SetValue gives the row its time, AddValue collects into the row, and Report writes it
        // and starts the next one from zero.
        counter->SetValue(r.time);
        for (int64_t v : r.blit) counter->AddValue(L"Blit", v);
        for (int64_t v : r.convert) counter->AddValue(L"Convert", v);
        counter->Report();
    }
    const std::string header = kRule + "------ Performance results for decode:\n\n";
    // Metrics come in name order; each value of the summary sits under its metric's column.
    EXPECT_EQ(CounterFile("decode"), header +
                                         "Index,CircleID,Blit,Calls,Convert,Calls,\n"
                                         "00000, 0: 0: 0: 0,1500000,1,4000000,2,\n"
                                         "00001, 1: 2: 3: 4,2500000,1,0,0,\n"
                                         "00002,10:59:59:999,3000000,1,2000000,1,\n"
                                         "Average (msec),,2.333333,,2.000000,,\n"
                                         "Min  (msec),,1.500000,,1.000000,,\n"
                                         "Max  (msec),,3.000000,,3.000000,,\n"
                                         "Calls number,,3,,3,,\n");
    EXPECT_EQ(SummaryFile(), "") << "nothing ended yet";

    counter = nullptr;  // the counter ends: its summary goes to the summary file
    // The summary file has no rows of its own, so its columns lack the time and the calls per row
    // that the counter's file shows.
    EXPECT_EQ(SummaryFile(), header +
                                 "Index,Blit,Convert,\n"
                                 "Average (msec),2.333333,2.000000,\n"
                                 "Min  (msec),1.500000,1.000000,\n"
                                 "Max  (msec),3.000000,3.000000,\n"
                                 "Calls number,3,3,\n");
}

// A counter with no calls must print zeros, with no division by its call count. Printing it must
// also leave another counter's open file alone.
TEST_F(ReportWriter, PrintReportOfACounterNeverReportedAppendsItsSummaryAndClosesNothing) {
    NEBRefPtr<NEBPerformanceCounter> running = Counter(L"running", {L"Step"});
    running->SetValue(1);
    running->AddValue(L"Step", 2000000);
    running->Report();
    NEBRefPtr<NEBPerformanceCounter> idle = Counter(L"idle", {L"Wait"});
    writer.PrintReport(idle);
    writer.PrintReport(idle);
    const std::string summary = kRule +
                                "------ Performance results for idle:\n\n"
                                "Index,Wait,\n"
                                "Average (msec),0.000000,\n"
                                "Min  (msec),0.000000,\n"
                                "Max  (msec),0.000000,\n"
                                "Calls number,0,\n";
    EXPECT_EQ(SummaryFile(), summary + summary) << "appended each time";
    // The running counter's file is still open: its next row follows the first.
    running->SetValue(2);
    running->Report();
    // Both rows must be present: had the file been closed and opened afresh, the first row would
    // be gone.
    EXPECT_NE(CounterFile("running").find("\n00000,"), std::string::npos);
    EXPECT_NE(CounterFile("running").find("\n00001,"), std::string::npos);
}

// Setting a path starts the files again even when the path is the same, but the counter's own row
// number runs on. The first report is row 0, so the restarted files hold row 1 and then row 2.
TEST_F(ReportWriter, NewOutputPathEmptiesTheSummaryAndRestartsCounterFiles) {
    NEBRefPtr<NEBPerformanceCounter> counter = Counter(L"c", {L"m"});
    counter->SetValue(1);
    counter->Report();
    writer.PrintReport(counter);
    ASSERT_NE(SummaryFile(), "");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        writer.SetOutputPath((folder.path() / "report.csv").wstring().c_str());
        // Checked apart from the contents, because ReadFile gives an empty text for a missing file
        // too.
        EXPECT_TRUE(std::filesystem::exists(reports / ".perf_mon.csv"));
        EXPECT_EQ(SummaryFile(), "");
        counter->SetValue(2 + round);
        counter->Report();
        const std::string file = CounterFile("c");
        EXPECT_EQ(file.rfind(kRule, 0), 0u) << "the file starts again with its header";
        EXPECT_EQ(file.find("\n00000,"), std::string::npos);
        EXPECT_NE(file.find(round == 0 ? "\n00001," : "\n00002,"), std::string::npos);
    }
}

TEST_F(ReportWriter, FileThatCannotBeOpenedIsTracedAndTriedAgain) {
    coretest::TraceCapture trace;
    // The temporary stream closes at the end of this statement, leaving a plain file whose name
    // the writer needs for its folder.
    std::ofstream(folder.path() / "blocked") << "a file where the report folder would be";
    writer.SetOutputPath((folder.path() / "blocked.csv").wstring().c_str());
    NEBRefPtr<NEBPerformanceCounter> counter = Counter(L"c", {L"m"});
    counter->SetValue(1);
    counter->Report();
    counter->Report();
    int cannotOpen = 0;
    for (const auto& line : trace.traces) {
        // The whole message is compared, path included, so other traces from the same scope are
        // not counted.
        if (line.scope == L"VXPerformanceCallbackImpl" &&
            line.message == L"Cannot open file " + (folder.path() / "blocked").wstring() + L"/c.perf_count.csv") {
            ++cannotOpen;
        }
    }
    EXPECT_EQ(cannotOpen, 2) << "each report tries again";
}

// The monitor reports on one thread while another gives the writer new output paths.
TEST_F(ReportWriter, ThreadSetsOutputPathWhileReportsRun) {
    NEBRefPtr<NEBPerformanceCounter> counter = Counter(L"busy", {L"m"});
    std::thread reporter([&] {
        for (int i = 0; i < 200; ++i) {
            counter->SetValue(i);
            counter->AddValue(L"m", 1000000);
            counter->Report();
        }
    });
    for (int i = 0; i < 50; ++i) writer.SetOutputPath((folder.path() / "report.csv").wstring().c_str());
    reporter.join();
    // The last path change may come after the reporter's last row, so one more report makes sure
    // the current file has contents.
    counter->SetValue(200);
    counter->Report();
    const std::string file = CounterFile("busy");
    EXPECT_EQ(file.rfind(kRule, 0), 0u);
    // The reporter used rows 0 to 199, so this is row 200. It adds no value, and the total stays
    // at 200 calls: changing the path restarts files but loses none of the counter's figures.
    EXPECT_NE(file.find("\n00200,"), std::string::npos);
    EXPECT_NE(file.find("Calls number,,200,,\n"), std::string::npos);
}
