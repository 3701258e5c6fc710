#pragma once
// The colour-space conversion filter: turns one compute surface into a new surface of the chosen
// output format (NV12 or BGRA), converting the colours with a 3 x 3 matrix of the 601 or the 709
// profile. One kernel of the ColorSpaceConversion program does the work; it is chosen at Init
// from the input's picture format and the output format.
//
// The filter is abstract: the class built on it supplies its name, the format of the frames it
// will be given and its reaction to a new output format. Properties: "OutputFormat" (2 BGRA,
// 0 NV12, 4 YUY2), "ColorProfile" (0 for 601, 1 for 709) and "Skip" (registered, not read).
//
// A change of "OutputFormat" after Init makes the next Execute choose its kernel again and
// copy the coefficients anew; a change of "ColorProfile" after Init takes effect at the next
// Init. YUY2 on either side has no kernel and makes Init fail.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "BLT/computefilter.h"
#include "compute/computebuffer.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "framework/pictureformat.h"

namespace neb {
namespace compute {

class NEBColorSpaceConversion : public NEBCFilterImpl {
public:
    explicit NEBColorSpaceConversion(NEBCDevice* device);
    ~NEBColorSpaceConversion() override;

    const wchar_t* GetName() override = 0;
    void SetName(const wchar_t* name) override = 0;
    // Called after a new "OutputFormat" has been stored.
    virtual NEB_ERROR OnOutputFormatChanged() = 0;
    // The picture format of the frames that Execute will be given.
    virtual NEB_PICTURE_FORMAT GetInputPictureFormat() = 0;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR Execute(NEBCSurface* surfaceIn, NEBCSurface** surfaceOut) override;

    NEBC_SURFACE_FORMAT GetOutputFormat() const { return m_outputFormat.load(); }
    void SetOutputFormat(int32_t format) { m_outputFormat = static_cast<NEBC_SURFACE_FORMAT>(format); }
    // 0 (601) or 1 (709); rebuilds the coefficients for the current output format.
    void SetColorProfile(int32_t profile);

    // The matrix handed to the kernel: row i holds the weights of input component i.
    const float (&GetCoefficients() const)[3][4] { return m_coefficients; }
    // "NV12", "B8G8R8A8", "YUY2" or "Unsupported".
    static const char* GetKernelFormatName(int32_t format);
    // The launch over a first view of `viewWidth` x `viewHeight` texels: one item per texel
    // column and row pair, in whole 8 x 8 groups.
    static void GetWorkSize(int32_t viewWidth, int32_t viewHeight, size_t global[3], size_t local[3]);

protected:
    void OnPropertyChanged(const wchar_t* name) override;

private:
    // The kernel for the input picture format and `outputFormat`, and a device copy of the
    // coefficients as they are now.
    NEB_ERROR PrepareKernel(NEBC_SURFACE_FORMAT outputFormat);
    NEB_ERROR SetKernelParameters(NEBC_SURFACE_FORMAT outputFormat, NEBCSurface* input, NEBCSurface* output);
    NEB_ERROR CopyViewsToOutput();

    std::atomic<NEBC_SURFACE_FORMAT> m_outputFormat{NEBC_SURFACE_BGRA};
    int32_t m_colorProfile = 0;
    NEBRefPtr<NEBCKernel> m_pKernel;
    NEBRefPtr<NEBCBuffer> m_pCoefficientsBuffer;
    float m_coefficientScale = 256.0f;
    float m_coefficients[3][4] = {};
    // The buffer views of the planes the kernel runs on, in argument order, and the output's
    // planes among them (empty for an input plane).
    NEBRefPtr<NEBCBuffer> m_planeBuffers[4];
    NEBRefPtr<NEBCPlane> m_outputPlanes[4];
    // The launch's size in four-pixel columns and rows: it covers the columns and row pairs.
    int32_t m_launchWidth = 0, m_launchHeight = 0;
    // The formats the kernel and the buffer were made for.
    NEBC_SURFACE_FORMAT m_kernelInputFormat = NEBC_SURFACE_NV12;
    NEBC_SURFACE_FORMAT m_kernelOutputFormat = NEBC_SURFACE_BGRA;
};

}  // namespace compute
}  // namespace neb
