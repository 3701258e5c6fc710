#pragma once
// The CPU reference of the banding (false-contour) removal: the two detections, the map
// low-pass and the two removals, one plain loop per output cell or pixel, against which the
// OpenCL kernels are compared. It fixes the conventions the kernels follow:
//   - planes are read in texels: a luma row in 16-byte texels (up to texel ceil(W/16) - 1), a
//     chroma row in 4-byte texels (up to ceil(W/4) - 1); texel columns and rows are clamped into
//     those limits before reading, and a byte of such a texel right of the picture (row padding,
//     which nothing writes) reads as the picture's last pixel of the row, or for chroma as the
//     same component of its last U,V pair (the luma detection never keeps a window that reaches
//     there);
//   - maps are float rows of fcPitch bytes; cells a kernel does not write keep what the map
//     held before (the filter makes its maps zero-filled);
//   - inside a 32-bit word the luma removal takes its four pixels most significant byte first,
//     so its dither column and its left/right border pairing run mirrored inside each word.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace neb_test {

// One plane as its rows lie in memory: `width` meaningful bytes per row, `pitch` bytes apart.
struct FcPlane {
    FcPlane() {}
    FcPlane(int32_t w, int32_t h, int32_t p, uint8_t fill = 0)
        : width(w), height(h), pitch(p), bytes(static_cast<size_t>(p) * h, fill) {}
    uint8_t& At(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * pitch + x]; }
    uint8_t At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }

    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> bytes;
};

// Map geometry from the luma width and height: bytes per map row, luma map rows, luma map bytes.
int32_t FcRefMapPitch(int32_t width);
int32_t FcRefMapRows(int32_t height);
// The cap of the luma detection values: W·H / (1920·1080) within [0.25, 1].
float FcRefDetectionCap(int32_t width, int32_t height);

// Luma detection into `map` (fcPitch / 4 floats a row; cells not written stay as they are).
void RefFCDetectY(const FcPlane& luma, int32_t width, int32_t height, int32_t fcPitch, int32_t slider,
                  std::vector<float>* map);
// Chroma detection; `width` is the chroma row length in bytes, `height` the chroma rows.
void RefFCDetectUV(const FcPlane& chroma, int32_t width, int32_t height, int32_t fcPitch, std::vector<float>* map);
// Low-pass of the luma map over ceil(W/4) x ceil(H/4) cells into `out`.
void RefFCLowPass(const std::vector<float>& map, int32_t width, int32_t height, int32_t fcPitch,
                  std::vector<float>* out);
// Luma removal: writes the frame's rows of `out` (same geometry as `luma`); `dither` holds 256.
void RefFCRemoveY(const FcPlane& luma, const std::vector<float>& map, int32_t fcPitch, const float* dither,
                  int32_t width, int32_t height, int32_t slider, FcPlane* out);
// Chroma removal; `width` and `height` as for the chroma detection.
void RefFCRemoveUV(const FcPlane& chroma, const std::vector<float>& map, int32_t fcPitch, const float* dither,
                   int32_t width, int32_t height, int32_t slider, FcPlane* out);

}  // namespace neb_test
