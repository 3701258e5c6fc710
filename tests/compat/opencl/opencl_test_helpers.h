#pragma once
// A context and queue on the first platform's first device, for the OpenCL front's tests.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class OpenCLFrontTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The properties the context is made with, after CL_CONTEXT_PLATFORM (none by default).
    virtual std::vector<cl_context_properties> ExtraProperties() { return {}; }
    // The platform's extension function `name`, or null.
    template <class Function>
    Function Extension(const char* name) {
        return reinterpret_cast<Function>(clGetExtensionFunctionAddressForPlatform(platform_, name));
    }

    // A 2-D image over a copy of `bytes` (rows `pitch` bytes apart, 0 for tight rows); null
    // `bytes` makes one without host data.
    cl_mem MakeImage(cl_channel_order order, cl_channel_type type, size_t width, size_t height,
                     const void* bytes = nullptr, size_t pitch = 0);
    // The image's rows, tight, as read with clEnqueueReadImage.
    std::vector<uint8_t> ReadImage(cl_mem image);
    cl_image_format FormatOf(cl_mem image);
    size_t ImageInfo(cl_mem image, cl_image_info name);
    // A program built from a binary (container or not) for the device; fails the test otherwise.
    // It is built under the build mutex of its bytes and options, as the registry builds them.
    cl_program BuildFromBinary(const unsigned char* bytes, size_t size, const char* options = "");
    void RunKernel2D(cl_kernel kernel, size_t width, size_t height);

    cl_platform_id platform_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
};
