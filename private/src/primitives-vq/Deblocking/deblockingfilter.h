#pragma once
// The deblocking filter: removes the block edges that block-based compression leaves on the 8 x 8
// grid of an NV12 picture, in place. Per frame, a detection kernel gives every vertical and
// horizontal block boundary of the luma plane a weight and a filter class, a second kernel
// smooths the weights over the 3 x 3 blocks around each block, and two removal kernels low-pass
// the pixels across the vertical and then across the horizontal boundaries (chroma by a decision
// of its own). Columns and rows beyond the last whole block are left as they are.
//
// Properties, read at the start of every Execute: "DeblockingSlider" (0 to 100, default 50; the
// higher, the stronger the edges that still count as block boundaries), the four kernel types
// (0, the OpenCL kernels), "DrawBlockMap" (outline in white each block filtered with a weight
// above 0.1) and "Skip" (read by the primitive adapter only).
//
// Six per-block buffers are kept between frames and made again only when the block count
// changes; the count is remembered only once all six exist.
#include <cstdint>

#include "BLT/computefilter.h"
#include "Deblocking/deblockingkernels.h"
#include "compute/computebuffer.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

class DeblockingFilter : public NEBCFilterImpl {
public:
    explicit DeblockingFilter(NEBCDevice* device);
    ~DeblockingFilter() override;

    // Creates the kernel holder; NEB_OK even when a kernel could not be fetched, since the step
    // that needs it then reports it.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // Filters `in` in place and hands it back, acquired, in *out. NEB_INVALID_PARAM for a null
    // input, NEB_FORMAT_NOT_SUPPORTED for a surface without luma or chroma plane; on any failure
    // *out is left alone.
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;

private:
    void ReadParams();
    // Plane geometry of `in`, and the block buffers for its block count.
    NEB_ERROR InitResource(NEBCSurface* in);
    DeblockingKernels* Holder(int32_t step) const;
    // The four kernel steps on the linear buffers of the planes.
    NEB_ERROR RunSteps(NEBCBuffer* y, NEBCBuffer* uv);

    DeblockingKernels* m_pKernels[6] = {};
    int32_t m_blockCount = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitchY = 0;
    int32_t m_pitchUV = 0;
    int32_t m_sliderValue = 50;
    bool m_drawBlockMap = false;
    int32_t m_startX = 0;
    int32_t m_startY = 0;
    // Block detection, weight map, vertical filter, horizontal filter.
    int32_t m_kernelType[4] = {};
    NEBRefPtr<NEBCBuffer> m_pVFlag;
    NEBRefPtr<NEBCBuffer> m_pHFlag;
    NEBRefPtr<NEBCBuffer> m_pWeightsV;
    NEBRefPtr<NEBCBuffer> m_pWeightsH;
    NEBRefPtr<NEBCBuffer> m_pWeightsVOut;
    NEBRefPtr<NEBCBuffer> m_pWeightsHOut;
};

}  // namespace compute
}  // namespace neb
