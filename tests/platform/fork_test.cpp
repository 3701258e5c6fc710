// A child made by fork() without exec goes on calling the kit: no lock that a thread of the
// parent held at the fork stays held in the child. Each case holds the lock on a thread of the
// parent at the moment of the fork (platformtest::ForkWhileBusy).
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>

#include "fork_while_busy.h"
#include "platform/os.h"
#include "platform/trace.h"

namespace {

using platformtest::ForkGate;
using platformtest::ForkWhileBusy;

// Holds the trace's lock: the trace calls a line listener under it.
class GateListener : public neb::NEBTraceListener {
public:
    explicit GateListener(ForkGate& gate) : m_gate(gate) {}
    void OnTrace(const wchar_t*, const wchar_t*, va_list) override {}
    void OnTraceLine(const wchar_t*, const wchar_t*) override { m_gate.Hold(); }

private:
    ForkGate& m_gate;
};

struct TraceCase {
    const char* name;
    std::function<void()> child;
};

// Names the case in the test runner's output.
void PrintTo(const TraceCase& c, std::ostream* out) { *out << c.name; }

void* g_inherited = nullptr;

class ForkThreadTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ForkThreadTrace, ChildCallEndsWhileAParentThreadTraces) {
    // A wait on a handle that the child inherits fails, and says why in a trace line.
    g_inherited = neb_create_mutex(0, L"fork test inherited");
    ASSERT_NE(nullptr, g_inherited);
    ForkGate gate;
    GateListener listener(gate);
    ASSERT_TRUE(NEBRegisterTraceListener(&listener));
    const int32_t level = nebTraceSetLevel(1);
    nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);  // lines reach the listeners with no file
    const std::string failure =
        ForkWhileBusy(gate, [] { nebTrace(0, L"ForkTest", L"a line of the parent"); }, GetParam().child);
    nebTraceSetFileMode(NEB_TRACE_FILE_PLAIN, 30);
    nebTraceSetLevel(level);
    NEBUnregisterTraceListener(&listener);
    neb_delete_mutex(g_inherited);
    EXPECT_EQ("", failure);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ForkThreadTrace,
    ::testing::Values(TraceCase{"WritesATraceLine", [] { nebTrace(0, L"ForkTest", L"a line of the child"); }},
                      TraceCase{"WaitsOnAnInheritedNamedMutex",
                                [] {
                                    if (neb_wait_for_mutex(g_inherited, 0)) platformtest::EndChild(2);
                                }}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
