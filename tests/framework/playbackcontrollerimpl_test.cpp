// The playback controller: states, clock, pause position, wait decisions and end time.
#include "toolkit/playbackcontrollerimpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline_test_objects.h"

namespace {

using neb::NEBRefPtr;
using neb::NEBPlaybackControllerImpl;
using pipetest::kFrame25;
using pipetest::MakeFrame;
using pipetest::TestPresenter;

// Times in this file count ticks of 100 ns, so ten million make one second and a frame at 25 per
// second lasts 400000.
constexpr int64_t kSecond = 10000000;
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// Each test gets a fresh pipeline, controller and 25 fps presenter. The presenter is not
// registered at first: a test that needs it known to the controller calls AddPresenter itself,
// because several tests depend on when, or whether, that happens.
class PlaybackControllerTest : public ::testing::Test {
protected:
    NEBRefPtr<neb::NEBPipelineImpl> m_pipeline = pipetest::NewPipeline();
    NEBRefPtr<NEBPlaybackControllerImpl> m_controller = new NEBPlaybackControllerImpl(m_pipeline);
    NEBRefPtr<TestPresenter> m_presenter = new TestPresenter(25.0);

    // Asks for a frame's wait; returns the decision.
    int32_t Decide(int64_t pts, int64_t duration, int64_t* wait, TestPresenter* presenter = nullptr) {
        // Starts at -1, which no test expects, so a call that leaves the decision unwritten cannot
        // pass for decision 0.
        int32_t decision = -1;
        // EXPECT is used because the ASSERT macros cannot be used in a function that returns a
        // value. The operator call yields a raw pointer, giving both branches of the conditional
        // the same type.
        EXPECT_EQ(neb::NEB_OK, m_controller->GetWaitTime(presenter ? presenter : m_presenter.operator->(),
                                                         MakeFrame(pts, duration), 0, &decision, wait));
        return decision;
    }
};

TEST_F(PlaybackControllerTest, NewControllerRefusesStopAndResume) {
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_NONE, m_controller->GetState());
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_controller->Stop());
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_controller->Resume());
    EXPECT_EQ(neb::NEB_OK, m_controller->Start());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_controller->GetState());
    EXPECT_EQ(neb::NEB_OK, m_controller->Pause());
    // Start is refused while paused; only Resume leads back to playing here.
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_controller->Start());
    EXPECT_EQ(neb::NEB_OK, m_controller->Resume());
    EXPECT_EQ(neb::NEB_OK, m_controller->Stop());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, m_controller->GetState());
}

TEST_F(PlaybackControllerTest, SecondStartKeepsTheClock) {
    m_controller->AddPresenter(m_presenter);
    ASSERT_EQ(neb::NEB_OK, m_controller->Start());
    m_controller->Seek(10 * kSecond);
    ASSERT_EQ(neb::NEB_OK, m_controller->Start());
    // A restarted clock would read about 0 and make this frame wait; the kept one reads at
    // least 10 s, so the frame is due.
    int64_t wait = 0;
    // The clock has already run a little past 10 s, so the frame is slightly late. Its 100 s
    // duration keeps it from having ended, even on a slow machine, and the decision stays 0.
    EXPECT_EQ(0, Decide(10 * kSecond, 100 * kSecond, &wait));
    EXPECT_LE(wait, 0);
}

TEST_F(PlaybackControllerTest, SeekAlignsThePausePositionToWholeFrames) {
    m_controller->AddPresenter(m_presenter);
    // A frame lasts 400000 at 25 fps, and 1000000 / 400000 is 2.5; rounded down to 2 whole frames,
    // the pause position is 800000.
    m_controller->Seek(1000000);
    // A presented time up to 3 ticks short of 800000 counts as reached, so 799997 passes and
    // 799996 does not. The value -1 means nothing has been presented.
    const struct {
        int64_t presented;
        bool atPausePosition;
    } cases[] = {{-1, false}, {799996, false}, {799997, true}, {800000, true}, {1000000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presented);
        m_presenter->presented = c.presented;
        EXPECT_EQ(c.atPausePosition, m_controller->IsAtPausePosition(m_presenter));
    }
}

TEST_F(PlaybackControllerTest, SeekWithoutPresentersPausesAtTheEnd) {
    m_controller->Seek(kSecond);
    // The pause position is now the largest time, and the same tolerance of 3 ticks applies to it.
    m_presenter->presented = kMaxTime - 3;
    EXPECT_TRUE(m_controller->IsAtPausePosition(m_presenter));
    m_presenter->presented = kMaxTime - 4;
    EXPECT_FALSE(m_controller->IsAtPausePosition(m_presenter));
}

TEST_F(PlaybackControllerTest, EarlyFrameWaitsOneDurationAndMovesTheClock) {
    m_controller->AddPresenter(m_presenter);
    ASSERT_EQ(neb::NEB_OK, m_controller->Start());
    m_controller->Seek(100 * kSecond);
    const int64_t duration = 10 * kSecond;
    int64_t wait = 0;
    // The clock reads about 100 s and the frame starts at 120 s, so it is some 20 s early. The
    // wait is capped at one duration, 10 s, and the clock jumps to about 110 s to absorb the rest.
    EXPECT_EQ(0, Decide(100 * kSecond + 2 * duration, duration, &wait));
    EXPECT_EQ(duration, wait);
    // The clock moved forward by the excess: a frame one duration after the seek is now due.
    EXPECT_EQ(0, Decide(100 * kSecond + duration, duration, &wait));
    EXPECT_LE(wait, 0);
}

TEST_F(PlaybackControllerTest, LateFrameIsShownUntilItHasEnded) {
    // The clock stands at 100 s. A frame covering 99 s to 109 s is late but still running, so it
    // is shown (0); one covering 90 s to 91 s is over, so the decision is 1.
    const struct {
        int64_t lateness;
        int64_t duration;
        int32_t decision;
    } cases[] = {{kSecond, 10 * kSecond, 0}, {10 * kSecond, kSecond, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lateness);
        // The late frame moves the clock, so each case needs a new controller. It replaces
        // m_controller because Decide asks that one.
        NEBRefPtr<NEBPlaybackControllerImpl> controller = new NEBPlaybackControllerImpl(m_pipeline);
        m_controller = controller;
        m_controller->AddPresenter(m_presenter);
        ASSERT_EQ(neb::NEB_OK, m_controller->Start());
        m_controller->Seek(100 * kSecond);
        int64_t wait = 0;
        EXPECT_EQ(c.decision, Decide(100 * kSecond - c.lateness, c.duration, &wait));
        // The clock runs on between Seek and the decision, so the wait can only be as negative as
        // the lateness or more so.
        EXPECT_LE(wait, -c.lateness);
        // The clock fell back to the late frame: it is on time now.
        EXPECT_EQ(0, Decide(100 * kSecond - c.lateness, 100 * kSecond, &wait));
        // This check tells whether the clock moved: the 100 s duration gives decision 0 either
        // way, but an unmoved clock would leave the wait at or below the negative lateness.
        EXPECT_GT(wait, -c.lateness);
    }
}

TEST_F(PlaybackControllerTest, StoppedOrNewControllerShowsNothing) {
    // The 7 shows that the call itself writes the zero wait.
    int64_t wait = 7;
    EXPECT_EQ(3, Decide(0, kFrame25, &wait));
    EXPECT_EQ(0, wait);
    m_controller->Start();
    m_controller->Stop();
    wait = 7;
    EXPECT_EQ(3, Decide(0, kFrame25, &wait));
    EXPECT_EQ(0, wait);
}

TEST_F(PlaybackControllerTest, PausedDecisions) {
    m_controller->AddPresenter(m_presenter);
    m_controller->Start();
    m_controller->Seek(1000000);  // pause position 800000
    m_controller->Pause();        // kept: nothing presented before it
    // While paused, waits are measured from the fixed pause position and not from a running clock,
    // so exact values can be compared: 1200000 - 800000 = 400000.
    const struct {
        int64_t presented;
        int64_t pts;
        int32_t decision;
        int64_t wait;
    } cases[] = {
        {800000, 1200000, 2, 0},        // already shows the pause position
        {-1, 800000, 0, 0},             // the frame of the pause position
        {-1, 1200000, 0, 400000},       // a later frame waits
        {-1, 400000, 3, -400000},       // ends at the pause position: nothing to show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pts);
        m_presenter->presented = c.presented;
        int64_t wait = 7;
        EXPECT_EQ(c.decision, Decide(c.pts, kFrame25, &wait));
        EXPECT_EQ(c.wait, wait);
    }
}

// "Nothing presented" (-1) must be recognised before it is scaled: at rate 2 it would read -2.
TEST_F(PlaybackControllerTest, PausedNothingPresentedIsToldBeforeScaling) {
    NEBRefPtr<TestPresenter> fast = new TestPresenter(25.0, 2.0);
    m_controller->AddPresenter(fast);
    m_controller->Start();
    m_controller->Pause();  // pause position 0: nothing presented yet
    int64_t wait = 7;
    // Scaled to -2, the value would lie within the 3-tick tolerance of pause position 0 and could
    // pass for a presenter that is already there, which is decision 2.
    EXPECT_EQ(0, Decide(0, kFrame25, &wait, fast));
    EXPECT_EQ(0, wait);
}

TEST_F(PlaybackControllerTest, EndTimeIsNeverNegative) {
    m_controller->SetEndTime(-5);
    EXPECT_EQ(0, m_controller->GetEndTime());
    m_controller->SetEndTime(1234);
    EXPECT_EQ(1234, m_controller->GetEndTime());
}

TEST_F(PlaybackControllerTest, MasterPresenterMustBeRegistered) {
    NEBRefPtr<TestPresenter> other = new TestPresenter();
    m_controller->AddPresenter(m_presenter);
    EXPECT_EQ(neb::NEB_NOT_FOUND, m_controller->SetMasterPresenter(other));
    EXPECT_EQ(neb::NEB_OK, m_controller->SetMasterPresenter(m_presenter));
    neb::NEBPresenter* master = nullptr;
    m_controller->GetMasterPresenter(&master);
    EXPECT_EQ(static_cast<neb::NEBPresenter*>(m_presenter), master);
    // Null is accepted without being registered, unlike any other presenter.
    EXPECT_EQ(neb::NEB_OK, m_controller->SetMasterPresenter(nullptr));
    // Removing the master clears it: it is not counted and may go away.
    m_controller->SetMasterPresenter(m_presenter);
    m_controller->RemovePresenter(m_presenter);
    // The variable still holds the presenter from the earlier call, so the null found below must
    // have been written by this one.
    m_controller->GetMasterPresenter(&master);
    EXPECT_EQ(nullptr, master);
    EXPECT_EQ(0, m_controller->GetPresenterCount());
}

// Each presenter's "not presented" flag stays its own when another presenter is removed.
TEST_F(PlaybackControllerTest, RemovingAPresenterKeepsTheOthersFlags) {
    NEBRefPtr<TestPresenter> first = new TestPresenter();
    m_controller->AddPresenter(first);
    m_controller->AddPresenter(m_presenter);
    m_controller->Start();
    int64_t wait = 0;
    // Asking for a wait is what marks a presenter as having presented; the decision itself does
    // not matter here.
    Decide(0, kFrame25, &wait, first);  // only the first has presented
    m_controller->RemovePresenter(first);
    // Setting the time by hand leaves the controller's flag alone, so this presenter has a
    // presented time of 10 s yet still counts as not presented.
    m_presenter->presented = 10 * kSecond;
    m_controller->Pause();
    // Not presented: the pause position is 0, which the presenter is past.
    EXPECT_TRUE(m_controller->IsAtPausePosition(m_presenter));
}

TEST_F(PlaybackControllerTest, PresenterAddedAfterStartCountsAsNotPresented) {
    m_controller->Start();
    m_controller->AddPresenter(m_presenter);
    m_presenter->presented = 10 * kSecond;
    m_controller->Pause();
    EXPECT_TRUE(m_controller->IsAtPausePosition(m_presenter));
    int64_t wait = 0;
    // With pause position 0 and 10 s already presented, the presenter is past it, hence decision
    // 2.
    EXPECT_EQ(2, Decide(0, kFrame25, &wait));
}

// Without presenters the pause position is the largest time; a step after it saturates.
TEST_F(PlaybackControllerTest, StepWithoutPresentersSaturates) {
    m_controller->Start();
    m_controller->Pause();
    // Adding a frame duration to the largest time would overflow a signed integer, so the position
    // has to stay where it is.
    EXPECT_EQ(neb::NEB_OK, m_controller->Step());
    EXPECT_EQ(kMaxTime, m_controller->GetLatestPresentationTime());
}

TEST_F(PlaybackControllerTest, FrameRateOfTheFirstVideoInputGivesTheDuration) {
    // The duration is 10000000 / rate, cut to whole ticks: 30 gives 333333. Zero, negative, NaN
    // and infinite rates fall back to that same value. At 1e12 the quotient is far below one tick
    // and is raised to 1, so it never becomes a zero divisor.
    const struct {
        double rate;
        int64_t duration;
    } cases[] = {{25.0, 400000}, {30.0, 333333}, {0.0, 333333}, {-25.0, 333333},
                 {NAN, 333333},  {INFINITY, 333333}, {1e12, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        NEBRefPtr<TestPresenter> presenter = new TestPresenter(c.rate);
        EXPECT_EQ(c.duration, NEBPlaybackControllerImpl::FrameDuration(presenter));
        // Seek divides by the duration.
        NEBRefPtr<NEBPlaybackControllerImpl> controller = new NEBPlaybackControllerImpl(m_pipeline);
        controller->AddPresenter(presenter);
        EXPECT_EQ(neb::NEB_OK, controller->Seek(1000000));
    }
}

TEST_F(PlaybackControllerTest, GetWaitTimeRefusesMissingArguments) {
    // Must exist before the calls below so that it captures their traces.
    coretest::TraceCapture trace;
    int32_t decision = 0;
    int64_t wait = 0;
    EXPECT_EQ(neb::NEB_INVALID_POINTER, m_controller->GetWaitTime(m_presenter, nullptr, 0, &decision, &wait));
    EXPECT_EQ(neb::NEB_INVALID_POINTER,
              m_controller->GetWaitTime(m_presenter, MakeFrame(0, 1), 0, nullptr, &wait));
    // ASSERT ends the test here if nothing was traced, since back() on an empty container is
    // undefined.
    ASSERT_FALSE(trace.traces.empty());
    EXPECT_EQ(L"GetWaitTime() - Invalid Param", trace.traces.back().message);
}

// A frame at or after the end time pauses the pipeline, on the pipeline's command thread.
TEST_F(PlaybackControllerTest, EndTimePausesThePipeline) {
    NEBRefPtr<pipetest::TestSource> source = new pipetest::TestSource(L"source", 10);
    source->startTime = kSecond;
    // The pipeline drives its own controller, not m_controller, so the test has to work on that
    // one. The counted pointer keeps it alive while the raw one is used.
    NEBRefPtr<neb::NEBPlaybackController> own = m_pipeline->GetPlaybackController();
    auto* controller = static_cast<NEBPlaybackControllerImpl*>(own.operator->());
    controller->AddPresenter(m_presenter);
    // The end time is given on the source's time line and stored relative to its start: 3 s - 1 s
    // = 2 s. The source's start time is therefore set first.
    m_pipeline->SetEndTime(3 * kSecond, source);
    EXPECT_EQ(2 * kSecond, controller->GetEndTime());
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    int32_t decision = 0;
    int64_t wait = 0;
    // A frame at 1 s starts before the end time and leaves the pipeline playing.
    ASSERT_EQ(neb::NEB_OK, controller->GetWaitTime(m_presenter, MakeFrame(kSecond, kFrame25), 0, &decision, &wait));
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_pipeline->GetState());
    ASSERT_EQ(neb::NEB_OK, controller->GetWaitTime(m_presenter, MakeFrame(2 * kSecond, kFrame25), 0, &decision, &wait));
    // The pause is carried out on another thread after GetWaitTime has returned, so the state is
    // polled and not read once.
    EXPECT_TRUE(pipetest::WaitFor([&] { return m_pipeline->GetState() == neb::NEB_PIPELINE_STATE_PAUSED; }));
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PAUSED, controller->GetState());
    m_pipeline->Stop();
}

}  // namespace
