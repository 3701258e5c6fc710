#pragma once
// Judges from the luma histogram whether a picture looks like computer-generated graphics: few
// isolated, narrow spikes above level 16. Each frame's histogram is collected on the device into
// the buffer of the frame's parity while the other buffer, holding the previous frame's, is read
// back and judged; the result is the share of the last four judged frames that looked synthetic.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "compute/computesurface.h"
#include "platform/error.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class SynthethicAnalyzer {
public:
    // The device is borrowed: the filter that embeds the analyzer holds it.
    explicit SynthethicAnalyzer(NEBCDevice* device) : m_pDevice(device) {}
    SynthethicAnalyzer(const SynthethicAnalyzer&) = delete;
    SynthethicAnalyzer& operator=(const SynthethicAnalyzer&) = delete;

    // Forgets every decision and histogram and fetches the histogram kernel.
    NEB_ERROR Init();
    NEB_ERROR Terminate();
    // Collects the histogram of `in`'s luma plane and, from the second call on, judges the
    // previous frame's; *r (0, 0.25, ... 1) is written only by a judgement, so the caller presets
    // it.
    NEB_ERROR Analyze(NEBCSurface* in, float* r);

    // The decision for one histogram of 256 bins: 1 when, above level 16, it has at least two
    // spikes whose mean width is one or two levels.
    static int32_t Decide(const uint32_t bins[256]);

private:
    NEB_ERROR CollectHistogram(NEBCSurface* in);
    NEB_ERROR EvaluateHistogram(float* r);

    NEBRefPtr<NEBCKernel> m_pHistogramKernel;
    NEBCDevice* m_pDevice;
    int32_t m_decisions[4] = {};
    int32_t m_decisionIndex = 0;
    int32_t m_frameCount = 0;
    NEBRefPtr<NEBCBuffer> m_pHistograms[2];
    int32_t m_globalSize[2] = {};
};

}  // namespace compute
}  // namespace neb
