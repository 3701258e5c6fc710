#pragma once
// The edge-enhancement filter: sharpens the luma of each NV12 frame with one of two kernels and
// copies the chroma through unchanged, into a new output surface every frame.
//
// Properties, read at the start of every Execute: "Strength" (1 to 100; the kernels get
// (Strength - 1) / 99, so 1 passes the luma unchanged), "EdgeEnhancementKernelType" (0
// "EdgeEnhancement", 1 "EdgeEnhancementLDS") and "Skip" (read by the primitive adapter only).
#include <cstdint>

#include "BLT/computefilter.h"
#include "EdgeEnhancement/edgeenhancementkernels.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

class EdgeEnhancementFilter : public NEBCFilterImpl {
public:
    explicit EdgeEnhancementFilter(NEBCDevice* device);
    ~EdgeEnhancementFilter() override;

    // Makes both kernel holders; the first holder that cannot fetch its kernel fails it.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // A new surface in *out. NEB_INVALID_PARAM for a null input, NEB_FORMAT_NOT_SUPPORTED for a
    // surface that is not NV12; a failed kernel run fails the frame.
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;

    float GetStrength() const { return m_strength; }
    int32_t GetKernelType() const { return m_kernelType; }
    EdgeEnhancementKernels* GetKernels(int32_t index) const {
        return index >= 0 && index < 4 ? m_pKernels[index] : nullptr;
    }

private:
    void UpdateParams();

    EdgeEnhancementKernels* m_pKernels[4] = {nullptr, nullptr, nullptr, nullptr};
    float m_strength = 0.0f;
    int32_t m_kernelType = 0;
};

}  // namespace compute
}  // namespace neb
