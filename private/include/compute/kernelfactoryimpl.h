#pragma once
// The OpenCL kernel factory of a compute device. It keeps no state beyond two plain pointers:
// the device owns the factory and holds the reference to the context, so the factory must not
// be used after its device has gone.
#include "compute/computedevice.h"
#include "framework/resources.h"

namespace neb {
namespace compute {

class NEBCKernelFactoryImplOCL : public NEBInterfaceImpl<NEBCKernelFactory> {
public:
    NEBCKernelFactoryImplOCL(NEBCDevice* device, NEBResources* resources);

    // A new NEBCKernelImplOCL over (device, context, a copy of the name, the id); NEB_OK even
    // when the kernel could not get its OpenCL kernel yet.
    NEB_ERROR GetKernel(const char* name, int64_t programId, NEBCKernel** kernel) override;

private:
    NEBResources* m_pResources;
    NEBCDevice* m_pDevice;
};

}  // namespace compute
}  // namespace neb
