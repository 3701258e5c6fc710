// The machine must have a working OpenCL runtime: without one this fails loudly, never skips.
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "test_support.h"

namespace {

// The runtime keeps its kernels in a fresh folder of this process's own while this lives: the
// kernel is compiled here, as on a machine that never ran one, and no other process (another run
// of this test sharing the common cache) unpacks or reads the same entry meanwhile. Set before the
// runtime starts, which reads it then.
class OwnKernelCache {
public:
    OwnKernelCache() {
        if (!m_folder.path().empty()) setenv("POCL_CACHE_DIR", m_folder.path().c_str(), 1);
    }
    const std::filesystem::path& folder() const { return m_folder.path(); }

private:
    platformtest::TempFolder m_folder{"neb-smoke"};
};

}  // namespace

TEST(OpenCLSmoke, LoaderFindsAPlatformAndATrivialKernelRuns) {
    const OwnKernelCache cache;
    ASSERT_FALSE(cache.folder().empty()) << "no folder for the runtime's kernel cache";
    cl_uint platformCount = 0;
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &platformCount), CL_SUCCESS) << "no OpenCL ICD loader answer";
    ASSERT_GT(platformCount, 0u) << "the ICD loader found no OpenCL platform (is pocl-opencl-icd installed?)";
    std::vector<cl_platform_id> platforms(platformCount);
    ASSERT_EQ(clGetPlatformIDs(platformCount, platforms.data(), nullptr), CL_SUCCESS);

    cl_device_id device = nullptr;
    ASSERT_EQ(clGetDeviceIDs(platforms[0], CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS);

    const char* source = "__kernel void twice(__global int* v) { size_t i = get_global_id(0); v[i] *= 2; }";
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "twice", &err);
    ASSERT_EQ(err, CL_SUCCESS);

    std::vector<cl_int> values = {1, 2, 3, 4, 5, 6, 7, 8};
    const size_t bytes = values.size() * sizeof(cl_int);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, values.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(buffer), &buffer), CL_SUCCESS);
    const size_t global = values.size();
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    std::vector<cl_int> result(values.size());
    ASSERT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, result.data(), 0, nullptr, nullptr), CL_SUCCESS);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(result[i], values[i] * 2) << "element " << i;

    clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}
