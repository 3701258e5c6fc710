// The Store edition's cache builder, made directly: its runtime-class faces, its own Direct3D 11
// device per call, its progress ends and its HSTRING operations over the BSTR workers. Nothing
// here builds the program cache.
#include "nebcachebuilder.h"

#include <compat_d3d.h>
#include <compat_opencl.h>
#include <compat_winrt.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/openclprogramcache.h"
#include "nebcapabilitymanager.h"
#include "progress_log.h"
#include "test_support.h"
#include "two_devices.h"
#include "wait_for.h"
#include "winrt_test_helpers.h"

using ATL::CComPtr;
namespace fs = std::filesystem;

namespace {

// The sink's IInspectable operations are never called.
class ProgressSink : public ProgressLog<INEBCacheBuilderCallback> {
public:
    // These three complete the interface, without which the class could not be instantiated.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
};

// The string's text; the string is deleted.
std::wstring Take(HSTRING text) {
    // The length comes with the buffer, so the copy does not depend on a terminator. A null
    // HSTRING is the empty string: it gives length 0, and deleting it does nothing, so callers may
    // pass a handle that was never filled.
    UINT32 length = 0;
    const wchar_t* characters = WindowsGetStringRawBuffer(text, &length);
    std::wstring copy(characters, length);
    WindowsDeleteString(text);
    return copy;
}

// Each test gets a builder whose cache lies below a temporary folder of its own. The destructor
// body resets the process-wide state first; then the members go in reverse order, so the builder
// is released before the folder is removed.
class StoreCacheBuilder : public testing::Test {
protected:
    StoreCacheBuilder() {
        // Must come before the cache folder is set: a null cache folder means the default one, and
        // that is worked out from the local folder.
        compat_winrt_set_local_folder(temp.path().wstring().c_str());
        // The process-wide program cache takes its folder once, when first used: it is moved
        // below this test's local folder, empty, as in a process of its own.
        neb::OpenCLProgramCacheImpl::Instance()->SetCacheFolder(nullptr);
        // CreateInstance hands out an object with a reference count of zero, and the assignment to
        // the builder pointer takes the first reference. The raw pointer holds none and is good
        // only as long as the builder pointer is. EXPECT is used because an ASSERT cannot return
        // from a constructor.
        EXPECT_EQ(S_OK, ATL::CComObject<NEBCacheBuilder>::CreateInstance(&object));
        builder = object;
    }
    ~StoreCacheBuilder() override {
        compat_opencl_set_vendor_platform(0);
        compat_d3d_reset();
        compat_winrt_reset();
    }

    platformtest::TempFolder temp{"neb-store-cache-builder"};
    ATL::CComObject<NEBCacheBuilder>* object = nullptr;
    CComPtr<INEBCacheBuilder> builder;
    ProgressSink progress;
};

TEST_F(StoreCacheBuilder, IsAnAgileRuntimeClassWithAWeakReference) {
    const IID faces[] = {__uuidof(IUnknown), __uuidof(IInspectable), __uuidof(INEBCacheBuilder),
                         __uuidof(IAgileObject), __uuidof(IMarshal), __uuidof(IWeakReferenceSource)};
    // COM asks that any interface of an object, when queried for IUnknown, gives the same pointer.
    // The class reaches IUnknown through several bases, so the cast goes by way of
    // INEBCacheBuilder to choose one of them.
    for (const IID& iid : faces) {
        CComPtr<IUnknown> face;
        EXPECT_EQ(S_OK, builder->QueryInterface(iid, reinterpret_cast<void**>(&face)));
        CComPtr<IUnknown> identity;
        ASSERT_EQ(S_OK, face->QueryInterface(IID_PPV_ARGS(&identity)));
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(static_cast<INEBCacheBuilder*>(object))) << "one identity";
    }
    CComPtr<IUnknown> other;
    EXPECT_EQ(E_NOINTERFACE, builder->QueryInterface(__uuidof(INEBCapabilityManager), reinterpret_cast<void**>(&other)));

    HSTRING name = nullptr;
    ASSERT_EQ(S_OK, builder->GetRuntimeClassName(&name));
    EXPECT_EQ(Take(name), L"velotxLib.NEBCacheBuilder");
    EXPECT_EQ(E_INVALIDARG, builder->GetRuntimeClassName(nullptr));
    ULONG count = 0;
    IID* iids = nullptr;
    ASSERT_EQ(S_OK, builder->GetIids(&count, &iids));
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(IsEqualIID(iids[0], __uuidof(INEBCacheBuilder)));
    delete[] iids;
    // Starts at the other end of the scale, so BaseTrust can only come from the call.
    TrustLevel trust = FullTrust;
    EXPECT_EQ(S_OK, builder->GetTrustLevel(&trust));
    EXPECT_EQ(trust, BaseTrust);

    CComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(S_OK, builder.QueryInterface(&source));
    CComPtr<IWeakReference> weak;
    ASSERT_EQ(S_OK, source->GetWeakReference(&weak));
    // This pointer is a strong reference too. Left in place, it would keep the object alive past
    // the release of the builder below.
    source.Release();
    IInspectable* resolved = nullptr;
    ASSERT_EQ(S_OK, weak->Resolve(__uuidof(INEBCacheBuilder), &resolved));
    EXPECT_EQ(resolved, static_cast<IInspectable*>(static_cast<INEBCacheBuilder*>(object)));
    resolved->Release();
    // Drops the last strong reference and destroys the object; the raw object pointer must not be
    // used from here on.
    builder.Release();
    // A non-null start value shows that Resolve itself writes the null. For an object that is gone
    // it still answers S_OK, so a caller has to check the pointer and not the result.
    resolved = reinterpret_cast<IInspectable*>(1);
    EXPECT_EQ(S_OK, weak->Resolve(__uuidof(INEBCacheBuilder), &resolved)) << "the object is gone";
    EXPECT_EQ(resolved, nullptr);
}

TEST_F(StoreCacheBuilder, WithoutADeviceEveryGPUCallFailsAndTheSinkSeesBothEnds) {
    // Device creation fails from here until the reset in the fixture's destructor, so all the
    // builder calls below meet the failure.
    compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, COMPAT_D3D_ALWAYS);
    EXPECT_EQ(E_FAIL, builder->BuildCache(&progress));
    // The start and the end are reported even though nothing was built, so a host that waits for
    // 100 to close its progress display is not left hanging.
    EXPECT_EQ(progress.reports, (std::vector<int32_t>{0, 100}));
    EXPECT_EQ(progress.queries, 0) << "the sink is never queried";
    EXPECT_EQ(progress.counted, 0u) << "nor counted";
    EXPECT_EQ(E_FAIL, builder->BuildCache(nullptr)) << "no sink";
    EXPECT_EQ(E_FAIL, builder->NeedBuildCache());
}

TEST_F(StoreCacheBuilder, OnTheDefaultAdapterAnEmptyCacheMustBeBuilt) {
    // S_OK is the answer "a build is needed", and it takes a device to find that out: the test
    // above gets E_FAIL from the same call without one.
    EXPECT_EQ(S_OK, builder->NeedBuildCache());
}

TEST_F(StoreCacheBuilder, TheCacheFolderMovesAndComesBack) {
    HSTRING folder = nullptr;
    ASSERT_EQ(S_OK, builder->GetCacheDirectory(&folder));
    const std::wstring original = Take(folder);
    // Both sides are compared in normal form, so a doubled separator in the joined path makes no
    // difference.
    EXPECT_EQ(fs::path(original).lexically_normal(), temp.path() / "ZRV" / "cl.cache") << "below the local folder";

    const fs::path moved = temp.path() / "moved";
    // The temporary string lives only to the end of this statement. The folder read back below
    // therefore shows that the builder kept a copy of the text and not the handle.
    ASSERT_EQ(S_OK, builder->SetCacheDirectory(winrt_test::String(moved.wstring().c_str()).get()));
    ASSERT_EQ(S_OK, builder->GetCacheDirectory(&folder));
    EXPECT_EQ(fs::path(Take(folder)).lexically_normal(), moved);

    // A null HSTRING is how the Windows Runtime writes the empty string, so there is no separate
    // null case to tell apart.
    EXPECT_EQ(S_OK, builder->SetCacheDirectory(nullptr)) << "the empty text: the default again";
    ASSERT_EQ(S_OK, builder->GetCacheDirectory(&folder));
    EXPECT_EQ(Take(folder), original);
    EXPECT_EQ(S_OK, builder->GetCacheDirectory(nullptr));
}

// The folder lies below a plain file: it can be neither made nor written (by root neither).
TEST_F(StoreCacheBuilder, ABuildThatCannotBeSavedFailsAndIsStillNeeded) {
    const fs::path file = temp.path() / "plain";
    { std::ofstream(file) << "x"; }
    // Setting the folder succeeds although it can never be made. The problem shows up only when
    // the build tries to save.
    ASSERT_EQ(S_OK, builder->SetCacheDirectory(winrt_test::String((file / "cache").wstring().c_str()).get()));
    EXPECT_EQ(E_FAIL, builder->BuildCache(&progress)) << "nothing was saved";
    ASSERT_FALSE(progress.reports.empty());
    // The end is reported before the failure is returned, so a report of 100 does not mean
    // success; only the result of BuildCache does.
    EXPECT_EQ(progress.reports.back(), 100);
    EXPECT_EQ(S_OK, builder->NeedBuildCache());
}

// A host's sink that moves the cache to another folder once the build is under way: what the build
// made before the move is dropped with the cache it was in.
class MovingSink : public ProgressSink {
public:
    // Keeps the builder as a plain pointer without a reference, so the builder must outlive the
    // sink.
    MovingSink(INEBCacheBuilder* builder, const fs::path& folder) : m_builder(builder), m_folder(folder.wstring()) {}
    HRESULT STDMETHODCALLTYPE OnProgress(int32_t percent) override {
        // A report of 0 or 100 marks an end of the build, so the move waits for one in between,
        // such as 40. The flag is set only when the move succeeded: it happens once, and a failed
        // one is tried again at the next report.
        if (!moved && percent > 0 && percent < 100) {
            // Runs inside BuildCache of the same builder, so SetCacheDirectory has to work while a
            // build is still waiting for the sink to return.
            moved = m_builder->SetCacheDirectory(winrt_test::String(m_folder.c_str()).get()) == S_OK;
        }
        return ProgressSink::OnProgress(percent);
    }
    bool moved = false;

private:
    INEBCacheBuilder* m_builder;
    std::wstring m_folder;
};

TEST_F(StoreCacheBuilder, ABuildWhoseFolderMovedMeanwhileFailsAndIsStillNeeded) {
    MovingSink moving(builder, temp.path() / "moved");
    // The result speaks for the cache in use when the build ends. The new folder lacks what was
    // made before the move, so saving the rest there is not enough for S_OK.
    EXPECT_EQ(E_FAIL, builder->BuildCache(&moving)) << "the cache in use is not complete";
    EXPECT_TRUE(moving.moved);
    EXPECT_EQ(S_OK, builder->NeedBuildCache());
}

// A settings page moves the cache on one thread while another reads the folder and a third lists
// the cache files, each through a builder of its own (the cache is the process's). Each folder
// read is one of the two, whole; under ThreadSanitizer a folder read or moved outside the
// cache's lock is reported however the rounds fall.
TEST_F(StoreCacheBuilder, AFolderMovedOnOneThreadIsReadWholeOnTheOthers) {
    const std::wstring first = (temp.path() / "first").wstring(), second = (temp.path() / "second").wstring();
    // Set before the threads start: the default folder is neither of the two, and a reader that
    // came first would count it as bad.
    ASSERT_EQ(S_OK, builder->SetCacheDirectory(winrt_test::String(first.c_str()).get()));
    std::vector<CComPtr<INEBCacheBuilder>> builders(3);
    for (CComPtr<INEBCacheBuilder>& each : builders) {
        ATL::CComObject<NEBCacheBuilder>* made = nullptr;
        ASSERT_EQ(S_OK, ATL::CComObject<NEBCacheBuilder>::CreateInstance(&made));
        each = made;
    }
    constexpr int kRounds = 50;
    // The mover stops after 50 rounds of two moves or at the deadline, whichever comes first, so a
    // slow run ends early instead of failing. The duration type is spelled out because std::min
    // needs both limits in one type.
    const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(
                                                                  std::chrono::seconds(2), neb_test::kSlowAnswerLimit);
    std::atomic<bool> moving{true};
    std::atomic<int> moves{0}, reads{0}, listings{0}, badFolders{0}, badListings{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // The second folder comes first because the cache starts in the first one. That way each
        // call really changes the folder: first, second, first, second.
        const winrt_test::String texts[] = {winrt_test::String(second.c_str()), winrt_test::String(first.c_str())};
        for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
            for (const winrt_test::String& text : texts) {
                builders[0]->SetCacheDirectory(text.get());
                ++moves;
            }
        }
        // Ends the loops of both readers, so it must be reached after the last move.
        moving = false;
    });
    threads.emplace_back([&] {
        // The body comes before the test, so at least one read is made even if the mover has
        // finished before this thread starts.
        do {
            HSTRING folder = nullptr;
            if (builders[1]->GetCacheDirectory(&folder) != S_OK) ++badFolders;
            // After a failed call the handle is still null and gives an empty text, which the next
            // check counts as bad again. The counter may then be 2 for one read, but only zero
            // matters.
            const std::wstring text = Take(folder);
            if (text != first && text != second) ++badFolders;
            ++reads;
        } while (moving);
    });
    threads.emplace_back([&] {
        do {
            HSTRING files = nullptr;
            // The text is taken only after a success, since the result is checked first. An empty
            // list counts as bad because there is a device to name a file for.
            if (builders[2]->GetCacheFiles(&files) != S_OK || Take(files).empty()) ++badListings;
            ++listings;
        } while (moving);
    });
    // All threads are joined before the checks, since they use the counters and strings of this
    // function by reference.
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(moves, 0);
    EXPECT_EQ(badFolders, 0) << "of " << reads << " reads";
    EXPECT_EQ(badListings, 0) << "of " << listings << " listings";
    // The three names are allowed, not required. A folder read half changed could leave a
    // directory with a mixed name here.
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "first" || name == "second" || name == "ZRV") << "a folder was made: " << name;
    }
}

// Two GPUs of the vendor's platform.
class StoreCacheBuilderTwoDevices : public velotest::WithTwoDevices<StoreCacheBuilder> {};

TEST_F(StoreCacheBuilderTwoDevices, CacheFilesAreTheTwoDevicesJoinedByABlankAndASemicolon) {
    InOwnProcess([this] {
        HSTRING files = nullptr;
        ASSERT_EQ(S_OK, builder->GetCacheFiles(&files));
        const std::wstring joined = Take(files);
        // The expected form is "a.dat ;b.dat". The first and the last separator found must be the
        // same one, which proves exactly two names; the second name starts two characters on,
        // after the blank and the semicolon.
        const size_t at = joined.find(L" ;");
        ASSERT_NE(at, std::wstring::npos) << std::string(joined.begin(), joined.end());
        EXPECT_EQ(joined.rfind(L" ;"), at) << "two names";
        const std::wstring first = joined.substr(0, at), second = joined.substr(at + 2);
        for (const std::wstring& name : {first, second}) {
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            // Asks for at least one character before the extension, and keeps the start of the
            // substr below from wrapping around.
            ASSERT_GT(name.size(), 4u);
            EXPECT_EQ(name.substr(name.size() - 4), L".dat");
            EXPECT_NE(name.front(), L' ');
        }
        // Two devices must not share a file, or one would overwrite the programs of the other.
        EXPECT_NE(first, second);

        // The worker given a device names that device's file only.
        CComPtr<ID3D11Device> device;
        // A null adapter means the default one, and its file is the first in the joined list.
        ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                          &device, nullptr, nullptr));
        BSTR one = nullptr;
        ASSERT_EQ(S_OK, object->GetCacheFilesBstr(device, &one));
        // The length is read from the BSTR itself. The text belongs to the caller, who frees it
        // below.
        EXPECT_EQ(std::wstring(one, SysStringLen(one)), first);
        SysFreeString(one);

        EXPECT_EQ(S_OK, builder->GetCacheFiles(nullptr)) << "a null out pointer only drops the text";
    });
}

TEST_F(StoreCacheBuilderTwoDevices, WithoutTheVendorsPlatformThereAreNoCacheFiles) {
    compat_opencl_set_vendor_platform(99);
    // A made-up handle that is only compared and never used as a string. It shows that a failed
    // call leaves the caller's variable alone, so there is nothing to delete.
    HSTRING untouched = reinterpret_cast<HSTRING>(uintptr_t(0x10));
    EXPECT_EQ(E_INVALIDARG, builder->GetCacheFiles(&untouched));
    EXPECT_EQ(untouched, reinterpret_cast<HSTRING>(uintptr_t(0x10)));
    // The error comes from the missing platform and not from the null pointer: with the platform
    // there, the same call answers S_OK in the test above.
    EXPECT_EQ(E_INVALIDARG, builder->GetCacheFiles(nullptr));
}

}  // namespace
