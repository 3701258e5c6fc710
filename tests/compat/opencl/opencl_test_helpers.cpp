/*
 * Gives each test an OpenCL context and queue on the first device of the first platform, with
 * helpers that create and read images, build programs from binaries and run kernels. The helpers
 * work on the handles stored by SetUp, so it has to succeed before they are called. Images and
 * programs they return belong to the caller, who releases them before TearDown drops the context.
 * Failed OpenCL calls are reported as test failures, and helpers that return a value still return
 * after one.
 */
#include "opencl_test_helpers.h"

#include "program_build_lock.h"

void OpenCLFrontTest::SetUp() {
    ASSERT_EQ(clGetPlatformIDs(1, &platform_, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr), CL_SUCCESS);
    std::vector<cl_context_properties> properties = {CL_CONTEXT_PLATFORM,
                                                      reinterpret_cast<cl_context_properties>(platform_)};
    // Extra properties are key and value pairs and must come before the terminating zero, where
    // the runtime stops reading.
    for (cl_context_properties p : ExtraProperties()) properties.push_back(p);
    properties.push_back(0);
    cl_int status = CL_SUCCESS;
    context_ = clCreateContext(properties.data(), 1, &device_, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    queue_ = clCreateCommandQueue(context_, device_, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
}

// Runs after a failed SetUp too, when the queue or the context may not exist yet.
void OpenCLFrontTest::TearDown() {
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    if (context_ != nullptr) clReleaseContext(context_);
}

cl_mem OpenCLFrontTest::MakeImage(cl_channel_order order, cl_channel_type type, size_t width, size_t height,
                                  const void* bytes, size_t pitch) {
    const cl_image_format format{order, type};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    // OpenCL requires a row pitch of zero when no host memory is given. With host memory, zero
    // means tightly packed rows.
    desc.image_row_pitch = bytes != nullptr ? pitch : 0;
    cl_int status = CL_SUCCESS;
    cl_mem image = clCreateImage(context_, CL_MEM_READ_WRITE | (bytes != nullptr ? CL_MEM_COPY_HOST_PTR : 0), &format,
                                 &desc, const_cast<void*>(bytes), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return image;
}

std::vector<uint8_t> OpenCLFrontTest::ReadImage(cl_mem image) {
    const size_t width = ImageInfo(image, CL_IMAGE_WIDTH), height = ImageInfo(image, CL_IMAGE_HEIGHT);
    // Sized for rows without padding, which matches the row pitch of 0 passed to the read below.
    std::vector<uint8_t> bytes(width * height * ImageInfo(image, CL_IMAGE_ELEMENT_SIZE));
    const size_t origin[3] = {0, 0, 0}, region[3] = {width, height, 1};
    EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return bytes;
}

cl_image_format OpenCLFrontTest::FormatOf(cl_mem image) {
    cl_image_format format{};
    EXPECT_EQ(clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(format), &format, nullptr), CL_SUCCESS);
    return format;
}

size_t OpenCLFrontTest::ImageInfo(cl_mem image, cl_image_info name) {
    size_t value = 0;
    EXPECT_EQ(clGetImageInfo(image, name, sizeof(value), &value, nullptr), CL_SUCCESS);
    return value;
}

cl_program OpenCLFrontTest::BuildFromBinary(const unsigned char* bytes, size_t size, const char* options) {
    // Held until the function returns, so it covers both creating and building the program. A
    // timeout is reported as a failure and gives null.
    const neb_test::ProgramBuildLock lock(bytes, size, options);
    if (lock.TimedOut()) {
        ADD_FAILURE() << lock.Failure();
        return nullptr;
    }
    cl_int status = CL_SUCCESS, binary_status = CL_SUCCESS;
    cl_program program = clCreateProgramWithBinary(context_, 1, &device_, &size, &bytes, &binary_status, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(binary_status, CL_SUCCESS);
    if (program != nullptr) {
        EXPECT_EQ(clBuildProgram(program, 1, &device_, options, nullptr, nullptr), CL_SUCCESS);
    }
    // A program whose build failed is returned as well, so the caller still has to release it.
    return program;
}

void OpenCLFrontTest::RunKernel2D(cl_kernel kernel, size_t width, size_t height) {
    const size_t global[2] = {width, height};
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    // Waits for the kernel, so a caller may read results or release objects at once.
    ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
}
