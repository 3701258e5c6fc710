#pragma once
// The OpenCL compute kernel. It follows its program: when the registry reports a new stamp for
// the program (its file changed), the next Execute fetches a new OpenCL kernel and applies the
// arguments and geometry already set. A program rebuilt with the same stamp (after the context
// released its OpenCL objects for a profiling change or a change of adapter) leaves the kernel
// with an OpenCL kernel of the released context, which the runtime then refuses: such kernels
// are made anew.
//
// The kernel points to its device and context without a reference; both must outlive it.
// Execute allocates nothing while profiling is off: values of 8 bytes or more (cl_mem handles
// here) take their heap copy when they are set.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "framework/resources.h"
#include "platform/allocator.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class NEBCKernelImplOCL : public NEBInterfaceImpl<NEBCKernel> {
public:
    // The highest argument count a kernel accepts: an index of this or above is refused rather
    // than growing the argument array towards it. No device takes that many arguments (each
    // takes at least one byte of a parameter space of a few kilobytes).
    static const uint32_t kMaxArguments = 65536;

    // Tries to get the OpenCL kernel at once; a failure shows at the first use.
    NEBCKernelImplOCL(NEBCDevice* device, NEBResources* resources, const char* name, int64_t programId);
    ~NEBCKernelImplOCL() override;
    NEBCKernelImplOCL(const NEBCKernelImplOCL&) = delete;
    NEBCKernelImplOCL& operator=(const NEBCKernelImplOCL&) = delete;

    NEB_ERROR GetNative(cl_kernel* kernel) override;
    NEB_ERROR SetPerformanceCounter(NEBPerformanceCounter* counter) override;
    NEB_ERROR SetArgPlane(uint32_t index, NEBCPlane* plane) override;
    NEB_ERROR SetArgBuffer(uint32_t index, NEBCBuffer* buffer) override;
    NEB_ERROR SetArgInt32(uint32_t index, int32_t value) override;
    NEB_ERROR SetArgInt64(uint32_t index, int64_t value) override;
    NEB_ERROR SetArgFloat(uint32_t index, float value) override;
    NEB_ERROR SetArgBlob(uint32_t index, size_t size, const void* data) override;
    NEB_ERROR GetCompileWorkgroupSize(size_t sizes[3]) override;
    NEB_ERROR SetExecutionSettings(uint32_t dimensions, const size_t* offsets, const size_t* globalSizes,
                                   const size_t* localSizes) override;
    NEB_ERROR Execute() override;

    // Fetches a new OpenCL kernel when the program's stamp differs from the one the held kernel
    // was made from (always the first time). The registry's code when the program cannot be had.
    NEB_ERROR rebuildKernelIfNeeded();

private:
    // One argument value. Values below 8 bytes live in `inlineValue`; larger ones in a heap copy
    // of exactly their size, shared between copies of the record. Size 0: never set.
    struct Argument {
        size_t size = 0;
        uint8_t inlineValue[8] = {};
        std::shared_ptr<uint8_t[]> heapValue;

        const void* Value() const { return size < sizeof(inlineValue) ? inlineValue : heapValue.get(); }
    };

    // Holds a buffer or plane for the kernel's life and binds its OpenCL handle to an index;
    // `operation` and `kind` name the setter in its refusal lines.
    template <class Memory>
    NEB_ERROR SetArgMemory(const wchar_t* operation, const wchar_t* kind, uint32_t index, Memory* object);
    // Profiled enqueue: waits for the kernel and adds its GPU time to the counter.
    cl_int EnqueueProfiled(cl_command_queue queue, const size_t* localSizes);

    NEBCDevice* m_pDevice;
    NEBResources* m_pResources;
    cl_kernel m_hKernel = nullptr;
    neb_string m_name;
    neb_wstring m_wideName;
    neb_wstring m_metricName;   // "." and the wide name
    int64_t m_stamp = -1;
    int64_t m_programId;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
    neb_vector<Argument> m_arguments;
    uint32_t m_dimensions = 0;
    size_t m_offsets[3] = {};
    size_t m_globalSizes[3] = {};
    size_t m_localSizes[3] = {};
    size_t m_compileSizes[3] = {};
    bool m_compileSizesCached = false;
    neb_map<uint32_t, NEBRefPtrAdapted<NEBInterface>> m_heldMemory;
};

}  // namespace compute
}  // namespace neb
