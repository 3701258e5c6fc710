#include "nebcapabilitymanager.h"

HRESULT NEBCapabilityManager::Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced,
                                   uint32_t mode) {
    return m_manager.Init(deviceManager, width, height, interlaced, mode);
}

HRESULT NEBCapabilityManager::QueryCapability(uint32_t kind, GUID capability) {
    return m_manager.QueryCapability(kind, capability);
}
