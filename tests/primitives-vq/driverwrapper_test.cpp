// The driver-wrapper views: surface geometry and its field samples, the unit conversions of a
// plane, the three free operations and what a surface without samples does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StillpixVer2/ImageStabilization/driverwrapper/driverwrapper.h"
#include "framework/buffercache.h"
#include "fake_pipeline.h"
#include "framework_test_objects.h"
#include "vq_test_support.h"

namespace {

using neb::DriverSurface;
using neb::Plane;
using neb::Sample;
constexpr Plane::Format k8 = Plane::Format::fmt_8;
constexpr Plane::Format k8888 = Plane::Format::fmt_8_8_8_8;
// Layout codes for the DriverSurface constructor. The first gives a one-byte luma plane with two
// field views and a separate chroma plane, the second a four-byte plane with a frame view and no
// fields.
constexpr int32_t kNV12 = 0;
constexpr int32_t kBGRA = 1;

// Surfaces made here live in host memory, so the tests read and write pixels through plain
// pointers. A refused operation shows up in asserts_, which a test clears just before the call it
// examines; otherwise entries from an earlier case would be counted too.
class DriverWrapperTest : public vqtest::VQTest {
protected:
    std::unique_ptr<DriverSurface> Surface(int32_t width, int32_t height, int32_t layout = kNV12) {
        return std::make_unique<DriverSurface>(static_cast<neb::NEBPipeline*>(pipeline_), width, height, layout);
    }
    // The pitch is asked for in bytes, so the same arithmetic serves one-byte planes, four-byte
    // planes and fields. A field's pitch is twice the frame's, so row 1 of the even field is row 2
    // of the frame and row 1 of the odd field is row 3.
    static uint8_t* Row(const std::shared_ptr<Sample>& sample, int32_t row) {
        return sample->GetMemory() + row * sample->GetPitch(k8);
    }
    // Every byte of the sample's rows (its width in bytes) is `value`.
    static bool RowsAre(const std::shared_ptr<Sample>& sample, uint8_t value) {
        // Padding between the width and the pitch is not looked at: a BGRA surface 5 pixels wide
        // has 20 bytes checked out of a pitch of 32.
        for (int32_t y = 0; y < sample->GetHeight(k8); ++y)
            for (int32_t x = 0; x < sample->GetWidth(k8); ++x)
                if (Row(sample, y)[x] != value) return false;
        return true;
    }
    // Returns a copy of plane 1, so later writes to the surface do not change it. The surface must
    // be NV12 and must have its frame sample, which is dereferenced without a check.
    static std::vector<uint8_t> Chroma(DriverSurface& surface) {
        neb::NEBPictureBuffer* picture = static_cast<neb::NEBPictureBuffer*>(surface.GetPicture());
        // The frame sample points at plane 0, so taking off that plane's offset gives the start of
        // the picture's memory. This relies on both planes lying in one block, with their offsets
        // counted from the same base.
        const uint8_t* base = surface.GetSample(DriverSurface::kFrame)->GetMemory() - picture->GetPlaneOffset(0);
        return std::vector<uint8_t>(base + picture->GetPlaneOffset(1),
                                    base + picture->GetPlaneOffset(1) + picture->GetPlaneSize(1));
    }
    // Returns void because ASSERT_EQ needs that. When the assertion fails it leaves this helper
    // alone, and the calling test runs on.
    static void SetChroma(DriverSurface& surface, uint8_t value) {
        neb::NEBPictureBuffer* picture = static_cast<neb::NEBPictureBuffer*>(surface.GetPicture());
        void* memory = nullptr;
        ASSERT_EQ(picture->GetPlaneMemory(1, &memory), neb::NEB_OK);
        std::memset(memory, value, static_cast<size_t>(picture->GetPlaneSize(1)));
    }
    // Indices 0, 1 and 2 are the frame, the even field and the odd field. A surface without a
    // picture gives null for all three.
    static bool HasNoSamples(const DriverSurface& surface) {
        for (int32_t i = 0; i < 3; ++i)
            if (surface.GetSample(i)) return false;
        return true;
    }

    // A pipeline stand-in whose buffer cache makes host pictures without any device.
    static neb::NEBRefPtr<neb_test::FakePipeline> PipelineWithCache(neb_test::TestBufferCache* cache) {
        // A null cache is accepted here and gives the pipeline without a buffer cache that the
        // allocation test needs.
        neb::NEBRefPtr<neb_test::FakePipeline> pipeline = new neb_test::FakePipeline();
        pipeline->SetBufferCache(cache);
        return pipeline;
    }

    // Must stay declared before pipeline_: members are initialised in declaration order, and the
    // initialiser of pipeline_ reads this pointer.
    neb_test::TestBufferCache* cache_ = new neb_test::TestBufferCache(nullptr);
    neb::NEBRefPtr<neb_test::FakePipeline> pipeline_ = PipelineWithCache(cache_);
};

// Builds surfaces of both layouts and checks their views against hand-computed sizes, then that
// the field views are windows into the frame's memory and not copies.
TEST_F(DriverWrapperTest, SurfaceGeometryAndFieldSamples) {
    // An NV12 picture reports its luma width rounded up to whole groups of four.
    struct Case {
        int32_t width, height, layout;
        int32_t planeWidth;  // in the plane's own unit
        int32_t pitch;       // bytes
        Plane::Format format;
    };
    const Case cases[] = {
        {64, 480, kNV12, 64, 64, k8},
        {62, 6, kNV12, 64, 64, k8},   // the pitch is the width rounded up to 4
        {5, 3, kBGRA, 5, 32, k8888},  // 8 pixels of 4 bytes, and no fields
        {8, 2, kBGRA, 8, 32, k8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " layout " << c.layout);
        auto surface = Surface(c.width, c.height, c.layout);
        const auto frame = surface->GetSample(DriverSurface::kFrame);
        ASSERT_TRUE(frame);
        // Ownership runs upwards from plane to sample to surface. The mismatch tests below depend
        // on it when they fill a whole surface through a sample's GetOwner.
        EXPECT_EQ(frame->GetOwner(), surface.get());
        EXPECT_EQ(frame->GetPlane()->GetOwner(), frame.get());
        EXPECT_EQ(frame->GetFormat(), c.format);
        // Asked in the plane's own format the width comes back unconverted, 5 for the five-pixel
        // BGRA case, while the pitch below is asked for in bytes and is 32.
        EXPECT_EQ(frame->GetWidth(c.format), c.planeWidth);
        EXPECT_EQ(frame->GetHeight(c.format), c.height);
        EXPECT_EQ(frame->GetPitch(k8), c.pitch);
        EXPECT_EQ(frame->GetMemory(), frame->GetPlane()->GetMemory());
        const auto even = surface->GetSample(DriverSurface::kEvenField);
        const auto odd = surface->GetSample(DriverSurface::kOddField);
        // The continue also skips the chroma checks, which need a second plane.
        if (c.layout == kBGRA) {
            EXPECT_FALSE(even);
            EXPECT_FALSE(odd);
            continue;
        }
        ASSERT_TRUE(even && odd);
        // A field takes every second row of the frame. For the 62 x 6 case that is 3 rows, still
        // 64 bytes wide, with a pitch of 128.
        for (const auto& field : {even, odd}) {
            EXPECT_EQ(field->GetHeight(k8), c.height / 2);
            EXPECT_EQ(field->GetWidth(k8), c.planeWidth);
            EXPECT_EQ(field->GetPitch(k8), 2 * c.pitch);
        }
        EXPECT_EQ(even->GetMemory(), frame->GetMemory());
        // The odd field starts one frame row further down and shares its doubled pitch with the
        // even one, so the two views together cover the frame without overlapping.
        EXPECT_EQ(odd->GetMemory(), frame->GetMemory() + c.pitch);
        const std::vector<uint8_t> chroma = Chroma(*surface);
        // Chroma has half the rows at the full pitch: 64 x 6 / 2 = 192 bytes for the 62 x 6 case.
        EXPECT_EQ(chroma.size(), static_cast<size_t>(c.pitch * c.height / 2));
        // Nothing has written to the surface yet, so the value 128, neutral grey, comes from
        // making it. The fill and copy tests use it as the mark of untouched chroma.
        EXPECT_EQ(std::count(chroma.begin(), chroma.end(), 128), static_cast<long>(chroma.size()));
    }
    EXPECT_TRUE(asserts_.raised.empty());
    // Indices just past both ends of the valid range 0 to 2 give a null sample instead of reading
    // outside the views.
    EXPECT_FALSE(Surface(8, 2)->GetSample(3));
    EXPECT_FALSE(Surface(8, 2)->GetSample(-1));
}

TEST_F(DriverWrapperTest, WidthsAndPitchesConvertToTheAskedUnit) {
    // The pitch is bytes whatever the plane's format: a four-byte plane's pitch converts from
    // bytes, never to four times its bytes.
    struct Case {
        Plane::Format format;
        int32_t width, pitch;
        int32_t width8, width8888, pitch8, pitch8888;
    };
    // Going from bytes to four-byte pixels rounds up: 10 bytes give 3 pixels and 1 byte gives 1.
    // Going the other way multiplies the width, 5 pixels to 20 bytes, but leaves the pitch at 32,
    // since it is stored in bytes; asked in pixels that pitch is 32 / 4 = 8.
    const Case cases[] = {
        {k8, 10, 12, 10, 3, 12, 3},
        {k8, 8, 8, 8, 2, 8, 2},
        {k8, 1, 4, 1, 1, 4, 1},
        {k8888, 5, 32, 20, 5, 32, 8},
        {k8888, 3, 16, 12, 3, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(c.format) << " width " << c.width);
        // Built without owner or memory, as the getters under test work from the numbers alone.
        const Sample sample(nullptr, nullptr, c.width, c.pitch, 7, c.format);
        EXPECT_EQ(sample.GetWidth(k8), c.width8);
        EXPECT_EQ(sample.GetWidth(k8888), c.width8888);
        EXPECT_EQ(sample.GetPitch(k8), c.pitch8);
        EXPECT_EQ(sample.GetPitch(k8888), c.pitch8888);
        // The unit changes sizes along a row and not the number of rows, so the height is 7 in
        // both.
        EXPECT_EQ(sample.GetHeight(k8), 7);
        EXPECT_EQ(sample.GetHeight(k8888), 7);
    }
}

// The loop runs over the pitch and not the width, so the fill has to cover the padding at the end
// of each row as well. The chroma must keep the 128 it was made with.
TEST_F(DriverWrapperTest, FillSurfaceWritesTheFramePlaneOnly) {
    for (const int32_t layout : {kNV12, kBGRA}) {
        SCOPED_TRACE(layout);
        auto surface = Surface(6, 4, layout);
        EXPECT_EQ(neb::FillSurface(surface.get(), 0x5A), 0);
        const auto frame = surface->GetSample(DriverSurface::kFrame);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < frame->GetPitch(k8); ++x) ASSERT_EQ(Row(frame, y)[x], 0x5A) << x << "," << y;
        if (layout == kNV12) {
            const std::vector<uint8_t> chroma = Chroma(*surface);
            EXPECT_EQ(std::count(chroma.begin(), chroma.end(), 128), static_cast<long>(chroma.size()));
        }
    }
}

// Source and destination differ in luma (9 against 7) and in chroma (50 against 128), so a copy
// that strayed into the other field or past the luma plane would leave a value that gives it away.
TEST_F(DriverWrapperTest, CopyPlaneOfOneFieldLeavesTheOtherFieldAndTheChroma) {
    for (const int32_t field : {DriverSurface::kEvenField, DriverSurface::kOddField}) {
        SCOPED_TRACE(field);
        auto dst = Surface(6, 8);
        auto src = Surface(6, 8);
        neb::FillSurface(dst.get(), 7);
        neb::FillSurface(src.get(), 9);
        // FillSurface leaves chroma alone, so the source's chroma has to be set separately.
        // Without this both surfaces would hold 128 and a stray chroma copy would go unnoticed.
        SetChroma(*src, 50);
        EXPECT_EQ(neb::CopyPlane(dst->GetSample(field).get(), src->GetSample(field).get()), 0);
        const int32_t other = field == DriverSurface::kEvenField ? DriverSurface::kOddField : DriverSurface::kEvenField;
        EXPECT_TRUE(RowsAre(dst->GetSample(field), 9));
        EXPECT_TRUE(RowsAre(dst->GetSample(other), 7));
        const std::vector<uint8_t> chroma = Chroma(*dst);
        EXPECT_EQ(std::count(chroma.begin(), chroma.end(), 128), static_cast<long>(chroma.size()));
    }
    // A whole frame, four-byte pixels.
    auto dst = Surface(5, 3, kBGRA);
    auto src = Surface(5, 3, kBGRA);
    neb::FillSurface(dst.get(), 1);
    neb::FillSurface(src.get(), 2);
    neb::CopyPlane(dst->GetSample(0).get(), src->GetSample(0).get());
    EXPECT_TRUE(RowsAre(dst->GetSample(0), 2));
    EXPECT_TRUE(asserts_.raised.empty());
}

// A refusal means one raised assert naming the failed condition and a destination left as it was.
// Each pair is chosen to break the condition it names.
TEST_F(DriverWrapperTest, CopyPlaneRefusesMismatchedSamples) {
    auto nv12 = Surface(8, 8);
    auto tall = Surface(8, 16);
    auto bgra = Surface(2, 8, kBGRA);
    auto bgraNarrow = Surface(2, 4, kBGRA);
    struct Case {
        const char* expression;
        std::shared_ptr<Sample> dst, src;
    };
    // Taking the tall surface's even field isolates the pitch check: it has 8 rows like the 8 x 8
    // frame, but a pitch of 16 against 8. Its whole frame isolates the height instead, with equal
    // pitches and 16 rows against 8.
    const Case cases[] = {
        {"src->GetFormat()==fmt", nv12->GetSample(0), bgra->GetSample(0)},
        {"src->GetPitch(fmt)==dst->GetPitch(fmt)", nv12->GetSample(0), tall->GetSample(1)},
        {"src->GetHeight(fmt)==dst->GetHeight(fmt)", nv12->GetSample(0), tall->GetSample(0)},
        {"src->GetHeight(fmt)==dst->GetHeight(fmt)", bgraNarrow->GetSample(0), bgra->GetSample(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // Different fill values make even a partial copy visible, since the destination has to
        // read 3 throughout afterwards.
        neb::FillSurface(c.dst->GetOwner(), 3);
        neb::FillSurface(c.src->GetOwner(), 4);
        asserts_.raised.clear();
        // The result is 0 for a refusal just as for a copy, so the assert and the untouched rows
        // are what tell them apart.
        EXPECT_EQ(neb::CopyPlane(c.dst.get(), c.src.get()), 0);
        EXPECT_EQ(Raised(c.expression, "driverwrapper.cpp"), 1);
        EXPECT_EQ(asserts_.raised.size(), 1u);
        EXPECT_TRUE(RowsAre(c.dst, 3));
    }
}

// The sources here are whole frames of half height, not field views: row 0 of the first goes to
// frame row 0, row 0 of the second to frame row 1, and so on. The frame's own field views then
// separate the rows again for checking.
TEST_F(DriverWrapperTest, WeaveFieldsInterleavesRows) {
    auto frame = Surface(6, 8);
    auto even = Surface(6, 4);
    auto odd = Surface(6, 4);
    neb::FillSurface(frame.get(), 0);
    neb::FillSurface(even.get(), 1);
    neb::FillSurface(odd.get(), 2);
    EXPECT_EQ(neb::WeaveFields(frame->GetSample(0).get(), even->GetSample(0).get(), odd->GetSample(0).get()), 0);
    EXPECT_TRUE(RowsAre(frame->GetSample(DriverSurface::kEvenField), 1));
    EXPECT_TRUE(RowsAre(frame->GetSample(DriverSurface::kOddField), 2));

    // A surface's own fields woven into its own frame give the frame back.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 6; ++x) Row(frame->GetSample(0), y)[x] = static_cast<uint8_t>(10 * y + x);
    // Source and destination are the same memory here, and each row lands on itself. The pattern
    // 10 * y + x gives every checked pixel its own value, at most 75, so a row moved elsewhere
    // would show.
    neb::WeaveFields(frame->GetSample(0).get(), frame->GetSample(1).get(), frame->GetSample(2).get());
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(Row(frame->GetSample(0), y)[x], 10 * y + x);
    EXPECT_TRUE(asserts_.raised.empty());
}

TEST_F(DriverWrapperTest, WeaveFieldsRefusesMismatchedFields) {
    auto frame = Surface(6, 8);
    auto narrow = Surface(4, 4);
    auto field = Surface(6, 4);
    auto tallField = Surface(6, 6);
    auto bgra = Surface(6, 4, kBGRA);
    auto bgraFrame = Surface(6, 8, kBGRA);
    const auto dst = frame->GetSample(0);
    struct Case {
        const char* expression;
        std::shared_ptr<Sample> dst, even, odd;
    };
    // Even and odd take turns at being wrong while the other fits, which proves that both are
    // checked. For the height, 2 x 6 = 12 does not match the frame's 8 rows.
    const Case cases[] = {
        {"fmt==Plane::Format::fmt_8", bgraFrame->GetSample(0), bgra->GetSample(0), bgra->GetSample(0)},
        {"srcEven->GetFormat()==fmt", dst, bgra->GetSample(0), field->GetSample(0)},
        {"srcOdd->GetFormat()==fmt", dst, field->GetSample(0), bgra->GetSample(0)},
        {"srcEven->GetWidth(fmt)==dst->GetWidth(fmt)", dst, narrow->GetSample(0), field->GetSample(0)},
        {"srcOdd->GetWidth(fmt)==dst->GetWidth(fmt)", dst, field->GetSample(0), narrow->GetSample(0)},
        {"2*srcEven->GetHeight(fmt)==dst->GetHeight(fmt)", dst, tallField->GetSample(0), field->GetSample(0)},
        {"2*srcOdd->GetHeight(fmt)==dst->GetHeight(fmt)", dst, field->GetSample(0), tallField->GetSample(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        neb::FillSurface(c.dst->GetOwner(), 3);
        neb::FillSurface(c.even->GetOwner(), 4);
        // In the first case both fields come from one surface, so this overwrites the 4. That does
        // no harm, because the test needs just a value other than the destination's 3.
        neb::FillSurface(c.odd->GetOwner(), 5);
        asserts_.raised.clear();
        EXPECT_EQ(neb::WeaveFields(c.dst.get(), c.even.get(), c.odd.get()), 0);
        EXPECT_EQ(Raised(c.expression, "driverwrapper.cpp"), 1);
        EXPECT_EQ(asserts_.raised.size(), 1u);
        EXPECT_TRUE(RowsAre(c.dst, 3));
    }
}

// Whatever the cause, a surface that got no picture has to end in one state: no picture, three
// null samples, one raised check and something in the trace.
TEST_F(DriverWrapperTest, FailedAllocationLeavesNoSamples) {
    neb_test::TestBufferCache* failing = new neb_test::TestBufferCache(nullptr);
    failing->failAlloc = neb::NEB_FAIL;
    // The table below stores plain pointers, so these two references must stay in scope for the
    // whole loop to keep the pipelines alive.
    const auto failingPipeline = PipelineWithCache(failing);
    const auto cacheless = PipelineWithCache(nullptr);
    struct Case {
        const char* name;
        neb::NEBPipeline* pipeline;
        int32_t width, height, layout;
    };
    const Case cases[] = {
        {"zero width", static_cast<neb::NEBPipeline*>(pipeline_), 0, 8, kNV12},
        {"negative height", static_cast<neb::NEBPipeline*>(pipeline_), 8, -2, kBGRA},
        {"allocation fails", static_cast<neb::NEBPipeline*>(failingPipeline), 8, 8, kNV12},
        {"no buffer cache", static_cast<neb::NEBPipeline*>(cacheless), 8, 8, kBGRA},
        {"no pipeline", nullptr, 8, 8, kNV12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asserts_.raised.clear();
        trace_.traces.clear();
        // Built directly, since the Surface helper would use the fixture's pipeline for every
        // case.
        DriverSurface surface(c.pipeline, c.width, c.height, c.layout);
        EXPECT_FALSE(surface.GetPicture());
        EXPECT_TRUE(HasNoSamples(surface));
        EXPECT_EQ(Raised("err==NEB_OK", "driverwrapper.cpp"), 1);
        EXPECT_FALSE(trace_.traces.empty());
        // The free operations do nothing with the missing samples.
        auto other = Surface(8, 8);
        // Null samples are passed as source and as destination in turn, and the result is 0 in
        // both positions.
        EXPECT_EQ(neb::FillSurface(&surface, 1), 0);
        EXPECT_EQ(neb::CopyPlane(surface.GetSample(0).get(), other->GetSample(0).get()), 0);
        EXPECT_EQ(neb::CopyPlane(other->GetSample(1).get(), surface.GetSample(1).get()), 0);
        EXPECT_EQ(neb::WeaveFields(other->GetSample(0).get(), surface.GetSample(1).get(), surface.GetSample(2).get()), 0);
        EXPECT_EQ(neb::WeaveFields(surface.GetSample(0).get(), other->GetSample(1).get(), other->GetSample(2).get()), 0);
    }
    EXPECT_EQ(neb::FillSurface(nullptr, 1), 0);
}

// Attaching a picture replaces what the surface showed before. When the new picture is refused the
// old one is not kept: the surface ends up empty, as after a failed allocation.
TEST_F(DriverWrapperTest, AttachRefusesPicturesItCannotView) {
    struct Case {
        const char* expression;
        neb::NEB_MEMORY_TYPE memory;
        neb::NEB_PICTURE_FORMAT format;
        int32_t width, height, pitch;
    };
    // The last picture has 7 rows, which rounds up to 8 and so fails the even-height check. NV12
    // needs it because the chroma plane has half as many rows as the luma.
    const Case cases[] = {
        {"err==NEB_OK", neb::NEBMT_UNKNOWN, neb::NEBPF_NV12, 8, 8, 0},  // no memory to query
        {"picFmt==NEBPF_NV12", neb::NEBMT_HOST, neb::NEBPF_S8, 8, 8, 0},
        {"height==Utility::AlignValue(height,2)", neb::NEBMT_HOST, neb::NEBPF_NV12, 8, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        auto surface = Surface(8, 8);
        // Makes sure that there are views to lose; otherwise the check for missing samples at the
        // end would prove nothing.
        ASSERT_TRUE(surface->GetSample(0));
        neb::NEBRefPtr<neb::NEBPictureBuffer> picture;
        ASSERT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(c.memory, c.format, c.width, c.height, c.pitch, 0,
                                                                   &picture),
                  neb::NEB_OK);
        // Cleared after the allocation, so the count covers Attach alone.
        asserts_.raised.clear();
        EXPECT_NE(surface->Attach(picture), neb::NEB_OK);
        EXPECT_EQ(Raised(c.expression, "driverwrapper.cpp"), 1);
        EXPECT_FALSE(surface->GetPicture());
        EXPECT_TRUE(HasNoSamples(*surface));
        EXPECT_EQ(neb::FillSurface(surface.get(), 1), 0);
    }
    auto surface = Surface(8, 8);
    EXPECT_EQ(surface->Attach(nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(HasNoSamples(*surface));
}

}  // namespace
