#pragma once
// The capability manager as the application sees it: a free-threaded COM object with one
// interface, INEBCapabilityManager, over a CapabilityManager that does the work. It has no
// class registration; the library's creation export makes it.
#include <atlbase.h>
#include <atlcom.h>

#include <cstdint>

#include "capabilitymanager.h"

struct INEBCapabilityManager : IUnknown {
    // Asks the display driver once, for the device behind the host's device manager
    // (IMFDXGIDeviceManager or IDirect3DDeviceManager9) and the stream described.
    virtual HRESULT STDMETHODCALLTYPE Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced,
                                           uint32_t mode) = 0;
    // S_OK when the driver supports the feature the transform attribute's GUID names, S_FALSE
    // when not.
    virtual HRESULT STDMETHODCALLTYPE QueryCapability(uint32_t kind, GUID capability) = 0;

protected:
    ~INEBCapabilityManager() = default;
};
COMPAT_DECLARE_UUID(INEBCapabilityManager, 0xD78DA979, 0x908C, 0x4CA0, 0xAF, 0x15, 0xAF, 0x59, 0x87, 0xD9, 0x78,
                    0x14);

class NEBCapabilityManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public INEBCapabilityManager {
public:
    BEGIN_COM_MAP(NEBCapabilityManager)
    COM_INTERFACE_ENTRY(INEBCapabilityManager)
    END_COM_MAP()

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() { m_manager.Reset(); }

    HRESULT STDMETHODCALLTYPE Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced,
                                   uint32_t mode) override;
    HRESULT STDMETHODCALLTYPE QueryCapability(uint32_t kind, GUID capability) override;

protected:
    NEBCapabilityManager() = default;
    virtual ~NEBCapabilityManager() = default;

private:
    CapabilityManager m_manager;
};
