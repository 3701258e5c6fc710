// A child made by fork() without exec goes on calling the stand-in: no lock of it that a thread
// of the parent held at the fork stays held in the child. The lock is held at the moment of the
// fork, by a thread of the parent (platformtest::ForkWhileBusy).
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "compat_win32.h"
#include "elf_symbols.h"
#include "fork_while_busy.h"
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
    if (!GetVersionExW(&info)) platformtest::EndChild(2);
}

class ForkThreadWin32 : public ::testing::TestWithParam<LeafCase> {};

TEST_P(ForkThreadWin32, ChildCallEndsWhileAParentThreadHoldsTheLock) {
    GetParam().call();  // every lock made, and the registry read once
    auto* lock = static_cast<std::mutex*>(platformtest::LocalObject(kLibrary, GetParam().lock));
    ASSERT_NE(nullptr, lock) << GetParam().lock;
    EXPECT_EQ("", platformtest::ForkWhileHeld(*lock, GetParam().call));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ForkThreadWin32,
    ::testing::Values(LeafCase{"DebugOutput", "_ZN12_GLOBAL__N_110g_hookLockE", &WriteDebugOutput},
                      LeafCase{"Registry", "_ZZN12_GLOBAL__N_111TheRegistryEvE8registry", &ReadRegistry},
                      LeafCase{"SystemVersion", "_ZN12_GLOBAL__N_16g_lockE", &AskSystemVersion}),
    [](const ::testing::TestParamInfo<LeafCase>& info) { return std::string(info.param.name); });

// A thread of the parent frees the attach library and stops at a stage of it, holding the
// loader's lock, until the fork is under way. The hook stays set: without a gate it lets every
// later call pass.
const std::wstring kDir = NEB_TEST_DLL_DIR;
ForkGate* g_gate = nullptr;
DWORD g_stopAt = 0;  // the hook's reason to stop at
pid_t g_parent = 0;  // the child's own calls pass

std::string ForkWhileFreeing(DWORD stopAt, const std::function<void()>& child) {
    HMODULE attach = LoadLibraryW((kDir + L"/neb-test-attach.dll").c_str());
    auto setHook = reinterpret_cast<TestSetDllMainHookFn>(GetProcAddress(attach, "TestSetDllMainHook"));
    if (!setHook) return "no attach library";
    ForkGate gate;
    g_gate = &gate;
    g_stopAt = stopAt;
    g_parent = getpid();
    setHook([](DWORD reason) {
        if (reason == g_stopAt && g_gate && getpid() == g_parent) g_gate->Hold();
    });
    const std::string failure = ForkWhileBusy(gate, [&] { FreeLibrary(attach); }, child);
    g_gate = nullptr;
    return failure;
}

// The loader's lock is held through DllMain: here the detach of a library that stays mapped.
TEST(ForkThreadLoader, ChildLoadsALibraryWhileAParentThreadIsInDllMain) {
    HMODULE keep = LoadLibraryW((kDir + L"/neb-test-plain.dll").c_str());  // keeps the attach library mapped
    ASSERT_NE(nullptr, keep);
    EXPECT_EQ("", ForkWhileFreeing(DLL_PROCESS_DETACH, [] {
                  HMODULE chain = LoadLibraryW((kDir + L"/neb-test-chain.dll").c_str());
                  if (!chain) platformtest::EndChild(2);
                  FreeLibrary(chain);
              }));
    FreeLibrary(keep);  // the hook stays, and lets the unload pass
}

// A thread of the parent inside the dynamic loader at the fork (here in the library's static
// destructor, inside dlclose) leaves its state half changed in the child, where the next load
// would assert: the child's loads fail, and say why.
TEST(ForkThreadLoader, ChildsLoadFailsWhenAParentThreadWasInsideTheDynamicLoader) {
    EXPECT_EQ("", ForkWhileFreeing(TEST_LIBRARY_UNLOADING, [] {
                  static bool told = false;
                  compat_set_debug_output_hook(
                      [](const wchar_t* text, void*) {
                          told = told || std::wcsstr(text, L"this process was forked") != nullptr;
                      },
                      nullptr);
                  if (LoadLibraryW((kDir + L"/neb-test-chain.dll").c_str())) platformtest::EndChild(2);
                  if (GetLastError() != ERROR_MOD_NOT_FOUND) platformtest::EndChild(3);
                  if (!told) platformtest::EndChild(4);
              }));
}

}  // namespace
