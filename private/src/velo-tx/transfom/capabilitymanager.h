#pragma once
// The capability manager's work: it asks the display driver, through the driver's private
// video-processing extension, which of the transform's video-quality features it supports for
// one device and stream, keeps the answers, and answers for a feature attribute's GUID.
//
// Init reaches the driver once: it takes the host's device manager, locks the device through a
// private DeviceManagerHolder, checks that the device is the GPU vendor's and usable for
// OpenCL, makes the video objects (with the size of the previous Init: they are made before the
// new parameters are stored) and runs the ten driver calls of QueryDriverFeatures. The video
// objects stay held until the next Init or Reset; the answers stay until the next successful
// query.
//
// Thread safety: one recursive lock guards every member and is held for the whole of Init, so
// two Inits never mix devices, sizes or answers; QueryCapability takes it only to read a list
// and may run on any thread, before or after an Init's answers land.
#include <atlbase.h>
#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#include <dxva2api.h>
#endif

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kvdrecords.h"

// One row of the capability table: a transform attribute's GUID, the driver's feature number
// (-1: always supported without asking) and the bits of its value that mean "supported".
struct CapabilityTableRow {
    GUID capability;
    int32_t featureId;
    uint32_t value;
};
constexpr size_t kCapabilityTableRows = 20;
extern const CapabilityTableRow CapabilityTable[kCapabilityTableRows];

// The same rows, in the same order, keyed by the Store edition's setting names instead.
struct StoreCapabilityRow {
    const wchar_t* setting;
    int32_t featureId;
    int32_t value;
};
extern const StoreCapabilityRow StoreCapabilityTable[kCapabilityTableRows];

class CapabilityManager {
public:
    CapabilityManager();
    virtual ~CapabilityManager();
    CapabilityManager(const CapabilityManager&) = delete;
    CapabilityManager& operator=(const CapabilityManager&) = delete;

    // The two operations of the COM interface. Init: S_OK when the driver answered (or when the
    // video objects could not be made, with the answers unchanged), E_INVALIDARG when a manager
    // was given but its device could not be locked, is not the GPU vendor's or not usable for
    // OpenCL, or the last driver call failed; E_FAIL when the argument is no device manager.
    HRESULT Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced, uint32_t mode);
#ifdef NEB_BUILD_STORE
    // The Store edition's Init, given no device manager: under the lock, the video objects of an
    // earlier Init go, a Direct3D 11 device of its own is made for the time of the call, and
    // the driver is asked as Init asks it. S_OK when the driver answered; E_FAIL when no device
    // could be made, its adapter is not the GPU vendor's, or the last driver call failed.
    HRESULT InitOwnDevice(uint32_t width, uint32_t height, bool interlaced, uint32_t mode);
#endif
    // S_OK when the feature is supported, S_FALSE when not. Kind 1 consults list 2, kind 2
    // list 3, any other kind list 1.
    HRESULT QueryCapability(uint32_t kind, const GUID& capability);
    // The same for a row of StoreCapabilityTable, found by its setting's exact name (letter case
    // counts); a null name or one outside the table asks for feature 0 with value 0.
    HRESULT QuerySettingCapability(uint32_t kind, const wchar_t* setting);

    // Drops the video objects (Direct3D 9 ones first); the answers stay. The Store edition has
    // Direct3D 11 only: no Direct3D 9 device manager, objects or transport.
    void Reset();
    // Make the video objects of a device; false (after the diagnostic line) when a step fails.
    bool SetupDX11(ID3D11Device* device);
#ifndef NEB_BUILD_STORE
    bool SetupDX9(IDirect3DDevice9* device);
#endif  // NEB_BUILD_STORE
    // Whether an OpenCL context on the device finds the GPU vendor's image extensions.
    bool IsDeviceUsable(IUnknown* device);
    bool SetParameters(uint32_t width, uint32_t height, bool interlaced, uint32_t modeBits);
    // Functions 1 to 5 through the held transport; 0 when the last call succeeded or when no
    // transport is held (nothing is sent then).
    uint32_t QueryDriverFeatures();
    // Whether list `list` (1 to 4) has an entry for the feature sharing a bit with `value`.
    bool HasFeature(uint32_t list, uint32_t featureId, uint32_t value);
    void ReleaseDX11Objects();
#ifndef NEB_BUILD_STORE
    void ReleaseDX9Objects();
#endif  // NEB_BUILD_STORE

    // Init's mode argument as the driver's mode bit: 2 -> 1, 3 -> 2, 4 -> 4, 5 -> 8, else 0.
    static uint32_t MapModeBits(uint32_t mode);

    // A driver answer above this many bytes is taken for a failed call: no list is allowed to
    // grow past it whatever the driver reports.
    static constexpr uint32_t kMaxAnswerBytes = 1u << 20;

    // The transport of a request record to the driver: 0 when the call succeeded, 1 when not.
    class QueryObject {
    public:
        virtual ~QueryObject() = default;
        virtual uint32_t Query(KvdRequest* request) = 0;
    };
    class QueryObjectDX11 : public QueryObject {
    public:
        QueryObjectDX11(ID3D11VideoContext* videoContext, ID3D11VideoProcessor* videoProcessor);
        uint32_t Query(KvdRequest* request) override;

    private:
        ATL::CComPtr<ID3D11VideoContext> m_videoContext;
        ATL::CComPtr<ID3D11VideoProcessor> m_videoProcessor;
    };
#ifndef NEB_BUILD_STORE
    class QueryObjectDX9 : public QueryObject {
    public:
        QueryObjectDX9(IDirectXVideoProcessor* processor, IDirect3DSurface9* surface);
        uint32_t Query(KvdRequest* request) override;

    private:
        ATL::CComPtr<IDirectXVideoProcessor> m_processor;
        ATL::CComPtr<IDirect3DSurface9> m_surface;
    };
#endif  // NEB_BUILD_STORE

private:
    // Init's work on a device it may use: the video objects (of the previous size), the new
    // parameters and the driver's answers; QueryDriverFeatures's result.
    uint32_t QueryDeviceFeatures(ID3D11Device* device, uint32_t width, uint32_t height, bool interlaced,
                                 uint32_t mode);
    // Feature -1 is always there; otherwise the list the kind chooses is searched.
    HRESULT QueryFeature(uint32_t kind, int32_t featureId, uint32_t value);
    // One sizing and one fetch call of a function into its list; the last call's result.
    template <class Entry>
    uint32_t FetchList(QueryObject& transport, KvdRequest& request, KvdCapsQuery& query, std::vector<Entry>& list);

    std::recursive_mutex m_lock;  // guards every member below
    uint32_t m_width;
    uint32_t m_height;
    bool m_interlaced;
    uint32_t m_modeBits;
#ifndef NEB_BUILD_STORE
    HMODULE m_dxva2;
    ATL::CComPtr<IDirectXVideoProcessor> m_dx9Processor;
    ATL::CComPtr<IDirectXVideoProcessorService> m_dx9Service;
    ATL::CComPtr<IDirect3DSurface9> m_dx9Surface;
#endif  // NEB_BUILD_STORE
    ATL::CComPtr<ID3D11VideoContext> m_videoContext;
    ATL::CComPtr<ID3D11VideoProcessor> m_videoProcessor;
    std::vector<KvdFeature> m_features[4];     // answers of functions 1 to 4
    std::vector<KvdFeatureValue> m_featureValues;  // answer of function 5
};
