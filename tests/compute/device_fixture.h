#pragma once
// The fixture of the compute device and kernel tests: a real resources context (the program
// registry's kernels need it) with its application-data folder, where the program cache lives,
// in a temporary folder; a compute device over it; the trace and the assertions captured. Every
// test runs in a process of its own, so the registry starts empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compute/computedeviceimpl.h"
#include "compute/computekernel.h"
#include "framework/resourcesimpl.h"
#include "framework_test_objects.h"
#include "kernel_programs/compute_kernel_test_kernels.h"
#include "program_cache_test_helpers.h"

namespace neb_test {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(neb::compute::NEBCreateComputeDeviceOCL(resources_, &device_), neb::NEB_OK);
        kernels_ = device_->GetKernelFactory();
        memory_ = device_->GetMemoryFactory();
    }
    // The runtime's worker threads must be done with every kernel before the process ends.
    void TearDown() override {
        if (device_) device_->Finish();
    }

    // The kernel container built with the tests.
    static int64_t RegisterContainer() {
        int64_t id = 0;
        EXPECT_EQ(neb::compute::NEBCKernelFactory::RegisterKernelBinary(
                      &id, neb::kernel_programs::compute_kernel_test_kernels_size,
                      neb::kernel_programs::compute_kernel_test_kernels, nullptr),
                  neb::NEB_OK);
        return id;
    }
    // An OpenCL C source file in the temporary folder with the modification time given
    // (stamps are whole seconds, so a test that changes a file sets a new time).
    std::filesystem::path WriteSource(const std::string& text, time_t modified, const char* name = "k.cl") {
        const std::filesystem::path path = temp_.path() / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        EXPECT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
        return path;
    }
    static int64_t RegisterSource(const std::filesystem::path& path) {
        int64_t id = 0;
        EXPECT_EQ(neb::compute::NEBCKernelFactory::RegisterKernelSourceFile(&id, path.wstring().c_str(), nullptr),
                  neb::NEB_OK);
        return id;
    }
    neb::NEBRefPtr<neb::compute::NEBCKernel> Kernel(const char* name, int64_t id) {
        neb::NEBRefPtr<neb::compute::NEBCKernel> kernel;
        EXPECT_EQ(kernels_->GetKernel(name, id, &kernel), neb::NEB_OK);
        return kernel;
    }
    template <class T>
    neb::NEBRefPtr<neb::compute::NEBCBuffer> Buffer(const std::vector<T>& values) {
        neb::NEBRefPtr<neb::compute::NEBCBuffer> buffer;
        EXPECT_EQ(memory_->CreateBuffer(static_cast<uint32_t>(values.size() * sizeof(T)), values.data(), &buffer),
                  neb::NEB_OK);
        return buffer;
    }
    // The whole buffer, read once the queue has run everything before.
    template <class T>
    static std::vector<T> Read(neb::compute::NEBCBuffer* buffer) {
        std::vector<T> values(buffer->GetSize() / sizeof(T));
        EXPECT_EQ(buffer->CopyToSystemMemory(static_cast<uint32_t>(values.size() * sizeof(T)), 0, values.data(), true),
                  neb::NEB_OK);
        return values;
    }
    bool Traced(const wchar_t* scope, const wchar_t* message) const {
        return neb_test::Traced(trace_, scope, message);
    }

    platformtest::TempFolder temp_{"neb-compute-device"};
    cachetest::ScopedEnvironment appData_{"APPDATA", temp_.path().c_str()};
    TraceCapture trace_;
    coretest::AssertCapture asserts_;
    neb::NEBRefPtr<neb::NEBResourcesImpl> resources_{new neb::NEBResourcesImpl()};
    neb::NEBRefPtr<neb::compute::NEBCDevice> device_;
    neb::NEBRefPtr<neb::compute::NEBCKernelFactory> kernels_;
    neb::NEBRefPtr<neb::compute::NEBCMemoryFactory> memory_;
};

}  // namespace neb_test
