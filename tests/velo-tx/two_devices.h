#pragma once
// Cases that need two GPUs of the vendor's platform. The runtime reads its device list once per
// process, before any OpenCL call, and a test program that runs whole has opened it long before:
// such a case runs its body in a process of its own, a child that runs this program again for
// that one case (a death test in the "threadsafe" style), where the list is set first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velotest {

template <class Fixture>
class WithTwoDevices : public Fixture {
protected:
    static void SetUpTestSuite() {
        if (const char* found = getenv("POCL_DEVICES")) s_previous = found;
        setenv("POCL_DEVICES", "pthread basic", 1);
    }
    static void TearDownTestSuite() {
        if (s_previous) {
            setenv("POCL_DEVICES", s_previous->c_str(), 1);
        } else {
            unsetenv("POCL_DEVICES");
        }
        s_previous.reset();
    }
    // Runs `body` in the child; the child's failures come back as its exit code and its output.
    template <class Body>
    static void InOwnProcess(Body body) {
        const std::string style = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                body();
                std::exit(testing::Test::HasFailure() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
        GTEST_FLAG_SET(death_test_style, style);
    }

private:
    static inline std::optional<std::string> s_previous;
};

}  // namespace velotest
