// The CPU reference of the temporal denoise.
#include "denoise_reference.h"

#include <algorithm>
#include <cstdlib>

namespace neb_test {

std::vector<float> RefDenoiseRow(uint32_t strength) {
    // Maps strength 1 to 0 and 100 to 1. Strength 0 would wrap round as unsigned, so it must be at
    // least 1.
    const float x = static_cast<float>(strength - 1) / static_cast<float>(100 - 1);
    // The knee rises from 2 to 10 at x = 0.64, then faster to 32; both branches meet at 10.
    const float knee = x > 0.64f ? (32.0f - 10.0f) * ((x - 0.64f) / (1.0f - 0.64f)) + 10.0f
                                 : (10.0f - 2.0f) * (x / 0.64f) + 2.0f;
    // Strength 1 has knee 2, so the slope is 0.9 / 0.5 = 1.8: a difference of 1 keeps 0.1 and 2
    // already gives 1.0.
    const float slope = (1.0f - 0.1f) / (knee - 1.5f);
    const float offset = 0.1f - 1.5f * slope;
    std::vector<float> row(256);
    for (int j = 0; j < 256; ++j) {
        const float v = static_cast<float>(j) * slope + offset;
        row[static_cast<size_t>(j)] = std::min(std::max(v, 0.1f), 1.0f);
    }
    return row;
}

void RefDenoisePlane(const uint8_t* cur, int32_t pitchCur, const uint8_t* prev, int32_t pitchPrev, uint8_t* dst,
                     int32_t pitchDst, const float* row, int32_t width, int32_t height) {
    auto at = [&](int32_t x, int32_t y) {
        y = std::min(std::max(y, 0), height - 1);
        return static_cast<int32_t>(cur[static_cast<size_t>(y) * pitchCur + x]);
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t c = at(x, y);
            const int32_t p = prev[static_cast<size_t>(y) * pitchPrev + x];
            int32_t low = c, high = c;
            for (int32_t dy : {-2, -1, 1, 2}) {
                low = std::min(low, at(x, y + dy));
                high = std::max(high, at(x, y + dy));
            }
            const int32_t dif = c - p;
            const float alpha = row[std::abs(dif)];
            const float blended = static_cast<float>(p) + alpha * static_cast<float>(dif);
            // The blend lies between p and c, so it is never negative: p = 100, c = 104 and alpha
            // 0.5 give 102.
            const auto temp = static_cast<int32_t>(static_cast<uint32_t>(blended + 0.5f));
            // Limits ghosting: a previous value far outside the current column's range cannot pull
            // the result beyond it.
            dst[static_cast<size_t>(y) * pitchDst + x] = static_cast<uint8_t>(std::min(std::max(temp, low), high));
        }
    }
}

}  // namespace neb_test
