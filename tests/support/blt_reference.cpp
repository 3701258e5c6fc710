// The CPU reference of the blit.
#include "blt_reference.h"

#include <algorithm>
#include <cmath>

#include "BLT/bltcolormatrices.h"

namespace neb_test {

namespace {

// The test is half-open: a centre on the left or top edge counts, one on the right or bottom edge
// does not, so two rectangles that share an edge never both write a pixel. A rectangle from 1 to 3
// takes columns 1 and 2.
bool CentreInside(int32_t x, int32_t y, const neb::NEBFloatRect& rect) {
    const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
    return cx >= rect.GetLeft() && cx < rect.GetRight() && cy >= rect.GetTop() && cy < rect.GetBottom();
}

// The texel index left of (or at) a continuous position and the fraction beyond its centre.
void Split(float position, int32_t* index, float* fraction) {
    const float t = position - 0.5f;
    // The floor matters left of the first texel centre: position 0.25 gives t = -0.25, index -1
    // and fraction 0.75. A plain cast would give index 0 and a negative fraction.
    const float base = std::floor(t);
    *index = static_cast<int32_t>(base);
    *fraction = t - base;
}

// The matrix is three rows of four; the fourth column is an offset added as it stands, so it must
// be in the same 0 to 1 scale as the inputs.
std::array<float, 3> Apply(const float m[12], float x0, float x1, float x2) {
    std::array<float, 3> out;
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * x0 + m[4 * r + 1] * x1 + m[4 * r + 2] * x2 + m[4 * r + 3];
    return out;
}

}  // namespace

// Only x and y are clamped; the channel must exist and the plane must hold at least one pixel.
float RefPlane::Clamped(int32_t x, int32_t y, int32_t c) const {
    return At(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), c);
}

float SampleBilinear(const RefPlane& plane, float x, float y, int32_t channel) {
    int32_t ix, iy;
    float fx, fy;
    Split(x, &ix, &fx);
    Split(y, &iy, &fy);
    // Over the row {0, 100}, x = 0.75 gives index 0 and fraction 0.25, hence 25. In a plane one
    // row high, both rows clamp to the same one and the vertical blend changes nothing.
    const float top = plane.Clamped(ix, iy, channel) * (1 - fx) + plane.Clamped(ix + 1, iy, channel) * fx;
    const float bottom = plane.Clamped(ix, iy + 1, channel) * (1 - fx) + plane.Clamped(ix + 1, iy + 1, channel) * fx;
    return top * (1 - fy) + bottom * fy;
}

float SampleTaps(const RefPlane& plane, float x, float y, int32_t channel, const float* rowsH, const float* rowsV,
                 int32_t taps, int32_t phases) {
    int32_t ix, iy;
    float fx, fy;
    Split(x, &ix, &fx);
    Split(y, &iy, &fy);
    // For a position just left of a texel centre, t - floor(t) can round up to exactly 1.0.
    // Without the limit the phase would then equal `phases` and select a row past the table's end.
    const int32_t px = std::min(static_cast<int32_t>(fx * phases), phases - 1);
    const int32_t py = std::min(static_cast<int32_t>(fy * phases), phases - 1);
    // The number of taps left of the base texel: 4 taps cover ix - 1 to ix + 2, and 6 taps cover
    // ix - 2 to ix + 3.
    const int32_t first = taps / 2 - 1;
    float sum = 0.0f;
    for (int32_t ty = 0; ty < taps; ++ty) {
        float row = 0.0f;
        for (int32_t tx = 0; tx < taps; ++tx)
            row += rowsH[px * taps + tx] * plane.Clamped(ix - first + tx, iy - first + ty, channel);
        sum += rowsV[py * taps + ty] * row;
    }
    // Nothing is rounded between the two directions. Negative weights can take the sum below 0 or
    // above 255, so a caller that stores it goes through RoundCode.
    return sum;
}

void RefLinear(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst, const neb::NEBFloatRect& dstRect,
               int32_t rotation) {
    // The set-up gets copies by address, so the rectangle that CentreInside tests below stays the
    // caller's, in destination pixels.
    neb::NEBFloatRect s = srcRect, d = dstRect;
    float origin[2], m[2][2];
    neb::SetupTextureTransform(src.width, src.height, dst.width, dst.height, &s, &d, rotation, origin, m);
    for (int32_t y = 0; y < dst.height; ++y) {
        for (int32_t x = 0; x < dst.width; ++x) {
            if (!CentreInside(x, y, dstRect)) continue;
            // Positions are fractions of the whole plane on both sides of the matrix and become
            // source pixels only when sampled. From 2 pixels to 4, x = 0 gives 0.125, which is
            // source position 0.25.
            const float xn = (x + 0.5f) / dst.width, yn = (y + 0.5f) / dst.height;
            const float u = origin[0] + m[0][0] * xn + m[0][1] * yn;
            const float v = origin[1] + m[1][0] * xn + m[1][1] * yn;
            for (int32_t c = 0; c < dst.channels; ++c)
                dst.At(x, y, c) = RoundCode(SampleBilinear(src, u * src.width, v * src.height, c));
        }
    }
}

void RefTable(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst, const neb::NEBFloatRect& dstRect,
              const float* rowsH, const float* rowsV, int32_t taps, int32_t phases) {
    // Source pixels per destination pixel. An empty destination rectangle has no usable ratio, but
    // then no centre lies inside it and the ratio is never applied.
    const float rx = srcRect.GetWidth() / dstRect.GetWidth(), ry = srcRect.GetHeight() / dstRect.GetHeight();
    for (int32_t y = 0; y < dst.height; ++y) {
        for (int32_t x = 0; x < dst.width; ++x) {
            if (!CentreInside(x, y, dstRect)) continue;
            // With a source rectangle from 0.5 to 4.5 and a destination from 0 to 4, x = 1 gives
            // 0.5 + 1.5 = 2.0, halfway between texels 1 and 2: phase 64 of 128.
            const float sx = srcRect.GetLeft() + (x + 0.5f - dstRect.GetLeft()) * rx;
            const float sy = srcRect.GetTop() + (y + 0.5f - dstRect.GetTop()) * ry;
            for (int32_t c = 0; c < dst.channels; ++c)
                dst.At(x, y, c) = RoundCode(SampleTaps(src, sx, sy, c, rowsH, rowsV, taps, phases));
        }
    }
}

std::vector<float> ExpandHalfTable(const float* rows, int32_t taps, int32_t phases) {
    std::vector<float> full(static_cast<size_t>(taps) * phases);
    for (int32_t p = 0; p < phases; ++p) {
        // A fraction f from the left texel is 1 - f from the right one, so the upper phases reuse
        // the lower rows with their taps reversed: of 16 phases, row 13 is row 3 backwards. Only
        // the first phases / 2 + 1 rows of the input are read.
        for (int32_t t = 0; t < taps; ++t)
            full[p * taps + t] = p <= phases / 2 ? rows[p * taps + t] : rows[(phases - p) * taps + (taps - 1 - t)];
    }
    return full;
}

std::array<float, 3> RefYuvToRgb(const float a[12], float gamma, uint8_t y, uint8_t u, uint8_t v) {
    return RefYuvToRgbNormalised(a, gamma, y / 255.0f, u / 255.0f, v / 255.0f);
}

std::array<float, 3> RefYuvToRgbNormalised(const float a[12], float gamma, float y, float u, float v) {
    std::array<float, 3> rgb = Apply(a, y, u, v);
    for (float& value : rgb) {
        // The clamp must come before the power, since a negative base with a fractional exponent
        // gives NaN.
        value = std::clamp(value, 0.0f, 1.0f);
        if (gamma != 1.0f) value = std::pow(value, gamma);
        value *= 255.0f;
    }
    return rgb;
}

std::array<float, 3> RefYuvToYuv(const float a[12], const float d[12], float gamma, uint8_t y, uint8_t u,
                                 uint8_t v) {
    const std::array<float, 3> rgb = RefYuvToRgb(a, gamma, y, u, v);
    // Matrix D takes its inputs in the order B, G, R and yields V, U, Y, so both the arguments and
    // the result are reversed. The division undoes the scaling to code values in RefYuvToRgb.
    const std::array<float, 3> vuy = Apply(d, rgb[2] / 255.0f, rgb[1] / 255.0f, rgb[0] / 255.0f);
    return {vuy[2] * 255.0f, vuy[1] * 255.0f, vuy[0] * 255.0f};
}

std::array<float, 3> RefYuvToYuvFast(const float c[12], uint8_t y, uint8_t u, uint8_t v) {
    // C takes Y, U, V but yields V, U, Y like D. With no clamp in between, a colour whose RGB
    // leaves the range, such as studio red with G and B below 0, can come out differently from
    // RefYuvToYuv.
    const std::array<float, 3> vuy = Apply(c, y / 255.0f, u / 255.0f, v / 255.0f);
    return {vuy[2] * 255.0f, vuy[1] * 255.0f, vuy[0] * 255.0f};
}

uint8_t RoundCode(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f))); }

void RefAdjustColors(const RefNV12& src, RefNV12& dst, const neb::NEBFloatRect& dstRect,
                     const neb::BltColorAdjustment& adjustment) {
    neb::BltYuvToRgbTriples triples;
    float a[12], d[12], c[12];
    neb::BuildYuvToRgbMatrix(adjustment, &triples);
    neb::ToMatrix3x4(triples, a);
    neb::BuildRgbToYuvMatrix(adjustment, d);
    neb::ComposeColorMatrix(d, a, c);
    const bool fast = adjustment.gamma == 1.0f;
    // Converts one luma pixel with the chroma pair its 2 × 2 block shares. It reads `src` without
    // clamping, so `src` must cover every pixel asked for. It must also be a separate picture from
    // `dst`, because the chroma loop needs the original luma after the luma loop has written.
    auto convert = [&](int32_t x, int32_t y) {
        const uint8_t u = src.uv.At(x / 2, y / 2, 0), v = src.uv.At(x / 2, y / 2, 1);
        return fast ? RefYuvToYuvFast(c, src.y.At(x, y), u, v) : RefYuvToYuv(a, d, adjustment.gamma, src.y.At(x, y), u, v);
    };
    for (int32_t y = 0; y < dst.y.height; ++y) {
        for (int32_t x = 0; x < dst.y.width; ++x) {
            if (CentreInside(x, y, dstRect)) dst.y.At(x, y) = RoundCode(convert(x, y)[0]);
        }
    }
    // The rectangle is in luma pixels, the chroma plane half that size: 0 to 2 becomes 0 to 1,
    // which takes pair 0 and leaves pair 1 untouched.
    neb::NEBFloatRect chromaRect = dstRect;
    chromaRect.Scale(0.5f, 0.5f);
    for (int32_t y = 0; y < dst.uv.height; ++y) {
        for (int32_t x = 0; x < dst.uv.width; ++x) {
            if (!CentreInside(x, y, chromaRect)) continue;
            float sumU = 0.0f, sumV = 0.0f;
            for (int32_t j = 0; j < 4; ++j) {
                // The low bit of j steps the column and the high bit the row, so j = 0 to 3 visits
                // all four pixels of the block. Their unrounded results are summed, and rounding
                // happens once, on the mean.
                const std::array<float, 3> yuv = convert(2 * x + (j & 1), 2 * y + (j >> 1));
                sumU += yuv[1];
                sumV += yuv[2];
            }
            dst.uv.At(x, y, 0) = RoundCode(sumU / 4.0f);
            dst.uv.At(x, y, 1) = RoundCode(sumV / 4.0f);
        }
    }
}

namespace {

// The texture transform of a request: source position (texel centres at i + 0.5) of a
// destination point. `shifted` is the bilinear passes' half-texel move of the source rectangle.
struct Transform {
    Transform(int32_t srcWidth, int32_t srcHeight, const neb::NEBFloatRect& srcRect, const RefPlane& dst,
              const neb::NEBFloatRect& dstRect, int32_t rotation, bool shifted)
        : w(srcWidth), h(srcHeight), dw(dst.width), dh(dst.height), shift(shifted ? 0.5f : 0.0f) {
        // The shift is in source pixels; At takes the same amount off after scaling back, so
        // callers get positions in the usual convention with texel centres at i + 0.5.
        neb::NEBFloatRect s(srcRect.GetLeft() + shift, srcRect.GetTop() + shift, srcRect.GetRight() + shift,
                            srcRect.GetBottom() + shift);
        neb::NEBFloatRect d = dstRect;
        neb::SetupTextureTransform(w, h, dw, dh, &s, &d, rotation, origin, m);
    }
    // The caller passes a continuous point, so a pixel's centre needs its 0.5 added beforehand.
    std::array<float, 2> At(float x, float y) const {
        const float xn = x / dw, yn = y / dh;
        return {(origin[0] + m[0][0] * xn + m[0][1] * yn) * w - shift, (origin[1] + m[1][0] * xn + m[1][1] * yn) * h - shift};
    }
    int32_t w, h, dw, dh;
    float shift;
    float origin[2], m[2][2];
};

void PutBGRA(RefPlane& dst, int32_t x, int32_t y, const std::array<float, 3>& rgb) {
    // The colour arrives as R, G, B and is stored reversed: (254.43, 0, 0) is written as 0, 0,
    // 254, 255.
    dst.At(x, y, 0) = RoundCode(rgb[2]);
    dst.At(x, y, 1) = RoundCode(rgb[1]);
    dst.At(x, y, 2) = RoundCode(rgb[0]);
    dst.At(x, y, 3) = 255;
}

}  // namespace

void RefNV12ToRGBLinear(const RefNV12& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                        const neb::NEBFloatRect& dstRect, int32_t rotation, const float a[12], float gamma) {
    const Transform t(src.y.width, src.y.height, srcRect, dst, dstRect, rotation, true);
    float delta[2];
    neb::AdjustDeltaUVValues(&srcRect, &dstRect, rotation, delta);
    for (int32_t y = 0; y < dst.height; ++y) {
        for (int32_t x = 0; x < dst.width; ++x) {
            if (!CentreInside(x, y, dstRect)) continue;
            const auto p = t.At(x + 0.5f, y + 0.5f);
            // The delta is added before the transform, in destination pixels, which is why it
            // depends on the rotation and both rectangles.
            const auto c = t.At(x + 0.5f + delta[0], y + 0.5f + delta[1]);
            const float luma = SampleBilinear(src.y, p[0], p[1], 0) / 255.0f;
            // Halving turns luma positions into chroma ones. For luma column 2, centre 2.5, the
            // half-pixel move gives 3.0, and 3.0 / 2 = 1.5 is the centre of chroma texel 1.
            const float u = SampleBilinear(src.uv, c[0] / 2, c[1] / 2, 0) / 255.0f;
            const float v = SampleBilinear(src.uv, c[0] / 2, c[1] / 2, 1) / 255.0f;
            PutBGRA(dst, x, y, RefYuvToRgbNormalised(a, gamma, luma, u, v));
        }
    }
}

void RefNV12ToRGBTable(const RefNV12& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                       const neb::NEBFloatRect& dstRect, int32_t rotation, const float* rowsH, const float* rowsV,
                       int32_t phases, const float a[12], float gamma) {
    const Transform t(src.y.width, src.y.height, srcRect, dst, dstRect, rotation, false);
    for (int32_t y = 0; y < dst.height; ++y) {
        for (int32_t x = 0; x < dst.width; ++x) {
            if (!CentreInside(x, y, dstRect)) continue;
            const auto p = t.At(x + 0.5f, y + 0.5f);
            const float luma = SampleTaps(src.y, p[0], p[1], 0, rowsH, rowsV, 4, phases) / 255.0f;
            // A position on a pair's edge takes the pair right of or below it, as the kernel does.
            const float bias = 1.0f / 512.0f;
            // The bias absorbs float error just below an edge: 3.998 / 2 + 1/512 passes 2 and
            // takes pair 2, while 3.99 stays in pair 1. The floor keeps positions left of the
            // picture negative, and Clamped brings them back to pair 0.
            const int32_t cx = static_cast<int32_t>(std::floor(p[0] / 2 + bias));
            const int32_t cy = static_cast<int32_t>(std::floor(p[1] / 2 + bias));
            const float u = src.uv.Clamped(cx, cy, 0) / 255.0f, v = src.uv.Clamped(cx, cy, 1) / 255.0f;
            PutBGRA(dst, x, y, RefYuvToRgbNormalised(a, gamma, luma, u, v));
        }
    }
}

void RefRGBToRGBTable(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                      const neb::NEBFloatRect& dstRect, const float* rowsH, const float* rowsV, int32_t phases) {
    const Transform t(src.width, src.height, srcRect, dst, dstRect, 0, false);
    for (int32_t y = 0; y < dst.height; ++y) {
        for (int32_t x = 0; x < dst.width; ++x) {
            if (!CentreInside(x, y, dstRect)) continue;
            const auto p = t.At(x + 0.5f, y + 0.5f);
            // Source and destination share the channel order, so the channels are filtered
            // separately without a swap. Alpha is not filtered: the source's value is ignored and
            // 255 written.
            for (int32_t c = 0; c < 3; ++c) dst.At(x, y, c) = RoundCode(SampleTaps(src, p[0], p[1], c, rowsH, rowsV, 4, phases));
            dst.At(x, y, 3) = 255;
        }
    }
}

}  // namespace neb_test
