// The OpenCL kernel holder of the mosquito-noise filter.
#include "MosquitoNoise/mosquitonoisekernels.h"

#include <memory>

#include "toolkit/compute.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

using vq::Failed;

// Quotient rounded up, for a not below 0 and b above 0; 0 gives 0, and a + b - 1 has to fit in 32
// bits. Ceil(1918, 4) is 1921 / 4 = 480.
int32_t Ceil(int32_t a, int32_t b) { return (a + b - 1) / b; }
// Smallest multiple of b that is not below a, used to pad launch sizes to whole work groups:
// RoundUp(1080, 16) is 68 * 16 = 1088. Both factors are widened first, so the product is formed in
// size_t.
size_t RoundUp(int32_t a, int32_t b) { return static_cast<size_t>(Ceil(a, b)) * static_cast<size_t>(b); }

// Sets the launch and queues it. Nothing is traced: the filter's step returns the result.
NEB_ERROR Launch(NEBCKernel* kernel, size_t globalX, size_t globalY, size_t localX, size_t localY) {
    // OpenCL refuses a launch of no items; an empty picture has nothing to do.
    if (globalX == 0 || globalY == 0) return NEB_OK;
    // Callers pass global sizes that are already multiples of the local ones, as OpenCL demands
    // for uniform work groups; nothing is rounded here. The unused third dimension has to be 1,
    // since a 0 would make the launch empty.
    const size_t global[3] = {globalX, globalY, 1};
    const size_t local[3] = {localX, localY, 1};
    const NEB_ERROR err = kernel->SetExecutionSettings(3, nullptr, global, local);
    // If the sizes are refused, the kernel is not queued, so it cannot run with settings left from
    // an earlier launch.
    if (Failed(err)) return err;
    return kernel->Execute();
}

}  // namespace

// Inside a destructor the virtual call resolves to this class's own Terminate, so the result does
// not depend on any derived class.
MosquitoNoiseKernelsGPU::~MosquitoNoiseKernelsGPU() { Terminate(); }

// Walks one table of slot, kernel name and program id. Each slot is emptied before it is filled,
// so a repeated Init leaves no stale kernel behind where a fetch now fails.
NEB_ERROR MosquitoNoiseKernelsGPU::Init() {
    struct Fetch {
        NEBRefPtr<NEBCKernel>* kernel;
        const char* name;
        int64_t program;
    };
    // std::addressof yields the address of the smart pointer itself, whatever its operator& does.
    // The two removal filters are listed twice: the name is the same for frame and field, and only
    // the program id tells the variants apart.
    const Fetch fetches[] = {
        {std::addressof(m_pPixelClassifyKernel), "MNPixelClassify", ProgramIdMNPixelClassify},
        {std::addressof(m_pBlockClassifyKernel), "MNBlockClassify", ProgramIdMNBlockClassify},
        {std::addressof(m_pMaximumKernel), "MNMaximum", ProgramIdMNMaximum},
        {std::addressof(m_pSectorClassifyKernel), "MNSectorClassify", ProgramIdMNSectorClassify},
        {std::addressof(m_pDilateAndBlendKernel), "UCADilateAndBlendMaps", ProgramIdUCADilateAndBlendMaps},
        {std::addressof(m_pBilateralRemoveKernel), "MNBilateralRemove", ProgramIdMNBilateralRemove},
        {std::addressof(m_pBilateralRemoveFieldKernel), "MNBilateralRemove", ProgramIdMNBilateralRemove2},
        {std::addressof(m_pSeparateRemoveKernel), "MNSeparateRemove", ProgramIdMNSeparateRemove},
        {std::addressof(m_pSeparateRemoveFieldKernel), "MNSeparateRemove", ProgramIdMNSeparateRemove2},
    };
    // Without a device or a factory the loop below still runs, because it has to empty all slots;
    // the result is then NEB_NOT_INITIALIZED.
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    NEB_ERROR first = factory ? NEB_OK : NEB_NOT_INITIALIZED;
    for (const Fetch& fetch : fetches) {
        *fetch.kernel = nullptr;
        if (!factory) continue;
        NEBRefPtr<NEBCKernel> kernel;
        const NEB_ERROR err = factory->GetKernel(fetch.name, fetch.program, &kernel);
        // A fetch that reports success but hands back no kernel counts as a failure too, reported
        // as NEB_NOT_FOUND. Only the first error is kept, and later ones do not overwrite it.
        if (Failed(err) || !kernel) {
            // The step that needs this kernel reports it; the others can still run.
            if (!Failed(first)) first = Failed(err) ? err : NEB_NOT_FOUND;
            continue;
        }
        kernel->SetPerformanceCounter(m_pCounter);
        *fetch.kernel = kernel;
    }
    return first;
}

// Drops the kernel references and can be called repeatedly. Until the next Init the steps that
// launch kernels answer NEB_NOT_INITIALIZED.
NEB_ERROR MosquitoNoiseKernelsGPU::Terminate() {
    m_pPixelClassifyKernel = nullptr;
    m_pBlockClassifyKernel = nullptr;
    m_pSectorClassifyKernel = nullptr;
    m_pMaximumKernel = nullptr;
    m_pDilateAndBlendKernel = nullptr;
    m_pBilateralRemoveKernel = nullptr;
    m_pBilateralRemoveFieldKernel = nullptr;
    m_pSeparateRemoveKernel = nullptr;
    m_pSeparateRemoveFieldKernel = nullptr;
    return NEB_OK;
}

NEB_ERROR MosquitoNoiseKernelsGPU::PixelClassify(NEBCPlane* src, int32_t offsetX, int32_t offsetY,
                                                 NEBCBuffer* edgeMap, int32_t edgePitch, NEBCBuffer* flagMap,
                                                 int32_t flagPitch, int32_t flatThresh, int32_t detailThresh,
                                                 int32_t midDetailThresh, int32_t width, int32_t height) {
    NEBCKernel* kernel = m_pPixelClassifyKernel;
    if (!kernel) return NEB_NOT_INITIALIZED;
    // A partly filled last word counts as a whole one: a width of 1918 gives 480 words, the last
    // holding two picture samples.
    const int32_t words = (width + 3) / 4;
    // The kernel reads the picture's words through its buffer view.
    NEBCPlaneBindedBuffer source(src, false);
    if (Failed(source.GetResult())) return source.GetResult();
    kernel->SetArgBuffer(0, source.GetBuffer());
    kernel->SetArgInt32(1, offsetX);
    kernel->SetArgInt32(2, offsetY);
    kernel->SetArgBuffer(3, edgeMap);
    kernel->SetArgBuffer(4, flagMap);
    kernel->SetArgInt32(5, flatThresh);
    kernel->SetArgInt32(6, detailThresh);
    kernel->SetArgInt32(7, midDetailThresh);
    kernel->SetArgInt32(8, words);
    // Number of unused samples in the last word: 1918 gives 4 - 2 = 2. The outer modulo turns the
    // 4 that a width divisible by four would produce into 0.
    kernel->SetArgInt32(9, (4 - width % 4) % 4);
    kernel->SetArgInt32(10, height);
    // The pitches are turned into words by plain division, so they have to be multiples of four; a
    // remainder would be dropped and the rows would drift.
    kernel->SetArgInt32(11, src->GetHPitch() / 4);
    kernel->SetArgInt32(12, edgePitch / 4);
    kernel->SetArgInt32(13, flagPitch / 4);
    // One group of 64 items is launched for every 62 words, so the row cannot simply be rounded up
    // to 64. With 960 words, Ceil(960, 62) = 16 groups or 1024 items are needed; RoundUp(960, 64)
    // would give only 15 groups, enough for 930 words.
    return Launch(kernel, static_cast<size_t>(Ceil(words, 62)) * 64, RoundUp(height, 4), 64, 4);
}

NEB_ERROR MosquitoNoiseKernelsGPU::BlockClassify(NEBCBuffer* edgeMap, NEBCBuffer* blockMap, int32_t width,
                                                 int32_t height, int32_t edgePitch, int32_t blocksPerRow,
                                                 const MosquitoBlockClassifyValues& values,
                                                 NEBCBuffer* adaptiveState) {
    NEBCKernel* kernel = m_pBlockClassifyKernel;
    if (!kernel) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, edgeMap);
    kernel->SetArgBuffer(1, blockMap);
    kernel->SetArgInt32(2, Ceil(width, 4));
    kernel->SetArgInt32(3, height);
    kernel->SetArgInt32(4, Ceil(edgePitch, 4));
    kernel->SetArgInt32(5, blocksPerRow);
    // The kernel takes the flat threshold before the detail threshold, the reverse of their order
    // in the struct. Both are floats, so a mix-up would compile unnoticed.
    kernel->SetArgFloat(6, values.flatThresh);
    kernel->SetArgFloat(7, values.detailThresh);
    kernel->SetArgInt32(8, values.edgeCountThreshold);
    kernel->SetArgInt32(9, values.textureCountThreshold);
    kernel->SetArgFloat(10, values.mosquitoToTextureThreshold);
    kernel->SetArgFloat(11, values.mosquitoToTextureDev);
    kernel->SetArgFloat(12, values.edgedBlocksCountThreshold);
    kernel->SetArgFloat(13, values.edgedBlocksCountDev);
    kernel->SetArgBuffer(14, adaptiveState);
    // The launch counts 8 x 8 blocks, not words: 1920 x 1080 has 240 x 135 blocks, padded to 256 x
    // 136 items.
    return Launch(kernel, RoundUp(Ceil(width, 8), 64), RoundUp(Ceil(height, 8), 4), 64, 4);
}

NEB_ERROR MosquitoNoiseKernelsGPU::SectorClassify(NEBCBuffer* flagMap, NEBCBuffer* mosqMap, int32_t width,
                                                  int32_t height, int32_t shift, int32_t flagPitch,
                                                  int32_t mosqPitch, int32_t thresholdDetail, int32_t thresholdFlat0,
                                                  int32_t thresholdFlat1, int32_t thresholdFlat2) {
    NEBCKernel* kernel = m_pSectorClassifyKernel;
    if (!kernel) return NEB_NOT_INITIALIZED;
    // The width counts flag samples, one per two pixels across, so a 1920 pixel row arrives as 960
    // samples and makes 240 words.
    const int32_t words = (width + 3) / 4;
    kernel->SetArgBuffer(0, flagMap);
    kernel->SetArgBuffer(1, mosqMap);
    kernel->SetArgInt32(2, words);
    kernel->SetArgInt32(3, height);
    kernel->SetArgInt32(4, flagPitch / 4);
    kernel->SetArgInt32(5, shift);
    kernel->SetArgInt32(6, mosqPitch / 4);
    kernel->SetArgInt32(7, thresholdDetail);
    kernel->SetArgInt32(8, thresholdFlat0);
    kernel->SetArgInt32(9, thresholdFlat1);
    kernel->SetArgInt32(10, thresholdFlat2);
    // Groups are square here and advance by their full size, so plain rounding is enough: 240 x
    // 540 becomes 240 x 544.
    return Launch(kernel, RoundUp(words, 16), RoundUp(height, 16), 16, 16);
}

// Works on the maps and the adaptive record left by the classification steps, so it has to be
// queued after them. The strength it applies is read on the device, which is why it is not among
// the arguments.
NEB_ERROR MosquitoNoiseKernelsGPU::Maximum(NEBCBuffer* edgeMap, NEBCBuffer* mosqMap, NEBCBuffer* gainMap,
                                           int32_t width, int32_t height, int32_t edgePitch, int32_t mosqPitch,
                                           int32_t gainPitch, int32_t thresholdHighDetail, NEBCBuffer* blockMap,
                                           int32_t blocksPerRow, NEBCBuffer* adaptiveState, bool field) {
    NEBCKernel* kernel = m_pMaximumKernel;
    if (!kernel) return NEB_NOT_INITIALIZED;
    const int32_t words = Ceil(width, 4);
    kernel->SetArgBuffer(0, edgeMap);
    kernel->SetArgBuffer(1, mosqMap);
    kernel->SetArgBuffer(2, gainMap);
    kernel->SetArgInt32(3, words);
    kernel->SetArgInt32(4, height);
    kernel->SetArgInt32(5, Ceil(edgePitch, 4));
    kernel->SetArgInt32(6, Ceil(mosqPitch, 4));
    kernel->SetArgInt32(7, Ceil(gainPitch, 4));
    kernel->SetArgInt32(8, thresholdHighDetail);
    kernel->SetArgBuffer(9, blockMap);
    kernel->SetArgInt32(10, blocksPerRow);
    kernel->SetArgBuffer(11, adaptiveState);
    // OpenCL does not allow bool as a kernel argument, so the flag travels as a 32-bit integer.
    kernel->SetArgInt32(12, field ? 1 : 0);
    // Each group of 64 accounts for 60 words here, not 62 as in the pixel classification and
    // removal launches. For 992 words that makes 17 groups instead of 16, so the divisors are not
    // interchangeable.
    return Launch(kernel, static_cast<size_t>(Ceil(words, 60)) * 64, RoundUp(height, 4), 64, 4);
}

// Ignores its arguments and launches nothing. Init nevertheless fetches its kernel, so a failure
// of that fetch still shows in Init's result.
NEB_ERROR MosquitoNoiseKernelsGPU::DilateAndBlendMaps(NEBCBuffer*, NEBCBuffer*, NEBCBuffer*, int32_t, int32_t,
                                                      int32_t, int32_t, int32_t) {
    return NEB_NOT_IMPLEMENTED;
}

NEB_ERROR MosquitoNoiseKernelsGPU::Remove(NEBCKernel* kernel, bool bufferInput, NEBCPlane* input,
                                          NEBCBuffer* gainMap, int32_t mapOffset, NEBCBuffer* lut,
                                          NEBCBuffer* output, int32_t width, int32_t height, int32_t gainPitch,
                                          int32_t outputPitch, float power, int32_t spatialOffset, bool drawGain,
                                          int32_t offsetX, int32_t offsetY) {
    // The one null check for both removal filters and their field variants, since the callers pass
    // their slot on unchecked.
    if (!kernel) return NEB_NOT_INITIALIZED;
    const int32_t words = (width + 3) / 4;
    // The bilateral kernel reads the picture's words through its buffer view, the separable
    // one through the image.
    NEBCPlaneBindedBuffer source(bufferInput ? input : nullptr, false);
    if (bufferInput) {
        if (Failed(source.GetResult())) return source.GetResult();
        kernel->SetArgBuffer(0, source.GetBuffer());
    } else {
        kernel->SetArgPlane(0, input);
    }
    kernel->SetArgBuffer(1, gainMap);
    kernel->SetArgInt32(2, mapOffset);
    kernel->SetArgBuffer(3, lut);
    kernel->SetArgBuffer(4, output);
    // Start of the output in words, rounded up to a whole word. With offsetX 5, offsetY 2 and a
    // pitch of 1920 it is (3845 + 3) / 4 = 962, which is word 2 of row 2, agreeing with arguments
    // 14 and 15 as long as the pitch is a multiple of four.
    kernel->SetArgInt32(5, (offsetX + offsetY * outputPitch + 3) / 4);
    kernel->SetArgInt32(6, words);
    kernel->SetArgInt32(7, height);
    // The input pitch is passed for the image path as well, so both kernels keep the same argument
    // numbering.
    kernel->SetArgInt32(8, input ? input->GetHPitch() / 4 : 0);
    kernel->SetArgInt32(9, gainPitch / 4);
    kernel->SetArgInt32(10, outputPitch / 4);
    kernel->SetArgFloat(11, power);
    kernel->SetArgInt32(12, spatialOffset);
    kernel->SetArgInt32(13, drawGain ? 1 : 0);
    kernel->SetArgInt32(14, (offsetX + 3) / 4);
    kernel->SetArgInt32(15, offsetY);
    return Launch(kernel, static_cast<size_t>(Ceil(words, 62)) * 64, RoundUp(height, 4), 64, 4);
}

// Selects the frame or field kernel and asks Remove for the buffer view; the two variants share
// all arguments, so only the slot differs.
NEB_ERROR MosquitoNoiseKernelsGPU::BilateralRemove(NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset,
                                                   NEBCBuffer* lut, NEBCBuffer* output, int32_t /*outputOffset*/,
                                                   int32_t width, int32_t height, int32_t gainPitch,
                                                   int32_t outputPitch, float power, int32_t spatialOffset,
                                                   bool drawGain, int32_t offsetX, int32_t offsetY, bool field) {
    return Remove(field ? m_pBilateralRemoveFieldKernel : m_pBilateralRemoveKernel, true, input, gainMap, mapOffset,
                  lut, output, width, height, gainPitch, outputPitch, power, spatialOffset, drawGain, offsetX, offsetY);
}

// Same as the bilateral pass except that the plane itself is bound, as this kernel samples an
// image. Passing true here would bind a buffer to an image argument.
NEB_ERROR MosquitoNoiseKernelsGPU::SeparateRemove(NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset,
                                                  NEBCBuffer* lut, NEBCBuffer* output, int32_t /*outputOffset*/,
                                                  int32_t width, int32_t height, int32_t gainPitch,
                                                  int32_t outputPitch, float power, int32_t spatialOffset,
                                                  bool drawGain, int32_t offsetX, int32_t offsetY, bool field) {
    return Remove(field ? m_pSeparateRemoveFieldKernel : m_pSeparateRemoveKernel, false, input, gainMap, mapOffset,
                  lut, output, width, height, gainPitch, outputPitch, power, spatialOffset, drawGain, offsetX, offsetY);
}

}  // namespace compute
}  // namespace neb
