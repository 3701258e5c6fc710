#pragma once
// The CPU reference of the motion-estimation kernels: the block search "MotionSearch", its half-pel
// refinement "MotionSearchHalfPel", the pyramid down-scaler "ScalingBicubic", the binomial
// down-scaler "Scaling" and the half-pel planes of "ScalingHalfPelHV" and "ScalingHalfPelD", one
// plain loop per result, written from what the kernels must compute and compared with them by the
// tests. Conventions:
//   - a level is bytes with a pitch; the search reads the current level in 16-byte and the
//     previous level in 4-byte units, so a byte right of the picture but inside its last unit
//     is the row's padding byte, and every byte of a unit outside the plane (left, right, above,
//     below) is 0, as a clamped image read gives;
//   - the records are SADInfo and MELocation as the device holds them (eight and four int32);
//   - the SAD map is 32 x 32 entries per block position of a grid one block wider and taller
//     than the launch; a block whose entries would fall outside it writes none of them;
//   - the binomial scaler, the half-pel planes and the half-pel refinement read whole bytes with
//     their coordinates clamped into the plane (the edge pixel repeats).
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

// The 3 x 3 binomial filter (1 2 1 by 1 2 1, over 16, rounded) of `src` at every `step`-th
// column and row: destination (x, y) is centred on source (step x, step y).
MeRefPlane RefScalingBinomial(const MeRefPlane& src, int32_t dstWidth, int32_t dstHeight, int32_t step);

// The six-tap (1, -5, 20, 20, -5, 1) half-pel planes of `src`, each as large as it: `h` at (x + 1/2,
// y), `v` at (x, y + 1/2), each rounded over 32 and saturated to a byte; `d` at (x + 1/2, y + 1/2),
// the vertical six-tap of the horizontal sums before their rounding, rounded over 1024 and
// saturated.
void RefHalfPelPlanes(const MeRefPlane& src, MeRefPlane* h, MeRefPlane* v, MeRefPlane* d);

// The half-pel sample of `prev` at half-pel position (u, v), 2 x + 1 lying between columns x and
// x + 1: the byte of `prev`, `h`, `v` or `d` chosen by the parities, at (floor(u / 2),
// floor(v / 2)) clamped into the planes.
int32_t RefHalfPelSample(const MeRefPlane& prev, const MeRefPlane& h, const MeRefPlane& v, const MeRefPlane& d,
                         int32_t u, int32_t vpos);

// The half-pel refinement of searched blocks. A record's block is the 32 x 32 bytes of `next`
// from (x - 16, y - 16), its vector (dx, dy) in half-pels; the eight candidates one half-pel
// around it, in rows dy - 1, dy, dy + 1 and columns dx - 1, dx, dx + 1, cost the sum over the
// block's rows of each row's SAD raised to at least sadMin. The first of the smallest (row by
// row) replaces the vector and bestSAD when it is below bestSAD; nothing else changes.
void RefMotionSearchHalfPel(const MeRefPlane& next, const MeRefPlane& prev, const MeRefPlane& h, const MeRefPlane& v,
                            const MeRefPlane& d, uint32_t sadMin, std::vector<MeRefSADInfo>* records);

}  // namespace neb_test
