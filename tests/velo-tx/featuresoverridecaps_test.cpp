// The driver feature overrides against the Direct3D, DXVA2 and display-driver stand-ins.
#include "featuresoverridecaps.h"

#include "kvd_test_driver.h"

using ATL::CComPtr;

namespace {

using Caps = FeaturesOverrideCaps;

struct FeaturesOverrideTest : KvdStandIns {
    Caps overrides;

    // What the overrides still hold is given back before the stand-ins start afresh, so that
    // their destruction leaves no calls behind for the next test.
    void TearDown() override {
        overrides.Reset();
        KvdStandIns::TearDown();
    }

    // The registrations the driver received, as (function, callback set) pairs: function 6 is
    // the list form, 0 the single form.
    static std::vector<std::pair<UINT32, bool>> Registrations() {
        // The pairs keep the order of the calls, so comparing whole vectors checks the sequence
        // too. A false second value marks an unregistration, which is sent with a null callback.
        std::vector<std::pair<UINT32, bool>> found;
        for (const compat_driver_call& c : compat_driver_calls()) found.emplace_back(c.function, c.callback != nullptr);
        return found;
    }
};

// The callback returns 0 when it has handled the list and 1 when it could not. It clears the
// values in place and leaves the feature ids as they are.
TEST(FeatureOverrideCallbacks, ListCallbackZeroesEveryValue) {
    int context = 0;
    KvdFeature entries[] = {{2, 3}, {19, 1}, {22, 6}};
    EXPECT_EQ(1u, Caps::FeatureListOverrideCallback(nullptr, 0, 0, entries, 3));
    EXPECT_EQ(3u, entries[0].value) << "a null context changes nothing";
    EXPECT_EQ(1u, Caps::FeatureListOverrideCallback(&context, 0, 0, nullptr, 3)) << "no array to write through";
    // A null array is fine when the count is 0, as there is nothing to write; with a count of 3 it
    // was refused above.
    EXPECT_EQ(0u, Caps::FeatureListOverrideCallback(&context, 0, 0, nullptr, 0));
    EXPECT_EQ(0u, Caps::FeatureListOverrideCallback(&context, 7, 7, entries, 3));
    const KvdFeature expected[] = {{2, 0}, {19, 0}, {22, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].featureId, entries[i].featureId);
        EXPECT_EQ(expected[i].value, entries[i].value);
    }
}

TEST(FeatureOverrideCallbacks, SingleCallbackAnswersZeroUnlessTheFlagsLowByteIsSet) {
    int context = 0;
    struct Case {
        void* context;
        uint32_t flag;
        uint32_t result;
    } cases[] = {{&context, 0, 0}, {&context, 0x100, 0}, {&context, 1, 42}, {&context, 0x180, 42}, {nullptr, 0, 42}};
    // Only the low byte of the flag decides. 0x100 has a low byte of 0 and gives 0, while 0x180
    // has 0x80 there and returns the 42 passed in. A null context also returns the 42, whatever
    // the flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << (c.context ? "" : ", null context"));
        EXPECT_EQ(c.result, Caps::FeatureOverrideCallback(c.context, 9, 42, 9, c.flag));
    }
}

TEST_F(FeaturesOverrideTest, Direct3D11RegistersTheListFormAndTheDriverCanCallIt) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    ASSERT_TRUE(overrides.SetupDX11(device));
    // A single entry: once the driver accepts the list form, the single form is not tried.
    EXPECT_EQ((std::vector<std::pair<UINT32, bool>>{{6, true}}), Registrations());
    const compat_driver_registrations r = compat_driver_registered();
    // The driver keeps the address of the overrides object as its context, so the object must stay
    // in place until Reset has unregistered it.
    EXPECT_EQ(&overrides, r.list_context);
    EXPECT_EQ(nullptr, r.feature_callback);

    KvdFeature entries[] = {{2, 3}, {19, 1}};
    uint32_t result = 1;
    ASSERT_TRUE(compat_driver_call_list_callback(entries, 2, &result));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(0u, entries[1].value);
    EXPECT_TRUE(Failures().empty());
}

TEST_F(FeaturesOverrideTest, ARefusedListFormLeadsToOneSingleFormRegistration) {
    compat_driver_refuse_list_form(true);
    for (bool direct3D9 : {false, true}) {
        SCOPED_TRACE(direct3D9 ? "Direct3D 9" : "Direct3D 11");
        compat_driver_clear_calls();
        if (direct3D9) {
            CComPtr<IDirect3DDevice9> device = NewD3D9Device();
            ASSERT_TRUE(overrides.SetupDX9(device));
        } else {
            CComPtr<ID3D11Device> device = NewD3D11Device();
            ASSERT_TRUE(overrides.SetupDX11(device));
        }
        const auto calls = compat_driver_calls();
        ASSERT_EQ(2u, calls.size());
        // The refusal looks different on each path. S_FALSE passes a SUCCEEDED test, so the
        // Direct3D 9 path must not take every success code for acceptance, or the fallback would
        // never run.
        EXPECT_EQ(direct3D9 ? S_FALSE : E_NOTIMPL, calls[0].result);
        EXPECT_EQ(0u, calls[1].function) << "the single form";
        EXPECT_EQ(S_OK, calls[1].result);
        uint32_t result = 0;
        ASSERT_TRUE(compat_driver_call_feature_callback(42, 0, &result));
        EXPECT_EQ(0u, result);
        // Drops this round's registration before the other API is tried; the calls this sends are
        // cleared at the top of the loop.
        overrides.Reset();
    }
}

// Reset unregisters both forms although only the list form was registered, so it first has to make
// the processor that the single form's blit needs.
TEST_F(FeaturesOverrideTest, ResetAfterDirect3D9UnregistersSingleThenList) {
    CComPtr<IDirect3DDevice9> device = NewD3D9Device();
    ASSERT_TRUE(overrides.SetupDX9(device));
    ASSERT_EQ(1u, Dxva2Calls(COMPAT_DXVA2_CREATE_VIDEO_PROCESSOR).size()) << "only the list form's processor";
    compat_driver_clear_calls();
    compat_dxva2_clear_log();

    overrides.Reset();
    EXPECT_EQ((std::vector<std::pair<UINT32, bool>>{{0, false}, {6, false}}), Registrations());
    const auto log = compat_dxva2_log();
    // One processor creation and two blits, one for each unregistration; the list form reuses the
    // processor it already had.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(COMPAT_DXVA2_CREATE_VIDEO_PROCESSOR, log[0].call) << "the single form's processor comes first";
    EXPECT_EQ(kNebFormatNV12, log[0].format);
    EXPECT_EQ(COMPAT_DXVA2_VIDEO_PROCESS_BLT, log[1].call);
    EXPECT_EQ(COMPAT_DXVA2_VIDEO_PROCESS_BLT, log[2].call);
    const compat_driver_registrations r = compat_driver_registered();
    EXPECT_EQ(nullptr, r.list_callback);
    EXPECT_EQ(0u, compat_dxva2_live_processors());

    overrides.Reset();
    // The call log was not cleared in between, so a total still at 2 shows that the second Reset
    // sent nothing.
    EXPECT_EQ(2u, compat_driver_calls().size()) << "nothing held, nothing sent";
}

// Each API is set up twice, before and after SetFrameSize, so entry 0 of each log shows the
// default size and entry 1 the new one.
TEST_F(FeaturesOverrideTest, SetUpsUse1280By720UntilTheFrameSizeIsSet) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IDirect3DDevice9> device9 = NewD3D9Device();
    ASSERT_TRUE(overrides.SetupDX11(device));
    ASSERT_TRUE(overrides.SetupDX9(device9));
    EXPECT_TRUE(overrides.SetFrameSize(320, 240));
    ASSERT_TRUE(overrides.SetupDX11(device));
    ASSERT_TRUE(overrides.SetupDX9(device9));

    const auto descs = compat_d3d11_enumerator_descs();
    ASSERT_EQ(2u, descs.size());
    // Input and output fields are checked in turn across the two entries, since both sides are
    // given the same frame size.
    EXPECT_EQ(1280u, descs[0].InputWidth);
    EXPECT_EQ(720u, descs[0].OutputHeight);
    EXPECT_EQ(320u, descs[1].OutputWidth);
    EXPECT_EQ(240u, descs[1].InputHeight);
    const auto surfaces = Dxva2Calls(COMPAT_DXVA2_CREATE_SURFACE);
    ASSERT_EQ(2u, surfaces.size());
    EXPECT_EQ(1280u, surfaces[0].width);
    EXPECT_EQ(720u, surfaces[0].height);
    EXPECT_EQ(320u, surfaces[1].width);
}

TEST_F(FeaturesOverrideTest, NullDevicesAndFailedSetUps) {
    EXPECT_FALSE(overrides.SetupDX11(nullptr));
    EXPECT_FALSE(overrides.SetupDX9(nullptr));
    // A null device is turned away before anything reaches the driver or DXVA2.
    EXPECT_TRUE(compat_driver_calls().empty());
    EXPECT_TRUE(compat_dxva2_log().empty());

    // The surface cannot be made: nothing is registered, and the reset that follows sends no
    // blit without a render target.
    compat_dxva2_fail(COMPAT_DXVA2_CREATE_SURFACE, E_OUTOFMEMORY);
    CComPtr<IDirect3DDevice9> device9 = NewD3D9Device();
    EXPECT_FALSE(overrides.SetupDX9(device9));
    EXPECT_EQ(1u, Failures().size());
    overrides.Reset();
    EXPECT_TRUE(Dxva2Calls(COMPAT_DXVA2_VIDEO_PROCESS_BLT).empty());

    // Both forms refused through Direct3D 11: false, and the caller's diagnostic line.
    compat_driver_refuse_list_form(true);
    // Function 0 is the single form, so the fallback fails as well once the list form has been
    // refused.
    compat_driver_fail(0, E_FAIL);
    CComPtr<ID3D11Device> device = NewD3D11Device();
    EXPECT_FALSE(overrides.SetupDX11(device));
    // The failure lines add up over the test: one from the Direct3D 9 set-up above and one from
    // this call, none for the null devices or the Reset.
    EXPECT_EQ(2u, Failures().size());
}

}  // namespace
