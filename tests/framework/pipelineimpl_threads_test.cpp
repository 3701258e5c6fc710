// Many state requests from the user's threads while connector threads and the command thread
// run: no deadlock, no frame after Stop; links and thread settings change only while stopped.
// Calls made on the pipeline's own connector threads, and refusals while a stop or a seek waits
// for those threads, are answered at once.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "framework_test_objects.h"
#include "pipeline_test_objects.h"
#include "toolkit/playbackcontrollerimpl.h"

namespace {

using coretest::TraceCapture;
using neb::NEBRefPtr;
using pipetest::kFrame25;
using pipetest::TestPrimitive;
using pipetest::TestSource;

// Ends the process when the test does not finish in time: a deadlock shows as a failure, not
// as a hung test run. It waits two thirds of the test's time limit: how long the requests take
// depends on how loaded the machine is, and the test still ends within its limit.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              const std::chrono::seconds limit = neb_test::kTestTimeLimit * 2 / 3;
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: the pipeline did not finish the requests in %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

TEST(PipelineThreads, RandomRequestsNeverDeadlock) {
    Watchdog watchdog;
    std::mt19937 random(12345);
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 30);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
    source->pace = true;
    filter->inputFullEvery = 7;
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, filter, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 2, filter, 0, sink, 0));

    int stops = 0;
    for (int request = 0; request < 300; ++request) {
        SCOPED_TRACE(request);
        switch (random() % 8) {
            case 0:
            case 1:
                pipeline->Play();
                break;
            case 2:
                pipeline->Pause();
                break;
            case 3:
                pipeline->Resume();
                break;
            case 4:
                pipeline->Step();
                break;
            case 5:
                // Sometimes to or past the end of the source.
                pipeline->Seek(static_cast<int64_t>(random() % 40) * kFrame25, 0, nullptr);
                break;
            case 6: {
                ASSERT_EQ(neb::NEB_OK, pipeline->Stop());
                ASSERT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
                ++stops;
                const int frames = sink->processCalls;
                neb_sleep(random() % 3);
                EXPECT_EQ(frames, sink->processCalls) << "a frame after Stop";
                break;
            }
            case 7:
                pipeline->SetLoop(random() % 2 == 0);
                break;
        }
        neb_sleep(random() % 3);
    }
    EXPECT_EQ(neb::NEB_OK, pipeline->Stop());
    EXPECT_GT(stops, 0);
    EXPECT_GT(sink->frames, 0);
    pipeline = 0;
}

// source -> filter -> sink, both links queued with one place each, playing.
struct QueuedChain {
    explicit QueuedChain(TestPrimitive* filter_ = new TestPrimitive(L"filter", 1, 1)) : filter(filter_) {
        source->pace = true;
        linked = pipeline->Connect(1, 1, source, 0, filter, 0) == neb::NEB_OK &&
                 pipeline->Connect(1, 1, filter, 0, sink, 0) == neb::NEB_OK;
        EXPECT_TRUE(linked);
    }
    // Waits until the sink has taken `more` frames beyond those it has now.
    bool FramesFlow(int more = 3) {
        const int from = sink->frames;
        return pipetest::WaitFor([&] { return sink->frames >= from + more; });
    }

    // Before the pipeline: it outlives it, as the pipeline may tell it of a change until it goes.
    pipetest::TestListener listener;
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<TestPrimitive> filter;
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
    bool linked = false;
};

// A running connector thread waits for a place in its downstream queue, or works inside the
// record of its link: while the pipeline plays, changing a link's queue, thread mode or the link
// itself is refused with its own trace line, and frames flow on as before. Stopped, it is done.
TEST(PipelineThreads, LinksAndThreadSettingsChangeOnlyWhileStopped) {
    struct Change {
        const char* name;
        int calls;
        const wchar_t* traced;
        neb::NEB_ERROR (*apply)(QueuedChain&, int call);
    } changes[] = {
        {"queue sizes", 1000, L"SetThreadInfo() - wrong state",
         [](QueuedChain& c, int call) {
             neb::NEBPrimitive* target = call % 2 ? static_cast<TestPrimitive*>(c.sink) : static_cast<TestPrimitive*>(c.filter);
             return c.pipeline->SetThreadInfo(target, 0, 1, 1 + (call / 2) % 2);
         }},
        {"thread modes", 200, L"SetThreadInfo() - wrong state",
         [](QueuedChain& c, int call) {
             neb::NEBPrimitive* target = call % 2 ? static_cast<TestPrimitive*>(c.sink) : static_cast<TestPrimitive*>(c.filter);
             return c.pipeline->SetThreadInfo(target, 0, (call / 2 + 1) % 2, 1);
         }},
        {"the same link again", 200, L"Connect() - wrong state",
         [](QueuedChain& c, int call) { return c.pipeline->Connect(1, 1 + call % 2, c.filter, 0, c.sink, 0); }},
        {"unlinking", 200, L"Disconnect() - wrong state",
         [](QueuedChain& c, int) { return c.pipeline->Disconnect(c.filter, 0); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        QueuedChain chain;
        TraceCapture trace;
        ASSERT_EQ(neb::NEB_OK, chain.pipeline->Play());
        ASSERT_TRUE(chain.FramesFlow());
        for (int call = 0; call < change.calls; ++call) {
            ASSERT_EQ(neb::NEB_WRONG_STATE, change.apply(chain, call)) << "call " << call;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        EXPECT_TRUE(neb_test::Traced(trace, L"NEBPipelineImpl", change.traced));
        int32_t mode = -1;
        int32_t size = -1;
        EXPECT_EQ(neb::NEB_OK, chain.pipeline->GetThreadInfo(chain.sink, 0, &mode, &size));
        EXPECT_EQ(1, mode);
        EXPECT_EQ(1, size);
        EXPECT_TRUE(chain.FramesFlow()) << "frames stopped flowing";
        ASSERT_EQ(neb::NEB_OK, chain.pipeline->Stop());
        EXPECT_EQ(neb::NEB_OK, change.apply(chain, 1)) << "stopped, the change is made";
    }
}

// One thread seeks while another rebuilds a link's input records, unlinks, stops, relinks and
// plays again: neither ever waits for a connector thread that the other holds, so both come
// back. A hang ends the test with a message instead of running into its time limit.
TEST(PipelineThreads, SeekBesideUnlinkingAndRelinkingComesBack) {
    QueuedChain chain;
    neb::NEBPipelineImpl* pipeline = chain.pipeline;
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    ASSERT_TRUE(chain.FramesFlow());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kRounds = 40;
#else
    constexpr int kRounds = 150;
#endif
    std::atomic<bool> relinked{false};
    std::atomic<int> seeks{0};
    std::atomic<int> threadsBack{0};
    std::thread seeker([&] {
        std::mt19937 random(7);
        while (!relinked) {
            if (pipeline->Seek(static_cast<int64_t>(random() % 1000) * kFrame25, 0, nullptr) == neb::NEB_OK) ++seeks;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        }
        ++threadsBack;
    });
    std::thread relinker([&] {
        for (int round = 0; round < kRounds; ++round) {
            // Playing: the sink's link is negotiated again in place, its record and thread, which
            // a seek may be holding, staying; unlinking is refused.
            pipeline->UpdateInputSlots(chain.sink);
            EXPECT_EQ(neb::NEB_WRONG_STATE, pipeline->Disconnect(chain.filter, 0));
            EXPECT_EQ(neb::NEB_OK, pipeline->Stop());
            EXPECT_EQ(neb::NEB_OK, pipeline->Disconnect(chain.filter, 0));
            EXPECT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, chain.filter, 0, chain.sink, 0));
            EXPECT_EQ(neb::NEB_OK, pipeline->Play());
        }
        relinked = true;
        ++threadsBack;
    });
    if (!pipetest::WaitFor([&] { return threadsBack == 2; })) {
        std::fprintf(stderr, "a seek and a relink did not come back within %lld s: a deadlock\n",
                     static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
        std::abort();  // the threads are stuck in the pipeline: nothing can stop them
    }
    seeker.join();
    relinker.join();
    EXPECT_GT(seeks.load(), 0);
    EXPECT_TRUE(chain.FramesFlow()) << "frames stopped flowing";
    EXPECT_EQ(neb::NEB_OK, pipeline->Stop());
}

// A sink that remembers the frame rate its input was last connected with.
class RateSink : public TestPrimitive {
public:
    RateSink() : TestPrimitive(L"sink", 1, 0) {}
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* description) override {
        NEBRefPtr<neb::NEBVideoSlotDescription> video(description);
        if (video) connectedRate = video->GetFrameRate();
        return neb::NEB_OK;
    }

    std::atomic<double> connectedRate{0.0};
};

// While a source plays 200 frames through queued links, a host thread asks over and over for the
// input slots of the filter and of the sink to be rebuilt, and changes the filter's output rate
// as a property of the scaler or the colour converter changes their output, asking for its
// output slots to be rebuilt. Then the source ends: every frame it made reaches the sink, the
// links stay queued with their places, and the sink's input is connected with the last rate.
TEST(PipelineThreads, SlotUpdatesWhilePlayingLoseNoFrame) {
    constexpr int kFrames = 200;
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<RateSink> sink = new RateSink;
    source->pace = true;
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, source, 0, filter, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, filter, 0, sink, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());

    int updates = 0;
    double rate = 25.0;
    const bool sourceMadeThem = pipetest::WaitFor([&] {
        switch (updates++ % 3) {
            case 0: EXPECT_EQ(neb::NEB_OK, pipeline->UpdateInputSlots(sink)); break;
            case 1: EXPECT_EQ(neb::NEB_OK, pipeline->UpdateInputSlots(filter)); break;
            case 2:
                rate = rate == 25.0 ? 30.0 : 25.0;
                filter->SetFrameRate(rate);
                EXPECT_EQ(neb::NEB_OK, pipeline->UpdateOutputSlots(filter));
                break;
        }
        return source->frames >= kFrames;
    });
    ASSERT_TRUE(sourceMadeThem) << "the source made " << source->frames << " frames";
    // Ended only now, so that no update meets the pipeline stopped at the end, when the records
    // are made anew as for a new link.
    source->EndNow();
    EXPECT_TRUE(pipetest::WaitFor([&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; }))
        << "no end of stream: the sink took " << sink->frames << " of " << source->frames << " frames";
    EXPECT_EQ(source->frames.load(), sink->frames.load());
    EXPECT_GT(updates, 3);
    EXPECT_EQ(rate, sink->connectedRate.load());
    for (TestPrimitive* primitive : {filter.operator->(), static_cast<TestPrimitive*>(sink.operator->())}) {
        int32_t mode = -1;
        int32_t size = -1;
        EXPECT_EQ(neb::NEB_OK, pipeline->GetThreadInfo(primitive, 0, &mode, &size));
        EXPECT_EQ(1, mode);
        EXPECT_EQ(1, size);
    }
    pipeline->Terminate();
}

// ---- calls made on the pipeline's own connector threads ---------------------------------------

// A request of the pipeline that a connector thread makes, once, when armed: from the filter's
// Process (under its connector's lock) or from a callback made after it. With `hostBegan` set,
// it first waits until the host's Stop or Seek has begun, so that the request meets the host
// holding the pipeline's state lock while it waits for this very thread.
class Asker {
public:
    void MaybeAsk() {
        if (!armed.exchange(false)) return;
        entered = true;
        if (hostBegan && !pipetest::WaitFor(hostBegan)) hostNeverBegan = true;
        result = ask();
        asked = true;
    }

    std::function<neb::NEB_ERROR()> ask;
    std::function<bool()> hostBegan;  // empty: ask at once
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> hostNeverBegan{false};
    std::atomic<neb::NEB_ERROR> result{neb::NEB_OK};
};

class AskingFilter : public TestPrimitive {
public:
    explicit AskingFilter(Asker* asker) : TestPrimitive(L"filter", 1, 1), m_asker(asker) {}
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        const neb::NEB_ERROR result = TestPrimitive::Process(slot, input, count, outputs, endOfStream);
        if (m_asker) m_asker->MaybeAsk();
        return result;
    }

private:
    Asker* m_asker;  // null: asks nothing
};

class AskingCallback : public neb::NEBInterfaceImpl<neb::NEBCallback> {
public:
    explicit AskingCallback(Asker* asker) : m_asker(asker) {}
    void OnCallback(int32_t kind) override {
        if (kind == neb::NEBCallback::AFTER_PROCESS) m_asker->MaybeAsk();
    }

private:
    Asker* m_asker;
};

enum class HostDoes { Nothing, Stop, Seek };
enum class ThreadAsks {
    Connect, Disconnect, SetThreadInfo, Remove,                     // links and thread settings
    Stop, Pause, Seek, Play, Resume, Step, Refresh, Terminate,      // states
    SetState, FlushAndPlay,
    UpdateInputSlots,       // of the asking filter, whose queued link its own thread serves
    DropALinkedOutput,      // the source's output slot goes, while it is linked to the filter
    AddStatusListener, RemoveStatusListener,
};
enum class AskedFrom { Process, Callback };

struct OwnThreadCase {
    const char* name;
    HostDoes host;
    ThreadAsks ask;
    AskedFrom from;
    const wchar_t* traced;  // the refusal's trace line; null: the request is made
    neb::NEB_ERROR answer = neb::NEB_WRONG_STATE;
};

void PrintTo(const OwnThreadCase& c, std::ostream* out) { *out << c.name; }

const wchar_t kConnectRefused[] = L"Connect() - wrong state";
const wchar_t kDisconnectRefused[] = L"Disconnect() - wrong state";
const wchar_t kSetThreadInfoRefused[] = L"SetThreadInfo() - wrong state";
const wchar_t kRemoveRefused[] = L"Remove() - wrong state";
const wchar_t kStopRefused[] = L"Stop() - on a connector thread of this pipeline";
const wchar_t kPauseRefused[] = L"Pause() - on a connector thread of this pipeline";
const wchar_t kSeekRefused[] = L"Seek() - on a connector thread of this pipeline";
const wchar_t kPlayRefused[] = L"Play() - on a connector thread of this pipeline";
const wchar_t kResumeRefused[] = L"Resume() - on a connector thread of this pipeline";
const wchar_t kStepRefused[] = L"Step() - on a connector thread of this pipeline";
const wchar_t kRefreshRefused[] = L"Refresh() - on a connector thread of this pipeline";
const wchar_t kTerminateRefused[] = L"Terminate() - on a connector thread of this pipeline";
const wchar_t kSetStateRefused[] = L"SetState() - on a connector thread of this pipeline";
const wchar_t kFlushAndPlayRefused[] = L"FlushAndPlay() - on a connector thread of this pipeline";
const wchar_t kDropRefused[] = L"UpdateOutputSlots() - wrong state";

const OwnThreadCase kOwnThreadCases[] = {
    {"HostStops_ProcessConnects", HostDoes::Stop, ThreadAsks::Connect, AskedFrom::Process, kConnectRefused},
    {"HostStops_ProcessDisconnects", HostDoes::Stop, ThreadAsks::Disconnect, AskedFrom::Process, kDisconnectRefused},
    {"HostStops_ProcessSetsThreadInfo", HostDoes::Stop, ThreadAsks::SetThreadInfo, AskedFrom::Process, kSetThreadInfoRefused},
    {"HostStops_ProcessRemoves", HostDoes::Stop, ThreadAsks::Remove, AskedFrom::Process, kRemoveRefused},
    {"HostStops_ProcessStops", HostDoes::Stop, ThreadAsks::Stop, AskedFrom::Process, kStopRefused},
    {"HostStops_ProcessPauses", HostDoes::Stop, ThreadAsks::Pause, AskedFrom::Process, kPauseRefused},
    {"HostStops_ProcessSeeks", HostDoes::Stop, ThreadAsks::Seek, AskedFrom::Process, kSeekRefused},
    {"HostStops_CallbackDisconnects", HostDoes::Stop, ThreadAsks::Disconnect, AskedFrom::Callback, kDisconnectRefused},
    {"HostStops_CallbackStops", HostDoes::Stop, ThreadAsks::Stop, AskedFrom::Callback, kStopRefused},
    {"HostStops_ProcessPlays", HostDoes::Stop, ThreadAsks::Play, AskedFrom::Process, kPlayRefused},
    {"HostStops_ProcessResumes", HostDoes::Stop, ThreadAsks::Resume, AskedFrom::Process, kResumeRefused},
    {"HostStops_ProcessSteps", HostDoes::Stop, ThreadAsks::Step, AskedFrom::Process, kStepRefused},
    {"HostStops_ProcessRefreshes", HostDoes::Stop, ThreadAsks::Refresh, AskedFrom::Process, kRefreshRefused},
    {"HostStops_ProcessTerminates", HostDoes::Stop, ThreadAsks::Terminate, AskedFrom::Process, kTerminateRefused},
    {"HostSeeks_ProcessConnects", HostDoes::Seek, ThreadAsks::Connect, AskedFrom::Process, kConnectRefused},
    {"HostSeeks_ProcessDisconnects", HostDoes::Seek, ThreadAsks::Disconnect, AskedFrom::Process, kDisconnectRefused},
    {"HostSeeks_ProcessSetsThreadInfo", HostDoes::Seek, ThreadAsks::SetThreadInfo, AskedFrom::Process, kSetThreadInfoRefused},
    {"HostSeeks_ProcessRemoves", HostDoes::Seek, ThreadAsks::Remove, AskedFrom::Process, kRemoveRefused},
    {"HostSeeks_ProcessStops", HostDoes::Seek, ThreadAsks::Stop, AskedFrom::Process, kStopRefused},
    {"HostSeeks_ProcessPauses", HostDoes::Seek, ThreadAsks::Pause, AskedFrom::Process, kPauseRefused},
    {"HostSeeks_ProcessSeeks", HostDoes::Seek, ThreadAsks::Seek, AskedFrom::Process, kSeekRefused},
    {"HostSeeks_CallbackDisconnects", HostDoes::Seek, ThreadAsks::Disconnect, AskedFrom::Callback, kDisconnectRefused},
    {"HostSeeks_CallbackSeeks", HostDoes::Seek, ThreadAsks::Seek, AskedFrom::Callback, kSeekRefused},
    {"Playing_ProcessDisconnects", HostDoes::Nothing, ThreadAsks::Disconnect, AskedFrom::Process, kDisconnectRefused},
    {"Playing_ProcessStops", HostDoes::Nothing, ThreadAsks::Stop, AskedFrom::Process, kStopRefused},
    {"Playing_ProcessPauses", HostDoes::Nothing, ThreadAsks::Pause, AskedFrom::Process, kPauseRefused},
    {"Playing_ProcessSeeks", HostDoes::Nothing, ThreadAsks::Seek, AskedFrom::Process, kSeekRefused},
    {"Playing_CallbackStops", HostDoes::Nothing, ThreadAsks::Stop, AskedFrom::Callback, kStopRefused},
    {"Playing_CallbackPauses", HostDoes::Nothing, ThreadAsks::Pause, AskedFrom::Callback, kPauseRefused},
    {"Playing_CallbackSeeks", HostDoes::Nothing, ThreadAsks::Seek, AskedFrom::Callback, kSeekRefused},
    {"Playing_ProcessTerminates", HostDoes::Nothing, ThreadAsks::Terminate, AskedFrom::Process, kTerminateRefused},
    {"HostStops_ProcessSetsState", HostDoes::Stop, ThreadAsks::SetState, AskedFrom::Process, kSetStateRefused},
    {"HostStops_ProcessFlushesAndPlays", HostDoes::Stop, ThreadAsks::FlushAndPlay, AskedFrom::Process,
     kFlushAndPlayRefused, neb::NEB_OK},
    // Renegotiated in place: the thread's own record, with its queue, stays.
    {"HostStops_ProcessUpdatesInputSlots", HostDoes::Stop, ThreadAsks::UpdateInputSlots, AskedFrom::Process,
     nullptr, neb::NEB_OK},
    {"Playing_CallbackUpdatesInputSlots", HostDoes::Nothing, ThreadAsks::UpdateInputSlots, AskedFrom::Callback,
     nullptr, neb::NEB_OK},
    {"Playing_ProcessDropsALinkedOutput", HostDoes::Nothing, ThreadAsks::DropALinkedOutput, AskedFrom::Process,
     kDropRefused},
    {"HostStops_ProcessAddsStatusListener", HostDoes::Stop, ThreadAsks::AddStatusListener, AskedFrom::Process,
     nullptr, neb::NEB_OK},
    {"HostStops_CallbackRemovesStatusListener", HostDoes::Stop, ThreadAsks::RemoveStatusListener,
     AskedFrom::Callback, nullptr, neb::NEB_OK},
};

// A queued chain with, beside it, a primitive of the pipeline linked to nothing and one outside
// the pipeline: what a refused change of links or thread settings would touch.
struct ChainBesideALonelyPrimitive : QueuedChain {
    explicit ChainBesideALonelyPrimitive(TestPrimitive* filter_) : QueuedChain(filter_) {
        made = linked && pipeline->Add(lonely) == neb::NEB_OK &&
               pipeline->GetConnectorForPrimitive(filter, &filterConnector) == neb::NEB_OK;
    }

    // The call asked for, on what it would change.
    neb::NEB_ERROR Ask(ThreadAsks ask) {
        neb::NEBPipelineImpl* const p = pipeline;
        switch (ask) {
            case ThreadAsks::Connect: return p->Connect(1, 1, lonely, 0, other, 0);
            case ThreadAsks::Disconnect: return p->Disconnect(lonely, 0);
            case ThreadAsks::SetThreadInfo: return p->SetThreadInfo(sink, 0, 1, 2);
            case ThreadAsks::Remove: return p->Remove(lonely);
            case ThreadAsks::Stop: return p->Stop();
            case ThreadAsks::Pause: return p->Pause();
            case ThreadAsks::Seek: return p->Seek(0, 0, nullptr);
            case ThreadAsks::Play: return p->Play();
            case ThreadAsks::Resume: return p->Resume();
            case ThreadAsks::Step: return p->Step();
            case ThreadAsks::Refresh: return p->Refresh();
            case ThreadAsks::Terminate: return p->Terminate();
            case ThreadAsks::SetState: return p->SetState(neb::NEB_PIPELINE_STATE_PLAYING);
            case ThreadAsks::FlushAndPlay: p->FlushAndPlay(); return neb::NEB_OK;
            case ThreadAsks::UpdateInputSlots: return p->UpdateInputSlots(filter);
            case ThreadAsks::DropALinkedOutput: {
                source->SetOutputSlotCount(0);
                const neb::NEB_ERROR result = p->UpdateOutputSlots(source);
                source->SetOutputSlotCount(1);
                return result;
            }
            case ThreadAsks::AddStatusListener: p->AddStatusListener(&listener); return neb::NEB_OK;
            case ThreadAsks::RemoveStatusListener: p->RemoveStatusListener(&listener); return neb::NEB_OK;
        }
        return neb::NEB_FAIL;
    }

    // The links and thread settings as made: the primitive linked to nothing is still linked to
    // nothing, the source still feeds the filter, and both links are still queued, one place.
    void ExpectLinksUnchanged() {
        EXPECT_EQ(4, pipeline->GetPrimitiveCount());
        NEBRefPtr<neb::NEBPrimitive> linkedTo;
        EXPECT_NE(neb::NEB_OK, pipeline->GetOutConnection(lonely, 0, &linkedTo, nullptr, nullptr));
        EXPECT_EQ(neb::NEB_OK, pipeline->GetOutConnection(source, 0, &linkedTo, nullptr, nullptr));
        EXPECT_EQ(static_cast<neb::NEBPrimitive*>(filter), static_cast<neb::NEBPrimitive*>(linkedTo));
        for (TestPrimitive* primitive : {filter.operator->(), sink.operator->()}) {
            int32_t mode = -1;
            int32_t size = -1;
            EXPECT_EQ(neb::NEB_OK, pipeline->GetThreadInfo(primitive, 0, &mode, &size));
            EXPECT_EQ(1, mode);
            EXPECT_EQ(1, size);
        }
    }

    NEBRefPtr<TestPrimitive> lonely = new TestPrimitive(L"lonely", 1, 1);
    NEBRefPtr<TestPrimitive> other = new TestPrimitive(L"other", 1, 0);
    NEBRefPtr<neb::NEBPrimitiveConnector> filterConnector;
    bool made = false;
};

class PipelineOwnThreads : public ::testing::TestWithParam<OwnThreadCase> {};

// source -> filter -> sink with queued links, playing, and a primitive linked to nothing. The
// filter's connector thread asks the pipeline for a change of links or state, on its own or while
// the host stops or seeks: the request is refused at once with its trace line and changes
// nothing, the host's Stop or Seek comes back, and the pipeline goes on as the host asked.
// A hang ends the test with a message instead of running into its time limit.
TEST_P(PipelineOwnThreads, RequestIsRefusedAndHostComesBack) {
    const OwnThreadCase& c = GetParam();
    Asker asker;  // outlives the pipeline, whose filter and callback point to it
    NEBRefPtr<AskingFilter> filter = new AskingFilter(c.from == AskedFrom::Process ? &asker : nullptr);
    ChainBesideALonelyPrimitive chain(filter);
    ASSERT_TRUE(chain.made);
    NEBRefPtr<AskingCallback> callback = new AskingCallback(&asker);
    if (c.from == AskedFrom::Callback) {
        ASSERT_EQ(neb::NEB_OK, chain.pipeline->AddCallback(filter, neb::NEBCallback::AFTER_PROCESS, callback));
    }
    neb::NEBPipelineImpl* const p = chain.pipeline;
    const NEBRefPtr<neb::NEBPipelineImpl>& pipeline = chain.pipeline;
    asker.ask = [&chain, ask = c.ask] { return chain.Ask(ask); };
    // A Stop shows in the pipeline's state, a Seek in the connectors' (paused while it runs).
    neb::NEBPrimitiveConnector* const connector = chain.filterConnector;
    if (c.host != HostDoes::Nothing) {
        asker.hostBegan = [p, connector] {
            return p->GetState() != neb::NEB_PIPELINE_STATE_PLAYING ||
                   connector->GetState() != neb::NEB_PIPELINE_STATE_PLAYING;
        };
    }

    TraceCapture trace;
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    ASSERT_TRUE(chain.FramesFlow()) << "frames do not flow";
    asker.armed = true;
    ASSERT_TRUE(pipetest::WaitFor([&] { return asker.entered.load(); })) << "the filter was not run";

    std::atomic<bool> hostBack{c.host == HostDoes::Nothing};
    neb::NEB_ERROR hostResult = neb::NEB_OK;
    std::thread host;
    if (c.host != HostDoes::Nothing) {
        host = std::thread([&] {
            hostResult = c.host == HostDoes::Stop ? p->Stop() : p->Seek(0, 0, nullptr);
            hostBack = true;
        });
    }
    if (!pipetest::WaitFor([&] { return asker.asked && hostBack; })) {
        std::fprintf(stderr, "%s: %s did not come back within %lld s: a deadlock\n", c.name,
                     asker.asked ? "the host's call" : "the connector thread's request",
                     static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
        std::abort();  // the threads are stuck in the pipeline: nothing can stop them
    }
    if (host.joinable()) host.join();
    EXPECT_FALSE(asker.hostNeverBegan) << "the request was made before the host's call began";
    EXPECT_EQ(c.answer, asker.result.load());
    EXPECT_EQ(neb::NEB_OK, hostResult);
    if (c.host == HostDoes::Stop) {
        EXPECT_EQ(neb::NEB_PIPELINE_STATE_STOPPED, pipeline->GetState());
    } else {
        EXPECT_EQ(neb::NEB_PIPELINE_STATE_PLAYING, pipeline->GetState());
        EXPECT_TRUE(chain.FramesFlow()) << "frames stopped flowing";
    }
    ASSERT_EQ(neb::NEB_OK, pipeline->Stop());
    // Read once every connector thread has ended.
    if (c.traced) {
        EXPECT_TRUE(neb_test::Traced(trace, L"NEBPipelineImpl", c.traced));
    }
    // Refused, the request changed nothing.
    chain.ExpectLinksUnchanged();
    pipeline->Terminate();
}

INSTANTIATE_TEST_SUITE_P(Requests, PipelineOwnThreads, ::testing::ValuesIn(kOwnThreadCases),
                         [](const ::testing::TestParamInfo<OwnThreadCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- refusals on other threads while a stop or a seek waits for the connector threads --------

struct RefusalCase {
    const char* name;
    HostDoes host;
    ThreadAsks ask;
    const wchar_t* traced;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const RefusalCase kRefusalCases[] = {
    {"WhileStopping_Connect", HostDoes::Stop, ThreadAsks::Connect, kConnectRefused},
    {"WhileStopping_Disconnect", HostDoes::Stop, ThreadAsks::Disconnect, kDisconnectRefused},
    {"WhileStopping_SetThreadInfo", HostDoes::Stop, ThreadAsks::SetThreadInfo, kSetThreadInfoRefused},
    {"WhileStopping_Remove", HostDoes::Stop, ThreadAsks::Remove, kRemoveRefused},
    {"WhileSeeking_Connect", HostDoes::Seek, ThreadAsks::Connect, kConnectRefused},
    {"WhileSeeking_Disconnect", HostDoes::Seek, ThreadAsks::Disconnect, kDisconnectRefused},
    {"WhileSeeking_SetThreadInfo", HostDoes::Seek, ThreadAsks::SetThreadInfo, kSetThreadInfoRefused},
    {"WhileSeeking_Remove", HostDoes::Seek, ThreadAsks::Remove, kRemoveRefused},
};

// A filter whose Process, once armed, holds until let go, or until two thirds of the test's limit
// have passed, so that nothing is left hanging: longer than the test waits for a refusal, so that
// a refusal that waits for the host's call is seen to wait.
class HoldingFilter : public TestPrimitive {
public:
    HoldingFilter() : TestPrimitive(L"filter", 1, 1) {}
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        if (armed.exchange(false)) {
            holding = true;
            pipetest::WaitFor([&] { return released.load(); }, 2 * neb_test::kSlowAnswerLimit);
            holding = false;
        }
        return TestPrimitive::Process(slot, input, count, outputs, endOfStream);
    }

    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
};

class PipelineRefusals : public ::testing::TestWithParam<RefusalCase> {};

// While the host's Stop or Seek waits for a connector thread that is busy, a change of links or
// thread settings asked for on another thread is refused at once with its trace line, without
// waiting for the Stop or Seek to finish.
TEST_P(PipelineRefusals, RefusedWithoutWaitingWhileHostWaitsForThreads) {
    const RefusalCase& c = GetParam();
    NEBRefPtr<HoldingFilter> filter = new HoldingFilter;
    ChainBesideALonelyPrimitive chain(filter);
    ASSERT_TRUE(chain.made);
    const NEBRefPtr<neb::NEBPipelineImpl>& pipeline = chain.pipeline;
    neb::NEBPipelineImpl* const p = pipeline;
    neb::NEBPrimitiveConnector* const filterConnector = chain.filterConnector;

    TraceCapture trace;
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    ASSERT_TRUE(chain.FramesFlow()) << "frames do not flow";
    filter->armed = true;
    ASSERT_TRUE(pipetest::WaitFor([&] { return filter->holding.load(); })) << "the filter was not run";
    std::atomic<bool> hostBack{false};
    neb::NEB_ERROR hostResult = neb::NEB_FAIL;
    std::thread host([&] {
        hostResult = c.host == HostDoes::Stop ? p->Stop() : p->Seek(0, 0, nullptr);
        hostBack = true;
    });
    // The host holds the state lock now and waits for the filter's thread.
    EXPECT_TRUE(pipetest::WaitFor([&] {
        return p->GetState() != neb::NEB_PIPELINE_STATE_PLAYING ||
               filterConnector->GetState() != neb::NEB_PIPELINE_STATE_PLAYING;
    })) << "the host's call did not begin";

    std::atomic<bool> asked{false};
    std::atomic<neb::NEB_ERROR> result{neb::NEB_OK};
    std::thread asking([&] {
        result = chain.Ask(c.ask);
        asked = true;
    });
    EXPECT_TRUE(pipetest::WaitFor([&] { return asked.load(); }))
        << "the request waited for the host's call";
    EXPECT_FALSE(hostBack) << "the host's call did not wait for the filter";
    filter->released = true;
    asking.join();
    host.join();
    EXPECT_EQ(neb::NEB_WRONG_STATE, result.load());
    EXPECT_EQ(neb::NEB_OK, hostResult);
    ASSERT_EQ(neb::NEB_OK, pipeline->Stop());
    EXPECT_TRUE(neb_test::Traced(trace, L"NEBPipelineImpl", c.traced));
    chain.ExpectLinksUnchanged();
    pipeline->Terminate();
}

INSTANTIATE_TEST_SUITE_P(Requests, PipelineRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- the last reference let go on the pipeline's own threads ---------------------------------

// Holds a reference to the pipeline and lets it go once, when armed: from a callback made after
// all of a frame, on a connector thread, or from a listener told of the end of stream, on the
// command thread.
class LastHolder : public neb::NEBInterfaceImpl<neb::NEBCallback>, public neb::NEBPipeline::StatusListener {
public:
    void OnCallback(int32_t kind) override {
        if (kind == neb::NEBCallback::AFTER_ALL) LetGo();
    }
    void OnStatusChanged(int32_t state) override {
        if (state == neb::NEB_PIPELINE_STATE_EOF) LetGo();
    }

    NEBRefPtr<neb::NEBPipelineImpl> held;
    std::atomic<bool> armed{false};
    std::atomic<bool> letGo{false};
    std::atomic<std::thread::id> letGoOn{};

private:
    void LetGo() {
        if (!armed.exchange(false)) return;
        letGoOn = std::this_thread::get_id();
        held = 0;
        letGo = true;
    }
};

// A playback controller that records the thread it is deleted on: the pipeline holds the last
// reference and lets it go when it is deleted, once its threads have stopped.
class DeletionSeeingController : public neb::NEBPlaybackControllerImpl {
public:
    DeletionSeeingController(neb::NEBPipelineImpl* pipeline, std::atomic<std::thread::id>* deletedOn)
        : NEBPlaybackControllerImpl(pipeline), m_deletedOn(deletedOn) {}
    ~DeletionSeeingController() override { *m_deletedOn = std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id>* m_deletedOn;  // outlives the controller
};

struct LastReferenceCase {
    const char* name;
    bool onCommandThread;  // else on a connector thread
};

void PrintTo(const LastReferenceCase& c, std::ostream* out) { *out << c.name; }

class PipelineLastReference : public ::testing::TestWithParam<LastReferenceCase> {};

// The pipeline's last reference goes on one of its own threads: the call that lets it go comes
// back, and the pipeline is stopped and deleted all the same, on another thread, its primitives
// terminated and let go. Deleted on that thread, it would wait for the thread itself to stop.
TEST_P(PipelineLastReference, LetGoOnItsOwnThreadIsDeletedElsewhere) {
    const LastReferenceCase& c = GetParam();
    // Outlives the pipeline, which tells it of a change or calls it until it goes.
    NEBRefPtr<LastHolder> holder = new LastHolder;
    constexpr int64_t kLength = 1000000000;
    NEBRefPtr<TestSource> source = new TestSource(L"source", kLength);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
    source->pace = true;
    std::atomic<std::thread::id> deletedOn{};
    {
        NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        ASSERT_EQ(neb::NEB_OK,
                  pipeline->AddPlaybackController(new DeletionSeeingController(pipeline, &deletedOn)));
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, source, 0, filter, 0));
        ASSERT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, filter, 0, sink, 0));
        if (c.onCommandThread) {
            pipeline->AddStatusListener(holder);
        } else {
            ASSERT_EQ(neb::NEB_OK, pipeline->AddCallback(sink, neb::NEBCallback::AFTER_ALL, holder));
        }
        holder->held = pipeline;
        ASSERT_EQ(neb::NEB_OK, pipeline->Play());
        ASSERT_TRUE(pipetest::WaitFor([&] { return sink->frames >= 3; })) << "frames do not flow";
    }  // the holder's reference is the last one now
    holder->armed = true;
    if (c.onCommandThread) source->EndNow();
    if (!pipetest::WaitFor([&] {
            return holder->letGo && deletedOn.load() != std::thread::id() && source->GetRefCount() == 1 &&
                   filter->GetRefCount() == 1 && sink->GetRefCount() == 1;
        })) {
        std::fprintf(stderr, "%s: the pipeline was not deleted within %lld s: a thread waits for itself\n",
                     c.name, static_cast<long long>(neb_test::kSlowAnswerLimit.count()));
        std::abort();  // the threads are stuck in the pipeline: nothing can stop them
    }
    EXPECT_NE(holder->letGoOn.load(), deletedOn.load()) << "deleted on the thread that let it go";
    EXPECT_NE(std::this_thread::get_id(), deletedOn.load());
    for (TestPrimitive* primitive : {static_cast<TestPrimitive*>(source.operator->()), filter.operator->(),
                                     sink.operator->()}) {
        EXPECT_EQ(1, primitive->inits.load());
        EXPECT_LE(1, primitive->terminates.load());
    }
}

const LastReferenceCase kLastReferenceCases[] = {
    {"InACallbackOnAConnectorThread", false},
    {"InAListenerOnTheCommandThread", true},
};

INSTANTIATE_TEST_SUITE_P(Threads, PipelineLastReference, ::testing::ValuesIn(kLastReferenceCases),
                         [](const ::testing::TestParamInfo<LastReferenceCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
