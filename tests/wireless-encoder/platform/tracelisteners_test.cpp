// The encoder library's trace: level, scopes, listeners, the line format, the hex dump, the
// console switch and the UTF-16LE log file, with a capturing listener, the debugger capture and
// standard output redirected to a file. Each test runs in a fresh process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/trace.h"
#include "test_support.h"

namespace {

// Drives the trace functions and compares what comes out at four places: a registered listener,
// the debugger, standard output and the log file. Level, facility, listener, console and file
// settings are state of the whole process, so expectations such as the starting level rely on no
// earlier test having changed them. A capture object registers itself when built and unregisters
// when destroyed, and its stored lines show which messages passed the filters. Most tests switch
// the console listener off first, which leaves the other outputs working.
class Capture : public neb::NEBTraceListener {
public:
    Capture() { neb::NEBRegisterTraceListener(this); }
    ~Capture() override { neb::NEBUnregisterTraceListener(this); }
    // A null scope is stored as the text "<null>", because building a std::wstring from a null
    // pointer is undefined. The message has no such guard and must not be null.
    void Write(const wchar_t* scope, const wchar_t* message) override {
        lines.push_back({scope ? scope : L"<null>", message});
    }
    // Filled without a lock, so it suits tests that trace from one thread; the threaded test
    // checks the log file instead.
    std::vector<std::pair<std::wstring, std::wstring>> lines;
};

// Standard output goes to a file while it lives.
class StdoutToFile {
public:
    // Flushing first sends text already buffered to the old output rather than into the file. The
    // duplicate in m_saved keeps that old output reachable, and once dup2 has pointed standard
    // output at the file, closing the stream drops only the extra descriptor.
    StdoutToFile() : m_path(m_folder.path() / "stdout.txt") {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        FILE* file = std::fopen(m_path.c_str(), "w");
        dup2(fileno(file), STDOUT_FILENO);
        std::fclose(file);
    }
    ~StdoutToFile() { Restore(); }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

    // The flush moves what stdio still buffers into the file before a second stream reads it.
    // Redirection stays on, so this can be called before Restore.
    std::string Text() {
        std::fflush(stdout);
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Works once: m_saved becomes -1, so the destructor's call after an explicit one does nothing.
    // The flush must come before dup2, or captured text still buffered would land on the real
    // output.
    void Restore() {
        if (m_saved < 0) return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

private:
    // Must stay declared before m_path, whose initializer uses it. It is destroyed after the
    // destructor body has run, so output is restored before the folder object goes.
    platformtest::TempFolder m_folder;
    std::filesystem::path m_path;
    int m_saved = -1;
};

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The UTF-16LE bytes of ASCII text.
std::string Utf16(const std::string& text) {
    std::string bytes;
    // Each character gives its own byte and then a zero, low byte first: "A" becomes 41 00. This
    // holds for ASCII only.
    for (char c : text) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

TEST(EncoderTrace, StartsAtLevelTwoAndLevelThreeIsSilentUntilSet) {
    Capture capture;
    nebTraceDisableConsole();
    nebTrace(3, L"Scope", L"three");
    nebTrace(2, L"Scope", L"two");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].second, L"two");
    // The setter returns the level it replaces, here the starting 2. A message passes when its
    // level is not above the current one, so 3 was dropped before this call and is kept after it.
    EXPECT_EQ(nebTraceSetLevel(3), 2);
    nebTrace(3, L"Scope", L"three");
    ASSERT_EQ(capture.lines.size(), 2u);
    // With -1 even level 0 lies above the limit, so nothing passes and the count stays at 2.
    EXPECT_EQ(nebTraceSetLevel(-1), 3);
    nebTrace(0, L"Scope", L"silenced");
    EXPECT_EQ(capture.lines.size(), 2u);
}

// One line per message on the debugger and the console: date and time, scope, message, CR LF;
// the built-in listeners are there from the start, and no file is written.
TEST(EncoderTrace, LineFormatOnTheDebuggerAndTheConsole) {
    platformtest::DebugOutputCapture debugger;
    StdoutToFile console;
    nebTrace(2, L"Encoder", L"%d of %s", 3, L"five");
    const std::string printed = console.Text();
    // Restored before the checks, so that a failure report reaches the real output and not the
    // captured file.
    console.Restore();
    ASSERT_EQ(debugger.lines.size(), 1u);
    const std::wregex wideLine(L"^.+ : Encoder : 3 of five\r\n$");
    EXPECT_TRUE(std::regex_match(debugger.lines[0], wideLine));
    EXPECT_TRUE(std::regex_match(printed, std::regex("^.+ : Encoder : 3 of five\r\n$"))) << printed;
    // Copying wide characters one by one into a narrow string works because the line is ASCII.
    // Both outputs must agree to the last character, date and time included.
    EXPECT_EQ(std::string(debugger.lines[0].begin(), debugger.lines[0].end()), printed);
    // A file of at most two bytes is tolerated, since that is the size of the byte-order mark
    // alone; any traced line would make it longer.
    EXPECT_FALSE(std::filesystem::exists(neb::neb_get_process_path() + L".log") &&
                 std::filesystem::file_size(neb::neb_get_process_path() + L".log") > 2)
        << "no file before a path is set";
}

TEST(EncoderTrace, FacilitiesReturnTheFlagStoredBefore) {
    Capture capture;
    nebTraceDisableConsole();
    // The result is the stored flag, not whether messages pass: a facility never configured
    // reports false, yet its messages get through, as "Other" shows below.
    EXPECT_FALSE(nebTraceDisableFacility(L"Quiet")) << "never configured";
    nebTrace(0, L"Quiet", L"dropped");
    nebTrace(0, L"Other", L"kept");
    // Returns the false stored by the disable call and stores true, which the second enable call
    // then reports.
    EXPECT_FALSE(nebTraceEnableFacility(L"Quiet")) << "the stored flag";
    nebTrace(0, L"Quiet", L"back");
    EXPECT_TRUE(nebTraceEnableFacility(L"Quiet"));
    EXPECT_FALSE(nebTraceEnableFacility(nullptr));
    EXPECT_FALSE(nebTraceDisableFacility(nullptr));
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0].second, L"kept");
    EXPECT_EQ(capture.lines[1].second, L"back");
}

TEST(EncoderTrace, ListenersRegisterOnceAndBadInputIsRefused) {
    nebTraceDisableConsole();
    Capture capture;  // registered by its constructor
    EXPECT_FALSE(neb::NEBRegisterTraceListener(&capture)) << "twice";
    EXPECT_FALSE(neb::NEBRegisterTraceListener(nullptr));
    EXPECT_FALSE(neb::NEBUnregisterTraceListener(nullptr));
    nebTrace(1, L"Once", L"line");
    EXPECT_EQ(capture.lines.size(), 1u) << "one entry, one call";
    nebTrace(1, L"Once", nullptr);
    nebTraceVaW(1, L"Once", nullptr, nullptr);
    nebTrace(1, nullptr, L"no scope");
    // Only "line" and "no scope" arrived: a null format is dropped in both calls, while a null
    // scope is accepted.
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[1].second, L"no scope");
    EXPECT_TRUE(neb::NEBUnregisterTraceListener(&capture));
    EXPECT_FALSE(neb::NEBUnregisterTraceListener(&capture));
    // A removed listener can be registered again, and doing so leaves an entry for the destructor
    // of capture to remove.
    EXPECT_TRUE(neb::NEBRegisterTraceListener(&capture));
}

TEST(EncoderTrace, HexDumpOfSeventeenBytes) {
    Capture capture;
    nebTraceDisableConsole();
    uint8_t bytes[17];
    // Multiples of 15 keep every value distinct and within a byte: index 15 gives 225, or 0xE1,
    // and index 16 gives 240, or 0xF0.
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(i * 15);
    nebTraceBuffer(2, L"Dump", bytes, 17);
    nebTraceBuffer(2, L"Dump", bytes, 0);
    nebTraceBuffer(2, L"Dump", nullptr, 4);
    ASSERT_EQ(capture.lines.size(), 3u);
    // Sixteen bytes fill a row, so the seventeenth starts a second one. The dump opens with a line
    // break, which is all that remains for a zero length or a null buffer; those calls still
    // produce one message each.
    EXPECT_EQ(capture.lines[0].second,
              L"\r\n0x00, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, "
              L"0xE1, \r\n0xF0, \r\n");
    EXPECT_EQ(capture.lines[1].second, L"\r\n");
    EXPECT_EQ(capture.lines[2].second, L"\r\n");
}

TEST(EncoderTrace, NarrowTraceIsWidened) {
    Capture capture;
    nebTraceDisableConsole();
    // nebTraceVa takes a va_list, which only a variadic function can build, hence this small
    // wrapper.
    auto narrow = [](const char* scope, const char* format, ...) {
        va_list args;
        va_start(args, format);
        nebTraceVa(2, scope, format, args);
        va_end(args);
    };
    narrow("Narrow", "%s=%d", "x", 4);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], std::make_pair(std::wstring(L"Narrow"), std::wstring(L"x=4")));
}

TEST(EncoderTrace, FilePathSizes) {
    const std::wstring expected = std::wstring(neb::neb_get_process_path().c_str()) + L".log";
    // The size counts the terminating null. It is returned whether or not the buffer sufficed, so
    // a caller detects failure by comparing it with the capacity it passed.
    const int32_t needed = static_cast<int32_t>(expected.size()) + 1;
    EXPECT_EQ(nebTraceGetFilePath(nullptr, 0), needed);
    std::vector<wchar_t> buffer(needed, L'#');
    EXPECT_EQ(nebTraceGetFilePath(buffer.data(), needed - 1), needed);
    EXPECT_EQ(buffer[0], L'#') << "too small: nothing copied";
    EXPECT_EQ(nebTraceGetFilePath(buffer.data(), needed), needed);
    EXPECT_EQ(std::wstring(buffer.data()), expected);
}

// The switch returns its previous value, and narrow writes to standard output still work after
// the console listener has written: it never makes the stream wide.
TEST(EncoderTrace, ConsoleSwitchAndNarrowWritesAfterwards) {
    StdoutToFile console;
    nebTrace(2, L"Console", L"shown");
    EXPECT_TRUE(nebTraceDisableConsole());
    EXPECT_FALSE(nebTraceDisableConsole());
    nebTrace(2, L"Console", L"hidden");
    EXPECT_FALSE(nebTraceEnableConsole());
    EXPECT_TRUE(nebTraceEnableConsole());
    nebTrace(2, L"Console", L"again");
    // A mode of 0 asks for the orientation without setting it, and a positive answer means wide.
    // On a wide stream the printf below would fail.
    EXPECT_LE(fwide(stdout, 0), 0);
    std::printf("narrow %d\n", 7);
    const std::string text = console.Text();
    console.Restore();
    EXPECT_NE(text.find(" : Console : shown\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find(" : Console : again\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("narrow 7\n"), std::string::npos) << text;
}

TEST(EncoderTrace, LogFileIsUtf16WithAMarkAndTruncatedAtEverySetPath) {
    nebTraceDisableConsole();
    platformtest::TempFolder temp;
    const std::filesystem::path file = temp.path() / "made" / "deeper" / "trace.log";
    // A '\' separates too: the folders before it are made.
    std::wstring path = temp.path().wstring() + L"/made\\deeper/trace.log";
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str()));
    nebTrace(1, L"File", L"first %d", 1);
    // The log is still open here, so this read depends on each line having reached the file by the
    // time nebTrace returns.
    const std::string bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    const std::string first = Utf16(" : File : first 1\r\n");
    // Only the end is compared, because the date and time in front vary.
    EXPECT_EQ(bytes.substr(bytes.size() - first.size()), first);

    // Null reopens the path set earlier, and reopening empties the file, so "first" must be gone
    // and a new mark must stand at the start.
    ASSERT_TRUE(nebTraceSetFilePath(nullptr)) << "the same path again";
    nebTrace(1, L"File", L"second");
    const std::string again = ReadBytes(file);
    EXPECT_EQ(again.find(Utf16("first")), std::string::npos) << "truncated";
    EXPECT_EQ(again.substr(0, 2), "\xFF\xFE");

    EXPECT_TRUE(nebTraceCloseFile());
    nebTrace(1, L"File", L"after close");
    EXPECT_EQ(ReadBytes(file), again);

    // A file that cannot be made gives false and writes nothing.
    const std::wstring underAFile = std::wstring(path) + L"/below.log";
    EXPECT_FALSE(nebTraceSetFilePath(underAFile.c_str()));
}

TEST(EncoderTrace, NullPathOpensTheProcessPathWithLog) {
    nebTraceDisableConsole();
    const std::filesystem::path expected = std::wstring(neb::neb_get_process_path().c_str()) + L".log";
    // With no path set before in this process, null selects the process path plus ".log".
    ASSERT_TRUE(nebTraceSetFilePath(nullptr));
    nebTrace(1, L"Default", L"line");
    EXPECT_TRUE(nebTraceCloseFile());
    const std::string bytes = ReadBytes(expected);
    // Removed before the checks, since a failing ASSERT leaves the test at once and would
    // otherwise leave the file behind.
    std::filesystem::remove(expected);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(bytes.find(Utf16(" : Default : line\r\n")), std::string::npos);
}

// Threads trace while another sets the path and closes the file again and again: nothing
// writes to a closed stream (run under the sanitizers: make asan, make tsan).
TEST(EncoderTraceFileThreads, TracingWhileThePathChangesAndTheFileCloses) {
    nebTraceDisableConsole();
    platformtest::TempFolder temp;
    const std::wstring path = temp.path().wstring() + L"/busy.log";
    std::atomic<bool> done{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 3; ++t) {
        // The loop variable t is captured by value because it changes while the threads run; done
        // is shared by reference and ends them early, with 2000 lines each as the upper bound.
        tracers.emplace_back([&, t] {
            for (int i = 0; !done && i < 2000; ++i) nebTrace(2, L"Busy", L"thread %d line %d", t, i);
        });
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(nebTraceSetFilePath(path.c_str()));
        EXPECT_TRUE(nebTraceCloseFile());
    }
    done = true;
    for (std::thread& t : tracers) t.join();
    // After the joins no other thread traces, so this last open, which truncates, gives a file
    // whose content is predictable: the mark and the one line below.
    EXPECT_TRUE(nebTraceSetFilePath(path.c_str()));
    nebTrace(2, L"Busy", L"last");
    EXPECT_TRUE(nebTraceCloseFile());
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(bytes.find(Utf16(" : Busy : last\r\n")), std::string::npos);
}

}  // namespace
