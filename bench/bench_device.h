#pragma once
// What the compute-device benchmarks share: a real resources context with its program cache in a
// temporary application-data folder, the compute device made on it, and NV12 source frames.
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "compute/computedeviceimpl.h"
#include "framework/resourcesimpl.h"

namespace nebbench {

// The base of a benchmark fixture: the folder is made on construction, the device by OpenDevice
// (so that a fixture can switch runtime functions first). The fixture's own objects are released
// in its destructor, before the device, the resources and the folder go here.
class ComputeContext {
public:
    explicit ComputeContext(const char* prefix) : m_appData(prefix) {}
    ~ComputeContext() {
        if (device) device->Finish();
        device = nullptr;
        m_resources = nullptr;
    }
    ComputeContext(const ComputeContext&) = delete;
    ComputeContext& operator=(const ComputeContext&) = delete;

    // False (and no device) when the runtime offers none.
    bool OpenDevice() {
        m_resources = new neb::NEBResourcesImpl();
        return neb::compute::NEBCreateComputeDeviceOCL(m_resources, &device) == neb::NEB_OK;
    }

    neb::NEBRefPtr<neb::compute::NEBCDevice> device;
    // The context the device works on; null before OpenDevice.
    neb::NEBResourcesImpl* resources() const { return m_resources; }

private:
    TempAppData m_appData;
    neb::NEBRefPtr<neb::NEBResourcesImpl> m_resources;
};

// A new 8-bit NV12 surface with both planes filled, byte i of plane `plane` (rows `pitch` apart)
// being fill(plane, i, pitch); null when the surface cannot be made.
template <class Fill>
neb::NEBRefPtr<neb::compute::NEBCSurface> MakeNV12(neb::compute::NEBCDevice* device, int32_t width, int32_t height,
                                                   Fill fill) {
    using namespace neb::compute;
    neb::NEBRefPtr<NEBCSurface> surface;
    device->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, width, height, 0, 0, nullptr,
                                              &surface);
    if (!surface) return surface;
    for (int32_t index = 0; index < 2; ++index) {
        neb::NEBRefPtr<NEBCPlane> plane = surface->GetPlane(index);
        const int32_t pitch = plane->GetHPitch();
        std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = fill(index, i, pitch);
        plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data());
    }
    return surface;
}

// The same filled with FramePattern.
inline neb::NEBRefPtr<neb::compute::NEBCSurface> MakeNV12(neb::compute::NEBCDevice* device, int32_t width,
                                                          int32_t height) {
    return MakeNV12(device, width, height, [](int32_t, size_t i, int32_t) { return FramePattern(i); });
}

}  // namespace nebbench
