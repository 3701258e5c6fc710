// The detail-enhancement kernel holder.
#include "DetailEnhancement/detailenhancementkernels.h"

#include <memory>

#include "kernelfetch.h"
#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DetailEnhancementKernelsGPU";
// Local size of the band and final launches. Global widths are built as multiples of it, and
// BandWidth divides by 256 minus the overlap, so an overlap has to stay below 256 or that divisor
// becomes zero or wraps.
const uint32_t kGroup = 256;

// Quads are rounded up so that a partial last quad gets its own column: W = 1918 gives 480. The
// pitch is divided exactly only because it has to be a multiple of 4: P = 2048 gives 512 units.
DetailEnhancementGeometry Geometry(int32_t W, int32_t H, int32_t P) {
    return DetailEnhancementGeometry{W, H, static_cast<int32_t>(Utility::DivUp(static_cast<uint32_t>(W), 4)), P / 4};
}

// Work groups of 256 items for a band that overlaps its neighbours by `overlap` quads: one group
// per 256 - overlap quads of the quarter width (at least one, so a picture narrower than 4
// samples is covered too).
size_t BandWidth(int32_t W, uint32_t overlap) {
    // The added 255 - overlap makes the division round up. With W = 2032 there are 508 quads: an
    // overlap of 2 gives 761 / 254 = 2 groups, while an overlap of 4 gives 759 / 252 = 3, so the
    // bands can launch different widths for the same picture.
    uint32_t groups = (static_cast<uint32_t>(W / 4) + kGroup - overlap - 1) / (kGroup - overlap);
    if (groups == 0) groups = 1;
    return static_cast<size_t>(groups) * kGroup;
}

}  // namespace

// Has to succeed before a band or the final pass is launched; until then Launch finds a null
// kernel and answers NEB_NOT_INITIALIZED.
NEB_ERROR DetailEnhancementKernelsGPU::Init() {
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    if (!factory) {
        vq::TraceFailure(kScope, NEB_NOT_INITIALIZED, L"Init - GetKernel Failed");
        return NEB_NOT_INITIALIZED;
    }
    // std::addressof yields the address of the member pointer itself, whatever operator& the
    // pointer class may define, so the fetch can fill the four members in place.
    const KernelFetch fetches[] = {
        {std::addressof(m_pFirstBandKernel), "ProcessFirstBand", ProgramIdDetailEnhancement},
        {std::addressof(m_pSecondBandKernel), "ProcessSecondBand", ProgramIdDetailEnhancement},
        {std::addressof(m_pThirdBandKernel), "ProcessThirdBand", ProgramIdDetailEnhancement},
        {std::addressof(m_pFinalizeKernel), "Finalize", ProgramIdDetailEnhancement},
    };
    return FetchKernels(factory, m_pCounter, fetches, kScope);
}

// Gives up the kernels but keeps the device and the counter, so Init can fetch them again on the
// same object.
NEB_ERROR DetailEnhancementKernelsGPU::Terminate() {
    m_pFirstBandKernel = nullptr;
    m_pSecondBandKernel = nullptr;
    m_pThirdBandKernel = nullptr;
    m_pFinalizeKernel = nullptr;
    return NEB_OK;
}

// Common tail of the four passes. They skip the argument setup when their kernel is null and still
// call here, so this is the one place where a missing kernel is traced and turned into an error.
NEB_ERROR DetailEnhancementKernelsGPU::Launch(NEBCKernel* kernel, uint32_t dimensions, const size_t global[3],
                                              const size_t local[3]) {
    if (!kernel) {
        vq::TraceFailure(kScope, NEB_NOT_INITIALIZED, L"Execute() failed");
        return NEB_NOT_INITIALIZED;
    }
    if (global[0] == 0 || global[1] == 0) return NEB_OK;  // an empty picture
    // The sizes have to be set before Execute, and a failure here returns at once so that the
    // kernel does not run with the settings of an earlier launch.
    NEB_ERROR err = kernel->SetExecutionSettings(dimensions, nullptr, global, local);
    if (vq::TraceFailure(kScope, err, L"SetExecutionSettings() failed")) return err;
    err = kernel->Execute();
    if (vq::TraceFailure(kScope, err, L"Execute() failed")) return err;
    return NEB_OK;
}

// Sets the arguments by position, so the indices have to follow the kernel's parameter order. The
// first band has no finer band to adjust against: its last parameter is ignored and the adjust
// field is 0.
NEB_ERROR DetailEnhancementKernelsGPU::ProcessFirstBand(NEBCBuffer* accum, NEBCBuffer* lopass, NEBCBuffer* maxLocal,
                                                        NEBCBuffer* minLocal, NEBCBuffer* image, int32_t W, int32_t H,
                                                        int32_t P, float amplify, float overshoot, float noise,
                                                        float /*unused*/) {
    NEBCKernel* kernel = m_pFirstBandKernel;
    if (kernel) {
        const DetailEnhancementGeometry geometry = Geometry(W, H, P);
        const DetailEnhancementControl control{amplify, overshoot, noise, 0.0f};
        kernel->SetArgBuffer(0, accum);
        kernel->SetArgBuffer(1, lopass);
        kernel->SetArgBuffer(2, maxLocal);
        kernel->SetArgBuffer(3, minLocal);
        kernel->SetArgBuffer(4, image);
        kernel->SetArgBlob(5, sizeof(geometry), &geometry);
        kernel->SetArgBlob(6, sizeof(control), &control);
    }
    // The rows are launched at half the height, rounded up so that an odd last row is covered: H =
    // 1081 gives 541.
    const size_t global[3] = {BandWidth(W, 2), static_cast<size_t>((H + 1) / 2), 1};
    const size_t local[3] = {kGroup, 1, 1};
    return Launch(kernel, 3, global, local);
}

// The image keeps index 4 as in the first band, but the three prev buffers follow it and push the
// two records to 8 and 9.
NEB_ERROR DetailEnhancementKernelsGPU::ProcessSecondBand(NEBCBuffer* accum, NEBCBuffer* nextLopass,
                                                         NEBCBuffer* nextMax, NEBCBuffer* nextMin, NEBCBuffer* image,
                                                         NEBCBuffer* prevLopass, NEBCBuffer* prevMax,
                                                         NEBCBuffer* prevMin, int32_t W, int32_t H, int32_t P,
                                                         float amplify, float overshoot, float noise, float t) {
    NEBCKernel* kernel = m_pSecondBandKernel;
    if (kernel) {
        const DetailEnhancementGeometry geometry = Geometry(W, H, P);
        // The caller hands over t = 1 - adjustment, and the subtraction turns it back: an
        // adjustment of 0.25 arrives as 0.75 and reaches the kernel as 0.25.
        const DetailEnhancementControl control{amplify, overshoot, noise, 1.0f - t};
        kernel->SetArgBuffer(0, accum);
        kernel->SetArgBuffer(1, nextLopass);
        kernel->SetArgBuffer(2, nextMax);
        kernel->SetArgBuffer(3, nextMin);
        kernel->SetArgBuffer(4, image);
        kernel->SetArgBuffer(5, prevLopass);
        kernel->SetArgBuffer(6, prevMax);
        kernel->SetArgBuffer(7, prevMin);
        kernel->SetArgBlob(8, sizeof(geometry), &geometry);
        kernel->SetArgBlob(9, sizeof(control), &control);
    }
    // Unlike the first band this one launches a row of items for each luma row, with an overlap of
    // 4 quads between groups.
    const size_t global[3] = {BandWidth(W, 4), static_cast<size_t>(H), 1};
    const size_t local[3] = {kGroup, 1, 1};
    return Launch(kernel, 3, global, local);
}

// The last band takes no lopass, max or min buffers for a following band, so the image moves up to
// index 1 and the records sit at 5 and 6.
NEB_ERROR DetailEnhancementKernelsGPU::ProcessThirdBand(NEBCBuffer* accum, NEBCBuffer* image, NEBCBuffer* prevLopass,
                                                        NEBCBuffer* prevMax, NEBCBuffer* prevMin, int32_t W, int32_t H,
                                                        int32_t P, float amplify, float overshoot, float noise,
                                                        float t) {
    NEBCKernel* kernel = m_pThirdBandKernel;
    if (kernel) {
        const DetailEnhancementGeometry geometry = Geometry(W, H, P);
        const DetailEnhancementControl control{amplify, overshoot, noise, 1.0f - t};
        kernel->SetArgBuffer(0, accum);
        kernel->SetArgBuffer(1, image);
        kernel->SetArgBuffer(2, prevLopass);
        kernel->SetArgBuffer(3, prevMax);
        kernel->SetArgBuffer(4, prevMin);
        kernel->SetArgBlob(5, sizeof(geometry), &geometry);
        kernel->SetArgBlob(6, sizeof(control), &control);
    }
    const size_t global[3] = {BandWidth(W, 6), static_cast<size_t>(H), 1};
    const size_t local[3] = {kGroup, 1, 1};
    return Launch(kernel, 3, global, local);
}

// Takes the accumulated bands to the output plane, handing the kernel the lowest and highest
// values as one record. The geometry is built outside the null check because the launch size needs
// its quad count.
NEB_ERROR DetailEnhancementKernelsGPU::Finalize(NEBCBuffer* output, NEBCBuffer* accum, int32_t W, int32_t H, int32_t P,
                                                float lowest, float highest) {
    NEBCKernel* kernel = m_pFinalizeKernel;
    const DetailEnhancementGeometry geometry = Geometry(W, H, P);
    if (kernel) {
        const DetailEnhancementRange range{lowest, highest};
        kernel->SetArgBuffer(0, output);
        kernel->SetArgBuffer(1, accum);
        kernel->SetArgBlob(2, sizeof(geometry), &geometry);
        kernel->SetArgBlob(3, sizeof(range), &range);
    }
    // The quads are launched as one linear run instead of rows and columns. A 100 x 50 picture has
    // 25 * 50 = 1250 quads, which are aligned to 1280 items, so the kernel also gets 30 indices
    // past the last quad.
    const uint32_t items = static_cast<uint32_t>(geometry.quads) * static_cast<uint32_t>(H);
    const size_t global[3] = {Utility::AlignValue(items, kGroup), 1, 1};
    const size_t local[3] = {kGroup, 1, 1};
    return Launch(kernel, 2, global, local);
}

}  // namespace compute
}  // namespace neb
