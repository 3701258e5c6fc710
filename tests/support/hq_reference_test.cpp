// The high-quality scaler's reference on tiny planes worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "hq_reference.h"

namespace {

using neb::NEBFloatRect;
using neb_test::RefPlane;

// A plane whose two filters are, at every phase, the given six taps.
std::vector<float> PlaneOf(const float taps[6]) {
    std::vector<float> plane(1024, -7.0f);
    for (int base : {0, 512}) {
        for (int p = 0; p < 64; ++p) {
            for (int t = 0; t < 4; ++t) plane[base + 4 * p + t] = taps[t];
            plane[base + 256 + 4 * p] = taps[4];
            plane[base + 256 + 4 * p + 1] = taps[5];
        }
    }
    return plane;
}

TEST(HQReference, FiltersReadTheLayoutOfThePlane) {
    std::vector<float> plane(1024);
    for (int i = 0; i < 1024; ++i) plane[i] = static_cast<float>(i);
    const neb_test::RefHQFilters filters = neb_test::RefHQFiltersFromPlane(plane.data());
    // Phase 3: taps 0-3 from texel 3 of row 0, taps 4 and 5 from x, y of texel 3 of row 1.
    EXPECT_EQ(std::vector<float>(filters.h.begin() + 18, filters.h.begin() + 24),
              (std::vector<float>{12, 13, 14, 15, 268, 269}));
    EXPECT_EQ(filters.v[18], 524.0f);
    EXPECT_EQ(filters.v[23], 781.0f);
}

TEST(HQReference, TapTwoIsTheTexelLeftOfTheSample) {
    RefPlane src(8, 1, 1);
    src.data = {0, 10, 20, 30, 40, 50, 60, 70};
    const float centre[6] = {0, 0, 1, 0, 0, 0}, next[6] = {0, 0, 0, 1, 0, 0};
    RefPlane dst(8, 1, 1, 7);
    neb_test::RefHQFilter(src, NEBFloatRect(8, 1), dst, NEBFloatRect(8, 1), 0,
                          neb_test::RefHQFiltersFromPlane(PlaneOf(centre).data()));
    EXPECT_EQ(dst.data, src.data);
    neb_test::RefHQFilter(src, NEBFloatRect(8, 1), dst, NEBFloatRect(8, 1), 0,
                          neb_test::RefHQFiltersFromPlane(PlaneOf(next).data()));
    EXPECT_EQ(dst.data, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 70}));
}

TEST(HQReference, BoostAddsTheSecondDifferences) {
    RefPlane src(3, 3, 1, 100);
    src.At(1, 1) = 120;
    RefPlane dst(3, 3, 1, 7);
    neb_test::RefHQBoost(src, NEBFloatRect(3, 3), dst, NEBFloatRect(3, 3), 0.25f, 0.1f);
    // Centre: 120 + 0.25·40 + 0.1·40; its left neighbour: 100 + 0.25·(200 − 100 − 120) + 0.
    EXPECT_EQ(dst.At(1, 1), 134);
    EXPECT_EQ(dst.At(0, 1), 95);
    EXPECT_EQ(dst.At(1, 0), 98);
    EXPECT_EQ(dst.At(0, 0), 100);
}

}  // namespace
