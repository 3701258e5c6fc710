// Single-pixel reads of pictures in every kind of memory, and the offset and subsampling helpers
// they use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/picturebufferimpl.h"
#include "framework_test_objects.h"
#include "picture_pattern.h"

using namespace neb;
using namespace picturetest;
using neb_test::TestResources;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// Tests hand this scope to Traced together with the message text, so an expected trace line is
// looked up by both.
const wchar_t kScope[] = L"NEBPictureBufferImpl";

// One GetPixel result cut to the reported count. Entry i of values belongs to entry i of ids, and
// the order is that of the format.
struct Pixel {
    std::vector<uint32_t> values;
    std::vector<NEB_COMPONENT> ids;
};

class PixelTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown, so Acquire is
    // always matched by Release. The object is never deleted directly.
    void SetUp() override {
        resources_ = new TestResources();
        resources_->Acquire();
        ASSERT_TRUE(resources_->Ready());
    }
    void TearDown() override { resources_->Release(); }

    // Failures are recorded with EXPECT because a fatal assertion can't be used in a function that
    // returns a value, so a caller may get an empty pointer back. The first zero leaves the row
    // pitch to the allocation, which is why the tests ask the picture for its pitch instead of
    // computing it.
    NEBRefPtr<NEBPictureBuffer> Picture(NEB_MEMORY_TYPE type, NEB_PICTURE_FORMAT format, int32_t width,
                                        int32_t height) {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(resources_->Cache()->AllocPictureBuffer(type, format, width, height, 0, 0, &picture), NEB_OK);
        return picture;
    }
    // A host picture holding the pattern, then copied into `type`; `host` keeps the original.
    NEBRefPtr<NEBPictureBuffer> Patterned(NEB_MEMORY_TYPE type, NEB_PICTURE_FORMAT format, int32_t width,
                                          int32_t height, NEBRefPtr<NEBPictureBuffer>& host) {
        host = Picture(NEBMT_HOST, format, width, height);
        Fill(host);
        // For host memory the returned picture and `host` are the same object. For other kinds the
        // copy is separate, and `host` stays in host memory as the reference for geometry and
        // component order.
        if (type == NEBMT_HOST) return host;
        NEBRefPtr<NEBBuffer> copy;
        EXPECT_EQ(Buffer(host)->Duplicate(type, &copy), NEB_OK);
        return NEBRefPtr<NEBPictureBuffer>(copy);
    }

    // The pattern's sample of a component at a pixel: the plane's sample that covers it, the last
    // one of a plane that ends before the pixel.
    static uint32_t Expected(NEBPictureBuffer* picture, NEB_COMPONENT component, int32_t x, int32_t y) {
        // The subsampling steps start at 1 because they are used as divisors below.
        int32_t plane = 0, position = 0, size = 0, across = 1, down = 1;
        EXPECT_EQ(picture->GetComponentLocation(component, &plane, &position, &size), NEB_OK);
        EXPECT_EQ(picture->GetComponentSubsamplingRegion(component, &across, &down), NEB_OK);
        // The clamp matters where a chroma plane's size was rounded down. In a 7 pixel wide
        // YUV420P picture the chroma plane is 3 wide: x = 6 gives 6 / 2 = 3, which is past the
        // end, so column 2 is used.
        const int32_t col = std::min(x / across, picture->GetPlaneWidth(plane) - 1);
        const int32_t row = std::min(y / down, picture->GetPlaneHeight(plane) - 1);
        // Interleaved planes need both terms. For V in NV12 at x = 5 the chroma column is 5 / 2 =
        // 2, each pair takes 2 bytes and V is the second of them, so the byte is 2 * 2 + 1 = 5.
        const int32_t byte = col * picture->GetPlanePixelSize(plane) + position;
        uint32_t value = Pattern(plane, row, byte);
        // Two-byte samples are stored with the low byte first.
        if (size == 2) value |= static_cast<uint32_t>(Pattern(plane, row, byte + 1)) << 8;
        return value;
    }
    // Compares one pixel of `picture` with the pattern. Component order and plane geometry come
    // from `reference`, so a wrong layout in the picture under test can't also shift the expected
    // value. A fatal failure leaves only this helper, and the caller's loop goes on with the next
    // pixel.
    static void ExpectPixel(NEBPictureBuffer* picture, NEBPictureBuffer* reference, int32_t x, int32_t y) {
        SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
        uint32_t values[8] = {};
        NEB_COMPONENT ids[8] = {};
        // The count goes in as the capacity of both arrays and comes back as the number of entries
        // written.
        uint32_t count = 8;
        ASSERT_EQ(picture->GetPixel(x, y, values, ids, &count), NEB_OK);
        std::vector<NEB_COMPONENT> list(8);
        uint32_t listed = 8;
        ASSERT_EQ(reference->GetComponents(&listed, list.data()), NEB_OK);
        ASSERT_EQ(count, listed);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(ids[i], list[i]) << "entry " << i;
            EXPECT_EQ(values[i], Expected(reference, list[i], x, y)) << "entry " << i;
        }
    }
    // Nothing here resets the count after an error, so a caller that passes an expected error
    // should ignore the returned pixel.
    static Pixel Read(NEBPictureBuffer* picture, int32_t x, int32_t y, NEB_ERROR expected = NEB_OK) {
        uint32_t values[8] = {};
        NEB_COMPONENT ids[8] = {};
        uint32_t count = 8;
        EXPECT_EQ(picture->GetPixel(x, y, values, ids, &count), expected);
        Pixel pixel;
        // The second bound keeps the loop inside the arrays even if a wrong count comes back.
        for (uint32_t i = 0; i < count && i < 8; ++i) {
            pixel.values.push_back(values[i]);
            pixel.ids.push_back(ids[i]);
        }
        return pixel;
    }
    // The width of the last picture the cache got back.
    int32_t LastReturnedWidth() {
        const std::vector<NEBBuffer*>& returned = resources_->Cache()->returned;
        // No picture has a width of -1, so an empty list, or a last buffer that isn't a picture,
        // fails the caller's comparison instead of crashing. Call this right after the read being
        // examined, since a later return changes the last entry.
        if (returned.empty()) return -1;
        NEBRefPtr<NEBPictureBuffer> picture(returned.back());
        return picture ? picture->GetWidth() : -1;
    }

    TestResources* resources_ = nullptr;
};

}  // namespace

TEST_F(PixelTest, HostNV12ReadsLumaAndTheChromaPairOfItsBlock) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, NEBPF_NV12, 4, 4);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    uint8_t* bytes = static_cast<uint8_t*>(memory);
    // Pixel (1, 3) has its own luma byte in row 3, column 1. The bytes are set by hand, so this
    // test depends on neither the pattern nor Expected.
    bytes[3 * picture->GetPlaneHPitch(0) + 1] = 200;
    // The 2 x 2 block of pixel (1, 3) is chroma row 3 / 2 = 1 and column 1 / 2 = 0, so its pair
    // opens the second chroma row, with U before V.
    uint8_t* chroma = bytes + picture->GetPlaneOffset(1) + 1 * picture->GetPlaneHPitch(1);
    chroma[0] = 90;
    chroma[1] = 160;

    const Pixel pixel = Read(picture, 1, 3);
    EXPECT_EQ(pixel.ids, (std::vector<NEB_COMPONENT>{NEBCOMP_Y, NEBCOMP_U, NEBCOMP_V}));
    EXPECT_EQ(pixel.values, (std::vector<uint32_t>{200, 90, 160}));
}

// Reads every pixel of each listed picture. The odd sizes matter most, because their last column
// or row lies in a chroma block that the picture only partly covers.
TEST_F(PixelTest, EveryMemoryKindReadsTheSameValues) {
    const struct {
        NEB_MEMORY_TYPE type;
        NEB_PICTURE_FORMAT format;
        int32_t width, height;
    } rows[] = {
        {NEBMT_HOST, NEBPF_BGRA, 5, 3},          {NEBMT_HOST, NEBPF_RGB, 5, 3},
        {NEBMT_HOST, NEBPF_NV12, 7, 5},          {NEBMT_HOST, NEBPF_YV12, 6, 4},
        {NEBMT_HOST, NEBPF_YUV420P, 7, 7},       {NEBMT_HOST, NEBPF_YUV444P, 3, 3},
        {NEBMT_HOST, NEBPF_S16, 4, 2},           {NEBMT_HOST, NEBPF_YUV444P16LE, 3, 2},
        {NEBMT_OPENCL, NEBPF_BGRA, 5, 3},        {NEBMT_OPENCL, NEBPF_NV12, 7, 5},
        {NEBMT_OPENCL, NEBPF_YV12, 6, 4},        {NEBMT_OPENCL, NEBPF_YUV420P, 7, 7},
        {NEBMT_OPENCL, NEBPF_S16, 4, 2},         {NEBMT_OPENCL, NEBPF_YUV444P16LE, 3, 2},
        {NEBMT_IMAGEOPENCL, NEBPF_BGRA, 5, 3},   {NEBMT_IMAGEOPENCL, NEBPF_NV12, 6, 4},
        {NEBMT_IMAGEOPENCL, NEBPF_YV12, 6, 4},   {NEBMT_IMAGEOPENCL, NEBPF_YUV420P, 7, 7},
        {NEBMT_IMAGEOPENCL, NEBPF_S8, 3, 2},     {NEBMT_IMAGEOPENCL, NEBPF_S16, 4, 2},
        {NEBMT_IMAGEOPENCL, NEBPF_YUV444P16LE, 3, 2},
        {NEBMT_SURFACEDX9, NEBPF_BGRA, 3, 2},    {NEBMT_SURFACEDX9, NEBPF_NV12, 5, 4},
        {NEBMT_SURFACEDX11, NEBPF_BGRA, 3, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "memory " << row.type << " format " << row.format << " "
                                          << row.width << "x" << row.height);
        NEBRefPtr<NEBPictureBuffer> host;
        NEBRefPtr<NEBPictureBuffer> picture = Patterned(row.type, row.format, row.width, row.height, host);
        ASSERT_TRUE(picture);
        // Checked before reading, since otherwise a picture that had ended up in host memory could
        // pass without exercising the kind named in the row.
        ASSERT_EQ(Buffer(picture)->GetMemoryType(), row.type);
        for (int32_t y = 0; y < row.height; ++y) {
            for (int32_t x = 0; x < row.width; ++x) ExpectPixel(picture, host, x, y);
        }
        // Reading never moves the caller's picture to another kind of memory.
        EXPECT_EQ(Buffer(picture)->GetMemoryType(), row.type);
    }
}

// Values have to be matched through their ids, not by a fixed position: YV12 gives V before U. For
// YUYV422 the read still succeeds but reports no components at all.
TEST_F(PixelTest, ComponentsComeInTheOrderOfTheFormat) {
    const struct {
        NEB_PICTURE_FORMAT format;
        std::vector<NEB_COMPONENT> ids;
    } rows[] = {
        {NEBPF_BGRA, {NEBCOMP_B, NEBCOMP_G, NEBCOMP_R, NEBCOMP_A}},
        {NEBPF_YV12, {NEBCOMP_Y, NEBCOMP_V, NEBCOMP_U}},
        {NEBPF_YUYV422, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format);
        NEBRefPtr<NEBPictureBuffer> host;
        NEBRefPtr<NEBPictureBuffer> picture = Patterned(NEBMT_HOST, row.format, 4, 2, host);
        EXPECT_EQ(Read(picture, 1, 1).ids, row.ids);
    }
}

TEST_F(PixelTest, SixteenBitSamplesAreReadWhole) {
    // The pattern's samples at (2, 1) exceed one byte, so a byte-wide read would differ.
    for (NEB_MEMORY_TYPE type : {NEBMT_HOST, NEBMT_OPENCL, NEBMT_IMAGEOPENCL}) {
        SCOPED_TRACE(::testing::Message() << "memory " << type);
        NEBRefPtr<NEBPictureBuffer> host;
        NEBRefPtr<NEBPictureBuffer> picture = Patterned(type, NEBPF_YUV444P16LE, 3, 2, host);
        const Pixel pixel = Read(picture, 2, 1);
        // Fatal, because the loop below indexes the values by plane. This format has one component
        // in each of its three planes.
        ASSERT_EQ(pixel.values.size(), 3u);
        for (int32_t plane = 0; plane < 3; ++plane) {
            // Column 2 of a two-byte plane starts at byte 2 * 2 = 4, so the sample's bytes are 4
            // and 5.
            const uint32_t low = Pattern(plane, 1, 4), high = Pattern(plane, 1, 5);
            EXPECT_EQ(pixel.values[plane], low | (high << 8)) << "plane " << plane;
            // Keeps the test meaningful: if the pattern changed so that the high byte were zero, a
            // byte-wide read would pass the comparison above.
            EXPECT_GT(pixel.values[plane], 255u);
        }
    }
}

TEST_F(PixelTest, TheLastPixelOfAnOddPlanar420PictureReadsTheLastChromaSamples) {
    // 7 x 7: the chroma planes are 3 x 3, so pixel (6, 6) belongs to chroma sample (2, 2).
    for (NEB_MEMORY_TYPE type : {NEBMT_HOST, NEBMT_OPENCL, NEBMT_IMAGEOPENCL}) {
        SCOPED_TRACE(::testing::Message() << "memory " << type);
        NEBRefPtr<NEBPictureBuffer> host;
        NEBRefPtr<NEBPictureBuffer> picture = Patterned(type, NEBPF_YUV420P, 7, 7, host);
        EXPECT_EQ(Read(picture, 6, 6).values,
                  (std::vector<uint32_t>{Pattern(0, 6, 6), Pattern(1, 2, 2), Pattern(2, 2, 2)}));
    }
}

TEST_F(PixelTest, PicturesSmallerThanTheirBlockAreReadThroughAHostCopy) {
    NEBRefPtr<NEBPictureBuffer> host;
    NEBRefPtr<NEBPictureBuffer> picture = Patterned(NEBMT_IMAGEOPENCL, NEBPF_NV12, 1, 1, host);
    ExpectPixel(picture, host, 0, 0);
    // The picture under test holds images, so a host buffer as the latest return can only be a
    // temporary. Check it before anything else goes back to the cache.
    NEBRefPtr<NEBBuffer> last(resources_->Cache()->returned.back());
    EXPECT_EQ(last->GetMemoryType(), NEBMT_HOST);
    EXPECT_EQ(LastReturnedWidth(), 1);
}

TEST_F(PixelTest, OddWidthDX9ReadsTheLastColumnFromAHostCopy) {
    NEBRefPtr<NEBPictureBuffer> host;
    NEBRefPtr<NEBPictureBuffer> picture = Patterned(NEBMT_SURFACEDX9, NEBPF_NV12, 5, 4, host);
    // Inside: a 2 x 2 temporary surface. The last column's block reaches past the picture.
    ExpectPixel(picture, host, 2, 1);
    EXPECT_EQ(LastReturnedWidth(), 2);
    ExpectPixel(picture, host, 4, 1);
    // The block of column 4 spans columns 4 and 5, but the picture ends at 4. The returned width
    // of 5 shows that a whole-picture copy was used this time, not a block-sized one.
    EXPECT_EQ(LastReturnedWidth(), 5);
}

TEST_F(PixelTest, DX11ReadsBGRAOnly) {
    NEBRefPtr<NEBPictureBuffer> host;
    NEBRefPtr<NEBPictureBuffer> nv12 = Patterned(NEBMT_SURFACEDX11, NEBPF_NV12, 4, 4, host);
    TraceCapture trace;
    // This refusal is silent: the error code is the only sign of it, as the empty trace list
    // confirms.
    Read(nv12, 1, 1, NEB_NOT_IMPLEMENTED);
    EXPECT_TRUE(trace.traces.empty());

    NEBRefPtr<NEBPictureBuffer> bgra = Patterned(NEBMT_SURFACEDX11, NEBPF_BGRA, 3, 2, host);
    // At 4 bytes per pixel, column 2 of row 1 starts at byte 2 * 4 = 8, so the components are
    // bytes 8 to 11 in B, G, R, A order.
    EXPECT_EQ(Read(bgra, 2, 1).values,
              (std::vector<uint32_t>{Pattern(0, 1, 8), Pattern(0, 1, 9), Pattern(0, 1, 10), Pattern(0, 1, 11)}));
}

TEST_F(PixelTest, BadArgumentsAreRefusedWithTheirMessages) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, NEBPF_NV12, 4, 4);
    uint32_t values[3] = {};
    NEB_COMPONENT ids[3] = {};
    // The coordinates are the first ones outside the valid range 0 to 3 on either side. NV12 has
    // three components, so a capacity of 2 is one short and gives NEB_NO_MEMORY rather than a
    // shortened result.
    const struct {
        const char* name;
        bool values, ids;
        uint32_t capacity;
        int32_t x, y;
        NEB_ERROR result;
        const wchar_t* message;
    } rows[] = {
        {"no values", false, true, 3, 0, 0, NEB_INVALID_PARAM, L"GetPixel - puComponentValues invalid"},
        {"no ids", true, false, 3, 0, 0, NEB_INVALID_PARAM, L"GetPixel - peComponentIDs invalid"},
        {"capacity 2", true, true, 2, 0, 0, NEB_NO_MEMORY, L"GetPixel - memory is insufficient"},
        {"x = 4", true, true, 3, 4, 0, NEB_INVALID_PARAM, L"GetPixel: x is invalid"},
        {"x = -1", true, true, 3, -1, 0, NEB_INVALID_PARAM, L"GetPixel: x is invalid"},
        {"y = -1", true, true, 3, 0, -1, NEB_INVALID_PARAM, L"GetPixel: y is invalid"},
        {"y = 4", true, true, 3, 0, 4, NEB_INVALID_PARAM, L"GetPixel: y is invalid"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TraceCapture trace;
        // Set afresh for each row, because GetPixel may write to it.
        uint32_t count = row.capacity;
        EXPECT_EQ(picture->GetPixel(row.x, row.y, row.values ? values : nullptr, row.ids ? ids : nullptr, &count),
                  row.result);
        EXPECT_TRUE(Traced(trace, kScope, row.message));
    }
    TraceCapture trace;
    // Without a count there is no capacity to check against. Only the number of trace lines is
    // tested here, not their text.
    EXPECT_EQ(picture->GetPixel(0, 0, values, ids, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(trace.traces.size(), 1u);
}

TEST_F(PixelTest, OffsetOfAComponent) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, NEBPF_NV12, 8, 4);
    const int32_t pitch = picture->GetPlaneHPitch(0);
    // GetOffset takes coordinates in samples of the component's own plane, not in picture pixels.
    // For V at (1, 1) that is one chroma row, plus 1 * 2 bytes for the column, plus 1 for V's
    // place in the pair. Halving the coordinates first would give row 0 and column 0 instead.
    EXPECT_EQ(NEBPictureBufferImpl::GetOffset(picture, NEBCOMP_Y, 3, 2), 2 * pitch + 3);
    EXPECT_EQ(NEBPictureBufferImpl::GetOffset(picture, NEBCOMP_V, 1, 1),
              picture->GetPlaneOffset(1) + picture->GetPlaneHPitch(1) + 1 + 2);

    TraceCapture trace;
    // NV12 has no B component. The call has no error code to return, so it traces a message and
    // gives the same offset as luma at that position; a caller can't tell from the number alone.
    EXPECT_EQ(NEBPictureBufferImpl::GetOffset(picture, NEBCOMP_B, 3, 2), 2 * pitch + 3);
    EXPECT_TRUE(Traced(trace, kScope, L"GetOffset: Picture buffer does have requested color component"));
}

// The result is the largest step over a format's components, so one subsampled plane is enough to
// give 2 x 2. YUYV422 gives 1 x 1, and it is also the format for which GetPixel lists no
// components.
TEST_F(PixelTest, LargestSubsamplingOfAFormat) {
    const struct {
        NEB_PICTURE_FORMAT format;
        int32_t width, height;
    } rows[] = {
        {NEBPF_BGRA, 1, 1}, {NEBPF_YUV444P, 1, 1}, {NEBPF_NV12, 2, 2},
        {NEBPF_YUV420P, 2, 2}, {NEBPF_YV12, 2, 2}, {NEBPF_YUYV422, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format);
        NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, row.format, 4, 4);
        // Starting from 0, which no row expects, shows that both outputs are really written.
        int32_t width = 0, height = 0;
        NEBPictureBufferImpl::GetMaxSubsamplingRegion(picture, &width, &height);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
    }
}
