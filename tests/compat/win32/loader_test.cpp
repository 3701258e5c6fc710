/*
 * Exercises the compat loader through the Win32 calls a program would make, then checks the
 * results, the thread's last error and the loader's own log. Most cases run in a fixture that
 * resets the loader on both sides and turns its log into short text lines, so one comparison
 * covers which calls happened and in what order. The small test libraries supply the behaviours
 * needed: accepting an attach, refusing it, loading another library from DllMain, or having no
 * DllMain. Last error and the reported Windows version are checked at the end without the fixture,
 * since they don't depend on the loader's log.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "compat_loader.h"
#include "compat_registry.h"
#include "compat_win32.h"
#include "test_library.h"

namespace {

const std::wstring kDir = NEB_TEST_DLL_DIR;
const std::wstring kAttach = kDir + L"/neb-test-attach.dll";
const std::wstring kRefuse = kDir + L"/neb-test-refuse.dll";
const std::wstring kChain = kDir + L"/neb-test-chain.dll";
const std::wstring kPlain = kDir + L"/neb-test-plain.dll";

// Resets the loader before and after each test. The tests compare the whole log from its first
// entry, so anything left by an earlier test would break them.
class Loader : public testing::Test {
protected:
    void SetUp() override { compat_loader_reset(); }
    void TearDown() override { compat_loader_reset(); }

    // The log as "call library" lines with the folder cut off, for order checks.
    static std::vector<std::wstring> Calls() {
        // Indexed by the numeric value of entry.call, so the order here must follow the enum in
        // compat_loader_entry; a new call kind needs its name at the same position.
        static const wchar_t* const kNames[] = {L"load", L"get", L"free", L"attach", L"detach"};
        std::vector<std::wstring> calls;
        for (const compat_loader_entry& entry : compat_loader_log()) {
            std::wstring line = kNames[entry.call];
            // A name without a slash also works: find_last_of gives npos, adding 1 wraps to 0, and
            // the whole name is kept, as with "libneb-test-attach.so".
            line += L" " + entry.library.substr(entry.library.find_last_of(L'/') + 1);
            if (!entry.succeeded) line += L" failed";
            calls.push_back(line);
        }
        return calls;
    }

    // Looks the name up through GetProcAddress, so each use also adds a "get" line to the log that
    // the expected lists must include. The caller has to name the right function type, as the cast
    // checks nothing.
    template <class Function>
    static Function Entry(HMODULE module, const char* name) {
        return reinterpret_cast<Function>(GetProcAddress(module, name));
    }
};

using Lines = std::vector<std::wstring>;

}  // namespace

// Follows the load count of one library: 1 after the first load, 2 after the second, back to 1,
// then 0. DllMain may run only on the steps from 0 to 1 and from 1 to 0.
TEST_F(Loader, FirstLoadAttachesAndLastFreeDetaches) {
    HMODULE first = LoadLibraryW(kAttach.c_str());
    ASSERT_NE(first, nullptr);
    auto last = Entry<TestLastDllMainCallFn>(first, "TestLastDllMainCall");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last()->reason, static_cast<DWORD>(DLL_PROCESS_ATTACH));
    EXPECT_EQ(last()->module, first);
    EXPECT_EQ(last()->reserved, nullptr);
    EXPECT_EQ(last()->calls, 1);

    HMODULE second = LoadLibraryW(kAttach.c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(last()->calls, 1);  // no second attach
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(last()->calls, 1);  // still loaded once
    // Points at the static record inside the attach library, so it can be read after the last free
    // only while something else keeps that library mapped.
    const TestDllMainCall* record = last();
    HMODULE keep = LoadLibraryW(kPlain.c_str());  // keeps the attach library mapped (a dependency)
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(record->reason, static_cast<DWORD>(DLL_PROCESS_DETACH));
    EXPECT_EQ(record->calls, 2);
    EXPECT_TRUE(FreeLibrary(keep));
    // Loading the plain library adds no attach line, and the first of the two frees of the attach
    // library has no detach after it.
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-attach.dll", L"attach neb-test-attach.dll", L"get neb-test-attach.dll",
                              L"load neb-test-attach.dll", L"free neb-test-attach.dll", L"load neb-test-plain.dll",
                              L"free neb-test-attach.dll", L"detach neb-test-attach.dll",
                              L"free neb-test-plain.dll"}));
}

TEST_F(Loader, RefusedProcessAttachUnloadsAndFailsWithInitError) {
    // Clears the last error first, so that the code checked below must come from this load and not
    // from an earlier failure.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(kRefuse.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetLastError(), 1114u);
    // RTLD_NOLOAD gives a handle only for a library that is already mapped, so null shows that the
    // refused one was unmapped again.
    EXPECT_EQ(dlopen("libneb-test-refuse.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
    // A refused attach is logged as failed and gets no detach.
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-refuse.dll", L"attach neb-test-refuse.dll failed"}));
}

TEST_F(Loader, DllMainMayLoadAndFreeOtherLibraries) {
    HMODULE chain = LoadLibraryW(kChain.c_str());
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(FreeLibrary(chain));
    // The nested calls show up inside the outer ones: the attach library is loaded and attached
    // before the chain library's attach is logged, as that DllMain is still running. On the way
    // out it is freed and detached before the chain library's detach is logged.
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-chain.dll", L"load neb-test-attach.dll", L"attach neb-test-attach.dll",
                              L"attach neb-test-chain.dll", L"free neb-test-chain.dll", L"free neb-test-attach.dll",
                              L"detach neb-test-attach.dll", L"detach neb-test-chain.dll"}));
}

// Makes 4 x 20 = 80 loads of a library whose DllMain enters the loader again. How many of them
// attach depends on how the threads overlap, so the test checks the balance of attaches and
// detaches and not an exact log.
TEST_F(Loader, ThreadsLoadAndFreeWhileDllMainLoadsOthers) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                HMODULE module = LoadLibraryW(kChain.c_str());
                // Inside the lambda a failed ASSERT leaves only this thread's function; the other
                // threads run on and are still joined.
                ASSERT_NE(module, nullptr);
                EXPECT_TRUE(FreeLibrary(module));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every attach of a library is matched by one detach, and nothing stays loaded.
    int balance[2] = {0, 0};  // chain, attach
    for (const compat_loader_entry& entry : compat_loader_log()) {
        // Only the chain library and the one it loads take part here, so whatever isn't kChain is
        // counted as the attach library.
        const int which = entry.library == kChain ? 0 : 1;
        if (entry.call == compat_loader_entry::PROCESS_ATTACH) {
            EXPECT_TRUE(entry.succeeded);
            ++balance[which];
        }
        if (entry.call == compat_loader_entry::PROCESS_DETACH) --balance[which];
    }
    EXPECT_EQ(balance[0], 0);
    EXPECT_EQ(balance[1], 0);
    EXPECT_EQ(dlopen("libneb-test-chain.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(Loader, RefusedLibraryIsNotTouched) {
    // The refusal is given in upper case, yet it must stop the lower-case path below, and also the
    // mapped name "libneb-test-attach.so".
    compat_loader_refuse(L"NEB-TEST-ATTACH.DLL", true);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(kAttach.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(L"libneb-test-attach.so"), nullptr);
    // Lifts the refusal under another spelling than the one that set it, so both must lead to the
    // same record.
    compat_loader_refuse(L"neb-test-attach.dll", false);
    HMODULE module = LoadLibraryW(kAttach.c_str());
    EXPECT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-attach.dll failed", L"load libneb-test-attach.so failed",
                              L"load neb-test-attach.dll", L"attach neb-test-attach.dll", L"free neb-test-attach.dll",
                              L"detach neb-test-attach.dll"}));
}

TEST_F(Loader, HiddenEntryPointIsNotFound) {
    compat_loader_hide_entry(L"neb-test-plain.dll", "TestReadProbe", true);
    HMODULE module = LoadLibraryW(kPlain.c_str());
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "TestReadProbe"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // The module stays loaded while the entry is shown again, so hiding has to be looked up at
    // each GetProcAddress and not fixed at load time.
    compat_loader_hide_entry(L"neb-test-plain.dll", "TestReadProbe", false);
    EXPECT_NE(GetProcAddress(module, "TestReadProbe"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Loader, HiddenDllMainIsNotCalled) {
    // This library's DllMain would refuse the attach, so a load that succeeds shows that it was
    // not called. The log then has neither an attach nor a detach line.
    compat_loader_hide_entry(L"neb-test-refuse.dll", "DllMain", true);
    HMODULE module = LoadLibraryW(kRefuse.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-refuse.dll", L"free neb-test-refuse.dll"}));
}

TEST_F(Loader, EntryPointsOfDependenciesAreNotTheModulesOwn) {
    // The plain library has no DllMain of its own: its dependency's must not be called for it.
    HMODULE plain = LoadLibraryW(kPlain.c_str());
    ASSERT_NE(plain, nullptr);
    // The dependency exports both names, and a plain dlsym on the handle searches dependencies
    // too. The loader must therefore check that a symbol belongs to the module itself.
    EXPECT_EQ(GetProcAddress(plain, "TestLastDllMainCall"), nullptr);
    EXPECT_EQ(GetProcAddress(plain, "DllMain"), nullptr);
    EXPECT_TRUE(FreeLibrary(plain));
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-plain.dll", L"get neb-test-plain.dll failed",
                              L"get neb-test-plain.dll failed", L"free neb-test-plain.dll"}));
}

TEST_F(Loader, OrdinalsAreBoundAsOrdinalSymbols) {
    HMODULE module = LoadLibraryW(kAttach.c_str());
    ASSERT_NE(module, nullptr);
    // Win32 passes an ordinal as a small integer in the name pointer. The loader must recognise it
    // before reading it as text, and turns 3 into the symbol "ordinal_3".
    auto third = reinterpret_cast<int (*)()>(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{3})));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third(), 3);
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{4})), nullptr);
    // Entry 0 is the load, 1 the attach and 2 the first lookup, which is logged under the symbol
    // name that the ordinal was turned into.
    EXPECT_EQ(compat_loader_log()[2].procedure, "ordinal_3");
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Loader, BadArgumentsGiveErrorCodes) {
    // Holds each call as a function so that it runs inside the loop, between clearing the last
    // error and reading it. Calling it while the table is built would let later rows overwrite the
    // code.
    struct Row {
        const char* name;
        bool result;
        DWORD error;
        std::function<bool()> call;
    } rows[] = {
        {"load null", false, ERROR_INVALID_PARAMETER, [] { return LoadLibraryW(nullptr) != nullptr; }},
        {"load empty", false, ERROR_INVALID_PARAMETER, [] { return LoadLibraryW(L"") != nullptr; }},
        {"load missing", false, ERROR_MOD_NOT_FOUND, [] { return LoadLibraryW(L"neb-no-such-library.dll") != nullptr; }},
        {"narrow load null", false, ERROR_INVALID_PARAMETER, [] { return LoadLibraryA(nullptr) != nullptr; }},
        {"narrow load empty", false, ERROR_INVALID_PARAMETER, [] { return LoadLibraryA("") != nullptr; }},
        {"narrow load missing", false, ERROR_MOD_NOT_FOUND,
         [] { return LoadLibraryA("neb-no-such-library.dll") != nullptr; }},
        {"free null", false, ERROR_INVALID_HANDLE, [] { return FreeLibrary(nullptr) != FALSE; }},
        {"free foreign", false, ERROR_INVALID_HANDLE,
         [] { return FreeLibrary(reinterpret_cast<HMODULE>(uintptr_t{0x1234})) != FALSE; }},
        {"get from null", false, ERROR_INVALID_HANDLE, [] { return GetProcAddress(nullptr, "DllMain") != nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetLastError(0);
        EXPECT_EQ(row.call(), row.result);
        EXPECT_EQ(GetLastError(), row.error);
    }
}

TEST_F(Loader, FailedLoadWritesOneDebuggerLine) {
    std::vector<std::wstring> lines;
    // The hook gets the address of the local vector as its context, so it must be removed before
    // the vector goes out of scope.
    compat_set_debug_output_hook(
        [](const wchar_t* text, void* context) { static_cast<std::vector<std::wstring>*>(context)->push_back(text); },
        &lines);
    EXPECT_EQ(LoadLibraryW(L"neb-no-such-library.dll"), nullptr);
    compat_set_debug_output_hook(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix. Only the start is fixed, with the .dll name
    // already mapped to its lib*.so form; the reason that follows is left open.
    EXPECT_EQ(lines[0].rfind(L"LoadLibraryW: cannot load libneb-no-such-library.so: ", 0), 0u) << lines[0];
}

// A narrow name is mapped, logged and refused as a wide one, and names the same module.
TEST_F(Loader, NarrowNamesLoadTheSameModuleAndHonourRefusals) {
    // Copies each wide character into one char, which keeps the path intact only while it is plain
    // ASCII.
    const std::string narrow(kPlain.begin(), kPlain.end());
    HMODULE wide = LoadLibraryW(kPlain.c_str());
    ASSERT_NE(wide, nullptr);
    HMODULE module = LoadLibraryA(narrow.c_str());
    EXPECT_EQ(module, wide);
    // Both loads gave the same handle but each counts, so the module needs two frees.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(wide));
    compat_loader_refuse(L"NEB-TEST-PLAIN.dll", true);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(narrow.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(Calls(), (Lines{L"load neb-test-plain.dll", L"load neb-test-plain.dll", L"free neb-test-plain.dll",
                              L"free neb-test-plain.dll", L"load neb-test-plain.dll failed"}));

    std::vector<std::wstring> lines;
    compat_set_debug_output_hook(
        [](const wchar_t* text, void* context) { static_cast<std::vector<std::wstring>*>(context)->push_back(text); },
        &lines);
    EXPECT_EQ(LoadLibraryA("neb-no-such-library.dll"), nullptr);
    compat_set_debug_output_hook(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(L"LoadLibraryA: cannot load libneb-no-such-library.so: ", 0), 0u) << lines[0];
}

TEST_F(Loader, LoadedLibrarySharesTheProgramsRegistry) {
    // The program writes the value through its own helper and the library reads it with its own
    // registry calls, so 0x5EED comes back only if both use one store.
    ASSERT_EQ(compat_registry_set_dword(HKEY_CURRENT_USER, L"Software\\NEB\\LoaderTest", L"Probe", 0x5EED),
              ERROR_SUCCESS);
    HMODULE module = LoadLibraryW(kPlain.c_str());
    ASSERT_NE(module, nullptr);
    auto read = Entry<TestReadProbeFn>(module, "TestReadProbe");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read(), 0x5EEDu);
    EXPECT_TRUE(FreeLibrary(module));
}

// A new thread starts with 0 and not the 5 set here, and its own 7 must not reach this thread.
TEST(LastError, IsKeptPerThread) {
    SetLastError(5);
    std::thread other([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(7);
    });
    other.join();
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(SystemVersion, DefaultsToTenAndFollowsTheTest) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    compat_set_windows_version(6, 1, 7601);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    // Puts version 10.0 back, so that a later test in the same process doesn't see 6.1.
    compat_set_windows_version(10, 0, 0);
}

TEST(SystemVersion, WrongRecordSizeIsRefusedUntouched) {
    OSVERSIONINFOW info{};
    // One byte short of the real size. The 99 is a marker that shows whether the refused call
    // wrote into the record.
    info.dwOSVersionInfoSize = sizeof(info) - 1;
    info.dwMajorVersion = 99;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(info.dwMajorVersion, 99u);
    EXPECT_FALSE(GetVersionExW(nullptr));
}

// A bare name is found in the stand-ins' own library folder, whoever the dynamic loader thinks
// the caller is (under AddressSanitizer it is the sanitizer's interceptor, which has no RUNPATH).
TEST_F(Loader, ABareNameIsFoundInTheStandInsFolder) {
    HMODULE module = LoadLibraryW(L"neb-compat-d3d.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "D3D11CreateDevice"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(LoadLibraryW(L"no-such-library.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}
