#pragma once
// The capability manager as the application sees it: a free-threaded COM object with one
// interface, INEBCapabilityManager, over a CapabilityManager that does the work. It has no
// class registration; the library's creation export makes it. In the Store edition it is the
// runtime class "velotxLib.NEBCapabilityManager", made by the module's activation factory: it is
// given no device manager, and its settings are named as the transform's property set names
// them.
#include <atlbase.h>
#include <atlcom.h>

#include <cstdint>

#include "capabilitymanager.h"

#ifdef NEB_BUILD_STORE
#include <rpcndr.h>

#include "runtimeclass.h"

constexpr wchar_t kNEBCapabilityManagerClassName[] = L"velotxLib.NEBCapabilityManager";

struct INEBCapabilityManager : IInspectable {
    // Asks the display driver once, for a Direct3D 11 device of its own on the default adapter
    // and the stream described; the format is Init's mode of the desktop edition. E_FAIL when no
    // device could be made, its adapter is not the GPU vendor's or the driver's last answer
    // failed.
    virtual HRESULT STDMETHODCALLTYPE Init(uint32_t width, uint32_t height, boolean interlaced, uint32_t format) = 0;
    // S_OK when the driver supports the transform setting of that exact name (always for the
    // picture controls), S_FALSE when not and for a name outside the table.
    virtual HRESULT STDMETHODCALLTYPE QueryCapability(uint32_t kind, HSTRING setting) = 0;

protected:
    ~INEBCapabilityManager() = default;
};
#else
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
#endif  // NEB_BUILD_STORE
COMPAT_DECLARE_UUID(INEBCapabilityManager, 0xD78DA979, 0x908C, 0x4CA0, 0xAF, 0x15, 0xAF, 0x59, 0x87, 0xD9, 0x78,
                    0x14);

class NEBCapabilityManager
#ifdef NEB_BUILD_STORE
    : public NEBRuntimeClass<INEBCapabilityManager> {
#else
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public INEBCapabilityManager {
#endif
public:
    BEGIN_COM_MAP(NEBCapabilityManager)
    COM_INTERFACE_ENTRY(INEBCapabilityManager)
#ifdef NEB_BUILD_STORE
    NEB_RUNTIME_CLASS_ENTRIES()
#endif
    END_COM_MAP()

    void FinalRelease() { m_manager.Reset(); }

#ifdef NEB_BUILD_STORE
    HRESULT FinalConstruct() { return CreateMarshaler(); }

    HRESULT STDMETHODCALLTYPE Init(uint32_t width, uint32_t height, boolean interlaced, uint32_t format) override;
    HRESULT STDMETHODCALLTYPE QueryCapability(uint32_t kind, HSTRING setting) override;
#else
    HRESULT FinalConstruct() { return S_OK; }

    HRESULT STDMETHODCALLTYPE Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced,
                                   uint32_t mode) override;
    HRESULT STDMETHODCALLTYPE QueryCapability(uint32_t kind, GUID capability) override;
#endif

protected:
#ifdef NEB_BUILD_STORE
    NEBCapabilityManager() : NEBRuntimeClass(kNEBCapabilityManagerClassName) {}
#else
    NEBCapabilityManager() = default;
#endif
    virtual ~NEBCapabilityManager() = default;

private:
    CapabilityManager m_manager;
};
