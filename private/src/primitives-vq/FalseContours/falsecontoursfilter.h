#pragma once
// The banding (false-contour) removal filter on NV12 surfaces. Per plane: a detection kernel
// marks, for every 4 x 4 block, how much the block looks like a smooth gradient broken into
// flat steps; for luma a low-pass smooths that block map; a removal kernel then re-renders the
// marked areas with a smoothed, dithered value weighted by the map into a new output surface.
//
// Properties (read in Init and at the start of every Execute): "FilterEnable" (false hands the
// input surface back untouched), "SliderValue" (0 to 100: strength; 0 changes nothing, from 51
// on the luma neighbourhood test is skipped), one kernel type per kernel object (1, "OpenCL
// kernel", is the only one), "UseY" and "UseUV" (a plane not processed is copied), and "Skip",
// which belongs to the primitive adapter.
//
// The block maps, the dithering table on the device and the kernel objects persist across
// frames; the maps are remade when the luma plane's pitches change or a frame needs larger ones.
#include <cstdint>

#include "BLT/computefilter.h"
#include "FalseContours/fckernels.h"

namespace neb {

class FalseContoursRemovalFilter : public compute::NEBCFilterImpl {
public:
    explicit FalseContoursRemovalFilter(compute::NEBCDevice* device);
    ~FalseContoursRemovalFilter() override;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // A null input gives NEB_INVALID_PARAM and leaves *out alone. When an object the frame needs
    // could not be made, the factory's code is returned before any output is made.
    NEB_ERROR Execute(compute::NEBCSurface* in, compute::NEBCSurface** out) override;

    // Map geometry from the luma width and height: bytes per map row (a row of ceil(W/4) floats
    // padded to a multiple of 64 cells) and bytes of the luma map; the chroma map holds half the
    // rows, rounded up to a whole row.
    static int32_t MapPitch(int32_t width);
    static uint32_t LumaMapSize(int32_t width, int32_t height);
    static uint32_t ChromaMapSize(int32_t width, int32_t height);

protected:
    NEB_ERROR ReadParams();
    NEB_ERROR InitResource(compute::NEBCSurface* in);

    bool m_initialized = false;
    NEBRefPtr<compute::NEBCBuffer> m_pFCMapUV;
    NEBRefPtr<compute::NEBCBuffer> m_pLPFFCMapY;
    NEBRefPtr<compute::NEBCBuffer> m_pFCMapY;
    NEBRefPtr<compute::NEBCBuffer> m_pDitheringKernel;
    int32_t m_pitchY = 0;
    int32_t m_vpitchY = 0;
    uint32_t m_mapSizeY = 0;  // bytes of the luma maps made for m_pitchY and m_vpitchY
    bool m_useY = true;
    bool m_useUV = true;
    int32_t m_sliderValue = 50;
    bool m_filterEnable = true;
    NEBRefPtr<FCDetectUVKernel> m_pDetectUV;
    int32_t m_detectUVType = kFCKernelTypeOpenCL;
    NEBRefPtr<FCLowPassFilterKernel> m_pLowPassFilter;
    int32_t m_lowPassFilterType = kFCKernelTypeOpenCL;
    NEBRefPtr<FCDetectYKernel> m_pDetectY;
    int32_t m_detectYType = kFCKernelTypeOpenCL;
    NEBRefPtr<FCRemoveUVKernel> m_pRemoveUV;
    int32_t m_removeUVType = kFCKernelTypeOpenCL;
    NEBRefPtr<FCRemoveYKernel> m_pRemoveY;
    int32_t m_removeYType = kFCKernelTypeOpenCL;
};

}  // namespace neb
