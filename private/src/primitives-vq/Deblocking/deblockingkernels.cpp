// The OpenCL kernel holder of the deblocking filter.
#include "Deblocking/deblockingkernels.h"

#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqprograms.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DeblockingKernelsGPU";

using vq::Failed;

void TraceStep(const wchar_t* text) {
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, kScope, text);
}

// A kernel that did not load is traced before any argument is set.
bool Available(NEBCKernel* kernel, const wchar_t* missing) {
    if (kernel) return true;
    TraceStep(missing);
    return false;
}

// Gives null for a missing factory, a failed lookup or a lookup that yields no kernel, so Init can
// store the result unchecked and leave the report to the step that needs the kernel.
NEBRefPtr<NEBCKernel> Fetch(NEBCKernelFactory* factory, const char* name, NEBPerformanceCounter* counter) {
    NEBRefPtr<NEBCKernel> kernel;
    if (!factory || Failed(factory->GetKernel(name, ProgramIdDeblocking, &kernel)) || !kernel) return nullptr;
    kernel->SetPerformanceCounter(counter);
    return kernel;
}

}  // namespace

NEB_ERROR DeblockingKernelsGPU::Init() {
    // A null device gives a null factory, and Fetch turns that into four null kernels.
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    m_pBlocksDetectionKernel = Fetch(factory, "DetectBlocks", m_pCounter);
    m_pDetectBlocksPass2Kernel = Fetch(factory, "DetectBlocksPass2", m_pCounter);
    m_pVerticalRemovalKernel = Fetch(factory, "VerticalRemoval", m_pCounter);
    // The kernel is looked up by this string, so its spelling with an "s" has to match the
    // program's and cannot be changed here alone.
    m_pHorizontalRemovalKernel = Fetch(factory, "HorisontalRemoval", m_pCounter);
    return NEB_OK;
}

// With the references dropped, the steps answer NEB_NOT_INITIALIZED until Init fetches the kernels
// again.
NEB_ERROR DeblockingKernelsGPU::Terminate() {
    m_pBlocksDetectionKernel = nullptr;
    m_pDetectBlocksPass2Kernel = nullptr;
    m_pVerticalRemovalKernel = nullptr;
    m_pHorizontalRemovalKernel = nullptr;
    return NEB_OK;
}

// The shared end of all four steps. It takes the plane size in pixels and divides it into blocks
// itself, so callers must not divide first. NEB_OK also covers a plane without a whole block,
// where no kernel was launched.
NEB_ERROR DeblockingKernelsGPU::Launch(NEBCKernel* kernel, const Step& texts, int32_t width, int32_t height) {
    // Negative sizes become 0 before the cast; -8 would otherwise turn into 4294967288 and count
    // as 536870911 blocks. A plane of 1920 x 1080 gives 240 x 135.
    const uint32_t blocksX = static_cast<uint32_t>(width > 0 ? width : 0) / static_cast<uint32_t>(m_blockSize);
    const uint32_t blocksY = static_cast<uint32_t>(height > 0 ? height : 0) / static_cast<uint32_t>(m_blockSize);
    // Without a whole block there is nothing to do, and OpenCL refuses a launch of no items.
    if (blocksX == 0 || blocksY == 0) return NEB_OK;
    size_t local[3] = {8, 8, 1};
    size_t required[3] = {};
    // OpenCL reports zeros for a kernel compiled without a required work-group size, and then 8 x
    // 8 x 1 stands. A kernel that does require a size cannot be launched with another.
    if (!Failed(kernel->GetCompileWorkgroupSize(required)) && required[0] != 0) {
        for (int i = 0; i < 3; ++i) local[i] = required[i];
    }
    const uint32_t counts[2] = {blocksX, blocksY};
    size_t global[3] = {};
    // Has to follow the choice of the local size: the global size is worked out from it, and
    // OpenCL before 2.0 wants each global size to be a multiple of the local one.
    NEBCLaunchSize(2, counts, local, global);
    NEB_ERROR err = kernel->SetExecutionSettings(3, nullptr, global, local);
    if (Failed(err)) {
        TraceStep(texts.settings);
        return err;
    }
    err = kernel->Execute();
    if (Failed(err)) TraceStep(texts.execute);
    return err;
}

NEB_ERROR DeblockingKernelsGPU::DetectBlocks(NEBCBuffer* yBuffer, NEBCBuffer* vFlag, NEBCBuffer* hFlag,
                                             NEBCBuffer* weightsV, NEBCBuffer* weightsH, int32_t width,
                                             int32_t height, int32_t pitchY, int32_t startX, int32_t startY,
                                             int32_t slider) {
    static const Step texts = {L"BlocksDetectionKernel not available",
                               L"BlocksDetectionKernel SetExecutionSettings failed",
                               L"BlocksDetectionKernel Execute failed"};
    NEBCKernel* kernel = m_pBlocksDetectionKernel;
    if (!Available(kernel, texts.missing)) return NEB_NOT_INITIALIZED;
    // The indices stand for the kernel's parameters in order, so a parameter added or moved in the
    // kernel has to be followed here.
    kernel->SetArgBuffer(0, yBuffer);
    kernel->SetArgBuffer(1, vFlag);
    kernel->SetArgBuffer(2, hFlag);
    kernel->SetArgBuffer(3, weightsV);
    kernel->SetArgBuffer(4, weightsH);
    kernel->SetArgInt32(5, width);
    kernel->SetArgInt32(6, height);
    // From bytes to units of four bytes: a pitch of 2048 is passed as 512.
    kernel->SetArgInt32(7, pitchY >> 2);
    kernel->SetArgInt32(8, startX);
    kernel->SetArgInt32(9, startY);
    kernel->SetArgInt32(10, slider);
    return Launch(kernel, texts, width, height);
}

NEB_ERROR DeblockingKernelsGPU::DetectBlocksPass2(NEBCBuffer* weightsVIn, NEBCBuffer* weightsHIn,
                                                  NEBCBuffer* weightsVOut, NEBCBuffer* weightsHOut, int32_t width,
                                                  int32_t height) {
    static const Step texts = {L"DetectBlocksPass2Kernel not available",
                               L"DetectBlocksPass2Kernel SetExecutionSettings failed",
                               L"DetectBlocksPass2Kernel Execute failed"};
    NEBCKernel* kernel = m_pDetectBlocksPass2Kernel;
    if (!Available(kernel, texts.missing)) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, weightsVIn);
    kernel->SetArgBuffer(1, weightsHIn);
    kernel->SetArgBuffer(2, weightsVOut);
    kernel->SetArgBuffer(3, weightsHOut);
    // This kernel takes its size in blocks, 240 and 135 for 1920 x 1080, where the other three
    // take pixels. Launch below still gets pixels, since it divides by the block size itself;
    // block counts would be divided twice, 240 down to 30.
    kernel->SetArgInt32(4, width / m_blockSize);
    kernel->SetArgInt32(5, height / m_blockSize);
    return Launch(kernel, texts, width, height);
}

// Both removal directions set their arguments here and differ in the kernel object, the failure
// texts and the buffers passed in, so a change to the argument list has to be made in both
// kernels.
NEB_ERROR DeblockingKernelsGPU::Removal(NEBCKernel* kernel, const Step& texts, NEBCBuffer* yBuffer,
                                        NEBCBuffer* uvBuffer, NEBCBuffer* flags, NEBCBuffer* weights, int32_t width,
                                        int32_t height, int32_t pitchY, int32_t pitchUV, int32_t startX,
                                        int32_t startY, bool drawBlockMap) {
    if (!Available(kernel, texts.missing)) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, yBuffer);
    kernel->SetArgBuffer(1, uvBuffer);
    kernel->SetArgBuffer(2, flags);
    kernel->SetArgBuffer(3, weights);
    kernel->SetArgInt32(4, width);
    kernel->SetArgInt32(5, height);
    kernel->SetArgInt32(6, pitchY >> 2);
    // Luma and chroma pitches are passed separately, both in units of four bytes, so the two
    // planes may differ in pitch.
    kernel->SetArgInt32(7, pitchUV >> 2);
    kernel->SetArgInt32(8, startX);
    kernel->SetArgInt32(9, startY);
    // OpenCL does not allow bool as a kernel argument type, hence the 1 or 0.
    kernel->SetArgInt32(10, drawBlockMap ? 1 : 0);
    return Launch(kernel, texts, width, height);
}

// Flags and weights must be the pair for vertical boundaries: the filter passes m_pVFlag with the
// smoothed m_pWeightsVOut.
NEB_ERROR DeblockingKernelsGPU::VerticalRemoval(NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer, NEBCBuffer* flags,
                                                NEBCBuffer* weights, int32_t width, int32_t height, int32_t pitchY,
                                                int32_t pitchUV, int32_t startX, int32_t startY, bool drawBlockMap) {
    static const Step texts = {L"VerticalRemovalKernel not available",
                               L"VerticalRemovalKernel SetExecutionSettings failed",
                               L"VerticalRemovalKernel Execute failed"};
    return Removal(m_pVerticalRemovalKernel, texts, yBuffer, uvBuffer, flags, weights, width, height, pitchY,
                   pitchUV, startX, startY, drawBlockMap);
}

// The counterpart for horizontal boundaries, taking m_pHFlag and m_pWeightsHOut. The filter calls
// it after VerticalRemoval on the same pixel buffers.
NEB_ERROR DeblockingKernelsGPU::HorizontalRemoval(NEBCBuffer* yBuffer, NEBCBuffer* uvBuffer, NEBCBuffer* flags,
                                                  NEBCBuffer* weights, int32_t width, int32_t height,
                                                  int32_t pitchY, int32_t pitchUV, int32_t startX, int32_t startY,
                                                  bool drawBlockMap) {
    static const Step texts = {L"HorizontalRemovalKernel not available",
                               L"HorizontalRemovalKernel SetExecutionSettings failed",
                               L"HorizontalRemovalKernel Execute failed"};
    return Removal(m_pHorizontalRemovalKernel, texts, yBuffer, uvBuffer, flags, weights, width, height, pitchY,
                   pitchUV, startX, startY, drawBlockMap);
}

}  // namespace compute
}  // namespace neb
