// The in-stream primitive through its Process calls, with a fake callback: the request pattern,
// the queue limit and the end marker, the frame types and times it writes, and the frames it
// drops with a trace.
#include "instream.h"

#include "framework/mediasource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core_test_objects.h"
#include "frame_helpers.h"
#include "stream_callbacks.h"
#include "test_appdata.h"
#include "test_pipeline.h"
#include "test_support.h"
#include "velotx_test_devices.h"

using namespace neb;
using namespace velotest;

namespace {

// Each test drives one stream by hand in place of its worker: Submit queues samples, Step makes
// one Process call and hands back the picture, if any, and the fake callback counts the requests
// for input made along the way. The stream keeps its queue, pending requests and open cycle from
// one Step to the next, so the order of calls in a test matters. Members are destroyed in reverse
// order, so the stream goes before the callback, pipeline and trace capture it was used with.
class InStreamTest : public ::testing::Test {
protected:
    InStreamTest() {
        compat_d3d_reset();
        stream_ = new NEBInStreamImpl(pipeline_, L"VELO-TX|In stream");
        EXPECT_EQ(stream_->Init(), NEB_OK);
        stream_->SetCallback(callback_);
        stream_->SetInputSize(64, 32, 64);
    }
    ~InStreamTest() override { stream_->Terminate(); }

    // One Process call; the picture it handed out, if any.
    NEBRefPtr<NEBBuffer> Step(NEB_ERROR expected = NEB_OK) {
        // Starts as a non-null junk pointer so that Process has to write the slot even when it has
        // no picture. If a path left it untouched, the code below would use 0x1 as a buffer.
        NEBBuffer* out = reinterpret_cast<NEBBuffer*>(0x1);
        EXPECT_EQ(stream_->Process(0, nullptr, 1, &out, false), expected);
        NEBRefPtr<NEBBuffer> picture;
        if (out) {
            picture = out;
            // The smart pointer has taken its own reference, so the one Process handed out is
            // given back here.
            out->Release();
        }
        return picture;
    }
    // 64 * 48 bytes is a full 64x32 picture at 64 bytes a row: 32 rows of luma and 16 of chroma.
    // The seed varies the contents, so pictures can be told apart later.
    CComPtr<IMFSample> HostSample(int seed = 0) { return SampleOf(HostBuffer(64, 32, 64, 64 * 48, seed)); }

    velotest::TestAppData temp_{"neb-instream"};
    coretest::TraceCapture trace_;
    NEBRefPtr<NEBPipeline> pipeline_ = NewPipeline(nullptr, nullptr);
    NEBRefPtr<FakeInCallback> callback_{new FakeInCallback()};
    NEBRefPtr<NEBInStreamImpl> stream_;
};

}  // namespace

TEST_F(InStreamTest, AsksForInputWhilePlacesAreFree) {
    // With a limit of 3 the count stops at 2, one short of the limit, yet a limit of 1 still gets
    // one request.
    struct Row {
        int64_t limit;
        std::vector<int> requestsAfterEachCall;
    } rows[] = {
        {3, {1, 2, 2, 2}},
        {1, {1, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "limit " << row.limit);
        // Drops the requests left pending by the row before. The first row ends with 3 asked and 1
        // answered; those 2 would keep the limit of 1 from asking at all.
        stream_->Init();
        callback_->requests = 0;
        ASSERT_EQ(stream_->SetProperty(L"QueueSize", row.limit), NEB_OK);
        for (int expected : row.requestsAfterEachCall) {
            EXPECT_FALSE(Step());
            EXPECT_EQ(callback_->requests, expected);
        }
        // A submitted sample answers one request, which makes room for another.
        ASSERT_EQ(stream_->Submit(HostSample()), NEB_OK);
        ASSERT_TRUE(Step());
        EXPECT_EQ(callback_->requests, row.requestsAfterEachCall.back() + 1);
    }
}

TEST_F(InStreamTest, LoweredLimitWithPendingRequestsAsksForNothing) {
    Step();
    Step();
    ASSERT_EQ(callback_->requests, 2);
    // Two requests are now pending against a limit of 1. They stay pending, and the negative room
    // must not be taken for free places.
    ASSERT_EQ(stream_->SetProperty(L"QueueSize", int64_t{1}), NEB_OK);
    Step();
    Step();
    EXPECT_EQ(callback_->requests, 2);
}

TEST_F(InStreamTest, QueueLimitEndMarkerAndEndOfStream) {
    // The default limit is 3, and samples are accepted without having been requested.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(stream_->Submit(HostSample(i)), NEB_OK);
    EXPECT_TRUE(stream_->IsFull());
    EXPECT_EQ(stream_->Submit(HostSample()), NEB_INPUT_FULL);
    EXPECT_EQ(stream_->Submit(nullptr), NEB_OK);  // the end marker still goes in
    stream_->SetEndOfStream(true);
    for (int i = 0; i < 3; ++i) {
        NEBRefPtr<NEBBuffer> out = Step();
        ASSERT_TRUE(out);
        void* host = nullptr;
        ASSERT_EQ(out->GetMemory(NEBMT_HOST, &host), NEB_OK);
        // Seed i must match output i, which proves first in, first out.
        EXPECT_EQ(CountWrong(NEBRefPtr<NEBPictureBuffer>(out), i), 0);
    }
    // The marker is used up by one call: NEB_EOF comes once, then the empty queue gives NEB_OK
    // with no picture.
    EXPECT_FALSE(Step(NEB_EOF));
    EXPECT_FALSE(Step(NEB_OK));
    EXPECT_EQ(callback_->requests, 0);  // no requests after the end of stream
    // The last argument, false in Step, is true here, and the same empty queue now answers
    // NEB_EOF.
    NEBBuffer* out = nullptr;
    EXPECT_EQ(stream_->Process(0, nullptr, 1, &out, true), NEB_EOF);
}

// Idle means no submitted frame can still come out of the chain: each one counts until the
// worker's next cycle begins (the chain runs its frame on the cycle that took it), a refused or
// cleared one not at all.
TEST_F(InStreamTest, IdleOnceEverySubmittedFrameHasRunItsCycle) {
    EXPECT_TRUE(stream_->IsIdle());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(stream_->Submit(HostSample(i)), NEB_OK);
    EXPECT_EQ(stream_->Submit(HostSample()), NEB_INPUT_FULL);
    EXPECT_FALSE(stream_->IsIdle());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Step());
        EXPECT_FALSE(stream_->IsIdle()) << "cycle " << i;  // the frame taken is still in the chain
    }
    EXPECT_FALSE(Step());  // ends the last frame's cycle; nothing queued
    EXPECT_TRUE(stream_->IsIdle());

    // The end marker is no frame; a cleared queue holds none, and a cycle ending after the clear
    // does not count below zero.
    ASSERT_EQ(stream_->Submit(nullptr), NEB_OK);
    EXPECT_TRUE(stream_->IsIdle());
    EXPECT_FALSE(Step(NEB_EOF));
    ASSERT_EQ(stream_->Submit(HostSample()), NEB_OK);
    ASSERT_TRUE(Step());
    ASSERT_EQ(stream_->Submit(HostSample()), NEB_OK);
    // One frame is taken with its cycle still open and one is queued; Clear drops both from the
    // count at once.
    stream_->Clear();
    EXPECT_TRUE(stream_->IsIdle());
    EXPECT_FALSE(Step());
    // Had the Step above taken the count to -1, this Submit would only bring it back to 0 and the
    // stream would wrongly look idle.
    ASSERT_EQ(stream_->Submit(HostSample()), NEB_OK);
    EXPECT_FALSE(stream_->IsIdle());
}

TEST_F(InStreamTest, FrameTypesTimesAndProperties) {
    // Mode 2 gives 0 whatever the attributes say. In mode 0 an absent or zero Interlaced also
    // gives 0, even with the other two set. Otherwise the top byte combines two choices: single
    // adds 2 instead of 1, bottom adds 8 instead of 4, and absent counts as 0. So single 1 with
    // bottom 0 gives 2 + 4 = 0x06.
    struct Row {
        int64_t mode;  // "Interlaced"
        int interlaced, single, bottom;  // -1: attribute absent
        int32_t frameType;
    } rows[] = {
        {2, 1, 0, 0, 0},
        {0, -1, -1, -1, 0},
        {0, 0, 1, 1, 0},
        {0, 1, -1, -1, 0x05000000},
        {0, 1, 0, 1, 0x09000000},
        {7, 1, 1, 0, 0x06000000},
        {3, 1, 1, 1, 0x0A000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " attributes " << row.interlaced << row.single
                                        << row.bottom);
        ASSERT_EQ(stream_->SetProperty(L"Interlaced", row.mode), NEB_OK);
        CComPtr<IMFSample> sample = HostSample();
        // An attribute of -1 is left off the sample, which is a different case from storing 0.
        if (row.interlaced >= 0) sample->SetUINT32(MFSampleExtension_Interlaced, row.interlaced);
        if (row.single >= 0) sample->SetUINT32(MFSampleExtension_SingleField, row.single);
        if (row.bottom >= 0) sample->SetUINT32(MFSampleExtension_BottomFieldFirst, row.bottom);
        // Media Foundation counts in 100 ns units, so this is 40 ms; time and duration must come
        // through unscaled.
        sample->SetSampleTime(400000);
        sample->SetSampleDuration(333333);
        sample->SetUINT64(MFSampleExtension_DeviceTimestamp, 77);
        ASSERT_EQ(stream_->Submit(sample), NEB_OK);
        NEBRefPtr<NEBBuffer> out = Step();
        NEBRefPtr<NEBPictureBuffer> picture(out);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetFrameType(), row.frameType);
        EXPECT_EQ(out->GetPts(), 400000);
        EXPECT_EQ(out->GetDuration(), 333333);
        NEBRefPtr<NEBPropertyStorage> properties(out);
        int64_t value = 0;
        EXPECT_EQ(properties->GetProperty(L"DeviceTimestamp", &value), NEB_OK);
        EXPECT_EQ(value, 77);
        EXPECT_EQ(properties->GetProperty(L"StartProccesingTime", &value), NEB_OK);
        EXPECT_GT(value, 0);
        EXPECT_TRUE(properties->HasProperty(L"MFMediaBuffer"));
        // The sample was in host memory, but the picture leaves as an OpenCL image.
        EXPECT_EQ(out->GetMemoryType(), NEBMT_IMAGEOPENCL);
    }
}

TEST_F(InStreamTest, UntimedSampleGivesMinusOne) {
    ASSERT_EQ(stream_->Submit(HostSample()), NEB_OK);
    NEBRefPtr<NEBBuffer> out = Step();
    ASSERT_TRUE(out);
    // -1 keeps a missing time apart from a real time of 0. A missing device timestamp is shown by
    // having no property at all.
    EXPECT_EQ(out->GetPts(), -1);
    EXPECT_EQ(out->GetDuration(), -1);
    NEBRefPtr<NEBPropertyStorage> properties(out);
    EXPECT_FALSE(properties->HasProperty(L"DeviceTimestamp"));
}

// Dropped frames: nothing goes down the chain and one level-0 line says why.
TEST_F(InStreamTest, DroppedFramesAreTraced) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<ID3D11Texture2D> texture = NewTexture(device, 64, 32);
    // The first texture belongs to a device the pipeline was not given. The second buffer is 3071
    // bytes, one short of the 3072 needed, and 80070057 is E_INVALIDARG.
    struct Row {
        const char* name;
        CComPtr<IMFSample> sample;
        const wchar_t* message;
    } rows[] = {
        {"texture, pipeline without the device", SampleOf(TextureBuffer(texture)), L"Invalid device. Drop frame."},
        {"host buffer too short", SampleOf(HostBuffer(64, 32, 64, 64 * 48 - 1)),
         L"FAILED MFBufferToNEBBuffer hr = 80070057. Drop frame."},
    };
    // The trace level outlives the test, so the old one is kept and put back at the end.
    const int32_t level = nebTraceSetLevel(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, a line from an earlier row could satisfy the search below.
        trace_.traces.clear();
        ASSERT_EQ(stream_->Submit(row.sample), NEB_OK);
        // Step expects NEB_OK: a dropped frame is no error to the caller, who just gets no
        // picture.
        EXPECT_FALSE(Step());
        bool found = false;
        for (const auto& line : trace_.traces) found |= line.scope == L"InStreamImpl" && line.message == row.message;
        EXPECT_TRUE(found);
    }
    nebTraceSetLevel(level);
}

TEST_F(InStreamTest, InterfacesSlotsAndMetrics) {
    void* face = nullptr;
    ASSERT_EQ(stream_->QueryInterface(NEBInStream::IID(), &face), NEB_OK);
    // A successful query adds a reference, returned here through the same interface type that was
    // asked for, since the void pointer is only valid as that type.
    static_cast<NEBInStream*>(face)->Release();
    ASSERT_EQ(stream_->QueryInterface("NEBMediaSource", &face), NEB_OK);
    static_cast<NEBMediaSource*>(face)->Release();
    EXPECT_EQ(stream_->QueryInterface("NEBOutStream", &face), NEB_NO_INTERFACE);
    EXPECT_EQ(stream_->GetInputSlotCount(), 0);
    EXPECT_EQ(stream_->GetOutputSlotCount(), 1);
    NEBRefPtr<NEBSlotDescription> description;
    // Index 5 is beyond the single output slot and still gets a description, so the index is not
    // checked.
    ASSERT_EQ(stream_->GetOutputSlotDescription(5, &description), NEB_OK);
    NEBRefPtr<NEBVideoSlotDescription> video(description);
    ASSERT_TRUE(video);
    // The description does not follow SetInputSize, which was given 64x32.
    EXPECT_EQ(video->GetWidth(), 1920);
    EXPECT_EQ(video->GetHeight(), 1200);
    EXPECT_EQ(video->GetFormat(), NEBPF_NV12);
    NEBPerformanceCounter* counter = stream_->GetPerformanceCounter();
    ASSERT_NE(counter, nullptr);
    std::vector<std::wstring> metrics;
    for (int32_t i = 0; i < counter->GetMetricCount(); ++i) metrics.push_back(counter->GetMetricName(i));
    // Sorting makes the order of the metrics irrelevant, while a missing, extra or renamed one
    // still fails.
    std::sort(metrics.begin(), metrics.end());
    EXPECT_EQ(metrics, (std::vector<std::wstring>{L"Alloc", L"Convert", L"Copy", L"InStream", L"ToCont", L"ToOCL",
                                                  L"Wait"}));
}
