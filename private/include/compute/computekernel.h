#pragma once
// One OpenCL kernel of one registered program on a compute device, with its argument values and
// launch geometry. Arguments are kept by the kernel and handed to OpenCL at each Execute, so
// they may be set in any order and stay set from one Execute to the next. A kernel is used by
// one thread at a time.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computeplane.h"
#include "platform/interface.h"
#include "platform/perfmonitor.h"

namespace neb {
namespace compute {

class NEBCKernel : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCKernel)

    // The OpenCL kernel, borrowed; NEB_NOT_ALLOCATED while there is none. Does not rebuild.
    virtual NEB_ERROR GetNative(cl_kernel* kernel) = 0;
    // The counter that Execute reports GPU times to while the device profiles (or null).
    virtual NEB_ERROR SetPerformanceCounter(NEBPerformanceCounter* counter) = 0;
    // Bind a plane's image or a buffer's memory object; the object is held until another one is
    // bound to the same index or the kernel goes.
    virtual NEB_ERROR SetArgPlane(uint32_t index, NEBCPlane* plane) = 0;
    virtual NEB_ERROR SetArgBuffer(uint32_t index, NEBCBuffer* buffer) = 0;
    virtual NEB_ERROR SetArgInt32(uint32_t index, int32_t value) = 0;
    virtual NEB_ERROR SetArgInt64(uint32_t index, int64_t value) = 0;
    virtual NEB_ERROR SetArgFloat(uint32_t index, float value) = 0;
    // A copy of `size` bytes at `data`.
    virtual NEB_ERROR SetArgBlob(uint32_t index, size_t size, const void* data) = 0;
    // The kernel's reqd_work_group_size (0, 0, 0 without one), cached after the first answer.
    virtual NEB_ERROR GetCompileWorkgroupSize(size_t sizes[3]) = 0;
    // Entries below `dimensions` (at most three) of each array are kept; the rest and null
    // arrays count as 0. Local sizes whose first entry is 0 let the runtime choose.
    virtual NEB_ERROR SetExecutionSettings(uint32_t dimensions, const size_t* offsets, const size_t* globalSizes,
                                           const size_t* localSizes) = 0;
    // Sets every argument and enqueues the kernel on the device's queue.
    virtual NEB_ERROR Execute() = 0;
};

}  // namespace compute
}  // namespace neb
