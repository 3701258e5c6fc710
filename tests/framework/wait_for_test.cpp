// The tests' waits take their bound from the time limit CTest gives the running test, in
// NEB_TEST_TIMEOUT_SECONDS, so that a test given longer waits longer and still stops in time to
// say what it waited for; without that limit, from the build's default.
#include <gtest/gtest.h>

#include <chrono>

#include "program_cache_test_helpers.h"
#include "wait_for.h"

namespace {

using std::chrono::seconds;

TEST(TestWaits, TheTestsOwnLimitBoundsItsWaits) {
    // What the process read as it started is what its environment says.
    EXPECT_EQ(neb_test::kTestTimeLimit, neb_test::detail::ReadTestTimeLimit());
    EXPECT_EQ(neb_test::kSlowAnswerLimit, neb_test::kTestTimeLimit / 3);
    EXPECT_EQ(std::chrono::milliseconds(neb_test::kSlowAnswerLimitMs), neb_test::kSlowAnswerLimit);
    const cachetest::ScopedEnvironment limit("NEB_TEST_TIMEOUT_SECONDS", "600");
    EXPECT_EQ(neb_test::detail::ReadTestTimeLimit(), seconds(600));
}

TEST(TestWaits, WithoutAUsableLimitTheBuildsDefault) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "soon", "0", "-600", "600s"}) {
        SCOPED_TRACE(value ? value : "unset");
        const cachetest::ScopedEnvironment limit("NEB_TEST_TIMEOUT_SECONDS", value);
        EXPECT_EQ(neb_test::detail::ReadTestTimeLimit(), seconds(NEB_TEST_TIMEOUT_SECONDS));
    }
}

}  // namespace
