/*
 * Drives connectors through linking, starting, processing and stopping, with scripted primitives
 * doing the work. A frame given to a connector goes to its primitive's behaviour function, and
 * what that puts in its outputs goes on to the next connector, on the caller's thread or through a
 * queue and a thread. The tests compare the calls the primitives logged with states, callbacks,
 * traces and reference counts. Behaviours capture test locals by reference, so a connector's
 * threads must be joined before those locals go away.
 */
#include "framework/primitiveconnector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "connector_test_objects.h"
#include "core_test_objects.h"
#include "fake_pipeline.h"
#include "framework_test_objects.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBBuffer;
using neb::NEBPrimitiveConnector;
using neb::NEBRefPtr;
using neb_test::FakePipeline;
using neb_test::MakeFrame;
using neb_test::ScriptPrimitive;
using Call = ScriptPrimitive::Call;

// Records the kinds it is called with, as "0 1 2".
class RecordingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    // On a queued link this runs on the connector's thread while the test polls Kinds, hence the
    // lock. One character is appended for each kind, so the text is readable for kinds 0 to 9
    // only.
    void OnCallback(int32_t kind) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_kinds.empty()) m_kinds += ' ';
        m_kinds += static_cast<char>('0' + kind);
    }
    // Returns a copy made under the lock, so the caller can compare it while further callbacks
    // arrive.
    std::string Kinds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kinds;
    }

private:
    std::mutex m_mutex;
    std::string m_kinds;
};

// Holds a three-connector chain and the pipeline the connectors are made with. Members are
// destroyed in reverse order, so the fixture gives up its connectors first, then the primitives
// and last the pipeline. Tests that need another shape use the two Make helpers and leave the
// chain members empty.
class ConnectorTest : public ::testing::Test {
protected:
    NEBRefPtr<ScriptPrimitive> MakePrimitive(int32_t inputs, int32_t outputs) {
        NEBRefPtr<ScriptPrimitive> primitive(new ScriptPrimitive(inputs, outputs));
        return primitive;
    }
    // The primitive may be null; the tests for error results use such a connector.
    NEBRefPtr<NEBPrimitiveConnector> MakeConnector(neb::NEBPrimitive* primitive) {
        NEBRefPtr<NEBPrimitiveConnector> connector(new NEBPrimitiveConnector(m_pipeline, primitive));
        return connector;
    }

    // up -> middle -> sink, the middle's input in `mode`; every connector started, the middle's
    // threads running for a queued link.
    void BuildChain(int32_t mode, int32_t queueSize = 4) {
        // Assigning the members drops the fixture's references to an earlier chain. A test that
        // builds in a loop therefore calls StopChain at the end of each pass.
        up = MakePrimitive(1, 1);
        middle = MakePrimitive(1, 1);
        sink = MakePrimitive(1, 0);
        upC = MakeConnector(up);
        middleC = MakeConnector(middle);
        sinkC = MakeConnector(sink);
        ASSERT_EQ(neb::NEB_OK, upC->SetDownStreamConnector(0, middleC, 0));
        ASSERT_EQ(neb::NEB_OK, middleC->SetDownStreamConnector(0, sinkC, 0));
        ASSERT_EQ(neb::NEB_OK, middleC->SetInputThreadInfo(0, mode, queueSize));
        for (NEBPrimitiveConnector* connector : {upC.operator->(), middleC.operator->(), sinkC.operator->()})
            ASSERT_EQ(neb::NEB_OK, connector->Start());
        // On a synchronous link the primitive runs on the thread that calls in, so no thread is
        // started. The outer two connectors get none in either mode.
        if (mode == NEBPrimitiveConnector::THREAD_MODE_QUEUED) {
            ASSERT_EQ(neb::NEB_OK, middleC->RunThreads());
        }
    }

    // Works in three passes over the whole chain instead of finishing one connector at a time. By
    // the time the first WaitThreads is called, every connector has been told to stop, so no wait
    // begins while a neighbour is still playing.
    void StopChain() {
        for (NEBPrimitiveConnector* connector : {upC.operator->(), middleC.operator->(), sinkC.operator->()})
            connector->StopThreads();
        for (NEBPrimitiveConnector* connector : {upC.operator->(), middleC.operator->(), sinkC.operator->()})
            connector->Stop();
        for (NEBPrimitiveConnector* connector : {upC.operator->(), middleC.operator->(), sinkC.operator->()})
            connector->WaitThreads();
    }

    NEBRefPtr<FakePipeline> m_pipeline{new FakePipeline};
    NEBRefPtr<ScriptPrimitive> up, middle, sink;
    NEBRefPtr<NEBPrimitiveConnector> upC, middleC, sinkC;
};

const int32_t kSync = NEBPrimitiveConnector::THREAD_MODE_SYNC;
const int32_t kQueued = NEBPrimitiveConnector::THREAD_MODE_QUEUED;

// Runs each scripted result over both kinds of link, since the deliveries, states and callbacks
// must not depend on the thread that does the work. Only the value returned to the caller differs.
TEST_F(ConnectorTest, PrimitiveResultsOnSynchronousAndQueuedLinks) {
    const struct {
        const char* name;
        std::vector<NEB_ERROR> results;  // one per call; the last repeats
        bool produce;                    // each call fills output 0
        NEB_ERROR expected;              // ProcessSync's result (synchronous link)
        // Tells the two ways of being called again apart. After NEB_REPEAT the input counts as
        // used, so the calls see 7, -1, -1; after NEB_INPUT_FULL the same frame is offered again,
        // so they see 7, 7, 7.
        std::vector<int64_t> inputs;     // the frame each call saw, -1 none
        // Pins the order of delivery. With NEB_REPEAT each output reaches the sink before the next
        // call, giving 0, 1, 2. With NEB_INPUT_FULL the counts stay 0, 0, 0 because the outputs of
        // refused tries are dropped.
        std::vector<size_t> sinkSeen;    // deliveries the sink had when each call began
        // With NEB_INPUT_FULL twice and then NEB_OK, frames 100 and 101 are discarded and only 102
        // arrives. An end of stream is passed on even without an output, as a call with no frame
        // (-1) and the end flag set. A failure delivers nothing, although output 0 was filled.
        std::vector<Call> delivered;     // what the sink got
        int32_t state;
        // In these rows 0 comes before each call of the primitive, 1 after its result and 2 when
        // the cycle is over. Two repeats therefore give "0 1 0 1 0 1 2", while refused tries add a
        // 0 without a 1. A failure stops after 1.
        const char* callbacks;
        const wchar_t* trace;
    } cases[] = {
        {"ok", {neb::NEB_OK}, true, neb::NEB_OK, {7}, {0}, {{0, 100, false}},
         neb::NEB_PIPELINE_STATE_PLAYING, "0 1 2", nullptr},
        {"ok without output", {neb::NEB_OK}, false, neb::NEB_OK, {7}, {0}, {},
         neb::NEB_PIPELINE_STATE_PLAYING, "0 1 2", nullptr},
        {"repeat", {neb::NEB_REPEAT, neb::NEB_REPEAT, neb::NEB_OK}, true, neb::NEB_OK, {7, -1, -1},
         {0, 1, 2}, {{0, 100, false}, {0, 101, false}, {0, 102, false}},
         neb::NEB_PIPELINE_STATE_PLAYING, "0 1 0 1 0 1 2", nullptr},
        {"input full", {neb::NEB_INPUT_FULL, neb::NEB_INPUT_FULL, neb::NEB_OK}, true, neb::NEB_OK,
         {7, 7, 7}, {0, 0, 0}, {{0, 102, false}}, neb::NEB_PIPELINE_STATE_PLAYING, "0 0 0 1 2", nullptr},
        {"end of stream", {neb::NEB_EOF}, true, neb::NEB_EOF, {7}, {0}, {{0, 100, true}},
         neb::NEB_PIPELINE_STATE_EOF, "0 1 2", nullptr},
        {"end of stream without output", {neb::NEB_EOF}, false, neb::NEB_EOF, {7}, {0}, {{0, -1, true}},
         neb::NEB_PIPELINE_STATE_EOF, "0 1 2", nullptr},
        {"failure", {neb::NEB_OPENCL_FAILED}, true, neb::NEB_OPENCL_FAILED, {7}, {0}, {},
         neb::NEB_PIPELINE_STATE_PLAYING, "0 1", L"ProcessSync()- Process Failed"},
    };
    for (int32_t mode : {kSync, kQueued}) {
        for (const auto& row : cases) {
            SCOPED_TRACE(std::string(row.name) + (mode == kSync ? " sync" : " queued"));
            // Created anew for each row, so a failure text traced in one pass cannot satisfy a
            // later one.
            neb_test::TraceCapture trace;
            BuildChain(mode);
            std::vector<size_t> sinkSeen;
            size_t call = 0;
            middle->behaviour = [&](const Call&, NEBBuffer*, NEBBuffer** outputs) {
                sinkSeen.push_back(sink->CallCount());
                const NEB_ERROR result = row.results[std::min(call, row.results.size() - 1)];
                // Detach passes the frame's reference to the output array, so the lambda keeps
                // none. The frame number is 100 plus the call index, which lets the delivered list
                // show which call made each frame.
                if (row.produce) outputs[0] = MakeFrame(100 + static_cast<int64_t>(call)).Detach();
                ++call;
                return result;
            };
            NEBRefPtr<RecordingCallback> callback(new RecordingCallback);
            for (int32_t kind : {0, 1, 2}) middleC->AddCallback(kind, callback);
            // The pipeline is shared by all passes and keeps counting, so the check below uses the
            // difference. Taking the count after BuildChain also leaves out changes reported while
            // starting.
            const int changesBefore = m_pipeline->stateChanges;

            const NEB_ERROR result = middleC->Process(0, MakeFrame(7), false);
            if (mode == kSync) {
                EXPECT_EQ(row.expected, result);
            } else {
                // A queued link accepts the frame and returns at once. The primitive's own result,
                // even a failure, shows only in the state, the callbacks and the trace.
                EXPECT_EQ(neb::NEB_OK, result);
                // The cycle has ended once the kind-2 callback ran, or the last call returned.
                // The thread is joined before the check: the middle's behaviour writes to this
                // loop's locals.
                const bool ended = neb_test::WaitFor([&] {
                    return callback->Kinds() == row.callbacks;
                });
                middleC->StopThreads();
                middleC->WaitThreads();
                ASSERT_TRUE(ended) << "callbacks so far: " << callback->Kinds();
            }
            std::vector<int64_t> inputs;
            for (const Call& c : middle->Calls()) inputs.push_back(c.input);
            EXPECT_EQ(row.inputs, inputs);
            EXPECT_EQ(row.sinkSeen, sinkSeen);
            const std::vector<Call> delivered = sink->Calls();
            // Stops the test on a size mismatch, because the loop below indexes both vectors with
            // the same k.
            ASSERT_EQ(row.delivered.size(), delivered.size());
            for (size_t k = 0; k < delivered.size(); ++k) {
                EXPECT_EQ(row.delivered[k].input, delivered[k].input);
                EXPECT_EQ(row.delivered[k].endOfStream, delivered[k].endOfStream);
            }
            EXPECT_EQ(row.state, middleC->GetState());
            // The pipeline is told once when the connector reaches the end of the stream and not
            // at all for the other results, including a failure.
            EXPECT_EQ(row.state == neb::NEB_PIPELINE_STATE_EOF ? 1 : 0,
                      m_pipeline->stateChanges - changesBefore);
            EXPECT_EQ(row.callbacks, callback->Kinds());
            if (row.trace) {
                EXPECT_TRUE(neb_test::Traced(trace, L"NEBPrimitiveConnector", row.trace));
            }

            if (row.state == neb::NEB_PIPELINE_STATE_EOF) {
                // After end of stream every call returns at once.
                const size_t calls = middle->CallCount();
                // Calls ProcessSync directly in both modes, which gets the result back even for
                // the queued link, whose threads have been joined by now.
                EXPECT_EQ(neb::NEB_EOF, middleC->ProcessSync(0, MakeFrame(8), false));
                EXPECT_EQ(calls, middle->CallCount());
            }
            StopChain();
        }
    }
}

// Calls act before the cycle of a given number (from 1) begins.
class BeforeCycleCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    // The count of cycles is kept without a lock, so this suits synchronous links, where the
    // callbacks run on the thread that calls ProcessSync.
    BeforeCycleCallback(int cycle, std::function<void()> act) : m_cycle(cycle), m_act(std::move(act)) {}
    void OnCallback(int32_t kind) override {
        // The kind is tested first, so other kinds do not advance the count. Equality makes the
        // action run once: with a cycle of 3 it runs after two tries and before the third, and not
        // again on a fourth.
        if (kind == neb::NEBCallback::BEFORE_PROCESS && ++m_seen == m_cycle) m_act();
    }

private:
    const int m_cycle;
    std::function<void()> m_act;
    int m_seen = 0;
};

// The connector is stopped while its primitive answers that its input is full, during the pause
// between two tries or just before the next try begins: the retries end with the end of stream
// either way, and deliver nothing.
TEST_F(ConnectorTest, StopDuringInputFullRetriesEndsWithoutDeliveryOrEndOfStream) {
    for (bool beforeTheTry : {false, true}) {
        SCOPED_TRACE(beforeTheTry ? "stopped before the next try" : "stopped during the pause");
        BuildChain(kSync);
        // Every try fills the output and then refuses the input. A connector that delivered
        // outputs of refused tries, or of the try cut off by the stop, would show up as a call on
        // the sink.
        middle->behaviour = [](const Call&, NEBBuffer*, NEBBuffer** outputs) {
            outputs[0] = MakeFrame(1).Detach();
            return neb::NEB_INPUT_FULL;
        };
        std::thread stopper;
        if (beforeTheTry) {
            // The stop comes from inside the callback, on the very thread that is retrying. Stop
            // must therefore not wait for the running ProcessSync call to finish.
            middleC->AddCallback(neb::NEBCallback::BEFORE_PROCESS,
                                 NEBRefPtr<neb::NEBCallback>(new BeforeCycleCallback(3, [&] { middleC->Stop(); })));
        } else {
            stopper = std::thread([&] {
                // Waits for three calls so that the stop falls among the retries and not before
                // the first try.
                neb_test::WaitFor([&] { return middle->CallCount() >= 3; });
                middleC->Stop();
            });
        }
        EXPECT_EQ(neb::NEB_EOF, middleC->ProcessSync(0, MakeFrame(7), false));
        // The stopper reads middle and middleC through captured references, so it has to finish
        // before the next pass replaces them.
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(0u, sink->CallCount());
        // The caller gets NEB_EOF, but the state stays STOPPED. An interrupted run is thus not
        // mistaken for a stream that reached its end.
        EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, middleC->GetState());
        StopChain();
    }
}

// A host thread hands the first connector an end of stream, which it passes on, synchronously, to
// the middle one. Before the middle one's primitive is called, every connector is stopped and
// started again (the middle one had already read its state): the end belongs to the run that is
// gone there too, so it reaches neither the middle primitive nor the sink, and the new run's
// connectors stay playing.
TEST_F(ConnectorTest, EndOfAFormerRunReachesNoConnectorPastTheFirst) {
    BuildChain(kSync);
    // Answers NEB_EOF to an end and copies frames through otherwise. If the old end got through to
    // the middle primitive or the sink, its connector would leave the playing state and the checks
    // below would fail.
    auto endOnEnd = [](const Call& call, NEBBuffer* input, NEBBuffer** outputs) {
        return call.endOfStream ? neb::NEB_EOF : ScriptPrimitive::PassThrough(call, input, outputs);
    };
    up->behaviour = endOnEnd;
    middle->behaviour = endOnEnd;
    sink->behaviour = endOnEnd;
    const std::vector<NEBPrimitiveConnector*> chain = {upC, middleC, sinkC};
    // Acts on the first cycle of the middle connector, when the end is already on its way but the
    // primitive has not been called. All connectors are stopped before any is started, so no two
    // of them are in different runs when the new one begins.
    middleC->AddCallback(neb::NEBCallback::BEFORE_PROCESS, NEBRefPtr<neb::NEBCallback>(new BeforeCycleCallback(1, [&] {
                             for (NEBPrimitiveConnector* connector : chain) connector->Stop();
                             for (NEBPrimitiveConnector* connector : chain) connector->Start();
                         })));
    // The result is left unchecked; the test is about what reaches the connectors further down.
    upC->ProcessSync(0, nullptr, true);
    EXPECT_EQ(0u, middle->CallCount());
    EXPECT_EQ(0u, sink->CallCount());
    for (NEBPrimitiveConnector* connector : {middleC.operator->(), sinkC.operator->()})
        EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, connector->GetState());
    // A frame of the new run flows to the sink.
    EXPECT_EQ(neb::NEB_OK, upC->ProcessSync(0, MakeFrame(3), false));
    ASSERT_EQ(1u, sink->CallCount());
    EXPECT_EQ(3, sink->Calls()[0].input);
    StopChain();
}

TEST_F(ConnectorTest, OutputDurationsComeFromTheVideoSlotFrameRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int kind;
        double rate;
        int64_t preset;
        int64_t expected;
    } cases[] = {
        {ScriptPrimitive::VIDEO, 25.0, 0, 400000},
        {ScriptPrimitive::VIDEO, 30.0, 0, 333333},
        {ScriptPrimitive::VIDEO, 29.97, 0, 333667},
        {ScriptPrimitive::VIDEO, 25.0, 1234, 1234},
        {ScriptPrimitive::DATA, 25.0, 0, 0},
        {ScriptPrimitive::NONE, 25.0, 0, 0},
        {ScriptPrimitive::VIDEO, 0.0, 0, 0},
        {ScriptPrimitive::VIDEO, -25.0, 0, 0},
        {ScriptPrimitive::VIDEO, nan, 0, 0},
        {ScriptPrimitive::VIDEO, inf, 0, 0},
        {ScriptPrimitive::VIDEO, 1e-300, 0, 0},
    };
    BuildChain(kSync);
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.kind) + " " + std::to_string(row.rate));
        // Kind and rate change after the chain has been linked and started. The expected values
        // hold only if the connector looks at the slot while processing and does not rely on what
        // it saw when linking.
        middle->outputKind = row.kind;
        middle->frameRate = row.rate;
        NEBRefPtr<NEBBuffer> produced;
        middle->behaviour = [&](const Call&, NEBBuffer*, NEBBuffer** outputs) {
            produced = MakeFrame(1);
            produced->SetDuration(row.preset);
            outputs[0] = produced;
            // The raw pointer put in the outputs carries no reference of its own, so one is added
            // for the connector to take over. The test keeps its own in produced and can still
            // read the duration after the sink is done with the frame.
            produced->Acquire();
            return neb::NEB_OK;
        };
        ASSERT_EQ(neb::NEB_OK, middleC->ProcessSync(0, MakeFrame(7), false));
        ASSERT_TRUE(produced);
        EXPECT_EQ(row.expected, produced->GetDuration());
    }
    StopChain();
}

// Properties of the input fill gaps in an output but do not overwrite: "kept" stays 5 although the
// input says 1, and the missing "added" arrives as 2. The second cycle has no input frame any
// more, so its output keeps just what the primitive set.
TEST_F(ConnectorTest, InputPropertiesAreAddedToOutputsOfTheFirstCycleOnly) {
    BuildChain(kSync);
    std::vector<NEBRefPtr<NEBBuffer>> produced;
    middle->behaviour = [&](const Call&, NEBBuffer*, NEBBuffer** outputs) {
        NEBRefPtr<NEBBuffer> frame = MakeFrame(static_cast<int64_t>(produced.size()));
        NEBRefPtr<neb::NEBPropertyStorage>(frame)->SetProperty(L"kept", int32_t(5));
        produced.push_back(frame);
        outputs[0] = frame;
        frame->Acquire();
        // The frame has been stored by now, so the size is 1 on the first call, which asks for a
        // repeat, and 2 on the second, which ends the cycle.
        return produced.size() < 2 ? neb::NEB_REPEAT : neb::NEB_OK;
    };
    NEBRefPtr<NEBBuffer> input = MakeFrame(7);
    NEBRefPtr<neb::NEBPropertyStorage> inputProperties(input);
    inputProperties->SetProperty(L"kept", int32_t(1));
    inputProperties->SetProperty(L"added", int32_t(2));
    ASSERT_EQ(neb::NEB_OK, middleC->ProcessSync(0, input, false));
    ASSERT_EQ(2u, produced.size());

    NEBRefPtr<neb::NEBPropertyStorage> first(produced[0]);
    int32_t value = 0;
    EXPECT_EQ(neb::NEB_OK, first->GetProperty(L"kept", &value));
    EXPECT_EQ(5, value);
    EXPECT_EQ(neb::NEB_OK, first->GetProperty(L"added", &value));
    EXPECT_EQ(2, value);
    NEBRefPtr<neb::NEBPropertyStorage> second(produced[1]);
    // The single property is "kept", set by the behaviour itself.
    EXPECT_EQ(1, second->GetPropertyCount());
    EXPECT_FALSE(second->HasProperty(L"added"));
    StopChain();
}

// Linking succeeds whichever negotiation step fails. The failure code is stored with the link and
// read back through GetDownstreamConnector, so a caller that looks only at the result of
// SetDownStreamConnector does not learn of it.
TEST_F(ConnectorTest, FailedNegotiationStillLinksAndKeepsItsCode) {
    const struct {
        const char* step;
        // A pointer to the member that holds the scripted failure, so one loop can set a different
        // one per row. Input steps are failed on the downstream primitive and output steps on the
        // upstream one.
        NEB_ERROR ScriptPrimitive::*field;
        bool onDownstream;
    } cases[] = {
        {"none", nullptr, false},
        {"input description", &ScriptPrimitive::failGetInputDescription, true},
        {"connect output", &ScriptPrimitive::failConnectOutput, false},
        {"output description", &ScriptPrimitive::failGetOutputDescription, false},
        {"connect input", &ScriptPrimitive::failConnectInput, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.step);
        NEBRefPtr<ScriptPrimitive> a = MakePrimitive(0, 1), b = MakePrimitive(1, 1);
        // The row without a failure has a null member pointer, which must not be applied to an
        // object.
        if (row.field) (row.onDownstream ? b : a)->*row.field = neb::NEB_FORMAT_NOT_SUPPORTED;
        NEBRefPtr<NEBPrimitiveConnector> ac = MakeConnector(a), bc = MakeConnector(b);
        EXPECT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, bc, 0));

        NEBRefPtr<NEBPrimitiveConnector> linked;
        // Slot and code start with values the call is not expected to return, so an output
        // parameter left unwritten fails the checks.
        int32_t inputSlot = -1;
        NEB_ERROR code = neb::NEB_FAIL;
        ASSERT_EQ(neb::NEB_OK, ac->GetDownstreamConnector(0, &linked, &inputSlot, &code));
        EXPECT_EQ(bc.operator->(), linked.operator->());
        EXPECT_EQ(0, inputSlot);
        EXPECT_EQ(row.field ? neb::NEB_FORMAT_NOT_SUPPORTED : neb::NEB_OK, code);
        NEBRefPtr<NEBPrimitiveConnector> upstream;
        int32_t outputSlot = -1;
        EXPECT_EQ(neb::NEB_OK, bc->GetUpstreamConnector(0, &upstream, &outputSlot));
        EXPECT_EQ(ac.operator->(), upstream.operator->());
        EXPECT_EQ(0, outputSlot);
        // The downstream input is reset first, whatever follows.
        ASSERT_FALSE(b->ConnectInputOffers().empty());
        EXPECT_EQ(0, b->ConnectInputOffers()[0]);
    }
}

TEST_F(ConnectorTest, UnlinkingAndRelinkingAnOutput) {
    NEBRefPtr<ScriptPrimitive> a = MakePrimitive(0, 1), b = MakePrimitive(1, 1), c = MakePrimitive(1, 1);
    NEBRefPtr<NEBPrimitiveConnector> ac = MakeConnector(a), bc = MakeConnector(b), cc = MakeConnector(c);
    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, bc, 0));
    ASSERT_EQ(neb::NEB_OK, bc->SetInputThreadInfo(0, kQueued, 3));

    // The same link again renegotiates and keeps the input's record.
    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, bc, 0));
    // Mode and size were set between the two identical link calls, so a relink that built a new
    // input record would lose them.
    EXPECT_EQ(kQueued, bc->GetInputThreadMode(0));
    EXPECT_EQ(3, bc->GetQueueSize(0));

    // Another downstream: the old one loses its upstream and its input is reset.
    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, cc, 0));
    NEBRefPtr<NEBPrimitiveConnector> upstream;
    // NEB_FAIL means that the slot exists but has no link. A slot out of range gives
    // NEB_INVALID_PARAM instead.
    EXPECT_EQ(neb::NEB_FAIL, bc->GetUpstreamConnector(0, &upstream, nullptr));
    EXPECT_EQ(0, b->ConnectInputOffers().back());
    EXPECT_EQ(neb::NEB_OK, cc->GetUpstreamConnector(0, &upstream, nullptr));

    // No downstream: unlinked, nothing to call on the missing side.
    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, nullptr, 0));
    NEBRefPtr<NEBPrimitiveConnector> linked;
    EXPECT_EQ(neb::NEB_FAIL, ac->GetDownstreamConnector(0, &linked, nullptr, nullptr));
    EXPECT_FALSE(linked);
    EXPECT_EQ(neb::NEB_FAIL, cc->GetUpstreamConnector(0, &upstream, nullptr));
    EXPECT_EQ(0, c->ConnectInputOffers().back());
    // Unlinking an output that has no link is accepted and changes nothing.
    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, nullptr, 0));

    // Each count is the test's own reference. The removed links hold none, and upstream, which
    // referred to the first connector for a while, has let go of it too.
    EXPECT_EQ(1, ac->GetRefCount());
    EXPECT_EQ(1, bc->GetRefCount());
    EXPECT_EQ(1, cc->GetRefCount());
}

TEST_F(ConnectorTest, CyclesAreRefusedAndDiamondsAccepted) {
    // A diamond: a feeds b and c from its two outputs, and both feed d, on inputs 0 and 1. The two
    // paths meet again without forming a loop.
    NEBRefPtr<ScriptPrimitive> a = MakePrimitive(1, 2), b = MakePrimitive(1, 1), c = MakePrimitive(1, 1),
                               d = MakePrimitive(2, 1);
    NEBRefPtr<NEBPrimitiveConnector> ac = MakeConnector(a), bc = MakeConnector(b), cc = MakeConnector(c),
                                     dc = MakeConnector(d);
    EXPECT_EQ(neb::NEB_INVALID_PARAM, ac->SetDownStreamConnector(0, ac, 0));

    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(0, bc, 0));
    ASSERT_EQ(neb::NEB_OK, ac->SetDownStreamConnector(1, cc, 0));
    ASSERT_EQ(neb::NEB_OK, bc->SetDownStreamConnector(0, dc, 0));
    ASSERT_EQ(neb::NEB_OK, cc->SetDownStreamConnector(0, dc, 1));
    // This link would close the loop a, b, d, a.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, dc->SetDownStreamConnector(0, ac, 0));
    // Here the output is already linked to d. The loop must be found before the old link is taken
    // down, otherwise the refusal would leave c without a downstream.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, cc->SetDownStreamConnector(0, ac, 0));
    NEBRefPtr<NEBPrimitiveConnector> linked;
    EXPECT_EQ(neb::NEB_FAIL, dc->GetDownstreamConnector(0, &linked, nullptr, nullptr));
    // The refused relink left the existing link alone.
    int32_t inputSlot = -1;
    EXPECT_EQ(neb::NEB_OK, cc->GetDownstreamConnector(0, &linked, &inputSlot, nullptr));
    EXPECT_EQ(dc.operator->(), linked.operator->());
    EXPECT_EQ(1, inputSlot);
    NEBRefPtr<NEBPrimitiveConnector> upstream;
    EXPECT_EQ(neb::NEB_OK, dc->GetUpstreamConnector(1, &upstream, nullptr));
    EXPECT_EQ(cc.operator->(), upstream.operator->());

    // The search ignores direction and goes through neighbours: d finds a upstream, and b finds c
    // although they are joined only through a or d. A connector is also connected to itself.
    EXPECT_TRUE(dc->IsConnectedTo(ac));
    EXPECT_TRUE(ac->IsConnectedTo(dc));
    EXPECT_TRUE(bc->IsConnectedTo(cc));
    EXPECT_TRUE(ac->IsConnectedTo(ac));
    NEBRefPtr<NEBPrimitiveConnector> alone = MakeConnector(MakePrimitive(1, 1));
    EXPECT_FALSE(ac->IsConnectedTo(alone));

    // Flush reaches every primitive below once per path; clearing reaches every queue below.
    EXPECT_EQ(neb::NEB_OK, ac->Flush(-1, 0, 0));
    EXPECT_EQ(1, a->flushCount);
    EXPECT_EQ(1, b->flushCount);
    EXPECT_EQ(1, c->flushCount);
    EXPECT_EQ(2, d->flushCount);
    EXPECT_EQ(neb::NEB_OK, ac->ClearInputQueue(-1));
}

TEST_F(ConnectorTest, QueuedInputOfSizeZeroDropsFrames) {
    BuildChain(kQueued, 0);
    // Counted after the chain is built. The temporary frame is gone when the Process statement
    // ends, so an equal count means that the queue kept no reference to it.
    const int64_t live = neb_test::LiveBuffers();
    EXPECT_EQ(neb::NEB_OK, middleC->Process(0, MakeFrame(1), false));
    EXPECT_EQ(live, neb_test::LiveBuffers());
    // The threads are joined before the calls are counted, so none can come in after the check.
    StopChain();
    EXPECT_EQ(0u, middle->CallCount());
}

TEST_F(ConnectorTest, EmptyStackRequestDropsSynchronousFrames) {
    BuildChain(kSync);
    // The request stays in force until the threads are locked and unlocked again. Until then a
    // frame is dropped but the caller still gets NEB_OK; afterwards frame 2 goes through.
    middleC->RequestEmptyStack();
    EXPECT_EQ(neb::NEB_OK, middleC->Process(0, MakeFrame(1), false));
    EXPECT_EQ(0u, middle->CallCount());
    middleC->LockThreads();
    middleC->UnlockThreads();
    EXPECT_EQ(neb::NEB_OK, middleC->Process(0, MakeFrame(2), false));
    EXPECT_EQ(1u, middle->CallCount());
    StopChain();
}

// Provokes each message first and searches the captured traces afterwards, so the order of the
// list need not match that of the calls. For a one-input primitive, slot 0 exists but is not
// connected, while slot 1 does not exist; both report a queue size of 0.
TEST_F(ConnectorTest, ResultTexts) {
    neb_test::TraceCapture trace;
    BuildChain(kSync);
    EXPECT_EQ(neb::NEB_INVALID_PARAM, middleC->Process(5, MakeFrame(1), false));
    EXPECT_EQ(neb::NEB_WRONG_STATE, middleC->Start());
    NEBRefPtr<NEBPrimitiveConnector> unlinked = MakeConnector(MakePrimitive(1, 1));
    EXPECT_EQ(0, unlinked->GetQueueSize(0));
    EXPECT_EQ(0, unlinked->GetQueueSize(1));
    NEBRefPtr<NEBPrimitiveConnector> empty = MakeConnector(nullptr);
    EXPECT_EQ(neb::NEB_NOT_INITIALIZED, empty->Start());
    for (const wchar_t* text :
         {L"Process() - input slot 5 not found", L"Start() - wrong state",
          L"GetQueueSize() - input slot 0 is not connected ", L"GetQueueSize() - input slot 1 is not found",
          L"Start() - Primitve not Initialized"}) {
        SCOPED_TRACE(std::wstring(text).size());
        EXPECT_TRUE(neb_test::Traced(trace, L"NEBPrimitiveConnector", text));
    }
    StopChain();
}

TEST_F(ConnectorTest, StartFailureKeepsTheConnectorStopped) {
    NEBRefPtr<ScriptPrimitive> a = MakePrimitive(1, 1);
    // Start passes on the code of the primitive's initialisation unchanged. The connector stays
    // stopped and the pipeline hears of no state change.
    a->initResult = neb::NEB_KERNELS_CREATE_FAILED;
    NEBRefPtr<NEBPrimitiveConnector> ac = MakeConnector(a);
    EXPECT_EQ(neb::NEB_KERNELS_CREATE_FAILED, ac->Start());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, ac->GetState());
    EXPECT_EQ(0, m_pipeline->stateChanges);
}

TEST_F(ConnectorTest, BadInputGivesResultsWithoutCrashing) {
    NEBRefPtr<NEBPrimitiveConnector> empty = MakeConnector(nullptr);
    NEBRefPtr<ScriptPrimitive> a = MakePrimitive(1, 1);
    NEBRefPtr<NEBPrimitiveConnector> ac = MakeConnector(a), other = MakeConnector(MakePrimitive(1, 1));
    NEBRefPtr<NEBPrimitiveConnector> out;
    neb::NEBPrimitive* primitive = nullptr;
    // The calls run while the array is being initialised, in the order of the rows, and the loop
    // only compares their stored results. Rows share the connectors and output pointers, so each
    // call sees what those above it left behind. With no primitive, Process reports a bad
    // parameter because there is no input slot 0, where ProcessSync reports that nothing is
    // initialised.
    const struct {
        const char* call;
        NEB_ERROR result;
        NEB_ERROR expected;
    } cases[] = {
        {"Start", empty->Start(), neb::NEB_NOT_INITIALIZED},
        {"Stop", empty->Stop(), neb::NEB_NOT_INITIALIZED},
        {"RunThreads", empty->RunThreads(), neb::NEB_NOT_INITIALIZED},
        {"StopThreads", empty->StopThreads(), neb::NEB_NOT_INITIALIZED},
        {"WaitThreads", empty->WaitThreads(), neb::NEB_NOT_INITIALIZED},
        {"Terminate", empty->Terminate(), neb::NEB_NOT_INITIALIZED},
        {"ProcessSync", empty->ProcessSync(0, nullptr, false), neb::NEB_NOT_INITIALIZED},
        {"Process", empty->Process(0, nullptr, false), neb::NEB_INVALID_PARAM},
        {"link from empty", empty->SetDownStreamConnector(0, ac, 0), neb::NEB_NOT_INITIALIZED},
        {"record on empty", empty->SetUpstreamConnector(0, ac, 0), neb::NEB_NOT_INITIALIZED},
        {"GetPrimitive of empty", empty->GetPrimitive(&primitive), neb::NEB_FAIL},
        {"GetPrimitive to null", ac->GetPrimitive(nullptr), neb::NEB_INVALID_POINTER},
        {"Flush of empty", empty->Flush(-1, 0, 0), neb::NEB_NOT_INITIALIZED},
        {"UpdateOutputSlots of empty", empty->UpdateOutputSlots(), neb::NEB_NOT_INITIALIZED},
        {"output slot past the end", ac->SetDownStreamConnector(1, other, 0), neb::NEB_INVALID_PARAM},
        {"negative output slot", ac->SetDownStreamConnector(-1, other, 0), neb::NEB_INVALID_PARAM},
        {"downstream input past the end", ac->SetDownStreamConnector(0, other, 3), neb::NEB_INVALID_PARAM},
        {"negative input slot", ac->SetUpstreamConnector(-1, other, 0), neb::NEB_INVALID_PARAM},
        {"input slot past the end", ac->SetUpstreamConnector(1, other, 0), neb::NEB_INVALID_PARAM},
        {"GetDownstreamConnector past the end", ac->GetDownstreamConnector(4, &out, nullptr, nullptr),
         neb::NEB_INVALID_PARAM},
        {"GetDownstreamConnector to null", ac->GetDownstreamConnector(0, nullptr, nullptr, nullptr),
         neb::NEB_INVALID_POINTER},
        {"GetUpstreamConnector past the end", ac->GetUpstreamConnector(4, &out, nullptr), neb::NEB_INVALID_PARAM},
        {"GetUpstreamConnector to null", ac->GetUpstreamConnector(0, nullptr, nullptr), neb::NEB_INVALID_POINTER},
        {"Flush past the end", ac->Flush(3, 0, 0), neb::NEB_INVALID_PARAM},
        {"ClearInputQueue past the end", ac->ClearInputQueue(3), neb::NEB_INVALID_PARAM},
        {"Process past the end", ac->Process(3, nullptr, false), neb::NEB_INVALID_PARAM},
        {"null callback", ac->AddCallback(0, nullptr), neb::NEB_INVALID_POINTER},
        {"absent callback", ac->RemoveCallback(0, nullptr), neb::NEB_NOT_FOUND},
        {"callback of another kind", ac->RemoveCallback(3, nullptr), neb::NEB_NOT_FOUND},
        {"thread info past the records", ac->SetInputThreadInfo(2, kQueued, 1), neb::NEB_OK},
        {"thread info on a source", MakeConnector(MakePrimitive(0, 1))->SetInputThreadInfo(0, kQueued, 1),
         neb::NEB_NOT_SUPPORTED_ON_PLATFORM},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.expected, row.result);
    }
    EXPECT_EQ(nullptr, primitive);
    EXPECT_FALSE(ac->IsConnectedTo(nullptr));
    EXPECT_EQ(0, empty->GetQueueSize(0));
    // The refused links and queries left no reference behind on either connector.
    EXPECT_EQ(1, ac->GetRefCount());
    EXPECT_EQ(1, other->GetRefCount());
}

// A primitive without inputs still gets one input record, in queued mode, whose thread calls it
// until it answers NEB_EOF. The last connector has no thread of its own and runs on that one.
TEST_F(ConnectorTest, SourceGetsOneRecordAndRunsToEndOfStream) {
    NEBRefPtr<ScriptPrimitive> source = MakePrimitive(0, 1), last = MakePrimitive(1, 0);
    NEBRefPtr<NEBPrimitiveConnector> sourceC = MakeConnector(source), lastC = MakeConnector(last);
    ASSERT_EQ(neb::NEB_OK, sourceC->SetDownStreamConnector(0, lastC, 0));
    std::atomic<int64_t> next{0};
    source->behaviour = [&](const Call&, NEBBuffer*, NEBBuffer** outputs) {
        // Frames 0 to 49 come first, then an end without a frame. The last primitive therefore
        // gets 50 + 1 = 51 calls.
        if (next == 50) return neb::NEB_EOF;
        outputs[0] = MakeFrame(next++).Detach();
        return neb::NEB_OK;
    };
    // The source's thread reads `next`: it must be gone before `next` is.
    neb_test::StopOnExit stopping({sourceC});
    last->behaviour = [](const Call& call, NEBBuffer*, NEBBuffer**) {
        return call.endOfStream ? neb::NEB_EOF : neb::NEB_OK;
    };
    EXPECT_EQ(kQueued, sourceC->GetInputThreadMode(0));
    // Both connectors are started before the source's thread runs, so its first frame meets a
    // connector that is already playing.
    ASSERT_EQ(neb::NEB_OK, lastC->Start());
    ASSERT_EQ(neb::NEB_OK, sourceC->Start());
    ASSERT_EQ(neb::NEB_OK, sourceC->RunThreads());
    // Running the threads twice is allowed and must not add a second one, which could mix up the
    // frame order checked below.
    ASSERT_EQ(neb::NEB_OK, sourceC->RunThreads());
    EXPECT_EQ(1, sourceC->GetUpstreamCount());
    // The number of calls is checked right after this, so the source's state may turn to the end
    // only once the end has been delivered downstream.
    ASSERT_TRUE(neb_test::WaitFor([&] { return sourceC->GetState() == neb::NEB_PIPELINE_STATE_EOF; }));

    const std::vector<Call> calls = last->Calls();
    ASSERT_EQ(51u, calls.size());
    for (size_t k = 0; k < 50; ++k) EXPECT_EQ(static_cast<int64_t>(k), calls[k].input);
    EXPECT_TRUE(calls[50].endOfStream);
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_EOF, lastC->GetState());
    // A source is called with slot -1, as there is no input the call could belong to.
    for (const Call& call : source->Calls()) EXPECT_EQ(-1, call.inputSlot);

    sourceC->StopThreads();
    sourceC->Stop();
    sourceC->WaitThreads();
    // The record belongs to the connector and not to the run, so stopping does not remove it.
    EXPECT_EQ(1, sourceC->GetUpstreamCount());
}

TEST_F(ConnectorTest, CallbacksAreAddedAndRemovedPerKind) {
    NEBRefPtr<ScriptPrimitive> a = MakePrimitive(1, 1);
    NEBRefPtr<NEBPrimitiveConnector> ac = MakeConnector(a);
    NEBRefPtr<RecordingCallback> first(new RecordingCallback), second(new RecordingCallback);
    EXPECT_EQ(neb::NEB_OK, ac->AddCallback(0, first));
    EXPECT_EQ(neb::NEB_OK, ac->AddCallback(0, second));
    EXPECT_EQ(neb::NEB_OK, ac->AddCallback(7, first));  // an unknown kind adds nothing
    // One reference is the test's and one is for kind 0. The call with kind 7 returned NEB_OK but
    // took none.
    EXPECT_EQ(2, first->GetRefCount());
    // The object is registered, but under kind 0; removal looks only in the list of the given
    // kind.
    EXPECT_EQ(neb::NEB_NOT_FOUND, ac->RemoveCallback(1, first));
    EXPECT_EQ(neb::NEB_OK, ac->RemoveCallback(0, first));
    EXPECT_EQ(neb::NEB_NOT_FOUND, ac->RemoveCallback(0, first));
    EXPECT_EQ(1, first->GetRefCount());
    // Invokes the callbacks directly, without a frame. The second object is registered for kind 0
    // alone and so records a single "0", while the removed first one stays empty.
    ac->CallBeforeProcess();
    ac->CallAfterProcess();
    EXPECT_EQ("", first->Kinds());
    EXPECT_EQ("0", second->Kinds());
}

}  // namespace
