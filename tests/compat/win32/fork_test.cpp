// A child made by fork() without exec goes on calling the stand-in: no lock of it that a thread
// of the parent held at the fork stays held in the child. The lock is held at the moment of the
// fork, by a thread of the parent (platformtest::ForkWhileBusy).
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <mutex>
#include <ostream>
#include <string>

#include "compat_win32.h"
#include "fork_while_busy.h"
#include "local_object.h"
#include "test_library.h"

namespace {

using platformtest::ForkGate;
using platformtest::ForkWhileBusy;

constexpr char kLibrary[] = "libneb-compat-win32.so";

// A lock that the stand-in holds only inside its own calls, held here as one of them would.
struct LeafCase {
    const char* name;
    const char* lock;  // the mangled name of the lock, or of the object that begins with it
    void (*call)();
};

// Names the case in the test runner's output.
void PrintTo(const LeafCase& c, std::ostream* out) { *out << c.name; }

void WriteDebugOutput() { OutputDebugStringW(L"a line of the child\n"); }

void ReadRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
}

void AskSystemVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) _exit(2);
}

class ForkThreadWin32 : public ::testing::TestWithParam<LeafCase> {};

TEST_P(ForkThreadWin32, ChildCallEndsWhileAParentThreadHoldsTheLock) {
    GetParam().call();  // every lock made, and the registry read once
    auto* lock = static_cast<std::mutex*>(platformtest::LocalObject(kLibrary, GetParam().lock));
    ASSERT_NE(nullptr, lock) << GetParam().lock;
    ForkGate gate;
    EXPECT_EQ("", ForkWhileBusy(
                      gate,
                      [&] {
                          std::lock_guard<std::mutex> hold(*lock);
                          gate.Hold();
                      },
                      GetParam().call));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ForkThreadWin32,
    ::testing::Values(LeafCase{"DebugOutput", "_ZN12_GLOBAL__N_110g_hookLockE", &WriteDebugOutput},
                      LeafCase{"Registry", "_ZZN12_GLOBAL__N_111TheRegistryEvE8registry", &ReadRegistry},
                      LeafCase{"SystemVersion", "_ZN12_GLOBAL__N_16g_lockE", &AskSystemVersion}),
    [](const ::testing::TestParamInfo<LeafCase>& info) { return std::string(info.param.name); });

// The loader's lock is held through DllMain, here the detach of a library that stays mapped.
const std::wstring kDir = NEB_TEST_DLL_DIR;
ForkGate* g_detachGate = nullptr;
pid_t g_parent = 0;  // the child's own detaches pass

TEST(ForkThreadLoader, ChildLoadsALibraryWhileAParentThreadIsInDllMain) {
    HMODULE keep = LoadLibraryW((kDir + L"/neb-test-plain.dll").c_str());  // keeps the attach library mapped
    HMODULE attach = LoadLibraryW((kDir + L"/neb-test-attach.dll").c_str());
    ASSERT_NE(nullptr, keep);
    ASSERT_NE(nullptr, attach);
    auto setHook = reinterpret_cast<TestSetDllMainHookFn>(GetProcAddress(attach, "TestSetDllMainHook"));
    ASSERT_NE(nullptr, setHook);
    ForkGate gate;
    g_detachGate = &gate;
    g_parent = getpid();
    setHook([](DWORD reason) {
        if (reason == DLL_PROCESS_DETACH && g_detachGate && getpid() == g_parent) g_detachGate->Hold();
    });
    EXPECT_EQ("", ForkWhileBusy(gate, [&] { FreeLibrary(attach); },
                                [] {
                                    HMODULE chain = LoadLibraryW((kDir + L"/neb-test-chain.dll").c_str());
                                    if (!chain) _exit(2);
                                    FreeLibrary(chain);
                                }));
    setHook(nullptr);
    g_detachGate = nullptr;
    FreeLibrary(keep);
}

// A thread of the parent inside the dynamic loader at the fork leaves its state half changed in
// the child, where the next load would assert: the child's loads fail, and say why.
TEST(ForkThreadLoader, ChildsLoadFailsWhenAParentThreadWasInsideTheDynamicLoader) {
    HMODULE attach = LoadLibraryW((kDir + L"/neb-test-attach.dll").c_str());
    ASSERT_NE(nullptr, attach);
    auto setHook = reinterpret_cast<TestSetDllMainHookFn>(GetProcAddress(attach, "TestSetDllMainHook"));
    ASSERT_NE(nullptr, setHook);
    ForkGate gate;
    g_detachGate = &gate;
    g_parent = getpid();
    // Called from the library's static destructor, inside dlclose; the library's code stays
    // mapped until it returns.
    setHook([](DWORD reason) {
        if (reason == TEST_LIBRARY_UNLOADING && g_detachGate && getpid() == g_parent) g_detachGate->Hold();
    });
    EXPECT_EQ("", ForkWhileBusy(gate, [&] { FreeLibrary(attach); },
                                [] {
                                    static bool told = false;
                                    compat_set_debug_output_hook(
                                        [](const wchar_t* text, void*) {
                                            told = told || std::wcsstr(text, L"this process was forked") != nullptr;
                                        },
                                        nullptr);
                                    if (LoadLibraryW((kDir + L"/neb-test-chain.dll").c_str())) _exit(2);
                                    if (GetLastError() != ERROR_MOD_NOT_FOUND) _exit(3);
                                    if (!told) _exit(4);
                                }));
    g_detachGate = nullptr;
}

}  // namespace
