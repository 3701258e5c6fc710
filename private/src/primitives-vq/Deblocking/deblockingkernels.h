#pragma once
// The kernel holders of the deblocking filter. DeblockingKernels is the interface the filter
// calls for its four steps, one implementation per kernel type; the filter creates, initialises
// and deletes them. DeblockingKernelsGPU runs the four kernels of the Deblocking program, one
// work item per 8 x 8 luma block, queued without waiting.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class DeblockingKernels {
public:
    // The counter may be null; the block size is 8.
    DeblockingKernels(NEBCDevice* device, NEBPerformanceCounter* counter, int32_t blockSize)
        : m_blockSize(blockSize), m_pDevice(device), m_pCounter(counter) {}
    virtual ~DeblockingKernels() = default;
    DeblockingKernels(const DeblockingKernels&) = delete;
    DeblockingKernels& operator=(const DeblockingKernels&) = delete;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // Measures every block boundary of the luma plane into flags and raw weights.
    virtual NEB_ERROR DetectBlocks(NEBCBuffer* yBuffer, NEBCBuffer* vFlag, NEBCBuffer* hFlag, NEBCBuffer* weightsV,
                                   NEBCBuffer* weightsH, int32_t width, int32_t height, int32_t pitchY,
                                   int32_t startX, int32_t startY, int32_t slider) = 0;
    // Smooths both weight maps over the 3 x 3 blocks around each inner block.
    virtual NEB_ERROR DetectBlocksPass2(NEBCBuffer* weightsVIn, NEBCBuffer* weightsHIn, NEBCBuffer* weightsVOut,
                                        NEBCBuffer* weightsHOut, int32_t width, int32_t height) = 0;
    // Filters across the vertical (horizontal) block boundaries in place. Pitches in bytes.
    virtual NEB_ERROR VerticalRemoval(NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer, NEBCBuffer* flags,
                                      NEBCBuffer* weights, int32_t width, int32_t height, int32_t pitchY,
                                      int32_t pitchUV, int32_t startX, int32_t startY, bool drawBlockMap) = 0;
    virtual NEB_ERROR HorizontalRemoval(NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer, NEBCBuffer* flags,
                                        NEBCBuffer* weights, int32_t width, int32_t height, int32_t pitchY,
                                        int32_t pitchUV, int32_t startX, int32_t startY, bool drawBlockMap) = 0;

protected:
    int32_t m_blockSize;
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

class DeblockingKernelsGPU : public DeblockingKernels {
public:
    DeblockingKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter, int32_t blockSize)
        : DeblockingKernels(device, counter, blockSize) {}

    // Always NEB_OK: a step whose kernel could not be fetched answers NEB_NOT_INITIALIZED.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR DetectBlocks(NEBCBuffer* yBuffer, NEBCBuffer* vFlag, NEBCBuffer* hFlag, NEBCBuffer* weightsV,
                           NEBCBuffer* weightsH, int32_t width, int32_t height, int32_t pitchY, int32_t startX,
                           int32_t startY, int32_t slider) override;
    NEB_ERROR DetectBlocksPass2(NEBCBuffer* weightsVIn, NEBCBuffer* weightsHIn, NEBCBuffer* weightsVOut,
                                NEBCBuffer* weightsHOut, int32_t width, int32_t height) override;
    NEB_ERROR VerticalRemoval(NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer, NEBCBuffer* flags, NEBCBuffer* weights,
                              int32_t width, int32_t height, int32_t pitchY, int32_t pitchUV, int32_t startX,
                              int32_t startY, bool drawBlockMap) override;
    NEB_ERROR HorizontalRemoval(NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer, NEBCBuffer* flags, NEBCBuffer* weights,
                                int32_t width, int32_t height, int32_t pitchY, int32_t pitchUV, int32_t startX,
                                int32_t startY, bool drawBlockMap) override;

private:
    // The texts of one kernel's failures.
    struct Step {
        const wchar_t* missing;
        const wchar_t* settings;
        const wchar_t* execute;
    };
    // One launch over the block map of a `width` x `height` plane; the arguments are set.
    NEB_ERROR Launch(NEBCKernel* kernel, const Step& texts, int32_t width, int32_t height);
    // One run of either removal kernel: both take the same arguments.
    NEB_ERROR Removal(NEBCKernel* kernel, const Step& texts, NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer,
                      NEBCBuffer* flags, NEBCBuffer* weights, int32_t width, int32_t height, int32_t pitchY,
                      int32_t pitchUV, int32_t startX, int32_t startY, bool drawBlockMap);

    NEBRefPtr<NEBCKernel> m_pBlocksDetectionKernel;
    NEBRefPtr<NEBCKernel> m_pDetectBlocksPass2Kernel;
    NEBRefPtr<NEBCKernel> m_pVerticalRemovalKernel;
    NEBRefPtr<NEBCKernel> m_pHorizontalRemovalKernel;
};

}  // namespace compute
}  // namespace neb
