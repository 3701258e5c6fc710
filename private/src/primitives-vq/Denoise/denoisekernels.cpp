// The OpenCL kernel holder of the denoise filter.
#include "Denoise/denoisekernels.h"

#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqprograms.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DenoiseKernelsGPU";

using vq::Failed;

}  // namespace

// A missing device, a missing factory and a failed fetch all leave m_pKernel null, the one state
// that Run tests.
NEB_ERROR DenoiseKernelsGPU::Init() {
    m_pKernel = nullptr;
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    if (!factory || Failed(factory->GetKernel("Denoise", ProgramIdDenoise, &m_pKernel))) {
        m_pKernel = nullptr;
        return NEB_OK;
    }
    m_pKernel->SetPerformanceCounter(m_pCounter);
    return NEB_OK;
}

NEB_ERROR DenoiseKernelsGPU::Terminate() {
    m_pKernel = nullptr;
    return NEB_OK;
}

NEB_ERROR DenoiseKernelsGPU::Run(NEBCBuffer* cur, NEBCBuffer* prev, NEBCBuffer* dst, NEBCBuffer* table,
                                 int32_t width, int32_t height, int32_t pitchCur, int32_t pitchPrev,
                                 int32_t pitchDst) {
    if (!m_pKernel) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Denoise kernel not available");
        return NEB_NOT_INITIALIZED;
    }
    // An empty plane has nothing to filter, and OpenCL refuses a launch of no work items.
    if (width <= 0 || height <= 0) return NEB_OK;
    // The indices are positions in the kernel's parameter list: four buffers first, then five
    // 32-bit integers. Order and types must stay in step with the kernel source.
    m_pKernel->SetArgBuffer(0, cur);
    m_pKernel->SetArgBuffer(1, prev);
    m_pKernel->SetArgBuffer(2, dst);
    m_pKernel->SetArgBuffer(3, table);
    m_pKernel->SetArgInt32(4, width);
    m_pKernel->SetArgInt32(5, height);
    m_pKernel->SetArgInt32(6, pitchCur);
    m_pKernel->SetArgInt32(7, pitchPrev);
    m_pKernel->SetArgInt32(8, pitchDst);

    // Four bytes a work item: whole rows need ceil(width / 4) items.
    const uint32_t counts[2] = {(static_cast<uint32_t>(width) + 3u) / 4u, static_cast<uint32_t>(height)};
    // A width of 1918 bytes gives (1918 + 3) / 4 = 480 items a row. That is seven and a half
    // groups of 64, so the global size is worked out from both the counts and the group size.
    size_t local[3] = {64, 4, 1};
    size_t global[3] = {};
    NEBCLaunchSize(2, counts, local, global);
    if (Failed(m_pKernel->SetExecutionSettings(3, nullptr, global, local))) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Denoise kernel SetExecutionSettings failed");
    }
    // Returns once the launch is queued, so the buffers must outlive this call. DenoiseFilter sees
    // to that by finishing the queue before it releases its own buffers and kernels.
    const NEB_ERROR err = m_pKernel->Execute();
    if (Failed(err)) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Denoise kernel failed");
    }
    return err;
}

}  // namespace compute
}  // namespace neb
