#pragma once
// The CPU reference of the motion-estimation kernels: the block search "MotionSearch" and the
// pyramid down-scaler "ScalingBicubic", one plain loop per result, written from what the kernels
// must compute and compared with them by the tests. Conventions:
//   - a level is bytes with a pitch; the search reads the current level in 16-byte and the
//     previous level in 4-byte units, so a byte right of the picture but inside its last unit
//     is the row's padding byte, and every byte of a unit outside the plane (left, right, above,
//     below) is 0, as a clamped image read gives;
//   - the records are SADInfo and MELocation as the device holds them (eight and four int32);
//   - the SAD map is 32 x 32 entries per block position of a grid one block wider and taller
//     than the launch; a block whose entries would fall outside it writes none of them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace neb_test {

struct MeRefPlane {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;  // bytes, at least the width rounded up to 16
    std::vector<uint8_t> bytes;

    MeRefPlane() = default;
    MeRefPlane(int32_t w, int32_t h);  // pitch = width rounded up to 64, all bytes 0
    uint8_t& At(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * pitch + x]; }
    uint8_t At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }
};

struct MeRefLocation {
    int32_t x, y, dx, dy;
};

struct MeRefSADInfo {
    int32_t bestSAD, nextBestSAD, maxSAD, atLimit, dx, dy, x, y;
};

// The search of blockCountX x blockCountY blocks (one per launch group, row-major), each from
// its location; `sadMap` is resized to the map's extent (zero-filled when it was smaller) and only
// the entries a block writes change.
void RefMotionSearch(const MeRefPlane& next, const MeRefPlane& prev, const std::vector<MeRefLocation>& locations,
                     int32_t blockCountX, int32_t blockCountY, int32_t widthSADMap, uint32_t sadMin,
                     std::vector<MeRefSADInfo>* records, std::vector<uint32_t>* sadMap);

// The SAD of one candidate of a block: rows of 32 bytes of `next` from (x0, y0) against `prev`
// from (px, py), each row's sum raised to at least sadMin.
uint32_t RefCandidateSAD(const MeRefPlane& next, const MeRefPlane& prev, int32_t x0, int32_t y0, int32_t px,
                         int32_t py, uint32_t sadMin);

// Down-scaling of `src` into a new plane of dstWidth x dstHeight with the four taps of phase 0.
MeRefPlane RefScalingBicubic(const MeRefPlane& src, int32_t dstWidth, int32_t dstHeight, const float taps[4]);

// The 128-phase, 4-tap table for a scale, in double precision: the Keys cubic (a = -0.6) at
// scale 1, a windowed sinc below; each phase normalised to sum 1. 512 values, phase-major.
std::vector<double> RefBicubicTable(double scale);

}  // namespace neb_test
