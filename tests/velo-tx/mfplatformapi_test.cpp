// The Media Foundation entry-point table, checked through the loader's log.
#include "mfplatformapi.h"

#include <atlbase.h>
#include <compat_d3d.h>
#include <compat_loader.h>
#include <compat_mf.h>
#include <d3d11.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velotx_test_devices.h"

using ATL::CComPtr;

namespace {

// The loader calls of the log, as "LOAD mfplat.dll", "FREE evr.dll" and so on; lookups are left
// out unless asked for.
std::vector<std::string> Calls(bool withLookups = false) {
    // The log is turned into plain strings so that a test can compare a whole sequence, order
    // included, with one expected list.
    std::vector<std::string> calls;
    for (const compat_loader_entry& e : compat_loader_log()) {
        // Narrows the wide name character by character, which is enough for the ASCII library
        // names used here.
        const std::string library(e.library.begin(), e.library.end());
        switch (e.call) {
        case compat_loader_entry::LOAD:
            // An entry without a module handle is a load that failed, and it is listed under its
            // own word so that a refused library shows up in the sequence.
            calls.push_back(std::string(e.module ? "LOAD " : "LOAD-FAILED ") + library);
            break;
        case compat_loader_entry::FREE:
            calls.push_back("FREE " + library);
            break;
        case compat_loader_entry::GET_PROC_ADDRESS:
            if (withLookups) calls.push_back("GET " + library + " " + e.procedure);
            break;
        default:
            break;
        }
    }
    return calls;
}

// Puts the calls on one line for the message of a failed assertion.
std::string Joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls) text += call + "; ";
    return text;
}

struct PlatformApi : ::testing::Test {
    // The table is one object for the whole process, so whatever a test binds would still be bound
    // in the next one without the Unload in TearDown.
    MFPlatformApi* api = MFPlatformApi::Instance();
    // The cases read the loader's log, which holds whatever was loaded before them.
    void SetUp() override { compat_loader_reset(); }
    // Unload comes first: the frees it logs are then wiped by the reset and do not reach the next
    // test.
    void TearDown() override {
        api->Unload();
        compat_loader_reset();
        ResetMediaFoundationRegistrations();
    }
};

// Only passed through to the registration calls; no class stands behind it.
const CLSID kClass = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};

// One row per forwarder: a call whose result shows that the entry ran (a registration answers
// what the test set, the others a result their arguments provoke), and the entry's name.
struct ForwarderCase {
    // Serves as the trace text and as the name to hide in the loader, so it must match the
    // exported name exactly.
    const char* entry;
    // The library in which the entry is looked up; hiding it in the other one would have no effect
    // on the forwarder.
    const wchar_t* library;
    // Must differ from E_FAIL, which a forwarder returns when its entry is not bound; otherwise
    // the row could not tell a call that ran from one that did not.
    HRESULT expected;
    std::function<HRESULT(MFPlatformApi*)> call;
};

std::vector<ForwarderCase> Forwarders() {
    // Static, so the lambdas can use the array and the name without capturing them, and both still
    // exist when the rows are called after this function has returned.
    static MFT_REGISTER_TYPE_INFO types[] = {{MFMediaType_Video, MFVideoFormat_NV12}};
    static wchar_t name[] = L"NEB Video Transform";
    return {
        {"MFCreateAttributes", L"mfplat.dll", E_POINTER, [](MFPlatformApi* a) { return a->MFCreateAttributes(nullptr, 5); }},
        {"MFTRegister", L"mfplat.dll", HRESULT(0x80070005),
         [](MFPlatformApi* a) {
             // One input and one output type, both taken from the same array.
             return a->MFTRegister(kClass, MFT_CATEGORY_VIDEO_EFFECT, name, 0, 1, types, 1, types, nullptr);
         }},
        {"MFTUnregister", L"mfplat.dll", HRESULT(0x80070006), [](MFPlatformApi* a) { return a->MFTUnregister(kClass); }},
        {"MFTRegisterLocal", L"mfplat.dll", HRESULT(0x80070007),
         [](MFPlatformApi* a) {
             return a->MFTRegisterLocal(nullptr, MFT_CATEGORY_VIDEO_EFFECT, name, 0, 1, types, 1, types);
         }},
        {"MFTUnregisterLocalByCLSID", L"mfplat.dll", HRESULT(0x80070008),
         [](MFPlatformApi* a) { return a->MFTUnregisterLocalByCLSID(kClass); }},
        {"MFCreateMediaType", L"mfplat.dll", E_POINTER, [](MFPlatformApi* a) { return a->MFCreateMediaType(nullptr); }},
        {"MFCalculateImageSize", L"mfplat.dll", E_INVALIDARG,
         [](MFPlatformApi* a) {
             // A valid pointer, so the expected E_INVALIDARG comes from the subtype and not from a
             // missing out parameter.
             UINT32 size = 0;
             return a->MFCalculateImageSize(MFVideoFormat_I420, 2, 2, &size);
         }},
        {"MFGetStrideForBitmapInfoHeader", L"mfplat.dll", E_INVALIDARG,
         [](MFPlatformApi* a) {
             // Here the format 0 provokes the error; the out parameter is valid again.
             LONG stride = 0;
             return a->MFGetStrideForBitmapInfoHeader(0, 2, &stride);
         }},
        {"MFCreateMemoryBuffer", L"mfplat.dll", E_POINTER, [](MFPlatformApi* a) { return a->MFCreateMemoryBuffer(4, nullptr); }},
        {"MFCreateDXGISurfaceBuffer", L"mfplat.dll", E_POINTER,
         [](MFPlatformApi* a) {
             return a->MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), nullptr, 0, FALSE, nullptr);
         }},
        {"MFCreateDXSurfaceBuffer", L"evr.dll", E_POINTER,
         [](MFPlatformApi* a) {
             return a->MFCreateDXSurfaceBuffer(__uuidof(IDirect3DSurface9), nullptr, FALSE, nullptr);
         }},
        {"MFCreateVideoSampleFromSurface", L"evr.dll", E_POINTER,
         [](MFPlatformApi* a) { return a->MFCreateVideoSampleFromSurface(nullptr, nullptr); }},
        {"MFCreateEventQueue", L"mfplat.dll", E_POINTER, [](MFPlatformApi* a) { return a->MFCreateEventQueue(nullptr); }},
        {"MFCreateMediaEvent", L"mfplat.dll", E_POINTER,
         [](MFPlatformApi* a) { return a->MFCreateMediaEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr, nullptr); }},
    };
}

TEST_F(PlatformApi, InstanceIsOneZeroFilledTable) {
    // The same address on a second call shows that there is a single table.
    EXPECT_EQ(api, MFPlatformApi::Instance());
    const MFPlatformApi empty{};
    // Compares the whole object byte by byte, module handles included, so a field left over from
    // an earlier test would show.
    EXPECT_EQ(0, std::memcmp(&empty, api, sizeof(MFPlatformApi)));
    EXPECT_TRUE(compat_loader_log().empty());  // Instance binds nothing
}

TEST_F(PlatformApi, LoadBindsTheTableFromBothLibraries) {
    // The message lists the loader calls and the last error, since a false result alone does not
    // say which library failed.
    ASSERT_TRUE(api->Load()) << Joined(Calls()) << " error " << GetLastError();
    EXPECT_NE(nullptr, api->m_mfplat);
    EXPECT_NE(nullptr, api->m_evr);
    // Every forwarded entry is bound; the stand-in leaves out entries that are only bound.
    EXPECT_NE(nullptr, reinterpret_cast<void*>(api->m_MFCreateAttributes));
    EXPECT_NE(nullptr, reinterpret_cast<void*>(api->m_MFCreateSample));
    EXPECT_NE(nullptr, reinterpret_cast<void*>(api->m_MFCreateDXGIDeviceManager));
    EXPECT_NE(nullptr, reinterpret_cast<void*>(api->m_MFCreateVideoSampleFromSurface));
    // An entry that is not found leaves a null pointer in the table and does not make Load fail.
    EXPECT_EQ(nullptr, reinterpret_cast<void*>(api->m_MFStartup));
    const std::vector<std::string> expected = {"LOAD mfplat.dll", "LOAD evr.dll"};
    EXPECT_EQ(expected, Calls());
    // 24 lookups in mfplat.dll, then 2 in evr.dll, by the table's names.
    const auto all = Calls(true);
    // Two loads and 26 lookups make 28 lines: index 0 is the load of mfplat.dll, 1 to 24 are its
    // lookups, 25 is the load of evr.dll, and 26 and 27 are the lookups there.
    ASSERT_EQ(28u, all.size());
    EXPECT_EQ("GET mfplat.dll MFStartup", all[1]);
    EXPECT_EQ("GET mfplat.dll MFPutWaitingWorkItem", all[24]);
    EXPECT_EQ("GET evr.dll MFCreateDXSurfaceBuffer", all[26]);
    EXPECT_EQ("GET evr.dll MFCreateVideoSampleFromSurface", all[27]);
}

TEST_F(PlatformApi, EveryForwarderReturnsItsEntrysResult) {
    // Four different results, so a registration forwarder that called the wrong entry of the four
    // would be caught.
    compat_mf_set_registration_result(COMPAT_MF_TREGISTER, HRESULT(0x80070005));
    compat_mf_set_registration_result(COMPAT_MF_TUNREGISTER, HRESULT(0x80070006));
    compat_mf_set_registration_result(COMPAT_MF_TREGISTER_LOCAL, HRESULT(0x80070007));
    compat_mf_set_registration_result(COMPAT_MF_TUNREGISTER_LOCAL_BY_CLSID, HRESULT(0x80070008));
    ASSERT_TRUE(api->Load());
    for (const ForwarderCase& c : Forwarders()) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.expected, c.call(api));
    }
    // One record for each of the four registration entries, so each call reached the library once.
    EXPECT_EQ(4u, compat_mf_registrations().size());
    // And a success comes back as one, with the object.
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(S_OK, api->MFCreateMediaType(&type));
    EXPECT_NE(nullptr, type.p);
}

TEST_F(PlatformApi, AHiddenEntryGivesEFailAndLeavesTheOutParametersUntouched) {
    for (const ForwarderCase& c : Forwarders()) {
        SCOPED_TRACE(c.entry);
        // The entry is hidden before Load because that is when the names are looked up. Unloading
        // at the end of the row makes the next Load bind everything anew, with only the next entry
        // missing.
        compat_loader_hide_entry(c.library, c.entry, true);
        // Load still succeeds with an entry missing; the failure shows only when the forwarder is
        // called.
        ASSERT_TRUE(api->Load());
        EXPECT_EQ(E_FAIL, c.call(api));
        api->Unload();
        compat_loader_hide_entry(c.library, c.entry, false);
    }
    EXPECT_TRUE(compat_mf_registrations().empty());  // no hidden entry ran
    // Out parameters keep what the caller put there.
    compat_loader_hide_entry(L"mfplat.dll", "MFCreateMediaType", true);
    compat_loader_hide_entry(L"mfplat.dll", "MFCalculateImageSize", true);
    compat_loader_hide_entry(L"evr.dll", "MFCreateVideoSampleFromSurface", true);
    ASSERT_TRUE(api->Load());
    // A made-up address that is only compared and not dereferenced. Null would not do as a start
    // value, because a forwarder that cleared the pointer would go unnoticed.
    auto* sentinel = reinterpret_cast<IMFMediaType*>(uintptr_t(0x1234));
    IMFMediaType* type = sentinel;
    EXPECT_EQ(E_FAIL, api->MFCreateMediaType(&type));
    EXPECT_EQ(sentinel, type);
    // An arbitrary value other than zero, for the same reason.
    UINT32 size = 77;
    EXPECT_EQ(E_FAIL, api->MFCalculateImageSize(MFVideoFormat_NV12, 2, 2, &size));
    EXPECT_EQ(77u, size);
    auto* sampleSentinel = reinterpret_cast<IMFSample*>(uintptr_t(0x5678));
    IMFSample* sample = sampleSentinel;
    EXPECT_EQ(E_FAIL, api->MFCreateVideoSampleFromSurface(nullptr, &sample));
    EXPECT_EQ(sampleSentinel, sample);
}

TEST_F(PlatformApi, RefusedEvrMakesLoadFailWithMfplatFreedAgain) {
    compat_loader_refuse(L"evr.dll", true);
    EXPECT_FALSE(api->Load());
    // Load takes both libraries or neither: the one already loaded is freed when the second is
    // refused.
    const std::vector<std::string> expected = {"LOAD mfplat.dll", "LOAD-FAILED evr.dll", "FREE mfplat.dll"};
    EXPECT_EQ(expected, Calls());
    const MFPlatformApi empty{};
    // The failed Load also leaves no handle or entry behind, so the table is as empty as before
    // the call.
    EXPECT_EQ(0, std::memcmp(&empty, api, sizeof(MFPlatformApi)));
}

TEST_F(PlatformApi, RefusedMfplatMakesLoadFailAndFreesNothing) {
    compat_loader_refuse(L"mfplat.dll", true);
    EXPECT_FALSE(api->Load());
    // The first refusal ends the load: evr.dll is not tried, and there is nothing to free.
    const std::vector<std::string> expected = {"LOAD-FAILED mfplat.dll"};
    EXPECT_EQ(expected, Calls());
}

TEST_F(PlatformApi, ASecondLoadLoadsNothing) {
    ASSERT_TRUE(api->Load());
    // Removes the calls of the first Load, so anything in the log afterwards comes from the
    // second.
    compat_loader_clear_log();
    EXPECT_TRUE(api->Load());
    // Lookups are included here, so the entries are not bound again either.
    EXPECT_TRUE(Calls(true).empty());
}

TEST_F(PlatformApi, UnloadOfANeverLoadedTableFreesNothing) {
    // With no handles in the table there is nothing to pass to the loader, and the log stays
    // empty.
    api->Unload();
    EXPECT_TRUE(compat_loader_log().empty());
}

TEST_F(PlatformApi, UnloadFreesEvrBeforeMfplatAndForgetsEveryEntry) {
    ASSERT_TRUE(api->Load());
    compat_loader_clear_log();
    api->Unload();
    // The reverse of the load order.
    const std::vector<std::string> expected = {"FREE evr.dll", "FREE mfplat.dll"};
    EXPECT_EQ(expected, Calls());
    const MFPlatformApi empty{};
    EXPECT_EQ(0, std::memcmp(&empty, api, sizeof(MFPlatformApi)));
    UINT32 size = 0;
    // The forwarder finds a null entry and returns E_FAIL; a pointer kept after the free would
    // lead into a library that may be gone.
    EXPECT_EQ(E_FAIL, api->MFCalculateImageSize(MFVideoFormat_NV12, 2, 2, &size));
}

TEST_F(PlatformApi, ALoadedMfplatWrapsTheTestsOwnTexture) {
    // One instance per process: the library loaded by name is the one the test links, so the
    // texture it wraps is the Direct3D stand-in's own object.
    ASSERT_TRUE(api->Load());
    CComPtr<ID3D11Device> device;
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      &device, nullptr, nullptr));
    // The smallest description the test needs: one 16x16 NV12 texture with one mip level, one
    // slice and one sample per pixel; the other fields stay zero.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 16;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc.Count = 1;
    CComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(S_OK, device->CreateTexture2D(&desc, nullptr, &texture));
    CComPtr<IMFMediaBuffer> buffer;
    // Wraps subresource 0, the only one the texture has.
    ASSERT_EQ(S_OK, api->MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE, &buffer));
    CComPtr<IMFDXGIBuffer> dxgi;
    // The media buffer gives its texture back through this second interface.
    ASSERT_EQ(S_OK, buffer->QueryInterface(IID_PPV_ARGS(&dxgi)));
    CComPtr<ID3D11Texture2D> wrapped;
    ASSERT_EQ(S_OK, dxgi->GetResource(IID_PPV_ARGS(&wrapped)));
    // The same address means that the buffer holds the texture itself and not a copy.
    EXPECT_EQ(texture.p, wrapped.p);
    compat_d3d_pixels pixels{};
    EXPECT_EQ(S_OK, compat_d3d11_texture_pixels(wrapped, &pixels));
}

}  // namespace
