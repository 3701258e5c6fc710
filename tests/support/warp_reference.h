#pragma once
// Double-precision reference of the stabilising warp's kernels, computed from their formulas:
// the warp of one plane (black, clamp-to-edge and mirror border modes), the border fill of luma
// and chroma from up to five history frames, the bicubic border fill with its source tile, and
// the three pixel-coordinate kernels. Samplers are modelled as OpenCL defines them. Results are
// bytes rounded to nearest and saturated, as the kernels pack them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace neb_test {

// Rows packed: `width` elements of `channels` bytes (1 luma, 2 chroma U then V) per row.
struct WarpRefPlane {
    int32_t width = 0, height = 0, channels = 1;
    std::vector<uint8_t> data;
    WarpRefPlane() {}
    WarpRefPlane(int32_t w, int32_t h, int32_t c) : width(w), height(h), channels(c), data(size_t(w) * h * c, 0) {}
    uint8_t At(int32_t x, int32_t y, int32_t c = 0) const { return data[(size_t(y) * width + x) * channels + c]; }
};

struct WarpRefRect {
    double left = 0, top = 0, right = 1, bottom = 1;
};

enum WarpRefMode { WarpRefBlack = 0, WarpRefEdge = 1, WarpRefMirror = 2 };

// One of the six warp kernels on `src` (luma when channels is 1) with a normalised record.
WarpRefPlane WarpRefWarp(const WarpRefPlane& src, WarpRefMode mode, const float record[16], double ratio,
                         uint32_t crop, const WarpRefRect& rect);

// The border fill over frames[0 .. 4] (luma or chroma) with `nImgs` usable frames and seven
// normalised records.
WarpRefPlane WarpRefBorderFill(const std::vector<const WarpRefPlane*>& frames, int32_t nImgs, const float* records,
                               double ratio, uint32_t crop, const WarpRefRect& rect);

// The bicubic luma border fill: record 0 in the pixel form, `table` 128 phases of 4 taps.
WarpRefPlane WarpRefBorderFillBicubic(const std::vector<const WarpRefPlane*>& frames, int32_t nImgs,
                                      const float* records, const float* table, double ratio, uint32_t crop,
                                      const WarpRefRect& rect);

// The pixel-coordinate kernels: `pitch4` words a row, `rows` rows of output words.
std::vector<uint32_t> WarpRefWarpFuseY(const WarpRefPlane& src, int32_t pitch4, const float a[4], const float d[8],
                                       float cntrx, float cntry);
std::vector<uint32_t> WarpRefWarpFuseUV(const WarpRefPlane& src, int32_t pitch4, const float a[4], const float d[4],
                                        float cntrx, float cntry);
// `src` is luma; its texels are four pixels wide.
std::vector<uint32_t> WarpRefFrameShiftY(const WarpRefPlane& src, int32_t pitch4, int32_t xShift, int32_t yShift);

}  // namespace neb_test
