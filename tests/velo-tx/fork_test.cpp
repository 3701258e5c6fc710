// A child made by fork() without exec asks the transform library for a class factory while a
// thread of the parent holds the library's factory lock, as its own request does
// (platformtest::ForkWhileBusy).
#include <gtest/gtest.h>
#include <unknwn.h>
#include <windows.h>

#include <mutex>

#include "elf_symbols.h"
#include "fork_while_busy.h"

namespace {

const CLSID kTransformClass = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);

TEST(ForkThreadTransformModule, ChildGetsAClassFactoryWhileAParentThreadGetsOne) {
    HMODULE module = LoadLibraryW(L"velotx-win32.dll");
    ASSERT_NE(nullptr, module);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    auto* lock = static_cast<std::mutex*>(
        platformtest::LocalObject("libvelotx-win32.so", "_ZN3ATL14CAtlDllModuleTI13CvelotxModuleE13s_factoryLockE"));
    ASSERT_NE(nullptr, getClassObject);
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ("", platformtest::ForkWhileHeld(*lock, [&] {
                  IClassFactory* factory = nullptr;
                  if (getClassObject(kTransformClass, IID_PPV_ARGS(&factory)) != S_OK) platformtest::EndChild(2);
                  factory->Release();
              }));
    FreeLibrary(module);
}

}  // namespace
