#pragma once
// The OpenCL compute buffer. A buffer made by its memory factory goes back to that factory's
// pool on its last release (its properties cleared) instead of being destroyed; a wrapper around
// an existing cl_mem, or a buffer whose creation failed, is destroyed.
#include <CL/cl.h>

#include <memory>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "platform/propertystorage.h"
#include "platform/sync.h"

namespace neb {
namespace compute {

// Whether a memory factory still exists, shared by the factory and every buffer it made. The
// factory clears `alive` under `lock` when it goes; a buffer hands itself back under the same
// lock, so a buffer released after its factory is gone destroys itself instead.
struct NEBCFactoryLife {
    NEBCriticalSection lock;
    bool alive = true;
};

class NEBCBufferImplOCL : public NEBPropertyStorageImpl_T<NEBInterfaceImpl<NEBCBuffer>> {
public:
    // A new pooled buffer of `size` bytes on the device's context, initialised from `hostData`
    // when given. Without memory (OpenCL refused it) it is destroyed on its last release.
    NEBCBufferImplOCL(NEBCDevice* device, NEBCMemoryFactory* factory, std::shared_ptr<NEBCFactoryLife> life,
                      uint32_t size, const void* hostData);
    // A wrapper around an existing buffer object, which it retains.
    NEBCBufferImplOCL(NEBCDevice* device, cl_mem buffer);
    ~NEBCBufferImplOCL() override;

    // ---- NEBInterface ----
    int32_t Release() override;
    // "NEBUnknown", "NEBCBuffer", "NEBPropertyStorage".
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // ---- NEBCBuffer ----
    uint32_t GetSize() override;
    using NEBPropertyStorageImpl::CopyTo;
    NEB_ERROR CopyTo(NEBCBuffer* dest) override;
    NEB_ERROR CopyToSystemMemory(uint32_t size, uint32_t offset, void* data, bool sync) override;
    NEB_ERROR CopyFromSystemMemory(uint32_t size, const void* data, bool sync) override;
    NEB_ERROR Fill(const void* pattern, uint32_t patternSize, uint32_t offset, uint32_t size) override;
    void* GetNative() override;

    // Whether the factory took the buffer back on its last release.
    bool IsCached() const { return m_bCached; }
    // Cuts the tie to the factory, so that the next last release destroys the buffer. The
    // factory calls it before it drops its own reference to a buffer it evicts or clears.
    void LeaveFactory() { m_bCached = false; }

private:
    cl_command_queue Queue();

    NEBCDevice* m_pDevice;
    cl_mem m_hBuffer = nullptr;
    bool m_bCached;
    NEBCMemoryFactory* m_pFactory;
    std::shared_ptr<NEBCFactoryLife> m_factoryLife;
};

}  // namespace compute
}  // namespace neb
