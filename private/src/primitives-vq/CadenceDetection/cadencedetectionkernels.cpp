/*
 * Runs the two device kernels of cadence detection: one measures three consecutive fields, the
 * other weaves two fields into a frame. Init has to come first, since it fetches both kernels and
 * makes the zero buffer that each measurement starts from. The detection path clears the caller's
 * result buffer, binds the luma planes with their field offsets and launches; the values are read
 * back by the caller, not here. The weaving path runs once per plane, writes through a linear
 * buffer and then puts that buffer back into the output plane.
 */
#include "CadenceDetection/cadencedetectionkernels.h"

#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {
const wchar_t kScope[] = L"CadenceDetectionKernelsGPU";
// Four 32-bit values, the same size as the array the filter reads the results into.
const uint32_t kResultsSize = 16;

// Kernel-step check: traced and asserted; the holder carries on.
void CheckStep(NEB_ERROR err, const wchar_t* text) {
    if (err == NEB_OK) return;
    nebTrace(0, kScope, text);
    nebGatedAssert("exp_res", __FILE__, __LINE__);
}
}  // namespace

NEB_ERROR CadenceDetectionKernelsGPU::Init() {
    if (!m_pDevice) return NEB_NOT_INITIALIZED;
    // Cleared before the lookups, so that a lookup that yields nothing leaves null instead of a
    // kernel from an earlier Init. Init doesn't fail on a missing kernel; the matching Execute
    // method then answers NEB_NOT_INITIALIZED.
    m_pCadenceReconstructKernel = nullptr;
    m_pCadenceDetectionKernel = nullptr;
    m_pDevice->GetKernelFactory()->GetKernel("Reconstruct", ProgramIdCadenceReconstruct, &m_pCadenceReconstructKernel);
    m_pDevice->GetKernelFactory()->GetKernel("CalcDiffAndWave", ProgramIdCadenceDetection, &m_pCadenceDetectionKernel);
    if (m_pCadenceDetectionKernel) m_pCadenceDetectionKernel->SetPerformanceCounter(m_pPerformanceCounter);
    const uint8_t zeros[kResultsSize] = {};
    m_pZeroBuffer = nullptr;
    if (m_pDevice->GetMemoryFactory()->CreateBuffer(kResultsSize, zeros, &m_pZeroBuffer) != NEB_OK || !m_pZeroBuffer) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        return NEB_NO_MEMORY;
    }
    return NEB_OK;
}

NEB_ERROR CadenceDetectionKernelsGPU::Release() {
    m_pCadenceDetectionKernel = nullptr;
    return NEB_OK;
}

void CadenceDetectionKernelsGPU::GetDetectionWorkSize(int32_t width, int32_t height, size_t local[3],
                                                      size_t global[3]) {
    local[0] = 16;
    local[1] = 16;
    local[2] = 1;
    // One work item covers four pixels of a row, and the height is that of a field: a 1920x1080
    // frame gives 480 by 540 items. A negative size counts as zero.
    const uint32_t counts[2] = {static_cast<uint32_t>(width > 0 ? width >> 2 : 0),
                                static_cast<uint32_t>(height > 0 ? height : 0)};
    NEBCLaunchSize(2, counts, local, global);
}

void CadenceDetectionKernelsGPU::GetReconstructWorkSize(int32_t rowBytes, int32_t height, size_t local[3],
                                                        size_t global[3]) {
    // Whole words, so that a row whose length is no multiple of four is woven to its end.
    const uint32_t counts[2] = {static_cast<uint32_t>(rowBytes > 0 ? (rowBytes + 3) / 4 : 0),
                                static_cast<uint32_t>(height > 0 ? height : 0)};
    NEBCLaunchSize(2, counts, local, global);
}

// The fields come oldest first, and the size and stride are taken from the middle one for all
// three, so they must share one layout.
NEB_ERROR CadenceDetectionKernelsGPU::ExecuteDetection(const CadenceField* prev, const CadenceField* curr,
                                                       const CadenceField* next, NEBCBuffer* results) {
    NEB_CHECK_CONDITION(prev && curr && next && results, NEB_INVALID_PARAM, kScope,
                        L"ExecuteDetection invalid param");
    NEB_CHECK_CONDITION(m_pCadenceDetectionKernel && m_pZeroBuffer, NEB_NOT_INITIALIZED, kScope,
                        L"ExecuteDetection no CalcDiffAndWave kernel");
    const int32_t w = curr->width;
    const int32_t h = curr->height;
    size_t local[3], global[3];
    GetDetectionWorkSize(w, h, local, global);

    // The filter passes the same buffer for each measurement, so the previous values have to go
    // before the kernel runs.
    m_pZeroBuffer->CopyTo(results);
    NEBCPlaneBindedBuffer prevBuffer(prev->planes[0], false);
    NEBCPlaneBindedBuffer currBuffer(curr->planes[0], false);
    NEBCPlaneBindedBuffer nextBuffer(next->planes[0], false);
    NEBCKernel* kernel = m_pCadenceDetectionKernel;
    kernel->SetArgBuffer(0, prevBuffer.GetBuffer());
    kernel->SetArgBuffer(1, currBuffer.GetBuffer());
    kernel->SetArgBuffer(2, nextBuffer.GetBuffer());
    // Each plane holds a whole frame, and the offset picks the field: with a pitch of 2048, an odd
    // field starts at byte 2048, an even one at 0, and both step 4096 bytes per row.
    kernel->SetArgInt32(3, prev->offset);
    kernel->SetArgInt32(4, curr->offset);
    kernel->SetArgInt32(5, next->offset);
    kernel->SetArgInt32(6, w);
    kernel->SetArgInt32(7, h);
    kernel->SetArgInt32(8, curr->stride);
    kernel->SetArgInt32(9, next->isOdd ? 1 : 0);
    kernel->SetArgBuffer(10, results);
    CheckStep(kernel->SetExecutionSettings(3, nullptr, global, local),
              L"m_pCadenceDetectionKernel SetExecutionSettings failed");
    const NEB_ERROR err = kernel->Execute();
    CheckStep(err, L"m_pCadenceDetectionKernel Execute failed");
    return err;
}

NEB_ERROR CadenceDetectionKernelsGPU::ExecuteReconstruct(NEBCPlane* top, NEBCPlane* bottom, NEBCPlane* out,
                                                         int32_t width, int32_t height, int32_t offset,
                                                         int32_t pitch) {
    NEB_CHECK_CONDITION(top && bottom && out, NEB_INVALID_PARAM, kScope, L"ExecuteReconstruct invalid param");
    NEB_CHECK_CONDITION(m_pCadenceReconstructKernel, NEB_NOT_INITIALIZED, kScope,
                        L"ExecuteReconstruct no Reconstruct kernel");
    NEBRefPtr<NEBCBuffer> buffer;
    RETURN_IF_FAILED(out->ToBuffer(&buffer));
    // Both inputs are viewed as 32-bit words, matching the work size, which counts words per row.
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> topView(top);
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> bottomView(bottom);
    RETURN_IF_FAILED(topView.GetResult());
    RETURN_IF_FAILED(bottomView.GetResult());
    // Elements can be wider than a byte: 960 elements of two bytes make 1920 bytes, or 480 words.
    const int32_t rowBytes = out->GetElementSize() * width;

    NEBCKernel* kernel = m_pCadenceReconstructKernel;
    const wchar_t* argFailed = L"m_pCadenceReconstructKernel SetArg failed";
    CheckStep(kernel->SetArgPlane(0, topView.Get()), argFailed);
    CheckStep(kernel->SetArgPlane(1, bottomView.Get()), argFailed);
    CheckStep(kernel->SetArgBuffer(2, buffer), argFailed);
    CheckStep(kernel->SetArgInt32(3, rowBytes), argFailed);
    CheckStep(kernel->SetArgInt32(4, height), argFailed);
    CheckStep(kernel->SetArgInt32(5, offset), argFailed);
    CheckStep(kernel->SetArgInt32(6, pitch), L"m_pCadenceReconstructKernel S6etArg failed");

    size_t local[3] = {64, 1, 1}, global[3];
    // This has to precede the global size, which is worked out from the local one.
    kernel->GetCompileWorkgroupSize(local);
    GetReconstructWorkSize(rowBytes, height, local, global);
    CheckStep(kernel->SetExecutionSettings(2, nullptr, global, local),
              L"m_pCadenceReconstructKernel SetExecutionSettings failed");
    const NEB_ERROR err = kernel->Execute();
    CheckStep(err, L"m_pCadenceReconstructKernel Execute failed");
    // The kernel wrote to the buffer, so the plane gets the woven rows only here, after the
    // launch.
    out->FromBuffer(buffer, pitch);
    return err;
}

}  // namespace compute
}  // namespace neb
