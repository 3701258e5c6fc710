/*
 * Builds small registration records and sends them to the display driver through video objects
 * created for that purpose. A set-up function drops what an earlier set-up of its kind left,
 * creates the objects at the stored frame size, then sends the list record and, if that is not
 * accepted, the single one. The same register functions, called with true, withdraw the callbacks
 * during a reset, so the video objects must still exist then. Set-ups, resets and size changes
 * share the members under m_lock, while the static callbacks work from their arguments alone.
 */
#include "featuresoverridecaps.h"

#include "driverextension.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kDefaultFrameWidth = 1280;
constexpr uint32_t kDefaultFrameHeight = 720;

}  // namespace

#ifdef NEB_BUILD_STORE
FeaturesOverrideCaps::FeaturesOverrideCaps() : m_frameWidth(kDefaultFrameWidth), m_frameHeight(kDefaultFrameHeight) {}
#else
// The library handle must start as null because ResetDX9 passes it to FreeDXVA2 even when no
// Direct3D 9 set-up ever ran.
FeaturesOverrideCaps::FeaturesOverrideCaps()
    : m_frameWidth(kDefaultFrameWidth), m_frameHeight(kDefaultFrameHeight), m_dxva2(nullptr) {}
#endif

// Reset runs in the body, while the smart pointers still hold the objects that carry the
// unregistration records.
FeaturesOverrideCaps::~FeaturesOverrideCaps() { Reset(); }

uint32_t FeaturesOverrideCaps::FeatureOverrideCallback(void* context, uint32_t, uint32_t value, uint32_t,
                                                       uint32_t flag) {
    // Only the low byte of the flag counts: 0x100 still gives 0, while 0x101 hands the driver's
    // value back. The context is just tested for null, never dereferenced.
    if (!context || (flag & 0xFF) != 0) return value;
    return 0;
}

uint32_t FeaturesOverrideCaps::FeatureListOverrideCallback(void* context, uint32_t, uint32_t, void* array,
                                                           uint32_t count) {
    if (!context) return 1;
    // A null array with a count of 0 passes this test, skips the loop and returns 0.
    if (!array && count > 0) return 1;  // nothing to write through
    KvdFeature* entries = static_cast<KvdFeature*>(array);
    for (uint32_t i = 0; i < count; ++i) entries[i].value = 0;
    return 0;
}

// Existing video objects keep their size; the new one is read only when a set-up creates objects
// again.
bool FeaturesOverrideCaps::SetFrameSize(uint32_t width, uint32_t height) {
    Guard guard(m_lock);
    m_frameWidth = width;
    m_frameHeight = height;
    return true;
}

void FeaturesOverrideCaps::Reset() {
    Guard guard(m_lock);
#ifndef NEB_BUILD_STORE
    ResetDX9();
#endif
    ResetDX11();
}

bool FeaturesOverrideCaps::SetupDX11(ID3D11Device* device) {
    if (!device) return false;
    Guard guard(m_lock);
    if (m_videoContext) ResetDX11();
    // On failure, objects already made stay in the members until a reset releases them.
    if (!CreateDX11VideoObjects(device, m_frameWidth, m_frameHeight, m_videoContext, m_videoProcessor)) {
        return false;
    }
    HRESULT result = RegisterListCallbackDX11(false);
    // S_FALSE would count as success here and skip the single form, whereas SetupDX9 would go on
    // to try it.
    if (FAILED(result)) result = RegisterCallbackDX11(false);
    if (FAILED(result)) {
        NEB_REPORT_DRIVER_FAILURE(result);
        return false;
    }
    return true;
}

#ifndef NEB_BUILD_STORE
bool FeaturesOverrideCaps::SetupDX9(IDirect3DDevice9* device) {
    if (!device) return false;
    Guard guard(m_lock);
    if (m_dx9Service) ResetDX9();
    if (!CreateDX9VideoService(device, m_frameWidth, m_frameHeight, &m_dxva2, m_dx9Service, m_dx9Surface)) {
        return false;
    }
    HRESULT result = RegisterListCallbackDX9(false);
    if (result != S_OK) result = RegisterCallbackDX9(false);
    if (FAILED(result)) {
        NEB_REPORT_DRIVER_FAILURE(result);
        return false;
    }
    return true;
}
#endif  // NEB_BUILD_STORE

HRESULT FeaturesOverrideCaps::RegisterCallbackDX11(bool unregister) {
    // Returning S_OK without objects lets a reset run before any set-up, or twice in a row.
    if (!m_videoContext || !m_videoProcessor) return S_OK;
    KvdCallbackRegistration registration{};
    registration.size = sizeof(registration);
    registration.version = kKvdRegistrationVersion;
    registration.fixed = kKvdFixedWord;
    // To unregister, the same record goes out with callback and context left null by the
    // value-initialisation.
    if (!unregister) {
        registration.callback = reinterpret_cast<void*>(&FeatureOverrideCallback);
        registration.context = this;
    }
    return SendDX11ExtensionRecord(m_videoContext, m_videoProcessor, sizeof(registration), &registration);
}

HRESULT FeaturesOverrideCaps::RegisterListCallbackDX11(bool unregister) {
    if (!m_videoContext || !m_videoProcessor) return S_OK;
    KvdCallbackBlock block{};
    if (!unregister) {
        block.callback = reinterpret_cast<void*>(&FeatureListOverrideCallback);
        block.context = this;
    }
    // The request holds the address of a block on this stack frame, so both are valid only until
    // the send returns.
    KvdRequest request{sizeof(KvdRequest), kKvdRequestVersion, kKvdFixedWord, kKvdListCallbackFunction,
                       sizeof(KvdCallbackBlock), &block, 0};
    return SendDX11ExtensionRecord(m_videoContext, m_videoProcessor, sizeof(request), &request);
}

#ifndef NEB_BUILD_STORE
HRESULT FeaturesOverrideCaps::RegisterCallbackDX9(bool unregister) {
    KvdCallbackRegistration registration{};
    registration.size = sizeof(registration);
    registration.version = kKvdRegistrationVersion;
    registration.fixed = kKvdFixedWord;
    if (!unregister) {
        registration.callback = reinterpret_cast<void*>(&FeatureOverrideCallback);
        registration.context = this;
    }
    // Each form has its own processor, so the list record never travels through this one.
    return SendDX9(m_dx9SingleProcessor, &registration);
}

HRESULT FeaturesOverrideCaps::RegisterListCallbackDX9(bool unregister) {
    KvdCallbackBlock block{};
    if (!unregister) {
        block.callback = reinterpret_cast<void*>(&FeatureListOverrideCallback);
        block.context = this;
    }
    KvdRequest request{sizeof(KvdRequest), kKvdRequestVersion, kKvdFixedWord, kKvdListCallbackFunction,
                       sizeof(KvdCallbackBlock), &block, 0};
    return SendDX9(m_dx9ListProcessor, &request);
}

// A set-up that failed before the surface existed leaves nothing to blit onto: the record is
// not sent rather than handed over with a null render target.
HRESULT FeaturesOverrideCaps::SendDX9(ATL::CComPtr<IDirectXVideoProcessor>& processor, void* record) {
    if (!m_dx9Service || !m_dx9Surface) return S_OK;
    HRESULT hr = S_OK;
    // The processor is made on first use and kept for later records. During a reset this can
    // create one for a form that was never registered, merely to send its unregistration.
    if (!processor) {
        hr = CreateExtensionProcessor(m_dx9Service, kNebFormatNV12, processor);
        if (FAILED(hr)) {
            NEB_REPORT_DRIVER_FAILURE(hr);
            return hr;
        }
    }
    hr = BlitExtensionRecord(processor, m_dx9Surface, record);
    if (FAILED(hr)) NEB_REPORT_DRIVER_FAILURE(hr);
    return hr;
}

// The order matters: unregistering needs the service, surface and processors, and these must be
// released before the library holding their code is freed. Results of the unregistration are
// ignored, so a failed blit does not stop the clean-up.
void FeaturesOverrideCaps::ResetDX9() {
    RegisterCallbackDX9(true);
    RegisterListCallbackDX9(true);
    m_dx9SingleProcessor.Release();
    m_dx9ListProcessor.Release();
    m_dx9Surface.Release();
    m_dx9Service.Release();
    FreeDXVA2(&m_dxva2);
}
#endif  // NEB_BUILD_STORE

// Both records go out before the releases, since without the context and processor the register
// functions would return S_OK and send nothing.
void FeaturesOverrideCaps::ResetDX11() {
    RegisterCallbackDX11(true);
    RegisterListCallbackDX11(true);
    m_videoProcessor.Release();
    m_videoContext.Release();
}
