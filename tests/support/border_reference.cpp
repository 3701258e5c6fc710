// The CPU reference of the black-border detector's kernels.
#include "border_reference.h"

namespace neb_test {

// Worked example: samples 0, 2 and 5 give s = 7, q = 29, size = 3, so 49 / 3 truncates to 16 and
// (1 + 29 - 16) / 3 gives 4.
uint32_t RefBorderVariance(uint32_t s, uint32_t q, uint32_t size) {
    const float sf = static_cast<float>(s);
    // A float holds 24 significant bits, so squares above 2^24 may round before the division: 5001
    // squared becomes 25010000 instead of 25010001. Integer arithmetic here would give different
    // results for such sums.
    const float square = sf * sf;
    const uint32_t s2 = static_cast<uint32_t>(square);
    return (size / 2 + q - s2 / size) / size;
}

uint32_t RefBorderMean(uint32_t s, uint32_t size) { return (size / 2 + s) / size; }

std::vector<uint32_t> RefBorderRowProc(const MeRefPlane& plane) {
    const int32_t h = plane.height;
    const uint32_t hsize = static_cast<uint32_t>(plane.width);
    // A width of 40 sums 32 bytes but still divides by 40, so a uniform row of 100 has the mean
    // (20 + 3200) / 40 = 80.
    const int32_t summed = 16 * (plane.width / 16);
    std::vector<uint32_t> out(static_cast<size_t>(4) * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t s = 0, q = 0;
        for (int32_t x = 0; x < summed; ++x) {
            const uint32_t v = plane.At(x, y);
            s += v;
            q += v * v;
        }
        out[static_cast<size_t>(y)] = RefBorderVariance(s, q, hsize);
        out[static_cast<size_t>(h + y)] = RefBorderMean(s, hsize);
        out[static_cast<size_t>(2 * h + y)] = q;
        out[static_cast<size_t>(3 * h + y)] = s;
    }
    return out;
}

std::vector<uint32_t> RefBorderColProc(const MeRefPlane& plane) {
    // Rounded up, unlike the row sums: a width of 20 gives 32 columns, so the plane's pitch has to
    // cover them.
    const int32_t columns = 16 * ((plane.width + 15) / 16);
    const uint32_t vsize = static_cast<uint32_t>(plane.height);
    std::vector<uint32_t> out(static_cast<size_t>(2) * columns, 0);
    for (int32_t c = 0; c < columns; ++c) {
        uint32_t s = 0, q = 0;
        for (int32_t y = 0; y < plane.height; ++y) {
            const uint32_t v = plane.At(c, y);
            s += v;
            q += v * v;
        }
        out[static_cast<size_t>(c)] = RefBorderVariance(s, q, vsize);
        out[static_cast<size_t>(columns + c)] = RefBorderMean(s, vsize);
    }
    return out;
}

std::vector<uint32_t> RefBorderStatScan(const std::vector<uint32_t>& din, int32_t size,
                                        const BorderRefThresholds& t) {
    const int32_t words = (size + 3) / 4;
    // Size 20 makes five words, two of them forward: entries 0 to 7 look ahead, 8 to 19 look back.
    const int32_t forwardWords = size / 8;
    std::vector<uint32_t> out(static_cast<size_t>(words), 0);
    // Signed values let the differences below go negative instead of wrapping to huge numbers.
    auto variance = [&](int32_t e) { return static_cast<int32_t>(din[static_cast<size_t>(e)]); };
    auto mean = [&](int32_t e) { return static_cast<int32_t>(din[static_cast<size_t>(size + e)]); };
    for (int32_t i = 0; i < words; ++i) {
        const int32_t step = i < forwardWords ? 1 : -1;
        uint32_t word = 0;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t e = 4 * i + k;
            if (e >= size) continue;
            uint32_t flag = 0;
            if (mean(e) > t.luma || variance(e) > t.variance) flag |= 1u;
            for (int32_t n = 1; n <= 2; ++n) {
                const int32_t other = e + n * step;
                if (other < 0 || other >= size) continue;
                // Only a rise towards the neighbour counts; a fall of any size sets no edge bit.
                if (variance(other) - variance(e) > t.varianceDelta || mean(other) - mean(e) > t.lumaDelta)
                    flag |= 1u << n;
            }
            word |= flag << (8 * k);
        }
        out[static_cast<size_t>(i)] = word;
    }
    return out;
}

}  // namespace neb_test
