// Host threads inside the pipeline: a thread of the host that pushes a frame into a synchronous
// input carries it, on its own thread, through the connectors below. A renegotiation it asks for
// from a primitive's Process while a command starts or stops the connectors, a Terminate made while
// it is still inside, and all of it at once under ThreadSanitizer.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework_test_objects.h"
#include "pipeline_test_objects.h"

namespace {

using coretest::TraceCapture;
using neb::NEBRefPtr;
using pipetest::ActingListener;
using pipetest::TestPrimitive;
using pipetest::TestSource;
using pipetest::WaitFor;

// Passes each input on and remembers the frame rate its input was last connected with. On the
// thread given, its Process asks the pipeline once to negotiate its outputs again.
class AskingFilter : public TestPrimitive {
public:
    AskingFilter(const wchar_t* name, int32_t outputs) : TestPrimitive(name, 1, outputs) {}

    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        if (std::this_thread::get_id() == askOn.load() && !asking.exchange(true)) {
            answer = pipeline.load()->UpdateOutputSlots(this);
            answered = true;
        }
        return TestPrimitive::Process(slot, input, count, outputs, endOfStream);
    }
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* description) override {
        NEBRefPtr<neb::NEBVideoSlotDescription> video(description);
        if (video) connectedRate = video->GetFrameRate();
        return neb::NEB_OK;
    }
    // Its Init, once armed, holds until let go, then answers initResult.
    neb::NEB_ERROR Init() override {
        TestPrimitive::Init();
        initHold.Meet();
        return initResult;
    }

    std::atomic<neb::NEBPipeline*> pipeline{nullptr};
    std::atomic<std::thread::id> askOn{};
    std::atomic<bool> asking{false};
    std::atomic<bool> answered{false};
    std::atomic<neb::NEB_ERROR> answer{neb::NEB_FAIL};
    std::atomic<double> connectedRate{0.0};
    pipetest::Hold initHold;
    std::atomic<neb::NEB_ERROR> initResult{neb::NEB_OK};
};

// ---- a renegotiation asked from a Process on a host thread while Play starts the connectors -----

enum class StartEnds { ListenerStops, InitFails };

struct StartCase {
    const char* name;
    StartEnds ends;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class PipelineHostRenegotiation : public ::testing::TestWithParam<StartCase> {};

// source -> filter (synchronous) -> sink (queued). Play has started the filter and is inside the
// sink's Init when a host thread pushes a frame into the filter, whose Process asks for its outputs
// to be negotiated again (at a new rate). Then a listener told of the play stops the pipeline, or
// the sink's Init fails and the start stops what it started: both stop the filter's connector, which
// the host thread holds until its Process returns. The request comes back, Play comes back, and the
// stopped pipeline's link carries the new rate.
TEST_P(PipelineHostRenegotiation, AskedFromProcessWhilePlayStartsComesBack) {
    const StartCase& c = GetParam();
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<AskingFilter> filter = new AskingFilter(L"filter", 1);
    NEBRefPtr<AskingFilter> sink = new AskingFilter(L"sink", 0);
    source->pace = true;
    filter->pipeline = pipeline.operator->();
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, filter, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, filter, 0, sink, 0));
    ASSERT_EQ(25.0, sink->connectedRate.load());
    NEBRefPtr<neb::NEBPrimitiveConnector> filterConnector;
    ASSERT_EQ(neb::NEB_OK, pipeline->GetConnectorForPrimitive(filter, &filterConnector));
    filter->SetFrameRate(30.0);

    ActingListener stopper(neb::NEB_PIPELINE_STATE_PLAYING, [&] {
        if (c.ends == StartEnds::ListenerStops) pipeline->Stop();
    });
    const pipetest::Listening listening(pipeline, &stopper);
    if (c.ends == StartEnds::InitFails) sink->initResult = neb::NEB_KERNELS_CREATE_FAILED;
    // The sink's Init goes on once the host thread's request has begun.
    sink->initHold.letGo = [&] { return filter->asking.load(); };
    sink->initHold.armed = true;

    std::atomic<bool> played{false};
    std::atomic<neb::NEB_ERROR> playResult{neb::NEB_FAIL};
    std::thread playing([&] {
        playResult = pipeline->Play();
        played = true;
    });
    std::atomic<bool> pushed{false};
    std::atomic<neb::NEB_ERROR> pushResult{neb::NEB_FAIL};
    std::thread host;
    const bool held = WaitFor([&] { return sink->initHold.holding.load(); });
    if (held) {
        host = std::thread([&] {
            filter->askOn = std::this_thread::get_id();
            pushResult = filterConnector->Process(0, pipetest::MakeFrame(0, pipetest::kFrame25), false);
            pushed = true;
        });
    }
    if (!WaitFor([&] { return played && (!held || pushed); })) {
        std::fprintf(stderr, "%s: %s did not come back within %lld s: a deadlock\n", c.name,
                     filter->answered ? "Play" : "the renegotiation asked from the filter's Process",
                     static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
        std::abort();  // the threads are stuck in the pipeline: nothing can stop them
    }
    playing.join();
    if (host.joinable()) host.join();
    ASSERT_TRUE(held) << "Play did not reach the sink's Init";
    EXPECT_TRUE(sink->initHold.letGone) << "the request did not meet the start";
    EXPECT_EQ(neb::NEB_OK, filter->answer.load());
    EXPECT_EQ(neb::NEB_OK, pushResult.load());
    EXPECT_EQ(c.ends == StartEnds::InitFails ? neb::NEB_KERNELS_CREATE_FAILED : neb::NEB_OK, playResult.load());
    EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
    EXPECT_EQ(30.0, sink->connectedRate.load()) << "the stopped link keeps the old negotiation";
}

const StartCase kStartCases[] = {
    {"ListenerStopsOnPlaying", StartEnds::ListenerStops},
    {"LaterInitFails", StartEnds::InitFails},
};

INSTANTIATE_TEST_SUITE_P(Starts, PipelineHostRenegotiation, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Terminate while a host thread is inside ---------------------------------------------------

// Holds the host thread, once, in the callback after its primitive's Process.
class HoldingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    void OnCallback(int32_t kind) override {
        if (kind != neb::NEBCallback::AFTER_PROCESS || std::this_thread::get_id() != on.load()) return;
        if (hold.Meet()) left();
    }

    std::atomic<std::thread::id> on{};
    pipetest::Hold hold;
    // Called as the held thread goes on.
    std::function<void()> left = [] {};
};

// source -> filter -> sink, synchronous links, playing. A host thread pushes a frame into the
// filter and is held in the sink's callback while Terminate runs on another thread, until the
// connectors are terminated (a push is refused then) or let go. Terminate waits for the host thread
// to leave before it lets the connectors go, and a push afterwards is refused with a trace line.
TEST(PipelineHostThreads, TerminateWaitsForAHostThreadInside) {
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
    source->pace = true;
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, filter, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, filter, 0, sink, 0));
    // Only the filter's connector is held here: the sink's is the pipeline's, and its link's.
    NEBRefPtr<neb::NEBPrimitiveConnector> filterConnector;
    ASSERT_EQ(neb::NEB_OK, pipeline->GetConnectorForPrimitive(filter, &filterConnector));
    NEBRefPtr<HoldingCallback> callback = new HoldingCallback;
    ASSERT_EQ(neb::NEB_OK, pipeline->AddCallback(sink, neb::NEBCallback::AFTER_PROCESS, callback));
    std::atomic<int32_t> primitivesAtLeave{-1};
    callback->left = [&] { primitivesAtLeave = pipeline->GetPrimitiveCount(); };
    callback->hold.letGo = [&] {
        if (sink->terminates == 0) return false;
        return pipeline->GetPrimitiveCount() == 0 ||
               filterConnector->Process(0, nullptr, false) == neb::NEB_WRONG_STATE;
    };
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    ASSERT_TRUE(WaitFor([&] { return sink->frames >= 3; })) << "frames do not flow";

    std::atomic<bool> pushed{false};
    std::atomic<neb::NEB_ERROR> pushResult{neb::NEB_FAIL};
    std::thread host([&] {
        callback->on = std::this_thread::get_id();
        callback->hold.armed = true;
        pushResult = filterConnector->Process(0, pipetest::MakeFrame(0, pipetest::kFrame25), false);
        pushed = true;
    });
    const bool held = WaitFor([&] { return callback->hold.holding.load(); });
    std::atomic<bool> terminated{false};
    std::thread terminating([&] {
        pipeline->Terminate();
        terminated = true;
    });
    if (!WaitFor([&] { return pushed && terminated; })) {
        std::fprintf(stderr, "%s did not come back within %lld s: a deadlock\n",
                     pushed ? "Terminate" : "the host thread's push",
                     static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
        std::abort();  // the threads are stuck in the pipeline: nothing can stop them
    }
    host.join();
    terminating.join();
    ASSERT_TRUE(held) << "the host thread did not reach the sink's callback";
    EXPECT_TRUE(callback->hold.letGone) << "the host thread was not let go";
    EXPECT_EQ(3, primitivesAtLeave.load()) << "the connectors went while the host thread was inside";
    EXPECT_EQ(neb::NEB_OK, pushResult.load());
    EXPECT_EQ(0, pipeline->GetPrimitiveCount());
    TraceCapture trace;
    EXPECT_EQ(neb::NEB_WRONG_STATE, filterConnector->Process(0, pipetest::MakeFrame(1, pipetest::kFrame25), false));
    EXPECT_EQ(neb::NEB_WRONG_STATE, filterConnector->ProcessSync(0, nullptr, true));
    EXPECT_TRUE(neb_test::Traced(trace, L"NEBPrimitiveConnector", L"Process() - terminated"));
}

// ---- host threads that push, ask for renegotiations and meet every command ----------------------

// A filter whose Process, on a host thread, asks the pipeline every few frames to negotiate its
// outputs again; it counts the answers that are not NEB_OK.
class RenegotiatingFilter : public TestPrimitive {
public:
    RenegotiatingFilter() : TestPrimitive(L"filter", 1, 1) {}
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        if (!neb::NEBPrimitiveConnector::PipelineOfThisThread() && ++m_hostCalls % 3 == 0) {
            ++asked;
            if (pipeline.load()->UpdateOutputSlots(this) != neb::NEB_OK) ++refused;
        }
        return TestPrimitive::Process(slot, input, count, outputs, endOfStream);
    }

    std::atomic<neb::NEBPipeline*> pipeline{nullptr};
    std::atomic<int> asked{0};
    std::atomic<int> refused{0};

private:
    std::atomic<int> m_hostCalls{0};
};

// Rounds of a few hundred milliseconds: source -> filter (synchronous) -> sink (queued), three
// host threads pushing frames and now and then an end of stream into the filter (whose Process asks
// for renegotiations) and asking for the sink's inputs to be negotiated again, while the test
// thread plays, pauses, steps, seeks and stops at random, and then terminates. Nothing hangs, every
// request from inside a Process comes back with NEB_OK, and every push made once Terminate has
// returned is refused.
TEST(PipelineHostThreads, PushRenegotiateAndTerminateWhileCommandsRun) {
    constexpr int kHosts = 3;
    const auto testEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    std::mt19937 random(4242);
    int rounds = 0;
    long long pushes = 0;
    long long asked = 0;
    long long refusedAfterTerminate = 0;
    while (rounds < 2 || std::chrono::steady_clock::now() < testEnd) {
        SCOPED_TRACE(rounds);
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
        NEBRefPtr<RenegotiatingFilter> filter = new RenegotiatingFilter;
        NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
        source->pace = true;
        filter->pipeline = pipeline.operator->();
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, filter, 0));
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 2, filter, 0, sink, 0));
        NEBRefPtr<neb::NEBPrimitiveConnector> filterConnector;
        ASSERT_EQ(neb::NEB_OK, pipeline->GetConnectorForPrimitive(filter, &filterConnector));

        std::atomic<bool> terminated{false};
        std::atomic<bool> finish{false};
        std::atomic<int> done{0};
        std::atomic<long long> roundPushes{0};
        std::atomic<long long> wrongBeforeTerminate{0};
        std::atomic<long long> acceptedAfterTerminate{0};
        std::atomic<long long> refusedAfter{0};
        std::vector<std::thread> hosts;
        for (int h = 0; h < kHosts; ++h) {
            hosts.emplace_back([&, h] {
                std::mt19937 own(static_cast<uint32_t>(rounds * 10 + h));
                for (int64_t n = 0; !finish; ++n) {
                    const bool after = terminated;
                    const bool end = own() % 50 == 0;
                    const neb::NEB_ERROR result =
                        filterConnector->Process(0, end ? nullptr : pipetest::MakeFrame(n, pipetest::kFrame25), end);
                    ++roundPushes;
                    if (after) {
                        if (result == neb::NEB_WRONG_STATE)
                            ++refusedAfter;
                        else
                            ++acceptedAfterTerminate;
                    } else if (result != neb::NEB_OK && result != neb::NEB_EOF && result != neb::NEB_WRONG_STATE) {
                        ++wrongBeforeTerminate;
                    }
                    if (own() % 20 == 0) pipeline->UpdateInputSlots(sink);
                    if (own() % 4 == 0) std::this_thread::yield();
                }
                ++done;
            });
        }
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(150 + random() % 200);
        while (std::chrono::steady_clock::now() < roundEnd) {
            switch (random() % 7) {
                case 0:
                case 1: pipeline->Play(); break;
                case 2: pipeline->Pause(); break;
                case 3: pipeline->Resume(); break;
                case 4: pipeline->Step(); break;
                case 5: pipeline->Seek(static_cast<int64_t>(random() % 40) * pipetest::kFrame25, 0, nullptr); break;
                case 6: pipeline->Stop(); break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        std::atomic<bool> returned{false};
        std::thread terminating([&] {
            pipeline->Terminate();
            terminated = true;
            returned = true;
        });
        if (!WaitFor([&] { return returned.load(); })) {
            std::fprintf(stderr, "round %d: Terminate did not come back within %lld s: a deadlock\n", rounds,
                         static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
            std::abort();  // the threads are stuck in the pipeline: nothing can stop them
        }
        terminating.join();
        // Every host thread pushes at least once more after Terminate.
        const long long pushedBy = roundPushes;
        WaitFor([&] { return roundPushes >= pushedBy + 2 * kHosts; });
        finish = true;
        if (!WaitFor([&] { return done == kHosts; })) {
            std::fprintf(stderr, "round %d: a host thread did not come back within %lld s: a deadlock\n", rounds,
                         static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
            std::abort();
        }
        for (std::thread& host : hosts) host.join();
        EXPECT_EQ(0, filter->refused.load());
        EXPECT_EQ(0, wrongBeforeTerminate.load());
        EXPECT_EQ(0, acceptedAfterTerminate.load());
        EXPECT_LT(0, refusedAfter.load());
        EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
        pushes += roundPushes;
        asked += filter->asked;
        refusedAfterTerminate += refusedAfter;
        ++rounds;
    }
    std::printf("%d rounds, %lld host pushes, %lld renegotiations asked from Process, %lld pushes refused after "
                "Terminate\n",
                rounds, pushes, asked, refusedAfterTerminate);
}

}  // namespace
