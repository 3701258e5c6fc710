// The CPU reference of the high-quality scaler.
#include "hq_reference.h"

#include <cmath>

namespace neb_test {

namespace {

// The test is half-open: a centre on the left or top edge counts and one on the right or bottom
// edge does not, so rectangles that share an edge never both take a pixel. A rectangle from 0 to 8
// takes pixels 0 to 7.
bool CentreInside(int32_t x, int32_t y, const neb::NEBFloatRect& rect) {
    const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
    return cx >= rect.GetLeft() && cx < rect.GetRight() && cy >= rect.GetTop() && cy < rect.GetBottom();
}

// Calls `pixel(x, y, sourceX, sourceY)` for each destination pixel inside the rectangle, with
// its centre's continuous source position.
template <class Pixel>
void ForEachMapped(const RefPlane& src, const neb::NEBFloatRect& srcRect, const RefPlane& dst,
                   const neb::NEBFloatRect& dstRect, int32_t rotation, Pixel pixel) {
    // The transform gets pointers to copies, so the caller's rectangles stay unchanged and the
    // inside test below still uses dstRect as given.
    neb::NEBFloatRect s = srcRect, d = dstRect;
    float origin[2], m[2][2];
    neb::SetupTextureTransform(src.width, src.height, dst.width, dst.height, &s, &d, rotation, origin, m);
    for (int32_t y = 0; y < dst.height; ++y) {
        for (int32_t x = 0; x < dst.width; ++x) {
            if (!CentreInside(x, y, dstRect)) continue;
            const float xn = (x + 0.5f) / dst.width, yn = (y + 0.5f) / dst.height;
            const float u = origin[0] + m[0][0] * xn + m[0][1] * yn;
            const float v = origin[1] + m[1][0] * xn + m[1][1] * yn;
            pixel(x, y, u * src.width, v * src.height);
        }
    }
}

// The texel whose taps start the filter and the nearest phase at a continuous position.
int32_t FirstTap(float position, int32_t* phase) {
    const float t = position - 0.5f;
    const float base = std::floor(t);
    // Tap 2 belongs on the texel at base, so the six taps start two texels earlier: position 3.5
    // gives t = 3, first = 1 and phase 0.
    int32_t first = static_cast<int32_t>(base) - 2;
    *phase = static_cast<int32_t>((t - base) * 64.0f + 0.5f);
    // A fraction of 127/128 or more rounds up to 64, one past the last phase: position 4.496 has t
    // = 3.996 and becomes phase 0 with first = 2.
    if (*phase == 64) {
        *phase = 0;
        ++first;
    }
    return first;
}

}  // namespace

float SampleHQ(const RefPlane& plane, float x, float y, int32_t channel, const RefHQFilters& filters) {
    int32_t px, py;
    const int32_t ix = FirstTap(x, &px), iy = FirstTap(y, &py);
    float sum = 0.0f;
    for (int32_t ty = 0; ty < 6; ++ty) {
        float row = 0.0f;
        // The horizontal sum is formed first for each of the six rows; another order of the float
        // additions could round differently and shift a result by one code.
        for (int32_t tx = 0; tx < 6; ++tx) row += filters.h[px * 6 + tx] * plane.Clamped(ix + tx, iy + ty, channel);
        sum += filters.v[py * 6 + ty] * row;
    }
    return sum;
}

RefHQFilters RefHQFiltersFromPlane(const float* plane) {
    RefHQFilters filters{std::vector<float>(64 * 6), std::vector<float>(64 * 6)};
    for (int32_t p = 0; p < 64; ++p) {
        for (int32_t t = 0; t < 6; ++t) {
            // An image row holds 64 texels of 4 floats, so taps 4 and 5 lie 256 floats after tap 0
            // and tap 1 of the same phase. Phase 10, tap 5 is at 256 + 40 + 1 = 297, and for the
            // vertical filter at 809.
            const int32_t at = t < 4 ? 4 * p + t : 256 + 4 * p + (t - 4);
            filters.h[p * 6 + t] = plane[at];
            filters.v[p * 6 + t] = plane[512 + at];
        }
    }
    return filters;
}

void RefHQFilter(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                 const neb::NEBFloatRect& dstRect, int32_t rotation, const RefHQFilters& filters) {
    ForEachMapped(src, srcRect, dst, dstRect, rotation, [&](int32_t x, int32_t y, float sx, float sy) {
        // Pixels whose centre is outside the destination rectangle are not visited and keep their
        // old value.
        for (int32_t c = 0; c < dst.channels; ++c)
            dst.At(x, y, c) = RoundCode(SampleHQ(src, sx, sy, c, filters));
    });
}

void RefHQBoost(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                const neb::NEBFloatRect& dstRect, float boostH, float boostV) {
    ForEachMapped(src, srcRect, dst, dstRect, 0, [&](int32_t x, int32_t y, float sx, float sy) {
        const int32_t ix = static_cast<int32_t>(std::floor(sx)), iy = static_cast<int32_t>(std::floor(sy));
        const float c = src.Clamped(ix, iy, 0);
        const float across = 2.0f * c - src.Clamped(ix - 1, iy, 0) - src.Clamped(ix + 1, iy, 0);
        const float down = 2.0f * c - src.Clamped(ix, iy - 1, 0) - src.Clamped(ix, iy + 1, 0);
        dst.At(x, y) = RoundCode(c + boostH * across + boostV * down);
    });
}

void RefHQScale(const RefNV12& src, const neb::NEBFloatRect& srcRect, RefNV12& dst, const neb::NEBFloatRect& dstRect,
                int32_t rotation, const float* mainPlane, const float* prePlane, const neb::NEBFloatRect& preRect,
                float boostH, float boostV) {
    auto half = [](neb::NEBFloatRect rect) {
        rect.Scale(0.5f, 0.5f);
        return rect;
    };
    const RefNV12* from = &src;
    neb::NEBFloatRect fromRect = srcRect;
    // Declared outside the branch because from may point to it until the main passes are done.
    RefNV12 pre;
    if (prePlane) {
        const RefHQFilters filters = RefHQFiltersFromPlane(prePlane);
        pre = RefNV12(static_cast<int32_t>(preRect.GetWidth()), static_cast<int32_t>(preRect.GetHeight()));
        RefHQFilter(src.y, srcRect, pre.y, preRect, 0, filters);
        RefHQFilter(src.uv, half(srcRect), pre.uv, half(preRect), 0, filters);
        from = &pre;
        fromRect = preRect;
    }
    const RefHQFilters filters = RefHQFiltersFromPlane(mainPlane);
    // The intermediate luma sits at the origin with the destination rectangle's size, and only the
    // boost moves it to its place in dst.y. The boost takes no rotation because the luma pass has
    // already turned the picture.
    const neb::NEBFloatRect lumaRect(dstRect.GetWidth(), dstRect.GetHeight());
    RefPlane luma(static_cast<int32_t>(lumaRect.GetWidth()), static_cast<int32_t>(lumaRect.GetHeight()), 1);
    RefHQFilter(from->y, fromRect, luma, lumaRect, rotation, filters);
    RefHQFilter(from->uv, half(fromRect), dst.uv, half(dstRect), rotation, filters);
    RefHQBoost(luma, lumaRect, dst.y, dstRect, boostH, boostV);
}

}  // namespace neb_test
