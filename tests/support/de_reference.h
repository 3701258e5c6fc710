#pragma once
// CPU reference of detail enhancement: up to three bands over the luma, each adding the
// difference of two successive binomial low-pass levels (taps 1, 2 and 4 samples apart),
// weighted by an overshoot map, a noise map and (bands 2 and 3) a band map made of the local
// maxima and minima over 7 x 7, 19 x 19 and 43 x 43 windows; then the final rounding to bytes.
// A row outside the picture is reflected (as often as needed) without repeating the edge row;
// columns near the row ends are filtered vertically only. Plain C++, no device.
#include <cstdint>
#include <vector>

namespace neb_test {

struct DeRefBand {
    float amplify;
    float overshoot;  // fraction
    float noise;
    float adjust;  // fraction; not read for the first band
};

// The row that a row index outside 0 .. height - 1 reflects to.
int32_t RefDetailRow(int32_t y, int32_t height);

// The float result of `count` bands (1 to 3) over the width x height luma `in` (rows `pitch`
// bytes apart, at least 4 * ceil(width / 4) bytes each), one value per sample column of the
// rounded-up quads of a row, row by row.
std::vector<float> RefDetailResult(const uint8_t* in, int32_t pitch, int32_t width, int32_t height,
                                   const DeRefBand* bands, int32_t count);

// The whole filter: the bands, then each value + 0.5 clamped to 0 .. 255 and truncated, into the
// picture's columns of `out` (rows `outPitch` apart). With no band the output is the input.
void RefDetailEnhancement(const uint8_t* in, int32_t pitch, uint8_t* out, int32_t outPitch, int32_t width,
                          int32_t height, const DeRefBand* bands, int32_t count);

}  // namespace neb_test
