// Transform registration: logged calls with copied arguments and the results tests set.
#include <compat_mf.h>
#include <mfapi.h>

#include <gtest/gtest.h>

namespace {

const CLSID kClass = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};

TEST(Registration, CallsAreLoggedWithCopiesOfTheirArguments) {
    MFT_REGISTER_TYPE_INFO inputs[] = {{MFMediaType_Video, MFVideoFormat_NV12}};
    MFT_REGISTER_TYPE_INFO outputs[] = {{MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_RGB32}};
    wchar_t name[] = L"NEB Video Transform";
    compat_mf_set_registration_result(COMPAT_MF_TREGISTER, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED,
              MFTRegister(kClass, MFT_CATEGORY_VIDEO_EFFECT, name, 0, 1, inputs, 2, outputs, nullptr));
    // The caller's arrays may change afterwards; the log kept copies.
    name[0] = L'X';
    // The check of outputs[1] below still expects RGB32; a log that kept the caller's pointer
    // would show GUID_NULL there.
    outputs[1].guidSubtype = GUID_NULL;
    // A made-up address that is only compared as a pointer. A log that called AddRef on the
    // factory would crash here.
    auto* factory = reinterpret_cast<IClassFactory*>(uintptr_t(0x1000));
    // No outputs are passed as a count of 0 with a null array, which the log shows as an empty
    // list.
    EXPECT_EQ(S_OK, MFTRegisterLocal(factory, MFT_CATEGORY_VIDEO_EFFECT, L"local", 3, 1, inputs, 0, nullptr));
    EXPECT_EQ(S_OK, MFTUnregisterLocalByCLSID(kClass));
    compat_mf_set_registration_result(COMPAT_MF_TUNREGISTER, E_FAIL);
    EXPECT_EQ(E_FAIL, MFTUnregister(kClass));

    const auto log = compat_mf_registrations();
    // Stops the test on a wrong count, because the checks below index the entries.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(COMPAT_MF_TREGISTER, log[0].call);
    EXPECT_EQ(kClass, log[0].clsid);
    EXPECT_EQ(MFT_CATEGORY_VIDEO_EFFECT, log[0].category);
    EXPECT_EQ(L"NEB Video Transform", log[0].name);
    EXPECT_EQ(0u, log[0].flags);
    ASSERT_EQ(1u, log[0].inputs.size());
    EXPECT_EQ(MFVideoFormat_NV12, log[0].inputs[0].guidSubtype);
    ASSERT_EQ(2u, log[0].outputs.size());
    EXPECT_EQ(MFVideoFormat_RGB32, log[0].outputs[1].guidSubtype);
    EXPECT_FALSE(log[0].has_attributes);
    EXPECT_EQ(E_ACCESSDENIED, log[0].result);

    EXPECT_EQ(COMPAT_MF_TREGISTER_LOCAL, log[1].call);
    EXPECT_EQ(factory, log[1].factory);
    EXPECT_EQ(L"local", log[1].name);
    EXPECT_EQ(3u, log[1].flags);
    EXPECT_TRUE(log[1].outputs.empty());
    EXPECT_EQ(COMPAT_MF_TUNREGISTER_LOCAL_BY_CLSID, log[2].call);
    EXPECT_EQ(kClass, log[2].clsid);
    EXPECT_EQ(COMPAT_MF_TUNREGISTER, log[3].call);
    EXPECT_EQ(E_FAIL, log[3].result);

    // Leaves nothing behind for a later test that counts entries.
    compat_mf_clear_registrations();
    EXPECT_TRUE(compat_mf_registrations().empty());
}

}  // namespace
