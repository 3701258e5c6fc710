// The border-detection reference against values worked out by hand.
#include "border_reference.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using neb_test::MeRefPlane;

TEST(BorderReferenceTest, VarianceAndMeanFormulas) {
    struct Case {
        const char* name;
        uint32_t s, q, size, variance, mean;
    };
    const Case cases[] = {
        {"sixteen samples of 10", 160, 1600, 16, 0, 10},
        {"sixteen samples alternating 0 and 20", 160, 3200, 16, 100, 10},
        // A width of 20 sums 16 samples but divides by 20.
        {"sixteen of 10 over a width of 20", 160, 1600, 20, 16, 8},
        // 4097 squared is 16785409, 16785408 in single precision; divided by 17 that is
        // 987376 rather than 987377, so the variance is 100 rather than 99.
        {"the square in single precision", 4097, 987368 + 17 * 100, 17, 100, 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(neb_test::RefBorderVariance(c.s, c.q, c.size), c.variance);
        EXPECT_EQ(neb_test::RefBorderMean(c.s, c.size), c.mean);
    }
}

TEST(BorderReferenceTest, RowsSumWholeTexelsAndColumnsReachIntoThePadding) {
    // 20 x 2: row 0 all 10 with 50 in columns 16..19 (past the last whole texel), row 1 all 0.
    MeRefPlane plane(20, 2);
    for (int32_t x = 0; x < 20; ++x) plane.At(x, 0) = x < 16 ? 10 : 50;
    plane.At(25, 1) = 8;  // row padding, inside the second 16-byte group
    const std::vector<uint32_t> rows = neb_test::RefBorderRowProc(plane);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows, (std::vector<uint32_t>{16, 0, 8, 0, 1600, 0, 160, 0}));
    const std::vector<uint32_t> columns = neb_test::RefBorderColProc(plane);
    ASSERT_EQ(columns.size(), 64u);
    // Column 0: samples 10 and 0 over 2 rows: variance (1 + 100 - 50) / 2 = 25, mean 5.
    EXPECT_EQ(columns[0], 25u);
    EXPECT_EQ(columns[32], 5u);
    // Column 16: 50 and 0: (1 + 2500 - 1250) / 2 = 625, mean 25.
    EXPECT_EQ(columns[16], 625u);
    EXPECT_EQ(columns[48], 25u);
    // Column 25 is padding: 0 and 8.
    EXPECT_EQ(columns[25], 16u);
    EXPECT_EQ(columns[57], 4u);
}

TEST(BorderReferenceTest, StatScanFlagsContentAndEdgesInEachHalfsDirection) {
    struct Case {
        const char* name;
        std::vector<uint32_t> variance, mean;
        std::vector<uint8_t> flags;
    };
    const std::vector<Case> cases = {
        // Words 0 and 1 look forward: entries 4 and 5 see the step to 100 at 6.
        {"dark to bright, forward half",
         std::vector<uint32_t>(16, 0),
         {16, 16, 16, 16, 16, 16, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
         {0, 0, 0, 0, 4, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Words 2 and 3 look backward: entries 10 and 11 see the texture ending at 9.
        {"textured to flat, backward half",
         {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0},
         std::vector<uint32_t>(16, 20),
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6, 4, 0, 0, 0, 0}},
        // A step of exactly the delta is no edge; of one more it is.
        {"deltas are strict",
         std::vector<uint32_t>(16, 0),
         {10, 26, 10, 27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Six entries: no forward word; entry 0 has no neighbour, 1 only one; a bright 0 is an
        // edge for 1 and 2.
        {"short, every word backward",
         std::vector<uint32_t>(6, 0),
         {100, 0, 0, 0, 0, 0},
         {1, 2, 4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> din = c.variance;
        din.insert(din.end(), c.mean.begin(), c.mean.end());
        const int32_t size = static_cast<int32_t>(c.variance.size());
        const std::vector<uint32_t> flags = neb_test::RefBorderStatScan(din, size);
        ASSERT_EQ(flags.size(), static_cast<size_t>((size + 3) / 4));
        for (int32_t e = 0; e < size; ++e) EXPECT_EQ(neb_test::RefBorderFlag(flags, e), c.flags[e]) << "entry " << e;
        // Entries past the size in the last word are 0.
        for (int32_t e = size; e < 4 * static_cast<int32_t>(flags.size()); ++e)
            EXPECT_EQ(neb_test::RefBorderFlag(flags, e), 0) << "entry " << e;
    }
}

}  // namespace
