// CPU reference of detail enhancement.
#include "de_reference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace neb_test {

namespace {

// Added to denominators so that a flat window, where M equals m, or a black one gives a finite
// quotient instead of 0 / 0.
const float kEpsilon = FLT_EPSILON;

// The weights are 1, 6, 15, 20, 15, 6, 1 over 64. They add up to 1, so a flat area keeps its
// level, and each is exact in binary.
float Binomial(float a3, float a2, float a1, float a0, float b1, float b2, float b3) {
    return 0.015625f * (a3 + b3) + 0.09375f * (a2 + b2) + 0.234375f * (a1 + b1) + 0.3125f * a0;
}

// One band's low-pass level and window extrema, per sample column of the rounded-up quads.
struct Level {
    int32_t columns = 0, rows = 0;
    std::vector<float> lopass;
    std::vector<uint8_t> maximum, minimum;
    // Row-major index; `columns` must be set before the first call, or each row maps onto the same
    // entries.
    size_t At(int32_t x, int32_t y) const { return static_cast<size_t>(y) * columns + x; }
};

// The detail term of one sample.
float Term(float v, float M, float m, float D, const DeRefBand& band, float mapB) {
    const float range = M - m;
    // The cosine is near 1 when v sits at either extreme, giving 1 - overshoot, and -1 midway,
    // giving 1. With overshoot 0.5, a sample that is already the local maximum gets half the
    // detail of one in the middle.
    const float mapE =
        1.0f - (0.5f * band.overshoot) * (1.0f + std::cos(6.2831855f * (v - m + kEpsilon) / (range + kEpsilon)));
    const float q = range / band.noise;
    // Ranges below `noise` fade out by the square: range 4 against noise 8 gives q = 0.5 and a
    // factor of 0.25. A flat window gives 0, so it adds no detail.
    const float mapN = std::min(1.0f, q * q);
    return band.amplify * D * mapE * mapN * mapB * m / (M + kEpsilon);
}

}  // namespace

int32_t RefDetailRow(int32_t y, int32_t height) {
    // One row would make the period 0 and the remainder below undefined.
    if (height == 1) return 0;
    const int32_t period = 2 * (height - 1);
    // Reflection about row 0 is symmetric, so the sign can go first; the remainder of a negative
    // number would be negative. With height 4 the period is 6: row -2 gives 2, and row 5 gives 6 -
    // 5 = 1.
    const int32_t m = std::abs(y) % period;
    return m >= height ? period - m : m;
}

std::vector<float> RefDetailResult(const uint8_t* in, int32_t pitch, int32_t width, int32_t height,
                                   const DeRefBand* bands, int32_t count) {
    const int32_t quads = (width + 3) / 4, columns = 4 * quads;
    // The input with the columns past the width of the last quad taken from inside it: one
    // column over three, two mirrored, or the third repeated.
    std::vector<float> input(static_cast<size_t>(columns) * height), raw(input.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            int32_t from = x;
            if (x >= width) {
                // Reached only when the width is not a multiple of 4, so `rest` is 1, 2 or 3. For
                // width 10, columns 10 and 11 are lanes 2 and 3 with rest 2 and take columns 9 and
                // 8.
                const int32_t lane = x & 3, rest = width & 3;
                const int32_t lanes1[4] = {0, 0, 0, 0}, lanes2[4] = {0, 1, 1, 0}, lanes3[4] = {0, 1, 2, 2};
                const int32_t* map = rest == 1 ? lanes1 : rest == 2 ? lanes2 : lanes3;
                from = (x & ~3) + map[lane];
            }
            input[static_cast<size_t>(y) * columns + x] = in[static_cast<size_t>(y) * pitch + from];
            // Keeps the bytes as they lie in memory, padding included, for the sample value of
            // bands 2 and 3; band 1 and the low-pass use `input`. The two differ only in columns
            // past the width.
            raw[static_cast<size_t>(y) * columns + x] = in[static_cast<size_t>(y) * pitch + x];
        }
    }
    std::vector<float> result(input.size(), 0.0f);
    Level previous;
    // Bands must run in order, since each one filters the levels left in `previous` by the one
    // before.
    for (int32_t band = 1; band <= std::min(count, 3); ++band) {
        const int32_t s = band == 1 ? 1 : band == 2 ? 2 : 4;
        const DeRefBand& control = bands[band - 1];
        // Vertical pass.
        Level vertical;
        vertical.columns = columns;
        vertical.rows = height;
        vertical.lopass.resize(input.size());
        vertical.maximum.resize(input.size());
        vertical.minimum.resize(input.size());
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < columns; ++x) {
                float taps[7];
                uint8_t high = 0, low = 255;
                for (int32_t d = -3; d <= 3; ++d) {
                    // The taps reach up to 12 rows away in band 3, so a short picture can be
                    // reflected more than once.
                    const int32_t row = RefDetailRow(y + d * s, height);
                    if (band == 1) {
                        const float value = input[static_cast<size_t>(row) * columns + x];
                        taps[d + 3] = value;
                        high = std::max(high, static_cast<uint8_t>(value));
                        low = std::min(low, static_cast<uint8_t>(value));
                    } else {
                        taps[d + 3] = previous.lopass[previous.At(x, row)];
                        // The previous extrema already cover a window, so three taps join up
                        // without gaps: in band 2, windows of 3 to each side placed at -6, 0 and 6
                        // span -9 to 9, which is 19 rows.
                        if (d == -3 || d == 0 || d == 3) {
                            high = std::max(high, previous.maximum[previous.At(x, row)]);
                            low = std::min(low, previous.minimum[previous.At(x, row)]);
                        }
                    }
                }
                const size_t at = vertical.At(x, y);
                vertical.lopass[at] = Binomial(taps[0], taps[1], taps[2], taps[3], taps[4], taps[5], taps[6]);
                vertical.maximum[at] = high;
                vertical.minimum[at] = low;
            }
        }
        // Horizontal pass, for the quads at least `band` quads from either end of the row.
        Level next = vertical;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < columns; ++x) {
                const int32_t quad = x / 4;
                // The margin of 4, 8 or 12 columns covers the reach of 3, 6 or 12, so x + d * s
                // stays inside the row. A row of 2 * band quads or fewer gets no horizontal pass.
                if (quad < band || quad >= quads - band) continue;
                float taps[7];
                for (int32_t d = -3; d <= 3; ++d) taps[d + 3] = vertical.lopass[vertical.At(x + d * s, y)];
                uint8_t high = 0, low = 255;
                for (int32_t d = -3; d <= 3; ++d) {
                    if (band != 1 && d != -3 && d != 0 && d != 3) continue;
                    high = std::max(high, vertical.maximum[vertical.At(x + d * s, y)]);
                    low = std::min(low, vertical.minimum[vertical.At(x + d * s, y)]);
                }
                const size_t at = next.At(x, y);
                next.lopass[at] = Binomial(taps[0], taps[1], taps[2], taps[3], taps[4], taps[5], taps[6]);
                next.maximum[at] = high;
                next.minimum[at] = low;
            }
        }
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < columns; ++x) {
                const size_t at = next.At(x, y);
                const float L = next.lopass[at];
                const float M = next.maximum[at], m = next.minimum[at];
                // The first band sets the result to the input plus its detail; later bands add to
                // it.
                if (band == 1) {
                    const float v = input[at];
                    result[at] = v + Term(v, M, m, v - L, control, 1.0f);
                } else {
                    const float v = raw[at];
                    const float finer = static_cast<float>(previous.maximum[at] - previous.minimum[at]);
                    // The finer window lies inside the coarser one, so the quotient stays below 1.
                    // With adjust 0.5, a finer range of 10 and a coarser one of 40, the factor is
                    // 1 - 0.5 * 0.25 = 0.875.
                    const float mapB = 1.0f - (1.0f - control.adjust) * finer / ((M - m) + kEpsilon);
                    result[at] += Term(v, M, m, previous.lopass[at] - L, control, mapB);
                }
            }
        }
        previous = next;
    }
    return result;
}

void RefDetailEnhancement(const uint8_t* in, int32_t pitch, uint8_t* out, int32_t outPitch, int32_t width,
                          int32_t height, const DeRefBand* bands, int32_t count) {
    // Handled apart because RefDetailResult returns zeros when no band runs.
    if (count <= 0) {
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(in + static_cast<size_t>(y) * pitch, width, out + static_cast<size_t>(y) * outPitch);
        return;
    }
    const std::vector<float> result = RefDetailResult(in, pitch, width, height, bands, count);
    // Must equal the row length RefDetailResult uses, which is the rounded-up width and not
    // `width`.
    const int32_t columns = 4 * ((width + 3) / 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[static_cast<size_t>(y) * outPitch + x] = static_cast<uint8_t>(
                std::clamp(result[static_cast<size_t>(y) * columns + x] + 0.5f, 0.0f, 255.0f));
}

}  // namespace neb_test
