#pragma once
// Waiting in tests for something another thread or the code under test brings about: bounded by
// time, never by a number of calls, since how many calls fit before the answer depends on how
// fast the machine is at that moment.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace neb_test {

namespace detail {

// NEB_TEST_TIMEOUT_SECONDS from the environment, which CTest sets to the time limit it gives the
// test (cmake/NebTestLimit.cmake); the build's default limit, the definition of the same name,
// when it is absent or no positive number: a test program run by hand, say.
inline std::chrono::seconds ReadTestTimeLimit() {
    if (const char* text = std::getenv("NEB_TEST_TIMEOUT_SECONDS")) {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(NEB_TEST_TIMEOUT_SECONDS);
}

}  // namespace detail

// The running test's time limit: a test given longer than the build's default, a fixture that
// compiles every kernel program say, waits longer too. Read once, before main, so that no test
// thread reads the environment while another changes it.
inline const std::chrono::seconds kTestTimeLimit = detail::ReadTestTimeLimit();

// How long a test waits for an answer that a first slow run may hold up: the OpenCL runtime
// compiles a kernel on its first use when its cache is empty, which takes tens of seconds in an
// instrumented process on two loaded cores. The bound is there to end a hang, not to measure
// speed: a third of the test's time limit, so that a test that waits in vain still says what it
// waited for before it is stopped. Where the tests of a suite run one after the other in one
// process, each has a test's limit, not the suite's.
inline const std::chrono::seconds kSlowAnswerLimit = kTestTimeLimit / 3;

// kSlowAnswerLimit in milliseconds, for the waits of the platform core's objects, which take
// their time-out so: a wait that must succeed, for another thread or process to get there.
inline const uint32_t kSlowAnswerLimitMs =
    static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kSlowAnswerLimit).count());

// Calls `done` until it holds or `limit` has passed, resting `pause` after each call that did not
// bring the answer, so that a call that answers at once does not keep a core busy. True when
// `done` held. Without a limit of its own, the wait is bounded as a slow answer is: how soon even
// a quick answer comes depends on how loaded the machine is.
template <class Done>
bool WaitFor(Done&& done, std::chrono::steady_clock::duration limit = kSlowAnswerLimit,
             std::chrono::steady_clock::duration pause = std::chrono::microseconds(200)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// WaitFor with kSlowAnswerLimit, for the answer of code that may have to compile or otherwise
// start up first. `attempt` is one call of the code under test; it says whether the answer came.
template <class Attempt>
bool WaitForAnswer(Attempt&& attempt) {
    return WaitFor(attempt, kSlowAnswerLimit, std::chrono::milliseconds(1));
}

}  // namespace neb_test
