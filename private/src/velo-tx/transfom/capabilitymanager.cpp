/*
 * Finds out which video-quality features the display driver supports for one device and stream,
 * and answers lookups from what it said. An initialisation locks and checks a device, makes video
 * objects on it, stores the stream's parameters, then sends a sizing and a fetch call per query
 * function and keeps each answer in a list. Lookups never reach the driver: a GUID or setting name
 * is turned into a feature number and a bit mask by a constant table, and the pair is searched in
 * one stored list. Until a query has filled the lists, only the rows marked as always supported
 * answer yes.
 */
#include "capabilitymanager.h"

#include <algorithm>
#include <cwchar>

#include "devicemanagerholder.h"
#include "driverextension.h"
#include "framework/resourcesimpl.h"
#include "platform/trace.h"

// Each row ends with the feature number and the mask of accepted bits. One shared bit is enough:
// the denoise row (2, 3) accepts an entry of feature 2 whose value has bit 0 or bit 1 set. In the
// rows with -1 the mask is never read. A change to a number or mask here belongs in the same row
// of StoreCapabilityTable too.
const CapabilityTableRow CapabilityTable[kCapabilityTableRows] = {
    // video stabilisation
    {{0x43FE12E7, 0x25AC, 0x44E3, {0x98, 0x26, 0x88, 0x15, 0x22, 0x3A, 0x11, 0x0B}}, 22, 6},
    // deblocking
    {{0x9F83A115, 0x5A06, 0x4C15, {0x8C, 0x2B, 0x84, 0x0B, 0xBB, 0x43, 0x63, 0xE5}}, 19, 1},
    // mosquito-noise removal
    {{0xEA9BC460, 0x7503, 0x4A35, {0xAF, 0x58, 0x99, 0x4E, 0x6A, 0xCD, 0x89, 0x16}}, 18, 1},
    // denoise
    {{0xF5463DCD, 0x654D, 0x4945, {0xB1, 0x7F, 0x14, 0x2E, 0xF1, 0xA5, 0x3B, 0xF1}}, 2, 3},
    // edge enhancement
    {{0x86D54E83, 0x660E, 0x4BE7, {0xB3, 0x43, 0xB7, 0xA9, 0xBF, 0x50, 0x4B, 0x84}}, 4, 1},
    // dynamic contrast
    {{0x32EBC01D, 0xA451, 0x44B7, {0x95, 0xD5, 0x46, 0x1F, 0x94, 0x11, 0xA1, 0xAD}}, 7, 1},
    // deinterlacing algorithm: any answer of the driver counts
    {{0xAE8F3806, 0x82A0, 0x425D, {0x94, 0x39, 0x5B, 0xCA, 0x95, 0x40, 0x68, 0x0D}}, 1, 0xFFFFFFFFu},
    // cadence detection
    {{0x402C186F, 0x3A45, 0x474B, {0xBF, 0xFD, 0x12, 0x05, 0xC1, 0xE9, 0xCB, 0xC7}}, 3, 1},
    // colour vibrance
    {{0x86038888, 0x04CC, 0x45AF, {0x9A, 0x0C, 0x26, 0x84, 0xE6, 0x66, 0xA0, 0x9E}}, 5, 1},
    // skin-tone correction
    {{0x885DCCEC, 0x77A5, 0x4CA4, {0xB5, 0xCD, 0x93, 0xAB, 0x32, 0xBD, 0xC8, 0xE7}}, 6, 1},
    // video gamma
    {{0x161AF051, 0x8202, 0x4EDD, {0x8E, 0x97, 0x39, 0x18, 0xF6, 0xFF, 0x8B, 0x96}}, 15, 1},
    // blue stretch
    {{0x37787660, 0x62AF, 0x4921, {0xA8, 0xB3, 0x3C, 0x7B, 0xFB, 0xF6, 0x8D, 0x3B}}, 14, 1},
    // dynamic range
    {{0x23D65EFD, 0x67D3, 0x4D32, {0xA2, 0x86, 0xBA, 0xE0, 0x2D, 0x16, 0x80, 0xEF}}, 16, 1},
    // brightness, contrast, saturation and hue: always there
    {{0x8F0A7F1E, 0x28D3, 0x4969, {0x88, 0x55, 0x5B, 0x7A, 0xAA, 0x22, 0x6B, 0x06}}, -1, 0},
    {{0xA22714F7, 0xD057, 0x4ED1, {0xB6, 0xCB, 0xAF, 0x24, 0x54, 0x60, 0x4D, 0x9D}}, -1, 0},
    {{0x86523A09, 0xF6C5, 0x494D, {0xA1, 0xA9, 0x17, 0x6F, 0x28, 0xF1, 0x3F, 0x86}}, -1, 0},
    {{0x99513DC3, 0x74F7, 0x41C7, {0xA5, 0x42, 0x30, 0xB8, 0x5E, 0x4C, 0x8C, 0xDF}}, -1, 0},
    // false-contour removal
    {{0x3F2D7D54, 0xC1C7, 0x4EA8, {0xA6, 0x05, 0x91, 0xCF, 0x9B, 0xE3, 0xF3, 0x6B}}, 24, 1},
    // scaling type
    {{0xD418CEE6, 0x81B9, 0x478D, {0x88, 0xE4, 0x0A, 0xC0, 0xA9, 0x6E, 0x12, 0xD7}}, 21, 1},
    // demo mode
    {{0x905ED157, 0x1A7C, 0x4BBB, {0x8C, 0x4D, 0xFE, 0x85, 0x29, 0x78, 0x05, 0x6F}}, 17, 2},
};

// clang-format off
const StoreCapabilityRow StoreCapabilityTable[kCapabilityTableRows] = {
    {L"NEB VQ Still Pix",                         22, 6},
    {L"NEB VQ De-blocking",                       19, 1},
    {L"NEB VQ Mosquito Noise",                    18, 1},
    {L"NEB VQ De-noise",                          2,  3},
    {L"NEB VQ Edge enhancement",                  4,  1},
    {L"NEB VQ Dynamic contrast",                  7,  1},
    {L"NEB VQ De-interlacing",                    1,  -1},
    {L"NEB VQ De-interlacing Pulldown detection", 3,  1},
    {L"NEB VQ Color vibrance",                    5,  1},
    {L"NEB VQ Skintone correction",               6,  1},
    {L"NEB VQ Gamma correction",                  15, 1},
    {L"NEB VQ Brighter Whites",                   14, 1},
    {L"NEB VQ Dynamic range",                     16, 1},
    {L"NEB VQ Brightness",                        -1, 0},
    {L"NEB VQ Contrast",                          -1, 0},
    {L"NEB VQ Saturation",                        -1, 0},
    {L"NEB VQ Tint",                              -1, 0},
    {L"NEB VQ False contour reduction",           24, 1},
    {L"NEB VQ Scale",                             21, 1},
    {L"NEB VQ Demo mode",                         17, 2},
};
// clang-format on

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Compared while the number is still signed, before QueryFeature casts it for the search.
constexpr int32_t kAlwaysSupported = -1;
#ifdef NEB_BUILD_STORE
const wchar_t kScope[] = L"NEBCapabilityManager";
#endif

}  // namespace

#ifdef NEB_BUILD_STORE
CapabilityManager::CapabilityManager() : m_width(1), m_height(1), m_interlaced(false), m_modeBits(0) {}
#else
// The size starts at 1 x 1 because the first set-up makes its video objects before any stream size
// has been stored. The null module handle marks that no DXVA2 library is held yet.
CapabilityManager::CapabilityManager()
    : m_width(1), m_height(1), m_interlaced(false), m_modeBits(0), m_dxva2(nullptr) {}
#endif

CapabilityManager::~CapabilityManager() { Reset(); }

// The four accepted modes each get a bit of their own, 1 shifted left by mode - 2, so mode 5 gives
// 1 << 3 = 8. Any other mode sends the driver a mode word of 0.
uint32_t CapabilityManager::MapModeBits(uint32_t mode) {
    switch (mode) {
        case 2: return 1;
        case 3: return 2;
        case 4: return 4;
        case 5: return 8;
        default: return 0;
    }
}

// The whole Init runs under the lock: the set-ups, the parameters and the driver's answers of
// one Init belong together.
HRESULT CapabilityManager::Init(IUnknown* deviceManager, uint32_t width, uint32_t height, BOOL interlaced,
                                uint32_t mode) {
    // The methods called below take the same lock again on this thread, which works only because
    // the mutex is recursive.
    Guard guard(m_lock);
    HRESULT result = E_FAIL;
    // Comes before the argument check, so even a call with a null manager drops the earlier video
    // objects. The answer lists are not touched.
    Reset();
    if (!deviceManager) return result;
    DeviceManagerHolder holder;

    ATL::CComPtr<IMFDXGIDeviceManager> dxgiManager;
    if (SUCCEEDED(deviceManager->QueryInterface(IID_PPV_ARGS(&dxgiManager)))) {
        holder.SetDXGIDeviceManager(dxgiManager);
        // Declared after the holder and before the device pointer: destruction runs in reverse, so
        // the device reference goes first, then the lock, and the holder outlives both.
        DeviceManagerLock lock(&holder);
        // From here on the argument is known to be a device manager, so a failure is reported as
        // E_INVALIDARG instead of E_FAIL.
        result = E_INVALIDARG;
        ATL::CComPtr<ID3D11Device> device;
        // The checks run from left to right and stop at the first failure, so a device that is
        // refused never gets video objects and the stored answers stay as they were.
        if (holder.IsSupportedDevice() && SUCCEEDED(lock.GetDX11Device(&device)) && IsDeviceUsable(device) &&
            QueryDeviceFeatures(device, width, height, interlaced != FALSE, mode) == 0) {
            result = S_OK;
        }
    }
#ifndef NEB_BUILD_STORE
    // Also reached when a DXGI manager was given but its device failed. If the object offers no
    // Direct3D 9 manager either, the result set above is returned unchanged.
    if (FAILED(result)) {
        ATL::CComPtr<IDirect3DDeviceManager9> dx9Manager;
        if (SUCCEEDED(deviceManager->QueryInterface(IID_PPV_ARGS(&dx9Manager)))) {
            holder.SetD3D9DeviceManager(dx9Manager);
            DeviceManagerLock lock(&holder);
            result = E_INVALIDARG;
            ATL::CComPtr<IDirect3DDevice9> device;
            if (holder.IsSupportedDevice() && SUCCEEDED(lock.GetDX9Device(&device)) && IsDeviceUsable(device)) {
                SetupDX9(device);
                SetParameters(width, height, interlaced != FALSE, MapModeBits(mode));
                if (QueryDriverFeatures() == 0) result = S_OK;
            }
        }
    }
#endif  // NEB_BUILD_STORE
    return result;
}

#ifdef NEB_BUILD_STORE
HRESULT CapabilityManager::InitOwnDevice(uint32_t width, uint32_t height, bool interlaced, uint32_t mode) {
    Guard guard(m_lock);
    Reset();
    // Lives until the function returns, so the device exists for the whole driver query.
    OwnDeviceLock own;
    if (!own.Device()) {
        nebTrace(0, kScope, L"Init : no Direct3D 11 device could be made");
        return E_FAIL;
    }
    if (!own.IsSupportedDevice()) {
        nebTrace(0, kScope, L"Init : the adapter is not the GPU vendor's");
        return E_FAIL;
    }
    return QueryDeviceFeatures(own.Device(), width, height, interlaced, mode) == 0 ? S_OK : E_FAIL;
}
#endif  // NEB_BUILD_STORE

// The set-up's result is not examined: with no video objects held, QueryDriverFeatures sends
// nothing and returns 0, which the callers turn into S_OK with the old lists in place.
uint32_t CapabilityManager::QueryDeviceFeatures(ID3D11Device* device, uint32_t width, uint32_t height,
                                                bool interlaced, uint32_t mode) {
    Guard guard(m_lock);
    SetupDX11(device);
    SetParameters(width, height, interlaced, MapModeBits(mode));
    return QueryDriverFeatures();
}

// A GUID outside the table leaves feature 0 with mask 0. No value shares a bit with 0, so the
// answer is then S_FALSE.
HRESULT CapabilityManager::QueryCapability(uint32_t kind, const GUID& capability) {
    int32_t featureId = 0;
    uint32_t value = 0;
    for (const CapabilityTableRow& row : CapabilityTable) {
        if (IsEqualGUID(row.capability, capability)) {
            featureId = row.featureId;
            value = row.value;
            break;
        }
    }
    return QueryFeature(kind, featureId, value);
}

HRESULT CapabilityManager::QuerySettingCapability(uint32_t kind, const wchar_t* setting) {
    int32_t featureId = 0;
    int32_t value = 0;
    for (const StoreCapabilityRow& row : StoreCapabilityTable) {
        if (setting && std::wcscmp(row.setting, setting) == 0) {
            featureId = row.featureId;
            value = row.value;
            break;
        }
    }
    // The cast turns the de-interlacing row's -1 into 0xFFFFFFFF, the same mask as in the GUID
    // table: any non-zero value counts.
    return QueryFeature(kind, featureId, static_cast<uint32_t>(value));
}

// S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED would be true for
// both answers.
HRESULT CapabilityManager::QueryFeature(uint32_t kind, int32_t featureId, uint32_t value) {
    if (featureId == kAlwaysSupported) return S_OK;
    const uint32_t list = kind == 1 ? 2 : kind == 2 ? 3 : 1;
    return HasFeature(list, uint32_t(featureId), value) ? S_OK : S_FALSE;
}

void CapabilityManager::Reset() {
    Guard guard(m_lock);
#ifndef NEB_BUILD_STORE
    ReleaseDX9Objects();
#endif
    ReleaseDX11Objects();
}

bool CapabilityManager::SetupDX11(ID3D11Device* device) {
    if (!device) return false;
    Guard guard(m_lock);
    // Old objects are released first, so the pointers handed on as outputs below are empty.
    if (m_videoContext) ReleaseDX11Objects();
    return CreateDX11VideoObjects(device, m_width, m_height, m_videoContext, m_videoProcessor);
}

#ifndef NEB_BUILD_STORE
bool CapabilityManager::SetupDX9(IDirect3DDevice9* device) {
    if (!device) return false;
    Guard guard(m_lock);
    if (m_dx9Service) ReleaseDX9Objects();
    if (!CreateDX9VideoService(device, m_width, m_height, &m_dxva2, m_dx9Service, m_dx9Surface)) return false;
    // If this step fails, the service and surface stay held until the next release, but without a
    // processor QueryDriverFeatures does not choose the Direct3D 9 transport.
    return SUCCEEDED(CreateExtensionProcessor(m_dx9Service, D3DFMT_UNKNOWN, m_dx9Processor));
}
#endif  // NEB_BUILD_STORE

// Tries the device out on a temporary resources object, which is dropped on return, so the check
// leaves nothing behind in this class.
bool CapabilityManager::IsDeviceUsable(IUnknown* device) {
    if (!device) return false;
    neb::NEBRefPtr<neb::NEBResourcesImpl> resources(new neb::NEBResourcesImpl());
#ifdef NEB_BUILD_STORE
    // A constant null lets the code below serve both editions unchanged.
    IDirect3DDevice9* const dx9 = nullptr;
#else
    ATL::CComPtr<IDirect3DDevice9> dx9;
    device->QueryInterface(IID_PPV_ARGS(&dx9));
#endif
    ATL::CComPtr<ID3D11Device> dx11;
    device->QueryInterface(IID_PPV_ARGS(&dx11));
    if (!dx9 && !dx11) return false;
    if (resources->InitRuntimes(nullptr, nullptr, dx9, dx11) != neb::NEB_OK) return false;
    // The context is not used afterwards; what matters is that one can be obtained for this
    // device.
    cl_context context = nullptr;
    if (resources->GetOpenCL(&context) != neb::NEB_OK) return false;
    // The table's flag is set by every load; the functions themselves say whether they were found.
    const neb::NEBOpenCLImageFunctions* functions = resources->GetImageFunctions();
    return functions && functions->enabled && functions->clConvertImageZRV && functions->clCreateBufferFromImageZRV;
}

bool CapabilityManager::SetParameters(uint32_t width, uint32_t height, bool interlaced, uint32_t modeBits) {
    Guard guard(m_lock);
    m_width = width;
    m_height = height;
    m_interlaced = interlaced;
    m_modeBits = modeBits;
    return true;
}

// Neither the sizing nor the fetch answer is trusted: the output size is cleared before each
// call, an answer above kMaxAnswerBytes counts as a failed call and leaves the list empty, and
// a fetch keeps no more entries than its capacity held.
template <class Entry>
uint32_t CapabilityManager::FetchList(QueryObject& transport, KvdRequest& request, KvdCapsQuery& query,
                                      std::vector<Entry>& list) {
    // One driver call. The request points at the query record, so changing the record's output
    // fields here is enough to redirect the next call.
    auto exchange = [&](uint32_t capacity, void* output, uint32_t* bytes) {
        query.outputCapacity = capacity;
        query.outputSize = 0;
        query.output = output;
        uint32_t result = transport.Query(&request);
        *bytes = query.outputSize;
        if (*bytes > kMaxAnswerBytes) {
            *bytes = 0;
            result = 1;
        }
        return result;
    };
    uint32_t bytes = 0;
    // The sizing call passes on the previous function's array: the capacity of 0 says so.
    exchange(0, query.output, &bytes);
    // Only whole entries are made room for: if an entry took 8 bytes, a reported 20 would give 2
    // entries and a capacity of 16. The previous answers are gone from this point, whatever the
    // fetch returns.
    list.assign(bytes / sizeof(Entry), Entry{});
    const uint32_t capacity = uint32_t(list.size() * sizeof(Entry));
    const uint32_t result = exchange(capacity, list.empty() ? nullptr : list.data(), &bytes);
    // The fetch may report another size than the sizing call did. With that capacity of 16, a
    // reported 24 keeps 2 entries and a reported 8 keeps 1.
    list.resize(std::min(bytes, capacity) / sizeof(Entry));
    return result;
}

uint32_t CapabilityManager::QueryDriverFeatures() {
    Guard guard(m_lock);
    std::unique_ptr<QueryObject> transport;
    if (m_videoContext && m_videoProcessor) {
        transport.reset(new QueryObjectDX11(m_videoContext, m_videoProcessor));
#ifndef NEB_BUILD_STORE
    } else if (m_dx9Processor && m_dx9Surface) {
        transport.reset(new QueryObjectDX9(m_dx9Processor, m_dx9Surface));
#endif
    } else {
        // Leaves before any list is touched, so the previous answers survive.
        return 0;
    }

    KvdCapsQuery query{};
    query.modeBits = m_modeBits;
    query.width = m_width;
    query.height = m_height;
    query.interlaced = m_interlaced ? 1 : 0;
    KvdRequest request{};
    request.size = sizeof(KvdRequest);
    request.version = kKvdRequestVersion;
    request.fixed = kKvdFixedWord;
    request.inputSize = sizeof(KvdCapsQuery);
    // The request keeps a bare pointer to this local record, which therefore has to stay in place
    // until the loop is done.
    request.input = &query;

    uint32_t result = 0;
    // Functions 1 to 4 fill m_features[0] to m_features[3]. The last one has a different entry
    // type and so a list of its own.
    for (uint32_t function = kKvdFirstQueryFunction; function <= kKvdLastQueryFunction; ++function) {
        request.function = function;
        // Overwritten on every turn, so only the last function's fetch decides the return value.
        result = function < kKvdLastQueryFunction
                     ? FetchList(*transport, request, query, m_features[function - 1])
                     : FetchList(*transport, request, query, m_featureValues);
    }
    return result;
}

bool CapabilityManager::HasFeature(uint32_t list, uint32_t featureId, uint32_t value) {
    if (list < 1 || list > 4) return false;
    Guard guard(m_lock);
    // The search goes on past an entry whose bits do not match, so a feature listed more than once
    // is supported if any of its entries fits. For mask 6, a value of 4 matches and a value of 1
    // does not.
    for (const KvdFeature& feature : m_features[list - 1]) {
        if (feature.featureId == featureId && (feature.value & value) != 0) return true;
    }
    return false;
}

// Release also nulls the pointers, which is how the set-up and the query see that nothing is held;
// a second call does no harm.
void CapabilityManager::ReleaseDX11Objects() {
    Guard guard(m_lock);
    m_videoProcessor.Release();
    m_videoContext.Release();
}

#ifndef NEB_BUILD_STORE
void CapabilityManager::ReleaseDX9Objects() {
    Guard guard(m_lock);
    m_dx9Surface.Release();
    m_dx9Processor.Release();
    m_dx9Service.Release();
    // Comes last, so that the interfaces are released while the library they were obtained through
    // is still loaded.
    FreeDXVA2(&m_dxva2);
}
#endif  // NEB_BUILD_STORE

// The smart pointers take references of their own, so the transport keeps both objects alive for
// as long as it exists.
CapabilityManager::QueryObjectDX11::QueryObjectDX11(ID3D11VideoContext* videoContext,
                                                    ID3D11VideoProcessor* videoProcessor)
    : m_videoContext(videoContext), m_videoProcessor(videoProcessor) {}

uint32_t CapabilityManager::QueryObjectDX11::Query(KvdRequest* request) {
    if (!m_videoContext || !m_videoProcessor) return 1;
    // The record's own size field gives the length to send, so it has to be filled in before the
    // call. Any failure code is reduced to 1.
    return SUCCEEDED(SendDX11ExtensionRecord(m_videoContext, m_videoProcessor, request->size, request)) ? 0 : 1;
}

#ifndef NEB_BUILD_STORE
CapabilityManager::QueryObjectDX9::QueryObjectDX9(IDirectXVideoProcessor* processor, IDirect3DSurface9* surface)
    : m_processor(processor), m_surface(surface) {}

uint32_t CapabilityManager::QueryObjectDX9::Query(KvdRequest* request) {
    if (!m_processor || !m_surface) return 1;
    return SUCCEEDED(BlitExtensionRecord(m_processor, m_surface, request)) ? 0 : 1;
}
#endif  // NEB_BUILD_STORE
