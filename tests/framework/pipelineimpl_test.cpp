// The pipeline's building side: creation, adding and removing, linking, link queries, thread
// settings, controllers, media sources and the end time.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include "pipeline_test_objects.h"

namespace {

using coretest::TraceCapture;
using neb::NEBPrimitive;
using neb::NEBRefPtr;
using pipetest::TestPrimitive;
using pipetest::TestSource;

// Drives one pipeline at a time from the test's own thread and judges it by result codes, by the
// trace lines it writes and by what later queries return. Fixture tests start with a new, empty
// pipeline and three primitives that belong to no pipeline until a test adds or links them. Where
// a message matters, a trace capture is set up before the call under test, and the captured lines
// are then searched for the pipeline's scope and the exact text. Playing is used mainly to make
// visible what building left behind, such as which primitives were started or which controllers
// are still listed.
bool TracedMessage(const TraceCapture& trace, const wchar_t* message) {
    for (const TraceCapture::Line& line : trace.traces) {
        if (line.scope == L"NEBPipelineImpl" && line.message == message) return true;
    }
    return false;
}

class PipelineBuildTest : public ::testing::Test {
protected:
    // Declared before the primitives and so destroyed after them: the fixture's own references to
    // the primitives go first, and those that were added live on until the pipeline lets go of
    // them.
    NEBRefPtr<neb::NEBPipelineImpl> m_pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestPrimitive> m_a = new TestPrimitive(L"A", 0, 1);
    NEBRefPtr<TestPrimitive> m_b = new TestPrimitive(L"B", 1, 1);
    NEBRefPtr<TestPrimitive> m_c = new TestPrimitive(L"C", 1, 0);

    // The local reference ends on return, so the raw pointer is good only while the primitive
    // stays in the pipeline. A bad index records a failure but does not stop the calling test.
    NEBPrimitive* PrimitiveAt(uint32_t index) {
        NEBRefPtr<NEBPrimitive> primitive;
        EXPECT_EQ(neb::NEB_OK, m_pipeline->GetPrimitive(index, &primitive));
        return primitive;  // still held by the pipeline
    }
    // Links A to B to C with thread mode 0, which also adds them at indexes 0, 1 and 2. A failed
    // assertion leaves only this helper; the calling test goes on.
    void Chain() {
        ASSERT_EQ(neb::NEB_OK, m_pipeline->Connect(0, 1, m_a, 0, m_b, 0));
        ASSERT_EQ(neb::NEB_OK, m_pipeline->Connect(0, 1, m_b, 0, m_c, 0));
    }
};

TEST(PipelineCreateTest, NullOutPointerIsRefused) {
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, neb::NEBCreatePipeline(nullptr));
    EXPECT_TRUE(TracedMessage(trace, L"NEBCreatePipeline() - Invalid Param"));
}

TEST(PipelineCreateTest, NewPipelineIsStoppedWithItsOwnController) {
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    ASSERT_TRUE(pipeline);
    // The caller's reference is the only one. If the pipeline's own controller held a counted
    // reference back, the count would be higher and letting go here would not delete the pipeline.
    EXPECT_EQ(1, pipeline->GetRefCount());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
    EXPECT_EQ(0, pipeline->GetPrimitiveCount());
    EXPECT_TRUE(pipeline->GetResources());
    NEBRefPtr<neb::NEBPlaybackController> own = pipeline->GetPlaybackController();
    ASSERT_TRUE(own);
    // The own controller is in the list: it follows the pipeline's state.
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, own->GetState());
    int64_t time = 0;
    // A made-up non-null value, only compared and not followed: finding null afterwards proves
    // that GetEndTime wrote the pointer. In the same way the time starts at 0 and must become -1,
    // the answer when no end time is set.
    neb::NEBMediaSource* reference = reinterpret_cast<neb::NEBMediaSource*>(1);
    pipeline->GetEndTime(&time, &reference);
    EXPECT_EQ(-1, time);
    EXPECT_EQ(nullptr, reference);
    NEBRefPtr<neb::NEBPropertyStorage> storage(static_cast<neb::NEBPipeline*>(pipeline));
    EXPECT_TRUE(storage);
}

TEST_F(PipelineBuildTest, AddRefusesNullAndDuplicates) {
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->Add(nullptr));
    EXPECT_TRUE(TracedMessage(trace, L"Add() - Invalid Param"));
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Add(m_a));
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->Add(m_a));
    EXPECT_EQ(1, m_pipeline->GetPrimitiveCount());
    // With one primitive at index 0, index 1 equals the count and is the first one out of range.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->GetPrimitive(1, nullptr));
}

TEST_F(PipelineBuildTest, ConnectAddsMissingPrimitivesUpstreamFirst) {
    // Neither primitive was added before. The order matters to callers that go by index: the
    // upstream one gets 0 and the downstream one gets 1.
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Connect(0, 1, m_a, 0, m_b, 0));
    EXPECT_EQ(2, m_pipeline->GetPrimitiveCount());
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_a), PrimitiveAt(0));
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_b), PrimitiveAt(1));
}

TEST_F(PipelineBuildTest, ConnectWithoutUpstreamCreatesOnlyTheDownstream) {
    // A null upstream is accepted, unlike a null downstream: the call then only brings in the
    // downstream primitive.
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Connect(1, 4, nullptr, 0, m_b, 0));
    EXPECT_EQ(1, m_pipeline->GetPrimitiveCount());
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_b), PrimitiveAt(0));
}

TEST_F(PipelineBuildTest, NullPrimitivesAreRefusedWhereTheyWouldBeCalled) {
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->Connect(0, 1, m_a, 0, nullptr, 0));
    EXPECT_TRUE(TracedMessage(trace, L"Connect() - Invalid Param"));
    // The valid upstream primitive was not added either: the call is refused before it changes
    // anything.
    EXPECT_EQ(0, m_pipeline->GetPrimitiveCount());
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->Disconnect(nullptr, 0));
    EXPECT_TRUE(TracedMessage(trace, L"Disconnect() - Invalid Param"));
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->Remove(nullptr));
    EXPECT_TRUE(TracedMessage(trace, L"Remove() - Invalid Param"));
}

// A primitive linked to itself is refused whether or not it was added first, and the pipeline
// stays as it was: no second connector, so a play starts and ends the primitive once at most.
TEST_F(PipelineBuildTest, SelfLinkIsRefusedWhateverTheOrder) {
    for (const bool addedFirst : {false, true}) {
        SCOPED_TRACE(addedFirst ? "added first" : "not added");
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        NEBRefPtr<TestPrimitive> primitive = new TestPrimitive(L"B", 1, 1);
        if (addedFirst) {
            ASSERT_EQ(neb::NEB_OK, pipeline->Add(primitive));
        }
        // 0 when not added, 1 when added. The same number is expected later for starts and ends: a
        // primitive outside the pipeline is not touched by Play, one inside is started and ended
        // exactly once.
        const int32_t count = pipeline->GetPrimitiveCount();
        // Made anew in each round, so that the message of the first round cannot satisfy the check
        // of the second.
        TraceCapture trace;
        EXPECT_EQ(neb::NEB_INVALID_PARAM, pipeline->Connect(0, 1, primitive, 0, primitive, 0));
        EXPECT_TRUE(TracedMessage(trace, L"Connect() - a primitive cannot feed itself"));
        EXPECT_EQ(count, pipeline->GetPrimitiveCount());
        NEBRefPtr<NEBPrimitive> linked;
        EXPECT_NE(neb::NEB_OK, pipeline->GetOutConnection(primitive, 0, &linked, nullptr, nullptr));
        EXPECT_NE(neb::NEB_OK, pipeline->GetInConnection(primitive, 0, &linked, nullptr, nullptr));
        ASSERT_EQ(neb::NEB_OK, pipeline->Play());
        ASSERT_EQ(neb::NEB_OK, pipeline->Stop());
        EXPECT_EQ(count, primitive->inits);
        EXPECT_EQ(count, primitive->terminates);
    }
}

TEST_F(PipelineBuildTest, OutAndInConnections) {
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Add(m_a));
    NEBRefPtr<NEBPrimitive> linked;
    int32_t slot = -1;
    neb::NEB_ERROR link = neb::NEB_OK;
    // Two different situations give the same code: A is in the pipeline but linked to nothing,
    // while B is not in the pipeline yet.
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->GetOutConnection(m_a, 0, &linked, &slot, &link));
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->GetInConnection(m_b, 0, &linked, &slot, &link));

    // The downstream primitive's complaint about its input does not make Connect fail. The link is
    // made, and the error is reported only through the last out parameter of the connection query.
    m_b->inputDescriptionResult = neb::NEB_FORMAT_NOT_SUPPORTED;
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Connect(0, 1, m_a, 0, m_b, 0));
    EXPECT_EQ(neb::NEB_OK, m_pipeline->GetOutConnection(m_a, 0, &linked, &slot, &link));
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_b), static_cast<NEBPrimitive*>(linked));
    EXPECT_EQ(0, slot);
    EXPECT_EQ(neb::NEB_FORMAT_NOT_SUPPORTED, link);

    EXPECT_EQ(neb::NEB_OK, m_pipeline->GetInConnection(m_b, 0, &linked, &slot, &link));
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_a), static_cast<NEBPrimitive*>(linked));
    EXPECT_EQ(0, slot);

    TraceCapture trace;
    // C was never added, so there is no connector to look up, and this cause has its own trace
    // line.
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->GetOutConnection(m_c, 0, &linked, &slot, &link));
    EXPECT_TRUE(TracedMessage(trace, L"GetOutConnection - GetConnectorForPrimitive Failed"));
}

TEST_F(PipelineBuildTest, ThreadInfo) {
    // The first two arguments are the thread mode and the queue size, read back below as 1 and 3.
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Connect(1, 3, m_a, 0, m_b, 0));
    int32_t mode = -1;
    int32_t size = -1;
    EXPECT_EQ(neb::NEB_OK, m_pipeline->GetThreadInfo(m_b, 0, &mode, &size));
    EXPECT_EQ(1, mode);
    EXPECT_EQ(3, size);
    EXPECT_EQ(neb::NEB_OK, m_pipeline->SetThreadInfo(m_b, 0, 0, 1));
    // A null out pointer is allowed for a value the caller does not want.
    EXPECT_EQ(neb::NEB_OK, m_pipeline->GetThreadInfo(m_b, 0, &mode, nullptr));
    EXPECT_EQ(0, mode);

    TraceCapture trace;
    NEBRefPtr<TestPrimitive> foreign = new TestPrimitive(L"P", 1, 0);
    // Null has a text of its own, as there is no name to print; a primitive from outside the
    // pipeline is named in the message. All four texts differ, so one capture can serve both
    // cases.
    const struct {
        NEBPrimitive* primitive;
        const wchar_t* getText;
        const wchar_t* setText;
    } cases[] = {
        {nullptr, L"GetThreadInfo() - Invalid Param pPrimitive=NULL",
         L"SetThreadInfo() - Invalid Param pPrimitive=NULL"},
        {foreign, L"GetThreadInfo() - Invalid Param : Primitive P not found",
         L"SetThreadInfo() - Invalid Param : Primitive P not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.getText);
        EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->GetThreadInfo(c.primitive, 0, &mode, &size));
        EXPECT_TRUE(TracedMessage(trace, c.getText));
        EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->SetThreadInfo(c.primitive, 0, 1, 1));
        EXPECT_TRUE(TracedMessage(trace, c.setText));
    }
}

TEST_F(PipelineBuildTest, RemovingTheMiddleUnlinksBothNeighbours) {
    Chain();
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Remove(m_b));
    EXPECT_EQ(2, m_pipeline->GetPrimitiveCount());
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_a), PrimitiveAt(0));
    // The indexes close up after a removal: C moves from 2 to 1.
    EXPECT_EQ(static_cast<NEBPrimitive*>(m_c), PrimitiveAt(1));
    NEBRefPtr<NEBPrimitive> linked;
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->GetOutConnection(m_a, 0, &linked, nullptr, nullptr));
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->GetInConnection(m_c, 0, &linked, nullptr, nullptr));
    // B is no longer in the pipeline, so removing it again is refused like any foreign primitive.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->Remove(m_b));
}

// A running primitive's connector may be inside Process or held at the pause gate.
TEST_F(PipelineBuildTest, RemoveOnlyWhileStopped) {
    Chain();
    // Pausing straight from stopped is enough to block removal; the pipeline need not have played.
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Pause());
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_WRONG_STATE, m_pipeline->Remove(m_b));
    EXPECT_TRUE(TracedMessage(trace, L"Remove() - wrong state"));
    EXPECT_EQ(3, m_pipeline->GetPrimitiveCount());
    m_pipeline->Stop();
    EXPECT_EQ(neb::NEB_OK, m_pipeline->Remove(m_b));
}

TEST_F(PipelineBuildTest, PositionAndDurationOverMediaSources) {
    EXPECT_EQ(-1, m_pipeline->GetDuration());
    EXPECT_EQ(0, m_pipeline->GetPosition(0));
    NEBRefPtr<TestSource> first = new TestSource(L"first", 5);
    NEBRefPtr<TestSource> second = new TestSource(L"second", 9);
    first->position = 40;
    second->position = 10;
    // B is no media source and sits at index 0, so the queries have to pass over it to reach the
    // two sources.
    m_pipeline->Add(m_b);
    m_pipeline->Add(first);
    m_pipeline->Add(second);
    // The answer is 5 frames: neither the longer source's 9 nor the sum of 14.
    EXPECT_EQ(5 * pipetest::kFrame25, m_pipeline->GetDuration());
    const struct {
        int32_t mode;
        int64_t position;
    } cases[] = {{1, 10}, {0, 40}, {5, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(c.position, m_pipeline->GetPosition(c.mode));
    }
}

TEST_F(PipelineBuildTest, PlaybackControllersAreKeptOnce) {
    EXPECT_EQ(neb::NEB_INVALID_POINTER, m_pipeline->AddPlaybackController(nullptr));
    NEBRefPtr<neb::NEBPlaybackControllerImpl> extra = new neb::NEBPlaybackControllerImpl(m_pipeline);
    EXPECT_EQ(neb::NEB_OK, m_pipeline->AddPlaybackController(extra));
    // Adding it again reports success but stores no second entry, so the single removal below is
    // enough.
    EXPECT_EQ(neb::NEB_OK, m_pipeline->AddPlaybackController(extra));
    EXPECT_EQ(neb::NEB_OK, m_pipeline->RemovePlaybackController(extra));
    // Play passes its state to the listed controllers. One still at NONE afterwards is therefore
    // not in the list.
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Play());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_NONE, extra->GetState()) << "one removal took it out";
    m_pipeline->Stop();
}

TEST_F(PipelineBuildTest, EndTimeIsGivenInTheReferenceSourcesTime) {
    NEBRefPtr<neb::NEBPlaybackController> own = m_pipeline->GetPlaybackController();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 5);
    source->startTime = 100;
    m_pipeline->SetEndTime(500, nullptr);
    EXPECT_EQ(0, own->GetEndTime()) << "without a reference nothing is applied";
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Add(source));
    m_pipeline->SetEndTime(500, source);
    // The controller counts from the source's start: 500 - 100 = 400. GetEndTime below still
    // returns the 500 that was set, not the converted value.
    EXPECT_EQ(400, own->GetEndTime());
    int64_t time = 0;
    neb::NEBMediaSource* reference = nullptr;
    m_pipeline->GetEndTime(&time, &reference);
    EXPECT_EQ(500, time);
    EXPECT_EQ(static_cast<neb::NEBMediaSource*>(source), reference);
    // A property change on the source applies the end time again.
    source->startTime = 200;
    // Changing the field tells nobody; the notification makes the pipeline work it out again from
    // the kept 500: 500 - 200 = 300.
    source->NotifyListeners(L"Start");
    EXPECT_EQ(300, own->GetEndTime());
    // Removing the reference source forgets it, so nothing calls a released source.
    ASSERT_EQ(neb::NEB_OK, m_pipeline->Remove(source));
    m_pipeline->GetEndTime(&time, &reference);
    EXPECT_EQ(nullptr, reference);
    // With a start of 0, a pipeline still listening would apply 500. The 300 that stays shows that
    // it is not, and that removal leaves the last applied end time in place.
    source->startTime = 0;
    source->NotifyListeners(L"Start");
    EXPECT_EQ(300, own->GetEndTime()) << "no longer listened to";
}

TEST_F(PipelineBuildTest, CallbacksNeedAConnector) {
    TraceCapture trace;
    // A was never added, so the lookup of its connector fails. The trace line shows that this, and
    // not the null callback, is the reason.
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->AddCallback(m_a, 0, nullptr));
    EXPECT_TRUE(TracedMessage(trace, L"AddCallback - GetConnectorForPrimitive Failed"));
    EXPECT_EQ(neb::NEB_FAIL, m_pipeline->RemoveCallback(m_a, 0, nullptr));
    EXPECT_TRUE(TracedMessage(trace, L"RemoveCallback - GetConnectorForPrimitive Failed"));
}

TEST_F(PipelineBuildTest, CreatePrimitiveOfAnUnknownNameFails) {
    NEBRefPtr<NEBPrimitive> primitive;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_pipeline->CreatePrimitive(L"no such primitive", &primitive));
    // The failed creation leaves no entry behind in the pipeline.
    EXPECT_EQ(0, m_pipeline->GetPrimitiveCount());
}

}  // namespace
