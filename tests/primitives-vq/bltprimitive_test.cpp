// The blit primitive: its output description follows the blit's output size and format, a
// change of those renegotiates, and a real pipeline source -> blit -> sink carries frames of the
// negotiated description, on the sharing and on the copying path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "BLT/bltprimitive.h"
#include "compat_opencl.h"
#include "fake_pipeline.h"
#include "framework/buffercache.h"
#include "framework/picturebuffer.h"
#include "framework/resourcesimpl.h"
#include "pipeline_test_objects.h"
#include "vq_test_support.h"
#include "vqprograms.h"

namespace {

using neb::BltPrimitive;
using neb::NEB_ERROR;
using neb::NEBRefPtr;

// Every description made here carries 25 fps and, unless a test asks otherwise, the raw video
// codec. The output tests rely on both values to see what the blit passes through.
NEBRefPtr<neb::NEBVideoSlotDescription> Video(neb::NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                                               neb::NEB_CODEC_ID codec = neb::NEB_CODEC_ID_RAWVIDEO) {
    NEBRefPtr<neb::NEBVideoSlotDescription> description;
    EXPECT_EQ(neb::NEBCreateVideoSlotDescription(&description), neb::NEB_OK);
    description->SetFormat(format);
    description->SetWidth(width);
    description->SetHeight(height);
    description->SetCodecID(codec);
    description->SetFrameRate(25.0);
    return description;
}

// Reads slot 0 afresh on each call, so a test sees the description as it stands after its latest
// property change or connection.
NEBRefPtr<neb::NEBVideoSlotDescription> OutputOf(neb::NEBPrimitive* primitive) {
    NEBRefPtr<neb::NEBSlotDescription> description;
    EXPECT_EQ(primitive->GetOutputSlotDescription(0, &description), neb::NEB_OK);
    return NEBRefPtr<neb::NEBVideoSlotDescription>(description);
}

// Counts the renegotiations a primitive asks for.
class CountingPipeline : public neb_test::FakePipeline {
public:
    using FakePipeline::FakePipeline;
    // Answers success without reconnecting anything, so a test can change several properties in a
    // row and read the number of requests from the counter.
    NEB_ERROR UpdateOutputSlots(neb::NEBPrimitive*) override {
        ++updates;
        return neb::NEB_OK;
    }
    std::atomic<int> updates{0};
};

class BltPrimitiveTest : public vqtest::VQTest {
protected:
    void SetUp() override { neb::RegisterVQPrograms(); }
    // Builds a new primitive on each call, so property values set for one table row can't carry
    // over to the next.
    NEBRefPtr<BltPrimitive> Make() {
        return NEBRefPtr<BltPrimitive>(new BltPrimitive(pipeline_, L"Nebwork VQ-Filters|BLT Filter", -1, -1));
    }

    NEBRefPtr<neb::NEBResourcesImpl> context_ = new neb::NEBResourcesImpl();
    // Must stay declared after context_: members are initialised in declaration order, and this
    // initialiser passes context_ on.
    NEBRefPtr<CountingPipeline> pipeline_ = new CountingPipeline(context_);
};

TEST_F(BltPrimitiveTest, OutputDescriptionFollowsTheBlitProperties) {
    struct Case {
        const char* name;
        int64_t width, height, format;
        int32_t expectedWidth, expectedHeight;
        neb::NEB_PICTURE_FORMAT expectedFormat;
    };
    // Width, height and format fall back to the input one by one. In the last row width 640 is
    // taken as set, while height 0 and format 0 resolve to the input's 1080 and NV12.
    const Case cases[] = {
        {"size and BGRA", 1280, 720, 2, 1280, 720, neb::NEBPF_BGRA},
        {"sizes 0 keep the input's", 0, 0, 0, 1920, 1080, neb::NEBPF_NV12},
        {"width only", 640, 0, 0, 640, 1080, neb::NEBPF_NV12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto blt = Make();
        // The properties are set before the input is connected, so the connection itself has to
        // apply them.
        ASSERT_EQ(blt->SetProperty(L"OutputWidth", c.width), neb::NEB_OK);
        ASSERT_EQ(blt->SetProperty(L"OutputHeight", c.height), neb::NEB_OK);
        ASSERT_EQ(blt->SetProperty(L"OutputPictureFormat", c.format), neb::NEB_OK);
        ASSERT_EQ(blt->ConnectInputSlot(0, Video(neb::NEBPF_NV12, 1920, 1080)), neb::NEB_OK);
        auto output = OutputOf(blt);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->GetWidth(), c.expectedWidth);
        EXPECT_EQ(output->GetHeight(), c.expectedHeight);
        EXPECT_EQ(output->GetFormat(), c.expectedFormat);
        // No property of the blit is set for the frame rate here, so 25.0 can only have come from
        // the input description.
        EXPECT_EQ(output->GetFrameRate(), 25.0);
        EXPECT_EQ(output->GetCodecID(), neb::NEB_CODEC_ID_RAWVIDEO);
        // The input description is the input's.
        NEBRefPtr<neb::NEBSlotDescription> input;
        ASSERT_EQ(blt->GetInputSlotDescription(0, &input), neb::NEB_OK);
        // Holds even when the output is 1280 or 640 wide: the output size must not be written into
        // the description of the input.
        EXPECT_EQ(NEBRefPtr<neb::NEBVideoSlotDescription>(input)->GetWidth(), 1920);
    }
}

TEST_F(BltPrimitiveTest, RefusedConnectionStillGetsTheOutputSettings) {
    auto blt = Make();
    ASSERT_EQ(blt->SetProperty(L"OutputWidth", int64_t{1280}), neb::NEB_OK);
    ASSERT_EQ(blt->SetProperty(L"OutputHeight", int64_t{720}), neb::NEB_OK);
    ASSERT_EQ(blt->SetProperty(L"OutputPictureFormat", int64_t{2}), neb::NEB_OK);
    // Size and format are those of the first row in the test above, which connects. Only the codec
    // ID differs, so the refusal is due to it.
    EXPECT_EQ(blt->ConnectInputSlot(0, Video(neb::NEBPF_NV12, 1920, 1080, static_cast<neb::NEB_CODEC_ID>(0))),
              neb::NEB_CODEC_NOT_SUPPORTED);
    // All three expected values come from properties, so they can be checked although the input
    // was refused.
    auto output = OutputOf(blt);
    EXPECT_EQ(output->GetWidth(), 1280);
    EXPECT_EQ(output->GetHeight(), 720);
    EXPECT_EQ(output->GetFormat(), neb::NEBPF_BGRA);
    // A disconnection keeps the fresh size 0 where the properties say 0.
    ASSERT_EQ(blt->SetProperty(L"OutputWidth", int64_t{0}), neb::NEB_OK);
    EXPECT_EQ(blt->ConnectInputSlot(0, nullptr), neb::NEB_OK);
    // With the property at 0 and no input to fall back on, the width stays 0. The height is still
    // 720 because its property was never cleared.
    EXPECT_EQ(OutputOf(blt)->GetWidth(), 0);
    EXPECT_EQ(OutputOf(blt)->GetHeight(), 720);
}

TEST_F(BltPrimitiveTest, ConnectOutputSlotCopiesTheDescriptionWhateverTheSlot) {
    auto blt = Make();
    ASSERT_EQ(blt->SetProperty(L"OutputWidth", int64_t{1280}), neb::NEB_OK);
    ASSERT_EQ(blt->ConnectInputSlot(0, Video(neb::NEBPF_NV12, 1920, 1080)), neb::NEB_OK);
    // Starts as unknown format and 0 x 0, so the values checked below can only have been filled in
    // by the blit.
    auto downstream = Video(neb::NEBPF_UNKNOWN, 0, 0);
    // Slot 1 is refused, yet the description is filled in all the same: 1280 from the property,
    // 1080 and NV12 from the input. A caller can't take an untouched description as the sign of
    // failure.
    EXPECT_EQ(blt->ConnectOutputSlot(1, downstream), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(downstream->GetWidth(), 1280);
    EXPECT_EQ(downstream->GetHeight(), 1080);
    EXPECT_EQ(downstream->GetFormat(), neb::NEBPF_NV12);
    EXPECT_EQ(blt->ConnectOutputSlot(0, nullptr), neb::NEB_OK);
}

TEST_F(BltPrimitiveTest, OnlyOutputPropertiesRenegotiate) {
    auto blt = Make();
    ASSERT_EQ(blt->ConnectInputSlot(0, Video(neb::NEBPF_NV12, 1920, 1080)), neb::NEB_OK);
    ASSERT_EQ(blt->SetProperty(L"Brightness", 20.0), neb::NEB_OK);
    ASSERT_EQ(blt->SetProperty(L"ScalingType", int64_t{2}), neb::NEB_OK);
    // Zero also covers the ConnectInputSlot call above: connecting the input asks for no
    // renegotiation through the pipeline.
    EXPECT_EQ(pipeline_->updates, 0);
    EXPECT_EQ(OutputOf(blt)->GetWidth(), 1920);
    ASSERT_EQ(blt->SetProperty(L"OutputWidth", int64_t{640}), neb::NEB_OK);
    // The exact count matters: one property change makes one request. The counter is never reset,
    // so the later expectations of 2 and 3 build on this one.
    EXPECT_EQ(pipeline_->updates, 1);
    EXPECT_EQ(OutputOf(blt)->GetWidth(), 640);
    ASSERT_EQ(blt->SetProperty(L"OutputPictureFormat", int64_t{2}), neb::NEB_OK);
    EXPECT_EQ(pipeline_->updates, 2);
    EXPECT_EQ(OutputOf(blt)->GetFormat(), neb::NEBPF_BGRA);
    ASSERT_EQ(blt->SetProperty(L"OutputHeight", int64_t{360}), neb::NEB_OK);
    EXPECT_EQ(pipeline_->updates, 3);
    EXPECT_EQ(OutputOf(blt)->GetHeight(), 360);
    // A refused value changes nothing.
    EXPECT_NE(blt->SetProperty(L"OutputPictureFormat", int64_t{1}), neb::NEB_OK);
    // The counter stays at 3, so a refused value must be turned down before any renegotiation is
    // requested.
    EXPECT_EQ(pipeline_->updates, 3);
}

// ---- source -> blit -> sink ----------------------------------------------------------------------

// Endless NV12 host pictures of one size with a flat luma and grey chroma.
class PictureSource : public pipetest::TestSource {
public:
    PictureSource(neb::NEBPipeline* pipeline, int32_t width, int32_t height, int64_t count)
        : TestSource(L"source", count), m_pipeline(pipeline), m_width(width), m_height(height) {}
    // Creates a new description on each call and detaches it, which hands the reference to the
    // caller.
    NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** out) override {
        if (slot != 0 || !out) return neb::NEB_INVALID_PARAM;
        *out = Video(neb::NEBPF_NV12, m_width, m_height).Detach();
        return neb::NEB_OK;
    }
    // The base class decides whether a frame is due and what its times are. Its frame serves only
    // for those times; the picture sent on is allocated and filled here.
    NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                      bool endOfStream) override {
        neb::NEBBuffer* frame = nullptr;
        // Asks for a single output whatever count says, because the local variable has room for
        // one pointer.
        const NEB_ERROR err = TestSource::Process(slot, input, 1, &frame, endOfStream);
        NEBRefPtr<neb::NEBBuffer> timing(frame);
        // Drops the reference handed out by the base class. The one held by timing keeps the frame
        // alive until its times are read further down.
        if (frame) frame->Release();
        // Without a frame the status of the base class goes back unchanged, and outputs is left
        // untouched.
        if (err != neb::NEB_OK || !frame || count < 1) return err;
        NEBRefPtr<neb::NEBPictureBuffer> picture;
        const NEB_ERROR made = m_pipeline->GetBufferCache()->AllocPictureBuffer(
            neb::NEBMT_HOST, neb::NEBPF_NV12, m_width, m_height, 0, 0, &picture);
        if (made != neb::NEB_OK) return made;
        // A second reference to the same picture, typed as the base buffer; the memory, the times
        // and the final hand-over all go through it.
        NEBRefPtr<neb::NEBBuffer> buffer(picture);
        void* memory = nullptr;
        buffer->GetMemory(neb::NEBMT_HOST, &memory);
        auto* bytes = static_cast<uint8_t*>(memory);
        // Rows are addressed by pitch but only width times pixel size bytes are written, so row
        // padding is left alone. Chroma 128 is neutral, which makes the expected colour channels
        // equal to the luma.
        for (int32_t p = 0; p < picture->GetPlaneCount(); ++p)
            for (int32_t y = 0; y < picture->GetPlaneHeight(p); ++y)
                std::memset(bytes + picture->GetPlaneOffset(p) + y * picture->GetPlaneHPitch(p), p == 0 ? kLuma : 128,
                            picture->GetPlaneWidth(p) * picture->GetPlanePixelSize(p));
        buffer->SetPts(frame->GetPts());
        buffer->SetDuration(frame->GetDuration());
        // Passes the reference on to the caller; the picture reference is released on return.
        outputs[0] = buffer.Detach();
        return neb::NEB_OK;
    }
    // Shared with the sink, which compares the first byte of each picture with it.
    static constexpr uint8_t kLuma = 120;

private:
    neb::NEBPipeline* m_pipeline;
    int32_t m_width, m_height;
};

// Records each offered description and, per picture, whether it matches the last one offered
// and whether its first pixel is right.
class PictureSink : public pipetest::TestPrimitive {
public:
    PictureSink() : TestPrimitive(L"sink", 1, 0) {}
    NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* description) override {
        std::lock_guard<std::mutex> lock(mutex);
        NEBRefPtr<neb::NEBVideoSlotDescription> video(description);
        // A null description, as at a disconnection, is not recorded, so offered.back() remains
        // the last real one.
        if (video) offered.push_back({video->GetFormat(), video->GetWidth(), video->GetHeight()});
        return neb::NEB_OK;
    }
    NEB_ERROR Process(int32_t, neb::NEBBuffer* input, int32_t, neb::NEBBuffer**, bool endOfStream) override {
        NEBRefPtr<neb::NEBPictureBuffer> picture(input);
        if (picture) {
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
            const Shape shape{picture->GetFormat(), picture->GetWidth(), picture->GetHeight()};
            // A picture that arrives before any description was offered counts as a mismatch too.
            if (offered.empty() || !(shape == offered.back())) ++mismatches;
            received.push_back(shape);
            void* memory = nullptr;
            NEBRefPtr<neb::NEBBuffer>(picture)->GetMemory(neb::NEBMT_HOST, &memory);
            // The plane offset is added only to a valid pointer. A picture without host memory
            // counts as wrong without being read; otherwise a first byte from 118 to 122 passes.
            const auto* first = static_cast<const uint8_t*>(memory) + (memory ? picture->GetPlaneOffset(0) : 0);
            // NV12: the luma; BGRA of grey chroma in full range: every colour channel the luma, to
            // the matrices' rounding.
            if (!memory || std::abs(first[0] - PictureSource::kLuma) > 2) ++wrongPixels;
        }
        // Reached after the picture is recorded, so one that arrives together with the end of the
        // stream is still counted.
        return endOfStream ? neb::NEB_EOF : neb::NEB_OK;
    }
    struct Shape {
        neb::NEB_PICTURE_FORMAT format;
        int32_t width, height;
        bool operator==(const Shape& o) const { return format == o.format && width == o.width && height == o.height; }
    };
    // Takes the mutex itself, and std::mutex is not recursive: don't call this while holding the
    // lock.
    int Count(const Shape& shape) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(received.begin(), received.end(), shape));
    }
    std::mutex mutex;
    std::vector<Shape> offered, received;
    int mismatches = 0;
    int wrongPixels = 0;
};

class BltPipelineTest : public vqtest::VQTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The parameter switches both functions together: true is the run named Sharing, false the
        // one named Copying.
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, GetParam());
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, GetParam());
        neb::RegisterVQPrograms();
    }
    void TearDown() override {
        // Also covers a test that an ASSERT ended early: the pipeline is stopped and terminated
        // before the base class tears down its part.
        if (pipeline_) {
            pipeline_->Stop();
            pipeline_->Terminate();
        }
        VQTest::TearDown();
        // Switches both functions back on, so that a Copying run doesn't affect the tests after
        // it.
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }

    NEBRefPtr<neb::NEBPipelineImpl> pipeline_ = pipetest::NewPipeline();
    NEBRefPtr<PictureSink> sink_ = new PictureSink();
};

INSTANTIATE_TEST_SUITE_P(Functions, BltPipelineTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sharing" : "Copying"; });

// NV12 1080p in, BGRA 720p out, then a narrower output, then NV12 output, while frames flow.
TEST_P(BltPipelineTest, RenegotiatesWhileFramesFlow) {
    NEBRefPtr<PictureSource> source(new PictureSource(pipeline_, 1920, 1080, 1000));
    source->pace = true;
    NEBRefPtr<BltPrimitive> blt(new BltPrimitive(pipeline_, L"Nebwork VQ-Filters|BLT Filter", -1, -1));
    // Set before the links are made, so the first description offered to the sink can already be
    // BGRA 1280 x 720.
    ASSERT_EQ(blt->SetProperty(L"OutputWidth", int64_t{1280}), neb::NEB_OK);
    ASSERT_EQ(blt->SetProperty(L"OutputHeight", int64_t{720}), neb::NEB_OK);
    ASSERT_EQ(blt->SetProperty(L"OutputPictureFormat", int64_t{2}), neb::NEB_OK);
    ASSERT_EQ(pipeline_->Connect(0, 1, source, 0, blt, 0), neb::NEB_OK);
    ASSERT_EQ(pipeline_->Connect(0, 1, blt, 0, sink_, 0), neb::NEB_OK);
    ASSERT_EQ(pipeline_->Play(), neb::NEB_OK);

    using Shape = PictureSink::Shape;
    // Each shape differs from the one before by a single property: width 640 leaves the height at
    // 720, and format 0 then returns to the NV12 of the input.
    const Shape first{neb::NEBPF_BGRA, 1280, 720}, second{neb::NEBPF_BGRA, 640, 720},
        third{neb::NEBPF_NV12, 640, 720};
    // Generous bounds: the first frame builds the programs, slow on a loaded machine.
    ASSERT_TRUE(pipetest::WaitFor([&] { return sink_->Count(first) >= 2; }, neb_test::kSlowAnswerLimit));
    // Changed only after two pictures of the previous shape have arrived, so each shape is known
    // to have reached the sink while playing.
    ASSERT_EQ(blt->SetProperty(L"OutputWidth", int64_t{640}), neb::NEB_OK);
    ASSERT_TRUE(pipetest::WaitFor([&] { return sink_->Count(second) >= 2; }, neb_test::kSlowAnswerLimit));
    ASSERT_EQ(blt->SetProperty(L"OutputPictureFormat", int64_t{0}), neb::NEB_OK);
    ASSERT_TRUE(pipetest::WaitFor([&] { return sink_->Count(third) >= 2; }, neb_test::kSlowAnswerLimit));
    // Stopped before the results are read, so that the last entries are final. The lock is taken
    // directly because the fields are read without Count.
    pipeline_->Stop();
    std::lock_guard<std::mutex> lock(sink_->mutex);
    // A frame in flight while the link changes may cross the new description; the frames after
    // it match it.
    EXPECT_TRUE(sink_->offered.back() == third);
    EXPECT_TRUE(sink_->received.back() == third);
    // Two changes are made while playing, which leaves room for one crossing frame each.
    EXPECT_LE(sink_->mismatches, 2);
    // Allows no exception: a frame that crosses a change must still carry the right luma in its
    // own format.
    EXPECT_EQ(sink_->wrongPixels, 0);
}

}  // namespace
