#pragma once
// A small compute device for the compute-layer tests: it stands for the OpenCL handles of a test
// resources context (over PoCL through the OpenCL front) and owns one memory factory. The real
// device replaces it once it exists.
#include "compute/computedevice.h"
#include "compute/memoryfactoryimpl.h"
#include "framework_test_objects.h"

namespace neb_test {

class TestComputeDevice : public neb::NEBInterfaceImpl<neb::compute::NEBCDevice> {
public:
    // Holds a reference to the context; makes the factory over (this device, the context).
    explicit TestComputeDevice(neb::NEBResources* resources);
    // Drops the factory first (its pooled buffers go), then the context.
    ~TestComputeDevice() override;

    neb::NEB_ERROR Flush() override;
    neb::NEB_ERROR Finish() override;
    neb::NEBRefPtr<neb::compute::NEBCMemoryFactory> GetMemoryFactory() override;
    neb::NEBRefPtr<neb::compute::NEBCKernelFactory> GetKernelFactory() override { return nullptr; }
    neb::NEB_ERROR GetNativeDevice(cl_device_id* device) override;
    neb::NEB_ERROR GetNativeContext(cl_context* context) override;
    neb::NEB_ERROR GetNativeQueue(cl_command_queue* queue) override;
    bool IsProfilingEnabled() override { return false; }
    neb::NEBOpenCLImageFunctions* GetOpenCLImageFunctions() override;

    neb::compute::NEBCMemoryFactoryImplOCL* Factory() { return m_factory; }
    // Destroys the factory now, as a device does when it goes (tests of buffers that outlive it).
    void DropFactory();

private:
    neb::NEBResources* m_resources;
    neb::compute::NEBCMemoryFactoryImplOCL* m_factory;
};

}  // namespace neb_test
