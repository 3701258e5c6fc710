// The CPU reference of the deblocking filter.
#include "deblocking_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace neb_test {

namespace {

// Ten lines along a boundary (k = 0 and 9 are the neighbours above and below, or left and
// right) of six samples across it (the boundary lies between c = 2 and c = 3).
using Strip = int32_t[10][6];

// Rounds to nearest with halves away from zero, then clamps, so 99.5 becomes 100 and -3 becomes 0.
uint8_t Pack(float value) { return static_cast<uint8_t>(std::min(std::max(std::lround(value), 0L), 255L)); }

// The Scharr magnitude at (k, c) of the strip.
float Scharr(const Strip& p, int32_t k, int32_t c) {
    // Reads one sample to every side, so k must be 1 to 8 and c 1 to 4. The weights add up to 16:
    // a plain step of 10 between the columns c - 1 and c + 1 gives 160.
    const int32_t gx = 3 * (p[k - 1][c + 1] - p[k - 1][c - 1]) + 10 * (p[k][c + 1] - p[k][c - 1]) +
                       3 * (p[k + 1][c + 1] - p[k + 1][c - 1]);
    const int32_t gy = 3 * (p[k + 1][c - 1] - p[k - 1][c - 1]) + 10 * (p[k + 1][c] - p[k - 1][c]) +
                       3 * (p[k + 1][c + 1] - p[k - 1][c + 1]);
    return std::sqrt(static_cast<float>(gx * gx + gy * gy));
}

// Weight and class of one boundary.
void Measure(const Strip& p, int32_t threshold, float* weight, int32_t* flag) {
    int32_t sum1 = 0, dmax = 0, dmin = 255, in1 = 0, in2 = 0;
    int32_t low1 = 255, high1 = 0, low2 = 255, high2 = 0;
    for (int32_t k = 1; k <= 8; ++k) {
        const int32_t d = std::abs(p[k][2] - p[k][3]);
        sum1 += d;
        dmax = std::max(dmax, d);
        dmin = std::min(dmin, d);
        in1 += std::abs(p[k][1] - p[k][2]);
        in2 += std::abs(p[k][3] - p[k][4]);
        for (int32_t c = 0; c < 3; ++c) {
            low1 = std::min(low1, p[k][c]);
            high1 = std::max(high1, p[k][c]);
            low2 = std::min(low2, p[k][c + 3]);
            high2 = std::max(high2, p[k][c + 3]);
        }
    }
    const float s1 = static_cast<float>(sum1);
    // The step across the boundary less the steps just inside each side: positive for a jump
    // between smooth blocks, negative in texture that runs through the boundary.
    float res = static_cast<float>(sum1 - in1 - in2);
    // Rejects a step concentrated in one line. A sum of 50 with a largest difference of 30 fails,
    // as 20 - 30 < 0, while eight equal steps of 10 pass with 32 - 10. The large negative value
    // pushes the logistic weight further down close to 0.
    if (s1 > 0.001f && 0.4f * s1 - static_cast<float>(dmax) < 0.001f) res = -1234.0f;
    // For middling sums, a step that is nearly equal in every line must also stand out from its
    // surroundings: eight steps of 20 make 160, and res must then exceed 96.
    if (s1 > 80.0f && s1 < 300.0f && static_cast<float>(dmax - dmin) - 0.05f * s1 < 0.001f && res - 0.6f * s1 < 0.001f)
        res = -1234.0f;
    const float range1 = static_cast<float>(high1 - low1), range2 = static_cast<float>(high2 - low2);

    float edgeSum = 0.0f;
    int32_t left = 0, right = 0;
    for (int32_t k = 1; k <= 8; ++k) {
        const float el = std::max(0.0f, Scharr(p, k, 2) - static_cast<float>(threshold)) / 100.0f;
        const float er = std::max(0.0f, Scharr(p, k, 3) - static_cast<float>(threshold)) / 100.0f;
        edgeSum += el;
        edgeSum += er;
        // The cast truncates, so a line counts only when its gradient exceeds the threshold by at
        // least 100.
        left += static_cast<int32_t>(el) > 0;
        right += static_cast<int32_t>(er) > 0;
    }
    // Seven or more strong lines on one side mark a real edge. The combined test comes last on
    // purpose: with nine or more in total it replaces 140 by 69, which falls below the class 0
    // limit of 70 further down.
    if (static_cast<float>(left) > 6.1f) edgeSum = 140.0f;
    if (static_cast<float>(right) > 6.1f) edgeSum = 140.0f;
    if (static_cast<float>(left + right) > 8.1f) edgeSum = 69.0f;

    const float t = std::max(range1, range2);
    const float minStep = t < 20.0f ? 15.0f : 30.0f;
    const float maxStep = std::min(256.0f, 100.0f + 3.0f * t);
    const float knee = t < 6.0f ? 80.0f : 600.0f;
    // Soft limit from 0 towards 1: with a knee of 80, a sum of 88 gives 8 / (8 + 8) = 0.5. Larger
    // steps thus lose weight as likely picture content.
    float a = std::max(0.0f, s1 - knee);
    a = a / (a + 0.1f * knee);
    float b = std::min(1.0f, edgeSum / 70.0f);
    b = b * b;

    // Class 2 changes two samples on each side, class 1 one, class 0 none. The tests run from weak
    // to strong and later ones override earlier ones, so their order matters.
    int32_t cls = 2;
    if (range1 > 20.0f) cls = 1;
    if (range2 > 20.0f) cls = 1;
    if (s1 > maxStep) cls = 1;
    if (edgeSum > 0.1f) cls = 1;
    if (edgeSum > 70.0f) cls = 0;
    if (res < -2.0f * s1) cls = 0;

    // The logistic is 0.5 where res / (s1 + 1) is -0.15 and climbs steeply above that; the + 1
    // keeps a boundary without any step from dividing by 0.
    const float s = 1.0f / (1.0f + std::exp(-25.0f * (res / (s1 + 1.0f) + 0.15f)));
    float w = std::max(0.0f, s - (a + b));
    // A sum under 15 over eight lines is less than 2 codes a line, too little to filter; the
    // busier limit is 30.
    if (s1 < minStep) w = 0.0f;
    if (std::fabs(range1 - range2) > 100.0f) w = 0.0f;
    *weight = w;
    *flag = cls;
}

// Filters six samples across one luma boundary in place (indices 0..5 are L2 L1 L0 R0 R1 R2).
void FilterLuma(uint8_t* const s[6], int32_t flag, float weight) {
    // Weight 0 makes the divisor 1 and hands the two nearest samples back unchanged.
    const float w = flag == 0 ? 0.0f : weight;
    const float d = 1.0f + 2.0f * w;
    // All six are read before any write, so both sides are filtered from the same original
    // samples.
    const float l2 = *s[0], l1 = *s[1], l0 = *s[2], r0 = *s[3], r1 = *s[4], r2 = *s[5];
    // Weighted mean of three samples. With w = 1 and 100 100 100 | 130 130 130, L0 becomes 330 / 3
    // = 110 and R0 becomes 360 / 3 = 120, cutting the step from 30 to 10.
    const float newL0 = (l0 + w * r0 + w * l1) / d;
    const float newR0 = (r0 + w * r1 + w * l0) / d;
    *s[2] = Pack(newL0);
    *s[3] = Pack(newR0);
    if (flag == 2) {
        *s[1] = Pack((l1 + w * newL0 + w * l2) / d);
        *s[4] = Pack((r1 + w * r2 + w * newR0) / d);
    }
}

// Eight lines of four chroma samples across one boundary (a b | c e) of one channel.
void FilterChroma(uint8_t* const lines[8][4]) {
    // Chroma has no entry in the maps; the decision is made here from the samples as they are when
    // the pass arrives.
    float sum = 0.0f, res = 0.0f;
    int32_t low = 255, high = 0;
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t a = *lines[i][0], b = *lines[i][1], c = *lines[i][2], e = *lines[i][3];
        sum += static_cast<float>(std::abs(c - b));
        res += static_cast<float>(std::abs(c - b) - std::abs(b - a) - std::abs(e - c));
        low = std::min({low, b, c});
        high = std::max({high, b, c});
    }
    // All or nothing: the eight steps must add up to at least about 9 and exceed the steps beside
    // them. A flat pair 4 codes apart gives 32 for both sums and passes.
    float w = 9.0f - sum < 0.0001f && res > 0.0001f ? 1.0f : 0.0f;
    // Two soft penalties follow: a range of 45 around the boundary costs 0.5, and so does a step
    // sum of 112.5. Their sum can exceed the weight, hence the clamp at 0.
    float m = std::max(0.0f, static_cast<float>(high - low) - 40.0f);
    m = m / (m + 5.0f);
    float s = std::max(0.0f, sum - 100.0f);
    s = s / (s + 12.5f);
    w = std::min(std::max(w - m - s, 0.0f), 1.0f);
    const float d = 1.0f + 2.0f * w;
    for (int32_t i = 0; i < 8; ++i) {
        const float a = *lines[i][0], b = *lines[i][1], c = *lines[i][2], e = *lines[i][3];
        *lines[i][1] = Pack((b + w * c + w * a) / d);
        *lines[i][2] = Pack((c + w * b + w * e) / d);
    }
}

void DrawOutline(RefPlane& luma, int32_t bx, int32_t by) {
    for (int32_t i = 0; i < 8; ++i) {
        luma.At(8 * bx + i, 8 * by) = 255;
        luma.At(8 * bx + i, 8 * by + 7) = 255;
        luma.At(8 * bx, 8 * by + i) = 255;
        luma.At(8 * bx + 7, 8 * by + i) = 255;
    }
}

}  // namespace

// The floor of 100 holds up to slider 12, where 18 * 12 - 116 is exactly 100; slider 100 gives
// 1684.
int32_t RefEdgeThreshold(int32_t slider) { return std::max(100, 18 * slider - 116); }

// Only whole 8 x 8 blocks count; leftover columns and rows have no entry. The vectors start at
// zero, so a boundary that is never measured has class 0 and weight 0.
RefBlockMaps::RefBlockMaps(int32_t width, int32_t height)
    : w(width / 8), h(height / 8),
      vFlag(static_cast<size_t>(w) * h), hFlag(vFlag.size()), vWeight(vFlag.size()), hWeight(vFlag.size()),
      vWeightOut(vFlag.size()), hWeightOut(vFlag.size()) {}

void RefDetectBlocks(const RefPlane& luma, int32_t slider, RefBlockMaps& maps) {
    const int32_t threshold = RefEdgeThreshold(slider);
    for (int32_t by = 0; by < maps.h; ++by) {
        for (int32_t bx = 0; bx < maps.w; ++bx) {
            const size_t index = static_cast<size_t>(by) * maps.w + bx;
            Strip p = {};
            // The strip covers columns 5, 6, 7 of this block and 0, 1, 2 of the next, so the last
            // block column has none.
            if (bx < maps.w - 1) {
                for (int32_t k = 0; k < 10; ++k) {
                    // The first block row repeats the picture's top row as its upper neighbour.
                    const int32_t y = std::min(std::max(8 * by - 1 + k, 0), luma.height - 1);
                    for (int32_t c = 0; c < 6; ++c) p[k][c] = luma.At(8 * bx + 5 + c, y);
                }
                Measure(p, threshold, &maps.vWeight[index], &maps.vFlag[index]);
            }
            if (by < maps.h - 1) {
                for (int32_t k = 0; k < 10; ++k) {
                    int32_t x = 8 * bx - 1 + k;
                    // At the two ends of the block row the outer neighbour repeats the nearest
                    // column of the block grid.
                    if (k == 0 && bx == 0) x = 8 * bx;
                    if (k == 9 && bx == maps.w - 1) x = 8 * bx + 7;
                    for (int32_t c = 0; c < 6; ++c) p[k][c] = luma.At(x, 8 * by + 5 + c);
                }
                Measure(p, threshold, &maps.hWeight[index], &maps.hFlag[index]);
            }
        }
    }
}

void RefDetectBlocksPass2(RefBlockMaps& maps) {
    for (int32_t by = 0; by < maps.h; ++by) {
        for (int32_t bx = 0; bx < maps.w; ++bx) {
            const size_t index = static_cast<size_t>(by) * maps.w + bx;
            float v = maps.vWeight[index], h = maps.hWeight[index];
            if (bx > 0 && bx < maps.w - 1 && by > 0 && by < maps.h - 1) {
                // Inner blocks take the mean of their 3 x 3 neighbourhood, so a lone weight of 0.9
                // among zeros falls to 0.1. Separate output vectors keep smoothed values out of
                // later sums.
                v = h = 0.0f;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        // A negative offset wraps as size_t, and the unsigned addition wraps back
                        // to the right entry.
                        v += maps.vWeight[index + static_cast<size_t>(dy * maps.w + dx)];
                        h += maps.hWeight[index + static_cast<size_t>(dy * maps.w + dx)];
                    }
                }
                v /= 9.0f;
                h /= 9.0f;
            }
            maps.vWeightOut[index] = v;
            maps.hWeightOut[index] = h;
        }
    }
}

void RefVerticalRemoval(RefNV12& picture, const RefBlockMaps& maps, bool draw) {
    for (int32_t by = 0; by < maps.h; ++by) {
        for (int32_t bx = 0; bx < maps.w; ++bx) {
            const size_t index = static_cast<size_t>(by) * maps.w + bx;
            if (bx < maps.w - 1) {
                const int32_t flag = maps.vFlag[index];
                // The class is the block's own, while the weight is the smoothed one.
                const float w = flag == 0 ? 0.0f : maps.vWeightOut[index];
                for (int32_t y = 8 * by; y < 8 * by + 8; ++y) {
                    uint8_t* s[6];
                    // Neighbouring boundaries touch separate columns, 5 to 10 and then 13 to 18,
                    // so filtering in place does not feed one into the next.
                    for (int32_t i = 0; i < 6; ++i) s[i] = &picture.y.At(8 * bx + 5 + i, y);
                    FilterLuma(s, flag, w);
                }
                // Drawn once both boundaries that touch this block are filtered, so this pass
                // leaves the outline intact.
                if (draw && w > 0.1f) DrawOutline(picture.y, bx, by);
            }
            // Chroma is half the size each way, so here bx and by count 8 x 8 chroma blocks, a
            // quarter as many; samples 6 to 9 straddle the boundary.
            if (bx < maps.w / 2 - 1 && by < maps.h / 2) {
                for (int32_t channel = 0; channel < 2; ++channel) {
                    uint8_t* lines[8][4];
                    for (int32_t i = 0; i < 8; ++i)
                        for (int32_t j = 0; j < 4; ++j) lines[i][j] = &picture.uv.At(8 * bx + 6 + j, 8 * by + i, channel);
                    FilterChroma(lines);
                }
            }
        }
    }
}

void RefHorizontalRemoval(RefNV12& picture, const RefBlockMaps& maps, bool draw) {
    for (int32_t by = 0; by < maps.h; ++by) {
        for (int32_t bx = 0; bx < maps.w; ++bx) {
            const size_t index = static_cast<size_t>(by) * maps.w + bx;
            // Boundaries lie below each block, so the last block row has none.
            if (by < maps.h - 1) {
                const int32_t flag = maps.hFlag[index];
                const float w = flag == 0 ? 0.0f : maps.hWeightOut[index];
                for (int32_t x = 8 * bx; x < 8 * bx + 8; ++x) {
                    uint8_t* s[6];
                    for (int32_t i = 0; i < 6; ++i) s[i] = &picture.y.At(x, 8 * by + 5 + i);
                    FilterLuma(s, flag, w);
                }
                if (draw && w > 0.1f) DrawOutline(picture.y, bx, by);
            }
            if (by < maps.h / 2 - 1 && bx < maps.w / 2) {
                for (int32_t channel = 0; channel < 2; ++channel) {
                    uint8_t* lines[8][4];
                    for (int32_t i = 0; i < 8; ++i)
                        for (int32_t j = 0; j < 4; ++j) lines[i][j] = &picture.uv.At(8 * bx + i, 8 * by + 6 + j, channel);
                    FilterChroma(lines);
                }
            }
        }
    }
}

RefBlockMaps RefDeblock(RefNV12& picture, int32_t slider, bool draw) {
    RefBlockMaps maps(picture.y.width, picture.y.height);
    // Both maps are measured on the untouched picture; the horizontal pass then filters what the
    // vertical pass left, including any outlines it drew.
    RefDetectBlocks(picture.y, slider, maps);
    RefDetectBlocksPass2(maps);
    RefVerticalRemoval(picture, maps, draw);
    RefHorizontalRemoval(picture, maps, draw);
    return maps;
}

}  // namespace neb_test
