// The CPU reference of dynamic contrast.
#include "dc_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace neb_test {

namespace {

// The texel is assembled byte by byte, so lane b is bits 8b to 8b + 7 whatever the host's byte
// order or the row's alignment. Nothing is clamped: the caller keeps x and y inside the plane.
uint32_t TexelAt(const DcRefImage& in, int32_t x, int32_t y) {
    const uint8_t* p = in.data + static_cast<size_t>(y) * in.pitch + static_cast<size_t>(x) * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutTexel(uint8_t* out, int32_t pitch, int32_t x, int32_t y, const uint8_t bytes[4]) {
    std::copy_n(bytes, 4, out + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4);
}

// The truncated float products the curve uses as thresholds.
uint32_t ClipLimit(int32_t pixels) {
    // The fraction is cut off: 1000 samples give 6.25, so a limit of 6.
    return static_cast<uint32_t>(static_cast<float>(pixels) * 0.00625f);
}

}  // namespace

uint8_t RefDCTruncSat(float value) {
    // Written as a negated comparison so that NaN also leaves here; the cast below would be
    // undefined for NaN or an out-of-range value.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<uint8_t>(value);
}

void RefDCHistogram(const DcRefImage& in, int32_t startTexel, int32_t startY, uint32_t bins[kDcRefBins]) {
    std::fill_n(bins, kDcRefBins, 0u);
    for (int32_t y = std::max(startY, 0); y < in.height; ++y)
        for (int32_t x = std::max(startTexel, 0); x < in.width; ++x) {
            const uint8_t* p = in.data + static_cast<size_t>(y) * in.pitch + static_cast<size_t>(x) * 4;
            for (int b = 0; b < 4; ++b) ++bins[p[b]];
        }
}

void RefDCDither(uint32_t g0, uint32_t g1, uint32_t s0, uint32_t s1, float dither[4]) {
    // Unsigned wrap-around is part of the result from here on. Item (0, 0) seeds both halves with
    // 0 and stays at 0 through every step, so it gets no dither.
    uint32_t hi = g1 * s0 + g0;
    uint32_t lo = g0 * s1 + g1;
    hi *= 362436069u;
    lo *= 521288629u;
    hi >>= 16;
    lo >>= 16;
    hi = 36969u * hi;
    lo = 18273u * lo;
    for (int i = 0; i < 5; ++i) {
        // Multiply-with-carry: the low 16 bits are the value, the high 16 bits the carry into the
        // next round.
        hi = 36969u * (hi & 65535u) + (hi >> 16);
        lo = 18273u * (lo & 65535u) + (lo >> 16);
    }
    // The shift drops the carry of hi, so dither bytes 0 and 1 come from lo and bytes 2 and 3 from
    // hi. The largest offset is 255/256, so a whole-number table entry is never lifted to the next
    // code.
    const uint32_t word = (hi << 16) + (lo & 65535u);
    for (int b = 0; b < 4; ++b) dither[b] = static_cast<float>((word >> (8 * b)) & 0xFFu) / 256.0f;
}

void RefDCLut(const DcRefImage& in, const float lut[kDcRefBins], int32_t startTexel, int32_t startY, uint32_t s0,
              uint32_t s1, uint8_t* out, int32_t outPitch) {
    for (uint32_t g0 = 0; g0 < s0; ++g0) {
        const int64_t x = static_cast<int64_t>(g0) + startTexel;
        if (x >= in.width) continue;
        for (uint32_t g1 = 0; g1 < s1; ++g1) {
            float dither[4];
            // One dither set serves all rows this item writes, so the pattern repeats every s1
            // rows.
            RefDCDither(g0, g1, s0, s1, dither);
            for (int64_t y = static_cast<int64_t>(g1) + startY; y < in.height; y += s1) {
                const uint32_t texel = TexelAt(in, static_cast<int32_t>(x), static_cast<int32_t>(y));
                uint8_t bytes[4];
                // An entry of 99.5 with dither 235/256 gives 100.4 and stores 100; with 77/256 it
                // gives 99.8 and stores 99.
                for (int b = 0; b < 4; ++b) bytes[b] = RefDCTruncSat(lut[(texel >> (8 * b)) & 0xFFu] + dither[b]);
                PutTexel(out, outPitch, static_cast<int32_t>(x), static_cast<int32_t>(y), bytes);
            }
        }
    }
}

void RefDCGainUV(const DcRefImage& in, float gain, int32_t startTexel, int32_t startY, uint8_t* out,
                 int32_t outPitch) {
    for (int32_t y = std::max(startY, 0); y < in.height; ++y)
        for (int32_t x = std::max(startTexel, 0); x < in.width; ++x) {
            const uint32_t texel = TexelAt(in, x, y);
            uint8_t bytes[4];
            for (int b = 0; b < 4; ++b) {
                const float u = static_cast<float>((texel >> (8 * b)) & 0xFFu);
                const float scaled = (u - 128.0f) * gain;
                // The extra half turns truncation into rounding around the neutral 128. With gain
                // 1.2, byte 228 gives 248.5 and stores 248, while byte 20 gives about -1.1 and
                // stores 0.
                bytes[b] = RefDCTruncSat(scaled + 128.5f);
            }
            PutTexel(out, outPitch, x, y, bytes);
        }
}

// ---- the curve ------------------------------------------------------------------------------

std::vector<double> RefDCBuildCurve(const uint32_t hist[kDcRefBins], int32_t pixels, const DcRefSettings& settings) {
    const int64_t clip = ClipLimit(pixels);
    std::vector<int64_t> clipped(kDcRefBins);
    int64_t excess = 0, highest = 0;
    for (int i = 0; i < kDcRefBins; ++i) {
        clipped[i] = std::min<int64_t>(hist[i], clip);
        excess += static_cast<int64_t>(hist[i]) - clipped[i];
        highest = std::max<int64_t>(highest, hist[i]);
    }
    std::vector<double> d(kDcRefBins, 0.0);
    // The clipped-off samples are spread evenly over the 216 levels 20 to 235, and the division's
    // remainder is dropped: an excess of 994 adds 4 to each.
    if (excess != 0)
        for (int i = 20; i <= 235; ++i) clipped[i] += excess / 216;
    int64_t total = 0;
    for (int i = 20; i <= 235; ++i) total += clipped[i];
    if (total != 0) {
        int64_t cumulative = 0;
        for (int k = 20; k <= 235; ++k) {
            cumulative += clipped[k];
            // Equalised level minus k. At k = 235 cumulative equals total, so the deviation there
            // is 1 before scaling.
            d[k] = static_cast<double>(cumulative) * 216.0 / static_cast<double>(total) + 20.0 - k;
        }
    }
    const int64_t populatedLimit = static_cast<uint32_t>(static_cast<float>(highest) * 0.01f);
    int64_t populated = 0;
    for (int i = 0; i < kDcRefBins; ++i) populated += hist[i] > populatedLimit;

    double h = 215.0 * (0.15 * settings.filterStrength) / 2.0;
    const double ratio = static_cast<double>(populated) / (3.0 * h);
    // Few populated levels shrink the amplitude: one level at strength 1 gives 16.125 x 1 / 48.375
    // = 1/3. The NaN case is 0 / 0, from zero strength with no populated level.
    h *= std::isnan(ratio) ? 1.0 : std::min(ratio, 1.0);

    double largest = 0.0;
    for (double v : d) largest = std::max(largest, std::fabs(v));
    const double limitRatio = h / largest;
    // Deviations are only ever scaled down, to a peak of h. A flat curve divides by 0, and either
    // outcome, infinity or NaN, ends as a factor of 1.
    const double s = std::isnan(limitRatio) ? 1.0 : std::min(limitRatio, 1.0);
    for (double& v : d) v *= s;

    double n = 0.0, sumL = 0.0, sumD = 0.0;
    for (int l = 0; l < kDcRefBins; ++l) {
        if (hist[l] <= clip) continue;
        n += hist[l];
        sumL += static_cast<double>(l) * hist[l];
        sumD += static_cast<double>(hist[l]) * d[l];
    }
    const double meanL = n != 0.0 ? sumL / n : sumL;
    const double meanD = n != 0.0 ? sumD / n : sumD;
    // The mean deviation of the levels above the clip limit, held to half the amplitude, is the
    // brightness shift to take back out.
    const double w = std::max(-h / 2.0, std::min(h / 2.0, meanD));
    const int64_t wUp = static_cast<int64_t>(std::ceil(w));
    const int64_t wDown = static_cast<int64_t>(std::ceil(-w));

    // Looks for the first populated level above 20 within the shift's reach. If there is none, low
    // stays at the rounded-up shift and does not restrict it; high does the same downward from 235
    // for a negative shift.
    int64_t low = std::max<int64_t>(1, wUp);
    for (int64_t l = 1; l < low; ++l)
        if (hist[20 + l] > populatedLimit) {
            low = l;
            break;
        }
    int64_t high = std::max<int64_t>(1, wDown);
    for (int64_t l = 1; l < high; ++l)
        if (hist[235 - l] > populatedLimit) {
            high = l;
            break;
        }
    const int64_t tailLimit = static_cast<int64_t>(static_cast<float>(pixels) * 0.05f / 16.0f);
    int64_t accumulated = 0, last = 0;
    // Lets a positive shift pass sparsely filled dark levels: last counts the levels stepped over
    // until their samples reach the tail limit.
    for (int64_t l = 1; accumulated < tailLimit && wUp > l; ++l) {
        last = l;
        accumulated += hist[20 + l];
    }
    const double brightness =
        std::max(static_cast<double>(-high), std::min(static_cast<double>(std::max(low, last)), w));

    // Keeping the pivot within 21 to 234 keeps both step divisors below, pivot - 20 and pivot -
    // 235, away from 0.
    const int pivot = static_cast<int>(std::floor(std::max(21.0, std::min(234.0, meanL)) + 0.5));
    double amount = 0.0;
    double step = brightness / (pivot - 20);
    for (int k = 21; k < pivot; ++k) {
        d[k] -= amount;
        amount += step;
    }
    // The amount carries over from the rising side and now falls, as this divisor is negative.
    // With pivot 128 it starts at 107/108 of the brightness.
    step = brightness / (pivot - 235);
    for (int k = pivot; k <= 234; ++k) {
        d[k] -= amount;
        amount += step;
    }
    if (settings.protection) {
        double g = 1.0;
        // Positive deviations fade from full weight at the pivot to 1 / (235 - pivot) at level
        // 234; negative ones are kept.
        const double dg = -1.0 / (235 - pivot);
        for (int k = pivot; k <= 234; ++k) {
            if (d[k] > 0.0) d[k] *= g;
            g += dg;
        }
    }
    if (settings.linearStrength != 1.0)
        for (int k = 20; k <= 234; ++k) d[k] *= settings.linearStrength;
    return d;
}

double RefDCGainTarget(const uint32_t hist[kDcRefBins], int32_t pixels, const std::vector<double>& delta) {
    const int64_t clip = ClipLimit(pixels);
    std::vector<int64_t> h(hist, hist + kDcRefBins);
    // Lifts bin 255 above the limit, so a run ending at 254 extends to it and the scan always
    // meets a closing bin.
    h[255] += clip + 1;
    // Starting at 1 avoids 0 / 0 when there is no run, and the target is then exactly 1.
    double weighted = 0.0, total = 1.0;
    int i = 0;
    while (i < kDcRefBins) {
        if (h[i] <= clip) {
            ++i;
            continue;
        }
        if (i == 255) break;
        int end = i;
        while (end + 1 < kDcRefBins && h[end + 1] > clip) ++end;
        const int length = end - i + 1;
        if (length >= 2) {
            double n = 0.0, mean = 0.0;
            for (int j = i; j <= end; ++j) {
                n += static_cast<double>(h[j]);
                mean += delta[j];
            }
            mean /= length;
            double deviation = 0.0;
            for (int j = i; j <= end; ++j) deviation += std::fabs(delta[j] - mean);
            // Divided by the length twice: deltas 0, 3, 0 have mean 1 and give (1 + 2 + 1) / 9.
            deviation /= static_cast<double>(length) * length;
            total += n;
            weighted += n * deviation;
        }
        // The bin after the run is already known to be within the limit or past the end, so it is
        // skipped.
        i = end + 2;
    }
    return weighted / total + 1.0;
}

int64_t RefDCSmoothingFactor(const uint32_t hist[kDcRefBins], const int64_t smoothed[kDcRefBins], int32_t pixels) {
    int64_t sad = 0;
    for (int i = 0; i < kDcRefBins; ++i) sad += std::llabs(static_cast<int64_t>(hist[i]) - smoothed[i]);
    // Pixels must not be 0. Two disjoint histograms differ by twice the picture, which would give
    // 512, hence the cap.
    return std::min<int64_t>(256 * sad / pixels, 256);
}

RefDCCurve::RefDCCurve() : m_smoothedDelta(kDcRefBins, 0.0), m_lut(kDcRefBins, 0.0) {
    std::fill_n(m_smoothedHist, kDcRefBins, 0);
    for (int j = 0; j < kDcRefBins; ++j) m_lut[j] = j;
}

void RefDCCurve::Process(const uint32_t hist[kDcRefBins], int32_t pixels, const DcRefSettings& settings) {
    const std::vector<double> d = RefDCBuildCurve(hist, pixels, settings);
    m_gainTarget = RefDCGainTarget(hist, pixels, d);
    // Must be taken before the loop below overwrites the smoothed histogram it compares with.
    const int64_t k = RefDCSmoothingFactor(hist, m_smoothedHist, pixels);
    m_lastFactor = k;
    const double alpha = static_cast<double>(k) / 256.0;
    for (int i = 0; i < kDcRefBins; ++i) {
        // Integer division truncates toward zero, so small differences can leave a bin unmoved: a
        // difference of 100 at k = 2 gives 200 / 256 = 0. At k = 256 the new count is taken over
        // whole.
        m_smoothedHist[i] += (static_cast<int64_t>(hist[i]) - m_smoothedHist[i]) * k / 256;
        m_smoothedDelta[i] += (d[i] - m_smoothedDelta[i]) * alpha;
        m_lut[i] = i + m_smoothedDelta[i];
    }
    m_gain += (m_gainTarget - m_gain) * alpha;
}

}  // namespace neb_test
