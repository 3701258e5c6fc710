#pragma once
// The CPU reference of dynamic contrast: its three kernels, one plain loop per texel, and its
// tone curve in double precision, against which the OpenCL kernels and the host algorithm are
// compared. Planes are byte rows at a pitch, read as texels of four consecutive bytes (the first
// in byte 0); widths count texels, window columns count texels too (the kernels' first window
// column), rows count rows. Bytes of a texel beyond the picture (row padding) are samples like
// any other.
//
// Thresholds that the curve defines as truncated float products (the clip limit, the populated
// limit, the dark-tail limit) are formed in float as defined; everything continuous is double.
#include <cstdint>
#include <vector>

namespace neb_test {

const int32_t kDcRefBins = 256;

// A plane as the kernels see it.
struct DcRefImage {
    const uint8_t* data = nullptr;
    int32_t pitch = 0;   // bytes a row
    int32_t width = 0;   // texels a row
    int32_t height = 0;  // rows
};

// Every byte of the texels from column `startTexel` and row `startY` to the right and bottom
// edges, counted once into `bins`.
void RefDCHistogram(const DcRefImage& in, int32_t startTexel, int32_t startY, uint32_t bins[kDcRefBins]);

// The four dither offsets (0 to 255/256) of the work item at global position (g0, g1) of a
// launch of global size S0 x S1.
void RefDCDither(uint32_t g0, uint32_t g1, uint32_t s0, uint32_t s1, float dither[4]);

// The table pass: every texel of the window gets lane by lane trunc_sat(lut[byte] + dither of
// the item that writes it) into `out` (bytes at `outPitch`); the items of a launch of global
// size s0 x s1 cover the window from (startTexel, startY), item (g0, g1) writing texel column
// startTexel + g0 and rows startY + g1, startY + g1 + s1, ... Texels outside the window are left.
void RefDCLut(const DcRefImage& in, const float lut[kDcRefBins], int32_t startTexel, int32_t startY, uint32_t s0,
              uint32_t s1, uint8_t* out, int32_t outPitch);

// The chroma gain: every byte u of the window becomes trunc_sat((u - 128) * gain + 128.5),
// float arithmetic. Texels outside the window are left.
void RefDCGainUV(const DcRefImage& in, float gain, int32_t startTexel, int32_t startY, uint8_t* out,
                 int32_t outPitch);

// The float value converted as the kernels store a lane: truncated toward zero, saturated to
// 0 ... 255, NaN to 0.
uint8_t RefDCTruncSat(float value);

// ---- the curve ------------------------------------------------------------------------------

// The settings of one frame.
struct DcRefSettings {
    double filterStrength = 1.0;
    double linearStrength = 0.5;
    bool protection = true;
};

// The curve's deviation from the identity for one histogram of `pixels` samples.
std::vector<double> RefDCBuildCurve(const uint32_t hist[kDcRefBins], int32_t pixels, const DcRefSettings& settings);

// The chroma gain target of a deviation `delta` (256 entries) for that histogram.
double RefDCGainTarget(const uint32_t hist[kDcRefBins], int32_t pixels, const std::vector<double>& delta);

// The temporal smoothing factor k (0 to 256) between a histogram and the smoothed one.
int64_t RefDCSmoothingFactor(const uint32_t hist[kDcRefBins], const int64_t smoothed[kDcRefBins], int32_t pixels);

// The curve algorithm with its smoothed state: Process as the filter calls it once a frame.
class RefDCCurve {
public:
    RefDCCurve();
    void Process(const uint32_t hist[kDcRefBins], int32_t pixels, const DcRefSettings& settings);
    // L[j] = j + S[j].
    const std::vector<double>& Lut() const { return m_lut; }
    double Gain() const { return m_gain; }
    double GainTarget() const { return m_gainTarget; }
    // The factor k of the last Process.
    int64_t LastFactor() const { return m_lastFactor; }

private:
    std::vector<double> m_smoothedDelta;
    std::vector<double> m_lut;
    int64_t m_smoothedHist[kDcRefBins];
    double m_gain = 0.0;
    double m_gainTarget = 1.0;
    int64_t m_lastFactor = 0;
};

}  // namespace neb_test
