#pragma once
// The presentation clock of a pipeline and the primitives that present frames by it.
//
// NEBPlaybackController keeps a media clock in 100-ns units that starts, pauses, resumes and
// jumps on seek, holds the position a paused pipeline shows, and tells each presenter how long
// to wait before showing a frame. The pipeline forwards its state changes to every controller
// in its list; presenters call GetWaitTime, IsAtPausePosition and the getters from their own
// threads.
//
// Callers reach the operations by position, so their order is fixed.
#include <cstdint>

#include "framework/buffer.h"
#include "framework/pipeline.h"
#include "platform/error.h"
#include "platform/interface.h"

namespace neb {

// A primitive that presents frames implements this beside NEBPrimitive. Only the operations
// that the controller and the pipeline call are declared.
class NEBPresenter : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPresenter)

    // Time stamp of the last frame shown, -1 when none.
    virtual int64_t GetPresentedTime() = 0;
    // Called by the controller's Pause, last.
    virtual void OnPauseEnd() = 0;
    virtual void OnResume() = 0;
    // Media time per clock time.
    virtual double GetRate() = 0;
    // Called by the controller's Pause, first, outside the controller's lock.
    virtual void OnPauseBegin() = 0;
    // Called by the controller's Pause after the state changed.
    virtual void OnPause() = 0;
    // Asked by the pipeline's pause gate; a presenter answers with its controller's
    // IsAtPausePosition(itself).
    virtual bool IsAtPausePosition() = 0;
};

class NEBPlaybackController : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPlaybackController)

    // Presenters are not counted: each removes itself before it goes away.
    virtual NEB_ERROR AddPresenter(NEBPresenter* presenter) = 0;
    virtual NEB_ERROR RemovePresenter(NEBPresenter* presenter) = 0;
    virtual int32_t GetPresenterCount() = 0;
    virtual NEB_ERROR Start() = 0;
    virtual NEB_ERROR Stop() = 0;
    virtual NEB_ERROR Pause() = 0;
    // A negative time is kept as 0.
    virtual void SetEndTime(int64_t time) = 0;
    virtual int64_t GetEndTime() = 0;
    virtual NEB_ERROR Resume() = 0;
    virtual NEB_ERROR Step() = 0;
    virtual NEB_ERROR Refresh() = 0;
    virtual NEB_ERROR Seek(int64_t time) = 0;
    virtual NEB_PIPELINE_STATE GetState() = 0;
    virtual int64_t GetLatestPresentationTime() = 0;
    // Decisions: 0 show the frame after *wait; 1 late; 2 paused and the presenter already shows
    // the pause position; 3 nothing to show. The frame must not be null.
    virtual NEB_ERROR GetWaitTime(NEBPresenter* presenter, NEBBuffer* frame, int32_t reserved,
                                  int32_t* decision, int64_t* wait) = 0;
    // Not acquired.
    virtual NEB_ERROR GetMasterPresenter(NEBPresenter** presenter) = 0;
    // NEB_NOT_FOUND for a presenter that was never added; null clears.
    virtual NEB_ERROR SetMasterPresenter(NEBPresenter* presenter) = 0;
    virtual bool IsAtPausePosition(NEBPresenter* presenter) = 0;
    // Lets the last scheduled frame run out its time.
    virtual NEB_ERROR WaitDeadline() = 0;
};

}  // namespace neb
