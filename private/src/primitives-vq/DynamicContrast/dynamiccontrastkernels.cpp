// The kernel holder of dynamic contrast.
//
// The expression texts that the checks report are part of the holder's contract, so the checked
// expressions are written exactly as they are reported.
#include "DynamicContrast/dynamiccontrastkernels.h"

#include "platform/trace.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

// Const objects are local to their source file by default; the extern declarations in the header
// are what make these three names visible elsewhere.
const char KernelIDDBFloatLUT[] = "DCLUT";
const char KernelIDDBGainUV[] = "DCGainUV";
const char KernelIDDBGatherHistogram[] = "histogram";

namespace {

const wchar_t kScope[] = L"DynamicContrastGpu";
const uint32_t kHistogramBytes = 256 * sizeof(uint32_t);
// The number of entries in the global and local size arrays. The launches are flat: their third
// global size is 1.
const uint32_t paramDim = 3;

// Clears a histogram buffer; static, so a queued clear never reads freed memory.
const uint32_t s_zeroHist[256] = {};

// The kernels' declared work-group size replaces the default of 8 x 8 x 1; a kernel without
// one keeps the default.
NEB_ERROR LocalSize(NEBCKernel* kernel, size_t sizeLocal[3]) {
    // Filled in before the query so that the default stands if the call leaves the array alone. A
    // zero in any one place brings back the whole default: 16, 16, 0 becomes 8, 8, 1 and not 16,
    // 16, 1.
    sizeLocal[0] = 8;
    sizeLocal[1] = 8;
    sizeLocal[2] = 1;
    RETURN_IF_FAILED(kernel->GetCompileWorkgroupSize(sizeLocal));
    if (sizeLocal[0] == 0 || sizeLocal[1] == 0 || sizeLocal[2] == 0) {
        sizeLocal[0] = 8;
        sizeLocal[1] = 8;
        sizeLocal[2] = 1;
    }
    return NEB_OK;
}

// A launcher asked to run before Init fetched its kernel.
NEB_ERROR NoKernel() {
    // Init also ends here when there is no device, so that case gives the same code and trace
    // text.
    vq::TraceFailure(kScope, NEB_NOT_INITIALIZED, L"the kernel was not fetched");
    return NEB_NOT_INITIALIZED;
}

}  // namespace

DynamicContrastGpu::DynamicContrastGpu(NEBCDevice* device, NEBPerformanceCounter* counter,
                                       TalvorDynamicContrastVer2Algorithm* /*algorithm*/)
    : DynamicContrast(device, counter) {}

DynamicContrastGpu::~DynamicContrastGpu() = default;

NEB_ERROR DynamicContrastGpu::Init() {
    if (!GetDevice()) return NoKernel();
    NEBPerformanceCounter* counter = GetPerformanceCounter();
    // Each kernel is tested on its own, so an Init repeated after a failure goes on with the
    // missing ones, and one after Terminate fetches nothing again.
    if (!m_pFloatLUTKernel) {
        RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBFloatLUT, ProgramIdDCLUT, &m_pFloatLUTKernel));
        m_pFloatLUTKernel->SetPerformanceCounter(counter);
    }
    if (!m_pGainUVKernel) {
        RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBGainUV, ProgramIdDCGainUV, &m_pGainUVKernel));
        m_pGainUVKernel->SetPerformanceCounter(counter);
    }
    if (!m_pGatherHistogramKernel) {
        RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBGatherHistogram, ProgramIdHistogram, &m_pGatherHistogramKernel));
        m_pGatherHistogramKernel->SetPerformanceCounter(counter);
    }
    // Not examined: "DCLUT" only clears it, and a launch without it fails on its own.
    if (!m_histBuf) (void)GetDevice()->GetMemoryFactory()->CreateBuffer(kHistogramBytes, nullptr, &m_histBuf);
    return NEB_OK;
}

NEB_ERROR DynamicContrastGpu::Terminate() {
    // The empty member makes the next Init create a new scratch buffer.
    m_histBuf = NEBCTypedBuffer<uint32_t>();
    return NEB_OK;
}

NEB_ERROR DynamicContrastGpu::GatherHistogram(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inPlane,
                                              NEBCTypedBuffer<uint32_t> outHist, int32_t startX, int32_t startY) {
    NEBCKernel* kernel = m_pGatherHistogramKernel;
    if (!kernel) return NoKernel();
    if (!inPlane || !outHist) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBCPlane> inPl;
    // Views the luma bytes as texels of four samples, so a row of 1920 samples is read as 480
    // texels.
    RETURN_IF_FAILED(inPlane->ToPlane(compute::NEBC_PLANE_RGBA,compute::NEBC_UNSIGNED_INT8,&inPl));
    // Queued without waiting, ahead of the kernel. The kernel adds to what the buffer holds, so
    // without this step the counts of the previous frame would remain in it.
    RETURN_IF_FAILED(outHist->CopyFromSystemMemory(sizeof(s_zeroHist), s_zeroHist, false));
    size_t sizeLocal[3];
    RETURN_IF_FAILED(LocalSize(kernel, sizeLocal));
    RETURN_IF_FAILED(kernel->SetArgBuffer(0, outHist));
    RETURN_IF_FAILED(kernel->SetArgPlane(1, inPl));
    // Rounded up, so no sample left of startX is counted: startX 4 gives texel 1, while startX 5
    // gives texel 2, which begins at sample 8.
    RETURN_IF_FAILED(kernel->SetArgInt32(2, Utility::DivUp(startX, 4)));
    RETURN_IF_FAILED(kernel->SetArgInt32(3, startY));
    const uint32_t width = static_cast<uint32_t>(inPlane->GetWidth());
    // The global width must be a multiple of the group width: 1366 samples are 342 texels, raised
    // to 344 for groups of 8. The height is sixteen groups whatever the picture's height, 128
    // items with the default size, so it is not a count of rows.
    const size_t sizeGlobal[3] = {Utility::AlignValue(Utility::DivUp(width, 4), static_cast<uint32_t>(sizeLocal[0])),
                                  16 * sizeLocal[1], 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(paramDim, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

NEB_ERROR DynamicContrastGpu::ApplyFloatLUT(NEBCTypedBuffer<float> lut,
                                            NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> inPlane,
                                            NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> outPlane, int32_t startX,
                                            int32_t startY) {
    NEBCKernel* kernel = m_pFloatLUTKernel;
    if (!kernel) return NoKernel();
    if (!lut || !inPlane || !outPlane) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBCPlane> inPl;
    RETURN_IF_FAILED(inPlane->ToPlane(compute::NEBC_PLANE_RGBA,compute::NEBC_UNSIGNED_INT8,&inPl));
    // Written back into the output plane when the launcher returns.
    NEBCPlaneBindedBuffer binding(outPlane, true);
    // The binding's result is checked before its buffer is used. The binding must also stay in
    // scope until the kernel is queued, since it provides that buffer.
    RETURN_IF_FAILED(binding.GetResult());
    NEBCBuffer* outBuffer = binding.GetBuffer();
    size_t sizeLocal[3];
    RETURN_IF_FAILED(LocalSize(kernel, sizeLocal));
    RETURN_IF_FAILED(kernel->SetArgBuffer(0, outBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(1, lut));
    RETURN_IF_FAILED(kernel->SetArgPlane(2, inPl));
    // The output is a plain buffer, so the kernel needs the row stride, counted in texels: a pitch
    // of 2048 bytes is passed as 512.
    RETURN_IF_FAILED(kernel->SetArgInt32(3, outPlane->GetHPitch()/4));
    // The holder's own scratch buffer, not the histogram the filter reads back, so the clearing
    // done by this kernel leaves the gathered counts alone.
    RETURN_IF_FAILED(kernel->SetArgBuffer(4, m_histBuf));
    RETURN_IF_FAILED(kernel->SetArgInt32(5, Utility::DivUp(startX, 4)));
    RETURN_IF_FAILED(kernel->SetArgInt32(6, startY));
    const uint32_t width = static_cast<uint32_t>(inPlane->GetWidth());
    const size_t sizeGlobal[3] = {Utility::AlignValue(Utility::DivUp(width, 4), static_cast<uint32_t>(sizeLocal[0])),
                                  16 * sizeLocal[1], 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(paramDim, 0, sizeGlobal, sizeLocal));
    // The arguments and sizes are set again for each launch, so nothing depends on the values of
    // an earlier frame.
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

NEB_ERROR DynamicContrastGpu::GainUV(NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> inPlane,
                                     NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> outPlane, float gain,
                                     int32_t startX, int32_t startY) {
    NEBCKernel* kernel = m_pGainUVKernel;
    if (!kernel) return NoKernel();
    if (!inPlane || !outPlane) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBCPlane> inPl;
    RETURN_IF_FAILED(inPlane->ToPlane(compute::NEBC_PLANE_RGBA,compute::NEBC_UNSIGNED_INT8,&inPl));
    NEBCPlaneBindedBuffer binding(outPlane, true);
    RETURN_IF_FAILED(binding.GetResult());
    NEBCBuffer* outBuffer = binding.GetBuffer();
    size_t sizeLocal[3];
    RETURN_IF_FAILED(LocalSize(kernel, sizeLocal));
    // The order differs from ApplyFloatLUT: here the input plane is argument 0 and the output
    // buffer argument 1.
    RETURN_IF_FAILED(kernel->SetArgPlane(0, inPl));
    RETURN_IF_FAILED(kernel->SetArgBuffer(1, outBuffer));
    RETURN_IF_FAILED(kernel->SetArgInt32(2, outPlane->GetHPitch()/4));
    // Passed on as given; the filter limits it beforehand. With a gain of 0.8 an input of 178
    // becomes 50 x 0.8 + 128 = 168, and 128 stays 128 at any gain.
    RETURN_IF_FAILED(kernel->SetArgFloat(3, gain));
    // The luma division holds for chroma too, because a pair covers two columns with two bytes:
    // startX 8 is byte 8 of the row, which is pair 4 and texel 2.
    RETURN_IF_FAILED(kernel->SetArgInt32(4, Utility::DivUp(startX, 4)));
    RETURN_IF_FAILED(kernel->SetArgInt32(5, startY));
    // The chroma width counts U/V pairs: two bytes each.
    const uint32_t pairs = static_cast<uint32_t>(inPlane->GetWidth());
    // Unlike the two luma launches, this one follows the plane's height, one item per row before
    // rounding. A chroma plane of 960 pairs by 540 rows gives 1920 bytes or 480 texels across, and
    // 544 rows with groups of 8.
    const uint32_t rows = static_cast<uint32_t>(inPlane->GetHeight());
    const size_t sizeGlobal[3] = {Utility::AlignValue(Utility::DivUp(2 * pairs, 4), static_cast<uint32_t>(sizeLocal[0])),
                                  Utility::AlignValue(rows, static_cast<uint32_t>(sizeLocal[1])), 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(paramDim, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
