// The banding removal's dithering table: its given ends and the form of every value.
#include <gtest/gtest.h>

#include <cmath>

#include "FalseContours/fcdithering.h"

namespace {

TEST(FcDithering, TableHasItsEndsAndForm) {
    const float first[8] = {-0.499f, 0.064f, -0.307f, 0.309f, 0.085f, -0.020f, -0.150f, 0.396f};
    const float last[8] = {0.085f, -0.149f, -0.005f, -0.420f, 0.241f, 0.112f, 0.120f, 0.191f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(neb::kFCDitheringTable[i], first[i]) << i;
        EXPECT_EQ(neb::kFCDitheringTable[248 + i], last[i]) << i;
    }
    double sum = 0.0;
    for (size_t i = 0; i < neb::kFCDitheringTableSize; ++i) {
        const float value = neb::kFCDitheringTable[i];
        const double thousandths = static_cast<double>(value) * 1000.0;
        EXPECT_NEAR(thousandths, std::round(thousandths), 1e-3) << i;
        EXPECT_GE(value, -0.499f) << i;
        EXPECT_LE(value, 0.5f) << i;
        sum += value;
    }
    EXPECT_LE(std::fabs(sum / neb::kFCDitheringTableSize), 0.001);
    // Spread over the range, not clustered: every tenth of it holds some values.
    int tenths[10] = {};
    for (size_t i = 0; i < neb::kFCDitheringTableSize; ++i)
        ++tenths[std::min(9, static_cast<int>((neb::kFCDitheringTable[i] + 0.5f) * 10.0f))];
    for (int t = 0; t < 10; ++t) EXPECT_GE(tenths[t], 10) << t;
}

}  // namespace
