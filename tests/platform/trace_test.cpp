/*
 * Drives the neb trace functions through a fixture that pins the clock, points file output at a
 * temporary folder and records what reaches the listeners, the debugger and the assertion handler.
 * A traced message goes to OnTrace first, then, if a line can be written, to the file, to
 * OnTraceLine and to the debug output, and the tests compare these records and the file's raw
 * bytes with exact expected text. The trace keeps its level, mode, path and listener list between
 * calls, so the order of calls inside a test matters. The fixture undoes its own hooks afterwards,
 * but does not put the level, the mode or the path back.
 */
#include "platform/trace.h"

#include <compat_win32.h>
#include <crtdbg.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace_clock.h"
#include "platform/wideformat.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Takes the calendar values as people write them and shifts them to what tm wants: 2013, 5, 1
// becomes tm_year 113, tm_mon 4, tm_mday 1. The -1 in tm_isdst makes mktime work out daylight
// saving itself; a fixed 0 or 1 could move the result by an hour in some time zones, and the
// expected time text would no longer match.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The clock hook is a plain function pointer and cannot carry state, so the time sits in a global.
// SetUp resets it for each test; a test that needs another day assigns it directly.
time_t g_now = 0;
time_t TestClock() { return g_now; }

// UTF-16LE written out independently of the product's codec.
std::string Utf16Le(const std::wstring& text) {
    // Where wchar_t has 32 bits, a character above 0xFFFF is split into a surrogate pair: for
    // U+1F600 the offset is 0xF600, giving 0xD83D and 0xDE00, so the bytes are 3D D8 00 DE. Where
    // wchar_t has 16 bits the pair is already in the text and each half passes through unchanged.
    std::string bytes;
    auto unit = [&](uint32_t u) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    };
    for (wchar_t c : text) {
        const uint32_t v = static_cast<uint32_t>(c);
        if (v >= 0x10000) {
            unit(0xD800 + ((v - 0x10000) >> 10));
            unit(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            unit(v);
        }
    }
    return bytes;
}

// The UTF-16LE byte order mark, two bytes long. The tests expect it once, at the start of a file.
const std::string kMark = "\xFF\xFE";

// Binary mode keeps the \r\n pairs and zero bytes as they are on disk. A missing file gives an
// empty string, so a comparison with expected text then fails instead of throwing.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file, or cuts an existing one down to these three bytes. The temporary stream closes
// at the end of the statement, so the file is complete before the trace looks at the folder.
void Touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "old"; }

// Hears everything the trace hands out.
class RecordingListener : public neb::NEBTraceListener {
public:
    // The argument list has to be formatted here, while the call that owns it is still running.
    // The record is stored before the hook runs, so a hook that unregisters this listener still
    // leaves its message behind.
    void OnTrace(const wchar_t* scope, const wchar_t* format, va_list args) override {
        std::wstring message;
        neb_vformat(message, format, args);
        traces.push_back(std::wstring(scope) + L"|" + message);
        if (onTrace) onTrace();
    }
    void OnTraceLine(const wchar_t* scope, const wchar_t* line) override {
        lines.push_back(std::wstring(scope) + L"|" + line);
        if (onLine) onLine();
    }

    std::vector<std::wstring> traces;
    std::vector<std::wstring> lines;
    // Optional hooks, empty unless a test sets them. They run inside the nebTrace call that
    // reached the listener, which lets a test call back into the trace at that point.
    std::function<void()> onTrace;
    std::function<void()> onLine;
};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.empty());
        m_previousAssert = compat_set_assert_handler(&CountAssert);
        g_asserts = 0;
        // The time is set before the clock is hooked in, so the trace cannot read a stale value
        // from an earlier test.
        g_now = LocalTime(2013, 5, 1, 12, 34, 56);
        neb_trace_set_clock(&TestClock);
        // The trace works with this object by address, so TearDown must take it out before the
        // fixture is destroyed.
        ASSERT_TRUE(NEBRegisterTraceListener(&m_listener));
    }

    void TearDown() override {
        // The result is ignored because some tests have already unregistered the listener. Closing
        // the file comes before the temporary folder goes away with the fixture.
        NEBUnregisterTraceListener(&m_listener);
        nebTraceCloseFile();
        neb_trace_set_clock(nullptr);
        compat_set_assert_handler(m_previousAssert);
    }

    static void CountAssert(const char*, const char*, int, const wchar_t*) { ++g_asserts; }

    std::wstring Path(const std::string& relative) const { return (m_dir / relative).wstring(); }

    static std::wstring FilePath() {
        // The null call returns the needed size with the terminator counted, so the string gets
        // that many characters and the terminator is popped off. With no path set the size is 1
        // and the result is empty.
        std::wstring path(static_cast<size_t>(nebTraceGetFilePath(nullptr, 0)), L'\0');
        nebTraceGetFilePath(path.data(), static_cast<int32_t>(path.size()));
        path.pop_back();
        return path;
    }

    static std::wstring LastMessage() {
        // Unlike the path function, this one returns the length without the terminator, hence the
        // added 1. Mixing up the two conventions would cut a character or leave a zero at the end.
        std::wstring text(nebTraceGetLastMessage(nullptr, 0) + 1, L'\0');
        nebTraceGetLastMessage(text.data(), static_cast<uint32_t>(text.size()));
        text.pop_back();
        return text;
    }

    // The bytes one line takes in the file at the test clock's time.
    static std::string LineBytes(const std::wstring& scope, const std::wstring& message) {
        // The time text is a constant that matches the value SetUp gives g_now. Once a test moves
        // the clock, this helper no longer describes what the trace writes.
        return Utf16Le(L"05/01/13 12:34:56 : " + scope + L" : " + message + L"\r\n");
    }

    // Static because the assertion handler is a plain function without access to the fixture
    // object.
    static int g_asserts;
    platformtest::TempFolder m_folder{"neb-trace"};
    // A reference into m_folder, so m_folder must be declared first. The same holds for m_debug
    // and m_debugOutput below.
    const fs::path& m_dir = m_folder.path();
    platformtest::DebugOutputCapture m_debugOutput;
    std::vector<std::wstring>& m_debug = m_debugOutput.lines;
    RecordingListener m_listener;
    compat_assert_handler m_previousAssert = nullptr;
};
int TraceTest::g_asserts = 0;

// Expects a process in which no path has been set and no line written. OnTrace still hears the
// message, which shows that it does not depend on an open file, while OnTraceLine, the debugger
// and the last message get nothing.
TEST_F(TraceTest, BeforeAPathIsSetOnlyOnTraceRuns) {
    nebTrace(0, L"Scope", L"hello %d %s", 7, L"there");
    EXPECT_EQ(m_listener.traces, std::vector<std::wstring>{L"Scope|hello 7 there"});
    EXPECT_TRUE(m_listener.lines.empty());
    EXPECT_TRUE(m_debug.empty());
    EXPECT_EQ(nebTraceGetLastMessage(nullptr, 0), 0u);
    // A size of 1 is the terminator alone, meaning that there is no path.
    EXPECT_EQ(nebTraceGetFilePath(nullptr, 0), 1);
    EXPECT_FALSE(nebTraceSetFilePath(nullptr, false));
    EXPECT_FALSE(nebTraceSetFilePath(L"", false));
    EXPECT_TRUE(m_debug.empty());
}

TEST_F(TraceTest, ModeNoneWritesToListenersAndDebuggerOnly) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    EXPECT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));
    // 1 shifted left by 40 does not fit in 32 bits, so the digits come out right only if %I64d
    // reads a full 64-bit argument.
    nebTrace(1, L"Scope", L"value=%I64d", int64_t{1} << 40);
    // The listener gets the scope as a separate argument and a line without the scope or the line
    // end; the debugger gets both inside the text.
    EXPECT_EQ(m_listener.lines, std::vector<std::wstring>{L"Scope|05/01/13 12:34:56 : value=1099511627776"});
    EXPECT_EQ(m_debug, std::vector<std::wstring>{L"05/01/13 12:34:56 : Scope : value=1099511627776\r\n"});
    EXPECT_EQ(LastMessage(), L"value=1099511627776");
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(TraceTest, LevelFilters) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    // A call is written when its level is not above the trace level: with level 1, calls at 1 and
    // 0 pass and 2 is dropped. Level -1 silences even calls at 0.
    const struct {
        int32_t traceLevel;
        int32_t callLevel;
        bool written;
    } rows[] = {
        {1, 2, false}, {1, 1, true}, {1, 0, true}, {3, 3, true}, {0, 1, false},
        {-1, 0, false}, {-1, 1, false}, {-1, 3, false},
    };
    // The setter returns the level that was in force before. The first row also uses 1, so this
    // call reads the default without changing it.
    EXPECT_EQ(nebTraceSetLevel(rows[0].traceLevel), 1);  // the default
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.traceLevel << " call " << row.callLevel);
        nebTraceSetLevel(row.traceLevel);
        m_listener.traces.clear();
        m_debug.clear();
        nebTrace(row.callLevel, L"S", L"m");
        EXPECT_EQ(m_debug.size(), row.written ? 1u : 0u);
        EXPECT_EQ(m_listener.traces.size(), row.written ? 1u : 0u);
    }
}

TEST_F(TraceTest, ScopesSwitchOffCaseSensitively) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    // Both switches return whether the scope was recorded as enabled before the call. A scope
    // never switched has no entry and reports false, although its lines are written.
    EXPECT_FALSE(nebTraceDisableFacility(L"A"));  // no entry before
    nebTrace(0, L"A", L"dropped");
    nebTrace(0, L"a", L"kept");
    EXPECT_EQ(m_listener.lines, std::vector<std::wstring>{L"a|05/01/13 12:34:56 : kept"});
    EXPECT_EQ(m_listener.traces, std::vector<std::wstring>{L"a|kept"});
    EXPECT_FALSE(nebTraceDisableFacility(L"A"));  // previous state: disabled
    // False here describes the state before the call. The scope is enabled from now on, which the
    // next trace and the true from the second enable confirm.
    EXPECT_FALSE(nebTraceEnableFacility(L"A"));
    nebTrace(0, L"A", L"back");
    EXPECT_EQ(m_listener.lines.size(), 2u);
    EXPECT_TRUE(nebTraceEnableFacility(L"A"));
    EXPECT_FALSE(nebTraceEnableFacility(nullptr));
    EXPECT_FALSE(nebTraceDisableFacility(nullptr));
}

TEST_F(TraceTest, FileHoldsOneMarkAndUtf16LeLines) {
    // The folders logs and sub do not exist yet, so setting the path has to create them.
    const std::wstring path = Path("logs/sub/T.log");
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    EXPECT_EQ(FilePath(), path);
    // %hs takes a narrow argument inside a wide format, and its byte 0xE9 must arrive as U+00E9.
    // The last character lies above 0xFFFF and exercises the surrogate pair.
    nebTrace(0, L"NEBScope", L"caf\u00e9 %hs \U0001F600", "x\xe9");
    nebTrace(1, L"S2", L"second");
    // The file is read while the trace still has it open, so each line has to reach the disk
    // before nebTrace returns.
    EXPECT_EQ(ReadBytes(path), kMark + LineBytes(L"NEBScope", L"caf\u00e9 x\u00e9 \U0001F600") + LineBytes(L"S2", L"second"));
    EXPECT_EQ(m_debug.back(), L"05/01/13 12:34:56 : S2 : second\r\n");
}

// A '\' in the path separates; the name handed back is that of the file the lines go to.
TEST_F(TraceTest, BackslashPathGivesTheNameOfTheOpenFile) {
    struct Row {
        int32_t mode;
        const wchar_t* given;
        const char* opened;
    } rows[] = {
        {NEB_TRACE_FILE_PLAIN, L"\\t3\\sub\\B.log", "t3/sub/B.log"},
        {NEB_TRACE_FILE_DAILY_SEQUENCE, L"\\seq\\T.log", "seq/T_2013_05_01-0000.log"},
    };
    // The mode is changed while the previous row's file is still open; the path call that follows
    // opens the new one. In an empty folder the sequence starts at 0000.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.opened);
        nebTraceSetFileMode(row.mode, 30);
        ASSERT_TRUE(nebTraceSetFilePath((m_dir.wstring() + row.given).c_str(), false));
        EXPECT_EQ(FilePath(), Path(row.opened));
        nebTrace(0, L"S", L"here");
        EXPECT_EQ(ReadBytes(m_dir / row.opened), kMark + LineBytes(L"S", L"here"));
    }
}

TEST_F(TraceTest, PlainModeTruncatesUnlessAppending) {
    const std::wstring path = Path("T.log");
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    nebTrace(0, L"S", L"one");
    // Setting the same path again without appending starts the file over, so "one" is gone below.
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    nebTrace(0, L"S", L"two");
    EXPECT_EQ(ReadBytes(path), kMark + LineBytes(L"S", L"two"));
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), true));
    nebTrace(0, L"S", L"three");
    EXPECT_TRUE(nebTraceCloseFile());
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));  // after a close: appends
    nebTrace(0, L"S", L"four");
    // Both ways of appending continue after the existing bytes and add no second mark.
    EXPECT_EQ(ReadBytes(path), kMark + LineBytes(L"S", L"two") + LineBytes(L"S", L"three") + LineBytes(L"S", L"four"));
}

TEST_F(TraceTest, DailySequenceNumbersAndDeletesOnlyItsOwnFiles) {
    // Most of these carry numbers above the expected 0008, so a wrongly counted entry shows in the
    // name: 0051 would point to TT_, 0061 to the lower-case t_, 0901 to the .txt file.
    const fs::path kept[] = {
        m_dir / "T_2013_05_01-0000.log",
        m_dir / "T_backup_old.log",
        m_dir / "T_2013_03_01.log",          // the appending mode's kind
        m_dir / "T_2012_01_01-0900.txt",     // another extension: neither counted nor deleted
        m_dir / "TT_2012_01_01-0050.log",    // another base
        m_dir / "t_2012_01_01-0060.log",     // names are case-sensitive
        m_dir / "T_2012_1_01-0070.log",      // not a date
        m_dir / "T_2012_01_01-70.log",       // not a sequence number
        m_dir / "T_2012_01_01-0007.log.bak",
    };
    for (const fs::path& p : kept) Touch(p);
    // Old enough to be deleted, yet the highest number in its own series. It still counts, which
    // is why the new file is 0008 and not 0001.
    Touch(m_dir / "T_2013_04_01-0007.log");
    // A folder whose name fits the pattern, with an old date and a high number. It must neither
    // raise the sequence to 0081 nor be removed.
    fs::create_directory(m_dir / "T_2012_01_01-0080.log");

    nebTraceSetFileMode(NEB_TRACE_FILE_DAILY_SEQUENCE, 30);
    ASSERT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));
    EXPECT_EQ(FilePath(), Path("T_2013_05_01-0008.log"));
    EXPECT_FALSE(fs::exists(m_dir / "T_2013_04_01-0007.log"));  // more than 30 days old
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(m_dir / "T_2012_01_01-0080.log"));

    nebTrace(0, L"S", L"first");
    EXPECT_EQ(ReadBytes(m_dir / "T_2013_05_01-0008.log"), kMark + LineBytes(L"S", L"first"));

    // After a close the next line reopens from the base path with the next number.
    nebTraceCloseFile();
    // The base path is still T.log and not the numbered name. Were the opened name taken as the
    // new base, the next file would get a second date and number.
    nebTrace(0, L"S", L"second");
    EXPECT_EQ(FilePath(), Path("T_2013_05_01-0009.log"));
    EXPECT_EQ(ReadBytes(m_dir / "T_2013_05_01-0009.log"), kMark + LineBytes(L"S", L"second"));
}

TEST_F(TraceTest, DailyAppendKeepsOneFilePerDay) {
    Touch(m_dir / "T_2013_03_31.log");        // 31 days: deleted
    Touch(m_dir / "T_2013_04_20.log");        // 11 days: kept
    Touch(m_dir / "T_2013_03_01-0001.log");   // the sequence mode's kind
    Touch(m_dir / "T_backup_old.log");

    nebTraceSetFileMode(NEB_TRACE_FILE_DAILY_APPEND, 30);
    const std::wstring today = Path("T_2013_05_01.log");
    ASSERT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));
    EXPECT_EQ(FilePath(), today);
    nebTrace(0, L"S", L"one");
    // In this mode a repeated call with append false does not empty the file, unlike in plain
    // mode. "one" must survive it.
    ASSERT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));  // open already: kept
    nebTraceCloseFile();
    nebTrace(0, L"S", L"two");  // reopens today's file from the base path
    EXPECT_EQ(FilePath(), today);
    ASSERT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));
    nebTrace(0, L"S", L"three");
    EXPECT_EQ(ReadBytes(today), kMark + LineBytes(L"S", L"one") + LineBytes(L"S", L"two") + LineBytes(L"S", L"three"));

    EXPECT_FALSE(fs::exists(m_dir / "T_2013_03_31.log"));
    EXPECT_TRUE(fs::exists(m_dir / "T_2013_04_20.log"));
    EXPECT_TRUE(fs::exists(m_dir / "T_2013_03_01-0001.log"));
    EXPECT_TRUE(fs::exists(m_dir / "T_backup_old.log"));

    // The next day's opening starts a new file with its own mark.
    g_now = LocalTime(2013, 5, 2, 0, 0, 1);
    nebTraceCloseFile();
    nebTrace(0, L"S", L"tomorrow");
    EXPECT_EQ(FilePath(), Path("T_2013_05_02.log"));
    // Just the mark is compared, because LineBytes carries the time text of the day before.
    EXPECT_EQ(ReadBytes(m_dir / "T_2013_05_02.log").substr(0, 2), kMark);
}

TEST_F(TraceTest, TodaysFileIsNeverTooOld) {
    // Zero days to keep is the strictest limit: a file dated yesterday goes, while today's must
    // stay and be appended to.
    nebTraceSetFileMode(NEB_TRACE_FILE_DAILY_APPEND, 0);
    ASSERT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));
    nebTrace(0, L"S", L"one");
    // Created after the first opening, so its removal must come from the reopening that the second
    // line causes.
    Touch(m_dir / "T_2013_04_30.log");
    nebTraceCloseFile();
    nebTrace(0, L"S", L"two");
    EXPECT_EQ(ReadBytes(m_dir / "T_2013_05_01.log"), kMark + LineBytes(L"S", L"one") + LineBytes(L"S", L"two"));
    EXPECT_FALSE(fs::exists(m_dir / "T_2013_04_30.log"));
}

TEST_F(TraceTest, NameWithoutExtensionGetsNoTrailingDot) {
    // Without an extension the number ends the name. The existing 0003 must still be recognised
    // and lead to 0004.
    Touch(m_dir / "trace_2013_05_01-0003");
    nebTraceSetFileMode(NEB_TRACE_FILE_DAILY_SEQUENCE, 30);
    ASSERT_TRUE(nebTraceSetFilePath(Path("trace").c_str(), false));
    EXPECT_EQ(FilePath(), Path("trace_2013_05_01-0004"));
}

TEST_F(TraceTest, BufferDumpsRowsOfSixteen) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    const uint8_t three[] = {0x01, 0xAB, 0xFF};
    nebTraceBuffer(0, L"S", three, 3);
    // A dump starts with a line break, writes each byte as two upper-case hex digits followed by a
    // comma and a space, and ends with another break.
    EXPECT_EQ(LastMessage(), L"\r\n0x01, 0xAB, 0xFF, \r\n");

    uint8_t seventeen[17];
    for (uint8_t i = 0; i < 17; ++i) seventeen[i] = i;
    // One byte more than a row: 0x00 to 0x0F fill the first row and 0x10 stands alone in the
    // second.
    nebTraceBuffer(0, L"S", seventeen, 17);
    EXPECT_EQ(LastMessage(),
              L"\r\n0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, "
              L"\r\n0x10, \r\n");

    // A zero count, a null pointer and a negative count all give a single line break. They are
    // still written as lines, hence the five counted at the end.
    nebTraceBuffer(0, L"S", three, 0);
    EXPECT_EQ(LastMessage(), L"\r\n");
    nebTraceBuffer(0, L"S", nullptr, 5);
    EXPECT_EQ(LastMessage(), L"\r\n");
    nebTraceBuffer(0, L"S", three, -2);
    EXPECT_EQ(LastMessage(), L"\r\n");
    EXPECT_TRUE(m_listener.traces.empty());  // no OnTrace for dumps
    EXPECT_EQ(m_listener.lines.size(), 5u);
}

// Turns variable arguments into a va_list for the wide form. The list must not be used again after
// the call, so va_end follows directly.
void TraceWide(int32_t level, const wchar_t* scope, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    nebTraceVaW(level, scope, format, args);
    va_end(args);
}

void TraceNarrow(int32_t level, const char* scope, const char* format, ...) {
    va_list args;
    va_start(args, format);
    nebTraceVa(level, scope, format, args);
    va_end(args);
}

TEST_F(TraceTest, ArgumentListFormsSkipOnTrace) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    TraceWide(0, L"W", L"%s=%d", L"wide", 1);
    EXPECT_EQ(LastMessage(), L"wide=1");
    // In a narrow format %s takes narrow text and %S wide text, the reverse of a wide format.
    // Bytes 0xE9 in scope and argument come out as U+00E9, and 1 shifted left by 33 checks a
    // 64-bit unsigned argument.
    TraceNarrow(0, "N\xe9", "%s %S %I64u", "narrow\xe9", L"wide", uint64_t{1} << 33);
    EXPECT_EQ(LastMessage(), L"narrow\u00e9 wide 8589934592");
    EXPECT_EQ(m_listener.lines.back(), L"N\u00e9|05/01/13 12:34:56 : narrow\u00e9 wide 8589934592");
    TraceNarrow(5, "N", "filtered");
    EXPECT_EQ(m_listener.lines.size(), 2u);
    EXPECT_TRUE(m_listener.traces.empty());
}

TEST_F(TraceTest, UnformattableLineIsWrittenAsItsFormat) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    // %n and %y are not formatted; the line then holds the format text itself, so the message is
    // not lost.
    nebTrace(0, L"S", L"count %n here", nullptr);
    EXPECT_EQ(LastMessage(), L"count %n here");
    TraceNarrow(0, "S", "bad %y");
    EXPECT_EQ(LastMessage(), L"bad %y");
    // A null format raises one assertion and writes no line, so the count stays at two. A null
    // scope is accepted and leaves its place in the line blank.
    nebTrace(0, L"S", nullptr);
    EXPECT_EQ(g_asserts, 1);
    EXPECT_EQ(m_listener.lines.size(), 2u);
    nebTrace(0, nullptr, L"no scope");
    EXPECT_EQ(m_debug.back(), L"05/01/13 12:34:56 :  : no scope\r\n");
}

TEST_F(TraceTest, TooSmallBuffersGetNothing) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    nebTrace(0, L"S", L"abc");
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // Three characters need room for four. With too little room nothing is written, not even a
    // shortened text, but the length is still returned so that the caller can retry.
    EXPECT_EQ(nebTraceGetLastMessage(buffer, 3), 3u);
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(nebTraceGetLastMessage(buffer, 4), 3u);
    EXPECT_STREQ(buffer, L"abc");

    nebTraceSetFileMode(NEB_TRACE_FILE_PLAIN, 30);
    const std::wstring path = Path("T.log");
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    std::vector<wchar_t> name(path.size() + 1, L'#');
    // Capacity equal to the path's length leaves no room for the terminator. This call and the one
    // with -1 must leave the buffer alone and still report the full size.
    EXPECT_EQ(nebTraceGetFilePath(name.data(), static_cast<int32_t>(path.size())), static_cast<int32_t>(path.size() + 1));
    EXPECT_EQ(name[0], L'#');
    EXPECT_EQ(nebTraceGetFilePath(name.data(), -1), static_cast<int32_t>(path.size() + 1));
    EXPECT_EQ(name[0], L'#');
    EXPECT_EQ(nebTraceGetFilePath(name.data(), static_cast<int32_t>(name.size())), static_cast<int32_t>(path.size() + 1));
    EXPECT_EQ(std::wstring(name.data()), path);
}

TEST_F(TraceTest, FileThatCannotOpenDropsLinesUntilOneDoes) {
    // A regular file stands where the path needs a folder, so the log cannot be created below it.
    Touch(m_dir / "plainfile");
    EXPECT_FALSE(nebTraceSetFilePath(Path("plainfile/T.log").c_str(), false));
    nebTrace(0, L"S", L"lost");
    EXPECT_TRUE(m_listener.lines.empty());
    EXPECT_TRUE(m_debug.empty());
    ASSERT_TRUE(nebTraceSetFilePath(Path("T.log").c_str(), false));
    // The line traced in between is not kept for later; the file begins with this one.
    nebTrace(0, L"S", L"kept");
    EXPECT_EQ(ReadBytes(m_dir / "T.log"), kMark + LineBytes(L"S", L"kept"));
}

TEST_F(TraceTest, ModeNoneClosesTheFileAndKeepsThePath) {
    const std::wstring path = Path("T.log");
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    nebTrace(0, L"S", L"one");
    // Closes the open file and leaves its contents as they are. Later lines go to the debugger and
    // the listeners.
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    nebTrace(0, L"S", L"debugger only");
    EXPECT_EQ(ReadBytes(path), kMark + LineBytes(L"S", L"one"));
    EXPECT_EQ(m_debug.back(), L"05/01/13 12:34:56 : S : debugger only\r\n");

    // A path given while no file is kept opens when a file mode comes back.
    const std::wstring other = Path("U.log");
    EXPECT_TRUE(nebTraceSetFilePath(other.c_str(), false));
    // The switch back is followed by a line to U.log, the path given last, and not to the earlier
    // T.log.
    nebTraceSetFileMode(NEB_TRACE_FILE_PLAIN, 30);
    nebTrace(0, L"S", L"two");
    EXPECT_EQ(ReadBytes(other), kMark + LineBytes(L"S", L"two"));
}

TEST_F(TraceTest, UnknownFileModeIsRefused) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    // The refusal is itself traced, so it becomes the last message. The mode stays as it was and
    // no file appears.
    nebTraceSetFileMode(7, 1);
    EXPECT_EQ(LastMessage(), L"Invalid trace file mode 7");
    nebTrace(0, L"S", L"still none");
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(TraceTest, ListenersRegisterOnce) {
    // Listeners are told apart by address, so a second object of the same class is a separate
    // entry. It is unregistered again before it goes out of scope.
    RecordingListener other;
    EXPECT_FALSE(NEBRegisterTraceListener(&m_listener));
    EXPECT_FALSE(NEBRegisterTraceListener(nullptr));
    EXPECT_FALSE(NEBUnregisterTraceListener(&other));
    EXPECT_FALSE(NEBUnregisterTraceListener(nullptr));
    EXPECT_TRUE(NEBRegisterTraceListener(&other));
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    nebTrace(0, L"S", L"m");
    EXPECT_EQ(other.lines.size(), 1u);
    EXPECT_EQ(m_listener.lines.size(), 1u);
    EXPECT_TRUE(NEBUnregisterTraceListener(&other));
    EXPECT_FALSE(NEBUnregisterTraceListener(&other));
}

TEST_F(TraceTest, ListenersMayTraceAndUnregisterFromCallbacks) {
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
    NEBUnregisterTraceListener(&m_listener);

    // first: traces from its callback, and unregisters itself from the nested one; second:
    // unregisters and deletes third; fourth: only listens.
    RecordingListener first;
    RecordingListener second;
    auto* third = new RecordingListener;
    RecordingListener fourth;
    bool nested = false;
    first.onLine = [&] {
        // Without this flag each nested line would trace another one without end. The flag also
        // splits the two visits: the outer line traces, the inner one unregisters.
        if (!nested) {
            nested = true;
            nebTrace(0, L"Inner", L"from a listener");
        } else {
            EXPECT_TRUE(NEBUnregisterTraceListener(&first));
        }
    };
    second.onLine = [&] {
        // The null test comes first because second hears two lines and third is gone after the
        // first. Deleting is allowed once unregistering has returned true, since the trace has
        // then dropped the pointer.
        if (third && NEBUnregisterTraceListener(third)) {
            delete third;
            third = nullptr;
        }
    };
    // Lines are delivered in the order of registration, and the expected sequences below depend on
    // it.
    for (RecordingListener* l : {&first, &second, third, &fourth}) ASSERT_TRUE(NEBRegisterTraceListener(l));

    nebTrace(0, L"Outer", L"line");
    // The nested line was written inside first's callback, before the outer one went on; the
    // outer pass skipped first and third, which were gone by then.
    EXPECT_EQ(first.lines, (std::vector<std::wstring>{L"Outer|05/01/13 12:34:56 : line",
                                                       L"Inner|05/01/13 12:34:56 : from a listener"}));
    EXPECT_EQ(second.lines.size(), 2u);
    EXPECT_EQ(fourth.lines, (std::vector<std::wstring>{L"Inner|05/01/13 12:34:56 : from a listener",
                                                        L"Outer|05/01/13 12:34:56 : line"}));
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(m_debug.size(), 2u);

    // first and third are gone, so this line reaches second and fourth. Both are then unregistered
    // before the locals are destroyed.
    nebTrace(0, L"Outer", L"again");
    EXPECT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(fourth.lines.size(), 3u);
    NEBUnregisterTraceListener(&second);
    NEBUnregisterTraceListener(&fourth);
}

TEST_F(TraceTest, OnTraceListenerMayUnregisterAndCloseTheFile) {
    const std::wstring path = Path("T.log");
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    // Runs before the line itself is written. The same call must then skip OnTraceLine for the
    // removed listener and open the file again without losing what it held.
    m_listener.onTrace = [&] {
        NEBUnregisterTraceListener(&m_listener);
        nebTraceCloseFile();
    };
    nebTrace(0, L"S", L"one");  // reopens, appending
    nebTrace(0, L"S", L"two");
    EXPECT_EQ(m_listener.traces.size(), 1u);
    EXPECT_TRUE(m_listener.lines.empty());
    EXPECT_EQ(ReadBytes(path), kMark + LineBytes(L"S", L"one") + LineBytes(L"S", L"two"));
}

TEST_F(TraceTest, LinesFromThreadsNeverInterleave) {
    const std::wstring path = Path("T.log");
    ASSERT_TRUE(nebTraceSetFilePath(path.c_str(), false));
    // RecordingListener appends to its vectors without a lock, so it must not hear lines from
    // several threads at once.
    NEBUnregisterTraceListener(&m_listener);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) nebTrace(0, L"T", L"thread %d line %03d ----------", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string bytes = ReadBytes(path);
    // The thread number has one digit and the line number three, so the 800 lines all have the
    // same size. That allows the file to be cut at fixed steps after the two bytes of the mark.
    const std::string one = LineBytes(L"T", L"thread 0 line 000 ----------");
    ASSERT_EQ(bytes.size(), 2 + one.size() * kThreads * kLines);
    EXPECT_EQ(bytes.substr(0, 2), kMark);
    // Every line is whole, and each thread's lines come in its order.
    int counts[kThreads] = {};
    auto expected = [](int t, int i) {
        wchar_t message[64];
        neb_swprintf(message, 64, L"thread %d line %03d ----------", t, i);
        return LineBytes(L"T", message);
    };
    for (size_t at = 2; at < bytes.size(); at += one.size()) {
        const std::string line = bytes.substr(at, one.size());
        // Looks for a thread whose next expected line equals this one, passing over threads that
        // are done. If none fits, t reaches kThreads: the line is torn, repeated or out of order.
        int t = 0;
        while (t < kThreads && (counts[t] == kLines || line != expected(t, counts[t]))) ++t;
        ASSERT_LT(t, kThreads) << "line " << (at - 2) / one.size();
        ++counts[t];
    }
}

}  // namespace
