// The playback controller: media clock, wait decisions, pause position and end time.
#include "toolkit/playbackcontrollerimpl.h"

#include <cmath>
#include <limits>

#include "framework/mediasource.h"
#include "framework/pipelineimpl.h"
#include "framework/primitive.h"
#include "framework/slotdescription.h"
#include "platform/os.h"
#include "platform/refptr.h"

namespace neb {

namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();
// Media times and clock readings are added together directly, so both use this unit: 10000000 to a
// second, or 100 ns each.
constexpr int64_t kOneSecond = 10000000;
constexpr double kDefaultFrameRate = 30.0;
// A presenter that shows a time within this many units of the pause position is at it.
constexpr int64_t kPausePositionTolerance = 3;

// Times are added and scaled without wrapping: a pause position of "no presenter" is the
// largest time, and one more frame after it stays the largest time.
int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t sum;
    // The builtin returns true when the sum doesn't fit. That needs both operands to have the same
    // sign, so the sign of b alone tells which limit was crossed.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? kMaxTime : kMinTime;
}

int64_t SaturatedSub(int64_t a, int64_t b) {
    int64_t difference;
    // Subtracting a negative b can only overflow upward and a positive b only downward, so the
    // limits are swapped compared with SaturatedAdd.
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? kMaxTime : kMinTime;
}

// time x rate, truncated toward zero; a product outside int64 (or not a number) saturates.
int64_t ScaleTime(int64_t time, double rate) {
    const double scaled = static_cast<double>(time) * rate;
    if (std::isnan(scaled)) return 0;
    // As a double this literal rounds up to 2^63, one more than int64 can hold. The test must
    // therefore be >=, because casting 2^63 itself would be undefined behaviour.
    if (scaled >= 9223372036854775807.0) return kMaxTime;
    if (scaled <= -9223372036854775808.0) return kMinTime;
    return static_cast<int64_t>(scaled);
}

}  // namespace

// Media time isn't stored; it is derived from m_startClock, m_offset and, while paused,
// m_pauseClock, so seeks, late frames and resumes all work by changing m_offset. The pipeline
// pointer may be null, in which case no end time is ever acted on.
NEBPlaybackControllerImpl::NEBPlaybackControllerImpl(NEBPipelineImpl* pipeline)
    : m_pPipeline(pipeline) {}

NEBPlaybackControllerImpl::~NEBPlaybackControllerImpl() {}

// Takes the frame rate from the first input slot that has a video description, or 30 if there is
// none. The result is always at least 1, which Seek relies on when it divides by it. At 30 frames
// per second, 10000000 / 30 is cut to 333333.
int64_t NEBPlaybackControllerImpl::FrameDuration(NEBPresenter* presenter) {
    double rate = kDefaultFrameRate;
    NEBRefPtr<NEBPrimitive> primitive(presenter);
    if (primitive) {
        const int32_t count = primitive->GetInputSlotCount();
        for (int32_t slot = 0; slot < count; ++slot) {
            NEBRefPtr<NEBSlotDescription> description;
            if (primitive->GetInputSlotDescription(slot, &description) != NEB_OK || !description)
                continue;
            NEBRefPtr<NEBVideoSlotDescription> video(description);
            if (!video) continue;
            rate = video->GetFrameRate();
            break;
        }
    }
    // A rate of 0, below 0 or not finite would divide by zero or give a meaningless duration.
    if (!std::isfinite(rate) || rate <= 0.0) rate = kDefaultFrameRate;
    const double duration = static_cast<double>(kOneSecond) / rate;
    if (duration >= 9223372036854775807.0) return kMaxTime;
    const int64_t truncated = static_cast<int64_t>(duration);
    return truncated > 0 ? truncated : 1;
}

// ---- presenters ------------------------------------------------------------------------------

NEB_ERROR NEBPlaybackControllerImpl::AddPresenter(NEBPresenter* presenter) {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    // A new record starts as not presented, so its next presentation time counts as 0 until
    // GetWaitTime is first called for it.
    m_presenters.push_back({presenter, true});
    m_presenterCount = static_cast<int32_t>(m_presenters.size());
    return NEB_OK;
}

NEB_ERROR NEBPlaybackControllerImpl::RemovePresenter(NEBPresenter* presenter) {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    // The loop doesn't stop at the first match, so a presenter that was added twice is gone after
    // one call.
    for (auto it = m_presenters.begin(); it != m_presenters.end();) {
        if (it->presenter == presenter)
            it = m_presenters.erase(it);
        else
            ++it;
    }
    // The master is a bare pointer too: it must not outlive its registration.
    if (m_pMasterPresenter == presenter) m_pMasterPresenter = nullptr;
    m_presenterCount = static_cast<int32_t>(m_presenters.size());
    return NEB_OK;
}

int32_t NEBPlaybackControllerImpl::GetPresenterCount() { return m_presenterCount; }

NEB_ERROR NEBPlaybackControllerImpl::GetMasterPresenter(NEBPresenter** presenter) {
    if (!presenter) return NEB_INVALID_POINTER;
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    *presenter = m_pMasterPresenter;
    return NEB_OK;
}

NEB_ERROR NEBPlaybackControllerImpl::SetMasterPresenter(NEBPresenter* presenter) {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    // Only a registered presenter can become master; null is accepted and clears the master, after
    // which NextPresentationTime looks at all presenters.
    if (presenter && !FindRecord(presenter)) return NEB_NOT_FOUND;
    m_pMasterPresenter = presenter;
    return NEB_OK;
}

// The pointer refers into m_presenters, so it is valid only while m_lock is held and no record is
// added or removed.
NEBPlaybackControllerImpl::PresenterRecord* NEBPlaybackControllerImpl::FindRecord(
    NEBPresenter* presenter) {
    for (PresenterRecord& record : m_presenters) {
        if (record.presenter == presenter) return &record;
    }
    return nullptr;
}

void NEBPlaybackControllerImpl::MarkAllNotPresented() {
    for (PresenterRecord& record : m_presenters) record.notPresented = true;
}

// ---- clock -----------------------------------------------------------------------------------

int64_t NEBPlaybackControllerImpl::CurrentTime(NEBPresenter* presenter) {
    // Outside PLAYING and PAUSED the time stays 0. While paused m_pauseClock stands in for the
    // running clock, which freezes the result. With a start clock of 100, an offset of 0 and a
    // clock of 250, playing gives 150.
    int64_t time = 0;
    if (m_state == NEB_PIPELINE_STATE_PLAYING)
        time = neb_high_precision_clock() - m_startClock + m_offset;
    else if (m_state == NEB_PIPELINE_STATE_PAUSED)
        time = m_pauseClock - m_startClock + m_offset;
    // Without a presenter the caller gets the unscaled media time, which is what Seek needs to
    // correct m_offset.
    if (presenter) time = ScaleTime(time, presenter->GetRate());
    return time;
}

int64_t NEBPlaybackControllerImpl::NextPresentationTime(const PresenterRecord& record) {
    if (record.notPresented) return 0;
    return SaturatedAdd(record.presenter->GetPresentedTime(), FrameDuration(record.presenter));
}

// With a master only its next frame counts; otherwise the earliest next frame of all presenters
// wins, so that none is skipped. With no presenters the result is kMaxTime.
int64_t NEBPlaybackControllerImpl::NextPresentationTime() {
    if (m_state == NEB_PIPELINE_STATE_STOPPED || m_state == NEB_PIPELINE_STATE_NONE) return 0;
    if (m_pMasterPresenter) {
        const PresenterRecord* master = FindRecord(m_pMasterPresenter);
        return master ? NextPresentationTime(*master) : 0;
    }
    int64_t next = kMaxTime;
    for (const PresenterRecord& record : m_presenters) {
        const int64_t time = NextPresentationTime(record);
        if (time < next) next = time;
    }
    return next;
}

void NEBPlaybackControllerImpl::RaiseLatestTime(int64_t time) {
    if (time > m_latestTime) m_latestTime = time;
}

bool NEBPlaybackControllerImpl::IsPastEndTime(int64_t frameTime) {
    if (!m_pPipeline) return false;
    int64_t endTime = -1;
    NEBMediaSource* reference = nullptr;
    m_pPipeline->GetEndTime(&endTime, &reference);
    // m_bEndReached makes this fire once: GetWaitTime sets it on the first frame at or past the
    // end, and it stays quiet until Start, Seek or SetEndTime clears the flag.
    return reference && !m_bEndReached && frameTime >= m_endTime;
}

// ---- state changes ---------------------------------------------------------------------------

NEB_ERROR NEBPlaybackControllerImpl::Start() {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    // A paused controller has to go on through Resume, since starting here would reset the clock
    // and lose the position.
    if (m_state == NEB_PIPELINE_STATE_PAUSED) return NEB_WRONG_STATE;
    if (m_state == NEB_PIPELINE_STATE_PLAYING) return NEB_OK;
    m_startClock = neb_high_precision_clock();
    m_offset = 0;
    m_state = NEB_PIPELINE_STATE_PLAYING;
    MarkAllNotPresented();
    m_pausePosition = 0;
    m_bEndReached = false;
    m_pauseClock = 0;
    return NEB_OK;
}

NEB_ERROR NEBPlaybackControllerImpl::Stop() {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    m_latestTime = 0;
    if (m_state == NEB_PIPELINE_STATE_NONE) return NEB_WRONG_STATE;
    // Lets the last scheduled frame run out its time before the state changes. m_lock stays held,
    // so no GetWaitTime call can move m_deadline meanwhile.
    if (m_state == NEB_PIPELINE_STATE_PLAYING) WaitDeadline();
    m_state = NEB_PIPELINE_STATE_STOPPED;
    return NEB_OK;
}

// Presenter callbacks run on copies of the list with m_lock released, so a callback that calls
// back into the controller finds the lock free. A pause from NONE or STOPPED is accepted too and
// gives a pause position of 0.
NEB_ERROR NEBPlaybackControllerImpl::Pause() {
    PresenterVector presenters;
    {
        NEBLock lock(&m_lock, 0xFFFFFFFF);
        if (m_state == NEB_PIPELINE_STATE_PAUSED) return NEB_OK;
        presenters = m_presenters;
    }
    for (const PresenterRecord& record : presenters) record.presenter->OnPauseBegin();
    {
        NEBLock lock(&m_lock, 0xFFFFFFFF);
        bool keepPosition = false;
        if (m_state == NEB_PIPELINE_STATE_PLAYING) {
            for (const PresenterRecord& record : m_presenters) {
                // A presenter still short of the existing pause position, for example after a seek
                // during playback, keeps that position as the target. Recomputing it would replace
                // the position asked for by the seek.
                if (record.presenter->GetPresentedTime() < m_pausePosition) {
                    keepPosition = true;
                    break;
                }
            }
        }
        if (!keepPosition) m_pausePosition = NextPresentationTime();
        m_pauseClock = neb_high_precision_clock();
        m_state = NEB_PIPELINE_STATE_PAUSED;
        // The list is copied again because presenters may have been added or removed while the
        // lock was released for OnPauseBegin.
        presenters = m_presenters;
    }
    for (const PresenterRecord& record : presenters) record.presenter->OnPause();
    for (const PresenterRecord& record : presenters) record.presenter->OnPauseEnd();
    return NEB_OK;
}

NEB_ERROR NEBPlaybackControllerImpl::Resume() {
    PresenterVector presenters;
    {
        NEBLock lock(&m_lock, 0xFFFFFFFF);
        if (m_state == NEB_PIPELINE_STATE_NONE || m_state == NEB_PIPELINE_STATE_STOPPED)
            return NEB_WRONG_STATE;
        // If already playing, the clock is left alone, but the presenters still get OnResume. For
        // a pause at clock 100 and a resume at 150, m_offset drops by 50, so media time continues
        // from where it froze.
        if (m_state == NEB_PIPELINE_STATE_PAUSED) {
            // The paused span no longer counts.
            m_offset += m_pauseClock - neb_high_precision_clock();
            m_pauseClock = 0;
            m_state = NEB_PIPELINE_STATE_PLAYING;
        }
        presenters = m_presenters;
    }
    for (const PresenterRecord& record : presenters) record.presenter->OnResume();
    return NEB_OK;
}

NEB_ERROR NEBPlaybackControllerImpl::Step() {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    if (m_state == NEB_PIPELINE_STATE_PAUSED) {
        // The state stays PAUSED; only the target moves to the next frame, and GetWaitTime then
        // lets through the frame that covers it.
        m_pausePosition = NextPresentationTime();
        m_latestTime = SaturatedAdd(m_pausePosition, 1);
    }
    return NEB_OK;
}

NEB_ERROR NEBPlaybackControllerImpl::Refresh() { return NEB_OK; }

NEB_ERROR NEBPlaybackControllerImpl::Seek(int64_t time) {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    int64_t position = kMaxTime;
    for (const PresenterRecord& record : m_presenters) {
        const int64_t duration = FrameDuration(record.presenter);
        // Integer division rounds down to a frame start: a time of 1000000 with a duration of
        // 333333 gives 3 * 333333 = 999999. The smallest result over all presenters becomes the
        // pause position.
        const int64_t aligned = time / duration * duration;
        if (aligned < position) position = aligned;
    }
    m_pausePosition = position;
    // From now on the media time reads `time`.
    m_offset = SaturatedAdd(m_offset, SaturatedSub(time, CurrentTime(nullptr)));
    m_latestTime = time;
    MarkAllNotPresented();
    // Seeking to the end time or before it arms the end check again, while seeking beyond it
    // counts the end as already reached, so no pause follows.
    m_bEndReached = time > m_endTime;
    return NEB_OK;
}

NEB_PIPELINE_STATE NEBPlaybackControllerImpl::GetState() {
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    return m_state;
}

void NEBPlaybackControllerImpl::SetEndTime(int64_t time) {
    // An end at or before the latest presented time counts as already reached. This compares the
    // time as given, before a negative value is stored as 0.
    m_bEndReached = time <= m_latestTime;
    m_endTime = time < 0 ? 0 : time;
}

int64_t NEBPlaybackControllerImpl::GetEndTime() { return m_endTime; }

int64_t NEBPlaybackControllerImpl::GetLatestPresentationTime() { return m_latestTime; }

// ---- presentation ----------------------------------------------------------------------------

NEB_ERROR NEBPlaybackControllerImpl::GetWaitTime(NEBPresenter* presenter, NEBBuffer* frame,
                                                 int32_t, int32_t* decision, int64_t* wait) {
    if (!presenter || !frame || !decision || !wait) {
        nebTrace(0, L"NEBPlaybackController", L"GetWaitTime() - Invalid Param");
        return NEB_INVALID_POINTER;
    }
    bool pausePipeline = false;
    {
        NEBLock lock(&m_lock, 0xFFFFFFFF);
        // The mark is cleared as soon as a frame is offered, whatever the decision; from then on
        // the next time is computed from the presenter's own presented time.
        if (PresenterRecord* record = FindRecord(presenter)) record->notPresented = false;
        const int64_t duration = frame->GetDuration();
        const int64_t pts = frame->GetPts();
        if (m_state == NEB_PIPELINE_STATE_PLAYING) {
            // This reading is kept for the whole decision, so the changes to m_offset below affect
            // later calls but not this one. With now 1000000 and duration 333333, a pts of 2000000
            // gives a delay of 1000000: the offset grows by 666667 and the wait is 333333.
            const int64_t now = CurrentTime(presenter);
            int64_t delay = SaturatedSub(pts, now);
            // A late frame pulls the clock back to it; nobody waits longer than one frame, the
            // rest moves the clock forward.
            if (delay < 0) m_offset = SaturatedAdd(m_offset, delay);
            if (delay > duration) {
                m_offset = SaturatedAdd(m_offset, delay - duration);
                delay = duration;
            }
            *wait = delay;
            // A late frame still gets decision 0 while part of its span remains. At now 1000000
            // with duration 333333, pts 900000 ends at 1233333 and gets 0, but pts 600000 ends at
            // 933333 and gets 1. In both cases the wait is negative.
            if (SaturatedAdd(pts, duration) > now) {
                *decision = 0;
                const int64_t ends =
                    SaturatedAdd(SaturatedAdd(neb_high_precision_clock(), delay), duration);
                // m_deadline is on the real clock, not in media time, and holds the latest end
                // over all presenters' frames for WaitDeadline.
                if (ends > m_deadline) m_deadline = ends;
            } else {
                *decision = 1;
            }
            if (IsPastEndTime(pts)) {
                RaiseLatestTime(pts);
                m_bEndReached = true;
                pausePipeline = true;
            }
        } else if (m_state == NEB_PIPELINE_STATE_PAUSED) {
            // "Nothing presented" is told before the time is scaled by the rate.
            const int64_t presented = presenter->GetPresentedTime();
            const double rate = presenter->GetRate();
            if (presented != -1 &&
                SaturatedAdd(ScaleTime(presented, rate), kPausePositionTolerance) >=
                    m_pausePosition) {
                *decision = 2;
                *wait = 0;
            } else {
                // Frames that end at or before the target get 3, and the one covering it gets 0.
                // With target 666666 and duration 333333, pts 333333 ends exactly on the target
                // and gets 3, while pts 666666 gets 0.
                const int64_t target = ScaleTime(m_pausePosition, rate);
                *wait = SaturatedSub(pts, target);
                *decision = SaturatedAdd(pts, duration) > target ? 0 : 3;
            }
        } else {
            *wait = 0;
            *decision = 3;
        }
        // Frames handled while paused don't raise the latest time; there Step and Seek set it
        // themselves.
        if ((*decision == 0 || *decision == 1) && m_state == NEB_PIPELINE_STATE_PLAYING)
            RaiseLatestTime(pts);
    }
    // Outside m_lock: the pipeline takes its state lock and pauses this controller too.
    if (pausePipeline && m_pPipeline) m_pPipeline->PauseAtEndTime();
    return NEB_OK;
}

bool NEBPlaybackControllerImpl::IsAtPausePosition(NEBPresenter* presenter) {
    if (!presenter) return false;
    const int64_t presented = presenter->GetPresentedTime();
    NEBLock lock(&m_lock, 0xFFFFFFFF);
    // A presented time of -1 means nothing has been shown, and must be ruled out first: with the
    // tolerance added it would become 2 and pass for a pause position of 0.
    return presented != -1 &&
           SaturatedAdd(presented, kPausePositionTolerance) >= m_pausePosition;
}

// Takes no lock itself, as Stop calls it with m_lock held. A deadline of 0 means no frame was
// scheduled, and one already past needs no wait.
NEB_ERROR NEBPlaybackControllerImpl::WaitDeadline() {
    const int64_t deadline = m_deadline;
    if (deadline == 0) return NEB_OK;
    const int64_t now = neb_high_precision_clock();
    if (deadline > now) m_waiter.Wait(deadline - now);
    return NEB_OK;
}

}  // namespace neb
