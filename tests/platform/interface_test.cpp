/*
 * Checks reference counting and lookup by identifier on interface objects: the count they start
 * with, when they delete themselves and how QueryInterface answers. Several tests hand a local
 * counter to coretest::Create, get the object back with one reference, and balance each Acquire
 * and successful query with a Release until the last one returns 0. The counter must outlive the
 * object, whose deletion is recorded there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core_test_objects.h"
#include "platform/interface.h"

using coretest::ITestOther;
using coretest::ITestThing;
using coretest::TestBoth;
using coretest::TestThing;
using neb::NEBInterface;

TEST(InterfaceRoot, CountStartsAtZeroCreationHandsOutOneAndLastReleaseDeletes) {
    int deleted = 0;
    auto* fresh = new TestThing(&deleted);
    EXPECT_EQ(fresh->GetRefCount(), 0);
    delete fresh;

    ITestThing* thing = nullptr;
    ASSERT_EQ(coretest::Create<TestThing>(&thing, &deleted), neb::NEB_OK);
    // Discards what deleting fresh recorded, so that the checks below count only thing.
    deleted = 0;
    EXPECT_EQ(thing->GetRefCount(), 1);
    EXPECT_EQ(thing->Acquire(), 2);
    EXPECT_EQ(thing->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST(InterfaceRoot, IdentifiersAreClassNamesAndTheRootIsNEBUnknown) {
    EXPECT_STREQ(NEBInterface::IID(), "NEBUnknown");
    EXPECT_STREQ(ITestThing::IID(), "ITestThing");
}

TEST(InterfaceRoot, QueryMatchesIdentifiersExactlyAndAcquiresOnAMatch) {
    int deleted = 0;
    ITestThing* thing = nullptr;
    coretest::Create<TestBoth>(&thing, &deleted);
    // The complete object is needed to work out the address of each base, as the bases of one
    // object can lie at different addresses.
    const auto* both = dynamic_cast<TestBoth*>(thing);
    ASSERT_NE(both, nullptr);

    struct Row {
        const char* iid;
        neb::NEB_ERROR expected;
        const void* face;  // what the query stores on a match
    };
    const Row rows[] = {
        {"NEBUnknown", neb::NEB_OK, static_cast<const NEBInterface*>(both)},
        {"ITestThing", neb::NEB_OK, static_cast<const ITestThing*>(both)},
        {"ITestOther", neb::NEB_OK, static_cast<const ITestOther*>(both)},
        {"nebunknown", neb::NEB_NO_INTERFACE, nullptr},
        {"ITestThing ", neb::NEB_NO_INTERFACE, nullptr},
        {"NEBPropertyStorage", neb::NEB_NO_INTERFACE, nullptr},
        {"", neb::NEB_NO_INTERFACE, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.iid);
        // A recognisable non-null value, so that a failed query that stored null would be noticed
        // as well.
        void* const untouched = reinterpret_cast<void*>(0x1234);
        void* out = untouched;
        const int32_t before = thing->GetRefCount();
        EXPECT_EQ(thing->QueryInterface(row.iid, &out), row.expected);
        if (row.expected == neb::NEB_OK) {
            EXPECT_EQ(out, row.face);
            EXPECT_EQ(thing->GetRefCount(), before + 1);
            // Gives back the reference the match added, so each row starts from the count of 1
            // that Create handed out.
            thing->Release();
        } else {
            EXPECT_EQ(out, untouched);
            EXPECT_EQ(thing->GetRefCount(), before);
        }
    }
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST(InterfaceRoot, QueryRefusesNullArguments) {
    // Lives on the stack with a count of 0, so a refused query must leave no reference behind.
    TestThing thing;
    void* out = nullptr;
    EXPECT_EQ(thing.QueryInterface(nullptr, &out), neb::NEB_INVALID_POINTER);
    EXPECT_EQ(thing.QueryInterface("ITestThing", nullptr), neb::NEB_INVALID_POINTER);
    EXPECT_EQ(thing.GetRefCount(), 0);
}

TEST(InterfaceRoot, PlainCountedObjectAnswersNEBUnknownWithItself) {
    auto* object = new neb::NEBInterfaceImpl<NEBInterface>();
    // A bare new leaves the count at 0; this reference and the query's make 2, which the two
    // releases below take to 1 and 0.
    object->Acquire();
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface("NEBUnknown", &out), neb::NEB_OK);
    EXPECT_EQ(out, static_cast<NEBInterface*>(object));
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(object->Release(), 0);
}

TEST(InterfaceRoot, ConcurrentAcquireAndReleaseStayExact) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    int deleted = 0;
    ITestThing* thing = nullptr;
    coretest::Create<TestThing>(&thing, &deleted);

    // Each thread takes its references up front and gives them back at the end, so the count
    // must pass through exact values and the object dies once, on the last release.
    for (int i = 0; i < kThreads; ++i) thing->Acquire();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                thing->Acquire();
                thing->Release();
            }
            thing->Release();
        });
    }
    // Brings the count to 10: 1 from Create, 8 for the threads and this one, given back once they
    // may run. Their 8 final releases then leave 1.
    thing->Acquire();
    go = true;
    thing->Release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(thing->GetRefCount(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(deleted, 1);
}
