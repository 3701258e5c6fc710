// The deinterlace filter as a pipeline primitive: the adapter hands the same picture in for the
// second field, so each field's output picture carries its own half of the frame's time, with
// weave (whose first output is the input picture itself) as with bob.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "Deinterlacer/deinterlacefilter.h"
#include "deinterlace_test_support.h"
#include "fake_pipeline.h"
#include "framework/picturebuffer.h"
#include "toolkit/computefilterprimitiveadapter.h"
#include "vqprograms.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBBuffer;
using neb::NEBRefPtr;

typedef neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DeinterlaceFilter> DeinterlacePrimitive;

class DeinterlacePrimitiveTest : public deinterlacetest::DeinterlaceTest {
protected:
    void SetUp() override {
        DeinterlaceTest::SetUp();
        pipeline_ = new neb_test::FakePipeline(resources_);
        primitive_ = neb::NEBCreateVQPrimitive<DeinterlacePrimitive>(pipeline_, L"deinterlace");
        ASSERT_NE(primitive_, nullptr);
        primitive_->Acquire();
    }
    void TearDown() override {
        if (primitive_) {
            primitive_->Terminate();
            primitive_->Release();
        }
        pipeline_ = nullptr;
        DeinterlaceTest::TearDown();
    }
    NEBRefPtr<NEBBuffer> Picture(int64_t pts, int64_t duration, int32_t width = 64, int32_t height = 32,
                                 int32_t frameType = neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST) {
        NEBRefPtr<neb::NEBPictureBuffer> picture;
        EXPECT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(neb::NEBMT_HOST, neb::NEBPF_NV12, width, height, 0, 0,
                                                                  &picture),
                  neb::NEB_OK);
        picture->SetFrameType(frameType);
        NEBRefPtr<NEBBuffer> buffer(picture);
        buffer->SetPts(pts);
        buffer->SetDuration(duration);
        return buffer;
    }
    // Fills a host NV12 picture: luma row y with value(y), chroma grey.
    template <class Value>
    static void FillRows(NEBBuffer* buffer, Value value) {
        NEBRefPtr<neb::NEBPictureBuffer> picture(buffer);
        ASSERT_TRUE(picture);
        for (int32_t plane = 0; plane < 2; ++plane) {
            void* memory = nullptr;
            ASSERT_EQ(picture->GetPlaneMemory(plane, &memory), neb::NEB_OK);
            uint8_t* rows = static_cast<uint8_t*>(memory);
            const int32_t pitch = picture->GetPlaneHPitch(plane);
            for (int32_t y = 0; y < picture->GetPlaneHeight(plane); ++y)
                std::fill_n(rows + static_cast<size_t>(y) * pitch, pitch, plane == 0 ? value(y) : uint8_t{128});
        }
    }
    // The picture's luma pixels in the given rows, brought into host memory.
    static std::vector<uint8_t> LumaRows(NEBBuffer* buffer, std::initializer_list<int32_t> rows) {
        NEBRefPtr<neb::NEBPictureBuffer> picture(buffer);
        void* memory = nullptr;
        EXPECT_EQ(buffer->GetMemory(neb::NEBMT_HOST, &memory), neb::NEB_OK);
        std::vector<uint8_t> pixels;
        if (!picture || !memory) return pixels;
        for (int32_t y : rows) {
            const uint8_t* row = static_cast<const uint8_t*>(memory) + static_cast<size_t>(y) * picture->GetHPitch();
            pixels.insert(pixels.end(), row, row + picture->GetWidth());
        }
        return pixels;
    }
    NEB_ERROR Process(NEBBuffer* input, NEBRefPtr<NEBBuffer>& output, bool endOfStream = false) {
        NEBBuffer* outputs[1] = {nullptr};
        const NEB_ERROR err = primitive_->Process(0, input, 1, outputs, endOfStream);
        output = nullptr;
        if (outputs[0]) {
            output = outputs[0];
            outputs[0]->Release();
        }
        return err;
    }

    NEBRefPtr<neb_test::FakePipeline> pipeline_;
    neb::NEBPrimitive* primitive_ = nullptr;
};

TEST_F(DeinterlacePrimitiveTest, EachFieldCarriesItsHalfOfTheFramesTime) {
    for (int64_t algorithm : {0, 2}) {
        SCOPED_TRACE(algorithm);
        NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
        ASSERT_EQ(properties->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(algorithm)), neb::NEB_OK);
        ASSERT_EQ(primitive_->Init(), neb::NEB_OK);
        NEBRefPtr<NEBBuffer> input = Picture(1000000, 400000);
        NEBRefPtr<NEBBuffer> first, second;
        ASSERT_EQ(Process(input, first), neb::NEB_REPEAT);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->GetPts(), 1000000);
        EXPECT_EQ(first->GetDuration(), 200000);
        ASSERT_EQ(Process(nullptr, second), neb::NEB_OK);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->GetPts(), 1200000);
        EXPECT_EQ(second->GetDuration(), 200000);
        EXPECT_EQ(static_cast<NEBBuffer*>(first) == static_cast<NEBBuffer*>(input), algorithm == 2);
        ASSERT_EQ(primitive_->Terminate(), neb::NEB_OK);
    }
}

}  // namespace

namespace {

// The directional algorithm as the primitive runs it: one output picture per field, each with
// its half of a frame's time, two fields behind the input; the first frame's fields come out with
// the second frame's, and the last frame's at the end of the stream.
TEST_F(DeinterlacePrimitiveTest, DirectionalGivesOneOutputPerFieldToTheEndOfTheStream) {
    NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
    ASSERT_EQ(properties->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(static_cast<int64_t>(1))), neb::NEB_OK);
    ASSERT_EQ(primitive_->Init(), neb::NEB_OK);
    std::vector<NEBRefPtr<NEBBuffer>> outputs;
    for (int64_t frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        NEBRefPtr<NEBBuffer> first, second;
        ASSERT_EQ(Process(Picture(1000000 * frame, 400000), first), neb::NEB_REPEAT);
        ASSERT_EQ(Process(nullptr, second), neb::NEB_OK);
        EXPECT_EQ(static_cast<bool>(first), frame >= 1);
        EXPECT_EQ(static_cast<bool>(second), frame >= 1);
        for (NEBBuffer* out : {static_cast<NEBBuffer*>(first), static_cast<NEBBuffer*>(second)})
            if (out) outputs.push_back(out);
    }
    for (NEB_ERROR result : {neb::NEB_REPEAT, neb::NEB_REPEAT, neb::NEB_EOF}) {
        NEBRefPtr<NEBBuffer> out;
        ASSERT_EQ(Process(nullptr, out, true), result);
        EXPECT_EQ(static_cast<bool>(out), result == neb::NEB_REPEAT);
        if (out) outputs.push_back(out);
    }
    // Each output carries the time of the field it shows.
    std::vector<int64_t> pts;
    for (NEBBuffer* out : outputs) {
        pts.push_back(out->GetPts());
        EXPECT_EQ(out->GetDuration(), 200000);
        NEBRefPtr<neb::NEBPictureBuffer> picture(out);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetWidth(), 64);
        EXPECT_EQ(picture->GetHeight(), 32);
    }
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 200000, 1000000, 1200000, 2000000, 2200000, 3000000, 3200000, 4000000,
                                         4200000}));
}

// A frame that passes through (progressive, or woven by cadence detection) after interlaced
// ones: the two fields the directional algorithm still holds are older, so they come out first,
// while the primitive holds the passing frame, which follows them; nothing is left for the end.
TEST_F(DeinterlacePrimitiveTest, HeldFieldsGoOutBeforeAFrameThatPassesThrough) {
    NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
    ASSERT_EQ(properties->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(static_cast<int64_t>(1))), neb::NEB_OK);
    ASSERT_EQ(primitive_->Init(), neb::NEB_OK);
    std::vector<int64_t> pts;
    for (int64_t frame = 0; frame < 3; ++frame) {
        NEBRefPtr<NEBBuffer> input = Picture(1000000 * frame, 400000);
        NEBBuffer* in = input;
        for (NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT; in = nullptr) {
            NEBRefPtr<NEBBuffer> out;
            result = Process(in, out);
            if (out) pts.push_back(out->GetPts());
        }
    }
    NEBRefPtr<NEBBuffer> progressive = Picture(3000000, 400000, 64, 32, neb::NEBFT_FRAME_PROGRESSIVE);
    std::vector<NEB_ERROR> results;
    NEBBuffer* in = progressive;
    NEBRefPtr<NEBBuffer> last;
    for (NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT; in = nullptr) {
        NEBRefPtr<NEBBuffer> out;
        result = Process(in, out);
        results.push_back(result);
        if (out) pts.push_back(out->GetPts());
        last = out;
    }
    EXPECT_EQ(results, (std::vector<NEB_ERROR>{neb::NEB_REPEAT, neb::NEB_REPEAT, neb::NEB_OK}));
    EXPECT_EQ(static_cast<NEBBuffer*>(last), static_cast<NEBBuffer*>(progressive));
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 200000, 1000000, 1200000, 2000000, 2200000, 3000000}));
    NEBRefPtr<NEBBuffer> out;
    EXPECT_EQ(Process(nullptr, out, true), neb::NEB_EOF);
    EXPECT_FALSE(out);
}

// A clip whose fields encode their own index in every luma row: each output of the directional
// algorithm shows, in the rows of its own parity, the field whose time it carries; the times
// rise strictly, and every field is shown, the last two at the end of the stream.
struct ClipShape {
    int32_t width, height, frameType;
};

class DirectionalTimesTest : public DeinterlacePrimitiveTest, public testing::WithParamInterface<ClipShape> {};

TEST_P(DirectionalTimesTest, OutputsCarryTheTimesOfTheFieldsTheyShow) {
    const ClipShape c = GetParam();
    const int frames = 3;
    const int64_t start = 1000000, duration = 333667;  // an odd duration: the halves round down
    const auto fieldValue = [](int field) { return static_cast<uint8_t>(16 + 7 * field); };
    const bool bottomFirst = c.frameType == neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
    // Field f is the (f % 2)-th field of frame f / 2; its parity follows the field order.
    const auto parityOf = [bottomFirst](int field) { return (field % 2) ^ (bottomFirst ? 1 : 0); };
    const auto timeOf = [&](int field) { return start + (field / 2) * duration + (field % 2) * (duration / 2); };
    NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
    ASSERT_EQ(properties->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(static_cast<int64_t>(1))), neb::NEB_OK);
    ASSERT_EQ(primitive_->Init(), neb::NEB_OK);
    std::vector<int> shown;
    for (int frame = 0; frame <= frames; ++frame) {
        // After the last frame, the end of the stream.
        const bool end = frame == frames;
        NEBRefPtr<NEBBuffer> input;
        if (!end) {
            input = Picture(start + frame * duration, duration, c.width, c.height, c.frameType);
            FillRows(input, [&](int y) { return fieldValue(2 * frame + (parityOf(2 * frame) == y % 2 ? 0 : 1)); });
        }
        for (int pass = 0; pass < (end ? 3 : 2); ++pass) {
            NEBRefPtr<NEBBuffer> out;
            const NEB_ERROR result = Process(pass == 0 ? static_cast<NEBBuffer*>(input) : nullptr, out, end);
            ASSERT_EQ(result, end ? (pass < 2 ? neb::NEB_REPEAT : neb::NEB_EOF) : pass == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
            if (!out) continue;
            // The field whose time the output carries.
            int field = -1;
            for (int f = 0; f < 2 * frames; ++f) {
                if (timeOf(f) == out->GetPts()) field = f;
            }
            ASSERT_GE(field, 0) << "time " << out->GetPts();
            EXPECT_EQ(out->GetDuration(), duration / 2);
            const std::vector<uint8_t> rows = LumaRows(out, {parityOf(field), c.height - 2 + parityOf(field)});
            for (uint8_t value : rows) ASSERT_EQ(value, fieldValue(field)) << "field " << field;
            shown.push_back(field);
        }
    }
    std::vector<int> expected;
    for (int f = 0; f < 2 * frames; ++f) expected.push_back(f);
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(Clips, DirectionalTimesTest,
                         testing::Values(ClipShape{720, 480, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST},
                                         ClipShape{720, 480, neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST},
                                         ClipShape{1920, 1080, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST},
                                         ClipShape{1920, 1080, neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST}));

}  // namespace
