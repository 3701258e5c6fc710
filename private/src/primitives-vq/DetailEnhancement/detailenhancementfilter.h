#pragma once
// The detail-enhancement filter: sharpens the luma of an NV12 picture in up to three frequency
// bands (each with its amplification, overshoot control, noise control and, for the second and
// third, an adjustment against the finer band) and copies the chroma unchanged. "Preset" 1 to
// 10 picks a ready-made three-band row; 0 takes "scaleCount" and the per-band properties. The
// parameters are read at Init and again on every second Execute. It is registered as a
// primitive but is not a stage of the transform's chain.
//
// The band kernels address the luma at its row pitch in 32-bit units: a pitch that is not a
// multiple of 4 is refused with NEB_FORMAT_NOT_SUPPORTED.
#include <cstdint>

#include "BLT/computefilter.h"
#include "DetailEnhancement/detailenhancementkernels.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

class DetailEnhancementFilter : public NEBCFilterImpl {
public:
    explicit DetailEnhancementFilter(NEBCDevice* device);
    ~DetailEnhancementFilter() override;

    // Makes the kernel holder and reads the parameters; a kernel that cannot be fetched fails it.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;

    // What the bands run with (for tests): entries below the band count are in use.
    int32_t GetScaleCount() const { return m_scaleCount; }
    const float* GetAmplify() const { return m_amplify; }
    const float* GetOvershoot() const { return m_overshoot; }
    const float* GetNoise() const { return m_noise; }
    const float* GetAdjust() const { return m_adjust; }
    int32_t GetBufferSize() const { return m_bufferSize; }
    NEBCBuffer* GetAccumBuffer() const { return m_accumBuffer; }

private:
    NEB_ERROR ReadEnhancementParams();
    NEB_ERROR AllocateResources(NEBCSurface* in);
    DetailEnhancementKernels* Kernels(int32_t pass) const;

    float m_amplify[3] = {0.0f, 0.0f, 0.0f};
    float m_overshoot[3] = {0.0f, 0.0f, 0.0f};
    float m_noise[3] = {0.0f, 0.0f, 0.0f};
    float m_adjust[3] = {0.0f, 0.0f, 0.0f};
    uint8_t m_clampMin = 0;
    uint8_t m_clampMax = 255;
    int32_t m_frameCount = 0;
    int32_t m_scaleCount = 0;
    int32_t m_bufferSize = 0;
    NEBRefPtr<NEBCBuffer> m_inputBuffer;
    NEBRefPtr<NEBCBuffer> m_band1Lopass;
    NEBRefPtr<NEBCBuffer> m_accumBuffer;
    NEBRefPtr<NEBCBuffer> m_band1Max, m_band1Min;
    NEBRefPtr<NEBCBuffer> m_band2Max, m_band2Min;
    NEBRefPtr<NEBCBuffer> m_band2Lopass;
    DetailEnhancementKernels* m_pKernels[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t m_kernelType[4] = {0, 0, 0, 0};
};

}  // namespace compute
}  // namespace neb
