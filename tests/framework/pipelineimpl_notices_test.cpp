// The pipeline called back from its status listeners while a command runs, and links negotiated
// again while frames flow: Terminate told of a Stop's stopping, a listener taken off while another
// is told, an end of stream reached while Play starts the threads, and a renegotiation that meets
// a primitive inside its Process.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline_test_objects.h"
#include "toolkit/playbackcontrollerimpl.h"

namespace {

using neb::NEBRefPtr;
using pipetest::ActingListener;
using pipetest::kHoldLimit;
using pipetest::TestListener;
using pipetest::TestPrimitive;
using pipetest::TestSource;
using pipetest::WaitFor;

// ---- Terminate told of a Stop's stopping ------------------------------------------------------

// A filter that owns a buffer from Init to Terminate and writes into it in Process; it counts the
// Terminate calls made while a Process runs and the Process calls made after Terminate. Once
// armed, one Process holds, inside, until `letGo` answers true.
class BufferFilter : public TestPrimitive {
public:
    BufferFilter() : TestPrimitive(L"filter", 1, 1) {}
    ~BufferFilter() override {
        if (!m_freed) delete[] m_buffer.load();
    }

    neb::NEB_ERROR Init() override {
        if (!m_freed) delete[] m_buffer.load();
        m_buffer = new int[64]();
        m_freed = false;
        m_terminated = false;
        return TestPrimitive::Init();
    }
    // Frees the buffer and leaves the pointer as it is: a Process still running writes into freed
    // memory, which AddressSanitizer reports.
    neb::NEB_ERROR Terminate() override {
        if (m_inProcess > 0) ++terminatedDuringProcess;
        m_terminated = true;
        if (!m_freed.exchange(true)) delete[] m_buffer.load();
        return TestPrimitive::Terminate();
    }
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        ++m_inProcess;
        if (m_terminated) ++processedAfterTerminate;
        if (armed.exchange(false)) {
            holding = true;
            WaitFor([&] { return letGo(); }, kHoldLimit);
            holding = false;
        }
        m_buffer.load()[processCalls % 64] += 1;
        const neb::NEB_ERROR result = TestPrimitive::Process(slot, input, count, outputs, endOfStream);
        --m_inProcess;
        return result;
    }

    std::function<bool()> letGo;
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    std::atomic<int> terminatedDuringProcess{0};
    std::atomic<int> processedAfterTerminate{0};

private:
    std::atomic<int*> m_buffer{nullptr};
    std::atomic<bool> m_freed{true};  // nothing to free before Init
    std::atomic<bool> m_terminated{false};
    std::atomic<int> m_inProcess{0};
};

// A playback controller that tells when the pipeline stops it: a Stop stops the controllers before
// it waits for the connector threads.
class StopSeeingController : public neb::NEBPlaybackControllerImpl {
public:
    explicit StopSeeingController(neb::NEBPipelineImpl* pipeline) : NEBPlaybackControllerImpl(pipeline) {}
    neb::NEB_ERROR Stop() override {
        stopped = true;
        return NEBPlaybackControllerImpl::Stop();
    }

    std::atomic<bool> stopped{false};
};

struct TerminateCase {
    const char* name;
    int32_t sourceToFilter;  // thread modes: 0 synchronous, 1 queued
    int32_t filterToSink;
};

void PrintTo(const TerminateCase& c, std::ostream* out) { *out << c.name; }

class PipelineNoticesTerminate : public ::testing::TestWithParam<TerminateCase> {};

// A listener told of the stopping of a Stop terminates the pipeline while the filter is inside its
// Process. The filter's Process is held until the pipeline either stops its controllers (what a
// stop does before it waits for the threads) or terminates the filter: Terminate waits for every
// thread, the Stop that told it ends stopped, and no primitive is terminated during, or called
// after, its Terminate.
TEST_P(PipelineNoticesTerminate, TerminateToldOfAStopsStoppingWaitsForTheThreads) {
    const TerminateCase& c = GetParam();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        NEBRefPtr<BufferFilter> filter = new BufferFilter;
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        NEBRefPtr<StopSeeingController> controller = new StopSeeingController(pipeline);
        filter->letGo = [&] { return controller->stopped || filter->terminates > 0; };
        NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
        NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
        source->pace = true;
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(c.sourceToFilter, 1, source, 0, filter, 0));
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(c.filterToSink, 1, filter, 0, sink, 0));
        ASSERT_EQ(neb::NEB_OK, pipeline->AddPlaybackController(controller));
        std::atomic<neb::NEB_ERROR> terminated{neb::NEB_FAIL};
        ActingListener listener(neb::NEB_PIPELINE_STATE_STOPPING, [&] { terminated = pipeline->Terminate(); });
        const pipetest::Listening listening(pipeline, &listener);
        ASSERT_EQ(neb::NEB_OK, pipeline->Play());
        ASSERT_TRUE(WaitFor([&] { return sink->frames >= 2; })) << "frames do not flow";
        filter->armed = true;
        ASSERT_TRUE(WaitFor([&] { return filter->holding.load(); })) << "the filter was not run";

        EXPECT_EQ(neb::NEB_OK, pipeline->Stop());
        EXPECT_EQ(neb::NEB_OK, terminated.load());
        EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
        EXPECT_EQ((std::vector<int32_t>{2, 7, 6}), listener.States());
        EXPECT_EQ(0, filter->terminatedDuringProcess.load());
        EXPECT_EQ(0, filter->processedAfterTerminate.load());
        EXPECT_LE(1, filter->terminates.load());
        const int calls = source->processCalls + filter->processCalls + sink->processCalls;
        std::this_thread::yield();
        EXPECT_EQ(calls, source->processCalls + filter->processCalls + sink->processCalls)
            << "a connector thread still runs";
    }
}

const TerminateCase kTerminateCases[] = {
    {"QueuedLinks", 1, 1},
    {"SynchronousSourceQueuedSink", 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Links, PipelineNoticesTerminate, ::testing::ValuesIn(kTerminateCases),
                         [](const ::testing::TestParamInfo<TerminateCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Terminate's stop told to a listener that plays again -------------------------------------

struct TerminateStopCase {
    const char* name;
    // What the listener asks of the pipeline; the results of its calls.
    std::vector<neb::NEB_ERROR> (*act)(neb::NEBPipeline* pipeline);
};

void PrintTo(const TerminateStopCase& c, std::ostream* out) { *out << c.name; }

class PipelineNoticesTerminateStop : public ::testing::TestWithParam<TerminateStopCase> {};

// A listener told that Terminate has stopped the playing pipeline asks for it to run again: every
// such call is refused, Terminate returns with the pipeline stopped and without primitives, and
// the pipeline plays again afterwards.
TEST_P(PipelineNoticesTerminateStop, TerminateReturnsStopped) {
    const TerminateStopCase& c = GetParam();
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
    source->pace = true;
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, source, 0, sink, 0));
    std::vector<neb::NEB_ERROR> results;
    ActingListener listener(neb::NEB_PIPELINE_STATE_STOPPED, [&] { results = c.act(pipeline); });
    const pipetest::Listening listening(pipeline, &listener);
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());

    EXPECT_EQ(neb::NEB_OK, pipeline->Terminate());
    EXPECT_EQ(std::vector<neb::NEB_ERROR>(results.size(), neb::NEB_WRONG_STATE), results);
    EXPECT_FALSE(results.empty()) << "the listener was not told of the stop";
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
    EXPECT_EQ(0, pipeline->GetPrimitiveCount());
    EXPECT_EQ(1, source->inits.load()) << "a primitive was started again";
    EXPECT_EQ(neb::NEB_OK, pipeline->Play());
    EXPECT_EQ(neb::NEB_OK, pipeline->Stop());
}

const TerminateStopCase kTerminateStopCases[] = {
    {"PauseThenResume", [](neb::NEBPipeline* p) { return std::vector<neb::NEB_ERROR>{p->Pause(), p->Resume()}; }},
    {"PauseThenStep", [](neb::NEBPipeline* p) { return std::vector<neb::NEB_ERROR>{p->Pause(), p->Step()}; }},
    {"SetStatePlaying",
     [](neb::NEBPipeline* p) { return std::vector<neb::NEB_ERROR>{p->SetState(neb::NEB_PIPELINE_STATE_PLAYING)}; }},
    {"Play", [](neb::NEBPipeline* p) { return std::vector<neb::NEB_ERROR>{p->Play()}; }},
    {"Step", [](neb::NEBPipeline* p) { return std::vector<neb::NEB_ERROR>{p->Step()}; }},
};

INSTANTIATE_TEST_SUITE_P(Calls, PipelineNoticesTerminateStop, ::testing::ValuesIn(kTerminateStopCases),
                         [](const ::testing::TestParamInfo<TerminateStopCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a listener taken off while another is told -----------------------------------------------

// Once armed, holds inside the first call made to it until let go.
class SlowListener : public TestListener {
public:
    void OnStatusChanged(int32_t state) override {
        TestListener::OnStatusChanged(state);
        if (!armed.exchange(false)) return;
        inside = true;
        WaitFor([&] { return letGo.load(); }, kHoldLimit);
    }

    std::atomic<bool> armed{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> letGo{false};
};

// Counts the calls made to it after its removal had returned.
class RemovedListener : public TestListener {
public:
    void OnStatusChanged(int32_t state) override {
        TestListener::OnStatusChanged(state);
        if (removed) ++toldAfterRemoval;
    }

    std::atomic<bool> removed{false};
    std::atomic<int> toldAfterRemoval{0};
};

// The set is ordered by address: the slow listener, first here, is told first.
struct TwoListeners {
    SlowListener first;
    RemovedListener second;
};

struct RemovalCase {
    const char* name;
    std::function<neb::NEB_ERROR(neb::NEBPipelineImpl*)> command;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class PipelineNoticesRemoval : public ::testing::TestWithParam<RemovalCase> {};

// While a command tells the first of two listeners (which is slow), another thread takes the
// second off: the removal returns without waiting for the first listener's call, and the second
// is not told by the command afterwards.
TEST_P(PipelineNoticesRemoval, ListenerTakenOffIsNotToldAgain) {
    const RemovalCase& c = GetParam();
    TwoListeners listeners;
    ASSERT_LT(static_cast<void*>(&listeners.first), static_cast<void*>(&listeners.second));
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    pipeline->AddStatusListener(&listeners.first);
    pipeline->AddStatusListener(&listeners.second);
    listeners.first.armed = true;
    std::atomic<neb::NEB_ERROR> result{neb::NEB_FAIL};
    std::thread commanding([&] { result = c.command(pipeline); });
    EXPECT_TRUE(WaitFor([&] { return listeners.first.inside.load(); })) << "the first listener was not told";

    std::atomic<bool> removalBack{false};
    std::thread removing([&] {
        pipeline->RemoveStatusListener(&listeners.second);
        listeners.second.removed = true;
        removalBack = true;
    });
    EXPECT_TRUE(WaitFor([&] { return removalBack.load(); }))
        << "the removal waited for the call made to another listener";
    listeners.first.letGo = true;
    removing.join();
    commanding.join();
    EXPECT_EQ(neb::NEB_OK, result.load());
    EXPECT_EQ(0, listeners.second.toldAfterRemoval.load());
    pipeline->Terminate();
    EXPECT_EQ(0, listeners.second.toldAfterRemoval.load());
    pipeline->RemoveStatusListener(&listeners.first);
}

const RemovalCase kRemovalCases[] = {
    {"SetState", [](neb::NEBPipelineImpl* p) { return p->SetState(neb::NEB_PIPELINE_STATE_PAUSED); }},
    {"Pause", [](neb::NEBPipelineImpl* p) { return p->Pause(); }},
    {"Play", [](neb::NEBPipelineImpl* p) { return p->Play(); }},
};

INSTANTIATE_TEST_SUITE_P(Commands, PipelineNoticesRemoval, ::testing::ValuesIn(kRemovalCases),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- an end of stream reached while Play starts the threads -----------------------------------

// A primitive with one input that passes it on and counts the negotiation calls made to it while
// one of its Process calls runs, and the frames it takes while its input is connected to nothing;
// it remembers the frame rate its input was last connected with. Its holds, once armed, hold one
// Process, and the first slot count asked on the thread given: the connector asks one while Play
// starts the threads, and while the pipeline is asked to negotiate the primitive's links again.
class WatchedPrimitive : public TestPrimitive {
public:
    WatchedPrimitive(const wchar_t* name, int32_t outputs) : TestPrimitive(name, 1, outputs) {}

    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        ++m_inProcess;
        if (input && !m_connected) ++framesUnconnected;
        processHold.Meet();
        const neb::NEB_ERROR result = TestPrimitive::Process(slot, input, count, outputs, endOfStream);
        --m_inProcess;
        return result;
    }
    int32_t GetInputSlotCount() override {
        CountAsked();
        return TestPrimitive::GetInputSlotCount();
    }
    int32_t GetOutputSlotCount() override {
        CountAsked();
        return TestPrimitive::GetOutputSlotCount();
    }
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* description) override {
        Negotiated();
        m_connected = description != nullptr;
        NEBRefPtr<neb::NEBVideoSlotDescription> video(description);
        if (video) connectedRate = video->GetFrameRate();
        ++connects;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR ConnectOutputSlot(int32_t, neb::NEBSlotDescription*) override {
        Negotiated();
        return neb::NEB_OK;
    }
    neb::NEB_ERROR GetInputSlotDescription(int32_t slot, neb::NEBSlotDescription** out) override {
        Negotiated();
        return TestPrimitive::GetInputSlotDescription(slot, out);
    }
    neb::NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** out) override {
        Negotiated();
        return TestPrimitive::GetOutputSlotDescription(slot, out);
    }

    pipetest::Hold processHold;
    pipetest::Hold countHold;
    std::atomic<std::thread::id> countHoldOn{};
    std::atomic<int> negotiatedDuringProcess{0};
    std::atomic<int> framesUnconnected{0};
    std::atomic<int> connects{0};
    std::atomic<double> connectedRate{0.0};

private:
    void Negotiated() {
        if (m_inProcess > 0) ++negotiatedDuringProcess;
    }
    void CountAsked() {
        if (std::this_thread::get_id() == countHoldOn.load()) countHold.Meet();
    }

    std::atomic<int> m_inProcess{0};
    std::atomic<bool> m_connected{false};
};

// Tells when its connector has reported its end: the callback after all of a frame comes after the
// report.
class EndSeeingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    explicit EndSeeingCallback(neb::NEBPrimitiveConnector* connector) : m_connector(connector) {}
    void OnCallback(int32_t kind) override {
        if (kind == neb::NEBCallback::AFTER_ALL && m_connector->GetState() == neb::NEB_PIPELINE_STATE_EOF)
            reported = true;
    }

    std::atomic<bool> reported{false};

private:
    neb::NEBPrimitiveConnector* m_connector;  // not counted: it holds this callback
};

enum class Resumer { HostResumes, ListenerResumes };

struct EndCase {
    const char* name;
    int64_t length;
    Resumer resumer;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class PipelineNoticesEnd : public ::testing::TestWithParam<EndCase> {};

// A source of no frame or one, linked synchronously to the sink, reaches its end while Play still
// starts the threads; a listener pauses when told of the play, and the host or the listener
// resumes. The end is not lost: the pipeline ends the stream and stops.
TEST_P(PipelineNoticesEnd, EndReachedWhilePlayStartsTheThreadsIsNotLost) {
    const EndCase& c = GetParam();
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", c.length);
    NEBRefPtr<WatchedPrimitive> sink = new WatchedPrimitive(L"sink", 0);
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, sink, 0));
    NEBRefPtr<neb::NEBPrimitiveConnector> sourceConnector;
    ASSERT_EQ(neb::NEB_OK, pipeline->GetConnectorForPrimitive(source, &sourceConnector));
    NEBRefPtr<EndSeeingCallback> callback = new EndSeeingCallback(sourceConnector);
    ASSERT_EQ(neb::NEB_OK, pipeline->AddCallback(source, neb::NEBCallback::AFTER_ALL, callback));
    sink->countHold.letGo = [&] { return callback->reported.load(); };

    std::atomic<neb::NEB_ERROR> resumed{neb::NEB_FAIL};
    ActingListener pauser(neb::NEB_PIPELINE_STATE_PLAYING, [&] { pipeline->Pause(); });
    ActingListener resumer(neb::NEB_PIPELINE_STATE_PAUSED, [&] {
        if (c.resumer == Resumer::ListenerResumes) resumed = pipeline->Resume();
    });
    const pipetest::Listening pausing(pipeline, &pauser);
    const pipetest::Listening resuming(pipeline, &resumer);

    sink->countHoldOn = std::this_thread::get_id();
    sink->countHold.armed = true;
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    EXPECT_TRUE(sink->countHold.letGone) << "the end was not reached while Play started the threads";
    if (c.resumer == Resumer::HostResumes) resumed = pipeline->Resume();
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<int32_t> states = pauser.States();
        return !states.empty() && states.back() == neb::NEB_PIPELINE_STATE_STOPPED;
    })) << "the end was lost: the pipeline is in state " << pipeline->GetState();
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
    EXPECT_EQ(c.length, sink->frames.load());
    // A listener is told the state of the moment: the pause may be told as the play again when
    // the other listener has resumed first.
    const std::vector<int32_t> states = pauser.States();
    ASSERT_LE(4u, states.size());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, states.front());
    EXPECT_EQ((std::vector<int32_t>{8, 7, 6}), std::vector<int32_t>(states.end() - 3, states.end()));
    // The host may resume after the pipeline has already ended the stream and stopped.
    if (c.resumer == Resumer::ListenerResumes) {
        EXPECT_EQ(neb::NEB_OK, resumed.load());
    }
}

const EndCase kEndCases[] = {
    {"NoFrame_HostResumes", 0, Resumer::HostResumes},
    {"NoFrame_ListenerResumes", 0, Resumer::ListenerResumes},
    {"OneFrame_HostResumes", 1, Resumer::HostResumes},
    {"OneFrame_ListenerResumes", 1, Resumer::ListenerResumes},
};

INSTANTIATE_TEST_SUITE_P(Sources, PipelineNoticesEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a running link negotiated again ----------------------------------------------------------

enum class Held { Filter, Sink };
enum class Update { SinkInputs, FilterOutputs };

const char* NameOf(Update update) { return update == Update::SinkInputs ? "SinkInputs" : "FilterOutputs"; }
void PrintTo(Update update, std::ostream* out) { *out << NameOf(update); }

// source -> filter -> sink, queued links with one place each.
struct WatchedChain {
    WatchedChain() { source->pace = true; }
    // Links and plays; true once frames reach the sink.
    bool Plays() {
        return pipeline->Connect(1, 1, source, 0, filter, 0) == neb::NEB_OK &&
               pipeline->Connect(1, 1, filter, 0, sink, 0) == neb::NEB_OK && pipeline->Play() == neb::NEB_OK &&
               WaitFor([&] { return sink->frames >= 3; });
    }
    // The sink's inputs, or the filter's outputs, to be negotiated again.
    neb::NEB_ERROR Renegotiate(Update update) {
        return update == Update::SinkInputs ? pipeline->UpdateInputSlots(sink) : pipeline->UpdateOutputSlots(filter);
    }

    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<WatchedPrimitive> filter = new WatchedPrimitive(L"filter", 1);
    NEBRefPtr<WatchedPrimitive> sink = new WatchedPrimitive(L"sink", 0);
};

struct RenegotiationCase {
    const char* name;
    Held held;
    Update update;
};

void PrintTo(const RenegotiationCase& c, std::ostream* out) { *out << c.name; }

class PipelineRenegotiation : public ::testing::TestWithParam<RenegotiationCase> {};

// The chain plays. While the filter or the sink is held inside its Process, the host changes the
// filter's output rate and asks for the sink's inputs, or the filter's outputs, to be negotiated
// again. The call comes back at once; neither primitive is called by the negotiation while its
// Process runs, no frame reaches the sink while its input is connected to nothing, frames flow on,
// and the sink ends connected with the new rate.
TEST_P(PipelineRenegotiation, RunningLinkIsNegotiatedBetweenTwoProcessCalls) {
    const RenegotiationCase& c = GetParam();
    std::atomic<bool> letGo{false};  // outlives the chain, whose held primitive asks it
    WatchedChain chain;
    ASSERT_TRUE(chain.Plays()) << "frames do not flow";

    WatchedPrimitive* held = c.held == Held::Filter ? chain.filter.operator->() : chain.sink.operator->();
    held->processHold.letGo = [&] { return letGo.load(); };
    held->processHold.armed = true;
    ASSERT_TRUE(WaitFor([&] { return held->processHold.holding.load(); })) << "the primitive was not run";
    const int connects = chain.sink->connects;
    chain.filter->SetFrameRate(30.0);
    EXPECT_EQ(neb::NEB_OK, chain.Renegotiate(c.update));
    EXPECT_TRUE(held->processHold.holding) << "the call waited for the held Process";
    letGo = true;
    EXPECT_TRUE(WaitFor([&] { return chain.sink->connects > connects && chain.sink->frames >= 6; }))
        << "not negotiated again, or frames stopped flowing";
    EXPECT_EQ(neb::NEB_OK, chain.pipeline->Stop());
    EXPECT_EQ(0, chain.filter->negotiatedDuringProcess.load());
    EXPECT_EQ(0, chain.sink->negotiatedDuringProcess.load());
    EXPECT_EQ(0, chain.sink->framesUnconnected.load());
    EXPECT_EQ(30.0, chain.sink->connectedRate.load());
    chain.pipeline->Terminate();
}

const RenegotiationCase kRenegotiationCases[] = {
    {"SinkHeld_SinkInputs", Held::Sink, Update::SinkInputs},
    {"FilterHeld_SinkInputs", Held::Filter, Update::SinkInputs},
    {"SinkHeld_FilterOutputs", Held::Sink, Update::FilterOutputs},
    {"FilterHeld_FilterOutputs", Held::Filter, Update::FilterOutputs},
};

INSTANTIATE_TEST_SUITE_P(Links, PipelineRenegotiation, ::testing::ValuesIn(kRenegotiationCases),
                         [](const ::testing::TestParamInfo<RenegotiationCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a renegotiation that meets a stop --------------------------------------------------------

class PipelineRenegotiationMeetsStop : public ::testing::TestWithParam<Update> {};

// The chain plays. The host changes the filter's output rate and, on a thread of its own, asks for
// the sink's inputs, or the filter's outputs, to be negotiated again; the primitive's slot count,
// which that call asks for once it has found the pipeline running, is held until a Stop on the
// test thread has stopped the pipeline. Once both calls have returned, the stopped pipeline's sink
// is connected with the new rate.
TEST_P(PipelineRenegotiationMeetsStop, StoppedLinkCarriesTheNewNegotiation) {
    const Update update = GetParam();
    WatchedChain chain;
    ASSERT_TRUE(chain.Plays()) << "frames do not flow";

    WatchedPrimitive* updated = update == Update::SinkInputs ? chain.sink.operator->() : chain.filter.operator->();
    updated->countHold.letGo = [&] { return chain.pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; };
    chain.filter->SetFrameRate(30.0);
    std::atomic<neb::NEB_ERROR> result{neb::NEB_FAIL};
    std::thread updating([&] {
        updated->countHoldOn = std::this_thread::get_id();
        updated->countHold.armed = true;
        result = chain.Renegotiate(update);
    });
    EXPECT_TRUE(WaitFor([&] { return updated->countHold.holding.load(); }))
        << "the update did not ask for the slot count";
    EXPECT_EQ(neb::NEB_OK, chain.pipeline->Stop());
    updating.join();
    EXPECT_TRUE(updated->countHold.letGone) << "the update did not meet the stop";
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, chain.pipeline->GetState());
    // An error would leave the link as it was; the update answers none here.
    EXPECT_EQ(neb::NEB_OK, result.load());
    EXPECT_EQ(30.0, chain.sink->connectedRate.load()) << "the stopped link keeps the old negotiation";
    chain.pipeline->Terminate();
}

INSTANTIATE_TEST_SUITE_P(Links, PipelineRenegotiationMeetsStop,
                         ::testing::Values(Update::SinkInputs, Update::FilterOutputs),
                         [](const ::testing::TestParamInfo<Update>& info) { return std::string(NameOf(info.param)); });

}  // namespace
