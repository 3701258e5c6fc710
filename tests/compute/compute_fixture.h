#pragma once
// The fixture of the compute-layer tests: a test resources context over PoCL, a compute device
// over it and the device's memory factory. The vendor's image functions are switched on or
// off before the context fetches them, so both the shared and the copying paths run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cache_test_resources.h"
#include "compat_opencl.h"
#include "compute/computedeviceimpl.h"
#include "compute/memoryfactoryimpl.h"
#include "framework_test_objects.h"

namespace neb_test {

class ComputeTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDevice(true); }
    void TearDown() override {
        factory_ = nullptr;
        if (device_) device_->Release();
        if (resources_) resources_->Release();
        SwitchVendorFunctions(true);
    }

    static void SwitchVendorFunctions(bool on) {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, on);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, on);
    }

    // A new context and device, with the vendor's image functions on or off, and with the test
    // buffer cache or the real one.
    void MakeDevice(bool vendorFunctions, bool realCache = false) {
        TearDown();
        device_ = nullptr;
        resources_ = nullptr;
        SwitchVendorFunctions(vendorFunctions);
        resources_ = realCache ? new CacheResources() : new TestResources();
        resources_->Acquire();
        ASSERT_TRUE(resources_->Ready());
        ASSERT_EQ(neb::compute::NEBCreateComputeDeviceOCL(resources_, &device_), neb::NEB_OK);
        factory_ = device_->GetMemoryFactory();
    }

    cl_command_queue Queue() {
        cl_command_queue queue = nullptr;
        EXPECT_EQ(resources_->GetOpenCLCommandQueue(&queue), neb::NEB_OK);
        return queue;
    }
    cl_context Context() {
        cl_context context = nullptr;
        EXPECT_EQ(resources_->GetOpenCL(&context), neb::NEB_OK);
        return context;
    }
    static cl_uint References(cl_mem memory) {
        cl_uint count = 0;
        EXPECT_EQ(clGetMemObjectInfo(memory, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
        return count;
    }
    // `size` bytes of a pattern that differs from row to row and column to column.
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
        return bytes;
    }

    // The device's factory with its pool.
    neb::compute::NEBCMemoryFactoryImplOCL* Pool() {
        return dynamic_cast<neb::compute::NEBCMemoryFactoryImplOCL*>(
            static_cast<neb::compute::NEBCMemoryFactory*>(factory_));
    }

    TestResources* resources_ = nullptr;
    neb::compute::NEBCDevice* device_ = nullptr;
    neb::NEBRefPtr<neb::compute::NEBCMemoryFactory> factory_;
};

}  // namespace neb_test
