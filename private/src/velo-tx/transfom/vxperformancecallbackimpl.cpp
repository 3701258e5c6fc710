// VXPerformanceCallbackImpl; see vxperformancecallbackimpl.h.
#include "vxperformancecallbackimpl.h"

#include <cstdarg>
#include <cstring>

#include "platform/filepathparser.h"
#include "platform/files.h"
#include "platform/stringconv.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

using namespace neb;

namespace {

const wchar_t kScope[] = L"VXPerformanceCallbackImpl";
constexpr int32_t kCreateWrite = 1;       // create or truncate, write only
constexpr int32_t kCreateReadWrite = 2;   // create or truncate, read and write
constexpr int32_t kAppendReadWrite = 3;   // create or open, every write at the end
constexpr int32_t kDenyWrite = 1;
constexpr double kMetricUnit = 1000000.0;

// Which of the two layouts a header or summary takes: the counter's own file puts a call count
// beside every metric, so its values are followed by two commas; the summary file by one.
enum class Form { kCounterFile, kSummaryFile };

// Formats with the Windows meaning of the format text (%S wide text, %I64u) into a text of at
// most 4096 bytes and writes it; write results are not checked.
void Print(NEBDataStream* stream, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    int length = neb_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) length = static_cast<int>(std::strlen(text));  // cut to the buffer
    size_t written = 0;
    stream->Write(text, static_cast<size_t>(length), &written);
}

void WriteHeader(NEBDataStream* stream, NEBPerformanceCounter* counter, Form form) {
    Print(stream, "\n------------------------------------------------------\n");
    Print(stream, "------ Performance results for %S:\n\n", counter->GetName());
    Print(stream, "Index,");
    if (form == Form::kCounterFile) Print(stream, "CircleID,");
    for (int32_t i = 0; i < counter->GetMetricCount(); ++i) {
        Print(stream, form == Form::kCounterFile ? "%S,Calls," : "%S,", counter->GetMetricName(i));
    }
    Print(stream, "\n");
}

void WriteSummary(NEBDataStream* stream, NEBPerformanceCounter* counter, Form form) {
    const char* separator = form == Form::kCounterFile ? ",," : ",";
    const int32_t metrics = counter->GetMetricCount();
    auto row = [&](const char* label, auto value) {
        Print(stream, "%s%s", label, separator);
        for (int32_t i = 0; i < metrics; ++i) value(i);
        Print(stream, "\n");
    };
    auto milliseconds = [&](double value) { Print(stream, "%.6f%s", value / kMetricUnit, separator); };
    row("Average (msec)", [&](int32_t i) {
        const uint64_t calls = static_cast<uint64_t>(counter->GetMetricCallCount(i));
        milliseconds(static_cast<double>(static_cast<uint64_t>(counter->GetMetricTotal(i)) / (calls ? calls : 1)));
    });
    row("Min  (msec)", [&](int32_t i) { milliseconds(static_cast<double>(static_cast<uint64_t>(counter->GetMetricMin(i)))); });
    row("Max  (msec)", [&](int32_t i) { milliseconds(static_cast<double>(static_cast<uint64_t>(counter->GetMetricMax(i)))); });
    row("Calls number", [&](int32_t i) {
        Print(stream, "%I64u%s", static_cast<uint64_t>(counter->GetMetricCallCount(i)), separator);
    });
}

// The row's time: the counter's value in 100-ns units as hours, minutes, seconds, milliseconds.
void WriteRowTime(NEBDataStream* stream, int64_t value) {
    const int64_t ms = value / 10000;
    Print(stream, "%2d:%2d:%2d:%2d,", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
          static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

}  // namespace

VXPerformanceCallbackImpl::VXPerformanceCallbackImpl() { NEBGetPerformanceMonitor()->SetEnabled(true); }

neb_wstring VXPerformanceCallbackImpl::ReportFolder() const { return m_directory + m_name; }

VXPerformanceCallbackImpl::Stream VXPerformanceCallbackImpl::OpenFile(const neb_wstring& path, int32_t mode) const {
    // The stream opener reads a URL: escape what a URL would read otherwise ('%', '?', ...).
    const neb_wstring url = neb_from_utf8_to_unicode(neb_from_unicode_to_url_utf8(path, false));
    Stream stream;
    if (NEBOpenDataStream(url.c_str(), mode, kDenyWrite, &stream) != NEB_OK || !stream) {
        nebTrace(0, kScope, L"Cannot open file %s", path.c_str());
        return Stream();
    }
    return stream;
}

void VXPerformanceCallbackImpl::OnCounterReport(NEBPerformanceCounter* counter) {
    if (!counter) return;
    NEBLock lock(&m_lock, 0xFFFFFFFFu);
    auto found = m_streams.find(counter);
    if (found == m_streams.end()) {
        const neb_wstring folder = ReportFolder();
        neb_make_dir(folder);
        Stream opened = OpenFile(folder + L"/" + counter->GetName() + L".perf_count.csv", kCreateWrite);
        if (!opened) return;  // the next report tries again
        found = m_streams.emplace(counter, opened).first;
        WriteHeader(opened, counter, Form::kCounterFile);
    }
    NEBDataStream* stream = found->second;
    Print(stream, "%.5I64u,", static_cast<uint64_t>(counter->GetValueCount()));
    WriteRowTime(stream, counter->GetValue());
    for (int32_t i = 0; i < counter->GetMetricCount(); ++i) {
        Print(stream, "%I64u,%I64u,", static_cast<uint64_t>(counter->GetMetricRecentTotal(i)),
              static_cast<uint64_t>(counter->GetMetricRecentCallCount(i)));
    }
    Print(stream, "\n");
    // The file always ends with the current summary, which the next row overwrites.
    int64_t position = 0;
    stream->GetPosition(&position);
    WriteSummary(stream, counter, Form::kCounterFile);
    stream->Seek(0, position, nullptr);
}

void VXPerformanceCallbackImpl::PrintReport(NEBPerformanceCounter* counter) {
    NEBLock lock(&m_lock, 0xFFFFFFFFu);
    // The summary file is named ".perf_mon.csv" inside the report folder; '\' separates.
    const neb_wstring path = ReportFolder() + L"\\.perf_mon.csv";
    if (!counter) {
        OpenFile(path, kCreateReadWrite);  // created or emptied, and closed again
        return;
    }
    m_streams.erase(counter);  // closes its file, which ends with its last summary
    Stream summary = OpenFile(path, kAppendReadWrite);
    if (!summary) return;
    summary->Seek(2, 0, nullptr);
    WriteHeader(summary, counter, Form::kSummaryFile);
    WriteSummary(summary, counter, Form::kSummaryFile);
}

void VXPerformanceCallbackImpl::SetOutputPath(const wchar_t* path) {
    NEBLock lock(&m_lock, 0xFFFFFFFFu);
    const NEBFilePathParser parser(path);
    m_directory = parser.GetDirectory();
    m_name = parser.GetName();
    m_streams.clear();
    PrintReport(nullptr);
}
