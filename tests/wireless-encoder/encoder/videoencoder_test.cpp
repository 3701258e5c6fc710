// The driver encoder against the encode service's stand-in: its calls as the service logs them,
// pieces and reclaims, held buffers, piece types, failures, the pacing limit, the pacing itself
// (by the service's recorded query times, never timed), cancelling, and the mends of dropped
// answers and empty answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat_jxd_service.h"
#include "encoder_test_support.h"
#include "platform/os.h"
#include "platform/refptr.h"
#include "platform/trace.h"
#include "propertyset.h"
#include "videoencoder.h"
#include "wait_for.h"

namespace {

using neb::NEBJxdBuffer;
using neb::NEBRefPtr;
using neb::NEBVariant;
using Buffer = NEBRefPtr<NEBJxdBuffer>;

using encodertest::TraceCapture;

VideoEncoder::NEBJxdBufferImpl* Impl(NEBJxdBuffer* buffer) {
    return static_cast<VideoEncoder::NEBJxdBufferImpl*>(buffer);
}

std::vector<uint32_t> Ordinals() {
    std::vector<uint32_t> ordinals;
    for (const jxdstub_call& call : jxdstub_calls()) ordinals.push_back(call.ordinal);
    return ordinals;
}

std::vector<jxdstub_call> CallsOf(uint32_t ordinal) {
    std::vector<jxdstub_call> calls;
    for (const jxdstub_call& call : jxdstub_calls())
        if (call.ordinal == ordinal) calls.push_back(call);
    return calls;
}

// Checks the bytes of a piece against what the service wrote.
void ExpectBytes(NEBJxdBuffer* buffer, uint32_t frameId, uint32_t piece) {
    uint8_t* data = nullptr;
    ASSERT_EQ(buffer->GetData(&data), neb::NEB_OK);
    ASSERT_NE(data, nullptr);
    const int32_t size = buffer->GetSize();
    ASSERT_GT(size, 0);
    for (int32_t i = 0; i < size; ++i) ASSERT_EQ(data[i], jxdstub_expected_byte(frameId, piece, i)) << i;
}

class DriverEncoder : public testing::Test {
protected:
    void TearDown() override {
        const bool existed = encoder != nullptr;
        encoder.reset();
        if (!existed) return;
        // Nothing leaked in the driver and nothing reclaimed twice.
        const auto reports = jxdstub_destroy_reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].unreclaimed.empty()) << reports[0].unreclaimed.size() << " frames never reclaimed";
        EXPECT_EQ(reports[0].badReclaims, 0u);
    }

    // An encoder of the given rate, created, configured and started. A numerator of 0 makes
    // every frame of the service due at once and the encoder pace nothing.
    void Start(uint32_t numerator, uint32_t denominator, int64_t waitFrameMax = 500, int64_t outputType = 0) {
        set.InvokeSetter(L"Width", NEBVariant(int64_t{1920}), false);
        set.InvokeSetter(L"Height", NEBVariant(int64_t{1080}), false);
        set.InvokeSetter(L"FPS Numerator", NEBVariant(int64_t{numerator}), false);
        set.InvokeSetter(L"FPS Denominator", NEBVariant(int64_t{denominator}), false);
        set.InvokeSetter(L"Output Type", NEBVariant(outputType), false);
        set.InvokeSetter(L"Wait Frame Max", NEBVariant(waitFrameMax), false);
        ASSERT_EQ(CreateVideoEncoder(set, encoder), neb::NEB_OK);
        ASSERT_EQ(encoder->SetConfig(set), 0u);
        ASSERT_EQ(encoder->Start(), 0u);
    }

    neb::NEB_ERROR Query(Buffer& buffer) { return encoder->QueryOutput(cancel, &buffer); }

    PropertySet set;
    std::shared_ptr<VideoEncoder> encoder;
    std::atomic<bool> cancel{false};
};

TEST_F(DriverEncoder, StepsReachTheServiceInOrder) {
    Start(1000, 1);
    {
        Buffer buffer;
        ASSERT_EQ(Query(buffer), neb::NEB_OK);
        ExpectBytes(buffer, 1, 0);
        EXPECT_EQ(buffer->GetTimestamp(), 0);
        EXPECT_EQ(buffer->GetType(), 0);
    }
    encoder->Stop();
    EXPECT_FALSE(encoder->IsStarted());
    const uint32_t handle = encoder->Handle();
    encoder.reset();
    EXPECT_EQ(Ordinals(), (std::vector<uint32_t>{1300, 1303, 1304, 1307, 1308, 1305, 1301}));
    const auto configs = CallsOf(1303);
    ASSERT_EQ(configs.size(), 1u);
    ASSERT_EQ(configs[0].config.size(), sizeof(JXD_CONFIG));
    EXPECT_EQ(std::memcmp(configs[0].config.data(), &set.Config(), sizeof(JXD_CONFIG)), 0);
    const auto create = CallsOf(1300);
    EXPECT_EQ(std::memcmp(create[0].records[0].data(), &set.CreateInput(), sizeof(JXD_CREATE_INPUT)), 0);
    const auto reclaim = CallsOf(1308);
    JXD_RECLAIM_INPUT expected{16, 0, 1, 0};
    EXPECT_EQ(std::memcmp(reclaim[0].records[0].data(), &expected, sizeof(expected)), 0);
    EXPECT_EQ(reclaim[0].handle, handle);
    const auto reports = jxdstub_destroy_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].unreclaimed.empty());
    EXPECT_EQ(reports[0].badReclaims, 0u);
}

TEST_F(DriverEncoder, TwoPiecesOfOneFrameAreReclaimedOnce) {
    jxdstub_set_pieces(2, 32);
    Start(0, 0, 500, 1);  // "Output Type" 1: two descriptors a query
    Buffer first, second;
    ASSERT_EQ(Query(first), neb::NEB_OK);
    EXPECT_FALSE(Impl(first)->IsLastPiece());
    ASSERT_EQ(Query(second), neb::NEB_OK);
    EXPECT_TRUE(Impl(second)->IsLastPiece());
    EXPECT_EQ(CallsOf(1307).size(), 1u) << "the queued piece goes out without a query";
    EXPECT_EQ(CallsOf(1307)[0].records[0][8], 2u) << "two descriptors asked";
    EXPECT_TRUE(jxdstub_reclaimed(encoder->Handle()).empty()) << "the first piece does not reclaim";
    ExpectBytes(first, 1, 0);
    ExpectBytes(second, 1, 1);
    second = nullptr;
    EXPECT_EQ(jxdstub_reclaimed(encoder->Handle()), (std::vector<uint32_t>{1}));
    first = nullptr;
    EXPECT_EQ(CallsOf(1308).size(), 1u);
}

TEST_F(DriverEncoder, HeldBufferKeepsItsBytesAfterTheNextQuery) {
    Start(0, 0);
    Buffer held, next;
    ASSERT_EQ(Query(held), neb::NEB_OK);
    uint8_t* before = nullptr;
    held->GetData(&before);
    ASSERT_EQ(Query(next), neb::NEB_OK);
    EXPECT_EQ(jxdstub_reclaimed(encoder->Handle()), (std::vector<uint32_t>{1})) << "the service poisoned frame 1";
    uint8_t* after = nullptr;
    held->GetData(&after);
    EXPECT_NE(after, before);
    ExpectBytes(held, 1, 0);
    ExpectBytes(next, 2, 0);
    // Destroying the encoder detaches the newest buffer too; its bytes stay.
    encoder->Stop();
    ExpectBytes(next, 2, 0);
}

// The buffer's count starts at 0, the caller gets one reference, and it answers the quoted
// identifiers of the encoder library.
TEST_F(DriverEncoder, BufferAnswersItsQuotedIdentifiers) {
    Start(0, 0);
    NEBJxdBuffer* raw = nullptr;
    ASSERT_EQ(encoder->QueryOutput(cancel, &raw), neb::NEB_OK);
    EXPECT_EQ(Impl(raw)->GetRefCount(), 1);
    void* face = nullptr;
    EXPECT_EQ(raw->QueryInterface(L"\"NEBJxdBuffer\"", &face), neb::NEB_OK);
    EXPECT_EQ(face, raw);
    EXPECT_EQ(raw->QueryInterface(L"\"NEBUnknown\"", &face), neb::NEB_OK);
    EXPECT_EQ(raw->QueryInterface(L"NEBJxdBuffer", &face), neb::NEB_NO_INTERFACE);
    EXPECT_EQ(Impl(raw)->GetRefCount(), 3);
    EXPECT_EQ(raw->Release(), 2);
    EXPECT_EQ(raw->Release(), 1);
    EXPECT_TRUE(jxdstub_reclaimed(encoder->Handle()).empty());
    EXPECT_EQ(raw->Release(), 0);
    EXPECT_EQ(jxdstub_reclaimed(encoder->Handle()), (std::vector<uint32_t>{1})) << "released while attached";
}

TEST_F(DriverEncoder, PieceTypesMapToBufferTypes) {
    Start(0, 0);
    const int32_t expected[] = {-1, 0, 2, -1, 3, 4, -1};
    for (uint32_t type = 0; type < 7; ++type) {
        SCOPED_TRACE(type);
        jxdstub_set_piece_types(&type, 1);
        Buffer buffer;
        ASSERT_EQ(Query(buffer), neb::NEB_OK);
        EXPECT_EQ(buffer->GetType(), expected[type]);
        EXPECT_EQ(buffer->GetSize(), 256);
    }
}

TEST_F(DriverEncoder, FailingQueryGives304AndLosesNothing) {
    jxdstub_set_pieces(2, 8);
    Start(0, 0, 500, 1);
    TraceCapture trace;
    Buffer a, b, c;
    ASSERT_EQ(Query(a), neb::NEB_OK);
    jxdstub_fail(1307, 0x77);
    ASSERT_EQ(Query(b), neb::NEB_OK) << "queued: no query";
    ASSERT_EQ(Query(c), neb::NEB_JXD_QUERY_OUTPUT_FAILED);
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(trace.Has(L"JXDQueryOutputs()- JXD encoder query output failed, err 119"));
    ASSERT_EQ(Query(c), neb::NEB_OK);
    EXPECT_EQ(Impl(c)->FrameId(), 2u);
    EXPECT_EQ(jxdstub_reclaimed(encoder->Handle()), (std::vector<uint32_t>{1}));
}

// "Wait Frame Max" 0 polls once: also when the service answers with empty descriptors.
TEST_F(DriverEncoder, WaitFrameMaxZeroMakesOneQuery) {
    jxdstub_set_latency(1000000000);  // nothing due for 100 seconds
    Start(60, 1, 0);
    for (jxdstub_empty_answer answer : {JXDSTUB_EMPTY_COUNT_ZERO, JXDSTUB_EMPTY_ZERO_DESCRIPTORS}) {
        SCOPED_TRACE(answer);
        jxdstub_set_empty_answer(answer);
        jxdstub_clear_calls();
        Buffer buffer;
        EXPECT_EQ(Query(buffer), neb::NEB_REPEAT);
        EXPECT_EQ(CallsOf(1307).size(), 1u);
    }
}

// Empty answers no longer skip the deadline: the call ends at "Wait Frame Max".
TEST_F(DriverEncoder, EmptyAnswersEndAtTheDeadline) {
    jxdstub_set_latency(1000000000);
    jxdstub_set_empty_answer(JXDSTUB_EMPTY_ZERO_DESCRIPTORS);
    Start(60, 1, 20);
    Buffer buffer;
    EXPECT_EQ(Query(buffer), neb::NEB_REPEAT);
    const auto queries = CallsOf(1307);
    ASSERT_GE(queries.size(), 2u);
    EXPECT_EQ(queries.back().answeredCount, 1u);
    EXPECT_GE(queries.back().time - queries.front().time, 20 * 10000 / 2) << "polled until the deadline";
}

// The frames of an answer with the wrong count are given back once, with a trace line.
TEST_F(DriverEncoder, DroppedAnswersAreReclaimed) {
    struct Case {
        const char* name;
        bool partial;
    } cases[] = {{"wrong count", false}, {"partial answer of two pieces", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxdstub_reset();
        PropertySet fresh;
        if (c.partial) {
            jxdstub_set_pieces(2, 8);
            jxdstub_partial_answers(1, 1);
        } else {
            jxdstub_wrong_count(2, 1);
        }
        std::shared_ptr<VideoEncoder> local;
        fresh.InvokeSetter(L"Output Type", NEBVariant(int64_t{c.partial ? 1 : 0}), false);
        ASSERT_EQ(CreateVideoEncoder(fresh, local), neb::NEB_OK);
        ASSERT_EQ(local->SetConfig(fresh), 0u);
        ASSERT_EQ(local->Start(), 0u);
        TraceCapture trace;
        {
            Buffer buffer;
            ASSERT_EQ(local->QueryOutput(cancel, &buffer), neb::NEB_OK);
            EXPECT_EQ(Impl(buffer)->FrameId(), 2u) << "frame 1 was dropped";
            EXPECT_EQ(jxdstub_reclaimed(local->Handle()), (std::vector<uint32_t>{1}));
            EXPECT_TRUE(trace.Has(L"frame 1 of an answer with the wrong count dropped"));
        }
        local.reset();
        const auto reports = jxdstub_destroy_reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].unreclaimed.empty());
        EXPECT_EQ(reports[0].badReclaims, 0u);
    }
}

// At 100 frames per second, the query for frame k comes no earlier than k frame intervals after
// the service's start: bounds below from the service's times. The client queries on a thread of
// its own, so that pacing that holds a frame back far too long fails here, after a third of the
// test's limit, with the frames that came, rather than as a test run out of time.
TEST_F(DriverEncoder, NoQueryBeforeItsFrameIsDue) {
    Start(100, 1);
    std::vector<neb::NEB_ERROR> results;
    std::vector<int64_t> timestamps;
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false}, ended{false};
    std::thread client([&] {
        for (int i = 0; i < 5 && !stop; ++i) {
            Buffer buffer;
            results.push_back(Query(buffer));
            if (results.back() != neb::NEB_OK) break;
            timestamps.push_back(buffer->GetTimestamp());
            ++frames;
        }
        ended = true;
    });
    const bool answered = neb_test::WaitFor([&] { return ended.load(); }, neb_test::kSlowAnswerLimit);
    if (!answered) {
        ADD_FAILURE() << "five 10-ms frames not out after " << neb_test::kSlowAnswerLimit.count() << " s: "
                      << frames << " came";
        stop = true;
        // A query clears the flag as it starts, so it is raised until the client has ended. It ends
        // a query's polling of the driver; a pacing wait has to run its course first.
        const auto cancelled = [&] {
            cancel = true;
            return ended.load();
        };
        if (!neb_test::WaitFor(cancelled, neb_test::kSlowAnswerLimit)) {
            std::fprintf(stderr, "NoQueryBeforeItsFrameIsDue: the client is still held in the encoder's pacing wait\n");
            std::abort();
        }
    }
    client.join();
    if (!answered) return;  // said above
    EXPECT_EQ(results, std::vector<neb::NEB_ERROR>(5, neb::NEB_OK));
    EXPECT_EQ(timestamps, (std::vector<int64_t>{0, 100000, 200000, 300000, 400000}));
    const int64_t start = CallsOf(1304)[0].time;
    const auto queries = CallsOf(1307);
    ASSERT_GE(queries.size(), 5u);
    int64_t frame = 0;
    for (const jxdstub_call& query : queries) {
        EXPECT_GE(query.time - start, frame * 100000) << "frame " << frame;
        frame += query.answeredCount == 1 ? 1 : 0;
    }
    // Paced at the rate asked, not slower: the next frame is due five intervals after the start
    // (plus the lateness the encoder tracks), whatever the machine's speed.
    const FrameWaitHelper& pacing = encoder->WaitHelper();
    EXPECT_EQ(pacing.Frames(), 5);
    EXPECT_EQ(pacing.DueTime() - pacing.StartTime() - pacing.AverageLateness(), int64_t{5} * 100000);
}

// A driver that is always late raises the average lateness; one that answers at once lets it
// decay.
TEST_F(DriverEncoder, LatenessFollowsTheDriver) {
    jxdstub_set_latency(300000);  // 30 ms
    Start(200, 1);
    for (int i = 0; i < 3; ++i) {
        Buffer buffer;
        ASSERT_EQ(Query(buffer), neb::NEB_OK);
    }
    EXPECT_GT(encoder->WaitHelper().AverageLateness(), 0);
}

TEST_F(DriverEncoder, CancelBeforeTheQueryIsForgotten) {
    Start(0, 0);
    cancel = true;
    Buffer buffer;
    EXPECT_EQ(Query(buffer), neb::NEB_OK);
    EXPECT_FALSE(cancel.load());
}

// A query that polls a driver which never answers stops once another thread cancels it, long
// before its patience runs out: after the flag goes up, at most the one poll that had already
// passed its check follows. Counted by the service's calls, never timed.
TEST_F(DriverEncoder, CancelFromAnotherThreadEndsPolling) {
    jxdstub_set_latency(1000000000);
    Start(60, 1, 100000);  // 100 seconds of patience
    std::atomic<bool> polling{false};
    std::atomic<size_t> pollsWhenCancelled{0};
    std::thread canceller([&] {
        polling = neb_test::WaitFor([&] { return CallsOf(1307).size() >= 3; });
        cancel = true;  // also when the query never polled: it must not wait out its patience
        pollsWhenCancelled = CallsOf(1307).size();
    });
    Buffer buffer;
    EXPECT_EQ(Query(buffer), neb::NEB_REPEAT);
    canceller.join();
    EXPECT_TRUE(polling) << "no third poll within " << neb_test::kSlowAnswerLimit.count() << " s";
    EXPECT_LE(CallsOf(1307).size(), pollsWhenCancelled.load() + 1) << "polling went on after the cancel";
    EXPECT_EQ(buffer, 0);
}

// A buffer is released wherever its last holder is. The client hands each piece to a consumer
// thread, waits until it has read the bytes (they are the driver's until the next query), then
// queries on while the consumer releases the piece: the release and the query's detaching meet on
// the same piece. Every frame is reclaimed once, never before a piece's bytes were copied
// (TearDown checks the service's report).
TEST_F(DriverEncoder, BuffersReleasedOnAnotherThreadWhileTheClientQueries) {
    jxdstub_set_pieces(8, 64);
    Start(0, 0, 500, 1);  // every frame due at once; "Output Type" 1: two descriptors a query
    std::mutex lock;
    std::condition_variable changed;
    NEBJxdBuffer* handed = nullptr;  // the piece handed over, not yet read
    bool stop = false;
    std::thread consumer([&] {
        uint32_t lastFrame = 0, piece = 0;
        for (;;) {
            NEBJxdBuffer* buffer = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return handed || stop; });
                if (!handed) return;
                buffer = handed;
            }
            const uint32_t frame = Impl(buffer)->FrameId();
            piece = frame == lastFrame ? piece + 1 : 0;
            lastFrame = frame;
            ExpectBytes(buffer, frame, piece);
            EXPECT_EQ(buffer->GetType(), 0);
            {
                std::lock_guard<std::mutex> hold(lock);
                handed = nullptr;
            }
            changed.notify_all();
            buffer->Release();  // while the client queries on
        }
    });
    [&] {  // the consumer is joined whatever fails here
        for (int i = 0; i < 64; ++i) {
            NEBJxdBuffer* buffer = nullptr;
            ASSERT_EQ(encoder->QueryOutput(cancel, &buffer), neb::NEB_OK) << i;
            std::unique_lock<std::mutex> hold(lock);
            handed = buffer;
            changed.notify_all();
            changed.wait(hold, [&] { return !handed; });
        }
    }();
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    changed.notify_all();
    consumer.join();
    EXPECT_EQ(jxdstub_reclaimed(encoder->Handle()).size(), 32u) << "two pieces a frame";
}

TEST_F(DriverEncoder, CreateFailureIsTracedAndLeavesNoEncoder) {
    TraceCapture trace;
    jxdstub_fail(1300, 5);
    EXPECT_EQ(CreateVideoEncoder(set, encoder), neb::NEB_ENCODER_CREATE_FAILED);
    EXPECT_FALSE(encoder);
    EXPECT_TRUE(trace.Has(L"JXDCreate() - JXD encoder create failed, err 5"));
}

TEST(FramePacing, DueOffsetsIn128Bits) {
    struct Row {
        int64_t frames;
        uint32_t numerator, denominator;
        int64_t offset;
    } rows[] = {
        {3, 60, 1, 500000},
        {1000000, 148500000, 2475000, 166666666666},  // wraps in 64 bits
        {745000, 148500000, 2475000, 124166666666},
        {0, 60, 1, 0},
        {5, 0, 1, 0},  // no numerator: nothing divides by it
        {INT64_MAX, 1, 0xFFFFFFFFu, INT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frames);
        EXPECT_EQ(FrameDueOffset(row.frames, row.numerator, row.denominator), row.offset);
    }
}

TEST(FramePacing, AverageLatenessUpdates) {
    FrameWaitHelper helper(60, 1);
    helper.Start(1000);
    EXPECT_EQ(helper.DueTime(), 1000);
    helper.FrameDelivered(true, 1000 + 166666 + 600);
    EXPECT_EQ(helper.AverageLateness(), 500) << "(5 * 600 + 0) / 6";
    EXPECT_EQ(helper.DueTime(), 1000 + 500 + 166666) << "the next frame is frame 1";
    helper.FrameDelivered(false, 0);
    EXPECT_EQ(helper.AverageLateness(), 495) << "decays by 1 %";
    FrameWaitHelper unpaced(0, 1);
    unpaced.Start(neb_high_precision_clock() + 100000000);
    EXPECT_EQ(unpaced.WaitForDue(), 0) << "no numerator, no wait";
}

}  // namespace
