// Compute planes: geometry, host copies, conversions on the shared and the copying paths,
// rectangle copies and fills, and planes without an image.
#include "compute/computeplaneimpl.h"

#include "compute/memoryfactoryimpl.h"
#include "compute_fixture.h"

using namespace neb;
using namespace neb::compute;
using neb_test::ComputeTest;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// Checks compute planes, which wrap OpenCL images, by comparing the bytes read back with known
// patterns. Most tests make a plane with Luma(), run one operation and compare rows with
// LumaRow(). Rows are stepped by GetHPitch(), since an image row can be longer than the pixels in
// it. The conversion tests run twice, once with the vendor's image functions, where results share
// the plane's memory, and once without them, where bytes are copied; the difference between the
// two is tested as well. CopyTo and Fill are followed by clFinish before results are read.
const wchar_t kScope[] = L"NEBCPlaneImplOCL";

// Makes planes with known content and reads them back as bytes, so that the tests can compare
// whole rows. Pixel data goes through the planes' own host copies, while image properties are
// asked from OpenCL directly.
class ComputePlaneTest : public ComputeTest {
protected:
    NEBRefPtr<NEBCPlane> Make(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height,
                              int32_t hpitch = 0, int32_t vpitch = 0, const void* data = nullptr) {
        NEBRefPtr<NEBCPlane> plane;
        // ASSERT returns without a value and so cannot be used in a method that returns a plane.
        // After a failure here the test goes on with whatever the call left.
        EXPECT_EQ(factory_->CreatePlane(type, channelType, width, height, hpitch, vpitch, data, &plane), NEB_OK);
        return plane;
    }
    // An 8-bit luma plane holding Pattern rows of `width` bytes. The host rows are as long as the
    // image's, which is padded to whole 32-bit words.
    NEBRefPtr<NEBCPlane> Luma(int32_t width, int32_t height, uint8_t seed = 1) {
        const std::vector<uint8_t> rows = Pattern(static_cast<size_t>(width) * height, seed);
        // Rounds up to a multiple of four: 1366 becomes 1368, and 1368 stays as it is.
        const int32_t pitch = (width + 3) / 4 * 4;
        std::vector<uint8_t> host(static_cast<size_t>(pitch) * height, 0);
        // The pattern rows are packed at the width and the host rows lie at the pitch. The bytes
        // between them stay zero.
        for (int32_t y = 0; y < height; ++y) std::copy_n(rows.begin() + y * width, width, host.begin() + y * pitch);
        return Make(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, width, height, pitch, 0, host.data());
    }
    // Row y of the pattern Luma() wrote.
    static std::vector<uint8_t> LumaRow(int32_t width, int32_t height, int32_t y, uint8_t seed = 1) {
        // The pattern is made again from the same width, height and seed. All three have to match
        // those given to Luma(), or the rows will differ.
        const std::vector<uint8_t> rows = Pattern(static_cast<size_t>(width) * height, seed);
        return std::vector<uint8_t>(rows.begin() + y * width, rows.begin() + (y + 1) * width);
    }
    // The whole plane, rows GetHPitch() bytes apart.
    static std::vector<uint8_t> Read(NEBCPlane* plane) {
        // The size uses the height, not the vertical pitch, so extra rows below the plane are not
        // read.
        std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), NEB_OK);
        return bytes;
    }
    // The first `bytes` bytes of row y of the plane.
    static std::vector<uint8_t> Row(NEBCPlane* plane, int32_t y, int32_t bytes) {
        const std::vector<uint8_t> all = Read(plane);
        // The start of a row depends on the plane's pitch, which the runtime may make longer than
        // the pixels need.
        const size_t start = static_cast<size_t>(y) * plane->GetHPitch();
        return std::vector<uint8_t>(all.begin() + start, all.begin() + start + bytes);
    }
    static std::vector<uint8_t> ReadBuffer(NEBCBuffer* buffer) {
        std::vector<uint8_t> bytes(buffer->GetSize());
        EXPECT_EQ(buffer->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), 0, bytes.data(), true), NEB_OK);
        return bytes;
    }
    template <class T>
    static T Info(NEBCPlane* plane, cl_image_info name) {
        // T has to be the type OpenCL defines for the property, because its size is passed along:
        // size_t for widths and pitches, cl_image_format for the format.
        T value{};
        EXPECT_EQ(clGetImageInfo(static_cast<cl_mem>(plane->GetNative()), name, sizeof(value), &value, nullptr),
                  CL_SUCCESS);
        return value;
    }
    // Reads a running total kept by one shared instance. Tests therefore compare two readings
    // instead of expecting a certain number.
    static int64_t Created() { return NEBCBufferCacheTracer::Instance().m_iCreatedCount; }
};

// ---- geometry --------------------------------------------------------------------------------

TEST_F(ComputePlaneTest, GeometryFollowsThePlaneTable) {
    // The request comes first, then the size of the OpenCL image, then what the plane itself
    // reports. Image and plane widths differ where a row is padded.
    struct Case {
        NEBC_PLANE_TYPE type;
        NEBC_CHANNEL_TYPE channelType;
        int32_t width, height, vpitch;
        size_t imageWidth, imageHeight;
        int32_t planeWidth, elementSize;
        cl_channel_order order;
    };
    // Narrow texels are padded to whole 32-bit words: 1366 one-byte pixels need 1368, 1367
    // two-byte pixels need 1368, and 683 two-byte pairs need 684. The plane still reports the
    // width without padding. YUY2 stores two pixels in a four-byte texel, so 1920 becomes 960. The
    // last row asks for a vertical pitch of 100, which becomes the image height although the plane
    // reports 90.
    const Case rows[] = {
        {NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 1366, 4, 0, 1368, 4, 1366, 1, CL_R},
        {NEBC_PLANE_Y, NEBC_UNSIGNED_INT16, 1367, 4, 0, 1368, 4, 1367, 2, CL_R},
        {NEBC_PLANE_Y, NEBC_FLOAT, 1367, 4, 0, 1367, 4, 1367, 4, CL_R},
        {NEBC_PLANE_U, NEBC_UNORM_INT8, 5, 4, 0, 8, 4, 5, 1, CL_R},
        {NEBC_PLANE_V, NEBC_UNORM_INT8, 8, 4, 0, 8, 4, 8, 1, CL_R},
        {NEBC_PLANE_UV, NEBC_UNSIGNED_INT8, 683, 4, 0, 684, 4, 683, 2, CL_RG},
        {NEBC_PLANE_YUY2, NEBC_UNSIGNED_INT8, 1920, 4, 0, 960, 4, 960, 4, CL_RGBA},
        {NEBC_PLANE_BGRA, NEBC_UNORM_INT8, 33, 4, 0, 33, 4, 33, 4, CL_BGRA},
        {NEBC_PLANE_RGBA, NEBC_FLOAT, 10, 4, 0, 10, 4, 10, 16, CL_RGBA},
        {NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 64, 90, 100, 64, 100, 64, 1, CL_R},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.type << "/" << row.channelType << " " << row.width);
        // A row pitch asked for without host data is not the plane's: the image's own is.
        NEBRefPtr<NEBCPlane> plane = Make(row.type, row.channelType, row.width, row.height, 8192, row.vpitch);
        // The queries below need a real image, so the test stops here if none was made.
        ASSERT_NE(plane->GetNative(), nullptr);
        EXPECT_EQ(Info<size_t>(plane, CL_IMAGE_WIDTH), row.imageWidth);
        EXPECT_EQ(Info<size_t>(plane, CL_IMAGE_HEIGHT), row.imageHeight);
        EXPECT_EQ(plane->GetWidth(), row.planeWidth);
        EXPECT_EQ(plane->GetHeight(), row.height);
        EXPECT_EQ(plane->GetVPitch(), row.vpitch != 0 ? row.vpitch : row.height);
        EXPECT_EQ(plane->GetElementSize(), row.elementSize);
        // The runtime chooses the row pitch, so it is compared with the image's own value and not
        // with a fixed number.
        EXPECT_EQ(static_cast<size_t>(plane->GetHPitch()), Info<size_t>(plane, CL_IMAGE_ROW_PITCH));
        EXPECT_EQ(plane->GetType(), row.type);
        EXPECT_EQ(plane->GetChannelType(), row.channelType);
        EXPECT_EQ(Info<cl_image_format>(plane, CL_IMAGE_FORMAT).image_channel_order, row.order);
    }
}

TEST_F(ComputePlaneTest, PlaneAroundAnImageTakesItsGeometry) {
    // A row of 100 two-byte texels is 200 bytes, already whole words, so the image is no wider
    // than the plane.
    NEBRefPtr<NEBCPlane> source = Make(NEBC_PLANE_UV, NEBC_UNORM_INT8, 100, 20);
    cl_mem image = static_cast<cl_mem>(source->GetNative());
    // A height of 0 takes the image's 20 rows, while the vertical pitch of 24 is kept as given.
    NEBRefPtr<NEBCPlane> wrapped(new NEBCPlaneImplOCL(device_, NEBC_PLANE_UV, image, 0, 24));
    EXPECT_EQ(wrapped->GetNative(), image);
    EXPECT_EQ(wrapped->GetWidth(), 100);
    EXPECT_EQ(wrapped->GetHeight(), 20);
    EXPECT_EQ(wrapped->GetVPitch(), 24);
    EXPECT_EQ(wrapped->GetHPitch(), source->GetHPitch());
    EXPECT_EQ(wrapped->GetElementSize(), 2);
    EXPECT_EQ(wrapped->GetChannelType(), NEBC_UNORM_INT8);
    // The source and the wrapping plane hold one reference each, so either can go first. The count
    // is taken before a third plane wraps the image.
    EXPECT_EQ(References(image), 2u);
    // Here the height is given and the vertical pitch is 0, so the pitch follows the height of 10
    // and not the image's 20 rows.
    NEBRefPtr<NEBCPlane> shorter(new NEBCPlaneImplOCL(device_, NEBC_PLANE_UV, image, 10, 0));
    EXPECT_EQ(shorter->GetHeight(), 10);
    EXPECT_EQ(shorter->GetVPitch(), 10);
}

TEST_F(ComputePlaneTest, PlaneWithoutImageRefusesEveryOperation) {
    // Type 7 has no channel order; PoCL has two-channel images only in the two 8-bit types.
    struct Case {
        NEBC_PLANE_TYPE type;
        NEBC_CHANNEL_TYPE channelType;
    };
    // Creation succeeds for these combinations, as Make() checks. The plane keeps the size it was
    // asked for, but has no image, and each operation has to notice that.
    const Case rows[] = {{static_cast<NEBC_PLANE_TYPE>(7), NEBC_UNSIGNED_INT8},
                        {NEBC_PLANE_UV, NEBC_UNSIGNED_INT16},
                        {NEBC_PLANE_UV, NEBC_FLOAT},
                        {NEBC_PLANE_Y, static_cast<NEBC_CHANNEL_TYPE>(15)}};
    NEBRefPtr<NEBCPlane> other = Luma(64, 8);
    NEBRefPtr<NEBCBuffer> buffer;
    ASSERT_EQ(factory_->CreateBuffer(64 * 8, nullptr, &buffer), NEB_OK);
    for (const Case& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.type << "/" << row.channelType);
        NEBRefPtr<NEBCPlane> plane = Make(row.type, row.channelType, 64, 8);
        // Capture starts after the plane is made, so the messages matched below come from the
        // operations.
        TraceCapture trace;
        EXPECT_EQ(plane->GetNative(), nullptr);
        EXPECT_TRUE(Traced(trace, kScope, L"GetNative() m_hPlane==NULL"));
        EXPECT_EQ(plane->GetWidth(), 64);
        EXPECT_EQ(plane->GetHeight(), 8);
        EXPECT_EQ(plane->GetElementSize(), 0);
        // 4096 bytes are far more than the 512 pixels need, so a refusal cannot be put down to the
        // size.
        std::vector<uint8_t> bytes(64 * 64, 0);
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), NEB_NOT_ALLOCATED);
        EXPECT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), NEB_NOT_ALLOCATED);
        NEBCBuffer* none = nullptr;
        EXPECT_EQ(plane->ToBuffer(&none), NEB_NOT_ALLOCATED);
        EXPECT_EQ(plane->FromBuffer(buffer, 0), NEB_NOT_ALLOCATED);
        NEBCPlane* made = nullptr;
        EXPECT_EQ(plane->ToPlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, &made), NEB_NOT_ALLOCATED);
        EXPECT_EQ(plane->ToPlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 64, 4, 128, 0, &made), NEB_NOT_ALLOCATED);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(plane->CopyTo(other, 0, 0, 0, 0), NEB_NOT_ALLOCATED);
        EXPECT_TRUE(Traced(trace, kScope, L"CopyTo() m_hPlane==NULL"));
        // The same plane is tried as the destination, since a valid source must not hide a missing
        // image on the other side.
        EXPECT_EQ(other->CopyTo(plane, 0, 0, 0, 0), NEB_NOT_ALLOCATED);
        const cl_uint4 colour{{1, 2, 3, 4}};
        EXPECT_EQ(plane->Fill(&colour, 0, 0, 0, 0), NEB_NOT_ALLOCATED);
        // The refused read left the host memory as it was.
        EXPECT_EQ(bytes, std::vector<uint8_t>(64 * 64, 0));
    }
}

// ---- host copies -----------------------------------------------------------------------------

TEST_F(ComputePlaneTest, HostRoundTripIsExactAndOneByteShortIsRefused) {
    const int32_t width = 100, height = 20;
    NEBRefPtr<NEBCPlane> plane = Luma(width, height);
    const int32_t pitch = plane->GetHPitch();
    ASSERT_GE(pitch, width);
    for (int32_t y = 0; y < height; ++y) EXPECT_EQ(Row(plane, y, width), LumaRow(width, height, y)) << y;

    // The new pattern covers whole rows including any padding, but just the first 100 bytes of
    // each row are compared, because the rest are not pixels.
    std::vector<uint8_t> fresh = Pattern(static_cast<size_t>(pitch) * height, 60);
    EXPECT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(fresh.size()), fresh.data()), NEB_OK);
    const std::vector<uint8_t> back = Read(plane);
    for (int32_t y = 0; y < height; ++y) {
        EXPECT_TRUE(std::equal(back.begin() + y * pitch, back.begin() + y * pitch + width, fresh.begin() + y * pitch));
    }

    // One byte less than pitch times height. The last row counts in full, including padding behind
    // its pixels.
    const uint32_t shortSize = static_cast<uint32_t>(pitch * height - 1);
    // The marker bytes show whether a refused copy wrote a part of the data before giving up.
    std::vector<uint8_t> sentinel(shortSize, 0xAB);
    TraceCapture trace;
    EXPECT_EQ(plane->CopyToSystemMemory(shortSize, sentinel.data()), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"CopyToSystemMemory() invalid param: dataSize too small"));
    EXPECT_EQ(sentinel, std::vector<uint8_t>(shortSize, 0xAB));
    EXPECT_EQ(plane->CopyFromSystemMemory(shortSize, sentinel.data()), NEB_INVALID_PARAM);
    // Compares with the earlier reading, so a refused upload that changed some of the rows would
    // show.
    EXPECT_EQ(Read(plane), back);
}

// ---- conversions, with the vendor's image functions on and off -------------------------------

class ComputePlaneConversionTest : public ComputePlaneTest, public ::testing::WithParamInterface<bool> {
protected:
    // Takes the place of the base set-up, so the device is made with or without the vendor's
    // functions, as the parameter says.
    void SetUp() override { MakeDevice(GetParam()); }
    bool Shared() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(VendorFunctions, ComputePlaneConversionTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Views" : "Copies"; });

TEST_P(ComputePlaneConversionTest, ToBufferViewsOrCopiesTheRows) {
    const int32_t width = 1368, height = 8;
    NEBRefPtr<NEBCPlane> plane = Luma(width, height);
    const int32_t pitch = plane->GetHPitch();
    NEBRefPtr<NEBCBuffer> first, second;
    ASSERT_EQ(plane->ToBuffer(&first), NEB_OK);
    ASSERT_EQ(plane->ToBuffer(&second), NEB_OK);
    // In shared mode each call makes a new buffer object around one OpenCL handle. In copying mode
    // the plane hands out the same buffer object again, so two callers share its content.
    if (Shared()) {
        EXPECT_NE(static_cast<NEBCBuffer*>(first), static_cast<NEBCBuffer*>(second));
        EXPECT_EQ(first->GetNative(), second->GetNative());
    } else {
        EXPECT_EQ(static_cast<NEBCBuffer*>(first), static_cast<NEBCBuffer*>(second));
    }
    // The buffer may be larger than the rows need, so the test asks for a minimum size.
    ASSERT_GE(first->GetSize(), static_cast<uint32_t>(pitch * height));
    std::vector<uint8_t> rows = ReadBuffer(first);
    for (int32_t y = 0; y < height; ++y) {
        const std::vector<uint8_t> expected = LumaRow(width, height, y);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rows.begin() + y * pitch)) << y;
    }

    // New rows in the buffer reach the image at once through a view, through FromBuffer after a copy.
    const std::vector<uint8_t> fresh = Pattern(first->GetSize(), 99);
    ASSERT_EQ(first->CopyFromSystemMemory(static_cast<uint32_t>(fresh.size()), fresh.data(), true), NEB_OK);
    // Row 1 is used instead of row 0, because its position depends on the pitch and a wrong pitch
    // would show.
    const std::vector<uint8_t> freshRow(fresh.begin() + pitch, fresh.begin() + pitch + width);
    // One comparison serves both modes: the rows have to match through a view, and have to differ
    // while the copy has not been written back.
    EXPECT_EQ(Row(plane, 1, width) == freshRow, Shared());
    // Read just before FromBuffer, so that buffers made earlier in the test do not count.
    const int64_t created = Created();
    // A pitch of 0 stands for the plane's own, as the fresh row is expected at that distance in
    // the buffer.
    EXPECT_EQ(plane->FromBuffer(first, 0), NEB_OK);
    EXPECT_EQ(Row(plane, 1, width), freshRow);
    // FromBuffer of the view moved nothing: no staging buffer was made.
    if (Shared()) {
        EXPECT_EQ(Created(), created);
    }
}

TEST_P(ComputePlaneConversionTest, FromBufferTakesRowsAtTheGivenPitch) {
    // A pitch of 50 is longer than the row of 40 and no multiple of four, so the rows cannot be
    // moved as one block.
    const int32_t width = 40, height = 6, pitch = 50;
    NEBRefPtr<NEBCPlane> plane = Luma(width, height);
    const std::vector<uint8_t> rows = Pattern(static_cast<size_t>(pitch) * height, 33);
    NEBRefPtr<NEBCBuffer> buffer;
    ASSERT_EQ(factory_->CreateBuffer(static_cast<uint32_t>(rows.size()), rows.data(), &buffer), NEB_OK);
    ASSERT_EQ(plane->FromBuffer(buffer, pitch), NEB_OK);
    for (int32_t y = 0; y < height; ++y) {
        const auto start = rows.begin() + y * pitch;
        EXPECT_EQ(Row(plane, y, width), std::vector<uint8_t>(start, start + width));
    }
    // A buffer too small for the rows is refused by OpenCL and the image keeps its pixels.
    const std::vector<uint8_t> before = Read(plane);
    NEBRefPtr<NEBCBuffer> small;
    // The last row needs its 40 pixels but not the gap after them, so 50 * 5 + 40 = 290 bytes
    // would do. This buffer has 289.
    const uint32_t shortSize = static_cast<uint32_t>(pitch * (height - 1) + width - 1);
    ASSERT_EQ(factory_->CreateBuffer(shortSize, nullptr, &small), NEB_OK);
    TraceCapture trace;
    EXPECT_EQ(plane->FromBuffer(small, pitch), NEB_OPENCL_FAILED);
    // The code -30 is CL_INVALID_VALUE, which OpenCL returns when the region reaches past the end
    // of the buffer.
    EXPECT_TRUE(Traced(trace, kScope, L"\tFromBuffer() OpenCL Failed on clEnqueueCopyBufferRect: err=-30"));
    EXPECT_EQ(Read(plane), before);
}

TEST_P(ComputePlaneConversionTest, ToPlaneInAWiderTexelKeepsTheBytes) {
    // A 32-bit view of an 8-bit plane holds four pixels a texel; a 16-byte texel view of a row of
    // 1366 bytes covers the partial last texel that the padded row holds.
    struct Case {
        int32_t width;
        NEBC_PLANE_TYPE type;
        NEBC_CHANNEL_TYPE channelType;
        int32_t expectedWidth;
    };
    // The new width is the padded row divided by the texel size, rounded up. 1368 / 4 gives 342,
    // 1368 / 16 is 85.5 and becomes 86, and 1368 / 2 gives 684, one more than the 683 pairs in
    // 1366 bytes.
    for (const Case& row : {Case{1368, NEBC_PLANE_Y, NEBC_UNSIGNED_INT32, 342},
                           Case{1366, NEBC_PLANE_RGBA, NEBC_UNSIGNED_INT32, 86},
                           Case{1366, NEBC_PLANE_UV, NEBC_UNSIGNED_INT8, 684}}) {
        SCOPED_TRACE(row.width);
        const int32_t height = 4;
        NEBRefPtr<NEBCPlane> plane = Luma(row.width, height);
        NEBRefPtr<NEBCPlane> wide;
        ASSERT_EQ(plane->ToPlane(row.type, row.channelType, &wide), NEB_OK);
        EXPECT_EQ(wide->GetWidth(), row.expectedWidth);
        EXPECT_EQ(wide->GetHeight(), height);
        EXPECT_EQ(wide->GetType(), row.type);
        EXPECT_EQ(wide->GetChannelType(), row.channelType);
        // Even a view has an image of its own. What it shares is the memory behind it.
        EXPECT_NE(wide->GetNative(), plane->GetNative());
        for (int32_t y = 0; y < height; ++y) EXPECT_EQ(Row(wide, y, row.width), LumaRow(row.width, height, y)) << y;
        // A view shares the bytes; a copy keeps its own.
        const std::vector<uint8_t> fresh = Pattern(static_cast<size_t>(plane->GetHPitch()) * height, 150);
        ASSERT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(fresh.size()), fresh.data()), NEB_OK);
        // The planes have to agree after the upload in shared mode and disagree in copying mode,
        // where the converted plane still holds the first pattern.
        EXPECT_EQ(Row(wide, 0, row.width) == std::vector<uint8_t>(fresh.begin(), fresh.begin() + row.width),
                  Shared());
    }
}

TEST_P(ComputePlaneConversionTest, InterlacedFieldIsEveryOtherRow) {
    const int32_t width = 64, height = 16;
    NEBRefPtr<NEBCPlane> plane = Luma(width, height);
    const int32_t pitch = plane->GetHPitch();
    NEBRefPtr<NEBCPlane> field;
    // Twice the pitch steps over every second row, so row 3 of the field is row 6 of the plane.
    // Half the height keeps the last one, row 14, inside the 16 rows.
    ASSERT_EQ(plane->ToPlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, width, height / 2, 2 * pitch, 0, &field), NEB_OK);
    EXPECT_EQ(field->GetWidth(), width);
    EXPECT_EQ(field->GetHeight(), height / 2);
    for (int32_t y = 0; y < height / 2; ++y) EXPECT_EQ(Row(field, y, width), LumaRow(width, height, 2 * y)) << y;
}

TEST_P(ComputePlaneConversionTest, CopyToBetweenFormatsNeedsAView) {
    NEBRefPtr<NEBCPlane> source = Luma(64, 8);
    const std::vector<uint8_t> zeros(static_cast<size_t>(64) * 8, 0);
    // 16 texels of four bytes fill the same 64 bytes as a source row, so the two planes differ in
    // format but not in row length.
    NEBRefPtr<NEBCPlane> dest = Make(NEBC_PLANE_RGBA, NEBC_UNSIGNED_INT8, 16, 8, 64, 0, zeros.data());
    // Four zeros copy the whole plane.
    const NEB_ERROR result = source->CopyTo(dest, 0, 0, 0, 0);
    clFinish(Queue());
    if (Shared()) {
        EXPECT_EQ(result, NEB_OK);
        for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(Row(dest, y, 64), LumaRow(64, 8, y)) << y;
    } else {
        // OpenCL copies between images of the same format only. Without a view to bring the
        // formats together the call fails, and the destination keeps its zeros.
        EXPECT_EQ(result, NEB_OPENCL_FAILED);
        for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(Row(dest, y, 64), std::vector<uint8_t>(64, 0)) << y;
    }
}

// ---- rectangles ------------------------------------------------------------------------------

TEST_F(ComputePlaneTest, CopyToAndFillChangeOnlyTheirRectangle) {
    const int32_t width = 64, height = 16;
    NEBRefPtr<NEBCPlane> source = Luma(width, height);
    const std::vector<uint8_t> zeros(static_cast<size_t>(width) * height, 0);
    NEBRefPtr<NEBCPlane> dest = Make(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, width, height, width, 0, zeros.data());
    // Copies 16 by 6 pixels from column 8, row 4 of the source to the top left corner of the
    // destination, so its pixel 0,0 comes from 8,4.
    ASSERT_EQ(source->CopyTo(dest, 8, 4, 16, 6), NEB_OK);
    // The image has one channel, so just the first component of the colour is used.
    const cl_uint4 colour{{200, 0, 0, 0}};
    // Covers columns 40 to 44 and rows 10 to 12, clear of the copied area.
    ASSERT_EQ(dest->Fill(&colour, 40, 10, 5, 3), NEB_OK);
    // Both operations are queued, so the queue has to run empty before the pixels are judged.
    clFinish(Queue());
    for (int32_t y = 0; y < height; ++y) {
        const std::vector<uint8_t> row = Row(dest, y, width);
        // Rows from 12 on have no source row four below them, and asking for one would read past
        // the pattern. Their empty vector is not indexed, since the copied area ends at row 5.
        const std::vector<uint8_t> from = y + 4 < height ? LumaRow(width, height, y + 4) : std::vector<uint8_t>();
        for (int32_t x = 0; x < width; ++x) {
            uint8_t expected = 0;
            if (x < 16 && y < 6) expected = from[x + 8];
            if (x >= 40 && x < 45 && y >= 10 && y < 13) expected = 200;
            // ASSERT stops at the first wrong pixel instead of reporting up to 1024 of them.
            ASSERT_EQ(row[x], expected) << x << "," << y;
        }
    }
}

// ---- bad input -------------------------------------------------------------------------------

TEST_F(ComputePlaneTest, BadArgumentsAreRefusedAndTouchNothing) {
    NEBRefPtr<NEBCPlane> plane = Luma(64, 8);
    // A different seed gives this plane other content, so a copy that should have been refused
    // would change it visibly.
    NEBRefPtr<NEBCPlane> other = Luma(64, 8, 50);
    const std::vector<uint8_t> before = Read(plane);
    const std::vector<uint8_t> otherBefore = Read(other);
    const int64_t created = Created();
    TraceCapture trace;
    // The size is ample for the plane, which leaves the null pointer as the reason for the
    // refusal.
    EXPECT_EQ(plane->CopyToSystemMemory(1 << 20, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"CopyToSystemMemory() invalid param: data==NULL"));
    EXPECT_EQ(plane->CopyFromSystemMemory(1 << 20, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(plane->ToBuffer(nullptr), NEB_INVALID_PARAM);
    // The trace names the operation AsBuffer, although the method called is ToBuffer.
    EXPECT_TRUE(Traced(trace, kScope, L"AsBuffer() invalid param: buffer==NULL"));
    EXPECT_EQ(plane->FromBuffer(nullptr, 0), NEB_INVALID_PARAM);
    EXPECT_EQ(plane->ToPlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(plane->ToPlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 64, 4, 128, 0, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(plane->CopyTo(nullptr, 0, 0, 0, 0), NEB_INVALID_PARAM);
    EXPECT_EQ(plane->Fill(nullptr, 0, 0, 0, 0), NEB_INVALID_PARAM);
    // Plane types outside 0..6 make nothing.
    for (int32_t type : {7, -1}) {
        SCOPED_TRACE(type);
        NEBCPlane* made = nullptr;
        EXPECT_EQ(plane->ToPlane(static_cast<NEBC_PLANE_TYPE>(type), NEBC_UNSIGNED_INT8, &made), NEB_INVALID_PARAM);
        EXPECT_EQ(plane->ToPlane(static_cast<NEBC_PLANE_TYPE>(type), NEBC_UNSIGNED_INT8, 64, 4, 128, 0, &made),
                  NEB_INVALID_PARAM);
        EXPECT_EQ(made, nullptr);
    }
    // Counted before the rectangle calls below, so it covers just the calls refused for their
    // arguments: none of them made a buffer on the way.
    EXPECT_EQ(Created(), created);
    // Rectangles outside the planes are refused by OpenCL.
    const cl_uint4 colour{{7, 0, 0, 0}};
    // Column 60 plus a width of 8 ends at 68, past the 64 columns. In the next call row 4 plus 5
    // rows ends at 9, past the 8 rows.
    EXPECT_EQ(plane->CopyTo(other, 60, 0, 8, 0), NEB_OPENCL_FAILED);
    EXPECT_EQ(plane->Fill(&colour, 0, 4, 0, 5), NEB_OPENCL_FAILED);
    // A negative origin is turned down as a bad parameter, unlike the two rectangles above, which
    // fail with the OpenCL error code.
    EXPECT_EQ(plane->CopyTo(other, -1, 0, 0, 0), NEB_INVALID_PARAM);
    // Waiting here makes sure that work queued by mistake would be visible in the two readings
    // below.
    clFinish(Queue());
    EXPECT_EQ(Read(plane), before);
    EXPECT_EQ(Read(other), otherBefore);
}

TEST_F(ComputePlaneTest, AnswersItsInterfaces) {
    NEBRefPtr<NEBCPlane> plane = Luma(16, 2);
    void* out = nullptr;
    // A plane does not offer property storage, so this query has to fail without giving a
    // reference.
    EXPECT_EQ(plane->QueryInterface(NEBPropertyStorage::IID(), &out), NEB_NO_INTERFACE);
    ASSERT_EQ(plane->QueryInterface(NEBCPlane::IID(), &out), NEB_OK);
    // The successful query added a reference, which is returned through the interface that was
    // asked for.
    static_cast<NEBCPlane*>(out)->Release();
}

}  // namespace
