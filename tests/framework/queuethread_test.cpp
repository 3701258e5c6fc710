#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/queue.h"
#include "platform/sync.h"
#include "wait_for.h"

namespace {

using neb::NEBQueue;
constexpr uint32_t kForever = 0xFFFFFFFFu;

// What a worker saw, written by the worker and read by the test under the lock.
struct Record {
    std::mutex lock;
    std::vector<std::pair<int32_t, int>> processed;  // id, item
    int idle = 0;
    int outputs = 0;
    std::vector<std::string> events;

    void Event(const char* text) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(text);
    }
};

// Doubles each item and passes it on; counts its hooks. With `gate`, Process waits for it.
class DoublingThread : public neb::NEBQueueThread<int, int> {
public:
    DoublingThread(NEBQueue<int>* in, NEBQueue<int>* out, Record* record)
        : NEBQueueThread(in, out), m_record(record) {
        ++constructed;
    }
    ~DoublingThread() override { ++destroyed; }

    bool Process(int32_t* id, int* item, int* result) override {
        if (gate) {
            m_record->Event("process begins");
            gate->Lock(kForever);
            m_record->Event("process ends");
        }
        std::lock_guard<std::mutex> guard(m_record->lock);
        m_record->processed.push_back({*id, *item});
        *result = *item * 2;
        return true;
    }
    void OnHaveOutput() override {
        std::lock_guard<std::mutex> guard(m_record->lock);
        ++m_record->outputs;
    }
    void OnIdle() override {
        std::lock_guard<std::mutex> guard(m_record->lock);
        ++m_record->idle;
    }

    neb::NEBEvent* gate = nullptr;
    static inline std::atomic<int> constructed{0};
    static inline std::atomic<int> destroyed{0};

private:
    Record* m_record;
};

// Waits (without a time bound of its own: the test's time-out catches a hang) until `done`.
template <class Condition>
void WaitUntil(Record& record, Condition done) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(record.lock);
            if (done()) return;
        }
        neb_sleep(1);
    }
}

void StopThread(neb::NEBThread& thread) {
    thread.RequestStop();
    thread.WaitForStop();
}

TEST(QueueThread, ProcessesEachItemAndQueuesTheResultWithItsId) {
    NEBQueue<int> in(10), out(10);
    Record record;
    DoublingThread worker(&in, &out, &record);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(in.Add(10 + i, i, 0, 0));
    ASSERT_TRUE(worker.Start());
    for (int i = 1; i <= 3; ++i) {
        int32_t id = 0;
        int result = 0;
        ASSERT_TRUE(out.Get(&id, &result, kForever));
        EXPECT_EQ(10 + i, id);
        EXPECT_EQ(2 * i, result);
    }
    StopThread(worker);
    EXPECT_EQ(3, record.outputs);
    EXPECT_FALSE(worker.IsReady());
}

TEST(QueueThread, IdlesWhileItsQueueIsEmpty) {
    NEBQueue<int> in(10);
    Record record;
    DoublingThread worker(&in, nullptr, &record);
    ASSERT_TRUE(worker.Start());
    WaitUntil(record, [&] { return record.idle >= 2; });
    StopThread(worker);
    EXPECT_TRUE(record.processed.empty());
}

TEST(QueueThread, WithoutInputQueueProcessesADefaultItemEveryCycle) {
    Record record;
    DoublingThread worker(nullptr, nullptr, &record);
    ASSERT_TRUE(worker.Start());
    WaitUntil(record, [&] { return record.processed.size() >= 5; });
    StopThread(worker);
    std::lock_guard<std::mutex> guard(record.lock);
    for (const auto& entry : record.processed) {
        EXPECT_EQ(0, entry.first);
        EXPECT_EQ(0, entry.second);
    }
    EXPECT_EQ(0, record.idle);
    EXPECT_EQ(0, record.outputs);
}

TEST(QueueThread, LockProcessingWaitsForTheCurrentProcessAndHoldsTheWorker) {
    NEBQueue<int> in(10);
    Record record;
    neb::NEBEvent gate(false, true, nullptr);
    DoublingThread worker(&in, nullptr, &record);
    worker.gate = &gate;
    ASSERT_TRUE(in.Add(1, 1, 0, 0));
    ASSERT_TRUE(worker.Start());
    WaitUntil(record, [&] { return !record.events.empty(); });

    // The processing lock belongs to the thread that takes it, so this thread takes it while
    // another lets Process end.
    std::thread opener([&] {
        neb_sleep(20);  // lets LockProcessing reach its wait; the order below holds however long
        gate.SetEvent();
    });
    worker.LockProcessing();
    record.Event("locked");
    opener.join();
    {
        std::lock_guard<std::mutex> guard(record.lock);
        EXPECT_EQ((std::vector<std::string>{"process begins", "process ends", "locked"}), record.events);
    }

    // Held: a queued item stays queued until the worker is let go.
    ASSERT_TRUE(in.Add(2, 2, 0, 0));
    neb_sleep(20);
    EXPECT_EQ(1, in.GetSize());
    worker.UnlockProcessing();
    WaitUntil(record, [&] { return record.processed.size() == 2; });
    StopThread(worker);
}

// Counts its cycles; each one waits in Process until the test lets it end.
class GatedThread : public neb::NEBQueueThread<int, int> {
public:
    GatedThread() : NEBQueueThread(nullptr, nullptr) {}
    bool Process(int32_t*, int*, int*) override {
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_cycles;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return m_open || m_permits > 0; });
        if (!m_open) --m_permits;
        return false;
    }
    int Cycles() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cycles;
    }
    // Lets the cycle waiting in Process (or the next one) end.
    void Pass() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_permits;
        m_changed.notify_all();
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_cycles = 0;   // guarded by m_lock, as are the two below
    int m_permits = 0;
    bool m_open = false;
};

// Whether the thread sleeps in the kernel (state S in /proc): here, that it waits in line for the
// processing lock, as it blocks nowhere else on its way there.
bool Asleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// LockProcessing holds the worker once the cycle in progress ends: the worker locks its
// processing lock again at once after each cycle, and must find it passed to the thread that was
// waiting for it, rather than start another cycle first. The test lets the worker through one
// cycle at a time, only while the asking thread waits in line.
TEST(QueueThread, LockProcessingGetsTheWorkerOnceTheCycleInProgressEnds) {
    GatedThread worker;
    ASSERT_TRUE(worker.Start());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(neb_test::WaitFor([&] { return worker.Cycles() == round + 1; })) << "the worker never came";
        const int asked = worker.Cycles();  // the cycle in progress, waiting in Process
        std::atomic<pid_t> asker{0};
        std::atomic<int> got{-1};
        std::atomic<bool> letGo{false};
        std::thread holder([&] {
            asker = static_cast<pid_t>(syscall(SYS_gettid));
            worker.LockProcessing();
            got = worker.Cycles();
            neb_test::WaitFor([&] { return letGo.load(); });
            worker.UnlockProcessing();
        });
        // One cycle at a time, each only once the asker waits in line and the worker is back in
        // Process; a worker that takes its lock back before the asker runs shows as a new cycle.
        for (int pass = 0; pass < 20 && got < 0; ++pass) {
            ASSERT_TRUE(neb_test::WaitFor([&] { return got >= 0 || (asker != 0 && Asleep(asker)); }))
                << "the asking thread neither waits nor got the worker";
            if (got >= 0) break;
            const int seen = worker.Cycles();
            worker.Pass();
            ASSERT_TRUE(neb_test::WaitFor([&] { return got >= 0 || worker.Cycles() > seen; }));
        }
        if (got < 0) worker.Open();  // taken back every time: let it run until the asker wins
        letGo = true;
        holder.join();
        EXPECT_EQ(asked, got.load()) << "cycles begun while LockProcessing waited: " << got - asked;
        if (got != asked) break;
    }
    worker.RequestStop();
    worker.Open();
    worker.WaitForStop();
}

using Group = neb::NEBQueueThreadPipeline<int, int, DoublingThread, Record*>;

TEST(QueueThreadPipeline, StartMakesTheGroupThatManyNewWorkers) {
    NEBQueue<int> in(10), out(10);
    Record record;
    DoublingThread::constructed = 0;
    DoublingThread::destroyed = 0;
    {
        Group group(&in, &out);
        group.Start(1, &record);
        EXPECT_EQ(1, DoublingThread::constructed.load());
        // As many as it holds: stopped and made anew.
        group.Start(1, &record);
        EXPECT_EQ(2, DoublingThread::constructed.load());
        EXPECT_EQ(1, DoublingThread::destroyed.load());
        // More: added to.
        group.Start(3, &record);
        EXPECT_EQ(4, DoublingThread::constructed.load());
        EXPECT_EQ(1, DoublingThread::destroyed.load());

        for (int i = 0; i < 20; ++i) ASSERT_TRUE(in.Add(i, i, 0, kForever));
        int sum = 0;
        for (int i = 0; i < 20; ++i) {
            int32_t id;
            int result;
            ASSERT_TRUE(out.Get(&id, &result, kForever));
            sum += result;
        }
        EXPECT_EQ(2 * (19 * 20 / 2), sum);
    }
    // The group stops and deletes its workers when it goes.
    EXPECT_EQ(4, DoublingThread::destroyed.load());
}

TEST(QueueThreadPipeline, LockProcessingHoldsEveryWorker) {
    NEBQueue<int> in(10), out(10);
    Record record;
    Group group(&in, &out);
    group.Start(2, &record);
    group.LockProcessing();
    ASSERT_TRUE(in.Add(1, 1, 0, 0));
    neb_sleep(20);
    EXPECT_EQ(1, in.GetSize());
    group.UnlockProcessing();
    int32_t id;
    int result;
    ASSERT_TRUE(out.Get(&id, &result, kForever));
    EXPECT_EQ(2, result);
    group.Stop();
    group.Stop();  // again: nothing left to stop
}

}  // namespace
