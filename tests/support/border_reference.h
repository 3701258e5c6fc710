#pragma once
// The CPU reference of the black-border detector's kernels, one plain loop per result, written
// from what the kernels must compute and compared with them by the tests:
//   - "rowproc": per row of a luma plane, the sum s and the sum of squares q of its first
//     16 x floor(width / 16) bytes, the rounded mean and the variance;
//   - "colproc": per column of every 16-byte column group the plane's rows touch (padding bytes
//     of the last group included), the same over all rows;
//   - "statscan": the flag byte of every row or column from those statistics.
// The planes are MeRefPlane (bytes with a pitch; the padding bytes are the device's own).
#include <cstdint>
#include <vector>

#include "me_reference.h"

namespace neb_test {

// The thresholds the detector classifies with.
struct BorderRefThresholds {
    int32_t luma = 35;
    int32_t variance = 70;
    int32_t lumaDelta = 16;
    int32_t varianceDelta = 70;
};

// The variance of n samples over `size` (the plane width for rows, the height for columns) in
// unsigned 32-bit arithmetic: (size / 2 + q - trunc(s * s / size)) / size, s * s formed in
// single precision and truncated before the integer division.
uint32_t RefBorderVariance(uint32_t s, uint32_t q, uint32_t size);
// (size / 2 + s) / size.
uint32_t RefBorderMean(uint32_t s, uint32_t size);

// "rowproc" over every row of `plane`: 4 x height values, component-major with the plane height
// as stride: variance [0, h), rounded mean [h, 2h), q [2h, 3h), s [3h, 4h).
std::vector<uint32_t> RefBorderRowProc(const MeRefPlane& plane);

// "colproc": with G = ceil(width / 16) groups, 2 x 16G values: variance [0, 16G), rounded mean
// [16G, 32G), column c summing byte c of every row (c may reach into the row padding).
std::vector<uint32_t> RefBorderColProc(const MeRefPlane& plane);

// "statscan" over `size` entries of `din` (variance at [0, size), mean at [size, 2 size)):
// ceil(size / 4) words, four flag bytes each, entry 4i in the lowest byte of word i. An entry's
// byte: bit 0 content (mean > luma or variance > variance threshold); bits 1 and 2 an edge
// towards its first and second neighbour (the neighbour's variance exceeds the entry's by more
// than varianceDelta, or its mean by more than lumaDelta). Entries of words i < floor(size / 8)
// look forward (e + 1, e + 2), the rest backward (e - 1, e - 2). A neighbour outside
// [0, size) gives no edge bit; entries at or past `size` (in the last word) are 0.
std::vector<uint32_t> RefBorderStatScan(const std::vector<uint32_t>& din, int32_t size,
                                        const BorderRefThresholds& thresholds = BorderRefThresholds());

// The flag byte of entry `e` in a statscan result.
inline uint8_t RefBorderFlag(const std::vector<uint32_t>& flags, int32_t e) {
    return static_cast<uint8_t>(flags[static_cast<size_t>(e / 4)] >> (8 * (e % 4)));
}

}  // namespace neb_test
