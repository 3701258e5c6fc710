#pragma once
// The playback controller every pipeline makes for itself (see framework/playbackcontroller.h
// for the contract).
//
// The media clock reads clock - start + offset while playing and stands still while paused;
// seeking and late or early frames move the offset. Each presenter's record keeps its own
// "not presented since the last Start or Seek" flag, so removing a presenter never moves
// another one's flag; a presenter added later starts as not presented.
//
// Locks: m_lock (re-entrant) guards the members; the pipeline calls the controller under its
// state lock. When a frame reaches the end time the controller asks the pipeline to pause
// after releasing m_lock, so the controller never waits for the pipeline's lock while holding
// its own.
#include <atomic>
#include <cstdint>

#include "framework/playbackcontroller.h"
#include "platform/allocator.h"
#include "platform/sync.h"

namespace neb {

class NEBPipelineImpl;

class NEBPlaybackControllerImpl : public NEBInterfaceImpl<NEBPlaybackController> {
public:
    // The pipeline is not counted: it owns the controller.
    explicit NEBPlaybackControllerImpl(NEBPipelineImpl* pipeline);
    ~NEBPlaybackControllerImpl() override;

    NEB_ERROR AddPresenter(NEBPresenter* presenter) override;
    NEB_ERROR RemovePresenter(NEBPresenter* presenter) override;
    int32_t GetPresenterCount() override;
    NEB_ERROR Start() override;
    NEB_ERROR Stop() override;
    NEB_ERROR Pause() override;
    void SetEndTime(int64_t time) override;
    int64_t GetEndTime() override;
    NEB_ERROR Resume() override;
    NEB_ERROR Step() override;
    NEB_ERROR Refresh() override;
    NEB_ERROR Seek(int64_t time) override;
    NEB_PIPELINE_STATE GetState() override;
    int64_t GetLatestPresentationTime() override;
    NEB_ERROR GetWaitTime(NEBPresenter* presenter, NEBBuffer* frame, int32_t reserved,
                          int32_t* decision, int64_t* wait) override;
    NEB_ERROR GetMasterPresenter(NEBPresenter** presenter) override;
    NEB_ERROR SetMasterPresenter(NEBPresenter* presenter) override;
    bool IsAtPausePosition(NEBPresenter* presenter) override;
    NEB_ERROR WaitDeadline() override;

    // The presenter's frame duration in 100-ns units: 10,000,000 / the frame rate of its first
    // video input slot, 30 frames per second when it has none or the rate is not a positive
    // finite number. Never 0.
    static int64_t FrameDuration(NEBPresenter* presenter);

private:
    struct PresenterRecord {
        NEBPresenter* presenter;  // not counted
        bool notPresented;        // no wait time asked since the last Start or Seek
    };
    typedef neb_vector<PresenterRecord> PresenterVector;

    // Each needs m_lock.
    int64_t CurrentTime(NEBPresenter* presenter);
    int64_t NextPresentationTime();
    int64_t NextPresentationTime(const PresenterRecord& record);
    PresenterRecord* FindRecord(NEBPresenter* presenter);
    void MarkAllNotPresented();
    void RaiseLatestTime(int64_t time);
    bool IsPastEndTime(int64_t frameTime);

    NEBCriticalSection m_lock;
    PresenterVector m_presenters;
    NEBPresenter* m_pMasterPresenter = nullptr;
    NEBPipelineImpl* m_pPipeline;
    int64_t m_pausePosition = 0;
    // Read without the lock by the getters; written under it except by SetEndTime.
    std::atomic<int64_t> m_endTime{0};
    std::atomic<bool> m_bEndReached{false};
    std::atomic<int32_t> m_presenterCount{0};
    NEB_PIPELINE_STATE m_state = NEB_PIPELINE_STATE_NONE;
    int64_t m_startClock = 0;
    int64_t m_pauseClock = 0;
    int64_t m_offset = 0;
    std::atomic<int64_t> m_latestTime{0};
    std::atomic<int64_t> m_deadline{0};
    NEBPreciseWaiter m_waiter;
};

}  // namespace neb
