/*
 * Checks how DXGI factories, adapters and Direct3D 11 devices refer to each other, and what the
 * device log records. Every test first installs the same two adapters, then creates a factory and
 * takes adapters from it, since the configured list is what the factory enumerates. Devices are
 * created on an adapter or by driver type, and the adapter they report is compared with the list.
 * Interfaces are released by hand, and several checks depend on the exact count that Release
 * returns.
 */
#include <compat_d3d.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The two adapters share name, vendor and device number, so only the LUID and the highest feature
// level tell them apart. The tests rely on entry 1 stopping at 11_0.
const compat_d3d_adapter kTwins[] = {
    {L"Twin GPU", 0x1234, 7, {0x2000, 0}, D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3D_FEATURE_LEVEL_11_1},
    {L"Twin GPU", 0x1234, 7, {0x3000, 1}, D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3D_FEATURE_LEVEL_11_0},
};

TEST(Dxgi, FactoryListsTheConfiguredAdapters) {
    compat_d3d_set_adapters(kTwins, 2);
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    for (UINT i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        IDXGIAdapter* adapter = nullptr;
        ASSERT_EQ(factory->EnumAdapters(i, &adapter), S_OK);
        DXGI_ADAPTER_DESC desc;
        ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
        EXPECT_EQ(std::wstring(desc.Description), L"Twin GPU");
        EXPECT_EQ(desc.VendorId, 0x1234u);
        EXPECT_EQ(desc.AdapterLuid.LowPart, kTwins[i].luid.LowPart);
        EXPECT_EQ(desc.AdapterLuid.HighPart, kTwins[i].luid.HighPart);
        IDXGIFactory* parent = nullptr;
        ASSERT_EQ(adapter->GetParent(IID_PPV_ARGS(&parent)), S_OK);
        // The parent is the factory object itself. The query adds a reference, which has to be
        // dropped here for the factory's final count to reach 0.
        EXPECT_EQ(parent, factory);
        parent->Release();
        // The reference from EnumAdapters is the only one, so the adapter's count falls to 0 even
        // while the factory lives on.
        EXPECT_EQ(adapter->Release(), 0u);
    }
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the failed
    // call cleared it.
    IDXGIAdapter* past = reinterpret_cast<IDXGIAdapter*>(1);
    EXPECT_EQ(factory->EnumAdapters(2, &past), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(past, nullptr);
    EXPECT_EQ(factory->Release(), 0u);

    IUnknown* wrong = nullptr;
    // The class of object is right but the interface is not one a factory has, so the request is
    // refused.
    EXPECT_EQ(CreateDXGIFactory1(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
}

TEST(Dxgi, DeviceAnswersItsAdapterAndTheMultithreadSwitch) {
    compat_d3d_set_adapters(kTwins, 2);
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    IDXGIAdapter* second = nullptr;
    ASSERT_EQ(factory->EnumAdapters(1, &second), S_OK);
    ID3D11Device* device = nullptr;
    D3D_FEATURE_LEVEL reached{};
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // An explicit adapter has to go with D3D_DRIVER_TYPE_UNKNOWN. The levels are listed from high
    // to low: 11_1 is above what this adapter offers, so 11_0 is reached.
    ASSERT_EQ(D3D11CreateDevice(second, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &device,
                                &reached, nullptr),
              S_OK);
    EXPECT_EQ(reached, D3D_FEATURE_LEVEL_11_0) << "the second adapter stops at 11_0";

    IDXGIDevice* dxgi = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&dxgi)), S_OK);
    IDXGIAdapter* adapter = nullptr;
    ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
    EXPECT_EQ(adapter, second);
    DXGI_ADAPTER_DESC desc;
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.AdapterLuid.LowPart, 0x3000u);
    adapter->Release();
    dxgi->Release();

    ID3D10Multithread* multithread = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&multithread)), S_OK);
    EXPECT_FALSE(compat_d3d11_multithread_protected(device));
    // SetMultithreadProtected returns the previous state, so the first call answers FALSE although
    // it turns protection on.
    EXPECT_FALSE(multithread->SetMultithreadProtected(TRUE));
    EXPECT_TRUE(compat_d3d11_multithread_protected(device));
    multithread->Release();

    // Each count must end at 0, which holds only if the queries above gave back all their
    // references.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(Dxgi, DeviceCreationsAreLoggedWithAdapterDriverAndLevels) {
    compat_d3d_set_adapters(kTwins, 2);
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    IDXGIAdapter* second = nullptr;
    ASSERT_EQ(factory->EnumAdapters(1, &second), S_OK);
    const D3D_FEATURE_LEVEL l1[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // With 11_1 as the only choice there is nothing to fall back to, unlike the list above, which
    // also allows 11_0.
    const D3D_FEATURE_LEVEL l2[] = {D3D_FEATURE_LEVEL_11_1};

    // Hardware fails twice, then the software device comes up.
    compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, 2);
    ID3D11Device* device = nullptr;
    EXPECT_EQ(D3D11CreateDevice(second, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, l1, 2, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, l2, 1, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(D3D11CreateDevice(second, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, l2, 1, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              DXGI_ERROR_UNSUPPORTED)
        << "11_1 is beyond the second adapter";
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_DEBUG, l1, 2,
                                D3D11_SDK_VERSION, &device, nullptr, nullptr),
              S_OK);

    const auto log = compat_d3d_device_creations();
    ASSERT_EQ(log.size(), 4u);
    struct Row {
        int adapter;
        UINT driver;
        size_t levels;
        HRESULT result;
    } expected[] = {
        {1, D3D_DRIVER_TYPE_UNKNOWN, 2, E_FAIL},
        {0, D3D_DRIVER_TYPE_HARDWARE, 1, E_FAIL},
        {1, D3D_DRIVER_TYPE_UNKNOWN, 1, DXGI_ERROR_UNSUPPORTED},
        {-1, D3D_DRIVER_TYPE_WARP, 2, S_OK},
    };
    // The size check above is an ASSERT because this loop indexes the four expected rows by the
    // length of the log.
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].api, compat_d3d_device_creation::D3D11);
        EXPECT_EQ(log[i].adapter, expected[i].adapter);
        EXPECT_EQ(log[i].driver_type, expected[i].driver);
        EXPECT_EQ(log[i].feature_levels.size(), expected[i].levels);
        EXPECT_EQ(log[i].result, expected[i].result);
    }
    EXPECT_EQ(log[3].flags, UINT(D3D11_CREATE_DEVICE_DEBUG));
    EXPECT_EQ(log[3].reached, D3D_FEATURE_LEVEL_11_1);

    // A software device reports an adapter outside the list.
    IDXGIDevice* dxgi = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&dxgi)), S_OK);
    IDXGIAdapter* adapter = nullptr;
    ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
    DXGI_ADAPTER_DESC desc;
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    // Both configured adapters are called Twin GPU, so any other name shows that this adapter is
    // not one of them.
    EXPECT_NE(std::wstring(desc.Description), L"Twin GPU");
    adapter->Release();
    dxgi->Release();
    device->Release();
    second->Release();
    factory->Release();
}

}  // namespace
