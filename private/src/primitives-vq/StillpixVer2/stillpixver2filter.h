#pragma once
// The video stabilization filter. Per frame it measures block motion on a copy of the input
// (MotionEstimation), hands the motion of the frame it holds back to the global motion model
// (MotionModelDriver: black borders and correction transforms for up to seven frames) and warps
// that held frame into a new output surface with one of three warp objects (two GPU, one host),
// which fill the uncovered border by a fixed rule or from their own history of earlier frames.
//
// One frame is held back: the call for input N warps input N-1, and the picture it shows is,
// with a video delay of d, the frame d older than that from the warp history. Each output
// carries the time and duration of the frame whose picture it shows. While the run is younger
// than the delay, the delay grows by one frame a call and the picture shown stays the same: such
// a call warps (the history needs it) but gives no output, so no picture is shown twice. The
// first input after Init, after a change of the luma size, after Reset and after a "Skip" period
// only starts the run again and gives no output. At the end of the stream Drain shows the frames
// not yet shown, the held one last, by warping the held frame as a repeated input with the last
// correction the model made.
//
// Single-threaded like every filter; only OnPropertyChanged may come from the host's thread.
#include <atomic>
#include <cstdint>

#include "BLT/bltcommon.h"
#include "BLT/computefilter.h"
#include "StillpixVer2/ImageStabilization/MotionModel/motionmodeldriver.h"
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusekernels.h"
#include "StillpixVer2/MotionEstimation/motionestimation.h"
#include "StillpixVer2/stabilizationrecords.h"
#include "compute/computesurface.h"

namespace neb {
namespace compute {

class StillpixVer2Filter : public NEBCFilterImpl {
public:
    static constexpr int32_t kWarpObjectCount = 3;
    static constexpr int32_t kSequenceLength = 7;
    static constexpr int32_t kCoefCount = 16;

    // Fills the property table once and registers it; no device work.
    explicit StillpixVer2Filter(NEBCDevice* device);
    ~StillpixVer2Filter() override;

    // Makes the motion model (once), the three warp objects (releasing those of an earlier Init)
    // and readies the estimator; the code of an object it could not make, else NEB_OK.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // Drops the held frame and the stored motion: the next input starts the run again.
    NEB_ERROR Reset() override;
    // `out` must hold null; it receives the new output surface, or stays null for no output.
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    // The frames not yet shown, one a call; the run starts again once they are out.
    NEB_ERROR Drain(NEBCSurface** out) override;
    // "Skip" switched on marks a restart for the next Execute (the frames in between pass the
    // filter by).
    void OnPropertyChanged(const wchar_t* name) override;

    // The margin, in pixels, kept on every side when no black border was found: from the
    // rectangle's height, at most 24, even.
    static float GetDefaultMargin(const NEBFloatRect& rect);
    // Writes the reset values into every field: identity transforms, no border.
    static void ResetModelOutput(MotionModelOutput& output);

    // For inspection.
    uint32_t GetCurrIndex() const { return m_currIndex; }
    int32_t GetFrameCount() const { return m_frameCount; }
    int32_t GetValidCount() const { return m_validCount; }
    const StabilizationSettings& GetParams() const { return m_params; }

protected:
    // The model Init makes; null when it cannot be made. Replaceable by a derived class.
    virtual NEBRefPtr<MotionModelBase> CreateMotionModel();
    // Reads the eight settings; a changed zoom, delay or strength reconfigures the model.
    virtual NEB_ERROR ReadParams();
    // Warps `in` into `out` with the model's result.
    NEB_ERROR WarpFrame(NEBCSurface* in, NEBCSurface* out, const MotionModelOutput& output);
    // The history slot of each of the seven positions (-1: unusable) and their transforms; also
    // advances the history index and the count of sequences built.
    NEB_ERROR BuildWarpSequence(const MotionModelOutput& output, int32_t dtiSeq[kSequenceLength],
                                float warpFuseCoeffs[kSequenceLength][kCoefCount]);
    // The part of the frame that the warp may sample, normalised: the black border found, else
    // the default margin, with the luma width rounded up to a multiple of 4.
    NEBFloatRect SourceRect(int32_t width, int32_t height, const MotionModelOutput& output) const;

    StabilizationSettings m_params;
    NEBRefPtr<MotionModelBase> m_pMotionModel;
    NEBRefPtr<WarpFuseKernels> m_pWarpFuse[kWarpObjectCount];
    int32_t m_borderMode = 3;
    int32_t m_interpolation = 0;
    float m_crop = 0.0f;
    int32_t m_validCount = 0;
    int32_t m_frameCount = 0;
    int32_t m_delay = 0;
    uint32_t m_currIndex = 0xFFFFFFFFu;
    int32_t m_currentKernels = 0;
    MotionEstimation m_motionEstimation;
    NEBRefPtr<NEBCSurface> m_pPrevSurface;
    NEBRefPtr<STRUCT_ME> m_pPrevMotionVectors;

private:
    struct FrameTime {
        int64_t pts = -1;
        int64_t duration = -1;
    };

    NEB_ERROR ExecuteMotionEstimation(NEBCSurface* in, NEBRefPtr<STRUCT_ME>& mv);
    // Stores a plain copy of `cur` (planes, time and duration) as the held frame.
    NEB_ERROR StoreRestartCopy(NEBCSurface* cur);
    // Forgets the held frame and the stored motion and starts the warp sequence again.
    void Restart();
    uint32_t AdvanceIndex();
    // Warps the held frame with `output` into a new surface, which goes to *out stamped with the
    // time of the frame it shows, unless that frame was shown already.
    NEB_ERROR WarpHeld(const MotionModelOutput& output, NEBCSurface** out);
    // `output` for the held frame put in once more at the end of a stream.
    MotionModelOutput ShiftedByOneFrame(const MotionModelOutput& output) const;

    // The warp object of the last output: a switch of "Version" starts the warp sequence again,
    // so that the other object's history (empty, or left from earlier) is never sampled.
    int32_t m_lastKernels = -1;
    std::atomic<bool> m_restartPending{false};
    // The time of the frame each history slot holds.
    FrameTime m_slotTimes[kSequenceLength];
    // The model's last result: the correction the frames left at the end are warped with.
    MotionModelOutput m_lastOutput{};
    // The delay of the last warp sequence: its picture is that many frames older than the frame
    // it warped.
    int32_t m_sequenceDelay = 0;
    // Frames of the run are numbered from 0: the number the held frame is warped as, and that of
    // the last frame shown (-1: none yet).
    int32_t m_nextNumber = 0;
    int32_t m_lastShown = -1;
    // During a Drain, the number of the held frame, which is shown last; -1 otherwise.
    int32_t m_drainLast = -1;
};

}  // namespace compute
}  // namespace neb
