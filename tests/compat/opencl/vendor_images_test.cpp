// The vendor's image functions: views over the same bytes, which see each other's writes and
// keep the memory alive after the image they came from is gone.
#include <functional>

#include "cl_ext_zrv.h"
#include "compat_opencl.h"
#include "opencl_test_helpers.h"

namespace {

// Makes images, derives views and buffers from them through the vendor's extension functions, and
// checks sizes, formats and bytes on both sides. The fixture fetches the three functions by name
// once the base class has a platform, and fills images with a solid colour for the tests. Most
// checks write through one object and read through another, which passes only if both lie over the
// same memory. The later tests count live host blocks to follow that memory's lifetime, and go
// through the errors for bad arguments.
class VendorImages : public OpenCLFrontTest {
protected:
    void SetUp() override {
        // Has to come first: the lookups below need platform_, which the base class sets up.
        OpenCLFrontTest::SetUp();
        convert_ = reinterpret_cast<clConvertImageZRV_fn>(
            clGetExtensionFunctionAddressForPlatform(platform_, "clConvertImageZRV"));
        buffer_from_image_ = reinterpret_cast<clCreateBufferFromImageZRV_fn>(
            clGetExtensionFunctionAddressForPlatform(platform_, "clCreateBufferFromImageZRV"));
        plane_from_image_ = reinterpret_cast<clGetPlaneFromImageZRV_fn>(
            clGetExtensionFunctionAddressForPlatform(platform_, "clGetPlaneFromImageZRV"));
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null function pointer.
        ASSERT_NE(convert_, nullptr);
        ASSERT_NE(buffer_from_image_, nullptr);
        ASSERT_NE(plane_from_image_, nullptr);
    }
    // `colour` points to four 32-bit components, read according to the image's channel type:
    // unsigned integers for the UNSIGNED formats, floats for the UNORM ones. A failed ASSERT here
    // returns from Fill only; the calling test goes on.
    void Fill(cl_mem image, const void* colour) {
        const size_t origin[3] = {0, 0, 0};
        // The depth of a 2-D region must be 1.
        const size_t region[3] = {ImageInfo(image, CL_IMAGE_WIDTH), ImageInfo(image, CL_IMAGE_HEIGHT), 1};
        ASSERT_EQ(clEnqueueFillImage(queue_, image, colour, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
        // The fill is only queued by the call above; waiting here lets a test read the bytes
        // through another object straight away.
        ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
    }

    clConvertImageZRV_fn convert_ = nullptr;
    clCreateBufferFromImageZRV_fn buffer_from_image_ = nullptr;
    clGetPlaneFromImageZRV_fn plane_from_image_ = nullptr;
};

}  // namespace

TEST_F(VendorImages, AConvertedViewSharesTheBytesWithTheWidthOfItsElementSize) {
    // An 8-bit plane 1,368 texels wide seen as 32-bit texels: 342 of them, four pixels each.
    cl_mem plane = MakeImage(CL_R, CL_UNSIGNED_INT8, 1368, 2);
    const cl_image_format wide{CL_R, CL_UNSIGNED_INT32};
    cl_int status = CL_SUCCESS;
    cl_mem view = convert_(context_, plane, &wide, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(ImageInfo(view, CL_IMAGE_WIDTH), 342u);
    EXPECT_EQ(ImageInfo(view, CL_IMAGE_HEIGHT), 2u);
    // The view keeps the plane's row pitch: the texels get wider, but each row starts at the same
    // byte.
    EXPECT_EQ(ImageInfo(view, CL_IMAGE_ROW_PITCH), ImageInfo(plane, CL_IMAGE_ROW_PITCH));
    EXPECT_EQ(FormatOf(view).image_channel_data_type, static_cast<cl_channel_type>(CL_UNSIGNED_INT32));

    // A write through the view is seen through the plane, and the other way round.
    const cl_uint word[4] = {0x04030201u, 0, 0, 0};
    Fill(view, word);
    std::vector<uint8_t> bytes = ReadImage(plane);
    // The word's lowest byte comes first in memory on a little-endian host, so it reads back as 1,
    // 2, 3, 4, repeated. Each row holds 342 whole words, so the pattern carries on unbroken into
    // the second row of the tight copy.
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i % 4 + 1) << i;
    const cl_uint byte[4] = {9, 0, 0, 0};
    Fill(plane, byte);
    std::vector<uint8_t> through_view = ReadImage(view);
    EXPECT_EQ(through_view, std::vector<uint8_t>(1368 * 2, 9));
    clReleaseMemObject(view);
    clReleaseMemObject(plane);
}

TEST_F(VendorImages, AViewCoversAPartialLastTexelWhenTheRowPitchHoldsIt) {
    // 1,366 8-bit pixels seen as 16-byte texels: 85.4 texels. The front's padded rows (1,408
    // bytes) hold the 86th, so the view covers the whole row.
    cl_mem plane = MakeImage(CL_R, CL_UNSIGNED_INT8, 1366, 2);
    EXPECT_EQ(ImageInfo(plane, CL_IMAGE_ROW_PITCH), 1408u);
    const cl_image_format wide{CL_RGBA, CL_UNSIGNED_INT32};
    cl_int status = CL_SUCCESS;
    cl_mem view = convert_(context_, plane, &wide, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // 86 texels of 16 bytes take 1,376 bytes, within the 1,408 of a row. Rounding down to 85 would
    // cover 1,360 bytes and leave out the last 6 pixels.
    EXPECT_EQ(ImageInfo(view, CL_IMAGE_WIDTH), 86u);
    clReleaseMemObject(view);
    clReleaseMemObject(plane);
}

TEST_F(VendorImages, AChromaPlaneCanBeSeenAsTwoChannelsAndBack) {
    cl_mem sixteen = MakeImage(CL_R, CL_UNSIGNED_INT16, 4, 2);
    const cl_image_format chroma_format{CL_RG, CL_UNORM_INT8};
    cl_int status = CL_SUCCESS;
    cl_mem chroma = convert_(context_, sixteen, &chroma_format, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(FormatOf(chroma).image_channel_order, static_cast<cl_channel_order>(CL_RG));
    // One 16-bit texel and one pair of 8-bit channels are both 2 bytes, so the width stays 4.
    EXPECT_EQ(ImageInfo(chroma, CL_IMAGE_WIDTH), 4u);
    // The view is normalized, so the colour is given as floats: 1.0 is stored as 255 and 0.0 as 0.
    const cl_float colour[4] = {1.0f, 0.0f, 0, 0};
    Fill(chroma, colour);
    std::vector<uint8_t> bytes = ReadImage(sixteen);
    // Steps through the raw bytes in pairs, red channel first, over 4 texels of 2 bytes in 2 rows,
    // 16 bytes in all.
    for (size_t i = 0; i < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i], 255);
        EXPECT_EQ(bytes[i + 1], 0);
    }
    clReleaseMemObject(chroma);
    clReleaseMemObject(sixteen);
}

// A chroma plane seen as two 32-bit channels, and that seen as single bytes, single words and
// pairs again: one set of bytes, each view as wide as the row's bytes need.
TEST_F(VendorImages, TwoWordTexelsViewTheSameRowsInEveryWidth) {
    cl_mem chroma = MakeImage(CL_RG, CL_UNSIGNED_INT8, 684, 2);
    struct View {
        cl_image_format format;
        size_t width;
    };
    // Each width is the row's 1,368 bytes divided by the view's texel size: 1, 2 and 4 bytes give
    // 1368, 684 and 342.
    const View views[] = {{{CL_R, CL_UNSIGNED_INT8}, 1368}, {{CL_RG, CL_UNSIGNED_INT8}, 684},
                          {{CL_R, CL_UNSIGNED_INT32}, 342}};
    const cl_image_format pair_format{CL_RG, CL_UNSIGNED_INT32};
    cl_int status = CL_SUCCESS;
    cl_mem pairs = convert_(context_, chroma, &pair_format, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // 684 texels of 2 bytes make 1,368 bytes a row, which is 171 texels of 8.
    EXPECT_EQ(ImageInfo(pairs, CL_IMAGE_WIDTH), 171u);
    EXPECT_EQ(ImageInfo(pairs, CL_IMAGE_ELEMENT_SIZE), 8u);
    EXPECT_EQ(ImageInfo(pairs, CL_IMAGE_ROW_PITCH), ImageInfo(chroma, CL_IMAGE_ROW_PITCH));
    // The two words lie in memory as the bytes 1 to 8 on a little-endian host; a two-channel
    // format ignores the last two components.
    const cl_uint words[4] = {0x04030201u, 0x08070605u, 0, 0};
    Fill(pairs, words);
    for (const View& v : views) {
        SCOPED_TRACE(v.width);
        // Made from `pairs`, itself a view, so this also tests a view of a view.
        cl_mem view = convert_(context_, pairs, &v.format, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        EXPECT_EQ(ImageInfo(view, CL_IMAGE_WIDTH), v.width);
        const std::vector<uint8_t> bytes = ReadImage(view);
        ASSERT_EQ(bytes.size(), 1368u * 2);
        // 1,368 is a multiple of 8, so the pattern starts again at 1 with the second row and one
        // running index serves both rows.
        for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i % 8 + 1) << i;
        // Converting back gives the pair width again, so nothing of the row was lost in the
        // narrower view.
        cl_mem back = convert_(context_, view, &pair_format, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        EXPECT_EQ(ImageInfo(back, CL_IMAGE_WIDTH), 171u);
        clReleaseMemObject(back);
        clReleaseMemObject(view);
    }
    // As a buffer: the rows at the image's pitch, the same bytes.
    cl_mem buffer = buffer_from_image_(context_, pairs, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const size_t pitch = ImageInfo(pairs, CL_IMAGE_ROW_PITCH);
    // Room for two full rows, padding included, since a buffer knows nothing of rows and is read
    // straight through.
    std::vector<uint8_t> linear(pitch * 2);
    ASSERT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, linear.size(), linear.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    // Looks at the second row, which begins at `pitch` and not at byte 1,368 if the rows are
    // padded. Only the texel bytes are compared; what the padding holds is not checked.
    for (size_t i = 0; i < 1368; ++i) ASSERT_EQ(linear[pitch + i], i % 8 + 1) << i;
    // A buffer copy into the bytes is seen through the pairs.
    const uint8_t nine[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(clEnqueueWriteBuffer(queue_, buffer, CL_TRUE, 0, sizeof(nine), nine, 0, nullptr, nullptr), CL_SUCCESS);
    const std::vector<uint8_t> after = ReadImage(pairs);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 8), std::vector<uint8_t>(nine, nine + 8));
    for (cl_mem m : {buffer, pairs, chroma}) clReleaseMemObject(m);
}

TEST_F(VendorImages, ABufferFromAnImageHoldsItsRowsAtItsPitch) {
    cl_mem image = MakeImage(CL_BGRA, CL_UNORM_INT8, 3, 4);
    cl_int status = CL_SUCCESS;
    cl_mem buffer = buffer_from_image_(context_, image, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    size_t size = 0;
    ASSERT_EQ(clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
    // The buffer spans four whole rows with their padding, not just the 12 bytes of pixels in
    // each.
    EXPECT_EQ(size, ImageInfo(image, CL_IMAGE_ROW_PITCH) * 4);

    // Row 2, pixel 1 written through the buffer is that pixel of the image.
    const uint8_t pixel[4] = {10, 20, 30, 40};
    // Pixels are 4 bytes, so pixel 1 starts 4 bytes into its row. The buffer counts rows by the
    // pitch, whereas the tight copy read back below has rows of 12 bytes, which puts the same
    // pixel at 2 * 12 + 4 = 28.
    const size_t at = 2 * ImageInfo(image, CL_IMAGE_ROW_PITCH) + 4;
    ASSERT_EQ(clEnqueueWriteBuffer(queue_, buffer, CL_TRUE, at, 4, pixel, 0, nullptr, nullptr), CL_SUCCESS);
    const std::vector<uint8_t> bytes = ReadImage(image);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2 * 12 + 4, bytes.begin() + 2 * 12 + 8),
              std::vector<uint8_t>(pixel, pixel + 4));
    clReleaseMemObject(buffer);
    clReleaseMemObject(image);
}

TEST_F(VendorImages, TheMemoryGoesWithTheLastObjectOverIt) {
    // The counts below are taken relative to this one, so blocks that were already live do not
    // matter.
    const size_t blocks_before = compat_opencl_live_host_blocks();
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cl_mem image = MakeImage(CL_R, CL_UNSIGNED_INT8, 8, 1, bytes);
    const cl_image_format wide{CL_R, CL_UNSIGNED_INT32};
    cl_int status = CL_SUCCESS;
    cl_mem view = convert_(context_, image, &wide, &status);
    // Made from the view rather than the image, so the memory has to be kept through a chain of
    // two derivations.
    cl_mem buffer = buffer_from_image_(context_, view, &status);
    // Three objects share one block; a copy made by either function would raise the count further.
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before + 1);

    // The objects go in the order they were made, so each survivor has to hold the memory without
    // the one it came from. The block is freed with the buffer, the last of them.
    clReleaseMemObject(image);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before + 1);
    EXPECT_EQ(ReadImage(view), std::vector<uint8_t>(bytes, bytes + 8));
    clReleaseMemObject(view);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before + 1);
    uint8_t back[8] = {};
    ASSERT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, 8, back, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(bytes, bytes + 8));
    clReleaseMemObject(buffer);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before);
}

TEST_F(VendorImages, BadArgumentsGetTheirErrors) {
    // Declared outside the lambda that uses it because an image made with CL_MEM_USE_HOST_PTR
    // works on the caller's memory, which must outlive the image.
    uint8_t tight_row[8] = {};
    cl_mem image = MakeImage(CL_R, CL_UNORM_INT8, 4, 4);
    cl_int status = CL_SUCCESS;
    cl_mem plain_buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 16, nullptr, &status);
    cl_context other = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    // A usable format for this image, whose 4-byte rows hold two 16-bit texels, so the rows that
    // pass it fail for their other argument.
    const cl_image_format good{CL_R, CL_UNSIGNED_INT16};
    const cl_image_format unknown{CL_R, 0x1234};
    struct Row {
        const char* name;
        std::function<cl_mem(cl_int*)> call;
        cl_int status;
    };
    // The lambdas capture by reference, so the image, the buffer and the other context must stay
    // alive until the loop below is done.
    const Row rows[] = {
        {"plane of an image of one plane", [&](cl_int* s) { return plane_from_image_(context_, image, 0, s); },
         CL_INVALID_VALUE},
        {"plane of a buffer", [&](cl_int* s) { return plane_from_image_(context_, plain_buffer, 0, s); },
         CL_INVALID_MEM_OBJECT},
        {"view in another context", [&](cl_int* s) { return convert_(other, image, &good, s); }, CL_INVALID_CONTEXT},
        {"view without a context", [&](cl_int* s) { return convert_(nullptr, image, &good, s); }, CL_INVALID_CONTEXT},
        {"view of nothing", [&](cl_int* s) { return convert_(context_, nullptr, &good, s); }, CL_INVALID_MEM_OBJECT},
        {"view in an unknown format", [&](cl_int* s) { return convert_(context_, image, &unknown, s); },
         CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
        {"view without a format", [&](cl_int* s) { return convert_(context_, image, nullptr, s); },
         CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
        {"view narrower than a texel",
         [&](cl_int* s) {
             // The caller's own 8-byte row cannot hold one 16-byte texel.
             const cl_image_format huge{CL_RGBA, CL_FLOAT};
             const cl_image_format format{CL_R, CL_UNORM_INT8};
             cl_image_desc desc{};
             desc.image_type = CL_MEM_OBJECT_IMAGE2D;
             desc.image_width = 8;
             desc.image_height = 1;
             // The descriptor's row pitch is left at 0, which for host memory means tight rows: 8
             // texels of 1 byte. There is no padding to make up a whole 16-byte texel, unlike in
             // the padded rows of the partial texel test.
             cl_mem narrow = clCreateImage(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &format, &desc,
                                           tight_row, s);
             // Writes to the same status as the creation above, so the row's expected error is the
             // conversion's.
             cl_mem result = convert_(context_, narrow, &huge, s);
             clReleaseMemObject(narrow);
             return result;
         },
         CL_INVALID_IMAGE_SIZE},
        {"buffer of a buffer", [&](cl_int* s) { return buffer_from_image_(context_, plain_buffer, s); },
         CL_INVALID_MEM_OBJECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as success, so a call that returns null without reporting an error is caught too.
        cl_int result = CL_SUCCESS;
        EXPECT_EQ(row.call(&result), nullptr);
        EXPECT_EQ(result, row.status);
    }
    clReleaseContext(other);
    clReleaseMemObject(plain_buffer);
    clReleaseMemObject(image);
}
