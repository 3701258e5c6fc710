// Many state requests from the user's threads while connector threads and the command thread
// run: no deadlock, no frame after Stop; links and thread settings change only while stopped.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "framework_test_objects.h"
#include "pipeline_test_objects.h"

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
    QueuedChain() {
        source->pace = true;
        EXPECT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, source, 0, filter, 0));
        EXPECT_EQ(neb::NEB_OK, pipeline->Connect(1, 1, filter, 0, sink, 0));
    }
    // Waits until the sink has taken `more` frames beyond those it has now.
    bool FramesFlow(int more = 3) {
        const int from = sink->frames;
        return pipetest::WaitFor([&] { return sink->frames >= from + more; });
    }

    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<TestSource> source = new TestSource(L"source", 1000000000);
    NEBRefPtr<TestPrimitive> filter = new TestPrimitive(L"filter", 1, 1);
    NEBRefPtr<TestPrimitive> sink = new TestPrimitive(L"sink", 1, 0);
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
            // Playing: the sink's records are made anew, dropping the one whose thread a seek
            // may be holding; unlinking is refused.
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

}  // namespace
