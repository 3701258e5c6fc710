#pragma once
// The black-border detector of the stabilization's motion model: on a small luma plane (a pyramid
// level of at most 256 x 128) it finds the rows at the top and bottom and the columns at the left
// and right that are black or flat edge bands.
//  - TalvorBorderDetectFilter runs the kernels once per frame and turns the row and column flags
//    into the four edges (first and last content column and row, inclusive), a per-frame verdict
//    (balanced bands only) and the plane's luma statistics, from which it keeps a frame-to-frame
//    change measure.
//  - TalvorBorderDetectFilterVer2 smooths the edges over the frames, keeps only active areas of
//    a standard aspect ratio (4:3, 16:9, 1.85:1, 7:3 within 7 %) and switches its verdict on and
//    off with hysteresis, reporting the edges held while it is on.
#include <cstdint>

#include "BLT/bltcommon.h"
#include "StillpixVer2/BorderDetect/borderdetectkernels.h"
#include "compute/computebuffer.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

typedef NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> NEBCBorderPlane;

class TalvorBorderDetectFilter : public NEBCObjectImpl_T<NEBCObject> {
public:
    static constexpr int32_t LumaThreshold = 35;
    static constexpr int32_t VarianceThreshold = 70;
    static constexpr int32_t LumaDeltaThreshold = 16;
    static constexpr int32_t VarianceDeltaThreshold = 70;
    static constexpr int32_t KernelHProcResultsPerRow = 4;
    static constexpr int32_t KernelVProcResultsPerCol = 2;
    static constexpr int32_t MaxWidth = 256;
    static constexpr int32_t MaxHeight = 128;

    TalvorBorderDetectFilter(NEBCDevice* device, NEBPerformanceCounter* counter);
    ~TalvorBorderDetectFilter() override;

    // Makes the kernel holder when there is none; later calls change nothing. NEB_OK.
    virtual NEB_ERROR Init();
    // Releases the buffers and the kernel holder. NEB_OK.
    virtual NEB_ERROR Terminate();
    // (Re)makes the buffers when the plane's pitches or size differ from those they were made for.
    virtual NEB_ERROR InitResource(const NEBCBorderPlane& planeSrc);
    // Analyses one luma plane of 1 ... 256 x 1 ... 128 pixels: NEB_INVALID_PARAM for none or
    // another size, NEB_NOT_INITIALIZED before Init, else the first failing step's code.
    virtual NEB_ERROR Execute(const NEBCBorderPlane& planeSrc);
    // The verdict, the edges (left, top, right, bottom) and whether any edge was reliable.
    virtual void GetBorderRect(bool& detected, NEBFloatRect& rect, bool& anyValid);
    // Both false before the first Execute.
    virtual void GetBorderState(bool& detected, bool& anyValid);
    // The analysed plane (0, 0, width - 1, height - 1) and true after the first Execute; zeros
    // and false before.
    virtual void GetAnalysedRect(NEBFloatRect& rect, bool& valid);
    virtual int32_t GetMaxWidth();
    virtual int32_t GetMaxHeight();
    // The change measure (0 ... 1023), 1023 while there is none.
    virtual void GetChangeValue(int32_t& value);

protected:
    void UpdateChangeValue();

    NEBRefPtr<BorderDetectKernels> m_pBorderDetect;
    NEBRefPtr<NEBCBuffer> m_pSurfRowProc;
    NEBRefPtr<NEBCBuffer> m_pSurfColProc;
    NEBRefPtr<NEBCBuffer> m_pSurfRowScan;
    NEBRefPtr<NEBCBuffer> m_pSurfColScan;
    int32_t m_meanLuma = 0;
    int32_t m_variance = 0;
    int32_t m_left = 0;
    int32_t m_right = 0;
    int32_t m_top = 0;
    int32_t m_bottom = 0;
    bool m_colsValid = false;
    bool m_rowsValid = false;
    bool m_borderDetected = false;
    bool m_anyValid = false;
    bool m_updated = false;
    int32_t m_rowPitch = 0;
    int32_t m_vertPitch = 0;
    int32_t m_currWidth = 0;
    int32_t m_currHeight = 0;
    int32_t m_currWidthVProc = 0;
    bool m_statsInitialised = false;
    int32_t m_prevMean = 0;
    int32_t m_prevPrevMean = 0;
    int32_t m_prevDeviation = 0;
    int32_t m_prevPrevDeviation = 0;
    int32_t m_changeValue = 0;
    bool m_changeValid = false;
};

class TalvorBorderDetectFilterVer2 : public TalvorBorderDetectFilter {
public:
    static constexpr int32_t HistorySize = 10;
    static constexpr int32_t RingSize = 30;

    TalvorBorderDetectFilterVer2(NEBCDevice* device, NEBPerformanceCounter* counter);

    // The per-frame analysis, then the smoothing and hysteresis, which run even when the analysis
    // failed (on what the last successful one left); returns the analysis' result.
    NEB_ERROR Execute(const NEBCBorderPlane& planeSrc) override;
    // The held verdict, the held edges and the border value (0.0).
    virtual void GetBorder(bool& detected, NEBFloatRect& rect, float& value);

protected:
    // The smoothing and hysteresis of one frame, on the per-frame results in place.
    void Smooth();

private:
    enum Edge { EdgeLeft = 0, EdgeRight = 1, EdgeTop = 2, EdgeBottom = 3, EdgeCount = 4 };

    int32_t m_edgeHistory[EdgeCount][HistorySize] = {};
    float m_edgeAverage[EdgeCount] = {};
    float m_edgeRing[EdgeCount][RingSize] = {};
    uint32_t m_ringCount = 0;
    float m_confidence = 0.0f;
    uint32_t m_historyCount = 0;
    float m_borderValue = 0.0f;
    int32_t m_heldEdges[EdgeCount] = {};
    bool m_borderOn = false;
};

}  // namespace compute
}  // namespace neb
