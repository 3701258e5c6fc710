#pragma once
// The kernel holders of the mosquito-noise filter and the adaptive-strength record they share
// with it. MosquitoNoiseKernels is the interface the filter calls for its steps, one
// implementation per kernel type; the filter creates, initialises and deletes them.
// MosquitoNoiseKernelsGPU launches the OpenCL kernels, queued without waiting. Widths and
// pitches are given in bytes and heights in rows; the kernels count in 32-bit words of four
// packed samples.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

// The record that block classification, maximum search and host share on the device (40
// bytes): the strength the maximum search applies, the frame's block counts (added by block
// classification, cleared by the maximum search), the finished-group count of the block
// classification, and a ring of the last four per-frame strengths whose mean is the strength.
struct MosquitoAdaptiveState {
    float strength;
    int32_t mosquitoBlocks;
    int32_t edgeBlocks;
    int32_t textureBlocks;
    int32_t finishedGroups;
    int32_t ringIndex;
    float ring[4];
};
static_assert(sizeof(MosquitoAdaptiveState) == 40, "the kernels address the record as ten 32-bit fields");

// The eight block-classification values of the filter's parameters, in their order.
struct MosquitoBlockClassifyValues {
    float detailThresh;
    float flatThresh;
    int32_t edgeCountThreshold;
    int32_t textureCountThreshold;
    float mosquitoToTextureThreshold;
    float mosquitoToTextureDev;
    float edgedBlocksCountThreshold;
    float edgedBlocksCountDev;
};

class MosquitoNoiseKernels {
public:
    // The counter may be null.
    MosquitoNoiseKernels(NEBCDevice* device, NEBRefPtr<NEBPerformanceCounter> counter)
        : m_pDevice(device), m_pCounter(counter) {}
    virtual ~MosquitoNoiseKernels() = default;
    MosquitoNoiseKernels(const MosquitoNoiseKernels&) = delete;
    MosquitoNoiseKernels& operator=(const MosquitoNoiseKernels&) = delete;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // Local range of every pixel into the edge map, flat and detail flags per 2 x 2 pixels into
    // the flag map. `src` is the 32-bit view of the luma plane.
    virtual NEB_ERROR PixelClassify(NEBCPlane* src, int32_t offsetX, int32_t offsetY, NEBCBuffer* edgeMap,
                                    int32_t edgePitch, NEBCBuffer* flagMap, int32_t flagPitch, int32_t flatThresh,
                                    int32_t detailThresh, int32_t midDetailThresh, int32_t width,
                                    int32_t height) = 0;
    // Per-8x8-block maxima into the block map, block counts and strength into `adaptiveState`.
    virtual NEB_ERROR BlockClassify(NEBCBuffer* edgeMap, NEBCBuffer* blockMap, int32_t width, int32_t height,
                                    int32_t edgePitch, int32_t blocksPerRow, const MosquitoBlockClassifyValues& values,
                                    NEBCBuffer* adaptiveState) = 0;
    // Per-pixel gain and class into the gain map; clears the block counts.
    virtual NEB_ERROR Maximum(NEBCBuffer* edgeMap, NEBCBuffer* mosqMap, NEBCBuffer* gainMap, int32_t width,
                              int32_t height, int32_t edgePitch, int32_t mosqPitch, int32_t gainPitch,
                              int32_t thresholdHighDetail, NEBCBuffer* blockMap, int32_t blocksPerRow,
                              NEBCBuffer* adaptiveState, bool field) = 0;
    // Mosquito class per flag sample; width and height count flag samples.
    virtual NEB_ERROR SectorClassify(NEBCBuffer* flagMap, NEBCBuffer* mosqMap, int32_t width, int32_t height,
                                     int32_t shift, int32_t flagPitch, int32_t mosqPitch, int32_t thresholdDetail,
                                     int32_t thresholdFlat0, int32_t thresholdFlat1, int32_t thresholdFlat2) = 0;
    // Never called by the filter.
    virtual NEB_ERROR DilateAndBlendMaps(NEBCBuffer* first, NEBCBuffer* second, NEBCBuffer* output, int32_t width,
                                         int32_t height, int32_t firstPitch, int32_t secondPitch,
                                         int32_t outputPitch) = 0;
    // One pass of the bilateral (separable) range filter from `input` into `output`; the frame
    // kernel, or the field kernel when `field` is set. `outputOffset` is not used: the output
    // position follows from offsetX and offsetY.
    virtual NEB_ERROR BilateralRemove(NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset, NEBCBuffer* lut,
                                      NEBCBuffer* output, int32_t outputOffset, int32_t width, int32_t height,
                                      int32_t gainPitch, int32_t outputPitch, float power, int32_t spatialOffset,
                                      bool drawGain, int32_t offsetX, int32_t offsetY, bool field) = 0;
    virtual NEB_ERROR SeparateRemove(NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset, NEBCBuffer* lut,
                                     NEBCBuffer* output, int32_t outputOffset, int32_t width, int32_t height,
                                     int32_t gainPitch, int32_t outputPitch, float power, int32_t spatialOffset,
                                     bool drawGain, int32_t offsetX, int32_t offsetY, bool field) = 0;

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

class MosquitoNoiseKernelsGPU : public MosquitoNoiseKernels {
public:
    MosquitoNoiseKernelsGPU(NEBCDevice* device, NEBRefPtr<NEBPerformanceCounter> counter)
        : MosquitoNoiseKernels(device, counter) {}
    ~MosquitoNoiseKernelsGPU() override;

    // Fetches every kernel; the first failure is returned. A step whose kernel is missing
    // answers NEB_NOT_INITIALIZED without launching anything.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR PixelClassify(NEBCPlane* src, int32_t offsetX, int32_t offsetY, NEBCBuffer* edgeMap, int32_t edgePitch,
                            NEBCBuffer* flagMap, int32_t flagPitch, int32_t flatThresh, int32_t detailThresh,
                            int32_t midDetailThresh, int32_t width, int32_t height) override;
    NEB_ERROR BlockClassify(NEBCBuffer* edgeMap, NEBCBuffer* blockMap, int32_t width, int32_t height,
                            int32_t edgePitch, int32_t blocksPerRow, const MosquitoBlockClassifyValues& values,
                            NEBCBuffer* adaptiveState) override;
    NEB_ERROR Maximum(NEBCBuffer* edgeMap, NEBCBuffer* mosqMap, NEBCBuffer* gainMap, int32_t width, int32_t height,
                      int32_t edgePitch, int32_t mosqPitch, int32_t gainPitch, int32_t thresholdHighDetail,
                      NEBCBuffer* blockMap, int32_t blocksPerRow, NEBCBuffer* adaptiveState, bool field) override;
    NEB_ERROR SectorClassify(NEBCBuffer* flagMap, NEBCBuffer* mosqMap, int32_t width, int32_t height, int32_t shift,
                             int32_t flagPitch, int32_t mosqPitch, int32_t thresholdDetail, int32_t thresholdFlat0,
                             int32_t thresholdFlat1, int32_t thresholdFlat2) override;
    // NEB_NOT_IMPLEMENTED.
    NEB_ERROR DilateAndBlendMaps(NEBCBuffer* first, NEBCBuffer* second, NEBCBuffer* output, int32_t width,
                                 int32_t height, int32_t firstPitch, int32_t secondPitch,
                                 int32_t outputPitch) override;
    NEB_ERROR BilateralRemove(NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset, NEBCBuffer* lut,
                              NEBCBuffer* output, int32_t outputOffset, int32_t width, int32_t height,
                              int32_t gainPitch, int32_t outputPitch, float power, int32_t spatialOffset,
                              bool drawGain, int32_t offsetX, int32_t offsetY, bool field) override;
    NEB_ERROR SeparateRemove(NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset, NEBCBuffer* lut,
                             NEBCBuffer* output, int32_t outputOffset, int32_t width, int32_t height,
                             int32_t gainPitch, int32_t outputPitch, float power, int32_t spatialOffset,
                             bool drawGain, int32_t offsetX, int32_t offsetY, bool field) override;

private:
    // Both removal filters take the same arguments; `bufferInput` binds the input plane's buffer
    // view instead of the plane.
    NEB_ERROR Remove(NEBCKernel* kernel, bool bufferInput, NEBCPlane* input, NEBCBuffer* gainMap, int32_t mapOffset, NEBCBuffer* lut,
                     NEBCBuffer* output, int32_t width, int32_t height, int32_t gainPitch, int32_t outputPitch,
                     float power, int32_t spatialOffset, bool drawGain, int32_t offsetX, int32_t offsetY);

    NEBRefPtr<NEBCKernel> m_pPixelClassifyKernel;
    NEBRefPtr<NEBCKernel> m_pBlockClassifyKernel;
    NEBRefPtr<NEBCKernel> m_pSectorClassifyKernel;
    NEBRefPtr<NEBCKernel> m_pMaximumKernel;
    NEBRefPtr<NEBCKernel> m_pDilateAndBlendKernel;
    NEBRefPtr<NEBCKernel> m_pBilateralRemoveKernel;
    NEBRefPtr<NEBCKernel> m_pBilateralRemoveFieldKernel;
    NEBRefPtr<NEBCKernel> m_pSeparateRemoveKernel;
    NEBRefPtr<NEBCKernel> m_pSeparateRemoveFieldKernel;
};

}  // namespace compute
}  // namespace neb
