#pragma once
// Skin-tone correction. Every frame on which it is switched on, the GPU counts hue, saturation
// and luma histograms of the skin-like pairs of the frame and normalises them; the host reads
// back the histograms of the previous frame, blends them into running histograms, fits one
// Gaussian peak to the hue histogram (model A) and one to the saturation histogram (model B),
// and the GPU rewrites the filter's 256 x 256 chroma table from the two models.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

// One fitted peak, handed to the correction kernel as 16 bytes. G(k) = amplitude *
// exp(-k^2 / (2 variance)) at k bins from the position.
struct SkinToneGaussian {
    float position;
    float amplitude;
    float variance;
    float error;
};
static_assert(sizeof(SkinToneGaussian) == 16, "the kernel reads four floats");

const uint32_t kSkinToneCounters = 768;  // hue, saturation, luma: 256 bins each
const uint32_t kSkinToneBins = 256;

class SkinToneKernels {
public:
    SkinToneKernels(NEBCDevice* device, NEBPerformanceCounter* counter) : m_pDevice(device), m_pCounter(counter) {}
    virtual ~SkinToneKernels() = default;
    SkinToneKernels(const SkinToneKernels&) = delete;
    SkinToneKernels& operator=(const SkinToneKernels&) = delete;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    virtual NEB_ERROR HistogramCollection(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                                          NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView,
                                          NEBCTypedBuffer<uint32_t> counters, int32_t startX, int32_t stopX,
                                          int32_t startY, int32_t stopY) = 0;
    virtual NEB_ERROR HistNorm(NEBCTypedBuffer<uint32_t> counters, NEBCTypedBuffer<uint16_t> normalised,
                               int32_t factor) = 0;
    // `count` is the table's row pitch in bytes.
    virtual NEB_ERROR UVCorrection(NEBCTypedBuffer<uint16_t> table, NEBCTypedBuffer<uint16_t> normalised,
                                   int32_t factor, int32_t count, float gain, float scale, SkinToneGaussian modelA,
                                   SkinToneGaussian modelB) = 0;

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

class SkinToneKernelsGPU : public SkinToneKernels {
public:
    SkinToneKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter) : SkinToneKernels(device, counter) {}

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR HistogramCollection(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                                  NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView,
                                  NEBCTypedBuffer<uint32_t> counters, int32_t startX, int32_t stopX, int32_t startY,
                                  int32_t stopY) override;
    NEB_ERROR HistNorm(NEBCTypedBuffer<uint32_t> counters, NEBCTypedBuffer<uint16_t> normalised,
                       int32_t factor) override;
    NEB_ERROR UVCorrection(NEBCTypedBuffer<uint16_t> table, NEBCTypedBuffer<uint16_t> normalised, int32_t factor,
                           int32_t count, float gain, float scale, SkinToneGaussian modelA,
                           SkinToneGaussian modelB) override;

private:
    NEB_ERROR Launch(NEBCKernel* kernel, uint32_t width, uint32_t height, uint32_t localX, uint32_t localY);

    NEBRefPtr<NEBCKernel> m_pHistogramCollectionKernel;
    NEBRefPtr<NEBCKernel> m_pHistNormKernel;
    NEBRefPtr<NEBCKernel> m_pUVCorrectionKernel;
};

// The model's state after a frame, for tests and diagnostics.
struct SkinToneModelState {
    SkinToneGaussian modelA;
    SkinToneGaussian modelB;
    float weight;
    float keep;
    float scale;
    float backgroundB;
    uint32_t normFactor;
    uint8_t flip;
};

class SkinToneAlgorithm {
public:
    SkinToneAlgorithm() = default;
    ~SkinToneAlgorithm();
    SkinToneAlgorithm(const SkinToneAlgorithm&) = delete;
    SkinToneAlgorithm& operator=(const SkinToneAlgorithm&) = delete;

    // Sets the model's starting values, makes the OpenCL holder and the zeroed histogram
    // buffers. A buffer that cannot be made returns its code.
    NEB_ERROR Init(NEBCDevice* device, NEBPerformanceCounter* counter);
    NEB_ERROR Terminate();
    void SetKernelType(int32_t type) { m_kernelType = type; }
    void SetGain(float gain) { m_gain = gain; }
    // One frame: histograms of this frame, model update from the previous frame's, new table.
    NEB_ERROR Execute(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                      NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView, NEBCTypedBuffer<uint16_t> table);

    // The running update, statistics and model fit of one frame from the read-back histograms
    // (256 bins each) and the normalisation factor: the host half of Execute.
    void UpdateModel(const uint16_t histA[256], const uint16_t histB[256], uint32_t normFactor);

    SkinToneModelState GetState() const;
    float GetGain() const { return m_gain; }
    SkinToneKernels* GetKernels(int32_t type) const;

    // The fast exponential: the double whose upper 32 bits are trunc(1512775 x + 1072632447).
    // 0 for NaN and where that integer would fall below 0, the largest such double where it
    // would pass the largest 32-bit integer.
    static double FastExp(double x);
    // Root of the summed squared differences of a Gaussian (amplitude a, variance s) centred at
    // bin c against v[c - 16 .. c + 16], divided by a.
    static float GaussError(const float* v, int32_t c, float a, float s);

private:
    struct Fit {
        float error, amplitude, variance, position;
    };
    void Refine(const float* v, int32_t centre, int32_t half, float lo, float hi, Fit* best) const;
    // Moves the model's position, amplitude and variance towards a new fit, by the running weights.
    void FollowFit(const Fit& fit, SkinToneGaussian* model) const;
    float Stability(int32_t bin) const;

    SkinToneKernels* m_pKernels[3] = {};
    int32_t m_kernelType = 0;
    float m_searchLow = 105.0f, m_searchHigh = 149.0f;
    float m_bandLow = 22.0f, m_bandHigh = 48.0f;
    float m_scaleLow = 72.0f, m_scaleHigh = 184.0f;
    SkinToneGaussian m_modelA = {128.0f, 0.0f, 0.0f, 0.5f};
    SkinToneGaussian m_modelB = {0.0f, 0.0f, 0.0f, 0.5f};
    float m_backgroundB = 0.0f;
    float m_minWeightInverse = 128.0f;
    float m_weight = 1.0f, m_keep = 0.0f;
    float m_fallbackB = 28.0f;
    float m_gain = 50.0f;
    float m_scale = 1.0f;
    float m_boxRadius = 1.0f;
    uint32_t m_normFactor = 1;
    uint8_t m_flip = 0;
    NEBCTypedBuffer<uint32_t> m_histBuffer;
    NEBCTypedBuffer<uint16_t> m_normBuffers[2];
    uint16_t m_histA[256] = {};
    float m_runA[256] = {};
    float m_filtA[256] = {};
    uint16_t m_histB[256] = {};
    float m_runB[256] = {};
    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;
};

}  // namespace compute
}  // namespace neb
