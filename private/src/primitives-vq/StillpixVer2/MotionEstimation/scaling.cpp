// The pyramid's down-scaler.
#include "StillpixVer2/MotionEstimation/scaling.h"

#include <cmath>
#include <cstdlib>

#include "compute/computedevice.h"
#include "platform/error.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

// Builds the filter weights for the pyramid's down-scaler and queues the scaling kernel with them.
// Scale fetches the kernel once, takes the ratio of the plane heights and asks
// Calculate4x4FilterCoefs for the matching device table, which is rebuilt through
// BuildBicubicTable only when the ratio changes. The one table serves a plane pair at a time, so
// callers that alternate between ratios pay for a rebuild on every call. Work is queued without
// waiting for it.
void BuildBicubicTable(float scale, BicubicCoefficients& table) {
    const float s = scale > 1.0f ? 1.0f : scale;
    const double pi = 3.14159265358979323846;
    auto sinc = [](double t) { return t == 0.0 ? 1.0 : std::sin(t) / t; };
    // The kernel over offsets -255 ... 255 in 1/128 pixel at index offset + 256; the index 512
    // (two whole pixels) is 0 and index 0 is never read.
    float kernel[513];
    kernel[0] = 0.0f;
    kernel[512] = 0.0f;
    for (int32_t i = -255; i <= 255; ++i) {
        const double x = std::abs(i) / 128.0;
        double value;
        // At full scale the cubic already reproduces the source: half a pixel off, the four taps
        // are -0.075, 0.575, 0.575 and -0.075, which sum to 1.
        if (s == 1.0f) {
            const double a = -0.6;
            value = x < 1.0 ? ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0 : ((x - 5.0) * a * x + 8.0 * a) * x - 4.0 * a;
        } else {
            // The first sinc widens as s shrinks, which lowers the cut-off; the second is a window
            // that falls to zero at offset 256, where the kernel array ends.
            value = sinc(pi * s * i / 128.0) * sinc(2.0 * pi * i / 512.0);
        }
        kernel[i + 256] = static_cast<float>(value);
    }
    for (int32_t p = 0; p < BicubicPhase; ++p) {
        float w[BicubicTaps], sum = 0.0f;
        for (int32_t t = 0; t < BicubicTaps; ++t) {
            // Index 256 is the kernel's centre, so phase 0 reads offsets -128, 0, 128 and 256, and
            // phase 64 reads -192, -64, 64 and 192. The lowest index reached is 1, at phase 127.
            w[t] = kernel[(t + 1) * 128 - p];
            sum += w[t];
        }
        // The sampled sinc does not sum to 1 by itself; without the division flat areas would
        // change brightness from phase to phase.
        for (int32_t t = 0; t < BicubicTaps; ++t) table[p * BicubicTaps + t] = w[t] / sum;
    }
}

NEB_ERROR ScalingGPU::Calculate4x4FilterCoefs(float scale) {
    if (scale == m_lastScale && m_pCoef) return NEB_OK;
    const float s = scale > 1.0f ? 1.0f : scale;
    BicubicCoefficients table;
    BuildBicubicTable(s, table);
    NEBRefPtr<NEBCBuffer> pBuf;
    const float* pCoef = table;
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(BicubicPhase * BicubicTaps * sizeof(float),
                                                                   pCoef, &pBuf));
    // The buffer and its ratio change together and only after the creation succeeded, so a failure
    // leaves the earlier pair intact.
    m_pCoef = pBuf;
    m_lastScale = scale;
    return NEB_OK;
}

NEB_ERROR ScalingGPU::Scale(NEBRefPtr<NEBCPlane> dst, NEBRefPtr<NEBCPlane> src) {
    if (!dst || !src) return NEB_INVALID_PARAM;
    if (!m_kernel) {
        NEBRefPtr<NEBCKernel> kernel;
        RETURN_IF_FAILED(
            GetDevice()->GetKernelFactory()->GetKernel("ScalingBicubic", ProgramIdStillpixVer2ScalingCL, &kernel));
        kernel->SetPerformanceCounter(GetPerformanceCounter());
        m_kernel = kernel;
    }
    // The height ratio alone picks the table; the width ratio plays no part in it.
    const float scalingY = static_cast<float>(dst->GetHeight()) / static_cast<float>(src->GetHeight());
    RETURN_IF_FAILED(Calculate4x4FilterCoefs(scalingY));

    NEBCPlaneBindedBuffer bindDst(dst, true);
    NEBCPlaneBindedBuffer bindSrc(src, false);
    RETURN_IF_FAILED(bindDst.GetResult());
    RETURN_IF_FAILED(bindSrc.GetResult());
    NEBCBuffer* bufDst = bindDst.GetBuffer();
    NEBCBuffer* bufSrc = bindSrc.GetBuffer();
    NEBCKernel* kernel = m_kernel;
    uint32_t argIndex = 0;
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, bufDst));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, bufSrc));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argIndex++, m_pCoef));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, src->GetWidth()));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, src->GetHeight()));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, src->GetHPitch()));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, dst->GetWidth()));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, dst->GetHeight()));
    RETURN_IF_FAILED(kernel->SetArgInt32(argIndex++, dst->GetHPitch()));
    const uint32_t width = static_cast<uint32_t>(dst->GetWidth()), height = static_cast<uint32_t>(dst->GetHeight());
    if (width == 0 || height == 0) return NEB_OK;
    // OpenCL work-groups of 32 x 2 need a global size they divide, hence the alignment; the kernel
    // gets the true plane sizes as arguments.
    const size_t pGlobalThreads[3] = {Utility::AlignValue(width, 32), Utility::AlignValue(height, 2), 1};
    const size_t pLocalThreads[3] = {32, 2, 1};
    RETURN_IF_FAILED(kernel->SetExecutionSettings(2, 0, pGlobalThreads, pLocalThreads));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
