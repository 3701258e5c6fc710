// The resources context's Direct3D side: adapters, the preferred adapter, creating and adopting
// devices, the locks and bad input.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "framework/bufferimpl.h"
#include "framework/picturebuffer.h"
#include "resources_test_fixture.h"

using namespace neb;
using restest::Adapter;

namespace {

// The tests set up a list of adapters, let chosen Direct3D calls fail, and then check three
// things: the returned code, the log of device creations, and the reference counts. The counts
// carry much of the proof. The helpers leave one reference with the test, so a final Release()
// that returns 0 shows that the context gave back what it took.
class ResourcesDirect3DTest : public restest::ResourcesTest {
protected:
    // A Direct3D 11 device made by the host on the adapter at `index` of the list.
    static ID3D11Device* HostDX11(UINT index) {
        IDXGIFactory* factory = nullptr;
        IDXGIAdapter* adapter = nullptr;
        ID3D11Device* device = nullptr;
        // The calls are chained so that the adapter is asked for only when the factory exists. An
        // index past the list leaves both the adapter and the device null.
        if (SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) &&
            SUCCEEDED(factory->EnumAdapters(index, &adapter))) {
            // Direct3D 11 accepts an explicit adapter only together with D3D_DRIVER_TYPE_UNKNOWN.
            D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                              nullptr, nullptr);
        }
        // Released on success and on failure alike; the caller owns only the device.
        if (adapter) adapter->Release();
        if (factory) factory->Release();
        return device;
    }

    // A Direct3D 9 device made by the host on adapter `ordinal`.
    static IDirect3DDevice9* HostDX9(UINT ordinal) {
        // Returns null when the Direct3D object cannot be made; otherwise the caller owns the one
        // reference to the device.
        IDirect3D9Ex* d3d = nullptr;
        if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d))) return nullptr;
        D3DPRESENT_PARAMETERS parameters{};
        parameters.BackBufferWidth = parameters.BackBufferHeight = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_COPY;
        parameters.Windowed = TRUE;
        IDirect3DDevice9Ex* device = nullptr;
        d3d->CreateDeviceEx(ordinal, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                            nullptr, &device);
        d3d->Release();
        return device;
    }

    // Gives an empty record when no device was made, so a comparison then fails and nothing is
    // read past the end.
    static compat_d3d_device_creation LastCreation() {
        const auto log = compat_d3d_device_creations();
        return log.empty() ? compat_d3d_device_creation{} : log.back();
    }
};

// ---- adapters -----------------------------------------------------------------------------------

TEST_F(ResourcesDirect3DTest, DeviceCountAndNamesFollowTheAdapterList) {
    SetAdapters({Adapter(L"Alpha GPU", 1), Adapter(L"Twin Card", 2), Adapter(L"Twin Card", 3)});
    // Starts at -1 so that a call that writes nothing is noticed.
    int32_t count = -1;
    ASSERT_EQ(resources_->GetDeviceCount(&count), NEB_OK);
    EXPECT_EQ(count, 3);

    const struct {
        int32_t index;
        bool withBuffer;
        int32_t length;
        const wchar_t* written;  // null: nothing written
    } rows[] = {
        {0, false, 0, nullptr},          // a null buffer asks for the size
        {0, true, 0, nullptr},           // length 0 writes nothing
        {0, true, 5, L"Alph"},           // four characters and a terminator
        {0, true, 10, L"Alpha GPU"},     // exactly the size
        {0, true, 64, L"Alpha GPU"},
        {1, true, 64, L"Twin Card"},
        {2, true, 64, L"Twin Card"},
        {2, true, 1, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "index " << row.index << " length " << row.length);
        // Filled with a marker and larger than the longest length in the table, so that writes
        // past the given length show.
        std::vector<wchar_t> buffer(80, L'#');
        int32_t length = row.length;
        ASSERT_EQ(resources_->GetDeviceName(row.index, row.withBuffer ? buffer.data() : nullptr, &length), NEB_OK);
        // The length comes back as the full size with its terminator, however much was written.
        // Both names have nine characters, so 10 holds for each row.
        EXPECT_EQ(length, 10);
        if (row.written) {
            EXPECT_EQ(std::wstring(buffer.data()), row.written);
            // Nothing at or after the given length is touched.
            for (size_t i = row.length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], L'#') << i;
        } else {
            EXPECT_EQ(buffer[0], L'#');
        }
    }
}

TEST_F(ResourcesDirect3DTest, GetDeviceNameRefusesIndexesAndLengthsOutsideTheList) {
    SetAdapters({Adapter(L"Only", 1)});
    const struct {
        int32_t index;
        // One adapter is in the list, so index 1 is the first invalid one. The smallest integers
        // catch a check that goes wrong on negative or extreme values.
        int32_t length;
        const wchar_t* message;
    } rows[] = {
        {1, 16, L"NEBResourcesImpl::GetDeviceName: deviceIndex is outside of array bounds"},
        {-1, 16, L"NEBResourcesImpl::GetDeviceName: deviceIndex is outside of array bounds"},
        {INT32_MIN, 16, L"NEBResourcesImpl::GetDeviceName: deviceIndex is outside of array bounds"},
        {0, -1, L"NEBResourcesImpl::GetDeviceName: length is negative"},
        {0, INT32_MIN, L"NEBResourcesImpl::GetDeviceName: length is negative"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "index " << row.index << " length " << row.length);
        std::vector<wchar_t> buffer(20, L'#');
        int32_t length = row.length;
        // The buffer handed in starts two characters into the vector, so a write just before it
        // would destroy a marker as well.
        EXPECT_EQ(resources_->GetDeviceName(row.index, buffer.data() + 2, &length), NEB_INVALID_PARAM);
        // On refusal the length keeps its value; it is not turned into the needed size.
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), L'#'), 20);
        EXPECT_TRUE(Traced(row.message));
    }
    EXPECT_EQ(resources_->GetDeviceName(0, nullptr, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(resources_->GetDeviceCount(nullptr), NEB_INVALID_PARAM);
}

TEST_F(ResourcesDirect3DTest, AdapterListFailuresAreTracedAndKeepWhatWasRead) {
    SetAdapters({Adapter(L"First", 1), Adapter(L"Second", 2)});
    compat_d3d_fail(COMPAT_D3D_CREATE_DXGI_FACTORY, E_FAIL);
    int32_t count = -1;
    EXPECT_EQ(resources_->GetDeviceCount(&count), NEB_FAIL);
    // The count is set to 0 even though the call fails, so a caller that ignores the error sees an
    // empty list.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Traced(L"GatherDeviceNames(): CreateDXGIFactory failed"));
    EXPECT_TRUE(Traced(L"GatherDeviceNames Failed"));

    // The second description cannot be read: the first one stays, and the list is not read again.
    compat_d3d_fail(COMPAT_D3D_DXGI_ADAPTER_GET_DESC, E_FAIL, 1);
    int32_t length = 0;
    // The list was left empty by the first failure, so this call reads it again and meets the new
    // one.
    EXPECT_EQ(resources_->GetDeviceName(0, nullptr, &length), NEB_FAIL);
    EXPECT_TRUE(Traced(L"GatherDeviceNames(): IDXGIAdapter::GetDesc failed"));
    EXPECT_TRUE(Traced(L"GatherCLDeviceNames Failed"));
    ASSERT_EQ(resources_->GetDeviceCount(&count), NEB_OK);
    // One adapter was read before the failure, and this call succeeds with it. An error in reading
    // the list is therefore reported once, while a shorter list stays.
    EXPECT_EQ(count, 1);
}

// ---- the preferred adapter ------------------------------------------------------------------------

TEST_F(ResourcesDirect3DTest, PreferredIndexTellsIdenticalAdaptersApart) {
    SetAdapters({Adapter(L"Twin Card", 1), Adapter(L"Other", 2), Adapter(L"Twin Card", 3)});
    // The index counts only adapters of the same name: "Twin Card" with index 1 is the third entry
    // of the list, at position 2, because "Other" in between is not counted.
    const struct {
        const wchar_t* name;
        int32_t index;
        int listIndex;
    } rows[] = {{L"Twin Card", 0, 0}, {L"Twin Card", 1, 2}, {L"Other", 0, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "index " << row.index);
        // Each row changes the pair, which releases the device of the row before it and makes
        // GetDX11() create a new one.
        ASSERT_EQ(resources_->SetPreferredDevice(row.name, row.index), NEB_OK);
        compat_d3d_clear_device_creations();
        ID3D11Device* device = nullptr;
        ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
        device->Release();
        const compat_d3d_device_creation created = LastCreation();
        EXPECT_EQ(created.adapter, row.listIndex);
        // This driver type goes with an explicit adapter, so it shows that the preferred adapter
        // was really passed on.
        EXPECT_EQ(created.driver_type, static_cast<UINT>(D3D_DRIVER_TYPE_UNKNOWN));
        EXPECT_EQ(compat_d3d_device_creations().size(), 1u);
    }
}

TEST_F(ResourcesDirect3DTest, UnknownPreferredAdapterFallsBackToTheDefaultAdapter) {
    SetAdapters({Adapter(L"Real", 1), Adapter(L"Also Real", 2)});
    ASSERT_EQ(resources_->SetPreferredDevice(L"Missing", 3), NEB_OK);
    ID3D11Device* device = nullptr;
    ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
    device->Release();
    // The failed lookup is traced once and does not stop the creation.
    EXPECT_EQ(CountTraced(L"NEBResourcesImpl::GetPreferredAdapter: m_PreferredDeviceName [Missing][3] is not found"), 1);
    const compat_d3d_device_creation created = LastCreation();
    EXPECT_EQ(created.adapter, 0);
    // The hardware type, and not the unknown one, shows that no adapter was passed and Direct3D
    // chose its default.
    EXPECT_EQ(created.driver_type, static_cast<UINT>(D3D_DRIVER_TYPE_HARDWARE));
}

TEST_F(ResourcesDirect3DTest, PreferredAdapterNeedsAName) {
    // A non-null start value proves that the out pointer is cleared on failure.
    IDXGIAdapter* adapter = reinterpret_cast<IDXGIAdapter*>(1);
    EXPECT_EQ(resources_->GetPreferredAdapter(&adapter), NEB_WRONG_STATE);
    EXPECT_EQ(adapter, nullptr);
    EXPECT_TRUE(Traced(L"NEBResourcesImpl::GetPreferredAdapter: m_PreferredDeviceName is empty"));
    EXPECT_EQ(resources_->GetPreferredAdapter(nullptr), NEB_INVALID_PARAM);
}

TEST_F(ResourcesDirect3DTest, ChangingThePreferredAdapterReleasesTheDevices) {
    ID3D11Device* device = nullptr;
    ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
    // The pair the context starts with changes nothing.
    ASSERT_EQ(resources_->SetPreferredDevice(L"", 0), NEB_OK);
    EXPECT_TRUE(resources_->IsDX11Initialized());
    // One reference is the test's and one the context's.
    EXPECT_EQ(RefCount(device), 2u);

    ASSERT_EQ(resources_->SetPreferredDevice(L"Compat Display Adapter", 0), NEB_OK);
    EXPECT_FALSE(resources_->IsDX11Initialized());
    // Only the test's reference is left, so a caller that still holds a device keeps it alive
    // through the change.
    EXPECT_EQ(RefCount(device), 1u);
    ASSERT_EQ(resources_->SetPreferredDevice(L"Compat Display Adapter", 0), NEB_OK);
    device->Release();

    // A null description is refused and keeps the pair.
    ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
    EXPECT_EQ(resources_->SetPreferredDevice(nullptr, 0), NEB_INVALID_PARAM);
    EXPECT_TRUE(resources_->IsDX11Initialized());
    // The adapter chosen before the refused call can still be found.
    EXPECT_EQ(PreferredLuid(), 0x1000u);
    device->Release();
}

// ---- adopting the host's devices ----------------------------------------------------------------

TEST_F(ResourcesDirect3DTest, AdoptedDevicesOnTheSecondOfTwinAdaptersSetThatAdapter) {
    // The names are equal and only the second number, the adapter's LUID, tells the two apart.
    SetAdapters({Adapter(L"Twin Card", 0x11), Adapter(L"Twin Card", 0x22)});
    {
        SCOPED_TRACE("Direct3D 11");
        ID3D11Device* device = HostDX11(1);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, nullptr, device), NEB_OK);
        // The host's device sits on the second twin, so the match has to go by LUID; a match by
        // name would stop at 0x11.
        EXPECT_EQ(PreferredLuid(), 0x22u);
        EXPECT_TRUE(resources_->IsDX11Initialized());
        EXPECT_EQ(RefCount(device), 2u);
        // The same pair again keeps the adopted device.
        ASSERT_EQ(resources_->SetPreferredDevice(L"Twin Card", 1), NEB_OK);
        EXPECT_TRUE(resources_->IsDX11Initialized());
        // The context goes first, so that the host's release below is the last one.
        resources_ = nullptr;
        EXPECT_EQ(device->Release(), 0u);
    }
    {
        SCOPED_TRACE("Direct3D 9");
        // The first block destroyed the context, so this block needs a new one.
        resources_ = new NEBResourcesImpl();
        IDirect3DDevice9* device = HostDX9(1);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, device, nullptr), NEB_OK);
        EXPECT_EQ(PreferredLuid(), 0x22u);
        EXPECT_TRUE(resources_->IsDX9Initialized());
        resources_ = nullptr;
        EXPECT_EQ(device->Release(), 0u);
    }
}

TEST_F(ResourcesDirect3DTest, AdoptingBothDevicesTakesTheAdapterOfTheDirect3D9Device) {
    SetAdapters({Adapter(L"A", 0x11), Adapter(L"B", 0x22)});
    // The devices are put on different adapters on purpose, so that the result shows which of the
    // two decides.
    IDirect3DDevice9* dx9 = HostDX9(1);
    ID3D11Device* dx11 = HostDX11(0);
    ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, dx9, dx11), NEB_OK);
    EXPECT_EQ(PreferredLuid(), 0x22u);
    // Adopting the held devices again keeps them alive.
    ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, dx9, dx11), NEB_OK);
    // Two each, as after one adoption: the second call neither added a reference nor lost one.
    EXPECT_EQ(RefCount(dx9), 2u);
    EXPECT_EQ(RefCount(dx11), 2u);
    resources_ = nullptr;
    EXPECT_EQ(dx9->Release(), 0u);
    EXPECT_EQ(dx11->Release(), 0u);
}

TEST_F(ResourcesDirect3DTest, AdoptionFailuresKeepTheDevice) {
    // Each row lets one call on the way from a device to its adapter fail. The last row is the
    // exception: a Direct3D 11 device that does not give its DXGI interface is adopted with NEB_OK
    // and without a message.
    const struct {
        compat_d3d_call call;
        bool dx9;
        NEB_ERROR result;
        const wchar_t* message;  // null: none
    } rows[] = {
        {COMPAT_D3D9_GET_CREATION_PARAMETERS, true, NEB_FAIL, L"m_dx9Device->GetCreationParameters failed"},
        {COMPAT_D3D9_CREATE, true, NEB_FAIL, L"Direct3DCreate9Ex() failed"},
        {COMPAT_D3D_DXGI_DEVICE_GET_ADAPTER, false, NEB_FAIL, L"InitRuntimes(): pDXGIDevice->GetAdapter failed"},
        {COMPAT_D3D_DXGI_ADAPTER_GET_DESC, false, NEB_FAIL, L"InitRuntimes(): IDXGIAdapter::GetDesc failed"},
        {COMPAT_D3D_DXGI_ADAPTER_GET_PARENT, false, NEB_FAIL, L"InitRuntimes(): pDeviceAdapter->GetParent failed"},
        {COMPAT_D3D11_QUERY_DXGI_DEVICE, false, NEB_OK, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "call " << row.call);
        IDirect3DDevice9* dx9 = row.dx9 ? HostDX9(0) : nullptr;
        ID3D11Device* dx11 = row.dx9 ? nullptr : HostDX11(0);
        NEBRefPtr<NEBResourcesImpl> resources(new NEBResourcesImpl());
        // Armed only after the host's device exists; otherwise the failure could strike the helper
        // and not the adoption.
        compat_d3d_fail(row.call, E_FAIL);
        EXPECT_EQ(resources->InitRuntimes(nullptr, nullptr, dx9, dx11), row.result);
        // A failure that was not used up must not reach the next row's helpers.
        compat_d3d_clear_failures();
        if (row.message) {
            EXPECT_TRUE(Traced(row.message));
        }
        // The device stays held even when the result is an error, so a caller cannot take NEB_FAIL
        // to mean that nothing was adopted.
        EXPECT_EQ(resources->IsDX9Initialized(), row.dx9);
        EXPECT_EQ(resources->IsDX11Initialized(), !row.dx9);
        resources = nullptr;
        if (dx9) {
            EXPECT_EQ(dx9->Release(), 0u);
        }
        if (dx11) {
            EXPECT_EQ(dx11->Release(), 0u);
        }
    }
}

// ---- creating devices ---------------------------------------------------------------------------

TEST_F(ResourcesDirect3DTest, GetDX11MakesOneProtectedDeviceAndHandsOutAReferencePerCall) {
    ID3D11Device* first = nullptr;
    ID3D11Device* second = nullptr;
    ASSERT_EQ(resources_->GetDX11(&first), NEB_OK);
    ASSERT_EQ(resources_->GetDX11(&second), NEB_OK);
    EXPECT_EQ(first, second);
    // Two references were handed out and the context holds the third.
    EXPECT_EQ(RefCount(first), 3u);
    EXPECT_EQ(compat_d3d_device_creations().size(), 1u);
    // The device may be used from several threads, so Direct3D's own protection has to be switched
    // on.
    EXPECT_TRUE(compat_d3d11_multithread_protected(first));
    // A single creation traces both lines, so the two messages do not stand for two devices.
    EXPECT_TRUE(Traced(L"InitDX11() created HW DX11.1 device"));
    EXPECT_TRUE(Traced(L"InitDX11() created HW DX11 device"));

    ID3D11Device* other = HostDX11(0);
    EXPECT_EQ(resources_->SetDX11(other), NEB_ALREADY_INITIALIZED);
    // A refused device gains no reference, so the host still has to release only its own.
    EXPECT_EQ(RefCount(other), 1u);
    ID3D11Device* third = nullptr;
    ASSERT_EQ(resources_->GetDX11(&third), NEB_OK);
    EXPECT_EQ(third, first);
    for (ID3D11Device* d : {first, second, third, other}) d->Release();
}

TEST_F(ResourcesDirect3DTest, EachFailedDirect3D11AttemptIsTracedAndTheNextOneTried) {
    const std::wstring hw11_1 = L"InitDX11() failed to create HW DX11.1 device ";
    const std::wstring hw11 = L"InitDX11() failed to create HW DX11 device ";
    const std::wstring sw11_1 = L"InitDX11() failed to create SW DX11.1 device ";
    const std::wstring sw11 = L"InitDX11() failed to create SW DX11 device ";
    // The number of failures decides which attempt succeeds. After 1, the second attempt makes the
    // device and the first leaves no line; after 2, the third does. After 3 and 4 a software
    // device is made, and that success is not traced.
    const struct {
        UINT failures;
        std::vector<std::wstring> lines;
        D3D_DRIVER_TYPE madeBy;
    } rows[] = {
        {1, {L"InitDX11() created HW DX11.1 device", L"InitDX11() created HW DX11 device"}, D3D_DRIVER_TYPE_HARDWARE},
        {2, {hw11_1, L"InitDX11() created HW DX11 device"}, D3D_DRIVER_TYPE_HARDWARE},
        {3, {hw11_1, hw11}, D3D_DRIVER_TYPE_WARP},
        {4, {hw11_1, hw11, sw11_1}, D3D_DRIVER_TYPE_WARP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.failures << " failures");
        // The lines are compared as a whole list, so those of the row before have to go.
        trace_.traces.clear();
        compat_d3d_clear_device_creations();
        // Lets no call through first and then fails as many as the row says.
        compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, row.failures);
        NEBRefPtr<NEBResourcesImpl> resources(new NEBResourcesImpl());
        ID3D11Device* device = nullptr;
        ASSERT_EQ(resources->GetDX11(&device), NEB_OK);
        EXPECT_EQ(Messages(), row.lines);
        EXPECT_EQ(LastCreation().driver_type, static_cast<UINT>(row.madeBy));
        // The protection has to be there whichever attempt made the device, software ones
        // included.
        EXPECT_TRUE(compat_d3d11_multithread_protected(device));
        device->Release();
    }
}

TEST_F(ResourcesDirect3DTest, EveryDirect3D11AttemptFailingLeavesNoDevice) {
    compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, COMPAT_D3D_ALWAYS);
    ID3D11Device* device = nullptr;
    EXPECT_EQ(resources_->GetDX11(&device), NEB_NOT_INITIALIZED);
    EXPECT_EQ(static_cast<int>(NEB_NOT_INITIALIZED), 11);
    EXPECT_EQ(device, nullptr);
    // Five attempts fail but only four leave a line of their own; the fifth line is the summary.
    // The first attempt is silent.
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              L"InitDX11() failed to create HW DX11.1 device ",
                              L"InitDX11() failed to create HW DX11 device ",
                              L"InitDX11() failed to create SW DX11.1 device ",
                              L"InitDX11() failed to create SW DX11 device ",
                              L"InitDX11() failed to create DX11 device",
                          }));
    // Besides the trace, a total failure raises one assertion.
    EXPECT_EQ(asserts_.raised.size(), 1u);

    // Two hardware attempts with both levels, one with 11_0, then the software device twice.
    const std::vector<D3D_FEATURE_LEVEL> both = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    const std::vector<D3D_FEATURE_LEVEL> only11 = {D3D_FEATURE_LEVEL_11_0};
    const struct {
        int adapter;
        D3D_DRIVER_TYPE driverType;
        std::vector<D3D_FEATURE_LEVEL> levels;
    } expected[] = {{0, D3D_DRIVER_TYPE_HARDWARE, both},
                    {0, D3D_DRIVER_TYPE_HARDWARE, both},
                    {0, D3D_DRIVER_TYPE_HARDWARE, only11},
                    {-1, D3D_DRIVER_TYPE_WARP, both},
                    {-1, D3D_DRIVER_TYPE_WARP, only11}};
    const auto log = compat_d3d_device_creations();
    ASSERT_EQ(log.size(), 5u);
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "attempt " << i + 1);
        EXPECT_EQ(log[i].api, compat_d3d_device_creation::D3D11);
        EXPECT_EQ(log[i].adapter, expected[i].adapter);
        EXPECT_EQ(log[i].driver_type, static_cast<UINT>(expected[i].driverType));
        EXPECT_EQ(log[i].flags, 0u);
        EXPECT_EQ(log[i].feature_levels, expected[i].levels);
    }
    EXPECT_FALSE(resources_->IsDX11Initialized());
}

TEST_F(ResourcesDirect3DTest, GetDX9MakesAMultithreadedDeviceOnThePreferredAdapter) {
    // Both adapters have the same name, so the index 1 set below is what selects the second.
    SetAdapters({Adapter(L"Twin Card", 1), Adapter(L"Twin Card", 2, 0)});
    ASSERT_EQ(resources_->SetPreferredDevice(L"Twin Card", 1), NEB_OK);
    IDirect3DDevice9* first = nullptr;
    IDirect3DDevice9* second = nullptr;
    ASSERT_EQ(resources_->GetDX9(&first), NEB_OK);
    ASSERT_EQ(resources_->GetDX9(&second), NEB_OK);
    EXPECT_EQ(first, second);
    // Two references were handed out, and the context has its own.
    EXPECT_EQ(RefCount(first), 3u);
    const auto log = compat_d3d_device_creations();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].api, compat_d3d_device_creation::D3D9EX);
    EXPECT_EQ(log[0].adapter, 1);
    EXPECT_EQ(log[0].driver_type, static_cast<UINT>(D3DDEVTYPE_HAL));
    // The second adapter lacks hardware transform and lighting.
    EXPECT_EQ(log[0].flags, static_cast<UINT>(D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_NOWINDOWCHANGES |
                                              D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE));
    first->Release();
    second->Release();

    // A second context without a preference uses adapter 0, which has hardware transform and
    // lighting; the vertex processing flag follows the adapter.
    NEBRefPtr<NEBResourcesImpl> onDefault(new NEBResourcesImpl());
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(onDefault->GetDX9(&device), NEB_OK);
    EXPECT_EQ(LastCreation().adapter, 0);
    EXPECT_EQ(LastCreation().flags, static_cast<UINT>(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_NOWINDOWCHANGES |
                                                      D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE));
    device->Release();
}

TEST_F(ResourcesDirect3DTest, Direct3D9CreationFailuresLeaveNoDevice) {
    const struct {
        compat_d3d_call call;
        const wchar_t* message;
    } rows[] = {{COMPAT_D3D9_CREATE, L"Direct3DCreate9Ex() failed"},
                {COMPAT_D3D9_GET_DEVICE_CAPS, L"GetDeviceCaps() failed"},
                {COMPAT_D3D9_CREATE_DEVICE, L"CreateDeviceEx() failed"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "call " << row.call);
        // Failing without a limit rules out that a second try inside the call hides the failure.
        compat_d3d_fail(row.call, E_FAIL, 0, COMPAT_D3D_ALWAYS);
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(resources_->GetDX9(&device), NEB_NOT_INITIALIZED);
        EXPECT_EQ(device, nullptr);
        EXPECT_TRUE(Traced(row.message));
        EXPECT_FALSE(resources_->IsDX9Initialized());
        // Without this, the next row would stop at this row's step and trace the wrong message.
        compat_d3d_clear_failures();
    }
}

TEST_F(ResourcesDirect3DTest, SetDevicesOnlyIntoAnEmptyPlace) {
    IDirect3DDevice9* dx9 = HostDX9(0);
    ID3D11Device* dx11 = HostDX11(0);
    ASSERT_EQ(resources_->SetDX9(dx9), NEB_OK);
    ASSERT_EQ(resources_->SetDX11(dx11), NEB_OK);
    EXPECT_EQ(RefCount(dx9), 2u);
    EXPECT_EQ(RefCount(dx11), 2u);
    // Even the same device is refused once the place is taken. InitRuntimes() is the call that
    // accepts a device already held.
    EXPECT_EQ(resources_->SetDX9(dx9), NEB_ALREADY_INITIALIZED);
    EXPECT_EQ(resources_->SetDX11(dx11), NEB_ALREADY_INITIALIZED);
    // The refusals must not have changed the counts.
    EXPECT_EQ(RefCount(dx9), 2u);
    EXPECT_EQ(RefCount(dx11), 2u);
    // Null is refused, whether a device is held or not.
    EXPECT_EQ(resources_->SetDX9(nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(resources_->SetDX11(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(resources_->IsDX9Initialized());
    EXPECT_TRUE(resources_->IsDX11Initialized());
    NEBRefPtr<NEBResourcesImpl> empty(new NEBResourcesImpl());
    EXPECT_EQ(empty->SetDX9(nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(empty->SetDX11(nullptr), NEB_INVALID_PARAM);
    EXPECT_FALSE(empty->IsDX9Initialized());
    EXPECT_FALSE(empty->IsDX11Initialized());

    // Terminate gives both back.
    ASSERT_EQ(resources_->Terminate(), NEB_OK);
    EXPECT_FALSE(resources_->IsDX9Initialized());
    EXPECT_FALSE(resources_->IsDX11Initialized());
    // The host's reference is the last one, so Terminate did give back the context's.
    EXPECT_EQ(dx9->Release(), 0u);
    EXPECT_EQ(dx11->Release(), 0u);
}

TEST_F(ResourcesDirect3DTest, NullOutPointersAreRefusedWithoutCreatingAnything) {
    EXPECT_EQ(resources_->GetDX9(nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(resources_->GetDX11(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"GetDX9() - Invalid Param"));
    EXPECT_TRUE(Traced(L"GetDX11() - Invalid Param"));
    // The out pointer has to be checked before the device is made, or a bad call would leave a
    // device behind.
    EXPECT_TRUE(compat_d3d_device_creations().empty());
    EXPECT_FALSE(resources_->IsDX9Initialized());
    EXPECT_FALSE(resources_->IsDX11Initialized());
}

TEST_F(ResourcesDirect3DTest, LocksAreReentrantAndIndependent) {
    // The same thread takes each lock twice; a lock that is not reentrant would hang in the second
    // round.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resources_->LockDX9(), NEB_OK);
        EXPECT_EQ(resources_->LockDX11(), NEB_OK);
        EXPECT_EQ(resources_->LockOpenCL(), NEB_OK);
    }
    // Another thread can use the context while the device locks are held.
    std::thread other([this] {
        ID3D11Device* device = nullptr;
        // The first thread waits in join() while it holds the locks. If GetDX11() took one of
        // them, neither thread could go on.
        EXPECT_EQ(resources_->GetDX11(&device), NEB_OK);
        if (device) device->Release();
    });
    other.join();
    // As many unlocks as locks, in the reverse order within each round.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resources_->UnlockOpenCL(), NEB_OK);
        EXPECT_EQ(resources_->UnlockDX11(), NEB_OK);
        EXPECT_EQ(resources_->UnlockDX9(), NEB_OK);
    }
}

// ---- the buffer cache ---------------------------------------------------------------------------

TEST_F(ResourcesDirect3DTest, TerminateWithoutDevicesOnlyClearsTheBufferCache) {
    NEBRefPtr<NEBBufferCache> cache = resources_->GetBufferCache();
    ASSERT_TRUE(cache);
    // Each call has to give the same cache, or buffers would be returned to one and looked for in
    // another.
    EXPECT_EQ(static_cast<NEBBufferCache*>(resources_->GetBufferCache()), static_cast<NEBBufferCache*>(cache));
    NEBBuffer* buffer = nullptr;
    ASSERT_EQ(cache->AllocBuffer(NEBMT_HOST, 256, &buffer), NEB_OK);
    const NEBBufferTracer& tracer = NEBBufferTracer::Instance();
    // The tracer counts for the whole process, so only the change since this point says anything.
    const int64_t destroyed = tracer.m_iDestroyedCount;
    buffer->Release();  // idle in the cache
    EXPECT_EQ(tracer.m_iDestroyedCount, destroyed);
    ASSERT_EQ(resources_->Terminate(), NEB_OK);
    // The idle buffer was the only one in the cache, so clearing it destroys exactly one.
    EXPECT_EQ(tracer.m_iDestroyedCount, destroyed + 1);
    EXPECT_TRUE(compat_d3d_device_creations().empty());
    // With no device held, Terminate neither creates nor traces anything.
    EXPECT_TRUE(trace_.traces.empty());
}

TEST_F(ResourcesDirect3DTest, DestructionEmptiesTheCacheBeforeTheDevicesGo) {
    ID3D11Device* device = nullptr;
    ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
    NEBPictureBuffer* picture = nullptr;
    // A picture in Direct3D 11 memory is used because its texture belongs to the device, which
    // ties the life of the cache to the life of the device.
    ASSERT_EQ(resources_->GetBufferCache()->AllocPictureBuffer(NEBMT_SURFACEDX11, NEBPF_NV12, 64, 32, 0, 0, &picture),
              NEB_OK);
    const NEBBufferTracer& tracer = NEBBufferTracer::Instance();
    const int64_t destroyed = tracer.m_iDestroyedCount;
    picture->Release();  // idle in the cache, holding its texture
    EXPECT_EQ(tracer.m_iDestroyedCount, destroyed);
    // Drops the last reference to the context and so runs its destructor.
    resources_ = nullptr;
    EXPECT_EQ(tracer.m_iDestroyedCount, destroyed + 1);
    // Reaches 0 only if neither the context nor a cached texture still holds the device.
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ResourcesDirect3DTest, ProfilingSwitch) {
    // Profiling is off in a new context, so switching it off again changes nothing.
    EXPECT_FALSE(resources_->IsProfilingEnabled());
    resources_->EnableProfiling(false);
    EXPECT_FALSE(resources_->IsProfilingEnabled());
    resources_->EnableProfiling(true);
    EXPECT_TRUE(resources_->IsProfilingEnabled());
}

}  // namespace
