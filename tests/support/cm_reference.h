#pragma once
// The CPU reference of the colour-management kernels, one plain loop per work item, against which
// the OpenCL kernels are compared. Each kernel function takes what its kernel receives, in the
// kernel's argument order; the helpers are the kernels' shared per-pair functions. Conventions:
//   - planes are byte rows with a pitch in bytes, read as 32-bit texels of four bytes (byte 0
//     first). A luma texel is four luma samples, a chroma texel two (U, V) pairs. Chroma texel
//     (x, y) covers luma texels (x, 2y) and (x, 2y + 1). Reads outside an image clamp to its
//     last texel and last row, as the kernels' clamp addressing does; a plane's pitch is at least
//     four bytes per texel of its width, so a half-padding last texel reads its padding bytes;
//   - output pitches are in 32-bit units, as the kernels' pitch arguments are; output vectors
//     are grown (zero-filled) when too small, and every byte not written keeps its value;
//   - a launch runs every work item of the grid the host sets up (the image size rounded up to
//     the work group: 8 x 8 for the table pass, 32 x 8 for the histogram), and only the items
//     inside the start/stop range do anything;
//   - arithmetic is single-precision float step by step, in the order the formulas are written,
//     never fused (the library is built without floating-point contraction), with the libm
//     functions of float; a device that computes sin, cos, exp or asin a few units in the last
//     place differently stays within one code;
//   - pack rounds each value to the nearest byte, ties to even, and saturates to 0 ... 255; NaN
//     packs as 0 (as OpenCL's saturating conversion to uchar with round-to-nearest-even).
#include <cstdint>
#include <vector>

namespace neb_test {

// ---- records ----------------------------------------------------------------------------------

// One hue sector's parameters, 24 floats: slots 0-4 the luma window, 5-9 the hue window, 10-14
// the saturation window (each four ascending breakpoints, then a divisor; 0 divides by nothing),
// 15 the hue centre (radians, not wrapped), 16 the saturation boost, 17 the luma boost, 18 the hue
// rotation, 19 the hue-keeping factor, 20 and 21 two chroma offsets added to U, 22 and 23 unread.
struct CmRefSectorParams {
    float slot[24] = {};
};
static_assert(sizeof(CmRefSectorParams) == 96, "a sector record is 24 floats");
// The number of sector records in a set (the sector buffer holds six in a row).
constexpr int32_t kCmRefSectors = 6;

// One fitted Gaussian peak of the skin model, passed by value to the table correction.
struct CmRefGaussian {
    float position = 0.0f;  // bin
    float amplitude = 0.0f;
    float variance = 0.0f;
    float error = 0.0f;
};
static_assert(sizeof(CmRefGaussian) == 16, "a model record is four floats");

// The sizes of the tables (bytes): the 2-byte chroma tables (the stretch table and the skin-tone
// table, entry U x 256 + V holds the output pair U', V'), the 4-byte companion table (first
// region, second region, blending factor, luma-boost code), the 768 raw skin counters (hue,
// saturation, luma; 256 each) and the 512 normalised 16-bit entries (hue, saturation).
constexpr int32_t kCmRefLutBytes = 256 * 256 * 2;
constexpr int32_t kCmRefAddLutBytes = 256 * 256 * 4;
constexpr int32_t kCmRefCounters = 768;
constexpr int32_t kCmRefNormEntries = 512;

// The records the stretch and vibrance host writes at initialisation: the six stretch sectors,
// the six vibrance sectors with saturation boost `vibranceBoost` (1.1 after initialisation,
// (1.25 - 1) x gain + 1 after a gain change), and the global record. Slots 22 and 23 are 0.
std::vector<CmRefSectorParams> RefCMStretchSectors();
std::vector<CmRefSectorParams> RefCMVibranceSectors(float vibranceBoost);
CmRefSectorParams RefCMGlobalParams();

// A plane read as 32-bit texels: `pitch` bytes a row, `width` texels, `height` rows.
struct CmRefImage {
    const uint8_t* data = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// ---- helpers ----------------------------------------------------------------------------------

// One value packed as a byte: nearest, ties to even, saturated to 0 ... 255, NaN as 0.
uint8_t RefCMPackByte(float value);
// Four values packed into one texel, the first in byte 0.
uint32_t RefCMPack(float b0, float b1, float b2, float b3);
// Byte `n` (0 ... 3) of a texel as a float.
float RefCMUnpack(uint32_t texel, int32_t n);

// The trapezoid window of five floats (four breakpoints, then the divisor) at `x`: 0 ... 1.
float RefCMPicewiseWindow(float x, const float* window);
// The angle of (u, v) = (U - 128, V - 128) in radians, in (-pi, pi], from asin.
float RefCMAtan2New(float v, float u);
// A sector's weight at `hue` (radians) and `saturation` (chroma radius): hue window (retried a
// full turn either side when it gives 0) times saturation window.
float RefCMCheckRegion(float hue, float saturation, const CmRefSectorParams& region);

// What the sector correction gives for one chroma pair.
struct CmRefCorrection {
    float u = 0.0f;  // U', 0 ... 255
    float v = 0.0f;  // V', 0 ... 255
    int32_t firstRegion = 255;   // strongest sector (255 for none)
    int32_t secondRegion = 255;  // second strongest (255 for none)
    int32_t blend = 0;           // blending factor 0 ... 255 (0 while no sector weighs)
    int32_t lumaCode = 127;      // luma-boost code, 127 for no change
};
// The correction of the pair (U, V) over the six sectors `regions`. `y` takes no part (the table
// generation passes -1).
CmRefCorrection RefCMCorrection(float y, float u, float v, const CmRefSectorParams* regions);

// What the table stretch gives for one pair.
struct CmRefStretch {
    float u = 0.0f;
    float v = 0.0f;
    float lumaFactor = 1.0f;
};
// The stretch of pair (u, v) with block luma `y` towards its table entry `tableUV` (2 bytes),
// weighted by the luma windows of the sectors its companion entry `companion` (4 bytes) names.
CmRefStretch RefCMColorStretch(float y, float u, float v, const uint8_t* tableUV, const uint8_t* companion,
                               const CmRefSectorParams* regions);

// Blue stretch of one chroma texel's four values (U0, V0, U1, V1), in place, with the block lumas
// `ya` (pair 0) and `yb` (pair 1). A bright neutral pair moves by +4.9 in U and -1.378125 in V.
void RefCMBlueStretch(float ya, float yb, float* chroma);

// The hue of pair (U, V) in degrees (-180 ... 180) and its saturation (chroma radius).
void RefCMGetRadial(float u, float v, float* hue, float* saturation);
// Counts one pair of block luma `y` in the 768 `counters` (hue, saturation, luma) as the skin
// histograms take it.
void RefCMAddHistValue(float y, float hue, float saturation, uint32_t* counters);

// The skin-tone correction of table entry (U, V) into (*outU, *outV): models `hueGauss` (A) and
// `satGauss` (B), strength `gain` (0 ... 100), scale `lumaFactor`, normalisation factor
// `scaleFactor` and the 512 normalised entries `hist`. Unchanged entries give (U, V) back.
void RefCMCorrectionSymmetric(float u, float v, const CmRefGaussian& hueGauss, const CmRefGaussian& satGauss,
                              float gain, float lumaFactor, int32_t scaleFactor, const uint16_t* hist, float* outU,
                              float* outV);

// ---- kernels ----------------------------------------------------------------------------------

// "LUTGeneration": the 256 x 256 chroma table (grown to kCmRefLutBytes) and its companion (grown
// to kCmRefAddLutBytes) from the six sectors `regions`.
void RefCMLUTGeneration(std::vector<uint8_t>* outputLUT, std::vector<uint8_t>* outputAddLUT,
                        const CmRefSectorParams* regions);

// "ApplyLut": the final pass over the grid (width and height of `imageUV` rounded up to 8), work
// items startX <= x < stopX, startY <= y < stopY. `inLUT` is the stretch table, `prevLUT` the
// skin-tone table (2 bytes an entry each), `addLUT` the companion table, `regions` the six sectors
// that generated the tables. Writes chroma texel (x, y) into `outputUV` and luma texels (x, 2y),
// (x, 2y + 1) into `outputY` (pitches in 32-bit units). The global record the kernel also
// receives is never read, so it has no parameter here.
void RefCMApplyLut(std::vector<uint8_t>* outputUV, std::vector<uint8_t>* outputY, const uint8_t* inLUT,
                   const uint8_t* prevLUT, const uint8_t* addLUT, const CmRefSectorParams* regions,
                   const CmRefImage& imageUV, const CmRefImage& imageY, int32_t flagSkinTone, int32_t flagColorStretch,
                   int32_t flagBlueStretch, int32_t outputUVPitch, int32_t outputYPitch, int32_t startX, int32_t stopX,
                   int32_t startY, int32_t stopY);

// "HistogramCollection": adds the skin histograms of the work items startX <= x < stopX,
// startY <= y < stopY of the grid (width of `imageUV` rounded up to 32, height to 8) to the 768
// `hist` counters.
void RefCMHistogramCollection(uint32_t* hist, const CmRefImage& imageUV, const CmRefImage& imageY, int32_t startX,
                              int32_t stopX, int32_t startY, int32_t stopY);

// "HistNorm": the 512 normalised entries `output` (hue and saturation counters divided by
// `scaleFactor`, the quotient's low 16 bits) and all 768 `input` counters zeroed. The square-
// weighted luma mean is not stored, so entries 0 and 1 are hue bins 0 and 1.
void RefCMHistNorm(uint32_t* input, uint16_t* output, int32_t scaleFactor);

// "UVCorrection": rewrites the skin-tone table `outputUV` (grown to 256 rows of `outputPitch`
// 32-bit units) entry by entry with the skin correction; writes nothing when both models'
// amplitudes are 0.
void RefCMUVCorrection(std::vector<uint8_t>* outputUV, const uint16_t* hist, int32_t scaleFactor, int32_t outputPitch,
                       float gain, float lumaFactor, const CmRefGaussian& hueGauss, const CmRefGaussian& satGauss);

}  // namespace neb_test
