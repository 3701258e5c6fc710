// OS wrappers: memory, atomics, clocks, numbers and the COM, network and power contracts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "platform/os.h"

namespace {

// ---- memory ----------------------------------------------------------------------------------

TEST(OsMemory, AlignedAllocationHonoursPowerOfTwoAlignments) {
    // The size of 100 is not a multiple of 8, 16, 64 or 4096, so the allocator has to accept sizes
    // that are unrelated to the alignment.
    for (uint32_t alignment : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        SCOPED_TRACE(alignment);
        void* p = neb_aligned_alloc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        // Writing all 100 bytes lets a memory checker catch a block that lost room to the
        // alignment.
        std::memset(p, 0xAB, 100);
        neb_aligned_free(p);
    }
    // 48 is divisible by 16 but has two bits set: 48 & 47 is 32, not 0, so the request is refused
    // with null rather than rounded.
    EXPECT_EQ(neb_aligned_alloc(100, 48), nullptr);  // not a power of two
}

TEST(OsMemory, VirtualPagesAreZeroFilledAndFreedByPointerAlone) {
    // The sizes straddle a 4096-byte boundary: one byte, exactly 4096, one byte more, and 3145733
    // bytes. Checking the first and last byte shows that the whole request is backed by zeros,
    // also where it ends just past a boundary.
    for (uint32_t size : {1u, 4096u, 4097u, 3u * 1024u * 1024u + 5u}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<unsigned char*>(neb_virtual_alloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        std::memset(p, 0x5A, size);  // the whole size is writable
        // The call gets no size, so whatever the release needs must be found from the pointer.
        // Nonzero means success.
        EXPECT_NE(neb_virtual_free(p), 0);
    }
    // An empty request gives null, and freeing null reports failure (0) instead of crashing, so a
    // caller may pass a failed result on.
    EXPECT_EQ(neb_virtual_alloc(0), nullptr);
    EXPECT_EQ(neb_virtual_free(nullptr), 0);
}

TEST(OsMemory, HeapAllocationRoundTrip) {
    void* p = neb_alloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 64);
    neb_free(p);
    // Unlike neb_virtual_free, this call has no result to check; it only has to return.
    neb_free(nullptr);
}

// ---- atomics ---------------------------------------------------------------------------------

TEST(OsAtomics, ReturnNewValueAndCountExactlyAcrossThreads) {
    int32_t value = 0;
    // The steps 0 to 1, 1 to 0 and 0 to -1 must return 1, 0 and -1. Returning the old values would
    // give 0, 1 and 0 instead.
    EXPECT_EQ(neb_atomic_inc(&value), 1);
    EXPECT_EQ(neb_atomic_dec(&value), 0);
    EXPECT_EQ(neb_atomic_dec(&value), -1);
    EXPECT_EQ(neb_atomic_inc(nullptr), 0);

    // The checks above leave -1 behind, which would shift the threaded total by one.
    value = 0;
    constexpr int kThreads = 4;
    constexpr int kSteps = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&value, t] {
            for (int i = 0; i < kSteps; ++i) {
                // Odd threads go up twice and down once, so every step of either kind adds a net
                // 1. The total is 4 * 20000 = 80000 for any interleaving, and a single lost update
                // of either operation changes it.
                if (t % 2 == 0) {
                    neb_atomic_inc(&value);
                } else {
                    neb_atomic_inc(&value);
                    neb_atomic_inc(&value);
                    neb_atomic_dec(&value);
                }
            }
        });
    }
    // The join has to come before the plain read below: it ends the concurrent access and makes
    // the threads' writes visible here.
    for (auto& t : threads) t.join();
    EXPECT_EQ(value, kThreads * kSteps);
}

// ---- clocks ----------------------------------------------------------------------------------

TEST(OsClock, HighPrecisionClockCountsHundredNanosecondUnits) {
    // This is read before t0, so t0 can be compared with it as a lower bound on the same clock.
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t t0 = neb_high_precision_clock();
    neb_sleep(50);
    const int64_t t1 = neb_high_precision_clock();
    // One millisecond is 10000 units of 100 ns, so 50 ms are 500000 units.
    EXPECT_GE(t1 - t0, 50 * 10000);        // at least the 50 ms slept
    EXPECT_LT(t1 - t0, 10LL * 10000000);   // generous: well under 10 s
    // For example, 12 s and 345678 ns become 120000000 + 3456 = 120003456 units. This ties the
    // clock's origin, not just its rate, to CLOCK_MONOTONIC.
    const int64_t expected = before.tv_sec * 10000000LL + before.tv_nsec / 100;
    EXPECT_GE(t0, expected);
    EXPECT_LT(t0 - expected, 10LL * 10000000);
}

TEST(OsClock, TickClockIsSecondsOfTheWrappingMillisecondCount) {
    // The finer clock is read first, so the tick count taken after it should be the later of the
    // two.
    const int64_t hp = neb_high_precision_clock();
    const double seconds = neb_clock();
    // ticks / 1000.0 * 1000.0 may be one rounding step off a whole number, never more.
    EXPECT_NEAR(seconds * 1000.0, std::floor(seconds * 1000.0 + 0.5), 1e-6) << "whole milliseconds";
    // Adding 0.5 recovers the whole count when the product lands slightly low: 1233.9999999 gives
    // 1234, where plain truncation would give 1233.
    const uint32_t ticks = static_cast<uint32_t>(seconds * 1000.0 + 0.5);
    // The cast wraps the milliseconds at 2^32, about 49.7 days, as the tick count does.
    const uint32_t fromHp = static_cast<uint32_t>(hp / 10000);
    // Unsigned subtraction stays right across the wrap: ticks 4 minus 4294967290 gives 10. The
    // bound allows 10 seconds between the two reads.
    EXPECT_LT(static_cast<uint32_t>(ticks - fromHp), 10000u);
}

TEST(OsClock, WallClockPacksSecondsAndMilliseconds) {
    // The two time() reads bracket both calls under test, so their results can be checked without
    // knowing the exact moment.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const uint64_t packed = get_time_in_seconds_with_fraction();
    const int64_t utc = neb_get_current_utc_time();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    // The low 32 bits hold milliseconds and the high 32 bits seconds: 5 s and 250 ms would be (5
    // << 32) | 250.
    EXPECT_LT(packed & 0xFFFFFFFFu, 1000u);
    // time() reads a coarse clock that may trail the precise one across a second boundary.
    const int64_t seconds = static_cast<int64_t>(packed >> 32);
    // The reference is cut to 32 bits as well, because the packed form has no more room for the
    // seconds.
    EXPECT_GE(seconds, static_cast<int64_t>(static_cast<uint32_t>(before)) - 1);
    EXPECT_LE(seconds, static_cast<int64_t>(static_cast<uint32_t>(after)) + 1);
    // The UTC time gets no second of slack: it must lie between the two reads.
    EXPECT_GE(utc, before);
    EXPECT_LE(utc, after);
}

TEST(OsClock, SleepZeroReturns) {
    neb_sleep(0);
    SUCCEED();
}

// ---- numbers ---------------------------------------------------------------------------------

TEST(OsNumbers, NanAndInfinityTests) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both infinities must give exactly 1, without a sign in the result. -1e308, near the finite
    // limit, and the subnormal 1e-320 must count as ordinary numbers.
    struct Row {
        double value;
        int32_t isnan;
        int32_t isinf;
    } rows[] = {{nan, 1, 0}, {inf, 0, 1}, {-inf, 0, 1}, {0.0, 0, 0}, {-1e308, 0, 0}, {1e-320, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(neb_isnan(r.value), r.isnan);
        EXPECT_EQ(neb_isinf(r.value), r.isinf);
    }
}

TEST(OsNumbers, DoubleToFraction) {
    struct Row {
        double value;
        // Bounds the numerator as well as the denominator. 29.97 with a bound of 1001 settles for
        // 989/33, about 29.9697, because 2997/100 would need too large a numerator.
        int32_t maximum;
        int32_t numerator;
        int32_t denominator;
        // 1 only when the fraction equals the double itself. 30000.0 / 1001.0 finds its own
        // 30000/1001 and still gives 0, since the division was rounded.
        int32_t exact;
    } rows[] = {
        {0.5, 100, 1, 2, 1},
        {29.97, 1001, 989, 33, 0},
        {3.14159, 1000, 355, 113, 0},
        {0.1, 10, 1, 10, 0},  // 0.1 has no exact double form
        {-0.25, 10, -1, 4, 1},
        {0.0, 10, 0, 1, 1},
        {30000.0 / 1001.0, 100000, 30000, 1001, 0},
        {25.0, 1000, 25, 1, 1},
        {-7.5, 3, -3, 1, 0},  // bounded numerator
        {1e30, 1000, 1000, 1, 0},  // far above the bound: the bound over 1
        {-1e30, 1000, -1000, 1, 0},
        // Just below 2^62, where the logarithm rounds up to 62.
        {std::nextafter(4611686018427387904.0, 0.0), 1000, 1000, 1, 0},
        {-std::nextafter(4611686018427387904.0, 0.0), 1000, -1000, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " max " << r.maximum);
        // No row expects 77, so an output that was never written shows up.
        int32_t num = 77;
        int32_t den = 77;
        EXPECT_EQ(neb_double2fraction(r.value, r.maximum, &num, &den), r.exact);
        EXPECT_EQ(num, r.numerator);
        EXPECT_EQ(den, r.denominator);
    }
}

// No fraction keeps its denominator below 1: such a bound is refused for every finite value,
// including the magnitudes from 2^62 up, which would otherwise give the negated bound.
TEST(OsNumbers, DoubleToFractionRefusesABoundBelowOne) {
    constexpr double kTwoPow62 = 4611686018427387904.0;
    for (int32_t maximum : {0, -1, std::numeric_limits<int32_t>::min()}) {
        for (double value : {kTwoPow62, -kTwoPow62, 0.5, 0.0}) {
            SCOPED_TRACE(testing::Message() << value << " max " << maximum);
            int32_t num = 77;
            int32_t den = 77;
            // A return of 0 also means "inexact" in the table above. Only the outputs tell the two
            // apart: a refusal writes 0/0, while an approximation has a denominator of at least 1.
            EXPECT_EQ(neb_double2fraction(value, maximum, &num, &den), 0);
            EXPECT_EQ(num, 0);
            EXPECT_EQ(den, 0);
        }
    }
}

TEST(OsNumbers, DoubleToFractionOfNanAndInfinities) {
    int32_t num = 5;
    int32_t den = 5;
    EXPECT_EQ(neb_double2fraction(std::nan(""), 100, &num, &den), 1);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(den, 0);
    // The expected numerator goes from 0 to -1 to 1 over these calls, so a value left from the
    // call before cannot pass. The zero denominator marks all three results as not being finite
    // fractions.
    EXPECT_NE(neb_double2fraction(-std::numeric_limits<double>::infinity(), 100, &num, &den), 0);
    EXPECT_EQ(num, -1);
    EXPECT_EQ(den, 0);
    EXPECT_NE(neb_double2fraction(std::numeric_limits<double>::infinity(), 100, &num, &den), 0);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(den, 0);
    // 0.5 with this bound is exact and would return 1, so the 0 comes from the null output.
    EXPECT_EQ(neb_double2fraction(0.5, 100, nullptr, &den), 0);
    EXPECT_EQ(neb_double2fraction(0.5, 100, &num, nullptr), 0);
}

// ---- diagnostics, COM, network, power --------------------------------------------------------

TEST(OsSystem, DebugTraceHandsTextOnUnchanged) {
    // The capture has to exist before the first trace. Three calls must leave two lines: null is
    // dropped, and embedded or trailing line ends are kept.
    platformtest::DebugOutputCapture output;
    neb_debug_trace(L"no line end");
    neb_debug_trace(L"\n+++ counters=1\n\n");
    neb_debug_trace(nullptr);
    const std::vector<std::wstring>& lines = output.lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"no line end");
    EXPECT_EQ(lines[1], L"\n+++ counters=1\n\n");
}

TEST(OsSystem, ComInitialisationSucceedsAgainOnTheSameThread) {
    EXPECT_TRUE(neb_init_com());
    EXPECT_TRUE(neb_init_com());
    neb_terminate_com();
    neb_terminate_com();
    neb_terminate_com();  // one too many does no harm
    // This thread has made no initialisation of its own, so it starts from nothing and balances
    // its one call before it ends.
    std::thread other([] {
        EXPECT_TRUE(neb_init_com());
        neb_terminate_com();
    });
    other.join();
}

TEST(OsSystem, NetworkCleanUpWithoutStartUpReportsNotInitialised) {
    // This needs a process in which the network has not been started yet. 10093 is the Winsock
    // code WSANOTINITIALISED.
    EXPECT_EQ(neb_terminate_network(), -1);
    EXPECT_EQ(neb_get_network_error(), 10093);
    ASSERT_TRUE(neb_init_network());
    // A successful start clears the error left by the failed clean-up.
    EXPECT_EQ(neb_get_network_error(), 0);
    // Starts are counted: two of them take two clean-ups, and the third clean-up fails as the
    // first call of the test did.
    EXPECT_TRUE(neb_init_network());
    EXPECT_EQ(neb_terminate_network(), 0);
    EXPECT_EQ(neb_terminate_network(), 0);
    EXPECT_EQ(neb_terminate_network(), -1);
}

TEST(OsSystem, PreventSystemSleepReturnsThePreviousState) {
    const uint32_t kContinuous = 0x80000000u;
    // Each of the three calls must return the bare flag, whichever way the switch was set by the
    // call before.
    EXPECT_EQ(neb_prevent_system_sleep(true), kContinuous);
    EXPECT_EQ(neb_prevent_system_sleep(false), kContinuous);
    EXPECT_EQ(neb_prevent_system_sleep(true), kContinuous);
}

}  // namespace
