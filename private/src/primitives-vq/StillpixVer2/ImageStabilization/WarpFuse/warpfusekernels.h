#pragma once
// The stabilising warp of the held frame, shared by its GPU and host implementations: the
// bicubic weight table, the seven-frame history rings (one for luma, one for chroma), the
// coefficient records the warp takes per history position and the crop band.
//
// A transform record is 16 floats, a row-major 4 x 4 matrix of which m0, m1, m3 and m4, m5, m7
// are read: it maps an output pixel's normalised, centred position to its source. A coefficient
// record is 16 floats made from it by PrepareCoefs, in the normalised form (every kernel and the
// host loops) or the pixel form (frame 0 of the bicubic border fill).
#include <cstdint>

#include "BLT/bltcommon.h"
#include "compute/computedevice.h"
#include "compute/computeplane.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

typedef NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> NEBCPlaneInY;
typedef NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> NEBCPlaneOutY;
typedef NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> NEBCPlaneInUV;
typedef NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> NEBCPlaneOutUV;

class WarpFuseKernels : public NEBCObjectImpl_T<NEBCObject> {
public:
    static constexpr int32_t BicubicPhases = 128;
    static constexpr int32_t BicubicTaps = 4;
    static constexpr int32_t HistorySize = 7;
    static constexpr int32_t CoefCount = 16;

    enum CoefForm { CoefsNormalized = 0, CoefsPixel = 1 };

    WarpFuseKernels(NEBCDevice* device, NEBPerformanceCounter* counter);
    ~WarpFuseKernels() override {}

    // Both release the fourteen history planes.
    virtual NEB_ERROR Init();
    virtual NEB_ERROR Terminate();

    // `dtiSeq`: the history slot of each of the seven positions (-1 unusable); `coeffs`: seven
    // transform records; `currIndex`: the slot that stores `in`; `borderMode` 0 black, 1 clamp to
    // edge, 2 mirror.
    virtual NEB_ERROR WarpFuse(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop, const int32_t* dtiSeq,
                               int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect rectSrc) = 0;
    virtual NEB_ERROR WarpFuse(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop, const int32_t* dtiSeq,
                               int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect rectSrc) = 0;
    virtual NEB_ERROR WarpFuseWithBorderFill(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop,
                                             const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                             NEBFloatRect rectSrc) = 0;
    virtual NEB_ERROR WarpFuseWithBorderFill(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                             const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                             NEBFloatRect rectSrc) = 0;
    virtual NEB_ERROR WarpFuseWithBorderFillBicubic(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                                    const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                                    NEBFloatRect rectSrc) = 0;

    // The bicubic table: BicubicTaps weights per phase, phase-major; tap t weights the pixel at
    // offset t - 1 of a position whose fraction is phase / BicubicPhases.
    const float* GetBicubicCoefs() const { return m_bicubicCoef; }
    // Keys cubic weights with a = -0.5 - 0.1 * sharpness, each phase normalised to sum 1.
    static void CalcFilterCoefs(float* coefs, int32_t taps, int32_t phases, float cutoff, float sharpness);
    // A coefficient record (CoefCount floats, zeroed first) from one transform record for a
    // plane of width x height.
    static void PrepareCoefs(const float* transform, CoefForm form, int32_t width, int32_t height, float* record);
    // Rows and columns of black band at the sampled area's edges for `crop` percent of `height`
    // (luma rows, or chroma rows when `chroma`): always a multiple of four (luma) or two (chroma).
    static int32_t CalcCropDst(float crop, int32_t height, bool chroma);
    // c := a x b for n x n row-major matrices.
    static void MultiplyMatrices(const float* a, const float* b, float* c, int32_t n);

    // The history plane of a slot, null when the slot is empty or out of range.
    NEBCPlane* GetHistoryPlane(bool chroma, int32_t slot) const;

protected:
    // Copies `in` into slot `slot` of its ring, re-creating the slot's plane when its size differs.
    NEB_ERROR StoreInputImage(int32_t slot, NEBCPlane* in, bool chroma);
    NEB_ERROR SafeCopyTo(NEBCMemoryFactory* factory, NEBCPlane* in, NEBRefPtr<NEBCPlane>& slot);

    // NEB_OK when the arguments of a frame operation can be used; otherwise traced under `scope`
    // and NEB_INVALID_PARAM.
    static NEB_ERROR CheckArguments(const wchar_t* scope, NEBCPlane* in, NEBCPlane* out, bool chroma,
                                    const int32_t* dtiSeq, int32_t currIndex, const float* coeffs);

    // The slot position 0 samples: its named slot when that holds a plane, else `currIndex`
    // (the frame just stored); -1 when neither does.
    int32_t FirstSlot(bool chroma, const int32_t* dtiSeq, int32_t currIndex) const;

    // The usable run of the warp sequence: frameSeq gets the slot of each position (every
    // position after the run samples the slot of position 0), records the coefficient record of
    // each position of the run (the rest zero); the count of the run is returned. Record 0 is in
    // `firstForm`. A position whose slot is empty ends the run, as an unusable one does.
    int32_t PrepareSequence(bool chroma, const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                            int32_t width, int32_t height, CoefForm firstForm, int32_t frameSeq[HistorySize],
                            float records[HistorySize * CoefCount]) const;

    float m_bicubicCoef[BicubicPhases * BicubicTaps];
    NEBRefPtr<NEBCPlane> m_clInputImgsY[HistorySize];
    NEBRefPtr<NEBCPlane> m_clInputImgsUV[HistorySize];
};

}  // namespace compute
}  // namespace neb
