#pragma once
// The kernel holders of the denoise filter. DenoiseKernels is the interface the filter calls,
// one implementation per kernel type; the filter creates, initialises and deletes them.
// DenoiseKernelsGPU runs the OpenCL kernel "Denoise" of the Denoise program.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class DenoiseKernels {
public:
    // The counter may be null.
    DenoiseKernels(NEBCDevice* device, NEBPerformanceCounter* counter) : m_pDevice(device), m_pCounter(counter) {}
    virtual ~DenoiseKernels() = default;
    DenoiseKernels(const DenoiseKernels&) = delete;
    DenoiseKernels& operator=(const DenoiseKernels&) = delete;

    // Fetches the kernel(s); a kernel that cannot be fetched is reported by Run.
    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // One pass over one plane of `width` bytes by `height` rows: `cur` filtered against `prev`
    // (the previous output) into `dst`, with the 256-entry blend row `table`. Pitches in bytes.
    virtual NEB_ERROR Run(NEBCBuffer* cur, NEBCBuffer* prev, NEBCBuffer* dst, NEBCBuffer* table, int32_t width,
                          int32_t height, int32_t pitchCur, int32_t pitchPrev, int32_t pitchDst) = 0;

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

class DenoiseKernelsGPU : public DenoiseKernels {
public:
    DenoiseKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter) : DenoiseKernels(device, counter) {}

    // Always NEB_OK: without the kernel, Run answers NEB_NOT_INITIALIZED.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // Queues one launch of four bytes per work item, ceil(width / 4) items a row, in groups of
    // 64 x 4; not waited for. The result is that of the launch.
    NEB_ERROR Run(NEBCBuffer* cur, NEBCBuffer* prev, NEBCBuffer* dst, NEBCBuffer* table, int32_t width,
                  int32_t height, int32_t pitchCur, int32_t pitchPrev, int32_t pitchDst) override;

private:
    NEBRefPtr<NEBCKernel> m_pKernel;
};

}  // namespace compute
}  // namespace neb
