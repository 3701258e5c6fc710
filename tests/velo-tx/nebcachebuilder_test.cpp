// The cache builder on PoCL with two devices, over the Direct3D and Media Foundation stand-ins.
#include "nebcachebuilder.h"

#include <compat_opencl.h>
#include <oleauto.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "progress_log.h"
#include "test_appdata.h"
#include "test_support.h"
#include "two_devices.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
namespace fs = std::filesystem;

namespace {

// Answers for the DXGI manager it wraps and counts every question for a Direct3D 9 manager.
class CountingManager : public IUnknown {
public:
    // The CComPtr member takes its own reference, so the wrapped manager lives at least as long as
    // this object.
    explicit CountingManager(IMFDXGIDeviceManager* manager) : m_manager(manager) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // The question is counted before it is passed on, so it counts whether or not the wrapped
        // manager offers the interface.
        if (IsEqualIID(riid, __uuidof(IDirect3DDeviceManager9))) ++dx9Questions;
        // IUnknown is answered by the wrapper itself, so a caller that first asks for IUnknown
        // still comes through here with its next question. Other interfaces come from the wrapped
        // manager, and calls on those no longer pass through this class.
        if (IsEqualIID(riid, __uuidof(IUnknown))) {
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return m_manager->QueryInterface(riid, object);
    }
    // The counts are fixed because the object lives on the test's stack: Release must never delete
    // it, and the values merely stay above zero. This is also why QueryInterface can hand out the
    // wrapper without AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    int dx9Questions = 0;

private:
    CComPtr<IMFDXGIDeviceManager> m_manager;
};

// Takes over the string: it is copied and then freed, so the caller's variable must not be read
// again, only filled anew. A null string gives the text <null>, which differs from an empty string
// in a failed comparison; SysFreeString accepts null.
std::wstring Take(BSTR text) {
    std::wstring copy = text ? std::wstring(text, SysStringLen(text)) : L"<null>";
    SysFreeString(text);
    return copy;
}

// Cuts at the two characters space and semicolon. For "a.dat ;b.dat" the separator is found at 5,
// the first part is characters 0 to 4, the search goes on at 7 and the rest is "b.dat". Text
// without a separator gives one part, empty text one empty part, and a separator at the end would
// add an empty last part.
std::vector<std::wstring> Split(const std::wstring& joined) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (size_t at; (at = joined.find(L" ;", start)) != std::wstring::npos; start = at + 2) {
        parts.push_back(joined.substr(start, at - start));
    }
    parts.push_back(joined.substr(start));
    return parts;
}

class CacheBuilderTest : public testing::Test {
protected:
    CacheBuilderTest() {
        // CreateInstance returns an object with a reference count of zero. The assignment to
        // builder takes the first reference, and from then on that pointer decides how long the
        // object lives.
        EXPECT_EQ(S_OK, ATL::CComObject<NEBCacheBuilder>::CreateInstance(&object));
        builder = object;
    }
    // Both settings are made through free functions rather than on an object of the test, so they
    // would outlast it. Without the reset, a test that sets platform 99 or makes locks fail would
    // spoil the ones after it.
    void TearDown() override {
        compat_opencl_set_vendor_platform(0);
        compat_mf_device_manager_clear_failures();
    }

    // The order of the members matters. The temporary folder is there before the constructor's
    // body makes the builder, whose default cache folder lies in it, and it goes after the builder
    // has been released, since members are destroyed in reverse order.
    velotest::TestAppData temp{"neb-cache-builder"};
    ATL::CComObject<NEBCacheBuilder>* object = nullptr;
    CComPtr<INEBCacheBuilder> builder;
    ProgressLog<INEBCacheBuilderCallback> progress;
};

TEST_F(CacheBuilderTest, OnlyItsOwnInterfaceIsOffered) {
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, builder->QueryInterface(IID_PPV_ARGS(&unknown)));
    CComPtr<IClassFactory> other;
    EXPECT_EQ(E_NOINTERFACE, builder->QueryInterface(IID_PPV_ARGS(&other)));
}

TEST_F(CacheBuilderTest, WithoutAManagerNothingIsBuiltAndTheEndsAreReported) {
    EXPECT_EQ(S_OK, builder->BuildCache(nullptr, &progress));
    // The two end reports come even when there is nothing to do, so a host can rely on seeing 0
    // and 100 around the call.
    EXPECT_EQ(progress.reports, (std::vector<int32_t>{0, 100}));
    EXPECT_EQ(progress.queries, 0) << "the callback is never queried";
    EXPECT_EQ(progress.counted, 0u) << "nor counted";
    EXPECT_EQ(S_OK, builder->BuildCache(nullptr, nullptr)) << "no callback";
}

TEST_F(CacheBuilderTest, AManagerWhoseDeviceCannotBeLockedFailsWithoutTryingDirect3D9) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
    CountingManager counting(manager);
    compat_mf_device_manager_fail(COMPAT_MF_DM_LOCK, E_FAIL, COMPAT_MF_ALWAYS);
    EXPECT_EQ(E_FAIL, builder->BuildCache(&counting, &progress));
    // A failed build also ends with a report of 100. A host has to take success or failure from
    // the return value and never from the progress.
    EXPECT_EQ(progress.reports, (std::vector<int32_t>{0, 100}));
    EXPECT_EQ(counting.dx9Questions, 0);
    // NeedBuildCache has three answers: S_OK when a build is needed, S_FALSE when the cache is
    // complete, and a failure when the device can't be reached.
    EXPECT_EQ(E_FAIL, builder->NeedBuildCache(manager));
    compat_mf_device_manager_clear_failures();
    const compat_mf_dm_counts counts = Counts(manager);
    EXPECT_EQ(counts.calls[COMPAT_MF_DM_OPEN], counts.calls[COMPAT_MF_DM_CLOSE]) << "every handle closed again";
}

TEST_F(CacheBuilderTest, ABuildReportsRisingProgressAndCompletesTheCache) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
    EXPECT_EQ(S_OK, builder->NeedBuildCache(manager));
    EXPECT_EQ(S_OK, builder->NeedBuildCache(nullptr)) << "the framework's own device: never E_FAIL";
    ASSERT_EQ(S_OK, builder->BuildCache(manager, &progress));
    // The checks below need this: with at least three reports there is a first one besides the
    // last two, and n - 2 can't wrap around.
    ASSERT_GE(progress.reports.size(), 3u);
    EXPECT_EQ(progress.reports.front(), 0);
    for (size_t i = 1; i < progress.reports.size(); ++i) {
        // Equal neighbours are allowed, since the compilation and the builder both report 100 at
        // the end.
        EXPECT_LE(progress.reports[i - 1], progress.reports[i]) << "at report " << i;
    }
    const size_t n = progress.reports.size();
    EXPECT_EQ(progress.reports[n - 2], 100) << "the compilation's own end";
    EXPECT_EQ(progress.reports[n - 1], 100) << "the builder's end";
    // S_FALSE is a success code, so the SUCCEEDED macro can't tell a complete cache from a needed
    // build. Compare the value itself.
    EXPECT_EQ(S_FALSE, builder->NeedBuildCache(manager));
    const compat_mf_dm_counts counts = Counts(manager);
    EXPECT_EQ(counts.calls[COMPAT_MF_DM_LOCK], counts.calls[COMPAT_MF_DM_UNLOCK]) << "the host's device is free again";
}

// The folder lies below a plain file: it can be neither made nor written (by root neither).
TEST_F(CacheBuilderTest, ABuildThatCannotBeSavedFailsAndIsStillNeeded) {
    const fs::path file = temp.path() / "plain";
    { std::ofstream(file) << "x"; }
    const std::wstring unwritable = (file / "cache").wstring();
    BSTR text = SysAllocString(unwritable.c_str());
    // A folder that can't be made is still accepted with S_OK. The trouble only shows when
    // BuildCache tries to save, so the success of this call doesn't mean that the folder is
    // usable.
    EXPECT_EQ(S_OK, builder->SetCacheDirectory(text));
    SysFreeString(text);
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
    EXPECT_EQ(E_FAIL, builder->BuildCache(manager, &progress)) << "nothing was saved";
    // An ASSERT rather than an EXPECT, because back() on an empty vector is undefined.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), 100);
    EXPECT_EQ(S_OK, builder->NeedBuildCache(manager));

    // Moved to a folder that can be written, the cache is built there.
    EXPECT_EQ(S_OK, builder->SetCacheDirectory(nullptr));
    // The null passed just before put the default folder back, and the same builder can now
    // finish. The earlier failure leaves nothing behind that would block a second attempt.
    EXPECT_EQ(S_OK, builder->BuildCache(manager, nullptr));
    EXPECT_EQ(S_FALSE, builder->NeedBuildCache(manager));
}

// A host's callback that moves the cache to another folder once the build is under way: what the
// build made before the move is dropped with the cache it was in.
class MovingProgress : public ProgressLog<INEBCacheBuilderCallback> {
public:
    MovingProgress(INEBCacheBuilder* builder, const fs::path& folder)
        : m_builder(builder), m_folder(folder.wstring()) {}
    HRESULT STDMETHODCALLTYPE OnProgress(int32_t percent) override {
        // The ends 0 and 100 are left out so that the move falls in the middle of a build. With
        // reports of 0, 40 and 70 the move happens at 40, and at 70 the flag stops a second one.
        // If the move fails, the flag stays false and the next report tries again.
        if (!moved && percent > 0 && percent < 100) {
            BSTR text = SysAllocString(m_folder.c_str());
            // This calls into the builder while its BuildCache is still running. SetCacheDirectory
            // therefore has to return without waiting for the build to finish, or the two would
            // wait for each other.
            moved = m_builder->SetCacheDirectory(text) == S_OK;
            SysFreeString(text);
        }
        return ProgressLog<INEBCacheBuilderCallback>::OnProgress(percent);
    }
    bool moved = false;

private:
    // Borrowed without a reference: the pointer is used only during a build, when the builder is
    // alive anyway.
    INEBCacheBuilder* m_builder;
    std::wstring m_folder;
};

TEST_F(CacheBuilderTest, ABuildWhoseFolderMovedMeanwhileFailsAndIsStillNeeded) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
    MovingProgress moving(builder, temp.path() / "moved");
    EXPECT_EQ(E_FAIL, builder->BuildCache(manager, &moving)) << "the cache in use is not complete";
    // Shows that the move really took place; without it the E_FAIL above could have some other
    // cause.
    EXPECT_TRUE(moving.moved);
    EXPECT_EQ(S_OK, builder->NeedBuildCache(manager));
    EXPECT_EQ(S_OK, builder->BuildCache(manager, nullptr)) << "built again where it is now";
    EXPECT_EQ(S_FALSE, builder->NeedBuildCache(manager));
}

// Two GPUs of the vendor's platform. (A real build runs on one device: building for two costs
// twice as much.)
class CacheBuilderTwoDevices : public velotest::WithTwoDevices<CacheBuilderTest> {};

TEST_F(CacheBuilderTwoDevices, CacheFilesNameTheDevicesGPUOrEveryVendorGPU) {
    // ASSERT macros inside the lambda leave only the lambda, not the test around it.
    InOwnProcess([this] {
        BSTR all = nullptr;
        ASSERT_EQ(S_OK, builder->GetCacheFiles(nullptr, &all));
        const std::vector<std::wstring> names = Split(Take(all));
        ASSERT_EQ(names.size(), 2u);
        for (const std::wstring& name : names) {
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            // The name must be longer than the four characters of ".dat", so that something stands
            // before the ending.
            EXPECT_GT(name.size(), 4u);
            EXPECT_EQ(name.substr(name.size() - 4), L".dat");
            EXPECT_NE(name.find(L'_'), std::wstring::npos);
        }
        EXPECT_NE(names[0], names[1]);

        CComPtr<ID3D11Device> device = NewD3D11Device();
        // NeedBuildCache takes only a manager, while GetCacheFiles below accepts the bare device
        // as well as the manager.
        EXPECT_EQ(E_FAIL, builder->NeedBuildCache(device)) << "a device is no manager";
        BSTR one = nullptr;
        ASSERT_EQ(S_OK, builder->GetCacheFiles(device, &one));
        // The device belongs to the first of the two GPUs, so only the first name comes back. Take
        // has freed the string, and the variable can be filled again by the next call.
        EXPECT_EQ(Take(one), names[0]);

        CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
        ASSERT_EQ(S_OK, builder->GetCacheFiles(manager, &one));
        EXPECT_EQ(Take(one), names[0]);
        const compat_mf_dm_counts counts = Counts(manager);
        // Finding the manager's device takes exactly one lock, which is released before
        // GetCacheFiles returns, so the host isn't kept from its device.
        EXPECT_EQ(counts.calls[COMPAT_MF_DM_LOCK], 1u);
        EXPECT_EQ(counts.calls[COMPAT_MF_DM_UNLOCK], 1u);
        EXPECT_EQ(E_POINTER, builder->GetCacheFiles(nullptr, nullptr));
    });
}

TEST_F(CacheBuilderTwoDevices, WithoutTheVendorsPlatformThereAreNoCacheFiles) {
    compat_opencl_set_vendor_platform(99);
    // A made-up address that is never read or freed. It shows that a failing call leaves the
    // output alone, so a caller must not free the variable after an error.
    BSTR untouched = reinterpret_cast<BSTR>(uintptr_t(0x10));
    EXPECT_EQ(E_INVALIDARG, builder->GetCacheFiles(nullptr, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(uintptr_t(0x10)));
}

TEST_F(CacheBuilderTest, TheCacheFolderMovesAndComesBack) {
    BSTR folder = nullptr;
    ASSERT_EQ(S_OK, builder->GetCacheDirectory(&folder));
    const std::wstring original = Take(folder);
    // The path is normalised before comparing, so a different but equivalent spelling, such as a
    // doubled separator, doesn't count as a difference.
    EXPECT_EQ(fs::path(original).lexically_normal(), temp.path() / "ZRV" / "cl.cache");

    const fs::path moved = temp.path() / "moved" / "cache";
    const std::wstring wide = moved.wstring();
    BSTR text = SysAllocString(wide.c_str());
    EXPECT_EQ(S_OK, builder->SetCacheDirectory(text));
    SysFreeString(text);
    ASSERT_EQ(S_OK, builder->GetCacheDirectory(&folder));
    EXPECT_EQ(fs::path(Take(folder)).lexically_normal(), moved);
    // Neither "moved" nor "cache" existed before, so setting a folder also creates the missing
    // folders above it.
    EXPECT_TRUE(fs::is_directory(moved));

    EXPECT_EQ(S_OK, builder->SetCacheDirectory(nullptr));
    ASSERT_EQ(S_OK, builder->GetCacheDirectory(&folder));
    EXPECT_EQ(Take(folder), original);
    EXPECT_EQ(E_POINTER, builder->GetCacheDirectory(nullptr));
}

TEST(GetDevicesFromObject, FindsTheDevicesOfEveryKindOfObject) {
    CComPtr<ID3D11Device> dx11 = NewD3D11Device();
    CComPtr<IDirect3DDevice9> dx9 = NewD3D9Device();
    CComPtr<IMFDXGIDeviceManager> dxgiManager = NewDXGIManager(dx11);
    CComPtr<IDirect3DDeviceManager9> dx9Manager = NewD3D9Manager(dx9);
    // The expected values are asked for as IUnknown because COM promises a stable pointer only for
    // that interface. Comparing the device interface pointers directly could fail for one and the
    // same object.
    CComPtr<IUnknown> unknown11, unknown9;
    dx11->QueryInterface(IID_PPV_ARGS(&unknown11));
    dx9->QueryInterface(IID_PPV_ARGS(&unknown9));
    CComPtr<IMFAttributes> neither;
    ASSERT_EQ(S_OK, MFCreateAttributes(&neither, 1));
    // The pointers are borrowed from the CComPtr variables above, which must outlive the table.
    struct Case {
        const char* what;
        IUnknown* object;
        IUnknown* dx9;
        IUnknown* dx11;
    };
    const Case cases[] = {
        {"a Direct3D 11 device", dx11, nullptr, unknown11},
        {"a Direct3D 9 device", dx9, unknown9, nullptr},
        {"a DXGI manager", dxgiManager, nullptr, unknown11},
        {"a Direct3D 9 manager", dx9Manager, unknown9, nullptr},
        {"none of them", neither, nullptr, nullptr},
        {"nothing", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IUnknown> found9, found11;
        {
            // The locks object holds the manager's device locked for as long as it exists, and the
            // inner block ends that before the comparisons. The found pointers are declared
            // outside the block because their references may outlive the lock.
            ObjectDeviceLocks locks;
            // An object without devices, and even null, also gives S_OK. Callers have to look at
            // the two outputs to learn whether anything was found.
            EXPECT_EQ(S_OK, GetDevicesFromObject(c.object, &locks, &found9, &found11));
            if (c.object == dxgiManager.p) {
                EXPECT_EQ(Counts(dxgiManager).calls[COMPAT_MF_DM_UNLOCK], 0u) << "still locked";
            }
        }
        EXPECT_EQ(found9.p, c.dx9);
        EXPECT_EQ(found11.p, c.dx11);
    }
    EXPECT_EQ(Counts(dxgiManager).calls[COMPAT_MF_DM_UNLOCK], 1u) << "unlocked when the locks went";
    CComPtr<IUnknown> a, b;
    // The place for the locks is required even for a plain device, which has no manager to lock.
    EXPECT_EQ(E_POINTER, GetDevicesFromObject(dx11, nullptr, &a, &b));
}

}  // namespace
