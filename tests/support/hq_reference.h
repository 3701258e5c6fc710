#pragma once
// The CPU reference of the high-quality scaler, on top of the blit reference's conventions:
//   - a destination pixel centre goes through the texture transform to a continuous source
//     position; with i the texel left of it and f the fraction beyond that texel's centre, the
//     phase is the nearest, round(f × 64) (64 being phase 0 of texel i + 1), and tap t weighs
//     texel i - 2 + t, the horizontal filter along the source's x, the vertical along its y;
//     indices clamp to the picture (never into a plane's row padding); sums as written (row by
//     row), rounded to the nearest code;
//   - the filters come from a coefficient plane as the scaler fills it: 64 × 4 RGBA float texels,
//     image rows 0 and 1 the horizontal filter (taps 0-3 in x, y, z, w of row 0, taps 4 and 5 in
//     x, y of row 1), rows 2 and 3 the vertical one;
//   - the boost takes the texel at the position (floor) and adds, per direction, its strength
//     times the second difference across that direction: c + sH·(2c − l − r) + sV·(2c − u − d).
#include <cstdint>
#include <vector>

#include "blt_reference.h"

namespace neb_test {

// The two filters of a plane's 1024 floats, 64 rows of 6 taps each.
struct RefHQFilters {
    std::vector<float> h;
    std::vector<float> v;
};
RefHQFilters RefHQFiltersFromPlane(const float* plane);

// The filtered value at a continuous position, in code values.
float SampleHQ(const RefPlane& plane, float x, float y, int32_t channel, const RefHQFilters& filters);
// One filter pass of a plane (rectangles in that plane's pixels: a chroma pass halves them).
void RefHQFilter(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                 const neb::NEBFloatRect& dstRect, int32_t rotation, const RefHQFilters& filters);
// The boost pass of a luma plane.
void RefHQBoost(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                const neb::NEBFloatRect& dstRect, float boostH, float boostV);

// The whole scaler: an optional pre-pass (with its plane and rectangle), the main luma and chroma
// passes into a luma picture of the destination rectangle's size and the destination's chroma,
// then the boost into the destination's luma. `pre` is null without a pre-pass.
void RefHQScale(const RefNV12& src, const neb::NEBFloatRect& srcRect, RefNV12& dst, const neb::NEBFloatRect& dstRect,
                int32_t rotation, const float* mainPlane, const float* prePlane, const neb::NEBFloatRect& preRect,
                float boostH, float boostV);

}  // namespace neb_test
