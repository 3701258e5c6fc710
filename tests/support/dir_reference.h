#pragma once
// CPU reference of the directional deinterlacer's kernels: the pull-down detector, the spatial
// (edge-direction) kernel, the temporal (motion-adaptive) luma kernel, the chroma kernel and the
// two fill kernels. One function per kernel, taking what the kernel takes and writing what it
// writes, written sample by sample from the description of the algorithm so that the OpenCL
// kernels can be compared with it.
//
// Conventions shared by every function:
//   - Each function runs every work item of the launch the deinterlacer makes: texel columns
//     j < W rounded up to 8 (16 for the detector) and field rows up to H rounded up to 8 (the
//     detector: ceil(H / 32) groups of 16 rows, two field rows each), W x H the current field's
//     size in texels; work items outside the kernel's own limits write nothing.
//   - Images (fields) are read through `DirImage`, 32-bit texels of four bytes, the first pixel
//     in the lowest byte. The spatial and temporal kernels read 0 outside the image (border
//     sampler), except that the temporal kernel, for the missing line with a field line on one
//     side only, reads every field's rows above the current field's first (or below its last)
//     as that row; the detector and the chroma kernel read the nearest texel (edge sampler).
//   - Buffers bound from planes are byte vectors addressed with the kernel's pitch argument:
//     `outputPitch` 32-bit words a row for the luma/chroma output, the direction map and the
//     difference maps; `outputPitch` bytes a row for the motion map (one byte per texel).
//     A write that would fall outside a vector is dropped and a read outside gives 0, so a
//     wrong geometry shows as a mismatch, never as a crash.
//   - Integer arithmetic where the kernels have it; the smoothness penalties, the long-range
//     rating and the motion thresholds in float, as the kernels compute them.
//   - Details fixed here that could be read two ways: the wide build's running gradient maxima
//     cover only the displacements it rates (0, +-2, +-4, ...); the window's own minimum and
//     maximum give `coeff` and the range tests, the ones widened by the opposite fields only
//     the contrast; `thrMotion` / 4 and futrDiff x 8 / 28 divide in integers; the other parity's
//     pull-down words advance during the warm-up too; the mirrored local family keeps
//     smoothnessL / smoothnessR and tests its kind with k; a long-range rating whose integer
//     part is 0 passes the vertical test.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace neb_test {

// A read-only image of 32-bit texels: `width` texels (4 x width pixels) by `height` rows, rows
// `pitch` bytes apart. A field of an interleaved frame is the frame's bytes from its first row
// with twice the frame's pitch.
struct DirImage {
    const uint8_t* bytes = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
};

// The spatial and temporal kernels come in two builds: standard (HD=0) and wide (HD=1, used
// for fields of 320 texels and more).
enum class DirBuild { Standard, Wide };

// FillBufferInt8 / FillBufferInt32: element gy * pitch + gx for gx < width, gy < height.
void RefFillBufferInt8(std::vector<uint8_t>* buffer, int32_t width, int32_t height, int32_t pitch, uint8_t value);
void RefFillBufferInt32(std::vector<int32_t>* buffer, int32_t width, int32_t height, int32_t pitch, int32_t value);

// directionalDeinterlacePDDetector: adds, per 16 x 16 work group (16 texels by 32 field rows),
// (sum s0 >> 9) + (sum s1 >> 9) to outData[4 * fieldTop0Bot1 + 1], s0 / s1 the byte-wise
// absolute differences of the two fields on the even / odd row of each work item's row pair.
void RefPDDetector(int32_t outData[8], const DirImage& currField, const DirImage& nextField2, int32_t fieldTop0Bot1);

// directionalDeinterlaceY: copies the field's rows into `frameOut` (rows 2i + t) and writes the
// first- and second-choice direction codes of the missing line next to field row i into rows 2i
// and 2i + 1 of `frameIn` (the direction map). t = inFieldTop0Bot1 & 1.
void RefDirectionalDeinterlaceY(DirBuild build, std::vector<uint8_t>* frameOut, std::vector<uint8_t>* frameIn,
                                const DirImage& currField, int32_t outputPitch, int32_t inFieldTop0Bot1);

// temporalDeinterlaceY: writes the missing lines of `frameOut`, this field's motion map and its
// "future" difference map, and advances the other parity's words of the pull-down buffer.
// inFieldTop0Bot1 carries the parity in bit 0 and the pull-down type from bit 1 up.
void RefTemporalDeinterlaceY(DirBuild build, std::vector<uint8_t>* frameOut, const std::vector<uint8_t>& frameIn,
                             std::vector<uint8_t>* motionMapOut, const std::vector<uint8_t>& pastDiff,
                             std::vector<uint8_t>* futrDiff, int32_t pullDownInfo[8], const DirImage& currField,
                             const DirImage& prevField1, const DirImage& prevField2, const DirImage& nextField1,
                             const DirImage& nextField2, int32_t outputPitch, int32_t inFieldTop0Bot1);

// directionalDeinterlaceUV: copies the chroma field's rows into `frameOut` and fills the missing
// chroma lines from the field lines around them or, where the luma motion map (rows
// `motionMapPitch` bytes long) says static, from the previous / next opposite-parity field. Only
// the output rows below `outputRows` are written (-1: two per field row); a row pair below the
// field's reads the field's nearest rows, and its luma motion from motion-map row
// outputRows - 1 at most.
void RefDirectionalDeinterlaceUV(std::vector<uint8_t>* frameOut, const std::vector<uint8_t>& motionMap,
                                 const DirImage& currField, const DirImage& prevField1, const DirImage& nextField1,
                                 int32_t outputPitch, int32_t motionMapPitch, int32_t fieldTop0Bot1,
                                 int32_t outputRows = -1);

// Pieces of the spatial kernel's per-pixel work, exposed for tests. Packed candidate values:
// bits 0-7 the direction byte, bits 8-9 the kind, the cost above.
struct DirLocalResult {
    uint32_t best = 0;
    uint32_t second = 0;
};
struct DirLongResult {
    int32_t longDirection = 0;  // 2d of the chosen displacement, or 0
    int32_t farDirection = 0;   // 2d of the far set's winner, or 0
};
// `field` is the current field, `t` its parity, `i` the field row, `x` the pixel column.
DirLocalResult RefDirLocalSearch(DirBuild build, const DirImage& field, int32_t t, int32_t i, int32_t x);
DirLongResult RefDirLongSearch(DirBuild build, const DirImage& field, int32_t t, int32_t i, int32_t x);
// The code byte of a packed value: direction bits 7..2, kind bits 1..0.
uint8_t RefDirCode(uint32_t packed);

}  // namespace neb_test

namespace neb_test {

// The deinterlacer's sequence of kernel passes on the CPU, for comparisons over whole clips: a
// history of five luma and four chroma fields, the pull-down buffer, one motion map per parity,
// the difference maps and the direction map, fed one field at a time; the output frame shows
// the field pushed two calls earlier. The maps start zeroed. Planes are NV12 (a chroma plane
// row holds `width` bytes of U,V pairs); outputs have rows of `OutputPitch()` bytes, the 64-byte
// rounding of the width, and the output chroma a row per two output luma rows.
class RefDirectionalDeinterlacer {
public:
    RefDirectionalDeinterlacer(int32_t width, int32_t frameHeight);

    // Takes field `parity` (0 top, 1 bottom) of one frame. Once five fields are held, runs the
    // four kernels and returns true with the output frame in `outLuma` / `outChroma`.
    bool Push(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma, int32_t chromaPitch, int32_t parity,
              std::vector<uint8_t>* outLuma, std::vector<uint8_t>* outChroma);

    int32_t OutputPitch() const { return pitch_; }

private:
    struct OwnedField {
        std::vector<uint8_t> bytes;
        DirImage View(int32_t texels, int32_t rows, int32_t pitch) const { return {bytes.data(), texels, rows, pitch}; }
    };

    int32_t width_, fieldHeight_, chromaFieldHeight_, texels_, pitch_;
    uint32_t passes_ = 0;
    std::vector<OwnedField> luma_, chroma_;  // oldest first
    int32_t pullDown_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> spatial_, motion_[2], diff_[2][2];
};

}  // namespace neb_test
