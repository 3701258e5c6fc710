/*
 * Gives compute tests a device whose OpenCL handles all come from the resources context passed in.
 * It holds one reference to that context and one to the memory factory it makes, and gives them
 * back factory first. The handle getters refuse a null out pointer and otherwise hand on the
 * context's answer. Flush and Finish use the queue getter and return NEB_OK even when it gives no
 * queue.
 */
#include "compute_test_objects.h"

using namespace neb;
using namespace neb::compute;

namespace neb_test {

TestComputeDevice::TestComputeDevice(NEBResources* resources)
    : m_resources(resources), m_factory(new NEBCMemoryFactoryImplOCL(this, resources)) {
    m_resources->Acquire();
    m_factory->Acquire();
}

TestComputeDevice::~TestComputeDevice() {
    DropFactory();
    m_resources->Release();
}

void TestComputeDevice::DropFactory() {
    if (m_factory) m_factory->Release();
    // Cleared so that the destructor, which calls this again, does not release the factory twice
    // after an early drop.
    m_factory = nullptr;
}

NEB_ERROR TestComputeDevice::Flush() {
    cl_command_queue queue = nullptr;
    if (GetNativeQueue(&queue) == NEB_OK) clFlush(queue);
    return NEB_OK;
}

NEB_ERROR TestComputeDevice::Finish() {
    cl_command_queue queue = nullptr;
    if (GetNativeQueue(&queue) == NEB_OK) clFinish(queue);
    return NEB_OK;
}

NEBRefPtr<NEBCMemoryFactory> TestComputeDevice::GetMemoryFactory() { return NEBRefPtr<NEBCMemoryFactory>(m_factory); }

NEB_ERROR TestComputeDevice::GetNativeDevice(cl_device_id* device) {
    if (!device) return NEB_INVALID_PARAM;
    return m_resources->GetOpenCLDevice(device);
}

NEB_ERROR TestComputeDevice::GetNativeContext(cl_context* context) {
    if (!context) return NEB_INVALID_PARAM;
    return m_resources->GetOpenCL(context);
}

NEB_ERROR TestComputeDevice::GetNativeQueue(cl_command_queue* queue) {
    if (!queue) return NEB_INVALID_PARAM;
    return m_resources->GetOpenCLCommandQueue(queue);
}

NEBOpenCLImageFunctions* TestComputeDevice::GetOpenCLImageFunctions() { return m_resources->GetImageFunctions(); }

}  // namespace neb_test
