// The dynamic-contrast curve.
#include "DynamicContrast/dynamiccontrastalgorithm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace neb {
namespace compute {

namespace {

// The video range: the equalisation spans levels kLow to kHigh.
const int32_t kLow = 20;
const int32_t kHigh = 235;
// Both ends count: 235 - 20 + 1 = 216 levels.
const int32_t kLevels = kHigh - kLow + 1;

}  // namespace

// The zeroed smoothed histogram makes the first Process take its curve whole: when the bins add up
// to the pixel count, the difference equals that count, the factor is 256 and alpha is 1. Until
// then the table holds zeros, not an identity curve.
TalvorDynamicContrastVer2Algorithm::TalvorDynamicContrastVer2Algorithm()
    : m_strengthScale(0.15f), m_clipFraction(0.00625f), m_pixelCount(0), m_gainTarget(1.0f), m_gain(0.0f) {
    std::fill(std::begin(m_histogram), std::end(m_histogram), 0u);
    std::fill(std::begin(m_smoothedDelta), std::end(m_smoothedDelta), 0.0f);
    std::fill(std::begin(m_delta), std::end(m_delta), 0.0f);
    std::fill(std::begin(m_lut), std::end(m_lut), 0.0f);
    std::fill(std::begin(m_smoothedHistogram), std::end(m_smoothedHistogram), 0u);
    std::fill(std::begin(m_clippedHistogram), std::end(m_clippedHistogram), 0u);
}

// The order matters: the gain target is measured on the shifts BuildCurve leaves in m_delta, and
// Smooth blends both into the state carried from picture to picture.
void TalvorDynamicContrastVer2Algorithm::Process(const uint32_t histogram[NumBins], int32_t pixelCount,
                                                 float filterStrength, float linearStrength, bool protection) {
    std::copy_n(histogram, NumBins, m_histogram);
    // The filter never passes an empty window; a count below 1 would divide by zero below.
    m_pixelCount = std::max(pixelCount, 1);
    BuildCurve(filterStrength, linearStrength, protection);
    ComputeGainTarget();
    Smooth();
}

// The entries are output levels as floats, neither rounded nor clamped to 0..255 here.
void TalvorDynamicContrastVer2Algorithm::GetLut(float lut[NumBins]) const { std::copy_n(m_lut, NumBins, lut); }

// One 160th of the pixels: 1920 x 1080 gives 12960. Below 160 pixels it truncates to 0, and then
// each non-empty bin counts as above the limit.
uint32_t TalvorDynamicContrastVer2Algorithm::ClipLimit() const {
    return static_cast<uint32_t>(static_cast<float>(m_pixelCount) * m_clipFraction);
}

// Fills m_delta with the shift of each level, not with output levels. Equalisation gives the raw
// shifts, which are then scaled to an amplitude, corrected for the mean brightness change and
// finally weakened as the parameters ask.
void TalvorDynamicContrastVer2Algorithm::BuildCurve(float filterStrength, float linearStrength, bool protection) {
    const uint32_t* const h = m_histogram;
    float* const d = m_delta;

    // Clipped equalisation: what is clipped off the bins is spread over the video range.
    const uint32_t clip = ClipLimit();
    uint64_t excess = 0;
    uint32_t highest = 0;
    for (int32_t i = 0; i < NumBins; ++i) {
        m_clippedHistogram[i] = std::min(h[i], clip);
        excess += h[i] - m_clippedHistogram[i];
        highest = std::max(highest, h[i]);
    }
    std::fill_n(d, NumBins, 0.0f);
    if (excess != 0) {
        // The division drops up to 215 counts. The curve still ends at the right height because
        // the total is summed again after the spreading. The excess includes pixels clipped
        // outside the video range.
        const uint32_t share = static_cast<uint32_t>(excess / kLevels);
        for (int32_t i = kLow; i <= kHigh; ++i) m_clippedHistogram[i] += share;
    }
    uint64_t total = 0;
    for (int32_t i = kLow; i <= kHigh; ++i) total += m_clippedHistogram[i];
    // Without any counts in the range the shifts stay 0 and the division is avoided.
    if (total != 0) {
        const float scale = static_cast<float>(kLevels) / static_cast<float>(total);
        uint64_t cumulative = 0;
        for (int32_t k = kLow; k <= kHigh; ++k) {
            cumulative += m_clippedHistogram[k];
            // Equalised level minus input level. For a flat histogram the scaled sum at level k is
            // k - 19, so each shift is (k - 19) + 20 - k = 1.
            d[k] = static_cast<float>(cumulative) * scale + static_cast<float>(kLow - k);
        }
    }

    // The amplitude: a few populated levels cannot carry a large bend.
    const uint32_t populatedLimit = static_cast<uint32_t>(static_cast<float>(highest) * 0.01f);
    int32_t populated = 0;
    for (int32_t i = 0; i < NumBins; ++i) populated += h[i] > populatedLimit;
    // A filterStrength of 1 gives 215 * 0.15 / 2 = 16.125. With fewer than 49 populated levels the
    // ratio drops below 1 and the amplitude becomes a third of their number: 24 levels give 8.
    float amplitude = 215.0f * (m_strengthScale * filterStrength) / 2.0f;
    const float ratio = static_cast<float>(populated) / (3.0f * amplitude);
    // NaN arises from 0 / 0, with no populated level and no strength. It is tested first because
    // std::min would hand a NaN first argument back.
    amplitude *= std::isnan(ratio) ? 1.0f : std::min(ratio, 1.0f);

    // Strength limit.
    float largest = 0.0f;
    for (int32_t l = 0; l < NumBins; ++l) largest = std::max(largest, std::fabs(d[l]));
    // Scales all shifts by one factor so that the largest just meets the amplitude: 8 against 40
    // gives 0.2. Shifts already within it are not enlarged, and an all-zero curve keeps the factor
    // 1.
    const float limit = amplitude / largest;
    const float s = std::isnan(limit) ? 1.0f : std::min(limit, 1.0f);
    for (int32_t l = 0; l < NumBins; ++l) d[l] *= s;

    // The mean level and the mean shift of the populated levels.
    double n = 0.0, sumLevel = 0.0, sumDelta = 0.0;
    for (int32_t l = 0; l < NumBins; ++l) {
        // Populated here means above the clip limit, a different test from the 1 percent of the
        // highest bin used for the amplitude.
        if (!(h[l] > clip)) continue;
        n += h[l];
        sumLevel += static_cast<double>(l) * h[l];
        sumDelta += static_cast<double>(h[l]) * d[l];
    }
    const float meanLevel = static_cast<float>(n != 0.0 ? sumLevel / n : sumLevel);
    const float meanDelta = static_cast<float>(n != 0.0 ? sumDelta / n : sumDelta);
    // The mean shift is what the tent below takes back, held to half the amplitude either way.
    const float w = std::max(-amplitude / 2.0f, std::min(amplitude / 2.0f, meanDelta));
    const int32_t wUp = static_cast<int32_t>(std::ceil(w));
    const int32_t wDown = static_cast<int32_t>(std::ceil(-w));

    // How far the correction may reach into populated dark and bright ends.
    int32_t low = std::max(1, wUp);
    // Shortens the reach to the first populated level above 20: with wUp = 6 and level 23
    // populated, low becomes 3. The next loop does the same downwards from 235.
    for (int32_t l = 1; l < low; ++l) {
        if (h[kLow + l] > populatedLimit) {
            low = l;
            break;
        }
    }
    int32_t high = std::max(1, wDown);
    for (int32_t l = 1; l < high; ++l) {
        if (h[kHigh - l] > populatedLimit) {
            high = l;
            break;
        }
    }
    const uint64_t tailLimit = static_cast<uint64_t>(static_cast<float>(m_pixelCount) * 0.05f / 16.0f);
    uint64_t accumulated = 0;
    int32_t last = 0;
    // Walks up from level 21 until 0.3125 percent of the pixels are passed, 6480 at 1920 x 1080,
    // or wUp is reached. A nearly empty dark end can thus allow more reach than low does.
    for (int32_t l = 1; accumulated < tailLimit && wUp > l; ++l) {
        last = l;
        accumulated += h[kLow + l];
    }
    const float brightness =
        std::max(static_cast<float>(-high), std::min(static_cast<float>(std::max(low, last)), w));

    // The tent: rising from level 21 to the pivot, falling back towards level 235.
    const int32_t pivot = static_cast<int32_t>(std::floor(std::max(21.0f, std::min(234.0f, meanLevel)) + 0.5f));
    float amount = 0.0f;
    float step = brightness / static_cast<float>(pivot - kLow);
    for (int32_t k = kLow + 1; k < pivot; ++k) {
        d[k] -= amount;
        amount += step;
    }
    // The amount carries on from the first loop and the divisor is negative, so the slope turns
    // back. With brightness 4 and pivot 120 it climbs by 0.04 to 3.96, then falls by about 0.035 a
    // level. Clamping the pivot to 21..234 keeps both divisors away from zero.
    step = brightness / static_cast<float>(pivot - kHigh);
    for (int32_t k = pivot; k < kHigh; ++k) {
        d[k] -= amount;
        amount += step;
    }

    // Fades only the upward shifts above the pivot, so bright levels are lifted less the nearer
    // they are to 235. With the pivot at 135, level 185 keeps half of its lift; downward shifts
    // stay as they are.
    if (protection) {
        float g = 1.0f;
        const float dg = -1.0f / static_cast<float>(kHigh - pivot);
        for (int32_t k = pivot; k < kHigh; ++k) {
            if (d[k] > 0.0f) d[k] *= g;
            g += dg;
        }
    }
    if (linearStrength != 1.0f) {
        for (int32_t k = kLow; k < kHigh; ++k) d[k] *= linearStrength;
    }
}

// Measures how unevenly the curve shifts neighbouring populated levels. Each run of at least two
// adjacent bins above the clip limit adds its deviation, weighted by its pixels; the target is 1
// plus the weighted mean, so it does not fall below 1.
void TalvorDynamicContrastVer2Algorithm::ComputeGainTarget() {
    const uint32_t clip = ClipLimit();
    // Bin 255 counts as populated for this step, so that every run ends there at the latest.
    uint64_t h[NumBins];
    std::copy_n(m_histogram, NumBins, h);
    h[NumBins - 1] += static_cast<uint64_t>(clip) + 1;

    // Starting the total at 1 avoids a division by zero when no run qualifies; the target is then
    // exactly 1.
    float weighted = 0.0f, total = 1.0f;
    int32_t i = 0;
    while (i < NumBins) {
        if (!(h[i] > clip)) {
            ++i;
            continue;
        }
        if (i == NumBins - 1) break;
        int32_t end = i;
        while (end + 1 < NumBins && h[end + 1] > clip) ++end;
        const int32_t length = end - i + 1;
        if (length >= 2) {
            uint64_t count = 0;
            float mean = 0.0f;
            for (int32_t j = i; j <= end; ++j) {
                count += h[j];
                mean += m_delta[j];
            }
            mean /= static_cast<float>(length);
            float deviation = 0.0f;
            for (int32_t j = i; j <= end; ++j) deviation += std::fabs(m_delta[j] - mean);
            // Dividing by the squared length makes long runs weigh less. Shifts 0, 2, 4, 6 have
            // mean 3 and deviations adding up to 8, so the result is 8 / 16 = 0.5.
            deviation /= static_cast<float>(length * length);
            total += static_cast<float>(count);
            weighted += static_cast<float>(count) * deviation;
        }
        // The bin at end + 1 has already failed the test or lies past the array, so the scan
        // resumes one further.
        i = end + 2;
    }
    m_gainTarget = weighted / total + 1.0f;
}

// Says how far the picture has moved from the smoothed history, from 0 (keep the old curve) to 256
// (take the new one). A pixel that changes bin counts twice in the sum, so 256 is reached once
// half of the pixels have moved.
int32_t TalvorDynamicContrastVer2Algorithm::SmoothingFactor() const {
    // 64-bit: at 3840 x 2160 a cut gives 256 x sad of about 4.2e9.
    int64_t sad = 0;
    for (int32_t i = 0; i < NumBins; ++i)
        sad += std::llabs(static_cast<int64_t>(m_histogram[i]) - static_cast<int64_t>(m_smoothedHistogram[i]));
    return static_cast<int32_t>(std::min<int64_t>(256 * sad / std::max(m_pixelCount, 1), 256));
}

void TalvorDynamicContrastVer2Algorithm::Smooth() {
    // Has to be read before the loop, which rewrites the smoothed histogram it is computed from.
    const int32_t k = SmoothingFactor();
    const float alpha = static_cast<float>(k) / 256.0f;
    for (int32_t i = 0; i < NumBins; ++i) {
        const int64_t change = static_cast<int64_t>(m_histogram[i]) - static_cast<int64_t>(m_smoothedHistogram[i]);
        // Truncates towards zero, so a change is ignored while its product with k stays below 256.
        // A change of 1000 with k = 64 moves the bin by 250; k = 256 copies the new count exactly.
        m_smoothedHistogram[i] = static_cast<uint32_t>(static_cast<int64_t>(m_smoothedHistogram[i]) + change * k / 256);
        m_smoothedDelta[i] += (m_delta[i] - m_smoothedDelta[i]) * alpha;
    }
    for (int32_t j = 0; j < NumBins; ++j) m_lut[j] = static_cast<float>(j) + m_smoothedDelta[j];
    // The gain follows its target at the same pace as the curve, so the two stay in step.
    m_gain += (m_gainTarget - m_gain) * alpha;
}

}  // namespace compute
}  // namespace neb
