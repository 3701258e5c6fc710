#pragma once
// The kernel holders of edge enhancement: "EdgeEnhancement" (kernel type 0, 8 x 8 work-groups,
// one unit of four luma samples per work item) and "EdgeEnhancementLDS" (kernel type 1, 16 x 16
// work-groups whose tiles overlap by one unit, sharing the pairwise terms in local memory). Both
// write the same bytes: every column and row of the output luma, a width that is not a multiple
// of 4 included.
#include <cstddef>
#include <cstdint>

#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

using EdgeEnhancementPlane = NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8>;

class EdgeEnhancementKernels {
public:
    EdgeEnhancementKernels(NEBCDevice* device, NEBPerformanceCounter* counter) : m_pDevice(device), m_pCounter(counter) {}
    virtual ~EdgeEnhancementKernels() = default;
    EdgeEnhancementKernels(const EdgeEnhancementKernels&) = delete;
    EdgeEnhancementKernels& operator=(const EdgeEnhancementKernels&) = delete;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // Sharpens `in` into `out` with `strength` (0 to 1); width and height of the input luma, the
    // row pitches in bytes.
    virtual NEB_ERROR Execute(EdgeEnhancementPlane in, EdgeEnhancementPlane out, float strength, int32_t width,
                              int32_t height, int32_t inPitch, int32_t outPitch) = 0;

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

// What the two OpenCL holders share: the kernel, its fetch and the launch.
class EdgeEnhancementKernelsGPU : public EdgeEnhancementKernels {
public:
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR Execute(EdgeEnhancementPlane in, EdgeEnhancementPlane out, float strength, int32_t width, int32_t height,
                      int32_t inPitch, int32_t outPitch) override;
    // The launch of a width x height picture: the kernel's compile-time work-group size (16 x 16
    // x 1 when it gives none) and the global size. Needs Init.
    void GetWorkSize(int32_t width, int32_t height, size_t local[3], size_t global[3]);

protected:
    EdgeEnhancementKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter, const char* kernel, int64_t* program,
                              const wchar_t* scope, bool shared)
        : EdgeEnhancementKernels(device, counter), m_kernelName(kernel), m_pProgram(program), m_scope(scope),
          m_bShared(shared) {}

    NEBRefPtr<NEBCKernel> m_pEdgeEnhancementKernel;

private:
    const char* m_kernelName;
    int64_t* m_pProgram;  // read at Init: ids are given at registration
    const wchar_t* m_scope;
    bool m_bShared;  // the tiles overlap and share terms ("EdgeEnhancementLDS")
};

class EdgeEnhancementKernelsGPUVer1 : public EdgeEnhancementKernelsGPU {
public:
    EdgeEnhancementKernelsGPUVer1(NEBCDevice* device, NEBPerformanceCounter* counter);
};

class EdgeEnhancementKernelsGPUVer2 : public EdgeEnhancementKernelsGPU {
public:
    EdgeEnhancementKernelsGPUVer2(NEBCDevice* device, NEBPerformanceCounter* counter);
};

}  // namespace compute
}  // namespace neb
