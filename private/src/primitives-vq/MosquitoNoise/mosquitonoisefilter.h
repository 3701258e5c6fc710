#pragma once
// The mosquito-noise filter: removes the ringing that block-transform compression leaves in
// flat areas next to sharp edges, on the luma plane of an NV12 frame, into a new output surface
// (chroma copied unchanged). Per frame the kernels measure the local range of every pixel, mark
// flat and detailed areas, classify each area by the flatness opposite to detail around it,
// build a per-pixel gain from the neighbourhood maxima (scaled by an adaptive strength, damped
// for synthetic content on request) and run one or two passes of an edge-preserving range
// filter steered by that gain.
//
// Properties, read at the start of every Execute: the five kernel types (0, the OpenCL
// kernels), "FieldProcessing" (0 auto, 1 frames, 2 fields), "SliderValue" (-1 to 100, default 68;
// 0 and below leave the picture unchanged), "AdaptiveFiltration", "Synth_detection" (0 off,
// 1 smooth, 2 strong) and "Skip" (read by the primitive adapter only).
//
// The work maps are kept between frames and made again when the luma row pitch or vertical
// pitch changes; they hold as many rows as the larger of height and vertical pitch, so that any
// frame of the same pitches fits. The lookup table is uploaded only when it changes, and the
// upload is waited for, since the host copy is compared and rewritten on the next frame.
#include <cstdint>

#include "BLT/computefilter.h"
#include "MosquitoNoise/mosquitonoisekernels.h"
#include "MosquitoNoise/synthethicanalyzer.h"
#include "compute/computebuffer.h"
#include "compute/computeplane.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

// The parameters of one frame, derived from the slider and the picture size.
struct MosquitoNoiseParams {
    int32_t highDetailThres;
    int32_t midDetailThres;
    int32_t absFlatnessThres;
    int32_t sectorProcEdgenessThres;
    int32_t sectorProcFirstFlatnessThres;
    int32_t sectorProcSecondFlatnessThres;
    int32_t sectorProcThirdFlatnessThres;
    int32_t MNRCoeff;
    int32_t filterGain;
    int32_t filterOrder;
    float spatialWeights[8];
    // 0: bilateral, then bilateral at half power; 2: separable twice; else bilateral, then
    // separable. Nothing derives it; the filter keeps 0.
    int32_t filterType;
    float detailThresh;
    float flatThresh;
    int32_t edgeCountThreshold;
    int32_t textureCountThreshold;
    float mosquitoToTextureThreshold;
    float mosquitoToTextureDev;
    float edgedBlocksCountThreshold;
    float edgedBlocksCountDev;
};
static_assert(sizeof(MosquitoNoiseParams) == 27 * 4, "27 fields of four bytes");

class MosquitoNoiseFilter : public NEBCFilterImpl {
public:
    explicit MosquitoNoiseFilter(NEBCDevice* device);
    ~MosquitoNoiseFilter() override;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // Filters `in` into a new surface handed back, acquired, in *out. NEB_INVALID_PARAM for a
    // null input, NEB_FORMAT_NOT_SUPPORTED for a surface without luma or chroma plane.
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;

    // The parameters for a strength `gain` (0 to 1) and a picture size. Outside 0 < gain <= 1
    // only MNRCoeff and filterOrder are set (to 0); the rest keeps what `out` held.
    static void DeriveParams(float gain, int32_t width, int32_t height, MosquitoNoiseParams* out);
    // The 64 floats of the lookup table: range weights 0 to 31, spatial triples of the first
    // pass from 32, of the second pass from 48.
    static void FillLut(const MosquitoNoiseParams& params, float lut[64]);

    const MosquitoNoiseParams& GetParams() const { return m_params; }

private:
    // Tests read the adaptive state on the device.
    friend class MosquitoNoiseFilterTestAccess;

    NEB_ERROR ReadParams(int32_t width, int32_t height);
    NEB_ERROR UpdateLut(const MosquitoNoiseParams& params, NEBCBuffer* lut);
    NEB_ERROR InitResource(NEBCSurface* in);
    MosquitoNoiseKernels* Holder(int32_t type) const;
    // Strength forced or damped on the host, between block classification and maximum search.
    void ControlStrength(NEBCSurface* in);
    // Steps 7 to 13: the kernels, writing the output luma buffer.
    NEB_ERROR RunKernels(NEBCSurface* in, NEBCBuffer* output, int32_t outputPitch, bool field);

    MosquitoNoiseKernels* m_pKernels[6] = {};
    // Pixel classify, sector classify, block classify, filtering, maximum search.
    int32_t m_pixelClassifyKernelType = 0;
    int32_t m_sectorClassifyKernelType = 0;
    int32_t m_blockClassifyKernelType = 0;
    int32_t m_filteringKernelType = 0;
    int32_t m_maximumKernelType = 0;
    int32_t m_storedPitch = 0;
    int32_t m_storedVPitch = 0;
    MosquitoNoiseParams m_params = {};
    int32_t m_sliderValue = 68;
    int32_t m_fieldProcessing = 0;
    bool m_adaptiveFiltration = true;
    int32_t m_synthDetection = 0;
    int32_t m_alignedPitch = 0;
    int32_t m_halfAlignedPitch = 0;
    int32_t m_blocksPerRow = 0;
    NEBRefPtr<NEBCBuffer> m_pEdgeMap;
    NEBRefPtr<NEBCBuffer> m_pFlagMap;
    NEBRefPtr<NEBCBuffer> m_pGainMap;
    NEBRefPtr<NEBCBuffer> m_pMosqMap;
    NEBRefPtr<NEBCBuffer> m_pBlockMap;
    NEBRefPtr<NEBCPlane> m_pInterm;
    NEBRefPtr<NEBCBuffer> m_pLut;
    NEBRefPtr<NEBCBuffer> m_pTextureClassified;
    float m_lut[64] = {};
    // Whether m_lut is what the device holds.
    bool m_lutUploaded = false;
    MosquitoAdaptiveState m_adaptiveState = {};
    SynthethicAnalyzer m_synthAnalyzer;
};

}  // namespace compute
}  // namespace neb
