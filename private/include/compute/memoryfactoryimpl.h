#pragma once
// The OpenCL memory factory of a compute device: the pool of compute buffers (exact sizes, most
// recently released first, at most 50), planes, and surfaces over existing images or over new
// picture buffers in OpenCL images.
#include <atomic>
#include <list>
#include <memory>

#include "compute/computebufferimpl.h"
#include "compute/computedevice.h"
#include "platform/sync.h"

namespace neb {
namespace compute {

// Counts of the compute buffers made by every factory of the process and of the requests served
// from a pool. Atomic: each factory counts under its own lock only. Its line goes to the
// debugger output when the library unloads.
struct NEBCBufferCacheTracer {
    std::atomic<int64_t> m_iCreatedCount{0};
    std::atomic<int64_t> m_iReusedCount{0};

    static NEBCBufferCacheTracer& Instance();
    // Writes "\n+++ NEBCBufferCacheTracer: m_iCreatedCount=... m_iReusedCount=...\n\n" to the
    // debugger output.
    void Report() const;
};

class NEBCMemoryFactoryImplOCL : public NEBInterfaceImpl<NEBCMemoryFactory> {
public:
    // Most buffers the pool keeps.
    static const size_t kMaxCachedBuffers = 50;

    // Neither pointer is owned: the device owns the factory, and the context outlives both.
    NEBCMemoryFactoryImplOCL(NEBCDevice* device, NEBResources* resources);
    // Destroys the pooled buffers; buffers still in use destroy themselves on their last release.
    ~NEBCMemoryFactoryImplOCL() override;

    // ---- NEBCMemoryFactory ----
    NEB_ERROR CreateSurfaceFromNative(NEBC_SURFACE_FORMAT format, int32_t planeCount, const cl_mem* images,
                                      const int32_t* heights, const int32_t* vpitches, NEBCSurface** surface) override;
    NEB_ERROR CreateSurfaceEx(NEBPictureBufferProvider* provider, NEBC_SURFACE_FORMAT format,
                              NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height, int32_t hpitch,
                              int32_t vpitch, const void* hostData, NEBCSurface** surface) override;
    NEB_ERROR CreateSurface(NEBC_SURFACE_FORMAT format, NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height,
                            int32_t hpitch, int32_t vpitch, const void* hostData, NEBCSurface** surface) override;
    NEB_ERROR CreateBufferFromNative(cl_mem buffer, NEBCBuffer** out) override;
    NEB_ERROR CreateBuffer(uint32_t size, const void* hostData, NEBCBuffer** out) override;
    NEB_ERROR CreatePlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height,
                          int32_t hpitch, int32_t vpitch, const void* hostData, NEBCPlane** plane) override;
    NEB_ERROR OnBufferRelease(NEBCBuffer* buffer) override;

    // Buffers in the pool now.
    size_t GetCachedCount();

private:
    // Drops the pool's reference to a buffer so that it is destroyed, not handed back.
    static void Destroy(NEBCBuffer* buffer);

    NEBCDevice* m_pDevice;
    NEBResources* m_pResources;
    std::list<NEBRefPtrAdapted<NEBCBuffer>> m_Cache;
    NEBCriticalSection m_CacheLock;
    std::shared_ptr<NEBCFactoryLife> m_life;
};

}  // namespace compute
}  // namespace neb
