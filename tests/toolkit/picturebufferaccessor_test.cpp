// The matrix view of one component of a picture buffer.
#include <gtest/gtest.h>

#include "framework/picturebufferimpl.h"
#include "framework_test_objects.h"
#include "picture_pattern.h"
#include "toolkit/picturebufferaccessor.h"

using namespace neb;
using namespace picturetest;
using neb_test::TestResources;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// The scope is traced with a literal T, so the same text is expected whatever item type the
// accessor is built for.
const wchar_t kScope[] = L"NEBBuffer2DAccessor<T>";

class AccessorTest : public ::testing::Test {
protected:
    // A failed fatal check here skips the test body, but TearDown still runs and gives back the
    // reference taken by Acquire.
    void SetUp() override {
        resources_ = new TestResources();
        resources_->Acquire();
        ASSERT_TRUE(resources_->Ready());
    }
    void TearDown() override { resources_->Release(); }

    // The pattern is written in host memory first and then carried to the wanted memory type by
    // Duplicate, so Fill needs to handle host pictures alone. The checks are EXPECT because the
    // ASSERT macros cannot be used in a function that returns a value.
    NEBRefPtr<NEBPictureBuffer> Patterned(NEB_MEMORY_TYPE type, NEB_PICTURE_FORMAT format, int32_t width,
                                          int32_t height) {
        NEBRefPtr<NEBPictureBuffer> host;
        EXPECT_EQ(resources_->Cache()->AllocPictureBuffer(NEBMT_HOST, format, width, height, 0, 0, &host), NEB_OK);
        Fill(host);
        if (type == NEBMT_HOST) return host;
        NEBRefPtr<NEBBuffer> copy;
        EXPECT_EQ(Buffer(host)->Duplicate(type, &copy), NEB_OK);
        return NEBRefPtr<NEBPictureBuffer>(copy);
    }

    TestResources* resources_ = nullptr;
};

}  // namespace

TEST_F(AccessorTest, ElementsAreTheComponentsSamplesInItsPlane) {
    const struct {
        NEB_PICTURE_FORMAT format;
        NEB_COMPONENT component;
        int32_t row, col;
        int32_t plane, byte;  // where the pattern's sample lies
    } rows[] = {
        {NEBPF_NV12, NEBCOMP_Y, 3, 5, 0, 5},   {NEBPF_NV12, NEBCOMP_U, 1, 2, 1, 4},
        {NEBPF_NV12, NEBCOMP_V, 1, 2, 1, 5},   {NEBPF_BGRA, NEBCOMP_R, 2, 1, 0, 6},
        {NEBPF_YV12, NEBCOMP_U, 1, 1, 2, 1},   {NEBPF_YUV444P, NEBCOMP_V, 3, 4, 2, 4},
    };
    // The byte offsets follow each layout: NV12 interleaves U and V, so column 2 is byte 4 for U
    // and byte 5 for V; red is the third byte of a BGRA pixel, so column 1 gives 4 + 2 = 6; YV12
    // stores V before U, which puts U in plane 2.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format << " component " << row.component);
        NEBRefPtr<NEBPictureBuffer> picture = Patterned(NEBMT_HOST, row.format, 6, 4);
        NEBBuffer2DAccessor<uint8_t> accessor(picture, row.component);
        EXPECT_EQ(static_cast<uint8_t>(accessor(row.row, row.col)), Pattern(row.plane, row.row, row.byte));
        accessor(row.row, row.col) = 17;
        EXPECT_EQ(static_cast<uint8_t>(accessor(row.row, row.col)), 17);
    }
}

TEST_F(AccessorTest, SixteenBitComponentsAndPicturesOutsideHostMemory) {
    NEBRefPtr<NEBPictureBuffer> picture = Patterned(NEBMT_IMAGEOPENCL, NEBPF_YUV444P16LE, 3, 2);
    NEBBuffer2DAccessor<uint16_t> accessor(picture, NEBCOMP_U);
    // Construction brought the picture into host memory.
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_HOST);
    // Column 2 of a 16-bit plane starts at byte 4. The format is little-endian, so byte 4 is the
    // low half and byte 5 the high half.
    EXPECT_EQ(static_cast<uint16_t>(accessor(1, 2)), Pattern(1, 1, 4) | (Pattern(1, 1, 5) << 8));
}

TEST_F(AccessorTest, ProblemsAreTracedAndTheViewStaysEmpty) {
    const struct {
        NEB_PICTURE_FORMAT format;
        NEB_COMPONENT component;
        std::vector<const wchar_t*> messages;
    } rows[] = {
        {NEBPF_NV12,
         NEBCOMP_B,
         {L"Picture buffer does have requested color component",
          L"Component size differs from requested accessor item size"}},
        {NEBPF_S16, NEBCOMP_S, {L"Component size differs from requested accessor item size"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format);
        NEBRefPtr<NEBPictureBuffer> picture = Patterned(NEBMT_HOST, row.format, 4, 2);
        TraceCapture trace;
        coretest::AssertCapture asserts;
        NEBBuffer2DAccessor<uint8_t> accessor(picture, row.component);
        // The count is compared as well as the texts, so an extra trace fails too. A missing
        // component leaves no matching size, which is why NV12 with B gives two messages, while
        // the 16-bit format has its component and fails on the size alone.
        ASSERT_EQ(trace.traces.size(), row.messages.size());
        for (const wchar_t* message : row.messages) EXPECT_TRUE(Traced(trace, kScope, message));
        EXPECT_EQ(accessor.GetWidth(), 0);
        // Reading the empty view is still allowed and yields 0.
        EXPECT_EQ(static_cast<uint8_t>(accessor(0, 0)), 0);
    }
}
