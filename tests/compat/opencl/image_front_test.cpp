// Images made by the front: over its own tracked host memory, two-channel 8-bit formats
// carried as 16-bit texels and reported as asked.
#include <chrono>

#include "compat_opencl.h"
#include "opencl_test_helpers.h"
#include "wait_for.h"

namespace {

// Asks the image for its host memory. A failed query is recorded as a test failure and gives null,
// so callers assert on the result before reading through it.
void* HostPointer(cl_mem mem) {
    void* host = nullptr;
    EXPECT_EQ(clGetMemObjectInfo(mem, CL_MEM_HOST_PTR, sizeof(host), &host, nullptr), CL_SUCCESS);
    return host;
}

}  // namespace

using ImageFront = OpenCLFrontTest;

TEST_F(ImageFront, CopiedHostDataLivesInTheFrontsOwnMemory) {
    // Three rows of 4 BGRA pixels, 20 bytes apart in the caller's memory.
    std::vector<uint8_t> rows(3 * 20, 0xEE);
    for (size_t y = 0; y < 3; ++y) {
        // The 16 pixel bytes of each row count on from the row before: row 2, byte 3 sits at
        // offset 43 and holds 35. The 4 bytes left at the end of each row stay 0xEE, so padding
        // taken for pixels would show.
        for (size_t i = 0; i < 16; ++i) rows[y * 20 + i] = static_cast<uint8_t>(16 * y + i);
    }
    const size_t blocks_before = compat_opencl_live_host_blocks();
    cl_mem image = MakeImage(CL_BGRA, CL_UNORM_INT8, 4, 3, rows.data(), 20);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before + 1);

    // The image works in memory of the front's, each row padded to 64 bytes as a GPU driver
    // pads it: a copy, not the caller's bytes.
    uint8_t* host = static_cast<uint8_t*>(HostPointer(image));
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host, rows.data());
    EXPECT_EQ(ImageInfo(image, CL_IMAGE_ROW_PITCH), 64u);
    // Wiping the caller's buffer after creation means the old values can only come from a copy.
    std::fill(rows.begin(), rows.end(), 0);
    std::vector<uint8_t> expected(48);
    // Without padding the three rows hold 0 to 47 in sequence, which is what ReadImage must
    // return.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ReadImage(image), expected);
    for (size_t y = 0; y < 3; ++y) {
        SCOPED_TRACE(y);
        // Looks at the memory directly: row 1 must start at byte 64 with the value 16, although it
        // started at byte 20 in the caller's buffer.
        EXPECT_EQ(std::vector<uint8_t>(host + 64 * y, host + 64 * y + 16),
                  std::vector<uint8_t>(expected.begin() + 16 * y, expected.begin() + 16 * y + 16));
    }

    clReleaseMemObject(image);
    // The block is gone as soon as the release returns, since no queued command still uses the
    // image.
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before);
}

// With no data passed in, the image still reports a host pointer and accounts for exactly one
// block, which goes with it.
TEST_F(ImageFront, ImagesWithoutHostDataAreMadeInTrackedMemoryToo) {
    const size_t blocks_before = compat_opencl_live_host_blocks();
    cl_mem image = MakeImage(CL_R, CL_UNORM_INT8, 64, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(HostPointer(image), nullptr);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before + 1);
    clReleaseMemObject(image);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before);
}

TEST_F(ImageFront, TheCallersOwnHostMemoryIsUsedInPlace) {
    // Eight one-byte texels by two rows, tightly packed. The descriptor leaves the row pitch at 0,
    // which OpenCL takes as width times texel size, here 8.
    std::vector<uint8_t> pixels(8 * 2, 0);
    const cl_image_format format{CL_R, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 8;
    desc.image_height = 2;
    cl_int status = CL_SUCCESS;
    cl_mem image = clCreateImage(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &format, &desc, pixels.data(),
                                 &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_uint value[4] = {42, 0, 0, 0};
    const size_t origin[3] = {0, 0, 0}, region[3] = {8, 2, 1};
    ASSERT_EQ(clEnqueueFillImage(queue_, image, value, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    // The fill is only queued, so the queue has to drain before the vector is compared. The vector
    // is read directly rather than through ReadImage, because the point is that the fill landed in
    // the caller's memory.
    ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 42));
    clReleaseMemObject(image);
}

// The image must answer every query as a two-channel image, whatever texels carry it. Seven texels
// of 2 bytes make 14 bytes a row, padded to a pitch of 64. The odd width would show up a size
// reported in bytes or in texels of another width.
TEST_F(ImageFront, TwoChannelEightBitImagesReportTheFormatAskedFor) {
    for (cl_channel_type type : {CL_UNORM_INT8, CL_UNSIGNED_INT8}) {
        SCOPED_TRACE(type);
        cl_mem image = MakeImage(CL_RG, type, 7, 5);
        ASSERT_NE(image, nullptr);
        const cl_image_format format = FormatOf(image);
        EXPECT_EQ(format.image_channel_order, static_cast<cl_channel_order>(CL_RG));
        EXPECT_EQ(format.image_channel_data_type, type);
        EXPECT_EQ(ImageInfo(image, CL_IMAGE_ELEMENT_SIZE), 2u);
        EXPECT_EQ(ImageInfo(image, CL_IMAGE_WIDTH), 7u);
        EXPECT_EQ(ImageInfo(image, CL_IMAGE_HEIGHT), 5u);
        EXPECT_EQ(ImageInfo(image, CL_IMAGE_ROW_PITCH), 64u);
        clReleaseMemObject(image);
    }
}

TEST_F(ImageFront, FillingATwoChannelImageTakesTheColourOfTheFormatAskedFor) {
    // The colour is given as floats for normalised images and as unsigned integers for integer
    // ones; the array a row does not use stays zero. u and v are the bytes expected in every
    // texel.
    struct Row {
        cl_channel_type type;
        cl_float float_colour[4];
        cl_uint uint_colour[4];
        uint8_t u, v;
    };
    // 0.5 * 255 = 127.5 rounds up to 128. Values outside the range are clamped: -1.0 gives 0, 2.0
    // gives 255, and the integer 300 gives 255 rather than wrapping to 44.
    const Row rows[] = {
        {CL_UNORM_INT8, {0.5f, 1.0f, 0, 0}, {}, 128, 255},
        {CL_UNORM_INT8, {-1.0f, 2.0f, 0, 0}, {}, 0, 255},
        {CL_UNSIGNED_INT8, {}, {300, 7, 0, 0}, 255, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.u);
        cl_mem image = MakeImage(CL_RG, row.type, 3, 2);
        const size_t origin[3] = {0, 0, 0}, region[3] = {3, 2, 1};
        // clEnqueueFillImage takes an untyped pointer and reads it according to the image's
        // channel type, so the array has to match that type.
        const void* colour = row.type == CL_UNORM_INT8 ? static_cast<const void*>(row.float_colour)
                                                       : static_cast<const void*>(row.uint_colour);
        ASSERT_EQ(clEnqueueFillImage(queue_, image, colour, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
        const std::vector<uint8_t> bytes = ReadImage(image);
        // Texels are two bytes, first channel first, so each step checks one whole texel.
        for (size_t i = 0; i < bytes.size(); i += 2) {
            EXPECT_EQ(bytes[i], row.u);
            EXPECT_EQ(bytes[i + 1], row.v);
        }
        clReleaseMemObject(image);
    }
}

// All four images have two-byte texels and the same size, so a check on size alone would let every
// copy through. Equal channel order and type are needed: normalised to integer is refused, and so
// is a one-channel 16-bit source.
TEST_F(ImageFront, ImagesCopyOnlyBetweenTheSameAskedFormat) {
    const uint8_t uv[4] = {1, 2, 3, 4};
    cl_mem chroma = MakeImage(CL_RG, CL_UNORM_INT8, 2, 1, uv);
    cl_mem other_chroma = MakeImage(CL_RG, CL_UNORM_INT8, 2, 1);
    cl_mem integer_chroma = MakeImage(CL_RG, CL_UNSIGNED_INT8, 2, 1);
    cl_mem sixteen = MakeImage(CL_R, CL_UNSIGNED_INT16, 2, 1);
    const size_t origin[3] = {0, 0, 0}, region[3] = {2, 1, 1};
    EXPECT_EQ(clEnqueueCopyImage(queue_, chroma, other_chroma, origin, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    // Four distinct bytes show that the copy kept both the texel order and the channel order.
    EXPECT_EQ(ReadImage(other_chroma), std::vector<uint8_t>(uv, uv + 4));
    EXPECT_EQ(clEnqueueCopyImage(queue_, chroma, integer_chroma, origin, origin, region, 0, nullptr, nullptr),
              CL_IMAGE_FORMAT_MISMATCH);
    EXPECT_EQ(clEnqueueCopyImage(queue_, sixteen, chroma, origin, origin, region, 0, nullptr, nullptr),
              CL_IMAGE_FORMAT_MISMATCH);
    for (cl_mem m : {chroma, other_chroma, integer_chroma, sixteen}) clReleaseMemObject(m);
}

// Each row is a request with one defect and the error it must get. The block count is taken around
// the whole loop, so a block left behind by any row fails the test at the end.
TEST_F(ImageFront, MalformedRequestsGetTheirErrorsAndAllocateNothing) {
    uint8_t bytes[64] = {};
    struct Row {
        const char* name;
        cl_mem_flags flags;
        cl_image_format format;
        size_t width, height, row_pitch;
        void* host;
        cl_int status;
    };
    // The two bad pitches differ. A row of four one-byte texels needs 4 bytes, so 2 is too short;
    // a row of four two-byte texels needs 8, so 9 is long enough but splits a texel. The two
    // oversized images differ as well: SIZE_MAX / 8 texels of 16 bytes come to about twice what
    // size_t can hold, while 1 << 30 one-byte texels can be counted but exceed the width limit.
    const Row rows[] = {
        {"host memory without a host flag", CL_MEM_READ_WRITE, {CL_R, CL_UNORM_INT8}, 4, 4, 0, bytes,
         CL_INVALID_HOST_PTR},
        {"copy flag without host memory", CL_MEM_COPY_HOST_PTR, {CL_R, CL_UNORM_INT8}, 4, 4, 0, nullptr,
         CL_INVALID_HOST_PTR},
        {"row pitch without host memory", CL_MEM_READ_WRITE, {CL_R, CL_UNORM_INT8}, 4, 4, 8, nullptr,
         CL_INVALID_IMAGE_DESCRIPTOR},
        {"row pitch below the row", CL_MEM_COPY_HOST_PTR, {CL_R, CL_UNORM_INT8}, 4, 4, 2, bytes,
         CL_INVALID_IMAGE_DESCRIPTOR},
        {"row pitch not a whole number of texels", CL_MEM_COPY_HOST_PTR, {CL_RG, CL_UNORM_INT8}, 4, 4, 9, bytes,
         CL_INVALID_IMAGE_DESCRIPTOR},
        {"zero width", CL_MEM_READ_WRITE, {CL_R, CL_UNORM_INT8}, 0, 4, 0, nullptr, CL_INVALID_IMAGE_DESCRIPTOR},
        {"zero height", CL_MEM_READ_WRITE, {CL_R, CL_UNORM_INT8}, 4, 0, 0, nullptr, CL_INVALID_IMAGE_DESCRIPTOR},
        {"more bytes than memory has", CL_MEM_READ_WRITE, {CL_RGBA, CL_FLOAT}, SIZE_MAX / 8, 4, 0, nullptr,
         CL_INVALID_IMAGE_SIZE},
        {"wider than any device allows", CL_MEM_READ_WRITE, {CL_R, CL_UNORM_INT8}, 1u << 30, 1, 0, nullptr,
         CL_INVALID_IMAGE_SIZE},
    };
    const size_t blocks_before = compat_opencl_live_host_blocks();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = row.width;
        desc.image_height = row.height;
        desc.image_row_pitch = row.row_pitch;
        // Preset to success so that a failing call which leaves the status alone is noticed.
        cl_int status = CL_SUCCESS;
        EXPECT_EQ(clCreateImage(context_, row.flags, &row.format, &desc, row.host, &status), nullptr);
        EXPECT_EQ(status, row.status);
    }
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before);
}

// The runtime refuses a format it lacks once the front has made the memory; the memory goes.
TEST_F(ImageFront, AFormatTheRuntimeLacksFailsAndLeavesNoMemory) {
    // Taken before the attempt, because the memory is made and dropped again inside the one
    // clCreateImage call.
    const size_t blocks_before = compat_opencl_live_host_blocks();
    const cl_image_format format{CL_RG, CL_UNORM_INT16};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 4;
    desc.image_height = 4;
    cl_int status = CL_SUCCESS;
    EXPECT_EQ(clCreateImage(context_, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status), nullptr);
    // The exact code is left open, since the refusal comes from the runtime.
    EXPECT_NE(status, CL_SUCCESS);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks_before);
}

// Two 32-bit channels are carried as four 16-bit ones: eight bytes a texel, reported as asked,
// filled with the two words low half first, copied only to the same asked format.
TEST_F(ImageFront, TwoChannelThirtyTwoBitImagesAreEightByteTexels) {
    // Seven texels of 8 bytes make 56 bytes a row, which the pitch check below expects padded to
    // 64.
    cl_mem image = MakeImage(CL_RG, CL_UNSIGNED_INT32, 7, 3);
    ASSERT_NE(image, nullptr);
    const cl_image_format format = FormatOf(image);
    EXPECT_EQ(format.image_channel_order, static_cast<cl_channel_order>(CL_RG));
    EXPECT_EQ(format.image_channel_data_type, static_cast<cl_channel_type>(CL_UNSIGNED_INT32));
    EXPECT_EQ(ImageInfo(image, CL_IMAGE_ELEMENT_SIZE), 8u);
    EXPECT_EQ(ImageInfo(image, CL_IMAGE_WIDTH), 7u);
    EXPECT_EQ(ImageInfo(image, CL_IMAGE_ROW_PITCH), 64u);

    // A fill colour has four components whatever the format; a two-channel image uses the first
    // two.
    const cl_uint words[4] = {0x11223344u, 0xAABBCCDDu, 0, 0};
    const size_t origin[3] = {0, 0, 0}, region[3] = {7, 3, 1};
    ASSERT_EQ(clEnqueueFillImage(queue_, image, words, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    const std::vector<uint8_t> bytes = ReadImage(image);
    ASSERT_EQ(bytes.size(), 7u * 3 * 8);
    // Each word is stored with its lowest byte first: 0x11223344 becomes 44 33 22 11, and the
    // second word follows it. Swapped 16-bit halves would give 22 11 44 33.
    const uint8_t texel[8] = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], texel[i % 8]) << i;

    cl_mem same = MakeImage(CL_RG, CL_UNSIGNED_INT32, 7, 3);
    // Has the same 8-byte, four-times-16-bit texels that carry the two-channel image, so a refusal
    // shows that the formats asked for are compared, not the ones underneath.
    cl_mem underneath = MakeImage(CL_RGBA, CL_UNSIGNED_INT16, 7, 3);
    EXPECT_EQ(clEnqueueCopyImage(queue_, image, same, origin, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(ReadImage(same), bytes);
    EXPECT_EQ(clEnqueueCopyImage(queue_, image, underneath, origin, origin, region, 0, nullptr, nullptr),
              CL_IMAGE_FORMAT_MISMATCH);
    for (cl_mem m : {image, same, underneath}) clReleaseMemObject(m);
}

// A command holds the objects it uses until the runtime has finished with it, so an object the
// application has released may go later, on the runtime's thread. Only the application's own
// references make an object held; the wait is for the released ones, which it sees go with their
// memory, and it gives up at its bound while the runtime still holds one.
TEST_F(ImageFront, HeldObjectsAreTheApplicationsAndTheWaitIsForThoseTheRuntimeStillHolds) {
    // The wait function takes plain milliseconds, so the shared time limit is converted once here.
    const unsigned wait_ms = static_cast<unsigned>(std::chrono::milliseconds(neb_test::kSlowAnswerLimit).count());
    // Where the tests share a process, an object an earlier test released may still be going.
    ASSERT_EQ(compat_opencl_wait_released_mem_objects(wait_ms), 0u);
    // The counts are compared as differences from these values, so objects that exist before the
    // test do not matter. Once the wait has returned 0, no released object lingers and the live
    // count equals the held count.
    const size_t objects = compat_opencl_held_mem_objects();
    const size_t blocks = compat_opencl_live_host_blocks();
    ASSERT_EQ(compat_opencl_live_mem_objects(), objects);
    cl_mem kept = MakeImage(CL_R, CL_UNORM_INT8, 16, 16);
    cl_mem held = MakeImage(CL_R, CL_UNORM_INT8, 16, 16);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(compat_opencl_held_mem_objects(), objects + 2);

    // A copy that cannot start before the gate opens holds `held` past its release.
    cl_int status = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(context_, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const size_t origin[3] = {0, 0, 0}, region[3] = {16, 16, 1};
    // The copy waits on the gate, so it stays pending for as long as the test needs and the state
    // in between can be checked without a race.
    ASSERT_EQ(clEnqueueCopyImage(queue_, held, kept, origin, origin, region, 1, &gate, nullptr), CL_SUCCESS);
    clReleaseMemObject(held);
    // The counts now part: the application holds one object fewer, but both objects and both
    // blocks still exist. A wait of 0 ms gives up at once and returns the number of released
    // objects still alive, here 1.
    EXPECT_EQ(compat_opencl_held_mem_objects(), objects + 1);
    EXPECT_EQ(compat_opencl_live_mem_objects(), objects + 2);
    EXPECT_EQ(compat_opencl_wait_released_mem_objects(0), 1u);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks + 2);
    // Completing the gate lets the copy run, after which the runtime drops its hold on the source.
    // That happens on the runtime's own time, so the live counts are read only after the wait has
    // returned 0.
    clSetUserEventStatus(gate, CL_COMPLETE);
    clReleaseEvent(gate);
    EXPECT_EQ(compat_opencl_wait_released_mem_objects(wait_ms), 0u);
    EXPECT_EQ(compat_opencl_live_mem_objects(), objects + 1);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks + 1);

    // A retained object stays held until it is released as often.
    ASSERT_EQ(clRetainMemObject(kept), CL_SUCCESS);
    clReleaseMemObject(kept);
    // Creation and the retain make two references, and one release leaves one. The count is of
    // objects, not references, so it stays at one above the start.
    EXPECT_EQ(compat_opencl_held_mem_objects(), objects + 1);
    clReleaseMemObject(kept);
    // The held count falls as soon as the last reference is given up; the live counts are checked
    // after another wait, since they depend on the runtime.
    EXPECT_EQ(compat_opencl_held_mem_objects(), objects);
    EXPECT_EQ(compat_opencl_wait_released_mem_objects(wait_ms), 0u);
    EXPECT_EQ(compat_opencl_live_mem_objects(), objects);
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks);
}
