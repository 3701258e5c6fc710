// The black-border detector's kernels.
#include "StillpixVer2/BorderDetect/borderdetectkernels.h"

#include "compute/computedevice.h"
#include "platform/error.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

// Queues three compute kernels that measure luma statistics of a plane and classify its rows or
// columns. HStatScan and VStatScan write statistics into the caller's buffer, and StatScan reads
// such a buffer and writes flags into another, so the statistics for an axis have to be queued
// before its classification. Each call fetches its kernel if it is not yet held, binds the
// arguments, sizes the dispatch to whole work-groups and executes it. The fetched kernels are kept
// between calls.
const char* const KernelIDDBRowProc = "rowproc";
const char* const KernelIDDBColProc = "colproc";
const char* const KernelIDDBStatScan = "statscan";

namespace {

// The kernel's compiled work-group size where it declares one, else `fallback`.
NEB_ERROR LocalSize(NEBCKernel* kernel, const size_t fallback[3], size_t local[3]) {
    RETURN_IF_FAILED(kernel->GetCompileWorkgroupSize(local));
    // One zero component replaces all three, so a compiled size and the fallback are never mixed.
    if (local[0] == 0 || local[1] == 0 || local[2] == 0) {
        for (int i = 0; i < 3; ++i) local[i] = fallback[i];
    }
    return NEB_OK;
}

}  // namespace

NEB_ERROR BorderDetectGPU::Fetch(NEBRefPtr<NEBCKernel>& kernel, const char* name) {
    if (kernel) return NEB_OK;
    // Filled through a local pointer so that a failed lookup returns before the member is set; it
    // stays null and the next call tries again.
    NEBRefPtr<NEBCKernel> fetched;
    RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(name, ProgramIdBorderDetect, &fetched));
    fetched->SetPerformanceCounter(GetPerformanceCounter());
    kernel = fetched;
    return NEB_OK;
}

NEB_ERROR BorderDetectGPU::HStatScan(NEBCPlane* planeSrc, NEBCBuffer* outBuf) {
    if (!planeSrc || !outBuf) return NEB_INVALID_PARAM;
    RETURN_IF_FAILED(Fetch(m_pBorderDetectHorStatScanKernel, KernelIDDBRowProc));
    NEBCKernel* kernel = m_pBorderDetectHorStatScanKernel;
    // 16 luma bytes a texel, over the plane's own memory.
    NEBRefPtr<NEBCPlane> view;
    RETURN_IF_FAILED(planeSrc->ToPlane(NEBC_PLANE_RGBA, NEBC_UNSIGNED_INT32, &view));
    const int32_t width = planeSrc->GetWidth();
    const uint32_t height = static_cast<uint32_t>(planeSrc->GetHeight());
    RETURN_IF_FAILED(kernel->SetArgBuffer (0, outBuf));
    RETURN_IF_FAILED(kernel->SetArgPlane (1, view));
    // The width is the source plane's, not the view's count of 16-byte texels.
    RETURN_IF_FAILED(kernel->SetArgInt32 (2, width));
    // An empty plane succeeds without a dispatch, and outBuf stays as it was.
    if (height == 0) return NEB_OK;
    // Every row: the height rounded up to the group's, the kernel skips rows past the plane.
    const size_t fallback[3] = {8, 8, 1};
    size_t local[3];
    RETURN_IF_FAILED(LocalSize(kernel, fallback, local));
    // The dispatch is one group wide, so only the row count scales: with 8 x 8 groups, 270 rows
    // give 8 x 272 items.
    const size_t global[3] = {local[0], Utility::AlignValue(height, static_cast<uint32_t>(local[1])), 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(3, 0, global, local));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

NEB_ERROR BorderDetectGPU::VStatScan(NEBCPlane* planeSrc, NEBCBuffer* outBuf) {
    if (!planeSrc || !outBuf) return NEB_INVALID_PARAM;
    RETURN_IF_FAILED(Fetch(m_pBorderDetectVerStatScanKernel, KernelIDDBColProc));
    NEBCKernel* kernel = m_pBorderDetectVerStatScanKernel;
    NEBRefPtr<NEBCBuffer> src;
    RETURN_IF_FAILED(planeSrc->ToBuffer(&src));
    // The kernel takes the row pitch in 16-byte units: 512 bytes become 32.
    const int32_t pitch = planeSrc->GetHPitch() / 16;
    const int32_t height = planeSrc->GetHeight();
    const uint32_t groups = Utility::DivUp(static_cast<uint32_t>(planeSrc->GetWidth()), 16);
    RETURN_IF_FAILED(kernel->SetArgBuffer (0, outBuf));
    RETURN_IF_FAILED(kernel->SetArgBuffer (1, src));
    RETURN_IF_FAILED(kernel->SetArgInt32 (2, pitch));
    RETURN_IF_FAILED(kernel->SetArgInt32 (3, height));
    if (groups == 0) return NEB_OK;
    const size_t fallback[3] = {32, 1, 1};
    size_t local[3];
    RETURN_IF_FAILED(LocalSize(kernel, fallback, local));
    // One group per 16 columns, a partial one included: 250 columns give 16 groups, or 512 items
    // at 32 a group.
    const size_t global[3] = {groups * local[0], 1, 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(1, 0, global, local));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

NEB_ERROR BorderDetectGPU::StatScan(NEBCBuffer* inBuf, NEBCBuffer* outBuf, int32_t width, int32_t height,
                                   int32_t lumaThreshold, int32_t varianceThreshold, int32_t lumaDeltaThreshold,
                                   int32_t varianceDeltaThreshold, bool rows) {
    if (!inBuf || !outBuf) return NEB_INVALID_PARAM;
    RETURN_IF_FAILED(Fetch(m_pBorderDetectStatScanKernel, KernelIDDBStatScan));
    NEBCKernel* kernel = m_pBorderDetectStatScanKernel;
    const int32_t size = rows ? height : width;
    RETURN_IF_FAILED(kernel->SetArgBuffer (0, outBuf));
    RETURN_IF_FAILED(kernel->SetArgBuffer (1, inBuf));
    RETURN_IF_FAILED(kernel->SetArgInt32 (2, size));
    RETURN_IF_FAILED(kernel->SetArgInt32 (3, lumaThreshold));
    RETURN_IF_FAILED(kernel->SetArgInt32 (4, varianceThreshold));
    RETURN_IF_FAILED(kernel->SetArgInt32 (5, lumaDeltaThreshold));
    RETURN_IF_FAILED(kernel->SetArgInt32 (6, varianceDeltaThreshold));
    // Tested before the cast to unsigned, where a negative size would turn into a huge item count.
    if (size <= 0) return NEB_OK;
    // One item per four entries, every entry covered: the last word holds the remainder.
    const uint32_t items = Utility::DivUp(static_cast<uint32_t>(size), 4);
    const size_t fallback[3] = {4, 1, 1};
    size_t local[3];
    RETURN_IF_FAILED(LocalSize(kernel, fallback, local));
    // The global size is a multiple of the group size: 265 entries need 67 items, raised to 68 for
    // groups of 4.
    const size_t global[3] = {Utility::AlignValue(items, static_cast<uint32_t>(local[0])), 1, 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(1, 0, global, local));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
