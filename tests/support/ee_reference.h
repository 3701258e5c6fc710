#pragma once
// CPU reference of edge enhancement: every luma sample moves away from each of its eight
// neighbours by their pairwise term, scaled by the strength; a neighbour outside the picture is
// the nearest sample inside it. Plain C++, no device.
#include <cstdint>
#include <vector>

namespace neb_test {

// The pairwise term of a sample c towards its neighbour n: both count at least 30; the
// difference beyond 10 counts, up to 25, with the sign of c - n.
int RefEdgeTerm(int c, int n);

// Sharpens the width x height luma `in` (rows `inPitch` bytes apart) with strength `ge` (0 to
// 1) into `out` (rows `outPitch` apart): each result rounded to the nearest byte (ties to even)
// and saturated. Only the picture's own columns are written.
void RefEdgeEnhancement(const uint8_t* in, int32_t inPitch, uint8_t* out, int32_t outPitch, int32_t width,
                        int32_t height, float ge);

}  // namespace neb_test
