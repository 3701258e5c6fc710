/*
 * Runs the stabilising warp as GPU kernels, either on one frame or on a run of frames from the
 * history ring for filling borders. The public overloads pass on to Warp or BorderFill, which
 * check the arguments, bind a buffer to the output, store the input in the ring, turn matrices
 * into coefficient records, fetch the kernel, set its arguments and execute it. Ring and kernels
 * persist between calls, so a result can depend on frames stored earlier and, for Warp, on the
 * border mode first used.
 */
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusegpu.h"

#include <cstring>
#include <memory>

#include "platform/trace.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

// GetKernel looks the kernels up by these strings, so they have to match the names in the two
// programs. As kernels are fetched lazily, a mismatch shows only when the first call that needs
// the kernel fails.
const char* const KernelIDDBWarpFuseYBlack = "WarpFuseYNormalizedBlack";
const char* const KernelIDDBWarpFuseYEdge = "WarpFuseYNormalizedEdge";
const char* const KernelIDDBWarpFuseYMirror = "WarpFuseYNormalizedMirror";
const char* const KernelIDDBWarpFuseUVBlack = "WarpFuseUVNormalizedBlack";
const char* const KernelIDDBWarpFuseUVEdge = "WarpFuseUVNormalizedEdge";
const char* const KernelIDDBWarpFuseUVMirror = "WarpFuseUVNormalizedMirror";
const char* const KernelIDDBWarpFuseBorderFillY = "WarpFuseBorderFillYNormalized";
const char* const KernelIDDBWarpFuseBorderFillUV = "WarpFuseBorderFillUVNormalized";
const char* const KernelIDDBWarpFuseBorderFillYBicubic = "WarpFuseBorderFillBicubicYLDS";

namespace {

typedef int32_t neb_int32;
typedef float neb_float;
const bool Sync = true;
const wchar_t kScope[] = L"WarpFuseGpu";

// The launch over one work item per output word of a W x H plane (four luma pixels or two
// chroma pairs a word), in groups of the kernel's compile-time size.
NEB_ERROR LaunchSizes(NEBCKernel* kernel, int32_t words, int32_t rows, size_t sizeLocal[3], size_t sizeGlobal[3]) {
    RETURN_IF_FAILED(kernel->GetCompileWorkgroupSize(sizeLocal));
    const uint32_t counts[2] = {static_cast<uint32_t>(words), static_cast<uint32_t>(rows)};
    NEBCLaunchSize(2, counts, sizeLocal, sizeGlobal);
    return NEB_OK;
}

}  // namespace

// The base constructor has already computed m_bicubicCoef when this body runs, so the table can be
// handed over as initial content, while m_coefsBuf is first written by BorderFill. No error can be
// returned from here: with a null device or no factory both buffers stay null. BorderFill tests
// for that; Warp need not, as it passes its coefficients as plain arguments.
WarpFuseGpu::WarpFuseGpu(NEBCDevice* device, NEBPerformanceCounter* counter) : WarpFuseKernels(device, counter) {
    NEBRefPtr<NEBCMemoryFactory> factory = device ? device->GetMemoryFactory() : NEBRefPtr<NEBCMemoryFactory>();
    if (!factory) return;
    factory->CreateBuffer(sizeof(m_bicubicCoef), m_bicubicCoef, &m_bicubicCoefBuf);
    factory->CreateBuffer(sizeof(float) * HistorySize * CoefCount, nullptr, &m_coefsBuf);
}

NEB_ERROR WarpFuseGpu::WarpFuse(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop, const int32_t* dtiSeq,
                                int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect rectSrc) {
    return Warp(in, out, true, crop, dtiSeq, currIndex, borderMode, coeffs, rectSrc);
}

NEB_ERROR WarpFuseGpu::WarpFuse(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop, const int32_t* dtiSeq,
                                int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect rectSrc) {
    return Warp(in, out, false, crop, dtiSeq, currIndex, borderMode, coeffs, rectSrc);
}

NEB_ERROR WarpFuseGpu::WarpFuseWithBorderFill(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop,
                                              const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                              NEBFloatRect rectSrc) {
    return BorderFill(in, out, true, false, crop, dtiSeq, currIndex, coeffs, rectSrc);
}

NEB_ERROR WarpFuseGpu::WarpFuseWithBorderFill(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                              const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                              NEBFloatRect rectSrc) {
    return BorderFill(in, out, false, false, crop, dtiSeq, currIndex, coeffs, rectSrc);
}

NEB_ERROR WarpFuseGpu::WarpFuseWithBorderFillBicubic(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                                     const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                                     NEBFloatRect rectSrc) {
    // Bicubic is luma only, so chroma and bicubic are never both true in BorderFill. The code
    // there relies on this, because its bicubic branch reads the luma ring directly.
    return BorderFill(in, out, false, true, crop, dtiSeq, currIndex, coeffs, rectSrc);
}

// Luma and chroma are cached apart, each by the mode of its own first call: luma begun with 1 and
// chroma begun with 2 stay on edge and mirror. A mode other than 1 and 2 gets the black kernel,
// whereas the CPU path clamps for unknown modes.
NEB_ERROR WarpFuseGpu::FetchWarpKernel(bool chroma, int32_t borderMode) {
    if (!chroma && !m_pWarpFuseYKernel) {
        if (borderMode == 1) {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseYEdge, ProgramIdStillpixVer2WarpFuse, &m_pWarpFuseYKernel));
        } else if (borderMode == 2) {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseYMirror, ProgramIdStillpixVer2WarpFuse, &m_pWarpFuseYKernel));
        } else {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseYBlack, ProgramIdStillpixVer2WarpFuse, &m_pWarpFuseYKernel));
        }
        m_pWarpFuseYKernel->SetPerformanceCounter(GetPerformanceCounter());
    }
    if (chroma && !m_pWarpFuseUVKernel) {
        if (borderMode == 1) {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseUVEdge, ProgramIdStillpixVer2WarpFuse, &m_pWarpFuseUVKernel));
        } else if (borderMode == 2) {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseUVMirror, ProgramIdStillpixVer2WarpFuse, &m_pWarpFuseUVKernel));
        } else {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseUVBlack, ProgramIdStillpixVer2WarpFuse, &m_pWarpFuseUVKernel));
        }
        m_pWarpFuseUVKernel->SetPerformanceCounter(GetPerformanceCounter());
    }
    return NEB_OK;
}

// Each of the three kernels has its own member, so one object can alternate between luma, chroma
// and bicubic calls without fetching again.
NEB_ERROR WarpFuseGpu::FetchBorderFillKernel(bool chroma, bool bicubic) {
    if (bicubic) {
        if (!m_pWarpFuseBorderFillYBicubicKernel) {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseBorderFillYBicubic, ProgramIdStillpixVer2WarpFuseBorderFill, &m_pWarpFuseBorderFillYBicubicKernel));
            m_pWarpFuseBorderFillYBicubicKernel->SetPerformanceCounter(GetPerformanceCounter());
        }
    } else if (chroma) {
        if (!m_pWarpFuseBorderFillUVKernel) {
            RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseBorderFillUV, ProgramIdStillpixVer2WarpFuseBorderFill, &m_pWarpFuseBorderFillUVKernel));
            m_pWarpFuseBorderFillUVKernel->SetPerformanceCounter(GetPerformanceCounter());
        }
    } else if (!m_pWarpFuseBorderFillYKernel) {
        RETURN_IF_FAILED(GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBWarpFuseBorderFillY, ProgramIdStillpixVer2WarpFuseBorderFill, &m_pWarpFuseBorderFillYKernel));
        m_pWarpFuseBorderFillYKernel->SetPerformanceCounter(GetPerformanceCounter());
    }
    return NEB_OK;
}

NEB_ERROR WarpFuseGpu::Warp(NEBCPlane* in, NEBCPlane* out, bool chroma, float crop, const int32_t* dtiSeq,
                            int32_t currIndex, int32_t borderMode, const float* coeffs, const NEBFloatRect& rectSrc) {
    // This has to come first: the code below dereferences both planes, divides by the height and
    // uses currIndex as a ring slot.
    const NEB_ERROR checked = CheckArguments(kScope, in, out, chroma, dtiSeq, currIndex, coeffs);
    if (checked != NEB_OK) return checked;
    NEBCPlaneBindedBuffer binding(out, true);
    if (binding.GetResult() != NEB_OK) {
        nebTrace(0, kScope, L"the output plane has no buffer view (error %d)", static_cast<int>(binding.GetResult()));
        return binding.GetResult();
    }
    NEBCBuffer* outBuffer = binding.GetBuffer();
    const int32_t pitch = out->GetHPitch();
    const float k = static_cast<float>(in->GetWidth()) / static_cast<float>(in->GetHeight());
    const int32_t cropDst = CalcCropDst(crop, in->GetHeight(), chroma);

    // The input goes into the ring before FirstSlot looks there, so when dtiSeq[0] names an empty
    // slot the warp falls back to the frame just stored at currIndex. In the other order, the
    // first call on an empty ring would find nothing to warp.
    StoreInputImage(currIndex, in, chroma);
    float coefs[CoefCount];
    PrepareCoefs(coeffs, CoefsNormalized, out->GetWidth(), out->GetHeight(), coefs);
    const int32_t slot = FirstSlot(chroma, dtiSeq, currIndex);
    if (slot < 0) {
        nebTrace(0, kScope, L"no frame to warp: history slot %d is empty", static_cast<int>(currIndex));
        return NEB_FAIL;
    }

    RETURN_IF_FAILED(FetchWarpKernel(chroma, borderMode));
    NEBCKernel* kernel = chroma ? m_pWarpFuseUVKernel : m_pWarpFuseYKernel;
    // sizeGlobal starts at 1 in each dimension because LaunchSizes supplies counts for two, while
    // the kernel is launched with three.
    size_t sizeLocal[3] = {8, 8, 1}, sizeGlobal[3] = {1, 1, 1};
    // Rounded up so that a partial last word still gets a work item: luma 1922 wide gives (1922 +
    // 3) / 4 = 481 words, and its chroma plane of 961 pairs gives (961 + 1) / 2 = 481.
    const int32_t words = chroma ? (out->GetWidth() + 1) / 2 : (out->GetWidth() + 3) / 4;
    RETURN_IF_FAILED(LaunchSizes(kernel, words, out->GetHeight(), sizeLocal, sizeGlobal));

    // Both views live at function scope because the plane passed to the kernel is borrowed from
    // one of them until Execute. The view for the other plane kind is built on null, and its
    // result is not looked at.
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNORM_INT8> lumaView(chroma ? nullptr : GetHistoryPlane(false, slot));
    NEBCPlaneView<NEBC_PLANE_UV, NEBC_UNORM_INT8> chromaView(chroma ? GetHistoryPlane(true, slot) : nullptr);
    const NEB_ERROR viewed = chroma ? chromaView.GetResult() : lumaView.GetResult();
    RETURN_IF_FAILED(viewed);
    NEBCPlane* view = chroma ? chromaView.Get() : lumaView.Get();

    uint32_t argId = 0;
    // Arguments are bound by position, so this order has to follow the kernel's parameter list:
    // pitch, source, output and crop take 0 to 3, the coefficients 4 to 11, k 12 and the rectangle
    // 13 to 16. The pitch is passed in 32-bit words, so 2048 becomes 512.
    RETURN_IF_FAILED(kernel->SetArgInt32 (argId++, (neb_int32)pitch/4));
    RETURN_IF_FAILED(kernel->SetArgPlane (argId++, view));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argId++, outBuffer));
    RETURN_IF_FAILED(kernel->SetArgInt32 (argId++, cropDst));
    for (int32_t i = 0; i < 8; ++i) RETURN_IF_FAILED(kernel->SetArgFloat (argId++, coefs[i]));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, k));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetLeft()));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetTop()));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetRight()));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetBottom()));
    const uint32_t paramDim = 3;
    RETURN_IF_FAILED(kernel->SetExecutionSettings(paramDim, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

// Differs from Warp in handing over a run of frames: their records travel together in m_coefsBuf,
// their planes are separate image arguments, and numHist tells the kernel how many positions hold
// real history.
NEB_ERROR WarpFuseGpu::BorderFill(NEBCPlane* in, NEBCPlane* out, bool chroma, bool bicubic, float crop,
                                  const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                  const NEBFloatRect& rectSrc) {
    const NEB_ERROR checked = CheckArguments(kScope, in, out, chroma, dtiSeq, currIndex, coeffs);
    if (checked != NEB_OK) return checked;
    // Tested before the input is stored, so a failure here leaves the history ring unchanged.
    if (!m_coefsBuf || !m_bicubicCoefBuf) {
        nebTrace(0, kScope, L"the coefficient buffers could not be made");
        return NEB_FAIL;
    }
    NEBCPlaneBindedBuffer binding(out, true);
    if (binding.GetResult() != NEB_OK) {
        nebTrace(0, kScope, L"the output plane has no buffer view (error %d)", static_cast<int>(binding.GetResult()));
        return binding.GetResult();
    }
    NEBCBuffer* outBuffer = binding.GetBuffer();
    const int32_t pitch = out->GetHPitch();
    const float k = static_cast<float>(in->GetWidth()) / static_cast<float>(in->GetHeight());
    const int32_t cropDst = CalcCropDst(crop, in->GetHeight(), chroma);
    const int32_t numCoefs = HistorySize * CoefCount;

    StoreInputImage(currIndex, in, chroma);
    int32_t frameSeq[HistorySize];
    float coefs[HistorySize * CoefCount];
    // Record 0 is in pixel units for the bicubic kernel, which reads frame 0 through an integer
    // view; the records of later frames are normalised in both cases.
    const int32_t numHist = PrepareSequence(chroma, dtiSeq, currIndex, coeffs, in->GetWidth(), in->GetHeight(),
                                            bicubic ? CoefsPixel : CoefsNormalized, frameSeq, coefs);
    // Has to come before the ring is indexed below: frameSeq[0] is -1 when neither dtiSeq[0] nor
    // currIndex holds a plane, and that would read outside m_clInputImgsY.
    if (frameSeq[0] < 0) {
        nebTrace(0, kScope, L"no frame to warp: history slot %d is empty", static_cast<int>(currIndex));
        return NEB_FAIL;
    }
    NEBRefPtr<NEBCPlane> firstPlane;
    // Frame 0 is viewed as 32-bit unsigned elements, each covering four luma pixels, so the kernel
    // receives raw pixel values to go with the weight table instead of filtered samples.
    if (bicubic) RETURN_IF_FAILED(m_clInputImgsY[frameSeq[0]]->ToPlane(compute::NEBC_PLANE_Y, compute::NEBC_UNSIGNED_INT32, &firstPlane));
    if (chroma) {
        const float* coefsUV = coefs;
        RETURN_IF_FAILED(m_coefsBuf->CopyFromSystemMemory(sizeof(neb_float) * numCoefs, &coefsUV[0],Sync));
    } else {
        const float* coefsY = coefs;
        RETURN_IF_FAILED(m_coefsBuf->CopyFromSystemMemory(sizeof(neb_float) * numCoefs, &coefsY[0],Sync));
    }
    if (bicubic) RETURN_IF_FAILED(m_bicubicCoefBuf->CopyFromSystemMemory(sizeof(neb_float) * BicubicPhases * BicubicTaps, &m_bicubicCoef[0],Sync));

    RETURN_IF_FAILED(FetchBorderFillKernel(chroma, bicubic));
    NEBCKernel* kernel = bicubic ? m_pWarpFuseBorderFillYBicubicKernel
                                 : (chroma ? m_pWarpFuseBorderFillUVKernel : m_pWarpFuseBorderFillYKernel);
    size_t sizeLocal[3] = {8, 8, 1}, sizeGlobal[3] = {1, 1, 1};
    const int32_t words = chroma ? (out->GetWidth() + 1) / 2 : (out->GetWidth() + 3) / 4;
    RETURN_IF_FAILED(LaunchSizes(kernel, words, out->GetHeight(), sizeLocal, sizeGlobal));

    // Views of the slots of positions 0 (1 for the bicubic kernel, whose frame 0 is firstPlane)
    // to 6, normalised so that the sampler filters.
    std::unique_ptr<NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNORM_INT8>> lumaViews[HistorySize];
    std::unique_ptr<NEBCPlaneView<NEBC_PLANE_UV, NEBC_UNORM_INT8>> chromaViews[HistorySize];
    // These pointers are borrowed from the two arrays above, which own the views and so have to
    // stay in scope until Execute has run. Positions past the usable history hold further views of
    // frame 0's slot, so that no image argument is left without a plane.
    NEBCPlane* img[HistorySize] = {};
    for (int32_t i = bicubic ? 1 : 0; i < HistorySize; ++i) {
        NEB_ERROR viewed = NEB_OK;
        if (chroma) {
            chromaViews[i].reset(new NEBCPlaneView<NEBC_PLANE_UV, NEBC_UNORM_INT8>(GetHistoryPlane(true, frameSeq[i])));
            viewed = chromaViews[i]->GetResult();
            img[i] = chromaViews[i]->Get();
        } else {
            lumaViews[i].reset(new NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNORM_INT8>(GetHistoryPlane(false, frameSeq[i])));
            viewed = lumaViews[i]->GetResult();
            img[i] = lumaViews[i]->Get();
        }
        RETURN_IF_FAILED(viewed);
    }

    uint32_t argId = 0;
    // The bicubic kernel takes one argument more: the weight table goes in at 2 and moves the rest
    // up, while firstPlane merely takes the place of img[0]. With seven history positions the
    // output buffer is argument 13 for the other two kernels and 14 for the bicubic one.
    RETURN_IF_FAILED(kernel->SetArgInt32 (argId++, (neb_int32)pitch/4));
    RETURN_IF_FAILED(kernel->SetArgInt32 (argId++, numHist));
    if (bicubic) RETURN_IF_FAILED(kernel->SetArgBuffer(argId++, m_bicubicCoefBuf));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argId++, m_coefsBuf));
    RETURN_IF_FAILED(kernel->SetArgInt32 (argId++, numCoefs));
    RETURN_IF_FAILED(kernel->SetArgInt32 (argId++, cropDst));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, k));
    if (bicubic) RETURN_IF_FAILED(kernel->SetArgPlane (argId++, firstPlane));
    for (int32_t i = bicubic ? 1 : 0; i < HistorySize; ++i) RETURN_IF_FAILED(kernel->SetArgPlane (argId++, img[i]));
    RETURN_IF_FAILED(kernel->SetArgBuffer(argId++, outBuffer));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetLeft()));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetTop()));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetRight()));
    RETURN_IF_FAILED(kernel->SetArgFloat (argId++, rectSrc.GetBottom()));
    const uint32_t paramDim = 3;
    RETURN_IF_FAILED(kernel->SetExecutionSettings(paramDim, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
