// The vendor's platform as the front presents it: identity, GPU devices, context properties,
// the device query and the extension functions served by name.
#include <cstring>
#include <string>

#include "cl_ext_zrv.h"
#include "compat_opencl.h"
#include "opencl_test_helpers.h"

namespace {

// Drives the OpenCL entry points as an application would and compares the answers with the
// identity, devices and functions the front should show in place of the runtime's own. The fixture
// supplies the platform and device, the small helpers here turn size-then-data queries into
// strings and vectors, and the compat_opencl setters change what the front presents between
// queries. Several tests also check what the front must leave alone, such as other platform
// queries and unknown properties. The last test uses a context of its own to follow its reference
// count.
const char kVendor[] = "Quillon Semiconductor, Inc.";

// The buffer starts zeroed, so a query that fails without writing gives an empty string. The check
// is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
std::string PlatformText(cl_platform_id platform, cl_platform_info name) {
    char text[256] = {};
    EXPECT_EQ(clGetPlatformInfo(platform, name, sizeof(text), text, nullptr), CL_SUCCESS);
    return text;
}

// Asks for the size first, in bytes, and divides it by the handle size: with 8-byte handles, 16
// bytes make two devices.
std::vector<cl_device_id> ContextDevices(cl_context context) {
    size_t size = 0;
    EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, nullptr, &size), CL_SUCCESS);
    std::vector<cl_device_id> devices(size / sizeof(cl_device_id));
    EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_DEVICES, size, devices.data(), nullptr), CL_SUCCESS);
    return devices;
}

// The status handed back is that of the counting call. When nothing matches, count stays 0 and the
// second call is skipped, since OpenCL refuses a device array with zero entries.
std::vector<cl_device_id> PlatformDevices(cl_platform_id platform, cl_device_type type, cl_int* status) {
    cl_uint count = 0;
    *status = clGetDeviceIDs(platform, type, 0, nullptr, &count);
    std::vector<cl_device_id> devices(count);
    if (count != 0) clGetDeviceIDs(platform, type, count, devices.data(), nullptr);
    return devices;
}

}  // namespace

using PlatformFront = OpenCLFrontTest;

TEST_F(PlatformFront, TheFirstPlatformReportsTheVendorsName) {
    EXPECT_EQ(PlatformText(platform_, CL_PLATFORM_VENDOR), kVendor);
    size_t size = 0;
    EXPECT_EQ(clGetPlatformInfo(platform_, CL_PLATFORM_VENDOR, 0, nullptr, &size), CL_SUCCESS);
    // The reported size includes the terminating null, as sizeof does for the array: 27 characters
    // and the null make 28.
    EXPECT_EQ(size, sizeof(kVendor));
    char small[8];
    // Eight bytes cannot hold those 28, and the query has to fail rather than hand back a cut-off
    // name.
    EXPECT_EQ(clGetPlatformInfo(platform_, CL_PLATFORM_VENDOR, sizeof(small), small, nullptr), CL_INVALID_VALUE);
    // Other queries are the runtime's own.
    EXPECT_NE(PlatformText(platform_, CL_PLATFORM_NAME), kVendor);
}

TEST_F(PlatformFront, APlatformThatIsNotTheConfiguredOneKeepsItsOwnIdentityAndDevices) {
    compat_opencl_set_vendor_platform(7);  // no such platform
    EXPECT_NE(PlatformText(platform_, CL_PLATFORM_VENDOR), kVendor);
    cl_int status = CL_SUCCESS;
    // With no platform configured, this answer comes from the runtime itself, so the test expects
    // a first platform that has no GPU of its own.
    EXPECT_TRUE(PlatformDevices(platform_, CL_DEVICE_TYPE_GPU, &status).empty());
    EXPECT_EQ(status, CL_DEVICE_NOT_FOUND);
    EXPECT_EQ(clGetExtensionFunctionAddressForPlatform(platform_, "clConvertImageZRV"), nullptr);
}

TEST_F(PlatformFront, AskingForGpusGivesThePlatformsDevices) {
    cl_int status = CL_SUCCESS;
    const std::vector<cl_device_id> all = PlatformDevices(platform_, CL_DEVICE_TYPE_ALL, &status);
    // This overwrites the status of the query above, so the check below covers the GPU query. The
    // vectors compare equal only if the devices also come in the same order.
    const std::vector<cl_device_id> gpus = PlatformDevices(platform_, CL_DEVICE_TYPE_GPU, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(gpus, all);

    // Properties are name and value pairs ended by a single 0, so the platform handle travels as
    // an integer.
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                reinterpret_cast<cl_context_properties>(platform_), 0};
    cl_context context = clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // A context made by type takes in each device that the same type query lists, not just the
    // first.
    EXPECT_EQ(ContextDevices(context), all);
    clReleaseContext(context);
}

// The offline-devices property is not the runtime's: the front keeps it, and such a context
// lists the platform's devices by name, as the program build for a named device walks them.
TEST_F(PlatformFront, AnOfflineDevicesContextListsThePlatformsDevicesByName) {
    // The same list is used for both ways of making a context below, by device type and by
    // explicit device.
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_),
                                                CL_CONTEXT_OFFLINE_DEVICES_ZRV, 1, 0};
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const std::vector<cl_device_id> devices = ContextDevices(context);
    ASSERT_FALSE(devices.empty());
    char name[256] = {};
    // The handles a context lists have to be usable in device queries, not just be present in the
    // list.
    EXPECT_EQ(clGetDeviceInfo(devices[0], CL_DEVICE_NAME, sizeof(name), name, nullptr), CL_SUCCESS);
    EXPECT_GT(std::strlen(name), 0u);
    clReleaseContext(context);

    context = clCreateContext(properties, 1, &device_, nullptr, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    // The EXPECT above does not end the test on failure, so the handle may be null here.
    if (context != nullptr) clReleaseContext(context);
}

TEST_F(PlatformFront, PropertiesNobodyKnowsStillReachTheRuntime) {
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_),
                                                0x4999, 1, 0};
    cl_int status = CL_SUCCESS;
    // The refusal has to be the runtime's: had the front dropped a pair it does not know, the
    // context would be made and the application would never learn of its mistake.
    EXPECT_EQ(clCreateContext(properties, 1, &device_, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_PROPERTY);
}

TEST_F(PlatformFront, TheVideoProcessingQueryAnswersAsConfigured) {
    struct Row {
        compat_opencl_device_support setting;
        cl_int status;
        cl_uint value;
    };
    const Row rows[] = {
        {COMPAT_OPENCL_DEVICE_SUPPORTED, CL_SUCCESS, CL_VIDEO_PROCESSING_SUPPORTED_ZRV},
        {COMPAT_OPENCL_DEVICE_UNSUPPORTED, CL_SUCCESS, CL_VIDEO_PROCESSING_UNSUPPORTED_ZRV},
        {COMPAT_OPENCL_DEVICE_QUERY_FAILS, CL_INVALID_VALUE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        compat_opencl_set_device_support(row.setting);
        // Set to 0 afresh for each row, so the failing row shows that a failed query leaves no
        // answer behind.
        cl_uint value = 0;
        EXPECT_EQ(clGetDeviceInfo(device_, CL_DEVICE_VIDEO_PROCESSING_ZRV, sizeof(value), &value, nullptr), row.status);
        EXPECT_EQ(value, row.value);
    }
}

// Makes no setting first, so it holds only if each test starts from the defaults, whatever an
// earlier one configured.
TEST_F(PlatformFront, TheDefaultAnswerIsSupported) {
    cl_uint value = 0;
    size_t size = 0;
    EXPECT_EQ(clGetDeviceInfo(device_, CL_DEVICE_VIDEO_PROCESSING_ZRV, sizeof(value), &value, &size), CL_SUCCESS);
    EXPECT_EQ(value, static_cast<cl_uint>(CL_VIDEO_PROCESSING_SUPPORTED_ZRV));
    EXPECT_EQ(size, sizeof(cl_uint));
}

TEST_F(PlatformFront, EachFunctionGroupIsServedUntilSwitchedOff) {
    struct Row {
        const char* name;
        compat_opencl_functions group;
    };
    const Row rows[] = {
        {"clGetPlaneFromImageZRV", COMPAT_OPENCL_PLANE_FROM_IMAGE},
        {"clConvertImageZRV", COMPAT_OPENCL_CONVERT_IMAGE},
        {"clCreateBufferFromImageZRV", COMPAT_OPENCL_BUFFER_FROM_IMAGE},
    };
    // All three names must resolve before anything is switched off; otherwise a null found below
    // would prove nothing.
    for (const Row& row : rows) EXPECT_NE(clGetExtensionFunctionAddressForPlatform(platform_, row.name), nullptr);
    for (const Row& off : rows) {
        SCOPED_TRACE(off.name);
        compat_opencl_enable_functions(off.group, false);
        for (const Row& row : rows) {
            // Compares two truths: the address is null exactly when the name belongs to the group
            // that is off. Three rounds of three names also show that switching one group off
            // leaves the other two served.
            EXPECT_EQ(clGetExtensionFunctionAddressForPlatform(platform_, row.name) == nullptr, row.group == off.group)
                << row.name;
        }
        // Switched back on before the next round, so that one group at a time is off.
        compat_opencl_enable_functions(off.group, true);
    }
    EXPECT_EQ(clGetExtensionFunctionAddressForPlatform(platform_, "clNoSuchFunctionZRV"), nullptr);
}

// The application's references are counted across retains and releases: a context it has
// released stays usable through the objects that hold it, and a release more than it held is
// refused rather than taking the context from under those objects.
TEST_F(PlatformFront, AReleasedContextLivesOnInItsObjectsAndAnExtraReleaseIsRefused) {
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueue(context, device_, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // Creation gave one reference and this adds a second, so two releases succeed below and the
    // third is the one too many.
    ASSERT_EQ(clRetainContext(context), CL_SUCCESS);
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
    EXPECT_EQ(clReleaseContext(context), CL_INVALID_CONTEXT);

    const cl_uint pattern = 7;
    EXPECT_EQ(clEnqueueFillBuffer(queue, buffer, &pattern, sizeof(pattern), 0, 64, 0, nullptr, nullptr), CL_SUCCESS);
    cl_uint read = 0;
    // Offset 60 is the last of the buffer's sixteen 4-byte words, so the fill must have reached
    // the end. The queue was made without out-of-order execution, so this blocking read runs after
    // the fill.
    EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 60, sizeof(read), &read, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(read, pattern);
    cl_context owner = nullptr;
    EXPECT_EQ(clGetMemObjectInfo(buffer, CL_MEM_CONTEXT, sizeof(owner), &owner, nullptr), CL_SUCCESS);
    // The buffer still names its context by the handle the application was given, even after that
    // handle's releases.
    EXPECT_EQ(owner, context);
    clReleaseMemObject(buffer);
    clReleaseCommandQueue(queue);
}
