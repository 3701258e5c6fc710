// CPU reference of edge enhancement.
#include "ee_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace neb_test {

int RefEdgeTerm(int c, int n) {
    // Levels below 30 count as 30, so dark detail gives no term. For c = 20 and n = 55, d is 30 -
    // 55 = -25, the magnitude is 25 - 10 = 15 and the result is -15.
    const int d = std::max(c, 30) - std::max(n, 30);
    const int magnitude = std::clamp(std::abs(d) - 10, 0, 25);
    return d < 0 ? -magnitude : magnitude;
}

void RefEdgeEnhancement(const uint8_t* in, int32_t inPitch, uint8_t* out, int32_t outPitch, int32_t width,
                        int32_t height, float ge) {
    auto at = [&](int32_t x, int32_t y) {
        // Both coordinates are clamped before indexing, so the bytes between width and inPitch are
        // never read.
        return static_cast<int>(in[static_cast<size_t>(std::clamp(y, 0, height - 1)) * inPitch +
                                   std::clamp(x, 0, width - 1)]);
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int c = at(x, y);
            int sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) sum += RefEdgeTerm(c, at(x + dx, y + dy));
            // The sum lies between -200 and 200 and is scaled once, so rounding and saturation
            // happen a single time per sample.
            const float value = static_cast<float>(c) + ge * static_cast<float>(sum);
            out[static_cast<size_t>(y) * outPitch + x] =
                static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0f, 255.0f));
        }
    }
}

}  // namespace neb_test
