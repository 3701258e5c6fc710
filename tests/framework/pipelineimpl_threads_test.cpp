// Many state requests from the user's thread while connector threads and the command thread
// run: no deadlock, no frame after Stop.
#include "framework/pipelineimpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "pipeline_test_objects.h"

namespace {

using neb::NEBRefPtr;
using pipetest::kFrame25;
using pipetest::TestPrimitive;
using pipetest::TestSource;

// Ends the process when the test does not finish in time: a deadlock shows as a failure, not
// as a hung test run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: the pipeline did not finish in %d s\n", seconds);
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
    Watchdog watchdog(60);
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

}  // namespace
