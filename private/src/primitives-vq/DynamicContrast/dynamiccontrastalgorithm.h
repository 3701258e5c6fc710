#pragma once
// The host side of dynamic contrast: from a 256-bin luma histogram, a 256-entry float tone curve
// and a chroma gain, both smoothed over time.
//
// The curve is a clipped histogram equalisation over the video range (levels 20 to 235), its
// largest deviation from the identity limited by the filter strength, corrected by a tent around
// the picture's mean level that counters the average shift of the populated levels, optionally
// kept from brightening the highlights, and blended towards the identity by the linear strength.
// The chroma gain grows with how much the curve bends inside the populated runs of the
// histogram. Curve, gain and histogram follow the picture with a factor that grows with the
// change of the histogram: a cut is followed at once, a still picture keeps its curve.
#include <cstdint>

namespace neb {
namespace compute {

class TalvorDynamicContrastVer2Algorithm {
public:
    static const int32_t NumBins = 256;

    TalvorDynamicContrastVer2Algorithm();
    virtual ~TalvorDynamicContrastVer2Algorithm() = default;

    // One frame: `histogram` counts `pixelCount` samples (at least 1).
    void Process(const uint32_t histogram[NumBins], int32_t pixelCount, float filterStrength, float linearStrength,
                 bool protection);
    void GetLut(float lut[NumBins]) const;
    float GetGain() const { return m_gain; }

    // The steps of Process, open to the tests.
    void BuildCurve(float filterStrength, float linearStrength, bool protection);
    void ComputeGainTarget();
    void Smooth();
    // The smoothing factor k (0 to 256) of the current histogram against the smoothed one.
    int32_t SmoothingFactor() const;

    const float* GetDelta() const { return m_delta; }
    float GetGainTarget() const { return m_gainTarget; }
    const uint32_t* GetSmoothedHistogram() const { return m_smoothedHistogram; }

private:
    // The clip limit of one bin: the float product N x 0.00625, truncated.
    uint32_t ClipLimit() const;

    float m_strengthScale;
    float m_clipFraction;
    int32_t m_pixelCount;
    float m_gainTarget;
    float m_gain;
    uint32_t m_histogram[NumBins];
    float m_smoothedDelta[NumBins];
    float m_delta[NumBins];
    float m_lut[NumBins];
    uint32_t m_smoothedHistogram[NumBins];
    uint32_t m_clippedHistogram[NumBins];
};

}  // namespace compute
}  // namespace neb
