#pragma once
// The CPU reference of the blit's per-pixel work, against which every blit and colour-space
// kernel is compared. It fixes the conventions the kernels follow:
//   - a destination pixel is written when its centre (x + 0.5, y + 0.5) lies inside the
//     destination rectangle and it lies inside the plane;
//   - its source position is that centre mapped onto the source rectangle, through the texture
//     transform (linear passes) or the rectangles (table passes), in continuous coordinates where
//     texel i covers [i, i + 1);
//   - texel indices are clamped to the picture before reading, so no border colour enters an edge
//     and a position right of the picture's last pixel or U,V pair takes that one (a plane's row
//     padding, where its last four-byte texel reaches past the picture, is never read);
//   - bilinear weights from the fraction beyond the texel centre; N-tap tables: phase =
//     floor(fraction × phases), tap t weighs texel i - (N/2 - 1) + t;
//   - colour: code / 255, matrix A, clamp to [0, 1], gamma in RGB, matrix D, or the composite C
//     alone when gamma is exactly 1; round to nearest; alpha 255.
#include <array>
#include <cstdint>
#include <vector>

#include "BLT/bltcommon.h"

namespace neb_test {

// An 8-bit plane of `channels` interleaved samples per pixel, rows packed.
struct RefPlane {
    RefPlane() {}
    RefPlane(int32_t w, int32_t h, int32_t c, uint8_t fill = 0)
        : width(w), height(h), channels(c), data(static_cast<size_t>(w) * h * c, fill) {}
    uint8_t& At(int32_t x, int32_t y, int32_t c = 0) { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
    uint8_t At(int32_t x, int32_t y, int32_t c = 0) const {
        return data[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    // The texel with both indices clamped to the plane.
    float Clamped(int32_t x, int32_t y, int32_t c) const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> data;
};

// An NV12 picture: luma and the half-size interleaved chroma.
struct RefNV12 {
    RefNV12() {}
    RefNV12(int32_t w, int32_t h, uint8_t luma = 0, uint8_t chroma = 128)
        : y(w, h, 1, luma), uv(w / 2, h / 2, 2, chroma) {}
    RefPlane y;
    RefPlane uv;
};

// Samples at a continuous position (texel centres at i + 0.5), in code values.
float SampleBilinear(const RefPlane& plane, float x, float y, int32_t channel);
// `rows` holds `phases` rows of `taps` weights, the same table in both directions.
float SampleTaps(const RefPlane& plane, float x, float y, int32_t channel, const float* rowsH, const float* rowsV,
                 int32_t taps, int32_t phases);

// The linear pass of one plane: rectangles in pixels of that plane (a chroma pass halves them).
void RefLinear(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst, const neb::NEBFloatRect& dstRect,
               int32_t rotation);
// The table pass of one plane (no rotation); `rowsH` and `rowsV` hold `phases` full rows each.
void RefTable(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst, const neb::NEBFloatRect& dstRect,
              const float* rowsH, const float* rowsV, int32_t taps, int32_t phases);
// The full rows of a table that keeps rows 0 to phases/2 only (phase p > phases/2 is row
// phases - p reversed), as the adaptive table does.
std::vector<float> ExpandHalfTable(const float* rows, int32_t taps, int32_t phases);

// One pixel through the colour matrices, in unrounded code values.
// Normalised inputs (code / 255), as filtered values reach the matrix.
std::array<float, 3> RefYuvToRgbNormalised(const float a[12], float gamma, float y, float u, float v);  // R, G, B
std::array<float, 3> RefYuvToRgb(const float a[12], float gamma, uint8_t y, uint8_t u, uint8_t v);  // R, G, B
std::array<float, 3> RefYuvToYuv(const float a[12], const float d[12], float gamma, uint8_t y, uint8_t u,
                                 uint8_t v);                                                       // Y, U, V
std::array<float, 3> RefYuvToYuvFast(const float c[12], uint8_t y, uint8_t u, uint8_t v);         // Y, U, V
uint8_t RoundCode(float value);

// The NV12 colour adjustment inside the rectangle (pixels of plane 0): every luma through its
// chroma pair; every chroma pair the mean of its 2 × 2 block's results. The record's range must
// be 0 to 3; gamma exactly 1 takes the composite matrix.
void RefAdjustColors(const RefNV12& src, RefNV12& dst, const neb::NEBFloatRect& dstRect,
                     const neb::BltColorAdjustment& adjustment);

// The BGRA output passes. `dst` has four channels in memory order B, G, R, A; only pixels whose
// centre lies inside `dstRect` are written, with alpha 255. `a` is matrix A of the request.
//
// Bilinear, with rotation: luma at the pixel centre through the texture transform; chroma at
// the centre moved by the chroma delta pair, which moves a point half a source luma pixel along
// the source's horizontal axis, so that chroma texel i lands on luma column 2i (NV12's left
// siting).
void RefNV12ToRGBLinear(const RefNV12& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                        const neb::NEBFloatRect& dstRect, int32_t rotation, const float a[12], float gamma);
// Table-driven luma (4 taps, `rowsH`/`rowsV` full rows), nearest chroma pair, with rotation.
void RefNV12ToRGBTable(const RefNV12& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                       const neb::NEBFloatRect& dstRect, int32_t rotation, const float* rowsH, const float* rowsV,
                       int32_t phases, const float a[12], float gamma);
// BGRA to BGRA, table-driven per channel, no rotation.
void RefRGBToRGBTable(const RefPlane& src, const neb::NEBFloatRect& srcRect, RefPlane& dst,
                      const neb::NEBFloatRect& dstRect, const float* rowsH, const float* rowsV, int32_t phases);

}  // namespace neb_test
