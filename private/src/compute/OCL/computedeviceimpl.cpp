// The OpenCL compute device: the resources context's handles and the two factories.
#include "compute/computedeviceimpl.h"

#include "compute/kernelfactoryimpl.h"
#include "compute/memoryfactoryimpl.h"
#include "platform/trace.h"

namespace neb {
namespace compute {
namespace {

const wchar_t kScope[] = L"NEBCDeviceImplOCL";

}  // namespace

// On success the caller owns one reference, taken here by Acquire() before the pointer is stored.
// Both parameters are checked before anything is allocated, so a refused call leaves *device as it
// was.
NEB_ERROR NEBCreateComputeDeviceOCL(NEBResources* resources, NEBCDevice** device) {
    NEB_CHECK_CONDITION(resources != nullptr, NEB_INVALID_PARAM, kScope,
                        L"NEBCreateComputeDeviceOCL() invalid param: resources==NULL");
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope,
                        L"NEBCreateComputeDeviceOCL() invalid param: device==NULL");
    NEBCDevice* made = new NEBCDeviceImplOCL(resources);
    made->Acquire();
    *device = made;
    return NEB_OK;
}

// m_pResources is set in the initialiser list, before the body hands this to the two factories.
// They receive a device whose constructor is still running.
NEBCDeviceImplOCL::NEBCDeviceImplOCL(NEBResources* resources) : m_pResources(resources) {
    m_pMemoryFactory = new NEBCMemoryFactoryImplOCL(this, resources);
    m_pKernelFactory = new NEBCKernelFactoryImplOCL(this, resources);
}

NEBCDeviceImplOCL::~NEBCDeviceImplOCL() {
    m_pResources = nullptr;
    m_pKernelFactory = nullptr;
    m_pMemoryFactory = nullptr;
}

// Flush submits queued commands and returns without waiting for them. The answer is NEB_OK even
// when no queue could be had, so it says nothing about whether work was submitted.
NEB_ERROR NEBCDeviceImplOCL::Flush() {
    cl_command_queue queue = nullptr;
    if (GetNativeQueue(&queue) == NEB_OK && queue) clFlush(queue);
    return NEB_OK;
}

// Blocks until the commands queued so far have completed. As in Flush(), a missing queue is passed
// over silently and the result of the OpenCL call is not returned.
NEB_ERROR NEBCDeviceImplOCL::Finish() {
    cl_command_queue queue = nullptr;
    if (GetNativeQueue(&queue) == NEB_OK && queue) clFinish(queue);
    return NEB_OK;
}

NEBRefPtr<NEBCMemoryFactory> NEBCDeviceImplOCL::GetMemoryFactory() { return m_pMemoryFactory; }

NEBRefPtr<NEBCKernelFactory> NEBCDeviceImplOCL::GetKernelFactory() { return m_pKernelFactory; }

NEB_ERROR NEBCDeviceImplOCL::GetNativeDevice(cl_device_id* device) {
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetNativeDevice() invalid param: device==NULL");
    return m_pResources->GetOpenCLDevice(device);
}

NEB_ERROR NEBCDeviceImplOCL::GetNativeContext(cl_context* context) {
    NEB_CHECK_CONDITION(context != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetNativeContext() invalid param: context==NULL");
    return m_pResources->GetOpenCL(context);
}

NEB_ERROR NEBCDeviceImplOCL::GetNativeQueue(cl_command_queue* queue) {
    NEB_CHECK_CONDITION(queue != nullptr, NEB_INVALID_PARAM, kScope, L"GetNativeQueue() invalid param: queue==NULL");
    return m_pResources->GetOpenCLCommandQueue(queue);
}

// The kernel reads this at each launch: when it is true, Execute() waits for the GPU instead of
// returning after the enqueue.
bool NEBCDeviceImplOCL::IsProfilingEnabled() { return m_pResources->IsProfilingEnabled(); }

NEBOpenCLImageFunctions* NEBCDeviceImplOCL::GetOpenCLImageFunctions() { return m_pResources->GetImageFunctions(); }

}  // namespace compute
}  // namespace neb
