#pragma once
// The CPU reference of the deblocking filter's four steps on an NV12 picture, in the order the
// filter runs them. W = width / 8 and H = height / 8 blocks; map entries are indexed
// by * W + bx. Divisions are exact and results are rounded to the nearest code, so a device that
// rounds or divides a little differently stays within one code; flags and weights are the same
// integer sums and float formulas as the device's.
#include <cstdint>
#include <vector>

#include "blt_reference.h"

namespace neb_test {

// The gradient magnitude an edge must pass to count, from the deblocking slider (0 to 100).
int32_t RefEdgeThreshold(int32_t slider);

// The per-block maps. Entries of the last block column (vertical) and the last block row
// (horizontal) are never written by detection and keep what they held.
struct RefBlockMaps {
    RefBlockMaps(int32_t width, int32_t height);
    int32_t w = 0, h = 0;
    std::vector<int32_t> vFlag, hFlag;
    std::vector<float> vWeight, hWeight, vWeightOut, hWeightOut;
};

void RefDetectBlocks(const RefPlane& luma, int32_t slider, RefBlockMaps& maps);
void RefDetectBlocksPass2(RefBlockMaps& maps);
// Filter across the vertical boundaries (between block columns), luma by the map and chroma by
// its own decision; `draw` outlines every block whose smoothed weight exceeds 0.1.
void RefVerticalRemoval(RefNV12& picture, const RefBlockMaps& maps, bool draw);
// The same across the horizontal boundaries (between block rows).
void RefHorizontalRemoval(RefNV12& picture, const RefBlockMaps& maps, bool draw);
// All four steps in place; returns the maps.
RefBlockMaps RefDeblock(RefNV12& picture, int32_t slider, bool draw);

}  // namespace neb_test
