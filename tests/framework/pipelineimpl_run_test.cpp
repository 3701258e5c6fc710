// The pipeline's states and commands: play, pause, resume, step, seek, stop, terminate and end of
// stream, with real connectors and their threads.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// ---- a seek while the source's end waits in the queues -----------------------------------------

// A sink that records the number of every frame it takes; its hold, once armed, holds one Process,
// whose frame it does not record (a frame taken before whatever the hold waits for).
class RecordingSink : public TestPrimitive {
public:
    RecordingSink() : TestPrimitive(L"sink", 1, 0) {}
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        if (!hold.Meet() && input) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_taken.push_back(input->GetPts() / pipetest::kFrame25);
        }
        return TestPrimitive::Process(slot, input, count, outputs, endOfStream);
    }
    // The frames taken since the last call.
    std::vector<int64_t> Taken() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int64_t> taken;
        taken.swap(m_taken);
        return taken;
    }

    pipetest::Hold hold;

private:
    std::mutex m_mutex;
    std::vector<int64_t> m_taken;
};

enum class AfterSeek { Nothing, Resume, Step };

struct SeekAtTheEndCase {
    const char* name;
    bool pauseFirst;
    int64_t to;  // the frame sought to
    AfterSeek then;
};

void PrintTo(const SeekAtTheEndCase& c, std::ostream* out) { *out << c.name; }

class PipelineSeekAtTheEnd : public ::testing::TestWithParam<SeekAtTheEndCase> {};

// source (6 frames) -> filter -> sink, queued links with room for every frame. The sink holds its
// first frame until the seek begins to empty the stacks, so that the source has read its end while
// its last frames and its end wait in the queues. The seek (playing, or paused and then resumed or
// stepped) plays from the frame sought to: each of the frames from there reaches the sink once,
// and the end then stops the pipeline.
TEST_P(PipelineSeekAtTheEnd, PlaysFromTheSeekPointToTheEnd) {
    const SeekAtTheEndCase& c = GetParam();
    constexpr int64_t kLength = 6;
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", kLength);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<RecordingSink> sink = new RecordingSink;
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 8, source, 0, filter, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 8, filter, 0, sink, 0));
    NEBRefPtr<neb::NEBPrimitiveConnector> sourceConnector;
    NEBRefPtr<neb::NEBPrimitiveConnector> sinkConnector;
    ASSERT_EQ(neb::NEB_OK, pipeline->GetConnectorForPrimitive(source, &sourceConnector));
    ASSERT_EQ(neb::NEB_OK, pipeline->GetConnectorForPrimitive(sink, &sinkConnector));
    TestListener listener;
    const pipetest::Listening listening(pipeline, &listener);
    // The sink's connector, neither stopped nor at its end, takes no frame from then on.
    sink->hold.letGo = [&] { return sinkConnector->IsStoppedOrEof(); };
    sink->hold.armed = true;

    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    ASSERT_TRUE(WaitFor([&] { return sink->hold.holding.load(); })) << "the sink took no frame";
    ASSERT_TRUE(WaitFor([&] { return sourceConnector->GetState() == neb::NEB_PIPELINE_STATE_EOF; }))
        << "the source did not read its end";
    if (c.pauseFirst) {
        ASSERT_EQ(neb::NEB_OK, pipeline->Pause());
    }
    ASSERT_EQ(neb::NEB_OK, pipeline->Seek(c.to * pipetest::kFrame25, 0, nullptr));
    EXPECT_TRUE(sink->hold.letGone) << "the seek did not meet the held sink";
    if (c.then == AfterSeek::Resume) {
        ASSERT_EQ(neb::NEB_OK, pipeline->Resume());
    }
    if (c.then == AfterSeek::Step) {
        // A connector held at the gate is not at its end yet, so the pipeline stops only once no
        // connector is held: each Step is made while it is paused.
        auto stopped = [&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; };
        for (int step = 0; step < 100 && !stopped(); ++step) {
            ASSERT_TRUE(WaitFor([&] { return pipeline->GetHeldConnectorCount() > 0 || stopped(); }))
                << "nothing moves after " << step << " steps";
            if (!stopped()) {
                ASSERT_EQ(neb::NEB_OK, pipeline->Step());
            }
        }
    }
    // The listeners are told of the stop once it has stored its state.
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<int32_t> told = listener.States();
        return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED && !told.empty() &&
               told.back() == neb::NEB_PIPELINE_STATE_STOPPED;
    })) << "the pipeline plays for good: the source connector is in state " << sourceConnector->GetState();
    std::vector<int64_t> expected;
    for (int64_t frame = c.to; frame < kLength; ++frame) expected.push_back(frame);
    EXPECT_EQ(expected, sink->Taken());
    const std::vector<int32_t> states = listener.States();
    ASSERT_LE(3u, states.size());
    EXPECT_EQ((std::vector<int32_t>{8, 7, 6}), std::vector<int32_t>(states.end() - 3, states.end()));
}

const SeekAtTheEndCase kSeekAtTheEndCases[] = {
    {"Playing_ToTheStart", false, 0, AfterSeek::Nothing},
    {"Playing_ToFrame3", false, 3, AfterSeek::Nothing},
    {"Paused_ToTheStart_Resumed", true, 0, AfterSeek::Resume},
    {"Paused_ToFrame3_Stepped", true, 3, AfterSeek::Step},
};

INSTANTIATE_TEST_SUITE_P(Seeks, PipelineSeekAtTheEnd, ::testing::ValuesIn(kSeekAtTheEndCases),
                         [](const ::testing::TestParamInfo<SeekAtTheEndCase>& info) {
                             return std::string(info.param.name);
                         });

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

// Calls the pipeline back, once, from its callback on the thread given.
class ActingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    explicit ActingCallback(std::function<void()> act) : m_act(std::move(act)) {}
    void OnCallback(int32_t kind) override {
        if (kind != neb::NEBCallback::AFTER_PROCESS || std::this_thread::get_id() != on.load()) return;
        if (armed.exchange(false)) m_act();
    }

    std::atomic<std::thread::id> on{};
    std::atomic<bool> armed{false};

private:
    const std::function<void()> m_act;
};

struct FormerRunCase {
    const char* name;
    // The filter's callback acts, after the filter's answer and before it passes the end on to the
    // sink; else the sink's, after the sink's answer and before it stores its end.
    bool filterActs;
    // What the host's push answers: the end, or, when the filter's run ended before it passed the
    // end on, what a frame dropped by a stop or a seek answers.
    neb::NEB_ERROR pushed;
    // What the callback asks of the pipeline; the results of its calls.
    std::vector<neb::NEB_ERROR> (*act)(neb::NEBPipeline* pipeline);
};

void PrintTo(const FormerRunCase& c, std::ostream* out) { *out << c.name; }

class PipelineFormerRunEnd : public PipelineRunTest, public ::testing::WithParamInterface<FormerRunCase> {};

// A host thread hands the filter an end of stream, which runs down the synchronous links on that
// thread. Between the primitives' answers and the store of their end, or between the filter's
// answer and the sink, the pipeline is stopped and played again, or sought (from a callback, on
// that thread: neither a Stop nor a seek waits for a host thread). The end belongs to the run that
// is gone, at every connector it passes: the new run's connectors stay playing, and frames flow on.
TEST_P(PipelineFormerRunEnd, EndOfStreamOfAFormerRunIsNotStoredInTheNext) {
    const FormerRunCase& c = GetParam();
    Build(1000000000);
    m_source->pace = true;
    std::vector<neb::NEB_ERROR> results;
    NEBRefPtr<ActingCallback> callback = new ActingCallback([&] { results = c.act(m_pipeline); });
    TestPrimitive* const acting =
        c.filterActs ? static_cast<TestPrimitive*>(m_filter) : static_cast<TestPrimitive*>(m_sink);
    ASSERT_EQ(neb::NEB_OK, m_pipeline->AddCallback(acting, neb::NEBCallback::AFTER_PROCESS, callback));
    NEBRefPtr<neb::NEBPrimitiveConnector> filter;
    NEBRefPtr<neb::NEBPrimitiveConnector> sink;
    ASSERT_EQ(neb::NEB_OK, m_pipeline->GetConnectorForPrimitive(m_filter, &filter));
    ASSERT_EQ(neb::NEB_OK, m_pipeline->GetConnectorForPrimitive(m_sink, &sink));
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    ASSERT_TRUE(WaitFor([&] { return m_sink->frames >= 3; }));

    callback->on = std::this_thread::get_id();
    callback->armed = true;
    EXPECT_EQ(c.pushed, filter->Process(0, nullptr, true));
    EXPECT_FALSE(callback->armed) << "the callback was not made";
    EXPECT_EQ(std::vector<neb::NEB_ERROR>(results.size(), neb::NEB_OK), results);
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, filter->GetState());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, sink->GetState());
    const int frames = m_sink->frames;
    EXPECT_TRUE(WaitFor([&] { return m_sink->frames >= frames + 3; })) << "frames stopped flowing";
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, m_pipeline->GetState());
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Stop());
}

std::vector<neb::NEB_ERROR> StopAndPlay(neb::NEBPipeline* p) { return {p->Stop(), p->Play()}; }
std::vector<neb::NEB_ERROR> SeekToTheStart(neb::NEBPipeline* p) { return {p->Seek(0, 0, nullptr)}; }

const FormerRunCase kFormerRunCases[] = {
    {"StoppedAndPlayed", false, neb::NEB_EOF, StopAndPlay},
    {"Sought", false, neb::NEB_EOF, SeekToTheStart},
    {"BeforeTheSink_StoppedAndPlayed", true, neb::NEB_OK, StopAndPlay},
    {"BeforeTheSink_Sought", true, neb::NEB_OK, SeekToTheStart},
};

INSTANTIATE_TEST_SUITE_P(Commands, PipelineFormerRunEnd, ::testing::ValuesIn(kFormerRunCases),
                         [](const ::testing::TestParamInfo<FormerRunCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
