#pragma once
// The black-border detector's kernels: "rowproc" and "colproc" take per-row and per-column luma
// statistics of a small luma plane, "statscan" classifies every row or column from them (content,
// and an edge one or two entries further in). Each kernel is fetched on its first use.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

extern const char* const KernelIDDBRowProc;
extern const char* const KernelIDDBColProc;
extern const char* const KernelIDDBStatScan;

class BorderDetectKernels : public NEBCObject {
public:
    NEB_DECLARE_IID(BorderDetectKernels)
    // Classifies the statistics in `inBuf` into one flag byte per entry of `outBuf`: the rows
    // (`height` entries) when `rows` is true, else the columns (`width` entries).
    virtual NEB_ERROR StatScan(NEBCBuffer* inBuf, NEBCBuffer* outBuf, int32_t width, int32_t height,
                               int32_t lumaThreshold, int32_t varianceThreshold, int32_t lumaDeltaThreshold,
                               int32_t varianceDeltaThreshold, bool rows) = 0;
    // Four results per row of the 8-bit luma plane into `outBuf` (variance, rounded mean, sum of
    // squares, sum; component-major, the plane height as stride).
    virtual NEB_ERROR HStatScan(NEBCPlane* planeSrc, NEBCBuffer* outBuf) = 0;
    // Two results per column, for every column of the 16-byte groups the rows touch (variance,
    // then rounded mean; 16 x ceil(width / 16) as stride).
    virtual NEB_ERROR VStatScan(NEBCPlane* planeSrc, NEBCBuffer* outBuf) = 0;
};

// The three kernels of ProgramIdBorderDetect, queued without waiting.
class BorderDetectGPU : public NEBCObjectImpl_T<BorderDetectKernels> {
public:
    BorderDetectGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<BorderDetectKernels>(device, counter) {}

    NEB_ERROR StatScan(NEBCBuffer* inBuf, NEBCBuffer* outBuf, int32_t width, int32_t height, int32_t lumaThreshold,
                       int32_t varianceThreshold, int32_t lumaDeltaThreshold, int32_t varianceDeltaThreshold,
                       bool rows) override;
    NEB_ERROR HStatScan(NEBCPlane* planeSrc, NEBCBuffer* outBuf) override;
    NEB_ERROR VStatScan(NEBCPlane* planeSrc, NEBCBuffer* outBuf) override;

private:
    NEB_ERROR Fetch(NEBRefPtr<NEBCKernel>& kernel, const char* name);

    NEBRefPtr<NEBCKernel> m_pBorderDetectStatScanKernel;
    NEBRefPtr<NEBCKernel> m_pBorderDetectHorStatScanKernel;
    NEBRefPtr<NEBCKernel> m_pBorderDetectVerStatScanKernel;
};

}  // namespace compute
}  // namespace neb
