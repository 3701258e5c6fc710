#pragma once
// The blit filter: the last compute step of the frame path. In one request of its kernel holder
// it cuts a source rectangle out of the input, scales it into a destination rectangle of an
// output of the configured size and picture format (NV12 or BGRA), rotating it by a multiple of
// 90 degrees and adjusting brightness, contrast, hue, saturation, gamma and dynamic range on the
// way. When the input carries the unprocessed copy of the frame ("NEBDemoModeOriginalSurface"),
// the left half of the output shows that copy put through the same scaling.
//
// BGRA output comes from the "SurfaceProvider" when one is set (the buffers behind the host's
// output samples); the device is then finished before Execute returns. Every property except
// "ShowDebugWindow", "DoFillBackground" and "OutputBackground" is read back at every Execute.
// No lock of its own (see NEBCFilter). Trace scope "BltFilter".
#include <cstdint>

#include "BLT/bltkernels.h"
#include "BLT/computefilter.h"

namespace neb {

class BltFilter : public compute::NEBCFilterImpl {
public:
    explicit BltFilter(compute::NEBCDevice* device);
    ~BltFilter() override;

    // Registers the metrics and makes the main and the demo kernel holder. Always NEB_OK: a
    // holder whose own Init failed makes the later requests fail instead.
    NEB_ERROR Init() override;
    // NEB_INVALID_PARAM for a null input or output pointer, NEB_NOT_INITIALIZED outside
    // Init/Terminate; a provider without a buffer now (66) gives NEB_OK and no output.
    NEB_ERROR Execute(compute::NEBCSurface* surfaceIn, compute::NEBCSurface** surfaceOut) override;
    // Deletes the holders; Init may follow again.
    NEB_ERROR Terminate() override;

    static constexpr int32_t kKernelTypeCount = 4;

protected:
    // The gamma exponent the kernels receive for the gamma properties.
    static float KernelGamma(bool enabled, double videoGamma);

    // One frame's settings.
    struct Request {
        int32_t format = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t kernelType = 0;
        int32_t scalingType = -1;
        int32_t rotation = 0;
        NEBFloatRect srcRect;
        NEBFloatRect dstRect;
        BltColorAdjustment adjustment = {};
    };
    // Reads the settings for one frame of the input whose plane 0 is w x h.
    void ReadRequest(int32_t w, int32_t h, Request* request);

    // Indexed by "KernelType"; owned.
    BltKernels* m_mainKernels[kKernelTypeCount] = {};
    BltKernels* m_demoKernels[kKernelTypeCount] = {};

private:
    int32_t ReadInt(const wchar_t* name);
    // The unprocessed copy of the frame, put through the same scaling into the left half of
    // each plane of `output`.
    NEB_ERROR DemoPass(compute::NEBCSurface* surfaceIn, compute::NEBCSurface* output, const Request& request);
};

}  // namespace neb
