// The edge-enhancement kernel holders.
#include "EdgeEnhancement/edgeenhancementkernels.h"

#include <memory>

#include "kernelfetch.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

EdgeEnhancementKernelsGPUVer1::EdgeEnhancementKernelsGPUVer1(NEBCDevice* device, NEBPerformanceCounter* counter)
    : EdgeEnhancementKernelsGPU(device, counter, "EdgeEnhancement", &ProgramIdEdgeEnhancement,
                                L"EdgeEnhancementKernelsGPUVer1", false) {}

EdgeEnhancementKernelsGPUVer2::EdgeEnhancementKernelsGPUVer2(NEBCDevice* device, NEBPerformanceCounter* counter)
    : EdgeEnhancementKernelsGPU(device, counter, "EdgeEnhancementLDS", &ProgramIdEdgeEnhancementLDS,
                                L"EdgeEnhancementKernelsGPUVer2", true) {}

NEB_ERROR EdgeEnhancementKernelsGPU::Init() {
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    if (!factory) {
        vq::TraceFailure(m_scope, NEB_NOT_INITIALIZED, L"Init - GetKernel Failed");
        return NEB_NOT_INITIALIZED;
    }
    const KernelFetch fetches[] = {{std::addressof(m_pEdgeEnhancementKernel), m_kernelName, *m_pProgram}};
    return FetchKernels(factory, m_pCounter, fetches, m_scope);
}

NEB_ERROR EdgeEnhancementKernelsGPU::Terminate() {
    m_pEdgeEnhancementKernel = nullptr;
    return NEB_OK;
}

void EdgeEnhancementKernelsGPU::GetWorkSize(int32_t width, int32_t height, size_t local[3], size_t global[3]) {
    local[0] = 16;
    local[1] = 16;
    local[2] = 1;
    size_t compiled[3] = {0, 0, 0};
    // A kernel without a required size keeps the start: a zero local size would divide by zero.
    if (m_pEdgeEnhancementKernel && m_pEdgeEnhancementKernel->GetCompileWorkgroupSize(compiled) == NEB_OK &&
        compiled[0] != 0 && compiled[1] != 0) {
        local[0] = compiled[0];
        local[1] = compiled[1];
        local[2] = compiled[2] ? compiled[2] : 1;
    }
    const uint32_t l0 = static_cast<uint32_t>(local[0]), l1 = static_cast<uint32_t>(local[1]);
    const uint32_t w = static_cast<uint32_t>(width > 0 ? width : 0), h = static_cast<uint32_t>(height > 0 ? height : 0);
    const uint32_t units = Utility::DivUp(w, 4);  // every column, the last partial unit included
    if (!m_bShared) {
        global[0] = Utility::AlignValue(units, l0);
        global[1] = Utility::AlignValue(h, l1);
    } else {
        // The tiles overlap by one unit, so G groups cover 15 G + 1 units (for 16-wide groups):
        // the widening by one group per 16 groups, then more groups where that is still short.
        uint32_t groups[2] = {Utility::DivUp(w / 4, l0), Utility::DivUp(h, l1)};
        const uint32_t counts[2] = {units, h};
        const uint32_t sizes[2] = {l0, l1};
        for (int i = 0; i < 2; ++i) {
            groups[i] += Utility::DivUp(groups[i], sizes[i]);
            while ((sizes[i] - 1) * groups[i] + 1 < counts[i]) ++groups[i];
            global[i] = static_cast<size_t>(groups[i]) * sizes[i];
        }
    }
    global[2] = 1;
}

NEB_ERROR EdgeEnhancementKernelsGPU::Execute(EdgeEnhancementPlane in, EdgeEnhancementPlane out, float strength,
                                             int32_t width, int32_t height, int32_t inPitch, int32_t outPitch) {
    NEBCKernel* kernel = m_pEdgeEnhancementKernel;
    if (!kernel) {
        vq::TraceFailure(m_scope, NEB_NOT_INITIALIZED, L"m_pEdgeEnhancementKernel Execute failed");
        return NEB_NOT_INITIALIZED;
    }
    // The shared-term kernel addresses rows in 32-bit units.
    if (m_bShared && (inPitch % 4 != 0 || outPitch % 4 != 0)) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, m_scope, L"Execute - the row pitch is not a multiple of 4");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    NEBCPlaneBindedBuffer input(in, false);
    if (vq::TraceFailure(m_scope, input.GetResult(), L"Execute - ToBuffer failed")) return input.GetResult();
    NEBCPlaneBindedBuffer output(out, true);
    if (vq::TraceFailure(m_scope, output.GetResult(), L"Execute - ToBuffer failed")) return output.GetResult();

    kernel->SetArgBuffer(0, input.GetBuffer());
    kernel->SetArgBuffer(1, output.GetBuffer());
    kernel->SetArgFloat(2, strength);
    // The shared-term kernel takes the width in samples too: the quarter width would lose the
    // last columns of a width that is not a multiple of 4.
    kernel->SetArgInt32(3, width);
    kernel->SetArgInt32(4, height);
    kernel->SetArgInt32(5, m_bShared ? inPitch / 4 : inPitch);
    kernel->SetArgInt32(6, m_bShared ? outPitch / 4 : outPitch);

    size_t local[3], global[3];
    GetWorkSize(width, height, local, global);
    if (global[0] == 0 || global[1] == 0) return NEB_OK;  // an empty picture
    NEB_ERROR err = kernel->SetExecutionSettings(3, nullptr, global, local);
    if (vq::TraceFailure(m_scope, err, L"m_pEdgeEnhancementKernel SetExecutionSettings failed")) return err;
    err = kernel->Execute();
    if (vq::TraceFailure(m_scope, err, L"m_pEdgeEnhancementKernel Execute failed")) return err;
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
