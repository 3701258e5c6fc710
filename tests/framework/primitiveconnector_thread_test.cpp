// The connector with frames flowing on its threads: back-pressure, stopping, seeking and
// relinking in mid-flow. Every test runs under a watchdog: a hang ends the process with a
// message instead of holding the test run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "connector_test_objects.h"
#include "fake_pipeline.h"
#include "framework/primitiveconnector.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBBuffer;
using neb::NEBPrimitiveConnector;
using neb::NEBRefPtr;
using neb_test::FakePipeline;
using neb_test::MakeFrame;
using neb_test::ScriptPrimitive;
using Call = ScriptPrimitive::Call;

const int32_t kSync = NEBPrimitiveConnector::THREAD_MODE_SYNC;
const int32_t kQueued = NEBPrimitiveConnector::THREAD_MODE_QUEUED;

// Bounds the run time of one test by its own lifetime: the destructor reports success, and a scope
// not left within Limit() makes the watching thread abort the whole process. Aborting is the only
// way out, since a thread stuck in a connector can't be ended from outside.
class Watchdog {
public:
    explicit Watchdog(const char* what) : m_what(what), m_thread([this] { Watch(); }) {}
    ~Watchdog() {
        {
            // The lock covers only the flag. Watch() must take the mutex again to leave its wait,
            // so joining while still holding it would deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        m_thread.join();
    }

private:
    // Longer than any wait of a test (a third of its time limit), so that a wait that runs out
    // fails with its own message first; within the time the test is given.
    static std::chrono::seconds Limit() { return neb_test::kTestTimeLimit * 2 / 3; }

    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate form ignores spurious wake-ups and also covers a test that ends before
        // this thread begins to wait: m_done is then already true and the wait returns at once.
        // False means the limit passed with m_done still false.
        if (!m_finished.wait_for(lock, Limit(), [this] { return m_done; })) {
            std::fprintf(stderr, "watchdog: %s hangs\n", m_what);
            std::abort();
        }
    }

    const char* m_what;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    // Declared last because members are initialised in this order: the thread starts running
    // Watch() at once and needs the mutex, the condition variable and the flag to exist.
    std::thread m_thread;
};

// An endless source: each call makes the next numbered frame.
void MakeEndless(ScriptPrimitive* source) {
    // The counter is shared by all copies of the lambda and lives as long as the behaviour, so
    // numbering goes on across Halt() and Run() instead of restarting at 0. StrictlyIncreasing
    // relies on this over many cycles.
    auto next = std::make_shared<std::atomic<int64_t>>(0);
    source->behaviour = [next](const Call&, NEBBuffer*, NEBBuffer** outputs) {
        // Detach() gives the frame's reference to the caller through outputs[0]; the local smart
        // pointer no longer releases it.
        outputs[0] = MakeFrame((*next)++).Detach();
        return neb::NEB_OK;
    };
}

// Checks order and uniqueness but allows gaps: inputs 3, 5, 9 pass, while 3, 3 or 5, 4 fail. Gaps
// are normal where stopping or seeking drops queued frames. Lists of no or one call pass.
bool StrictlyIncreasing(const std::vector<Call>& calls) {
    for (size_t k = 1; k < calls.size(); ++k) {
        if (calls[k].input <= calls[k - 1].input) return false;
    }
    return true;
}

// source -> middle (sync or queued) -> sink
class ConnectorThreadTest : public ::testing::Test {
protected:
    // A test that failed half-way may have left the threads running.
    void TearDown() override { Halt(); }

    void Build(int32_t mode, int32_t queueSize) {
        MakeEndless(source);
        ASSERT_EQ(neb::NEB_OK, sourceC->SetDownStreamConnector(0, middleC, 0));
        ASSERT_EQ(neb::NEB_OK, middleC->SetDownStreamConnector(0, sinkC, 0));
        ASSERT_EQ(neb::NEB_OK, middleC->SetInputThreadInfo(0, mode, queueSize));
    }
    void Run() {
        // All connectors are started before any thread runs, so the source can't push a frame into
        // a connector that has not been started.
        for (NEBPrimitiveConnector* connector : All()) ASSERT_EQ(neb::NEB_OK, connector->Start());
        for (NEBPrimitiveConnector* connector : All()) ASSERT_EQ(neb::NEB_OK, connector->RunThreads());
    }
    // The pipeline's stop order.
    void Halt() {
        for (NEBPrimitiveConnector* connector : All()) connector->StopThreads();
        for (NEBPrimitiveConnector* connector : All()) connector->Stop();
        for (NEBPrimitiveConnector* connector : All()) connector->WaitThreads();
    }
    // Counts from the moment of the call: with 7 calls so far and more = 2 it waits for at least
    // 9. The comparison is >= because the sink may run past the target between two looks.
    bool SinkGets(size_t more) {
        const size_t target = sink->CallCount() + more;
        return neb_test::WaitFor([&] { return sink->CallCount() >= target; });
    }
    std::vector<NEBPrimitiveConnector*> All() { return {sourceC, middleC, sinkC}; }

    // Declaration order matters: the pipeline and the primitives must exist before the connectors
    // built from them, and the connectors are let go first.
    NEBRefPtr<FakePipeline> m_pipeline{new FakePipeline};
    NEBRefPtr<ScriptPrimitive> source{new ScriptPrimitive(0, 1)};
    NEBRefPtr<ScriptPrimitive> middle{new ScriptPrimitive(1, 1)};
    NEBRefPtr<ScriptPrimitive> sink{new ScriptPrimitive(1, 0)};
    NEBRefPtr<NEBPrimitiveConnector> sourceC{new NEBPrimitiveConnector(m_pipeline, source)};
    NEBRefPtr<NEBPrimitiveConnector> middleC{new NEBPrimitiveConnector(m_pipeline, middle)};
    NEBRefPtr<NEBPrimitiveConnector> sinkC{new NEBPrimitiveConnector(m_pipeline, sink)};
};

TEST_F(ConnectorThreadTest, BackPressureDeliversEveryFrameOnceInOrder) {
    Watchdog watchdog("back-pressure");
    constexpr int64_t frames = 2000;
    auto next = std::make_shared<std::atomic<int64_t>>(0);
    source->behaviour = [next](const Call&, NEBBuffer*, NEBBuffer** outputs) {
        // The counter isn't advanced here, so further calls keep answering end of stream.
        if (*next == frames) return neb::NEB_EOF;
        outputs[0] = MakeFrame((*next)++).Detach();
        return neb::NEB_OK;
    };
    // The sink refuses about one call in ten; what it accepted is recorded by the sink's
    // own list.
    NEBRefPtr<ScriptPrimitive> last(new ScriptPrimitive(1, 0));
    std::vector<int64_t> accepted;
    int calls = 0;
    last->behaviour = [&](const Call& call, NEBBuffer*, NEBBuffer**) {
        // Tested before anything else, so the end of stream can be refused as well as a frame. A
        // refused frame is not recorded and must be offered again, or it would be missing from the
        // list. With 2000 frames and one end of stream, 2001 calls must succeed; at nine in ten
        // that takes 2223 calls, 222 of them refused.
        if (++calls % 10 == 0) return neb::NEB_INPUT_FULL;
        if (call.endOfStream) return neb::NEB_EOF;
        accepted.push_back(call.input);
        return neb::NEB_OK;
    };
    NEBRefPtr<NEBPrimitiveConnector> lastC(new NEBPrimitiveConnector(m_pipeline, last));
    // The sink's behaviour writes to the locals above: its thread must be gone before they are.
    neb_test::StopOnExit stopping({sourceC, lastC});
    ASSERT_EQ(neb::NEB_OK, sourceC->SetDownStreamConnector(0, lastC, 0));
    // A queue of 2 against 2000 frames makes the source run into a full queue again and again.
    ASSERT_EQ(neb::NEB_OK, lastC->SetInputThreadInfo(0, kQueued, 2));
    ASSERT_EQ(neb::NEB_OK, lastC->Start());
    ASSERT_EQ(neb::NEB_OK, sourceC->Start());
    ASSERT_EQ(neb::NEB_OK, lastC->RunThreads());
    ASSERT_EQ(neb::NEB_OK, sourceC->RunThreads());
    ASSERT_TRUE(neb_test::WaitFor([&] { return lastC->GetState() == neb::NEB_PIPELINE_STATE_EOF; },
                                  neb_test::kSlowAnswerLimit))
        << "no end of stream at the sink after " << neb_test::kSlowAnswerLimit.count() << " s, "
        << last->CallCount() << " calls";
    // The vector is filled on the sink's thread without a lock, so it may be read only after that
    // thread has stopped.
    stopping.Stop();

    // The size is asserted first, which keeps the index below within the vector.
    ASSERT_EQ(static_cast<size_t>(frames), accepted.size());
    for (int64_t k = 0; k < frames; ++k) ASSERT_EQ(k, accepted[k]);
}

TEST_F(ConnectorThreadTest, StopCyclesInMidFlow) {
    Watchdog watchdog("stop cycles");
    // Taken before any frame exists; the same number at the end shows that frames still queued at
    // each stop were released too.
    const int64_t live = neb_test::LiveBuffers();
    Build(kQueued, 2);
    // Each link holds the connector it leads to.
    std::vector<int32_t> references;
    for (NEBPrimitiveConnector* connector : All()) references.push_back(connector->GetRefCount());
    for (int cycle = 0; cycle < 200; ++cycle) {
        Run();
        ASSERT_TRUE(SinkGets(2)) << "cycle " << cycle;
        Halt();
    }
    for (ScriptPrimitive* primitive : {source.operator->(), middle.operator->(), sink.operator->()}) {
        EXPECT_EQ(0, primitive->processAfterTerminate);
        EXPECT_EQ(0, primitive->terminateDuringProcess);
        // One initialisation for each of the 200 Start calls.
        EXPECT_EQ(200, primitive->initCount);
        // One reference is the fixture's, the other the connector's.
        EXPECT_EQ(2, primitive->GetRefCount());
    }
    std::vector<int32_t> after;
    for (NEBPrimitiveConnector* connector : All()) after.push_back(connector->GetRefCount());
    // The fixture holds one reference to each connector; middleC and sinkC have a second from the
    // link leading to them, and nothing links to sourceC.
    EXPECT_EQ((std::vector<int32_t>{1, 2, 2}), references);
    EXPECT_EQ(references, after);
    EXPECT_EQ(live, neb_test::LiveBuffers());
}

TEST_F(ConnectorThreadTest, SeekCyclesEmptyTheStacksAndFlowOnAfterwards) {
    Watchdog watchdog("seek cycles");
    Build(kQueued, 2);
    Run();
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_TRUE(SinkGets(2)) << "cycle " << cycle;
        // Downstream first: the source may then be inside a full queue whose thread is held.
        const std::vector<NEBPrimitiveConnector*> order = {sinkC, middleC, sourceC};
        for (NEBPrimitiveConnector* connector : order) {
            connector->Pause();
            connector->ClearInputQueue(-1);
            connector->RequestEmptyStack();
            connector->LockThreads();
            // Cleared a second time because the connector upstream is still running at this point
            // and can have queued frames between the first clearing and the lock.
            connector->ClearInputQueue(-1);
        }
        // Sent only to the source while all three connectors are held; the sink's count of 50
        // below shows that it travels down the chain once per cycle.
        sourceC->Flush(-1, 0, 0);
        for (NEBPrimitiveConnector* connector : order) {
            connector->UnlockThreads();
            connector->Resume();
        }
    }
    Halt();
    EXPECT_EQ(50, sink->flushCount);
    EXPECT_TRUE(StrictlyIncreasing(sink->Calls()));
}

TEST_F(ConnectorThreadTest, ReleasingARunningConnectorStopsItsThreadsBeforeTerminate) {
    Watchdog watchdog("release while running");
    for (int round = 0; round < 20; ++round) {
        NEBRefPtr<ScriptPrimitive> producer(new ScriptPrimitive(0, 1));
        MakeEndless(producer);
        NEBRefPtr<NEBPrimitiveConnector> producerC(new NEBPrimitiveConnector(m_pipeline, producer));
        ASSERT_EQ(neb::NEB_OK, producerC->SetDownStreamConnector(0, sinkC, 0));
        // sinkC outlives the rounds and is started just once; only the producer side is made anew.
        if (round == 0) {
            ASSERT_EQ(neb::NEB_OK, sinkC->Start());
        }
        ASSERT_EQ(neb::NEB_OK, producerC->Start());
        ASSERT_EQ(neb::NEB_OK, producerC->RunThreads());
        ASSERT_TRUE(SinkGets(3));
        // Drops the test's only reference while frames are flowing, without StopThreads or Stop
        // before it. The connector itself has to end its threads, terminate the producer once and
        // let go of it, leaving the test's single reference.
        producerC = nullptr;
        EXPECT_EQ(0, producer->terminateDuringProcess);
        EXPECT_EQ(0, producer->processAfterTerminate);
        EXPECT_EQ(1, producer->terminateCount);
        EXPECT_EQ(1, producer->GetRefCount());
    }
}

class CountingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    void OnCallback(int32_t) override { ++calls; }
    // Atomic because one callback object is added to two connectors, which may call it from
    // different threads.
    std::atomic<int> calls{0};
};

TEST_F(ConnectorThreadTest, RelinkingAndCallbacksWhileFramesFlow) {
    Build(kSync, 0);
    for (int32_t mode : {kSync, kQueued}) {
        SCOPED_TRACE(mode);
        // Made inside the loop, so each mode gets the full time limit for itself.
        Watchdog watchdog("relinking");
        ASSERT_EQ(neb::NEB_OK, middleC->SetInputThreadInfo(0, mode, 2));
        // The sink's list also holds the calls of the previous mode; the checks at the end skip
        // that many.
        const size_t before = sink->CallCount();
        Run();
        NEBRefPtr<neb::NEBCallback> previous;
        for (int step = 0; step < 200; ++step) {
            // The source's output changes format and is renegotiated down the chain.
            source->frameRate = step % 2 ? 25.0 : 30.0;
            sourceC->UpdateOutputSlots();
            // The middle's output links are rebuilt for another slot count.
            middle->outputCount = 1 + step % 2;
            middleC->UpdateOutputSlots();
            NEBRefPtr<neb::NEBCallback> callback(new CountingCallback);
            middleC->AddCallback(step % 3, callback);
            sinkC->AddCallback(step % 3, callback);
            if (previous) {
                // The previous step's callback was added under (step - 1) % 3, which equals (step
                // + 2) % 3 without going negative at step 0. At step 4 that is 0, the value used
                // at step 3.
                EXPECT_EQ(neb::NEB_OK, middleC->RemoveCallback((step + 2) % 3, previous));
                EXPECT_EQ(neb::NEB_OK, sinkC->RemoveCallback((step + 2) % 3, previous));
            }
            previous = callback;
            if (step % 20 == 0) {
                ASSERT_TRUE(SinkGets(1));
            }
        }
        Halt();
        // The last step, 199, leaves two outputs. Going back to one must still keep output 0
        // linked to sinkC, which the next lines verify.
        middle->outputCount = 1;
        middleC->UpdateOutputSlots();
        NEBRefPtr<NEBPrimitiveConnector> linked;
        NEB_ERROR code = neb::NEB_FAIL;
        ASSERT_EQ(neb::NEB_OK, middleC->GetDownstreamConnector(0, &linked, nullptr, &code));
        EXPECT_EQ(sinkC.operator->(), linked.operator->());
        EXPECT_EQ(neb::NEB_OK, code);
        EXPECT_EQ(mode, middleC->GetInputThreadMode(0));
        const std::vector<Call> calls = sink->Calls();
        EXPECT_GT(calls.size(), before);
        EXPECT_TRUE(StrictlyIncreasing(std::vector<Call>(calls.begin() + before, calls.end())));
    }
}

}  // namespace
