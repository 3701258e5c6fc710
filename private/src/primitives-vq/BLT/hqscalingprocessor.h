#pragma once
// The high-quality NV12 downscaler behind the blit's "HQ" scaling type: separable 6-tap,
// 64-phase filters per direction, each a blend of a smoothing base table and two zero-sum detail
// tables with weights tuned by the downscale ratio of that direction, an optional pre-pass that
// halves the size first, and a final boost pass that sharpens the luma. Up to five queued kernel
// launches (three without the pre-pass) of one program; nothing is waited for.
//
// Runs on the thread that runs the blit and takes no locks. Tuning values, coefficient planes
// and intermediate surfaces persist between requests and are rebuilt only when the ratios or
// sizes change. Trace scope "HQScalingProcessor".
#include <cstddef>
#include <cstdint>

#include "BLT/bltcommon.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {

constexpr int kHQTuningRows = 125;
constexpr int kHQTuningColumns = 7;
constexpr int kHQPhaseRows = 33;  // phases 0/64 to 32/64; the others mirror them
constexpr int kHQTaps = 6;
constexpr int kHQPhases = 64;

// Rows of seven floats: key (downscale ratio), pre-pass factor (1 or 2), pre-pass weights w1 and
// w2, main weights w1 and w2, boost strength. Keys rise strictly from 1 (row 0) to 12 (row 124).
using HQTuningTable = float[kHQTuningRows][kHQTuningColumns];
// Rows of six taps for phases 0/64 to 32/64: tap t weighs source pixel i - 2 + t for a sample
// the fraction p/64 beyond pixel i.
using HQPhaseTable = float[kHQPhaseRows][kHQTaps];

// The tables, derived once on first use (see the source for how the rows between the fixed
// ones are made).
const HQTuningTable& HQRatioTuningTable();
const HQPhaseTable& HQBaseFilterTable();
const HQPhaseTable& HQDetailFilterTable1();
const HQPhaseTable& HQDetailFilterTable2();

// The destination rectangle as the source sees it: at 90 and 270 degrees the destination's width
// lies along the source's height, so ratios, pre-pass sizes and the downscale check compare the
// source with the destination turned back (width and height swapped).
NEBFloatRect HQOrientedRect(const NEBFloatRect& dstRect, BltRotationAngle rotation);

class HQScalingProcessor {
public:
    HQScalingProcessor(compute::NEBCDevice* device, NEBRefPtr<NEBPerformanceCounter> counter);
    virtual ~HQScalingProcessor();
    HQScalingProcessor(const HQScalingProcessor&) = delete;
    HQScalingProcessor& operator=(const HQScalingProcessor&) = delete;

    // Fetches the three kernels (34 when one is refused) and hands them the counter.
    NEB_ERROR Init();
    // Scales the NV12 source rectangle into the destination rectangle, turned by the rotation.
    // The colour record travels to the boost pass, which does not use it. A failure leaves the
    // destination partly written and everything computed so far in place.
    NEB_ERROR Process(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                      const NEBFloatRect* dstRect, BltRotationAngle rotation, const BltColorAdjustment* colour);

    // Launch geometry of a pass over a destination rectangle of that size: (8, 8, 1) groups, four
    // luma pixels or two chroma pairs a work item, the width plus four.
    static void GlobalSize(float width, float height, bool chroma, size_t global[3]);

protected:
    NEB_ERROR PrepareResources(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect, BltRotationAngle rotation);
    // Recomputes H and V when a ratio changed; true when it did.
    bool UpdateScalingRatios(const NEBFloatRect* dstRect, const NEBFloatRect* srcRect);
    // Fills one filter of a plane: index 0/1 the pre-pass (horizontal/vertical), 2/3 the main.
    NEB_ERROR BuildCoefficientPlane(compute::NEBCPlane* plane, int index);
    NEB_ERROR CreateCoefficientPlane(NEBRefPtr<compute::NEBCPlane>& plane);

    // `written` is the part of an intermediate source a pass wrote ({0, 0, w, h}; null for the
    // caller's source): reads clamp to it, since the plane may be wider.
    NEB_ERROR RunLumaPass(compute::NEBCSurface* src, BltOutputSurface* dst, compute::NEBCPlane* coefficients,
                          const NEBFloatRect& srcRect, const NEBFloatRect& dstRect, BltRotationAngle rotation,
                          const NEBFloatRect* written = nullptr);
    NEB_ERROR RunChromaPass(compute::NEBCSurface* src, BltOutputSurface* dst, compute::NEBCPlane* coefficients,
                            const NEBFloatRect& srcRect, const NEBFloatRect& dstRect, BltRotationAngle rotation,
                            const NEBFloatRect* written = nullptr);
    NEB_ERROR RunBoostPass(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect& srcRect,
                           const NEBFloatRect& dstRect, BltRotationAngle rotation, float boostH, float boostV,
                           const BltColorAdjustment* colour, const NEBFloatRect* written = nullptr);
    // The luma and chroma passes share their arguments; they differ in plane and footprint.
    NEB_ERROR RunFilterPass(compute::NEBCKernel* kernel, bool chroma, compute::NEBCSurface* src,
                            BltOutputSurface* dst, compute::NEBCPlane* coefficients, const NEBFloatRect& srcRect,
                            const NEBFloatRect& dstRect, BltRotationAngle rotation, const NEBFloatRect* written);
    NEB_ERROR Launch(compute::NEBCKernel* kernel, const size_t global[3], const wchar_t* settingsFailure,
                     const wchar_t* executeFailure);

    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;
    NEBRefPtr<compute::NEBCKernel> m_pKernelBoostY;
    NEBRefPtr<compute::NEBCKernel> m_pKernelY;
    NEBRefPtr<compute::NEBCKernel> m_pKernelUV;
    compute::NEBCDevice* m_pDevice;
    bool m_twoStage = false;
    NEBFloatRect m_preRect;
    NEBFloatRect m_lumaRect;
    BltOutputSurface m_lumaSurface;
    BltOutputSurface m_preSurface;
    NEBRefPtr<compute::NEBCPlane> m_pPrePlane;
    NEBRefPtr<compute::NEBCPlane> m_pMainPlane;
    float m_H[kHQTuningColumns] = {};
    float m_V[kHQTuningColumns] = {};
    float m_lastRatios[2];
};

}  // namespace neb
