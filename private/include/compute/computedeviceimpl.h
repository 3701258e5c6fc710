#pragma once
// The OpenCL compute device of one pipeline: the OpenCL context, device and queue of its
// resources context, and the memory and kernel factories through which everything else is
// made. It keeps no OpenCL object of its own and asks the context on every call, so it always
// uses the context's current objects (they are rebuilt after a profiling change, a change of
// preferred adapter or Terminate). It takes no lock; the context's getters take the context's.
//
// Ownership: the device holds one reference to the context and owns both factories, which point
// back to it without a reference; whoever holds the device keeps the context alive.
#include "compute/computedevice.h"
#include "framework/resources.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class NEBCDeviceImplOCL : public NEBInterfaceImpl<NEBCDevice> {
public:
    // Holds a reference to the context (not null) and makes both factories over (this, it).
    explicit NEBCDeviceImplOCL(NEBResources* resources);
    // Drops the context reference, then the kernel factory, then the memory factory (whose
    // pooled buffers go with it).
    ~NEBCDeviceImplOCL() override;
    NEBCDeviceImplOCL(const NEBCDeviceImplOCL&) = delete;
    NEBCDeviceImplOCL& operator=(const NEBCDeviceImplOCL&) = delete;

    // Flush or wait for the context's queue; NEB_OK whatever happened, and nothing is done when
    // no queue can be had.
    NEB_ERROR Flush() override;
    NEB_ERROR Finish() override;
    NEBRefPtr<NEBCMemoryFactory> GetMemoryFactory() override;
    NEBRefPtr<NEBCKernelFactory> GetKernelFactory() override;
    // Does not build: NEB_OPENCL_FAILED until the context has opened OpenCL.
    NEB_ERROR GetNativeDevice(cl_device_id* device) override;
    // Both build the context's OpenCL objects on first use.
    NEB_ERROR GetNativeContext(cl_context* context) override;
    NEB_ERROR GetNativeQueue(cl_command_queue* queue) override;
    bool IsProfilingEnabled() override;
    NEBOpenCLImageFunctions* GetOpenCLImageFunctions() override;

private:
    NEBRefPtr<NEBCMemoryFactory> m_pMemoryFactory;
    NEBRefPtr<NEBCKernelFactory> m_pKernelFactory;
    NEBRefPtr<NEBResources> m_pResources;
};

// A new compute device over the context, acquired for the caller. A null context or out
// pointer gives NEB_INVALID_PARAM.
NEB_ERROR NEBCreateComputeDeviceOCL(NEBResources* resources, NEBCDevice** device);

}  // namespace compute
}  // namespace neb
