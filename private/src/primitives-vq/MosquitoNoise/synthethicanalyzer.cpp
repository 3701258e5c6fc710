// The synthetic-content analyzer of the mosquito-noise filter.
#include "MosquitoNoise/synthethicanalyzer.h"

#include <algorithm>
#include <vector>

#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

// Looks for sharp peaks in the brightness distribution, working one call behind the device.
// Analyze runs the kernel for the new frame, then reads back what the successful call before it
// produced; the parity of m_frameCount selects the buffer to fill, and the other one is judged.
// Decide turns one set of bins into 0 or 1, and a ring of four such decisions is averaged for the
// caller. Init must succeed first, since collection needs its kernel.
const wchar_t kScope[] = L"SythethicAnalyzer";
const uint32_t kHistogramBytes = 256 * sizeof(uint32_t);

using vq::TraceFailure;

}  // namespace

NEB_ERROR SynthethicAnalyzer::Init() {
    std::fill(std::begin(m_decisions), std::end(m_decisions), 0);
    m_decisionIndex = 0;
    m_frameCount = 0;
    m_pHistograms[0] = m_pHistograms[1] = nullptr;
    m_pHistogramKernel = nullptr;
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    NEB_ERROR err = factory ? factory->GetKernel("histogram", ProgramIdHistogram, &m_pHistogramKernel)
                            : NEB_NOT_INITIALIZED;
    if (!vq::Failed(err) && !m_pHistogramKernel) err = NEB_NOT_FOUND;
    if (TraceFailure(kScope, err, L"Can't get kernel")) {
        m_pHistogramKernel = nullptr;
        return err;
    }
    return NEB_OK;
}

// Drops only the kernel, after which CollectHistogram refuses to run; the histogram buffers and
// decisions stay until the next Init or destruction.
NEB_ERROR SynthethicAnalyzer::Terminate() {
    m_pHistogramKernel = nullptr;
    return NEB_OK;
}

// The count rises only after both steps succeed, so after a failure the next call fills the same
// slot again and the older histogram is still there to be judged.
NEB_ERROR SynthethicAnalyzer::Analyze(NEBCSurface* in, float* r) {
    RETURN_IF_FAILED_EX(CollectHistogram(in), kScope, L"");
    if (m_frameCount > 0) RETURN_IF_FAILED_EX(EvaluateHistogram(r), kScope, L"");
    ++m_frameCount;
    return NEB_OK;
}

NEB_ERROR SynthethicAnalyzer::CollectHistogram(NEBCSurface* in) {
    NEBRefPtr<NEBCPlane> luma = in ? in->GetPlane(NEBC_PLANE_Y) : nullptr;
    if (!luma || !m_pHistogramKernel || !m_pDevice) {
        TraceFailure(kScope, NEB_NOT_INITIALIZED, L"Histogram kernel execution failed");
        return luma ? NEB_NOT_INITIALIZED : NEB_FORMAT_NOT_SUPPORTED;
    }
    const int32_t n = m_frameCount % 2;
    m_pHistograms[n] = nullptr;
    NEB_ERROR err = m_pDevice->GetMemoryFactory()->CreateBuffer(kHistogramBytes, nullptr, &m_pHistograms[n]);
    if (TraceFailure(kScope, err, L"Histogram buffer creation failed")) {
        m_pHistograms[n] = nullptr;
        return err;
    }
    {
        // The inner block ends the host view before the buffer is bound to the kernel.
        NEBCHostBuffer<uint32_t> bins(m_pHistograms[n], true);
        if (bins.GetData()) std::fill_n(bins.GetData(), 256, 0u);
    }
    m_pHistogramKernel->SetArgBuffer(0, m_pHistograms[n]);
    m_pHistogramKernel->SetArgPlane(1, luma);
    m_pHistogramKernel->SetArgInt32(2, 0);
    m_pHistogramKernel->SetArgInt32(3, 0);
    // Rounded up to whole groups of 32, the local size: a width of 720 gives 736.
    m_globalSize[0] = (luma->GetWidth() + 31) / 32 * 32;
    m_globalSize[1] = 128;
    const size_t global[3] = {static_cast<size_t>(m_globalSize[0]), static_cast<size_t>(m_globalSize[1]), 1};
    const size_t local[3] = {32, 8, 1};
    err = m_pHistogramKernel->SetExecutionSettings(3, nullptr, global, local);
    if (TraceFailure(kScope, err, L"Histogram kernel SetExecutionSettings failed")) return err;
    err = m_pHistogramKernel->Execute();
    TraceFailure(kScope, err, L"Histogram kernel execution failed");
    return err;
}

// The ring starts as zeros, so the first positive judgement yields 0.25 and 1 needs four in a row.
NEB_ERROR SynthethicAnalyzer::EvaluateHistogram(float* r) {
    *r = 0.0f;
    NEBCBuffer* previous = m_pHistograms[1 - m_frameCount % 2];
    if (!previous) return NEB_NOT_ALLOCATED;
    std::vector<uint32_t> bins;
    try {
        bins.assign(256, 0u);
    } catch (const std::bad_alloc&) {
        return NEB_FAIL;
    }
    const NEB_ERROR err = previous->CopyToSystemMemory(kHistogramBytes, 0, bins.data(), true);
    if (err != NEB_OK) return err;
    m_decisions[m_decisionIndex] = Decide(bins.data());
    *r = static_cast<float>(m_decisions[0] + m_decisions[1] + m_decisions[2] + m_decisions[3]) / 4.0f;
    m_decisionIndex = (m_decisionIndex + 1) % 4;
    return NEB_OK;
}

// A spike opens where a bin exceeds both a sixth of the highest one and six times its lower
// neighbour, and closes after a drop by more than the same factor. With 600 in bins 50, 100 and
// 101 and 0 elsewhere, the widths are 1 and 2, the mean is 1.5 and the result is 1.
int32_t SynthethicAnalyzer::Decide(const uint32_t bins[256]) {
    uint32_t highest = 0;
    for (int k = 17; k < 256; ++k) highest = std::max(highest, bins[k]);
    const float a = static_cast<float>(highest);
    bool inside = false;
    int32_t peaks = 0;
    int32_t start = 0, previousStart = 0;
    float widths = 0.0f;
    for (int k = 17; k <= 256; ++k) {
        // With the floor of 1, a bin beside an empty one needs a count above 6 to open a spike.
        // Index 256 reads as empty, so a spike still open at 255 gets closed.
        const float g = static_cast<float>(std::max<uint32_t>(1, k < 256 ? bins[k] : 0));
        const float h = static_cast<float>(std::max<uint32_t>(1, bins[k - 1]));
        if (!inside) {
            if (k < 256 && g > a / 6.0f && g / 6.0f > h) {
                previousStart = start;
                start = k;
                ++peaks;
                inside = true;
            }
        } else if (k == 256 || (start - previousStart > 7 && h > 6.0f * g)) {
            // A spike that starts close after the previous one is closed only at the end.
            widths += static_cast<float>(k - start);
            inside = false;
        }
    }
    if (peaks <= 1) return 0;
    const float mean = widths / static_cast<float>(peaks);
    return mean >= 1.0f && mean <= 2.0f ? 1 : 0;
}

}  // namespace compute
}  // namespace neb
