// The demo-mode primitive through its Process calls: off passes the frame alone, on attaches a
// surface over a copy of it; end of stream, missing input, a negative output count and the slot
// descriptions.
#include "demomode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "compute/computesurface.h"
#include "frame_helpers.h"
#include "framework/slotdescription.h"
#include "test_appdata.h"
#include "test_pipeline.h"
#include "test_support.h"

using namespace neb;
using namespace velotest;

namespace {

// The constructor and destructor bracket each test with Init and Terminate, so every test gets an
// initialised primitive with its own pipeline.
class DemoModeTest : public ::testing::Test {
protected:
    DemoModeTest() {
        demo_ = new NEBDemoModeImpl(pipeline_, L"VELO-TX|Demo mode");
        EXPECT_EQ(demo_->Init(), NEB_OK);
    }
    ~DemoModeTest() override { demo_->Terminate(); }

    // Allocates a 64 x 32 NV12 picture in host memory and writes the test pattern straight through
    // its host pointer. The caller gets a new frame on each call, so properties attached to one
    // frame cannot show up on the next.
    NEBRefPtr<NEBBuffer> Frame() {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, 64, 32, 0, 0, &picture),
                  NEB_OK);
        NEBRefPtr<NEBBuffer> buffer(picture);
        void* memory = nullptr;
        EXPECT_EQ(buffer->GetMemory(NEBMT_HOST, &memory), NEB_OK);
        // The rows are written at the picture's own pitch, which may be wider than 64 bytes, and
        // the chroma goes in at 32 * pitch. Seed 6 must stay the same as the one given to
        // CountWrong below.
        FillNV12(static_cast<BYTE*>(memory), 64, 32, picture->GetHPitch(), 6);
        return buffer;
    }

    // Members are initialised in this order before the constructor body runs, so the body can hand
    // a finished pipeline to the primitive. They are destroyed in reverse, after the destructor
    // body has called Terminate.
    velotest::TestAppData temp_{"neb-demo"};
    NEBRefPtr<NEBPipeline> pipeline_ = NewPipeline(nullptr, nullptr);
    NEBRefPtr<NEBDemoModeImpl> demo_;
};

}  // namespace

TEST_F(DemoModeTest, PassesTheSameFrameWithOrWithoutTheCopy) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        // The switch is flipped on an initialised primitive between two Process calls, off first
        // and then on.
        ASSERT_EQ(demo_->SetProperty(L"DemoMode", on), NEB_OK);
        NEBRefPtr<NEBBuffer> frame = Frame();
        NEBBuffer* out = nullptr;
        ASSERT_EQ(demo_->Process(0, frame, 1, &out, false), NEB_OK);
        EXPECT_EQ(out, static_cast<NEBBuffer*>(frame));
        // Process hands out a reference with the raw pointer, and the caller has to give it back.
        if (out) out->Release();
        NEBRefPtr<NEBPropertyStorage> properties(frame);
        // With the mode off this also checks that no property is left on the frame.
        EXPECT_EQ(properties->HasProperty(L"NEBDemoModeOriginalSurface"), on);
        if (!on) continue;
        NEBInterface* value = nullptr;
        ASSERT_EQ(properties->GetProperty(L"NEBDemoModeOriginalSurface", &value), NEB_OK);
        ASSERT_NE(value, nullptr);
        NEBRefPtr<compute::NEBCSurface> surface(value);
        // The smart pointer holds a reference of its own by now, so the one returned by
        // GetProperty can go.
        value->Release();
        ASSERT_TRUE(surface);
        NEBRefPtr<NEBInterface> held;
        ASSERT_EQ(surface->GetPictureBuffer(&held), NEB_OK);
        NEBRefPtr<NEBPictureBuffer> copy(held);
        ASSERT_TRUE(copy);
        // A surface that merely wrapped the input would pass the byte check below, so the buffers
        // themselves must differ.
        EXPECT_NE(static_cast<NEBBuffer*>(NEBRefPtr<NEBBuffer>(copy)), static_cast<NEBBuffer*>(frame));
        void* memory = nullptr;
        ASSERT_EQ(NEBRefPtr<NEBBuffer>(copy)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
        // CountWrong returns -1 when a plane's memory cannot be had, so comparing with 0 catches
        // that as well as differing bytes.
        EXPECT_EQ(CountWrong(copy, 6), 0);
    }
}

TEST_F(DemoModeTest, EndOfStreamMissingInputAndNegativeCount) {
    NEBBuffer* out = nullptr;
    // A null input is accepted only together with the end-of-stream flag; the same call without it
    // is a parameter error. Neither writes an output.
    EXPECT_EQ(demo_->Process(0, nullptr, 1, &out, true), NEB_EOF);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(demo_->Process(0, nullptr, 1, &out, false), NEB_INVALID_PARAM);
    EXPECT_EQ(out, nullptr);
    NEBRefPtr<NEBBuffer> frame = Frame();
    // A negative output count is no error even with a valid frame: the call succeeds and leaves
    // the output pointer alone.
    EXPECT_EQ(demo_->Process(0, frame, -1, &out, false), NEB_OK);
    EXPECT_EQ(out, nullptr);
}

TEST_F(DemoModeTest, SlotDescriptionsAndInterfaces) {
    EXPECT_EQ(demo_->GetInputSlotCount(), 1);
    EXPECT_EQ(demo_->GetOutputSlotCount(), 1);
    // Slot 7 lies beyond the single slot reported above, yet it gets the same description as slot
    // 0: the index is not range-checked.
    for (int32_t slot : {0, 7}) {
        for (bool input : {true, false}) {
            NEBRefPtr<NEBSlotDescription> description;
            ASSERT_EQ(input ? demo_->GetInputSlotDescription(slot, &description)
                            : demo_->GetOutputSlotDescription(slot, &description),
                      NEB_OK);
            NEBRefPtr<NEBVideoSlotDescription> video(description);
            ASSERT_TRUE(video);
            EXPECT_EQ(video->GetWidth(), 1920);
            EXPECT_EQ(video->GetHeight(), 1200);
            EXPECT_EQ(video->GetFormat(), NEBPF_NV12);
        }
    }
    void* face = nullptr;
    ASSERT_EQ(demo_->QueryInterface(NEBDemoMode::IID(), &face), NEB_OK);
    static_cast<NEBDemoMode*>(face)->Release();
    EXPECT_EQ(demo_->QueryInterface("NEBInStream", &face), NEB_NO_INTERFACE);
}
