// The pipeline's states and commands: play, pause, resume, step, seek, stop, terminate and end of
// stream, with real connectors and their threads.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "pipeline_test_objects.h"

namespace {

using coretest::TraceCapture;
using neb::NEBRefPtr;
using pipetest::ActingListener;
using pipetest::TestListener;
using pipetest::TestPrimitive;
using pipetest::TestSource;
using pipetest::WaitFor;

bool TracedMessage(const TraceCapture& trace, const wchar_t* message) {
    for (const TraceCapture::Line& line : trace.traces) {
        if (line.scope == L"NEBPipelineImpl" && line.message == message) return true;
    }
    return false;
}

// source -> filter -> sink, every link synchronous.
class PipelineRunTest : public ::testing::Test {
protected:
    void Build(int64_t length) {
        m_source = new TestSource(L"source", length);
        ASSERT_EQ(neb::NEB_OK, m_pipeline->Connect(0, 1, m_source, 0, m_filter, 0));
        ASSERT_EQ(neb::NEB_OK, m_pipeline->Connect(0, 1, m_filter, 0, m_sink, 0));
    }
    bool WaitForState(neb::NEB_PIPELINE_STATE state) {
        return WaitFor([&] { return m_pipeline->GetState() == state; });
    }

    NEBRefPtr<neb::NEBPipelineImpl> m_pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> m_source;
    NEBRefPtr<TestPrimitive> m_filter = new TestPrimitive(L"B", 1, 1);
    NEBRefPtr<TestPrimitive> m_sink = new TestPrimitive(L"C", 1, 0);
};

TEST_F(PipelineRunTest, WrongStatesAreRefused) {
    Build(1000000);
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_pipeline->Seek(0, 0, nullptr));
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_pipeline->Resume());
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_pipeline->Refresh());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
    EXPECT_EQ(0, m_source->inits) << "Stop on a stopped pipeline calls nothing";
    m_source->pace = true;
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_pipeline->Play());
    EXPECT_TRUE(TracedMessage(trace, L"Play() - wrong state"));
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_pipeline->Step());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, m_pipeline->GetState());
}

TEST_F(PipelineRunTest, PrimitiveInErrorPreventsThePlay) {
    Build(10);
    m_filter->SetErrorCode(neb::NEB_NOT_INITIALIZED);
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_NOT_INITIALIZED, m_pipeline->Play());
    EXPECT_TRUE(TracedMessage(trace, L"Primtive name: \"B\" error description: Not initialized"));
    EXPECT_TRUE(TracedMessage(trace, L"Play->StartPrimitives Failed"));
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, m_pipeline->GetState());
    EXPECT_EQ(1, m_source->inits);
    EXPECT_EQ(1, m_source->terminates) << "the first connector is stopped again";
    EXPECT_EQ(0, m_sink->inits);
}

TEST_F(PipelineRunTest, PauseFromStoppedStartsNothing) {
    Build(10);
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Pause());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PAUSED, m_pipeline->GetState());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Resume());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_pipeline->GetState());
    EXPECT_EQ(0, m_source->inits);
    EXPECT_EQ(0, m_source->processCalls);
    m_pipeline->Stop();
}

TEST_F(PipelineRunTest, PipelineWithoutConnectorsPlays) {
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Play());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_pipeline->GetState());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
}

TEST_F(PipelineRunTest, SeekToTheStartWhilePlayingKeepsPlaying) {
    Build(1000000);
    m_source->startTime = 5000;
    m_source->pace = true;
    NEBRefPtr<neb::NEBPlaybackController> own = m_pipeline->GetPlaybackController();
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Seek(10000000, 0, nullptr));
    EXPECT_EQ(10000000, own->GetLatestPresentationTime());
    EXPECT_EQ(10005000, m_source->lastSeek);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Seek(-1, 0, nullptr));
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_pipeline->GetState());
    EXPECT_EQ(5000, m_source->lastSeek) << "sought to its start";
    EXPECT_EQ(0, own->GetLatestPresentationTime()) << "controllers at 0";
    EXPECT_GE(m_source->flushes, 2);
    EXPECT_GE(m_sink->flushes, 2) << "the flush reaches every primitive downstream";
    const int before = m_sink->frames;
    EXPECT_TRUE(WaitFor([&] { return m_sink->frames > before; })) << "frames flow again";
    m_pipeline->Stop();
}

TEST_F(PipelineRunTest, TerminateWhilePlaying) {
    Build(1000000);
    m_source->pace = true;
    NEBRefPtr<neb::NEBPlaybackController> own = m_pipeline->GetPlaybackController();
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Terminate());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, m_pipeline->GetState());
    EXPECT_EQ(0, m_pipeline->GetPrimitiveCount());
    EXPECT_EQ(1, m_source->GetRefCount()) << "the connectors let their primitives go";
    // No controller follows the pipeline any more.
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, own->GetState());
    m_pipeline->Stop();
}

TEST_F(PipelineRunTest, EndOfStreamWithoutLoopStopsOnTheCommandThread) {
    Build(5);
    TestListener listener;
    const pipetest::Listening listening(m_pipeline, &listener);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    ASSERT_TRUE(WaitFor([&] { return listener.States().size() == 4; }));
    EXPECT_EQ((std::vector<int32_t>{2, 8, 7, 6}), listener.States());
    const std::vector<std::thread::id> threads = listener.Threads();
    EXPECT_EQ(std::this_thread::get_id(), threads[0]);
    for (size_t i = 1; i < threads.size(); ++i) EXPECT_NE(std::this_thread::get_id(), threads[i]);
    EXPECT_EQ(5, m_sink->frames);
}

TEST_F(PipelineRunTest, EndOfStreamWithLoopPlaysAgainSilently) {
    Build(3);
    m_pipeline->SetLoop(true);
    TestListener listener;
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    const pipetest::Listening listening(m_pipeline, &listener);
    ASSERT_TRUE(WaitFor([&] { return m_source->seeks >= 3; }));
    EXPECT_TRUE(WaitFor([&] { return m_sink->frames >= 9; })) << "each loop plays every frame";
    EXPECT_TRUE(listener.States().empty());
    EXPECT_NE(neb::NEB_PIPELINE_STATE_STOPPED, m_pipeline->GetState());
    m_pipeline->Stop();
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, m_pipeline->GetState());
}

TEST_F(PipelineRunTest, EndOfStreamWhilePausedLoopsBackPaused) {
    Build(1);
    m_pipeline->SetLoop(true);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Step());  // started, paused, held after the first frame
    auto processed = [&] {
        return m_source->processCalls + m_filter->processCalls + m_sink->processCalls;
    };
    ASSERT_TRUE(WaitFor([&] { return m_pipeline->GetHeldConnectorCount() == 1; }));
    // Every Step moves the frame or its end of stream one stage on; the loop seeks the source.
    for (int step = 0; step < 20 && m_source->seeks == 0; ++step) {
        const int before = processed();
        ASSERT_EQ(neb::NEB_OK, m_pipeline->Step());
        ASSERT_TRUE(WaitFor([&] {
            return m_source->seeks > 0 ||
                   (m_pipeline->GetHeldConnectorCount() == 1 && processed() > before);
        }));
    }
    EXPECT_TRUE(WaitFor([&] { return m_source->seeks > 0; }));
    EXPECT_TRUE(WaitForState(neb::NEB_PIPELINE_STATE_PAUSED));
    m_pipeline->Stop();
}

// Plays a source of `length` frames to its end `rounds` times, half of them with loop: the end
// of stream is never lost (a lost one leaves the pipeline playing for ever with nothing flowing).
void PlayShortSource(int64_t length, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const bool loop = round % 2 == 1;
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        NEBRefPtr<TestSource> source = new TestSource(L"source", length);
        NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, sink, 0));
        pipeline->SetLoop(loop);
        ASSERT_EQ(neb::NEB_OK, pipeline->Play());
        if (loop) {
            ASSERT_TRUE(WaitFor([&] { return source->seeks >= 2; }));
            pipeline->Stop();
        } else {
            ASSERT_TRUE(WaitFor([&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; }));
        }
        EXPECT_EQ(loop ? sink->frames >= length : sink->frames == length, true);
    }
}

TEST(PipelineEndOfStream, SourceOfOneFrame) { PlayShortSource(1, 60); }

// Every connector reports its end of stream while the pipeline is still stopped.
TEST(PipelineEndOfStream, SourceAlreadyAtItsEnd) { PlayShortSource(0, 60); }

// Releasing the pipeline right after its end of stream: the command thread never outlives it.
TEST_F(PipelineRunTest, ReleaseRightAfterEndOfStream) {
    for (int round = 0; round < 100; ++round) {
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        NEBRefPtr<TestSource> source = new TestSource(L"source", round % 3);
        NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, sink, 0));
        pipeline->SetLoop(round % 2 == 0);
        ASSERT_EQ(neb::NEB_OK, pipeline->Play());
        if (round % 4 < 2) WaitFor([&] { return source->processCalls > round % 3; });
        pipeline = 0;
    }
}

TEST_F(PipelineRunTest, SeekPastTheEndEndsTheStream) {
    Build(1000000);
    m_source->pace = true;
    TestListener listener;
    const pipetest::Listening listening(m_pipeline, &listener);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    ASSERT_TRUE(WaitFor([&] { return m_sink->frames > 2; }));
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Seek(1000000 * pipetest::kFrame25, 0, nullptr));
    EXPECT_TRUE(WaitForState(neb::NEB_PIPELINE_STATE_STOPPED));
    EXPECT_TRUE(WaitFor([&] { return listener.States().size() == 4; }));
    EXPECT_EQ((std::vector<int32_t>{2, 8, 7, 6}), listener.States());
}

// A seek to the end while frames flow always ends the stream, whichever connector thread is let
// go first after the seek: the source's end of stream is never dropped on its way down.
TEST(PipelineEndOfStream, SeekToTheEndAlwaysEnds) {
    struct Links {
        const char* name;
        int32_t sourceToFilter;  // thread modes: 0 synchronous, 1 queued
        int32_t filterToSink;
    };
    const Links cases[] = {{"queued sink", 0, 1}, {"synchronous", 0, 0}, {"all queued", 1, 1}};
    constexpr int64_t kLength = 1000000;
    for (int round = 0; round < 200; ++round) {
        const Links& links = cases[round % 3];
        SCOPED_TRACE(testing::Message() << links.name << ", round " << round);
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        NEBRefPtr<TestSource> source = new TestSource(L"source", kLength);
        NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
        NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(links.sourceToFilter, 2, source, 0, filter, 0));
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(links.filterToSink, 2, filter, 0, sink, 0));
        TestListener listener;
        const pipetest::Listening listening(pipeline, &listener);
        ASSERT_EQ(neb::NEB_OK, pipeline->Play());
        ASSERT_TRUE(WaitFor([&] { return sink->frames >= 5; }));
        ASSERT_EQ(neb::NEB_OK, pipeline->Seek(kLength * pipetest::kFrame25, 0, nullptr));
        const bool ended = WaitFor([&] { return listener.States().size() >= 4; });
        EXPECT_EQ((std::vector<int32_t>{2, 8, 7, 6}), listener.States());
        if (!ended) return;  // one lost end is enough; each further one would wait out its bound
    }
}

// Each Step lets every connector held at the gate through exactly once.
TEST_F(PipelineRunTest, StepMovesEachHeldConnectorOneFrame) {
    Build(1000);
    // filter -> sink is a queued link: two connector threads, both held after each frame.
    ASSERT_EQ(neb::NEB_OK, m_pipeline->SetThreadInfo(m_sink, 0, 1, 4));
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Step());
    ASSERT_TRUE(WaitFor([&] { return m_pipeline->GetHeldConnectorCount() == 1; }));
    EXPECT_EQ(1, m_source->processCalls);
    EXPECT_EQ(0, m_filter->processCalls);
    // The source thread then carries the frame through the filter; the sink's own thread takes
    // it from its queue.
    const struct {
        int source;
        int filter;
        int sink;
        int held;
    } steps[] = {{1, 1, 0, 1}, {2, 1, 1, 2}, {2, 2, 1, 1}, {3, 2, 2, 2}, {3, 3, 2, 1}, {4, 3, 3, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.source * 100 + s.filter * 10 + s.sink);
        ASSERT_EQ(neb::NEB_OK, m_pipeline->Step());
        ASSERT_TRUE(WaitFor([&] {
            return m_pipeline->GetHeldConnectorCount() == s.held && m_source->processCalls == s.source &&
                   m_filter->processCalls == s.filter && m_sink->processCalls == s.sink;
        })) << "held " << m_pipeline->GetHeldConnectorCount() << ", calls " << m_source->processCalls << " "
            << m_filter->processCalls << " " << m_sink->processCalls;
    }
    m_pipeline->Stop();
    EXPECT_EQ(0, m_pipeline->GetHeldConnectorCount());
}

// ---- the pipeline called again from what it calls --------------------------------------------

// A listener told of the pause of a Step from stopped stops the pipeline: every thread the Step
// started is stopped with it. A thread left running would be held at the gate that the next
// Step closes, and that Step would wait for it for ever.
TEST_F(PipelineRunTest, ListenerStopsTheStepThatToldIt) {
    Build(1000000);
    std::atomic<neb::NEB_ERROR> stopped{neb::NEB_FAIL};
    ActingListener listener(neb::NEB_PIPELINE_STATE_PAUSED, [&] { stopped = m_pipeline->Stop(); });
    const pipetest::Listening listening(m_pipeline, &listener);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Step());
    EXPECT_EQ(neb::NEB_OK, stopped.load());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, m_pipeline->GetState());
    EXPECT_EQ((std::vector<int32_t>{3, 7, 6}), listener.States());
    EXPECT_EQ(m_source->inits, m_source->terminates);

    std::atomic<bool> stepped{false};
    std::atomic<neb::NEB_ERROR> result{neb::NEB_FAIL};
    std::thread stepping([&] {
        result = m_pipeline->Step();
        stepped = true;
    });
    if (!WaitFor([&] { return stepped.load(); })) {
        std::fprintf(stderr,
                     "the second Step did not come back within %lld s: it waits for a thread of the first\n",
                     static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
        std::abort();  // the thread is stuck in the pipeline: nothing can stop it
    }
    stepping.join();
    EXPECT_EQ(neb::NEB_OK, result.load());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PAUSED, m_pipeline->GetState());
    EXPECT_TRUE(WaitFor([&] { return m_pipeline->GetHeldConnectorCount() == 1; })) << "the source is not held";
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
}

// A listener told of the end of stream stops the pipeline and plays it again from the start:
// the stop the end would have made is the listener's then, and the new run plays to its own end.
TEST_F(PipelineRunTest, ListenerToldOfTheEndPlaysAgain) {
    Build(3);
    std::atomic<neb::NEB_ERROR> stopped{neb::NEB_FAIL};
    std::atomic<neb::NEB_ERROR> played{neb::NEB_FAIL};
    ActingListener listener(neb::NEB_PIPELINE_STATE_EOF, [&] {
        stopped = m_pipeline->Stop();
        m_source->Seek(0, 0, -1);
        played = m_pipeline->Play();
    });
    const pipetest::Listening listening(m_pipeline, &listener);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    // Stopped after the second run, or after the listener's play was stopped.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<int32_t> states = listener.States();
        return states.size() >= 7 && states.back() == neb::NEB_PIPELINE_STATE_STOPPED;
    })) << listener.States().size() << " states heard";
    EXPECT_EQ(neb::NEB_OK, stopped.load());
    EXPECT_EQ(neb::NEB_OK, played.load());
    EXPECT_EQ((std::vector<int32_t>{2, 8, 7, 6, 2, 8, 7, 6}), listener.States());
    EXPECT_EQ(6, m_sink->frames);
}

// Stops and plays the pipeline, once, from its callback on the thread given.
class RestartingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    explicit RestartingCallback(neb::NEBPipeline* pipeline) : m_pipeline(pipeline) {}
    void OnCallback(int32_t kind) override {
        if (kind != neb::NEBCallback::AFTER_PROCESS || std::this_thread::get_id() != on.load()) return;
        if (!armed.exchange(false)) return;
        stopped = m_pipeline->Stop();
        played = m_pipeline->Play();
    }

    std::atomic<std::thread::id> on{};
    std::atomic<bool> armed{false};
    std::atomic<neb::NEB_ERROR> stopped{neb::NEB_FAIL};
    std::atomic<neb::NEB_ERROR> played{neb::NEB_FAIL};

private:
    neb::NEBPipeline* m_pipeline;  // not counted: the pipeline holds this callback
};

// A host thread hands the filter an end of stream, which runs down the synchronous links on that
// thread. Between the primitives' answers and the store of their end, the pipeline is stopped and
// played again (from the sink's callback, on that thread: a Stop does not wait for a host
// thread). The end belongs to the run that is gone: the new run's connectors stay playing, and
// frames flow on.
TEST_F(PipelineRunTest, EndOfStreamOfAFormerRunIsNotStoredInTheNext) {
    Build(1000000000);
    m_source->pace = true;
    NEBRefPtr<RestartingCallback> callback = new RestartingCallback(m_pipeline);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->AddCallback(m_sink, neb::NEBCallback::AFTER_PROCESS, callback));
    NEBRefPtr<neb::NEBPrimitiveConnector> filter;
    NEBRefPtr<neb::NEBPrimitiveConnector> sink;
    ASSERT_EQ(neb::NEB_OK, m_pipeline->GetConnectorForPrimitive(m_filter, &filter));
    ASSERT_EQ(neb::NEB_OK, m_pipeline->GetConnectorForPrimitive(m_sink, &sink));
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    ASSERT_TRUE(WaitFor([&] { return m_sink->frames >= 3; }));

    callback->on = std::this_thread::get_id();
    callback->armed = true;
    EXPECT_EQ(neb::NEB_EOF, filter->Process(0, nullptr, true));
    EXPECT_FALSE(callback->armed) << "the callback was not made";
    EXPECT_EQ(neb::NEB_OK, callback->stopped.load());
    EXPECT_EQ(neb::NEB_OK, callback->played.load());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, filter->GetState());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, sink->GetState());
    const int frames = m_sink->frames;
    EXPECT_TRUE(WaitFor([&] { return m_sink->frames >= frames + 3; })) << "frames stopped flowing";
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_pipeline->GetState());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
}

}  // namespace
