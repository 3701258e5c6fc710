// The capability manager against the Direct3D, DXVA2 and display-driver stand-ins.
#include "capabilitymanager.h"

#include <atomic>
#include <regex>
#include <thread>

#include "kvd_test_driver.h"
#include "nebcapabilitymanager.h"
#include "transformsettings.h"

using ATL::CComPtr;

namespace {

// These are positions in CapabilityTable, not feature ids, so they must follow when rows are
// inserted or reordered.
constexpr size_t kAlwaysRows[] = {13, 14, 15, 16};  // brightness, contrast, saturation, hue
// Kinds 1 and 2 have lists of their own; 0, 3 and 1000 are expected to share the first one, with
// 1000 covering an out-of-range value.
const UINT32 kKinds[] = {0, 1, 2, 3, 1000};

bool IsAlwaysRow(size_t row) {
    for (size_t r : kAlwaysRows) {
        if (r == row) return true;
    }
    return false;
}

// The order of the members matters: the manager is made from the device, so the device comes
// first, and capabilities comes last so that it is destroyed before both.
struct CapabilityManagerTest : KvdStandIns {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
    CapabilityManager capabilities;
};

TEST_F(CapabilityManagerTest, BeforeInitOnlyThePictureControlsAnswer) {
    for (size_t row = 0; row < kCapabilityTableRows; ++row) {
        for (UINT32 kind : kKinds) {
            SCOPED_TRACE(testing::Message() << "row " << row << " kind " << kind);
            // S_FALSE is a success code to the SUCCEEDED macro, so the exact value has to be
            // compared to tell "not supported" from "supported".
            EXPECT_EQ(IsAlwaysRow(row) ? S_OK : S_FALSE, capabilities.QueryCapability(kind, CapabilityTable[row].capability));
        }
    }
    EXPECT_EQ(S_FALSE, capabilities.QueryCapability(0, KvdExtensionGuid)) << "a GUID outside the table";
}

TEST_F(CapabilityManagerTest, AnswersFromTheListOfEachKindByBitMask) {
    // List 1 (kinds 0, 3, 1000): denoise bit 1, stabilisation bit 0 only, deinterlacing any bit,
    // deblocking. List 2 (kind 1): stabilisation bit 2, denoise bit 2 only, demo mode. List 3
    // (kind 2): mosquito noise, false contour with no bit.
    SetFeatures(1, {{2, 2}, {22, 1}, {1, 0x10}, {19, 1}});
    SetFeatures(2, {{22, 4}, {2, 4}, {17, 2}});
    SetFeatures(3, {{18, 1}, {24, 0}});
    ASSERT_EQ(S_OK, capabilities.Init(manager, 1920, 1080, TRUE, 2));

    // These are the table rows expected for each list. One shared bit is enough: denoise reported
    // as 2 answers row 3 here, and reported as 1 it does so in the threading test below, but the 4
    // in the second list shares no bit with that row and leaves it unsupported.
    const std::vector<size_t> supported[] = {{3, 6, 1}, {0, 19}, {2}};
    for (size_t row = 0; row < kCapabilityTableRows; ++row) {
        for (UINT32 kind : kKinds) {
            const size_t list = kind == 1 ? 1 : kind == 2 ? 2 : 0;
            bool expected = IsAlwaysRow(row);
            for (size_t r : supported[list]) expected = expected || r == row;
            SCOPED_TRACE(testing::Message() << "row " << row << " kind " << kind);
            EXPECT_EQ(expected ? S_OK : S_FALSE, capabilities.QueryCapability(kind, CapabilityTable[row].capability));
            EXPECT_EQ(expected ? S_OK : S_FALSE, capabilities.QuerySettingCapability(kind, StoreCapabilityTable[row].setting));
        }
    }
    EXPECT_EQ(S_FALSE, capabilities.QueryCapability(0, KvdExtensionGuid));
    // A name outside the table (letter case counts) asks for feature 0 with no bit.
    SetFeatures(1, {{0, 0xFFFFFFFFu}, {2, 2}});
    ASSERT_EQ(S_OK, capabilities.Init(manager, 1920, 1080, TRUE, 2));
    EXPECT_EQ(S_OK, capabilities.QuerySettingCapability(0, L"NEB VQ De-noise"));
    // The cast gives all entries one type; a bare nullptr would stop the compiler from deducing
    // the element type of the list.
    for (const wchar_t* name : {L"neb vq de-noise", L"NEB VQ Output Format", L"", static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_EQ(S_FALSE, capabilities.QuerySettingCapability(0, name));
    }
}

// The Store edition's rows are the desktop's, keyed by the names of the settings they stand for.
TEST(StoreCapabilityTable, RowsAreTheDesktopsUnderSettingNames) {
    for (size_t row = 0; row < kCapabilityTableRows; ++row) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(StoreCapabilityTable[row].setting)));
        EXPECT_EQ(StoreCapabilityTable[row].featureId, CapabilityTable[row].featureId);
        EXPECT_EQ(static_cast<uint32_t>(StoreCapabilityTable[row].value), CapabilityTable[row].value);
        // A misspelt name would still compile and simply never be matched by a query, so each one
        // is looked up among the real settings.
        EXPECT_NE(FindTransformSetting(StoreCapabilityTable[row].setting), nullptr);
    }
}

TEST_F(CapabilityManagerTest, InitOverDXGISendsTenCallsWithTheMappedModeAndSize) {
    // Indexed by mode: 2 to 5 become the single bits 1, 2, 4 and 8, while 0, 1 and the
    // out-of-range 6 send no bit.
    const UINT32 expectedBits[] = {0, 0, 1, 2, 4, 8, 0};
    for (UINT32 mode = 0; mode <= 6; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        compat_driver_clear_calls();
        ASSERT_EQ(S_OK, capabilities.Init(manager, 720 + mode, 480, mode % 2, mode));
        const auto calls = compat_driver_calls();
        ASSERT_EQ(10u, calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(COMPAT_DRIVER_D3D11, calls[i].transport);
            // The calls come in pairs, a sizing call and then the one that fetches the list, for
            // functions 1 to 5: calls 0 and 1 are function 1, calls 8 and 9 are function 5.
            EXPECT_EQ(i / 2 + 1, calls[i].function);
            EXPECT_EQ(expectedBits[mode], calls[i].mode);
            EXPECT_EQ(720 + mode, calls[i].width);
            EXPECT_EQ(480u, calls[i].height);
            EXPECT_EQ(mode % 2, calls[i].interlaced);
            EXPECT_EQ(S_OK, calls[i].result);
        }
    }
    // The video processor is made before the new size is stored: 1 x 1 first, then the
    // previous Init's size.
    const auto descs = compat_d3d11_enumerator_descs();
    ASSERT_EQ(7u, descs.size());
    EXPECT_EQ(1u, descs[0].InputWidth);
    EXPECT_EQ(1u, descs[0].OutputHeight);
    // The seventh Init asked for 726 x 480, but its processor still has the 725 of mode 5. It is
    // described as interlaced although that Init passed 0, so the frame format does not come from
    // its own argument either.
    EXPECT_EQ(725u, descs[6].InputWidth);
    EXPECT_EQ(480u, descs[6].InputHeight);
    EXPECT_EQ(D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST, descs[6].InputFrameFormat);
    EXPECT_EQ(60u, descs[6].InputFrameRate.Numerator);
    EXPECT_EQ(D3D11_VIDEO_USAGE_OPTIMAL_QUALITY, descs[6].Usage);
}

TEST_F(CapabilityManagerTest, ChoosesTheFirstAdaptiveRateConversionWithTwoPastFrames) {
    // Each rate is a pair of past frames and capability bits, 4 being the adaptive one. In the
    // first case entry 0 has one past frame, entry 1 is not adaptive, and entry 2 is the first
    // with both; entry 3 comes too late to matter.
    struct Case {
        std::vector<compat_d3d11_rate_conversion> rates;
        UINT index;
    } cases[] = {
        {{{1, 4}, {2, 1}, {2, 4 | 2}, {3, 4}}, 2},
        {{{1, 4}, {2, 1}, {0, 0}}, 2},  // none qualifies: the last
    };
    for (const Case& c : cases) {
        compat_d3d11_set_rate_conversions(c.rates.data(), UINT(c.rates.size()));
        ASSERT_EQ(S_OK, capabilities.Init(manager, 64, 64, FALSE, 0));
        // The recorded indices pile up over the Inits, so the newest is at the back.
        EXPECT_EQ(c.index, compat_d3d11_video_processor_indices().back());
    }
}

TEST_F(CapabilityManagerTest, ATwelveByteSizingAnswerGivesOneEntry) {
    SetFeatures(1, {{2, 1}});
    compat_driver_set_reported_size(1, 12);
    ASSERT_EQ(S_OK, capabilities.Init(manager, 64, 64, FALSE, 0));
    const auto calls = compat_driver_calls();
    ASSERT_EQ(10u, calls.size());
    EXPECT_EQ(0u, calls[0].capacity);
    // An entry takes 8 bytes: 12 / 8 gives one whole entry, and the 4 bytes left over are not
    // asked for.
    EXPECT_EQ(8u, calls[1].capacity);
    EXPECT_TRUE(capabilities.HasFeature(1, 2, 1));
}

TEST_F(CapabilityManagerTest, AnAbsurdAnswerSizeLeavesAnEmptyListAndNoAllocation) {
    SetFeatures(1, {{2, 1}});
    // The size is a multiple of 8, so it cannot be turned away as uneven; it has to be refused for
    // its magnitude. The second call still goes out with a capacity of 0, which keeps the total at
    // ten.
    compat_driver_set_reported_size(1, 0xFFFFFFF8u);
    SetFeatures(2, {{22, 2}});
    ASSERT_EQ(S_OK, capabilities.Init(manager, 64, 64, FALSE, 0));
    const auto calls = compat_driver_calls();
    ASSERT_EQ(10u, calls.size());
    EXPECT_EQ(0u, calls[1].capacity) << "no room asked for";
    EXPECT_FALSE(capabilities.HasFeature(1, 2, 1));
    EXPECT_TRUE(capabilities.HasFeature(2, 22, 2)) << "the other functions go on";
}

TEST_F(CapabilityManagerTest, InitOverDirect3D9FindsTheNV12RenderTargetAndBlitsTheRequests) {
    const GUID noNV12 = {0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
    const GUID devices[] = {noNV12, compat_dxva2_default_device};
    // The first device offers an RGB target alone, so the search has to go on to the second. That
    // is why two render-target queries are expected below, but capabilities are asked of one
    // device.
    compat_dxva2_set_devices(devices, 2);
    const D3DFORMAT rgb[] = {D3DFMT_X8R8G8B8};
    compat_dxva2_set_render_targets(noNV12, rgb, 1);
    SetFeatures(1, {{7, 1}});
    CComPtr<IDirect3DDevice9> device9 = NewD3D9Device();
    CComPtr<IDirect3DDeviceManager9> manager9 = NewD3D9Manager(device9);

    ASSERT_EQ(S_OK, capabilities.Init(manager9, 640, 360, TRUE, 4));
    EXPECT_TRUE(compat_d3d11_enumerator_descs().empty()) << "no Direct3D 11 attempt";

    const auto guids = Dxva2Calls(COMPAT_DXVA2_GET_DEVICE_GUIDS);
    ASSERT_EQ(1u, guids.size());
    EXPECT_EQ(0x801503u, guids[0].desc.SampleFormat.value);
    EXPECT_EQ(2u, Dxva2Calls(COMPAT_DXVA2_GET_RENDER_TARGETS).size());
    const auto caps = Dxva2Calls(COMPAT_DXVA2_GET_CAPS);
    ASSERT_EQ(1u, caps.size());
    EXPECT_EQ(compat_dxva2_default_device, caps[0].device);
    const auto surfaces = Dxva2Calls(COMPAT_DXVA2_CREATE_SURFACE);
    ASSERT_EQ(1u, surfaces.size());
    EXPECT_EQ(1u, surfaces[0].width) << "the previous Init's size";
    EXPECT_EQ(kNebFormatNV12, surfaces[0].format);
    EXPECT_EQ(DWORD(DXVA2_VideoProcessorRenderTarget), surfaces[0].type);

    const auto processors = Dxva2Calls(COMPAT_DXVA2_CREATE_VIDEO_PROCESSOR);
    ASSERT_EQ(1u, processors.size());
    // The processor is created on the extension's GUID, not on the device found by the search; the
    // blits through it carry the driver requests.
    EXPECT_EQ(KvdExtensionGuid, processors[0].device);
    EXPECT_EQ(1u, processors[0].desc.SampleWidth);
    EXPECT_EQ(1u, processors[0].desc.SampleHeight);
    EXPECT_EQ(kNebFormatNV12, processors[0].desc.Format);
    EXPECT_EQ(0u, processors[0].desc.SampleFormat.value);
    EXPECT_EQ(10u, processors[0].max_sub_streams);

    const auto blits = Dxva2Calls(COMPAT_DXVA2_VIDEO_PROCESS_BLT);
    ASSERT_EQ(10u, blits.size());
    // One surface serves as both source and target, since a blit here delivers a request and no
    // picture.
    EXPECT_EQ(blits[0].render_target, blits[0].source);
    EXPECT_EQ(1u, blits[0].sample_count);
    const auto calls = compat_driver_calls();
    ASSERT_EQ(10u, calls.size());
    EXPECT_EQ(COMPAT_DRIVER_D3D9, calls[9].transport);
    EXPECT_EQ(5u, calls[9].function);
    EXPECT_EQ(4u, calls[9].mode);
    // Feature 7 was set for the first function, so finding it shows that the answer came back
    // through the blit and was stored.
    EXPECT_TRUE(capabilities.HasFeature(1, 7, 1));
}

TEST_F(CapabilityManagerTest, InitFailures) {
    struct Case {
        const char* name;
        void (*arrange)();
        bool passDevice;  // the device itself, which is no device manager
        HRESULT result;
        size_t driverCalls;
    } cases[] = {
        {"neither manager", [] {}, true, E_FAIL, 0},
        {"another vendor", [] { UseAnotherVendorsAdapter(); }, false, E_INVALIDARG, 0},
        {"vendor images off",
         [] { compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, false); }, false, E_INVALIDARG, 0},
        {"no video processor", [] { compat_d3d_fail(COMPAT_D3D11_CREATE_VIDEO_PROCESSOR, E_OUTOFMEMORY); }, false,
         S_OK, 0},
        {"no video context", [] { compat_d3d_fail(COMPAT_D3D11_QUERY_VIDEO_CONTEXT, E_NOINTERFACE); }, false, S_OK,
         0},
        {"last driver call fails", [] { compat_driver_fail(5, E_FAIL, 1); }, false, E_INVALIDARG, 10},
    };
    SetFeatures(1, {{2, 1}});
    // A successful Init first fills the lists, so that the cases below can tell whether a failing
    // one leaves the old answers in place.
    ASSERT_EQ(S_OK, capabilities.Init(manager, 64, 64, FALSE, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This undoes the failure injected by the previous case. The device is made after arrange
        // has run, so that it comes from the adapter the case chose.
        compat_d3d_reset();
        compat_driver_clear_calls();
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        c.arrange();
        CComPtr<ID3D11Device> device2 = NewD3D11Device();
        CComPtr<IMFDXGIDeviceManager> manager2 = NewDXGIManager(device2);
        EXPECT_EQ(c.result, capabilities.Init(c.passDevice ? static_cast<IUnknown*>(device2) : manager2, 64, 64,
                                              FALSE, 0));
        EXPECT_EQ(c.driverCalls, compat_driver_calls().size());
        // A Direct3D 11 set-up step that fails still gives S_OK, so the result alone does not tell
        // a caller that the lists are fresh. In the last case all ten calls have gone out, and the
        // driver's E_FAIL comes back as E_INVALIDARG.
        if (c.driverCalls == 0) {
            EXPECT_TRUE(capabilities.HasFeature(1, 2, 1)) << "the first answers stay";
        }
    }
}

TEST_F(CapabilityManagerTest, AFailedSetUpStepWritesTheDiagnosticLine) {
    compat_d3d_fail(COMPAT_D3D11_CREATE_VIDEO_ENUMERATOR, E_OUTOFMEMORY);
    ASSERT_EQ(S_OK, capabilities.Init(manager, 64, 64, FALSE, 0));
    const auto failures = Failures();
    ASSERT_EQ(1u, failures.size());
    // 8007000e is E_OUTOFMEMORY in lower-case hex. The line number is left open, so edits to that
    // source file do not break the match.
    EXPECT_TRUE(std::regex_match(failures[0], std::wregex(L"Failed, hr: 8007000e in .*driverextension\\.cpp at line [0-9]+\n")))
        << failures[0].c_str();
}

TEST_F(CapabilityManagerTest, AMissingDXVA2LibraryOrEntryFailsTheDirect3D9SetUp) {
    CComPtr<IDirect3DDevice9> device9 = NewD3D9Device();
    for (bool hideEntry : {false, true}) {
        SCOPED_TRACE(hideEntry ? "entry point hidden" : "library refused");
        // Each pass starts from a working loader, otherwise the refused library of the first pass
        // would hide the missing entry point tested by the second.
        compat_loader_reset();
        if (hideEntry) {
            compat_loader_hide_entry(L"dxva2.dll", "DXVA2CreateVideoService", true);
        } else {
            compat_loader_refuse(L"dxva2.dll", true);
        }
        output.lines.clear();
        // SetupDX9 is called directly because it reports the failure itself. Reset follows in each
        // pass so that the next one starts from scratch.
        EXPECT_FALSE(capabilities.SetupDX9(device9));
        EXPECT_EQ(1u, Failures().size());
        capabilities.Reset();
    }
    EXPECT_TRUE(Dxva2Calls(COMPAT_DXVA2_CREATE_VIDEO_SERVICE).empty());
}

TEST_F(CapabilityManagerTest, TheComObjectAnswersItsInterfaceAndReleasesTheVideoObjects) {
    ATL::CComObject<NEBCapabilityManager>* object = nullptr;
    // CreateInstance returns an object with a reference count of zero; the QueryInterface below
    // takes the first reference, and from then on the smart pointers own it.
    ASSERT_EQ(S_OK, ATL::CComObject<NEBCapabilityManager>::CreateInstance(&object));
    CComPtr<INEBCapabilityManager> capabilityManager;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_PPV_ARGS(&capabilityManager)));
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, capabilityManager->QueryInterface(IID_PPV_ARGS(&unknown)));
    CComPtr<IMFDXGIDeviceManager> notOffered;
    EXPECT_EQ(E_NOINTERFACE, capabilityManager->QueryInterface(IID_PPV_ARGS(&notOffered)));

    CComPtr<IDirect3DDevice9> device9 = NewD3D9Device();
    CComPtr<IDirect3DDeviceManager9> manager9 = NewD3D9Manager(device9);
    EXPECT_EQ(S_OK, capabilityManager->Init(manager9, 64, 64, FALSE, 0));
    EXPECT_EQ(S_OK, capabilityManager->QueryCapability(0, CapabilityTable[13].capability));
    EXPECT_EQ(1u, compat_dxva2_live_processors());
    // Both references must go before the object is destroyed, and it is the second release that
    // frees the video processor counted above.
    unknown.Release();
    capabilityManager.Release();
    EXPECT_EQ(0u, compat_dxva2_live_processors()) << "the last release resets";
}

// Two Inits and a reader at once: every Init's ten calls carry one size, and ThreadSanitizer
// finds no race.
TEST_F(CapabilityManagerTest, ThreadsInitAndQueryAtOnce) {
    SetFeatures(1, {{2, 1}});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) capabilities.QueryCapability(0, CapabilityTable[3].capability);
    });
    // The thread checks with EXPECT and the joins follow unconditionally; leaving the test with a
    // joinable thread would terminate the process.
    std::thread other([&] { EXPECT_EQ(S_OK, capabilities.Init(manager, 200, 100, FALSE, 0)); });
    EXPECT_EQ(S_OK, capabilities.Init(manager, 300, 100, FALSE, 0));
    other.join();
    // The flag is set after both Inits have finished, so the reader overlaps all of them, and
    // before its join, which would otherwise wait forever.
    done = true;
    reader.join();
    const auto calls = compat_driver_calls();
    ASSERT_EQ(20u, calls.size());
    // Which Init goes first is left open, so each group of ten is compared with its own first
    // call. Interleaved Inits would mix the widths 200 and 300 within a group.
    for (size_t first : {size_t(0), size_t(10)}) {
        for (size_t i = first; i < first + 10; ++i) EXPECT_EQ(calls[first].width, calls[i].width);
    }
    EXPECT_EQ(S_OK, capabilities.QueryCapability(0, CapabilityTable[3].capability));
}

}  // namespace
