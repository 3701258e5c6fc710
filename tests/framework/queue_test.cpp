#include "framework/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/interface.h"
#include "platform/refptr.h"

namespace {

using neb::NEBQueue;
constexpr uint32_t kForever = 0xFFFFFFFFu;

// A counted item that knows where it came from; the live count shows leaked references.
class Tagged : public neb::NEBInterfaceImpl<neb::NEBInterface> {
public:
    Tagged(int producer, int sequence, int priority) : producer(producer), sequence(sequence), priority(priority) {
        ++live;
    }
    ~Tagged() override { --live; }

    const int producer;
    const int sequence;
    const int priority;
    static inline std::atomic<int> live{0};
};
using TaggedPtr = neb::NEBRefPtr<Tagged>;

std::string Drain(NEBQueue<std::string>& queue) {
    std::string order;
    int32_t id = 0;
    std::string item;
    while (queue.Get(&id, &item, 0)) order += item;
    return order;
}

TEST(Queue, PriorityFirstThenOrderOfArrival) {
    NEBQueue<std::string> queue(10);
    const struct {
        const char* item;
        int32_t priority;
    } added[] = {{"A", 0}, {"B", 0}, {"C", 5}, {"D", 0}, {"E", 5}};
    for (const auto& entry : added) ASSERT_TRUE(queue.Add(0, entry.item, entry.priority, 0));
    EXPECT_EQ(5, queue.GetSize());
    EXPECT_EQ("CEABD", Drain(queue));

    // The lowest priority goes last, a higher one overtakes only lower ones.
    for (const auto& entry : {std::make_pair("x", 1), std::make_pair("low", INT32_MIN),
                              std::make_pair("y", 1), std::make_pair("z", 2)}) {
        ASSERT_TRUE(queue.Add(0, entry.first, entry.second, 0));
    }
    EXPECT_EQ("zxylow", Drain(queue));
}

TEST(Queue, GetHandsOverTheIdAndLeavesOutputsAloneWhenEmpty) {
    NEBQueue<std::string> queue(2);
    int32_t id = 99;
    std::string item = "untouched";
    EXPECT_FALSE(queue.Get(&id, &item, 0));
    EXPECT_EQ(99, id);
    EXPECT_EQ("untouched", item);
    EXPECT_FALSE(queue.Get(&id, &item, 10));
    EXPECT_EQ("untouched", item);
    EXPECT_FALSE(queue.Get(nullptr, &item, 0));

    ASSERT_TRUE(queue.Add(7, "seven", 0, 0));
    EXPECT_FALSE(queue.Get(&id, nullptr, 0));
    EXPECT_TRUE(queue.Get(&id, &item, 0));
    EXPECT_EQ(7, id);
    EXPECT_EQ("seven", item);
}

TEST(Queue, FullQueueRefusesAfterItsTimeOutAndAcceptsAfterOneGet) {
    NEBQueue<int> queue(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Add(i, i, 0, 0));
    EXPECT_FALSE(queue.Add(3, 3, 0, 0));
    EXPECT_FALSE(queue.Add(3, 3, 0, 20));
    EXPECT_EQ(3, queue.GetSize());
    int32_t id = -1;
    int item = -1;
    ASSERT_TRUE(queue.Get(&id, &item, 0));
    EXPECT_TRUE(queue.Add(3, 3, 0, 0));
    EXPECT_FALSE(queue.Add(4, 4, 0, 0));
}

TEST(Queue, AddWaitingForAPlaceGoesOnWhenAnotherThreadTakesOne) {
    NEBQueue<int> queue(1);
    ASSERT_TRUE(queue.Add(0, 0, 0, 0));
    std::thread consumer([&] {
        neb_sleep(20);
        int32_t id;
        int item;
        EXPECT_TRUE(queue.Get(&id, &item, 0));
    });
    EXPECT_TRUE(queue.Add(1, 1, 0, kForever));
    consumer.join();
    EXPECT_EQ(1, queue.GetSize());
}

TEST(Queue, ClearFreesEveryPlaceAndReleasesTheItems) {
    NEBQueue<TaggedPtr> queue(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Add(i, TaggedPtr(new Tagged(0, i, 0)), 0, 0));
    EXPECT_EQ(4, Tagged::live.load());
    queue.Clear();
    EXPECT_EQ(0, Tagged::live.load());
    EXPECT_EQ(0, queue.GetSize());
    int32_t id;
    TaggedPtr item;
    EXPECT_FALSE(queue.Get(&id, std::addressof(item), 0));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.Add(i, TaggedPtr(new Tagged(0, i, 0)), 0, 0));
    EXPECT_FALSE(queue.Add(4, TaggedPtr(new Tagged(0, 4, 0)), 0, 0));
}

TEST(Queue, RemainingItemsAreReleasedWithTheQueue) {
    {
        NEBQueue<TaggedPtr> queue(2);
        ASSERT_TRUE(queue.Add(0, TaggedPtr(new Tagged(0, 0, 0)), 0, 0));
        EXPECT_EQ(1, Tagged::live.load());
    }
    EXPECT_EQ(0, Tagged::live.load());
}

TEST(Queue, SizeBelowOneRefusesEveryAddAtOnce) {
    for (int32_t size : {0, -1}) {
        SCOPED_TRACE(size);
        NEBQueue<int> queue(size);
        EXPECT_EQ(size, queue.GetQueueSize());
        EXPECT_FALSE(queue.Add(0, 1, 0, 0));
        // Without limit too: the refusal does not wait.
        EXPECT_FALSE(queue.Add(0, 1, 0, kForever));
        EXPECT_EQ(0, queue.GetSize());
        ASSERT_TRUE(queue.SetQueueSize(1));
        EXPECT_TRUE(queue.Add(0, 1, 0, 0));
        ASSERT_TRUE(queue.SetQueueSize(size));
        EXPECT_FALSE(queue.Add(0, 2, 0, 0));
        EXPECT_EQ(1, queue.GetSize());
    }
}

TEST(Queue, SetQueueSizeKeepsItemsAndBoundsTheQueueOnceTheyLeave) {
    NEBQueue<int> queue(5);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Add(i, i, 0, 0));
    ASSERT_TRUE(queue.SetQueueSize(2));
    EXPECT_EQ(2, queue.GetQueueSize());
    EXPECT_EQ(3, queue.GetSize());
    // The held items take no place of the new size.
    EXPECT_TRUE(queue.Add(3, 3, 0, 0));
    EXPECT_TRUE(queue.Add(4, 4, 0, 0));
    EXPECT_FALSE(queue.Add(5, 5, 0, 0));

    int32_t id;
    int item;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Get(&id, &item, 0));
    // Drained, it holds the new size and no more.
    EXPECT_TRUE(queue.Add(0, 0, 0, 0));
    EXPECT_TRUE(queue.Add(1, 1, 0, 0));
    EXPECT_FALSE(queue.Add(2, 2, 0, 0));
    queue.Clear();
    EXPECT_TRUE(queue.Add(0, 0, 0, 0));
    EXPECT_TRUE(queue.Add(1, 1, 0, 0));
    EXPECT_FALSE(queue.Add(2, 2, 0, 0));
}

TEST(Queue, SetQueueSizeToAnEmptyQueueGivesTheNewNumberOfPlaces) {
    NEBQueue<int> queue(1);
    ASSERT_TRUE(queue.SetQueueSize(3));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Add(i, i, 0, 0));
    EXPECT_FALSE(queue.Add(3, 3, 0, 0));
}

// The size changes again and again while a producer waits for a place and a consumer takes the
// items: the producer goes on with the places of each new size, every item comes out once and in
// order, and the places a waiting producer uses are never freed under it.
TEST(QueueThreads, SetQueueSizeWhileAProducerWaitsForAPlace) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kItems = 1000;
#else
    constexpr int kItems = 2000;
#endif
    NEBQueue<int> queue(1);
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        // In short slices, as a connector's producer waits: a wait on places just replaced runs
        // out on them and starts again on the new ones.
        for (int i = 0; i < kItems; ++i) {
            while (!queue.Add(i, i, 0, 1)) {
            }
        }
        produced = true;
    });
    std::thread consumer([&] {
        for (int expected = 0; expected < kItems;) {
            int32_t id = -1;
            int item = -1;
            if (!queue.Get(&id, &item, 5)) continue;
            ASSERT_EQ(expected, item);
            ++expected;
        }
    });
    for (int change = 0; !produced; ++change) {
        ASSERT_TRUE(queue.SetQueueSize(1 + change % 2));
        std::this_thread::yield();
    }
    producer.join();
    consumer.join();
    EXPECT_EQ(0, queue.GetSize());
}

// Consumers that wait without limit, some already waiting and some about to: every item added
// wakes a consumer, however the adds and the waits interleave.
TEST(QueueThreads, EveryWaitingConsumerIsWokenByTheItemsAdded) {
    for (int round = 0; round < 100; ++round) {
        NEBQueue<int> queue(8);
        std::atomic<int> received{0};
        std::vector<std::thread> consumers;
        for (int c = 0; c < 3; ++c) {
            consumers.emplace_back([&] {
                int32_t id;
                int item;
                if (queue.Get(&id, &item, kForever)) ++received;
            });
        }
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Add(i, i, 0, 0));
        for (std::thread& consumer : consumers) consumer.join();
        EXPECT_EQ(3, received.load());
        EXPECT_EQ(0, queue.GetSize());
    }
}

// Four producers and four consumers that wait without limit move every item once, keep the
// order of each producer's items within a priority and leak no reference.
TEST(QueueThreads, StressManyProducersAndConsumers) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kItems = 20000;  // the race detector makes every lock many times slower
#else
    constexpr int kItems = 100000;
#endif
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPriorities = 4;
    constexpr int kPerProducer = kItems / kProducers;
    NEBQueue<TaggedPtr> queue(64);

    std::vector<std::vector<TaggedPtr>> taken(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&queue, &taken, c] {
            for (;;) {
                int32_t id = 0;
                TaggedPtr item;
                if (!queue.Get(&id, std::addressof(item), kForever)) continue;
                if (!item) return;  // the end marker
                EXPECT_EQ(item->sequence, id);
                taken[c].push_back(item);
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            std::mt19937 random(p + 1);
            std::uniform_int_distribution<int> priority(0, kPriorities - 1);
            for (int s = 0; s < kPerProducer; ++s) {
                const int level = priority(random);
                ASSERT_TRUE(queue.Add(s, TaggedPtr(new Tagged(p, s, level)), level, kForever));
            }
        });
    }
    for (std::thread& producer : producers) producer.join();
    // Behind every item still queued: one end marker per consumer.
    for (int c = 0; c < kConsumers; ++c) ASSERT_TRUE(queue.Add(-1, TaggedPtr(), INT32_MIN, kForever));
    for (std::thread& consumer : consumers) consumer.join();

    EXPECT_EQ(0, queue.GetSize());
    std::vector<std::vector<bool>> seen(kProducers, std::vector<bool>(kPerProducer, false));
    int total = 0;
    for (const std::vector<TaggedPtr>& items : taken) {
        // What one consumer took one after another keeps each producer's order within a
        // priority.
        std::vector<std::vector<int>> last(kProducers, std::vector<int>(kPriorities, -1));
        for (const TaggedPtr& item : items) {
            int& previous = last[item->producer][item->priority];
            EXPECT_LT(previous, item->sequence);
            previous = item->sequence;
            EXPECT_FALSE(seen[item->producer][item->sequence]);
            seen[item->producer][item->sequence] = true;
            ++total;
        }
    }
    EXPECT_EQ(kItems, total);
    taken.clear();
    EXPECT_EQ(0, Tagged::live.load());
}

}  // namespace
