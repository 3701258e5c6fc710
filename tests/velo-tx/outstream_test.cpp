// The out-stream primitive through its Process calls, with a fake callback that hands out
// pool-like texture samples: the full list and its wait, the attributes it writes and deletes,
// the end marker, the samples the blit already rendered, and the frames it drops with a trace.
#include "outstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core_test_objects.h"
#include "frame_helpers.h"
#include "iunknowncontainer.h"
#include "stream_callbacks.h"
#include "test_appdata.h"
#include "test_pipeline.h"
#include "test_support.h"
#include "velotx_test_devices.h"

using namespace neb;
using namespace velotest;

namespace {

// Holds one out-stream wired to a fake callback. Members are built in declaration order, so the
// temporary APPDATA is in place before the device, and the device before the pipeline that takes
// it. A test pushes pictures in with Offer and pulls samples out with Take, both on its own
// thread.
class OutStreamTest : public ::testing::Test {
protected:
    OutStreamTest() {
        compat_d3d_reset();
        stream_ = new NEBOutStreamImpl(pipeline_, L"VELO-TX|Out stream");
        EXPECT_EQ(stream_->Init(), NEB_OK);
        // Each request gets a new texture of the same 64 x 32 as Picture, so samples can be told
        // apart by pointer.
        callback_->makeSample = [this] { return SampleOf(TextureBuffer(NewTexture(device_, 64, 32))); };
        stream_->SetCallback(callback_);
    }
    // Runs before the members are released, so the stream shuts down while its pipeline, device
    // and callback still exist.
    ~OutStreamTest() override { stream_->Terminate(); }

    // The time stamp of 1000 is what SampleAttributes later reads back as the sample time.
    NEBRefPtr<NEBBuffer> Picture(int32_t frameType = 0) {
        NEBRefPtr<NEBPictureBuffer> picture;
        // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, 64, 32, 0, 0, &picture),
                  NEB_OK);
        picture->SetFrameType(frameType);
        NEBRefPtr<NEBBuffer> buffer(picture);
        buffer->SetPts(1000);
        buffer->SetDuration(400);
        return buffer;
    }
    static NEBRefPtr<NEBPropertyStorage> Properties(NEBBuffer* buffer) { return NEBRefPtr<NEBPropertyStorage>(buffer); }

    // The caller keeps its own reference to the picture, so one refused with NEB_INPUT_FULL can be
    // offered again.
    NEB_ERROR Offer(NEBBuffer* picture) {
        NEBBuffer* out = nullptr;
        const NEB_ERROR err = stream_->Process(0, picture, 1, &out, false);
        if (out) out->Release();
        return err;
    }
    // Timeout 0 never waits for a sample. An empty list also answers NEB_OK, so the returned
    // pointer, not the code, tells whether there was one.
    CComPtr<IMFSample> Take(NEB_ERROR expected = NEB_OK) {
        CComPtr<IMFSample> sample;
        EXPECT_EQ(stream_->GetOutput(&sample, 0), expected);
        return sample;
    }

    velotest::TestAppData temp_{"neb-outstream"};
    coretest::TraceCapture trace_;
    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    NEBRefPtr<NEBPipeline> pipeline_ = NewPipeline(nullptr, device_);
    NEBRefPtr<FakeOutCallback> callback_{new FakeOutCallback()};
    NEBRefPtr<NEBOutStreamImpl> stream_;
};

}  // namespace

// A full list refuses with 45 and marks the wait once; the wait is added to the processing start.
TEST_F(OutStreamTest, FullListWaitsAndTheWaitCounts) {
    // Three pictures fill the list; the fourth below is the first to be refused.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Offer(Picture()), NEB_OK);
    NEBRefPtr<NEBBuffer> fourth = Picture();
    Properties(fourth)->SetProperty(L"StartProccesingTime", int64_t{5000});
    ASSERT_EQ(Offer(fourth), NEB_INPUT_FULL);
    int64_t firstMark = 0, mark = 0;
    ASSERT_EQ(Properties(fourth)->GetProperty(L"StartWaitTime", &firstMark), NEB_OK);
    // A second refusal must leave the first mark alone, or the wait would count only from the
    // latest attempt.
    ASSERT_EQ(Offer(fourth), NEB_INPUT_FULL);
    ASSERT_EQ(Properties(fourth)->GetProperty(L"StartWaitTime", &mark), NEB_OK);
    EXPECT_EQ(mark, firstMark);
    // Taking one sample frees the place the fourth picture needs. The list then holds the second,
    // third and fourth, so two more are taken before the one under test.
    EXPECT_TRUE(Take());
    ASSERT_EQ(Offer(fourth), NEB_OK);
    Take();
    Take();
    CComPtr<IMFSample> sample = Take();
    ASSERT_TRUE(sample);
    UINT64 start = 0, pipeTime = 0;
    ASSERT_EQ(sample->GetUINT64(VT_SAMPLE_PROCESSING_START, &start), S_OK);
    ASSERT_EQ(sample->GetUINT64(VT_SAMPLE_PIPE_TIME, &pipeTime), S_OK);
    // The result is 5000 plus the wait: a wait of 7 would give 5007. The wait may measure as 0,
    // hence "at least".
    EXPECT_GE(start, 5000u);
    // HaveOutput must be told the same start that the sample carries; the fourth picture was the
    // last one accepted, so its entry is at the back.
    EXPECT_EQ(callback_->starts.back(), static_cast<int64_t>(start));
    EXPECT_TRUE(stream_->IsEmpty());
}

// Attributes of the frame type; a progressive frame deletes what a reused sample carried, as
// does a picture without a device time stamp or processing start.
TEST_F(OutStreamTest, SampleAttributes) {
    // In the top byte of these interlaced rows, 1 or 2 goes with single 0 or 1, and 4 or 8 with
    // bottom 0 or 1. So 0x09000000, made of 8 and 1, expects single 0 and bottom 1.
    struct Row {
        int32_t frameType;
        int interlaced, single, bottom;  // -1: absent
    } rows[] = {
        {0, -1, -1, -1},
        {0x05000000, 1, 0, 0},
        {0x09000000, 1, 0, 1},
        {0x06000000, 1, 1, 0},
        {0x0A000000, 1, 1, 1},
    };
    CComPtr<IMFSample> pool = callback_->makeSample();
    // Handing out one and the same sample makes every row start from leftovers. The lambda refers
    // to a local, so it must not be called after the test body ends.
    callback_->makeSample = [&] { return pool; };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.frameType);
        // The pool sample carries an earlier frame's values.
        pool->SetUINT32(MFSampleExtension_Interlaced, 1);
        pool->SetUINT32(MFSampleExtension_SingleField, 1);
        pool->SetUINT32(MFSampleExtension_BottomFieldFirst, 1);
        pool->SetUINT64(MFSampleExtension_DeviceTimestamp, 9);
        pool->SetUINT64(VT_SAMPLE_PROCESSING_START, 9);
        pool->SetUINT64(VT_SAMPLE_PIPE_TIME, 9);
        ASSERT_EQ(Offer(Picture(row.frameType)), NEB_OK);
        CComPtr<IMFSample> sample = Take();
        // Proves that the checks below read the very sample that was given the stale values.
        ASSERT_EQ(sample, pool);
        const GUID keys[] = {MFSampleExtension_Interlaced, MFSampleExtension_SingleField,
                             MFSampleExtension_BottomFieldFirst};
        const int expected[] = {row.interlaced, row.single, row.bottom};
        for (int k = 0; k < 3; ++k) {
            UINT32 value = 0;
            // The call fails when the key is absent, which separates a deleted attribute from one
            // stored as 0, as bottom is for 0x05000000.
            const HRESULT hr = sample->GetUINT32(keys[k], &value);
            EXPECT_EQ(SUCCEEDED(hr), expected[k] >= 0) << k;
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(int(value), expected[k]) << k;
            }
        }
        UINT32 clean = 0;
        EXPECT_EQ(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean), S_OK);
        EXPECT_EQ(clean, 1u);
        UINT64 value = 0;
        EXPECT_TRUE(FAILED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &value)));
        EXPECT_TRUE(FAILED(sample->GetUINT64(VT_SAMPLE_PROCESSING_START, &value)));
        EXPECT_TRUE(FAILED(sample->GetUINT64(VT_SAMPLE_PIPE_TIME, &value)));
        LONGLONG time = 0;
        EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
        EXPECT_EQ(time, 1000);
    }
}

// Follows a picture from host memory into the texture of the output sample, along with the two
// properties that the stream handles on the way.
TEST_F(OutStreamTest, PictureIsCopiedPixelExactAndTimestampCarried) {
    NEBRefPtr<NEBBuffer> picture = Picture();
    void* memory = nullptr;
    ASSERT_EQ(picture->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    // Rows are written with the buffer's own pitch, which may be larger than the 64 bytes of a
    // row.
    FillNV12(static_cast<BYTE*>(memory), 64, 32, NEBRefPtr<NEBPictureBuffer>(picture)->GetHPitch(), 4);
    Properties(picture)->SetProperty(L"DeviceTimestamp", int64_t{123});
    Properties(picture)->SetProperty(L"MFMediaBuffer",
                                     static_cast<NEBInterface*>(new NEBIUnknownContainer(SampleOf(nullptr))));
    ASSERT_EQ(Offer(picture), NEB_OK);
    // The input sample is let go: the property holds 0 now.
    int64_t held = -1;
    // Starting from -1 shows that the 0 was really read: the property still exists, but no longer
    // refers to the sample.
    EXPECT_EQ(Properties(picture)->GetProperty(L"MFMediaBuffer", &held), NEB_OK);
    EXPECT_EQ(held, 0);
    CComPtr<IMFSample> sample = Take();
    ASSERT_TRUE(sample);
    UINT64 device = 0;
    EXPECT_EQ(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &device), S_OK);
    EXPECT_EQ(device, 123u);
    CComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    CComPtr<IMFDXGIBuffer> dxgi;
    ASSERT_EQ(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi)), S_OK);
    CComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)), S_OK);
    cl_command_queue queue = nullptr;
    ASSERT_EQ(pipeline_->GetResources()->GetOpenCLCommandQueue(&queue), NEB_OK);
    // The copy may still be queued when the sample is handed out, so the queue is drained before
    // the pixels are read back.
    clFinish(queue);
    EXPECT_EQ(CountWrong(PixelsOf(texture), 0, 4), 0);
}

// A picture the blit rendered into a pool sample is not copied: that sample goes out.
TEST_F(OutStreamTest, RenderedSampleIsHandedOutWithoutACopy) {
    // Calling makeSample directly bypasses RequestBuffer, so the request count stays 0 unless the
    // stream itself asks for a sample.
    CComPtr<IMFSample> rendered = callback_->makeSample();
    NEBRefPtr<NEBBuffer> picture = Picture();
    Properties(picture)->SetProperty(L"OutputMFSample",
                                     static_cast<NEBInterface*>(new NEBIUnknownContainer(rendered)));
    ASSERT_EQ(Offer(picture), NEB_OK);
    EXPECT_EQ(callback_->requested, 0);
    EXPECT_EQ(Take(), rendered);
    int64_t value = -1;
    EXPECT_EQ(Properties(picture)->GetProperty(L"OutputMFSample", &value), NEB_OK);
    EXPECT_EQ(value, 0);
}

TEST_F(OutStreamTest, EndMarkerComesAfterTheSamplesEvenWhenFull) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Offer(Picture()), NEB_OK);
    NEBBuffer* out = nullptr;
    // A null picture with the end flag set is the marker. It is accepted although a fourth picture
    // would be refused here.
    ASSERT_EQ(stream_->Process(0, nullptr, 1, &out, true), NEB_OK);
    // HaveOutput is called for the marker too: three pictures and one end make 4.
    EXPECT_EQ(callback_->starts.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Take());
    CComPtr<IMFSample> end;
    EXPECT_EQ(stream_->GetOutput(&end, 0), NEB_EOF);
    EXPECT_FALSE(end);
    // Without the end flag, a null picture is an invalid argument rather than a marker.
    EXPECT_EQ(stream_->Process(0, nullptr, 1, &out, false), NEB_INVALID_PARAM);
}

TEST_F(OutStreamTest, EmptyListWithTimeoutZeroAnswersAtOnce) {
    // A raw pointer with a made-up value that is never dereferenced; it shows that GetOutput does
    // not write to its argument when there is nothing to hand out.
    IMFSample* untouched = reinterpret_cast<IMFSample*>(0x1);
    EXPECT_EQ(stream_->GetOutput(&untouched, 0), NEB_OK);
    EXPECT_EQ(untouched, reinterpret_cast<IMFSample*>(0x1));
    // A timeout that runs out also gives NEB_OK, so a caller must set its pointer to null
    // beforehand to recognise an empty result.
    EXPECT_EQ(stream_->GetOutput(&untouched, 5), NEB_OK);
    EXPECT_EQ(untouched, reinterpret_cast<IMFSample*>(0x1));
    // With a sample waiting, the error below can come only from the null argument, not from an
    // empty list.
    ASSERT_EQ(Offer(Picture()), NEB_OK);
    EXPECT_EQ(stream_->GetOutput(nullptr, 5), NEB_INVALID_PARAM);
}

TEST_F(OutStreamTest, DroppedFramesAreTraced) {
    struct Row {
        const char* name;
        bool callback;
        const wchar_t* message;
    } rows[] = {
        {"pool has no sample", true, L"FAILED NEBBufferCopyToMFSample hr = 80070057. Drop frame."},
        {"no callback", false, L"No callback to ask for an output sample. Drop frame."},
    };
    // With no maker the fake answers NEB_NO_MEMORY, yet the expected trace shows 80070057,
    // E_INVALIDARG, from the copy step.
    callback_->makeSample = nullptr;
    const int32_t level = nebTraceSetLevel(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so a message from the row before cannot satisfy this one.
        trace_.traces.clear();
        stream_->SetCallback(row.callback ? callback_.operator->() : nullptr);
        // A dropped frame still returns NEB_OK and leaves nothing in the list; the trace is the
        // only sign of the loss.
        EXPECT_EQ(Offer(Picture()), NEB_OK);
        EXPECT_TRUE(stream_->IsEmpty());
        bool found = false;
        for (const auto& line : trace_.traces) found |= line.scope == L"OutStreamImpl" && line.message == row.message;
        EXPECT_TRUE(found);
    }
    // The loop uses only EXPECT, so a failed check does not skip restoring the level.
    nebTraceSetLevel(level);
}

TEST_F(OutStreamTest, InterfacesSlotsAndMetrics) {
    void* face = nullptr;
    ASSERT_EQ(stream_->QueryInterface(NEBOutStream::IID(), &face), NEB_OK);
    // A successful query adds a reference, which is given back through the interface it was asked
    // for.
    static_cast<NEBOutStream*>(face)->Release();
    EXPECT_EQ(stream_->QueryInterface("NEBInStream", &face), NEB_NO_INTERFACE);
    EXPECT_EQ(stream_->GetInputSlotCount(), 1);
    EXPECT_EQ(stream_->GetOutputSlotCount(), 0);
    NEBRefPtr<NEBSlotDescription> description;
    // Index 3 gets a description although only one input slot is counted, and the size below is
    // reported with nothing connected.
    ASSERT_EQ(stream_->GetInputSlotDescription(3, &description), NEB_OK);
    NEBRefPtr<NEBVideoSlotDescription> video(description);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetWidth(), 1200);
    EXPECT_EQ(video->GetHeight(), 768);
    NEBPerformanceCounter* counter = stream_->GetPerformanceCounter();
    ASSERT_NE(counter, nullptr);
    std::vector<std::wstring> metrics;
    for (int32_t i = 0; i < counter->GetMetricCount(); ++i) metrics.push_back(counter->GetMetricName(i));
    // Sorted so that the order of registration does not matter; the expected names must therefore
    // stay in alphabetical order.
    std::sort(metrics.begin(), metrics.end());
    EXPECT_EQ(metrics, (std::vector<std::wstring>{L"Convert", L"Copy", L"PipeTime", L"Wait"}));
}
