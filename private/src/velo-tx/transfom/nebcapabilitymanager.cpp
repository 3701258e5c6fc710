#include "nebcapabilitymanager.h"

#include <cwchar>

#ifdef NEB_BUILD_STORE
HRESULT NEBCapabilityManager::Init(uint32_t width, uint32_t height, boolean interlaced, uint32_t format) {
    return m_manager.InitOwnDevice(width, height, interlaced != 0, format);
}

// A null HSTRING is the empty name, which no row has; so is a name with a zero inside, which
// would otherwise compare equal to its first part.
HRESULT NEBCapabilityManager::QueryCapability(uint32_t kind, HSTRING setting) {
    UINT32 length = 0;
    const wchar_t* name = WindowsGetStringRawBuffer(setting, &length);
    return m_manager.QuerySettingCapability(kind, std::wcslen(name) == length ? name : L"");
}
#else
HRESULT NEBCapabilityManager::Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced,
                                   uint32_t mode) {
    return m_manager.Init(deviceManager, width, height, interlaced, mode);
}

HRESULT NEBCapabilityManager::QueryCapability(uint32_t kind, GUID capability) {
    return m_manager.QueryCapability(kind, capability);
}
#endif  // NEB_BUILD_STORE
