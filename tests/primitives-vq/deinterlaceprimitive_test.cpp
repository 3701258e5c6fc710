// The deinterlace filter as a pipeline primitive: the adapter hands the same picture in for the
// second field, so each field's output picture carries its own half of the frame's time, with
// weave (whose first output is the input picture itself) as with bob.
#include <gtest/gtest.h>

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
    NEBRefPtr<NEBBuffer> Picture(int64_t pts, int64_t duration) {
        NEBRefPtr<neb::NEBPictureBuffer> picture;
        EXPECT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(neb::NEBMT_HOST, neb::NEBPF_NV12, 64, 32, 0, 0, &picture),
                  neb::NEB_OK);
        picture->SetFrameType(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
        NEBRefPtr<NEBBuffer> buffer(picture);
        buffer->SetPts(pts);
        buffer->SetDuration(duration);
        return buffer;
    }
    NEB_ERROR Process(NEBBuffer* input, NEBRefPtr<NEBBuffer>& output) {
        NEBBuffer* outputs[1] = {nullptr};
        const NEB_ERROR err = primitive_->Process(0, input, 1, outputs, false);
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

// The directional algorithm as the primitive runs it: nothing for the first two frames (four
// fields of history), then one output picture per field, each with its half of a frame's time,
// two fields behind the input.
TEST_F(DeinterlacePrimitiveTest, DirectionalGivesOneOutputPerFieldAfterItsWarmUp) {
    NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
    ASSERT_EQ(properties->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(static_cast<int64_t>(1))), neb::NEB_OK);
    ASSERT_EQ(primitive_->Init(), neb::NEB_OK);
    std::vector<int64_t> pts;
    for (int64_t frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        NEBRefPtr<NEBBuffer> first, second;
        ASSERT_EQ(Process(Picture(1000000 * frame, 400000), first), neb::NEB_REPEAT);
        ASSERT_EQ(Process(nullptr, second), neb::NEB_OK);
        EXPECT_EQ(static_cast<bool>(first), frame >= 2);
        EXPECT_EQ(static_cast<bool>(second), frame >= 2);
        for (NEBBuffer* out : {static_cast<NEBBuffer*>(first), static_cast<NEBBuffer*>(second)}) {
            if (!out) continue;
            pts.push_back(out->GetPts());
            EXPECT_EQ(out->GetDuration(), 200000);
            NEBRefPtr<neb::NEBPictureBuffer> picture(out);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->GetWidth(), 64);
            EXPECT_EQ(picture->GetHeight(), 32);
        }
    }
    EXPECT_EQ(pts, (std::vector<int64_t>{2000000, 2200000, 3000000, 3200000, 4000000, 4200000}));
}

}  // namespace
