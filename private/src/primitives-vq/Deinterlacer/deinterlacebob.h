#pragma once
// Bob: one progressive frame from each field. The field's rows are copied and every missing
// row is the average of the field rows above and below it; at the top (odd field) and the
// bottom (even field) the missing outer row repeats its neighbour, as does the odd field's last
// row of a plane of odd height (an odd chroma height). An interleaved frame takes
// two calls, its fields in the temporal order of its frame type; a single-field frame one.
// Kernel "BOB" of program DeinterlaceBob does the work, on luma and chroma alike.
#include <cstdint>

#include "Deinterlacer/deinterlacebase.h"
#include "compute/computebuffer.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"

namespace neb {
namespace compute {

// The kernel step of bob, one holder per kernel type.
class DeinterlaceBobKernels : public NEBCObjectImpl_T<NEBCObject> {
public:
    DeinterlaceBobKernels(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<NEBCObject>(device, counter) {}
    // Writes the bobbed field of `plane` (width in texels, height in rows) into `outDst`, whose
    // rows are `pitch` bytes apart.
    virtual NEB_ERROR ExecuteBob(NEBCPlane* plane, int32_t width, int32_t height, int32_t isOdd, NEBCBuffer* outDst,
                                 int32_t pitch) = 0;
};

// The OpenCL holder: the input plane is read as an image of 32-bit texels (four bytes of a
// row each) and the output written as 32-bit words, one work item per word and row pair.
class DeinterlaceBobGPU : public DeinterlaceBobKernels {
public:
    DeinterlaceBobGPU(NEBCDevice* device, NEBPerformanceCounter* counter);
    NEB_ERROR ExecuteBob(NEBCPlane* plane, int32_t width, int32_t height, int32_t isOdd, NEBCBuffer* outDst,
                         int32_t pitch) override;

    // The launch over a row of `rowBytes` bytes and `height` rows: whole 32-bit words (a partial
    // last word included) by row pairs (a last row of an odd height included).
    static void GetWorkSize(int32_t rowBytes, int32_t height, size_t local[3], size_t global[3]);

private:
    NEBRefPtr<NEBCKernel> m_pBOBKernel;
};

class DeinterlaceBob : public DeinterlaceBase {
public:
    DeinterlaceBob(const NEBRefPtr<NEBCDevice>& device, const NEBRefPtr<NEBPerformanceCounter>& counter);
    ~DeinterlaceBob() override;

    bool IsKernelTypeSupported(int32_t type) override { return type == 0 || type == 1; }
    NEB_ERROR Execute(NEBCSurface* pSurfaceIn, NEBCSurface** out) override;
    NEB_ERROR ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** out) override;
    NEB_ERROR Reset() override;

    // Both planes of one field into the output buffers, whose rows are `pitch` bytes apart.
    NEB_ERROR Execute(NEBCPlane* inY, NEBCPlane* inUV, bool isOdd, NEBCBuffer* outY, NEBCBuffer* outUV,
                      int32_t pitch);

private:
    // The frame of one field of the input.
    NEB_ERROR BobField(NEBCSurface* pSurfaceIn, bool isOdd, NEBCSurface** out);

    static const int kKernelTypes = 3;
    DeinterlaceBobKernels* m_pKernels[kKernelTypes] = {};
    bool m_secondField = false;
};

}  // namespace compute
}  // namespace neb
