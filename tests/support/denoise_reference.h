#pragma once
// The CPU reference of the temporal denoise: the strength table and one pass over one plane.
// Everything is float32 as the filter's own maths, so the device must agree byte for byte:
//   - row s - 1 of the table is a ramp from 0.1 at a difference of 1.5 to 1.0 at the knee f,
//     clamped to [0.1, 1.0];
//   - each byte moves towards the previous output by table[|cur - prev|], rounded by adding 0.5
//     and truncating, then is clamped to the range of itself and the bytes two and one rows above
//     and below (rows clamped to the plane).
#include <cstdint>
#include <vector>

namespace neb_test {

// The 256 entries of the row for strength 1 to 100.
std::vector<float> RefDenoiseRow(uint32_t strength);

// One pass over `width` bytes of `height` rows; pitches are in bytes. `dst` is written only in
// those bytes.
void RefDenoisePlane(const uint8_t* cur, int32_t pitchCur, const uint8_t* prev, int32_t pitchPrev, uint8_t* dst,
                     int32_t pitchDst, const float* row, int32_t width, int32_t height);

}  // namespace neb_test
