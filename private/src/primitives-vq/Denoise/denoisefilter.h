#pragma once
// The temporal denoise filter: a recursive noise filter for NV12 video. Every byte of the frame
// moves towards the same byte of the previous output by a blend factor from a strength-dependent
// table row, indexed by the absolute temporal difference, and is then held inside the range of
// itself and its two upper and two lower neighbours in the current frame. Small differences
// (noise) are smoothed strongly; large ones (motion) pass unchanged. Luma and the interleaved
// chroma bytes go through the same kernel in two passes.
//
// Properties, read at the start of every Execute: "Strength" (1 to 100, default 50),
// "DenoiseKernelType" (0, the OpenCL kernel) and "Skip" (read by the primitive adapter only).
//
// Each Execute makes a new output surface and keeps it as the history the next frame is filtered
// against. The first frame after Init, and a frame of a new luma size, pass through as exact
// copies and restart the history. A change of "Strength" uploads one 1024-byte table row before
// the next filtered frame. A failure while the output is being written is returned (the first
// one) with no output, and the history is not refreshed from that frame; a failure to copy a
// complete output into the history is returned with the output, and the next frame starts a new
// history.
#include <cstdint>

#include "BLT/computefilter.h"
#include "Denoise/denoisekernels.h"
#include "compute/computebuffer.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

// The blend rows of the 100 strengths, 256 float32 entries each: a ramp from 0.1 at a
// difference of 1.5 to 1.0 at a knee that grows with the strength.
class DenoiseLookupTable {
public:
    DenoiseLookupTable();
    // The row of a strength from 1 to 100; 0 and values above 100 give the row of 100.
    const float* GetRow(uint32_t strength) const;

private:
    float m_rows[100][256];
};

class DenoiseFilter : public NEBCFilterImpl {
public:
    explicit DenoiseFilter(NEBCDevice* device);
    ~DenoiseFilter() override;

    // Creates the table buffer and the kernel holder; NEB_OK even when either failed, since
    // Execute then reports it.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // NEB_FAIL for a null argument, NEB_FORMAT_NOT_SUPPORTED for a surface without luma or
    // chroma plane; otherwise a new acquired surface in *out and NEB_OK, or the first failure
    // (see above).
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;

    const DenoiseLookupTable& GetLookupTable() const { return m_lookupTable; }

private:
    // The two filtering passes and the write-back into `out`; the first failure.
    NEB_ERROR Filter(NEBCSurface* in, NEBCSurface* out);
    NEB_ERROR UploadRow();
    NEB_ERROR FilterPlane(NEBC_PLANE_TYPE type, NEBCSurface* in, NEBCSurface* out, NEBCBuffer* outBuffer);
    // Copies both planes of `from` into `to`; the first failure.
    static NEB_ERROR CopyPlanes(NEBCSurface* from, NEBCSurface* to);
    NEB_ERROR CreateLike(NEBCSurface* in, NEBCSurface** surface);

    DenoiseKernels* m_pKernels[4] = {};
    int32_t m_kernelType = 0;
    NEBRefPtr<NEBCBuffer> m_pLutBuffer;
    int32_t m_width = 0;
    int32_t m_height = 0;
    NEBRefPtr<NEBCSurface> m_pHistory;
    DenoiseLookupTable m_lookupTable;
    uint32_t m_strength = 0;
    int32_t m_uploadedStrength = -1;
};

}  // namespace compute
}  // namespace neb
