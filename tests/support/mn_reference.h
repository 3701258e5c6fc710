#pragma once
// The CPU reference of the mosquito-noise kernels and of the host decisions around them, one
// plain loop per output word, against which the OpenCL kernels are compared. Each function takes
// what its kernel receives: widths and pitches counted in 32-bit words (four samples, the first
// in the lowest byte), heights in rows, the same thresholds. It fixes these conventions:
//   - luma is read as bytes with a pitch; a sample left of the picture is the row's first
//     sample, one right of it the row's last (byte 3 of word width - 1); rows are clamped. The
//     block-classification and maximum steps clamp the word index instead;
//   - heights are even, as NV12's: the maximum search reads mosquito row y / 2 of every row y,
//     and the sector pass writes height / 2 mosquito rows;
//   - maps are byte rows of pitch x 4 bytes (the block map floats, pitch in floats); the
//     functions grow a map that is too small (zero-filled) and leave every byte they do not
//     write as it was;
//   - divisions are exact (no fast division), and removal results are rounded to the nearest
//     code, halves upwards, so a device that divides or rounds a little differently stays
//     within one code;
//   - the gain is kept within 0 ... 63, so a strength above 1 can never carry into the class
//     bits, and the host's synthetic damping keeps the strength within 0 ... 1.
#include <cstdint>
#include <vector>

namespace neb_test {

// The 40-byte adaptive state shared by block classification, the maximum search and the host.
struct MnRefState {
    float strength = 0.5f;
    int32_t mosquitoBlocks = 0;
    int32_t edgeBlocks = 0;
    int32_t textureBlocks = 0;
    int32_t finishedGroups = 0;
    int32_t ringIndex = 0;
    float ring[4] = {0.5f, 0.5f, 0.5f, 0.5f};
};
static_assert(sizeof(MnRefState) == 40, "the adaptive state is ten 4-byte words");

// The eight block-classification values in the kernel's argument order.
struct MnRefBlockParams {
    float flatThresh = 7.0f;
    float detailThresh = 35.0f;
    int32_t edgeCountThreshold = 8;
    int32_t textureCountThreshold = 8;
    float mosquitoToTextureThreshold = 1.0f;
    float mosquitoToTextureDev = 0.3f;
    float edgedBlocksCountThreshold = 8.0f;
    float edgedBlocksCountDev = 4.0f;
};

// Edge map (local 4x4 range per pixel) and flag map (bit 0 flat, bit 4 detailed, per 2x2
// pixels). `width` in words, `edgePitch` and `flagPitch` in words. detailThresh takes no part, nor
// do the kernel's offsets, input pitch and padding count (the picture is read from its origin).
void RefMNPixelClassify(const uint8_t* luma, int32_t lumaPitch, int32_t flatThresh, int32_t detailThresh,
                        int32_t midDetailThresh, int32_t width, int32_t height, int32_t edgePitch, int32_t flagPitch,
                        std::vector<uint8_t>* edgeMap, std::vector<uint8_t>* flagMap);

// Block maxima (float per 8x8 block, `blockPitch` floats a row) and the whole launch's effect
// on the adaptive state: the three counts added, the finished-group count advanced by the
// number of groups and, when it started at 0 (as the maximum search leaves it), the frame's
// strength pushed into the ring.
void RefMNBlockClassify(const std::vector<uint8_t>& edgeMap, int32_t width, int32_t height, int32_t edgePitch,
                        int32_t blockPitch, const MnRefBlockParams& params, std::vector<float>* blockMap,
                        MnRefState* state);
// The number of work groups of a block-classification launch over `width` words and `height`
// rows (local size 64 x 4).
int32_t RefMNBlockClassifyGroups(int32_t width, int32_t height);
// The strength of one frame from its block counts; `width` in words.
float RefMNFrameStrength(int32_t mosquito, int32_t edge, int32_t texture, int32_t width, int32_t height,
                         const MnRefBlockParams& params);

// The sector of a window offset (dx to the right, dy downwards, both -7 ... 7), -1 for the
// centre.
int32_t RefMNSector(int32_t dx, int32_t dy);
// Mosquito class (0 ... 3) per flag sample. `width` in words of flag samples, `height` in flag
// rows, pitches in words.
void RefMNSectorClassify(const std::vector<uint8_t>& flagMap, int32_t width, int32_t height, int32_t pitch,
                         int32_t shift, int32_t outPitch, int32_t thresholdDetail, int32_t thresholdFlat0,
                         int32_t thresholdFlat1, int32_t thresholdFlat2, std::vector<uint8_t>* mosqMap);

// Gain map bytes (64 x class + gain) from the neighbourhood maxima; reads the strength of
// `state` and then clears its counts and finished-group count.
void RefMNMaximum(const std::vector<uint8_t>& edgeMap, const std::vector<uint8_t>& mosqMap, int32_t width,
                  int32_t height, int32_t pitchEdges, int32_t pitchMosquitos, int32_t pitchGain,
                  int32_t thresholdHighDetail, const std::vector<float>& blockMap, int32_t blockPitch, bool field,
                  MnRefState* state, std::vector<uint8_t>* gainMap);
// One pixel's gain byte from its own range `cur`, the maxima, the class of its sample and where
// it lies in its block (what the maximum search computes per pixel).
uint8_t RefMNGainByte(int32_t cur, int32_t big, int32_t small, float blockMax, int32_t mosquitoClass,
                      bool blockBorder, int32_t height, int32_t thresholdHighDetail, float strength);

// The two removal filters: `lut` holds the 64 floats of the filter's table; offsets and pitches
// in words; `field` selects the field variant. The filter launches them with zero pixel
// offsets and without gain drawing, which the reference does not model.
void RefMNBilateralRemove(const uint8_t* luma, int32_t lumaPitch, const std::vector<uint8_t>& gainMap,
                          int32_t mapOffset, const float* lut, int32_t outputOffset, int32_t width, int32_t height,
                          int32_t gainPitch, int32_t outputPitch, float maxPower, int32_t spatialOffset, bool field,
                          std::vector<uint8_t>* output);
void RefMNSeparateRemove(const uint8_t* luma, int32_t lumaPitch, const std::vector<uint8_t>& gainMap,
                         int32_t mapOffset, const float* lut, int32_t outputOffset, int32_t width, int32_t height,
                         int32_t gainPitch, int32_t outputPitch, float maxPower, int32_t spatialOffset, bool field,
                         std::vector<uint8_t>* output);

// The 256 bins of a luma plane of `width` x `height` bytes, added to `bins` as the histogram
// launch adds them: every pixel from (startX, startY) on counts once at its level and, as the
// one-channel read returns (Y, 0, 0, 1), twice in bin 0 and once in bin 1.
void RefMNHistogram(const uint8_t* luma, int32_t lumaPitch, int32_t width, int32_t height, int32_t startX,
                    int32_t startY, uint32_t* bins);
// The analyzer's verdict on one histogram: 1 when above level 16 it holds at least two narrow
// spikes (mean width one or two levels), else 0.
int32_t RefMNHistogramDecision(const uint32_t* bins);
// The host's strength control between block classification and the maximum search: forced to
// 1 without adaptive filtration; damped by the synthetic share `r` (mean of the last four
// decisions) and the edge-block share of `state` in modes 1 ("Smooth", kept within 0 ... 1) and
// 2 ("Strong", 0). Returns the strength the maximum search should read.
float RefMNHostStrength(const MnRefState& state, bool adaptiveFiltration, int32_t synthMode, float r);

// ---- the filter around the kernels ------------------------------------------------------------

// The slider-derived parameters that the kernels read (the sector thresholds and the
// block-classification values are fixed and not kept here).
struct MnRefParams {
    int32_t highDetailThres = 0;
    int32_t midDetailThres = 0;
    int32_t absFlatnessThres = 0;
    int32_t MNRCoeff = 0;
    int32_t filterGain = 0;
    int32_t filterOrder = 0;
    float spatialWeights[8] = {};
};
// The derivation from gain = slider / 100 and the picture size: presets blended by the gain;
// for a gain of 0 or below, or above 1, only MNRCoeff and filterOrder become 0 and the rest of
// `params` stays.
void RefMNDeriveParams(float gain, int32_t width, int32_t height, MnRefParams* params);
// The 64 floats of the lookup table: range weights 0 ... 31, spatial triples at 32 and 48.
std::vector<float> RefMNLut(const MnRefParams& params);

// The synthetic-content analyzer over a sequence of frames: each call collects the frame's
// histogram and, from the second call on, judges the previous frame's; returns the mean of the
// last four decisions (0 on the first call).
class MnRefAnalyzer {
public:
    float Analyze(const uint8_t* luma, int32_t pitch, int32_t width, int32_t height);

private:
    uint32_t m_bins[2][256] = {};
    int32_t m_decisions[4] = {};
    int32_t m_decisionIndex = 0;
    int32_t m_frameCount = 0;
};

// Host settings of one frame.
struct MnRefFrameSettings {
    bool field = false;
    bool adaptiveFiltration = true;
    int32_t synthMode = 0;  // 0 off, 1 "Smooth", 2 "Strong"
    float synthShare = 0.0f;  // the analyzer's mean of the last four decisions
    int32_t filterType = 0;   // 0 bilateral twice, 2 separable twice, other: bilateral then separable
};
// Every map and the output of one frame, with the filter's map geometry.
struct MnRefFrame {
    int32_t alignedPitch = 0, halfAlignedPitch = 0, blocksPerRow = 0;
    std::vector<uint8_t> edgeMap, flagMap, mosqMap, gainMap;
    std::vector<float> blockMap;
    float strength = 0.0f;  // what the maximum search read
    std::vector<uint8_t> luma;  // `width` x `height` bytes, rows `width` bytes apart
};
// The whole per-frame chain on a luma plane of `width` (a multiple of 4) x `height` bytes, rows
// `pitch` bytes apart (which also sets the maps' pitches, as the filter's do), carrying the
// adaptive state across frames.
MnRefFrame RefMNRunFrame(const uint8_t* luma, int32_t pitch, int32_t width, int32_t height, const MnRefParams& params,
                         const MnRefFrameSettings& settings, MnRefState* state);

}  // namespace neb_test
