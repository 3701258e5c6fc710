// The Store edition's capability manager, made directly, against the Direct3D and display-driver
// stand-ins: its own device on the default adapter, the vendor check, the format conversion and
// the answers by setting name.
#include "nebcapabilitymanager.h"

#include "kvd_test_driver.h"
#include "winrt_test_helpers.h"

using ATL::CComPtr;
using winrt_test::String;

namespace {

// Makes the manager without activation, on top of the driver and device set-up of the base. As
// with any ATL object from CreateInstance, the count starts at zero and the smart pointer takes
// the first reference; the raw pointer is valid only as long as that one.
struct StoreCapabilityManager : KvdStandIns {
    StoreCapabilityManager() {
        EXPECT_EQ(S_OK, ATL::CComObject<NEBCapabilityManager>::CreateInstance(&object));
        capabilities = object;
    }

    // The temporary string lives until the call has returned, which is as long as QueryCapability
    // may use it.
    HRESULT Query(uint32_t kind, const wchar_t* name) { return capabilities->QueryCapability(kind, String(name).get()); }

    ATL::CComObject<NEBCapabilityManager>* object = nullptr;
    CComPtr<INEBCapabilityManager> capabilities;
};

TEST_F(StoreCapabilityManager, NamesItsRuntimeClass) {
    HSTRING name = nullptr;
    ASSERT_EQ(S_OK, capabilities->GetRuntimeClassName(&name));
    EXPECT_STREQ(WindowsGetStringRawBuffer(name, nullptr), L"velotxLib.NEBCapabilityManager");
    // The raw buffer belongs to the string, so it is deleted only after the comparison.
    WindowsDeleteString(name);
    CComPtr<IAgileObject> agile;
    EXPECT_EQ(S_OK, capabilities.QueryInterface(&agile));
}

TEST_F(StoreCapabilityManager, AnswersByExactSettingNameFromTheListOfTheKind) {
    // List 1 (kinds 0, 7): denoise; list 2 (kind 1): demo mode; list 3 (kind 2): mosquito noise.
    SetFeatures(1, {{2, 2}});
    SetFeatures(2, {{17, 2}});
    SetFeatures(3, {{18, 1}});
    // The lists are filled before Init, the call that asks the driver.
    ASSERT_EQ(S_OK, capabilities->Init(1920, 1080, 1, 2));
    struct Case {
        uint32_t kind;
        const wchar_t* name;
        HRESULT expected;
    };
    // The same name changes its answer with the kind: de-noise is feature 2 and stands only in
    // list 1, so kinds 0 and 7 find it, while kind 1 searches list 2, which holds only feature 17.
    const Case cases[] = {
        {0, L"NEB VQ De-noise", S_OK},
        {7, L"NEB VQ De-noise", S_OK},  // any other kind: the first list
        {1, L"NEB VQ De-noise", S_FALSE},
        {1, L"NEB VQ Demo mode", S_OK},
        {0, L"NEB VQ Demo mode", S_FALSE},
        {2, L"NEB VQ Mosquito Noise", S_OK},
        {0, L"NEB VQ Brightness", S_OK},  // always there, whatever the driver said
        {2, L"NEB VQ Tint", S_OK},
        {0, L"neb vq de-noise", S_FALSE},  // letter case counts
        {0, L"NEB VQ Output Format", S_FALSE},  // not in the table: feature 0 with value 0
        {0, L"", S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(c.expected, Query(c.kind, c.name));
    }
    EXPECT_EQ(S_FALSE, capabilities->QueryCapability(0, nullptr)) << "a null name";
    HSTRING withZero = nullptr;
    // 15 characters of the name, the zero and the "x" make 17. A comparison that stopped at the
    // zero would see a known name and answer S_OK, so the whole length has to count.
    ASSERT_EQ(S_OK, WindowsCreateString(L"NEB VQ De-noise\0x", 17, &withZero));
    EXPECT_EQ(S_FALSE, capabilities->QueryCapability(0, withZero)) << "a name with a zero inside";
    WindowsDeleteString(withZero);
}

TEST_F(StoreCapabilityManager, InitSendsTheConvertedFormat) {
    // Indexed by format: 2 to 5 give one bit each, 1 shifted left by format - 2, so format 4 gives
    // 1 << 2 = 4. Formats 0, 1 and 6 lie outside that range and give 0.
    const uint32_t expectedBits[] = {0, 0, 1, 2, 4, 8, 0};
    for (uint32_t format = 0; format <= 6; ++format) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        // Drops the calls of the previous round, so the ten counted below belong to this Init
        // alone.
        compat_driver_clear_calls();
        // The interlaced flag follows the parity of the format, so both of its values are seen on
        // their way to the driver.
        ASSERT_EQ(S_OK, capabilities->Init(640, 480, format % 2, format));
        const auto calls = compat_driver_calls();
        ASSERT_EQ(10u, calls.size());
        EXPECT_EQ(COMPAT_DRIVER_D3D11, calls.back().transport);
        EXPECT_EQ(expectedBits[format], calls.back().mode);
        EXPECT_EQ(640u, calls.back().width);
        EXPECT_EQ(format % 2, calls.back().interlaced);
    }
}

TEST_F(StoreCapabilityManager, FailsWithoutADeviceOrOnAnotherVendorsAdapter) {
    SetFeatures(1, {{2, 2}});
    // A first Init that succeeds shows that the set-up is sound, so the failures below come from
    // what each case prepares.
    ASSERT_EQ(S_OK, capabilities->Init(64, 64, 0, 0));
    struct Case {
        const char* what;
        void (*prepare)();
    };
    const Case cases[] = {
        {"no device", [] { compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, COMPAT_D3D_ALWAYS); }},
        {"another vendor", [] { UseAnotherVendorsAdapter(); }},
        {"the driver's last answer failed", [] { compat_driver_fail(5, E_FAIL, 0, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both resets come before the case is prepared. Otherwise the missing device of the first
        // case would still be in force and hide the vendor check of the second.
        compat_d3d_reset();
        compat_driver_reset();
        c.prepare();
        compat_driver_clear_calls();
        EXPECT_EQ(E_FAIL, capabilities->Init(64, 64, 0, 0));
        // Contrast does not depend on what the driver reports, so it is answered even after a
        // failed Init.
        EXPECT_EQ(S_OK, Query(0, L"NEB VQ Contrast")) << "the picture controls still answer";
    }
}

}  // namespace
