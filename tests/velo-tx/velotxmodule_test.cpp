// The desktop transform library as a host sees it: loaded with LoadLibraryW, reached through its
// exports, registered in the registry and with Media Foundation.
#include <compat_loader.h>
#include <compat_mf.h>
#include <compat_registry.h>
#include <dlfcn.h>
#include <elf.h>
#include <mftransform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "nebcachebuilder.h"
#include "nebcapabilitymanager.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;

namespace {

// The same identifier is spelled as text in kClassKey; the two must change together, or the
// registry checks look under another class.
const CLSID kTransformClass = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{2012DC48-E643-4466-8E6E-0189CDDD1652}";
const wchar_t kTypeLibKey[] = L"Software\\Classes\\TypeLib\\{A301C6DD-C4AD-4178-971B-DC6F221688A1}\\1.0";

// GetProcAddress returns an untyped address, so nothing checks these signatures against the
// exports; a wrong one shows up only as a bad call.
typedef HRESULT (*CreateFn)(REFIID, void**);
typedef HRESULT (*PlainFn)();
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*InstallFn)(BOOL, LPCWSTR);

// A failure to open for whatever reason counts as absent, not just a missing key.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A missing key and a missing value come back as two different marker texts, so a failed
// comparison shows which of them was absent.
std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name = L"") {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t text[1024] = {};
    // The size is in bytes, not characters. A value too long for the buffer makes the query fail
    // and reads as "<no value>".
    DWORD size = sizeof(text);
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(text) : L"<no value>";
}

using platformtest::DynamicSymbols;

// Loads the library anew for each test and binds its exports by name, so the tests call it only
// through pointers, as a host does. The registry and the Media Foundation record belong to the
// process and are emptied around each test.
class LibraryTest : public testing::Test {
protected:
    void SetUp() override {
        compat_registry_clear();
        module = LoadLibraryW(L"velotx-win32.dll");
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the module for null.
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
        createCacheBuilder = Entry<CreateFn>("NEBCreateCacheBuilderMFT");
        createCapabilityManager = Entry<CreateFn>("NEBCreateCapabilityManagerMFT");
        createTransform = Entry<CreateFn>("NEBCreateVideoTransformMFT");
        canUnloadNow = Entry<PlainFn>("DllCanUnloadNow");
        getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
        install = Entry<InstallFn>("DllInstall");
        registerLocal = Entry<PlainFn>("DllRegisterLocalServer");
        registerServer = Entry<PlainFn>("DllRegisterServer");
        unregisterLocal = Entry<PlainFn>("DllUnregisterLocalServer");
        unregisterServer = Entry<PlainFn>("DllUnregisterServer");
        // Tests count the recorded calls exactly, so the record has to be empty when the body
        // starts.
        compat_mf_clear_registrations();
    }
    // The body's smart pointers are gone by the time this runs, so no object is released into a
    // library that has already been unloaded.
    void TearDown() override {
        if (module) FreeLibrary(module);
        compat_registry_clear();
        ResetMediaFoundationRegistrations();
    }

    template <class F>
    F Entry(const char* name) {
        F entry = reinterpret_cast<F>(GetProcAddress(module, name));
        // Not fatal, so one run names every export that is missing.
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

    // Picks one kind of call out of the common record and keeps the order in which the calls were
    // made.
    std::vector<compat_mf_registration> Calls(compat_mf_registration_call call) {
        std::vector<compat_mf_registration> calls;
        for (const compat_mf_registration& entry : compat_mf_registrations()) {
            if (entry.call == call) calls.push_back(entry);
        }
        return calls;
    }

    HMODULE module = nullptr;
    CreateFn createCacheBuilder = nullptr, createCapabilityManager = nullptr, createTransform = nullptr;
    PlainFn canUnloadNow = nullptr, registerLocal = nullptr, registerServer = nullptr;
    PlainFn unregisterLocal = nullptr, unregisterServer = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    InstallFn install = nullptr;
};

// The sets must be equal, so a symbol that leaks out of the library fails just as a missing export
// does.
TEST_F(LibraryTest, DynamicSymbolsAreExactlyTheExportsAndTheEntryPoint) {
    Dl_info info{};
    // Asks which loaded file holds the export's address, so the symbols are read from the very
    // library under test. dladdr returns 0 on failure, unlike most calls here.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(registerServer), &info), 0);
    const std::set<std::string> expected = {
        "NEBCreateCacheBuilderMFT", "NEBCreateCapabilityManagerMFT", "NEBCreateVideoTransformMFT",
        "DllCanUnloadNow",          "DllGetClassObject",             "DllInstall",
        "DllRegisterLocalServer",   "DllRegisterServer",             "DllUnregisterLocalServer",
        "DllUnregisterServer",      "DllMain"};
    EXPECT_EQ(DynamicSymbols(info.dli_fname), expected) << info.dli_fname;
}

// The cache builder and the capability manager have creation exports but no class object; only the
// transform can be made through a factory.
TEST_F(LibraryTest, OnlyTheTransformHasAClassObject) {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(kTransformClass, IID_PPV_ARGS(&factory)));
    const IID others[] = {__uuidof(INEBCacheBuilder), __uuidof(INEBCapabilityManager), GUID_NULL};
    for (const IID& other : others) {
        // Starts as a non-null dummy, so the null check proves that the call cleared the output on
        // failure.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(other, __uuidof(IClassFactory), &object));
        EXPECT_EQ(object, nullptr);
    }

    CComPtr<IMFTransform> transform;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_PPV_ARGS(&transform)));
    EXPECT_NE(transform, nullptr);
    CComPtr<IUnknown> outer;
    ASSERT_EQ(S_OK, createCacheBuilder(IID_PPV_ARGS(&outer)));  // any object serves as the outer one
    void* object = reinterpret_cast<void*>(1);
    // COM's aggregation rule: with an outer object the creator may ask only for IUnknown. Asking
    // for IMFTransform is refused, and the same call for IUnknown succeeds below.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, __uuidof(IMFTransform), &object));
    EXPECT_EQ(object, nullptr);
    CComPtr<IUnknown> inner;
    EXPECT_EQ(S_OK, factory->CreateInstance(outer, IID_PPV_ARGS(&inner)));
    EXPECT_NE(inner, nullptr);
}

// Takes the answer through S_OK, S_FALSE and back to S_OK for each kind of object, so an object
// that fails to count itself, or to give its count back, is caught by its own creator.
TEST_F(LibraryTest, TheLibraryCanUnloadOnlyWhenNoObjectLives) {
    EXPECT_EQ(S_OK, canUnloadNow());
    const CreateFn creators[] = {createCacheBuilder, createCapabilityManager, createTransform};
    for (CreateFn create : creators) {
        CComPtr<IUnknown> object;
        ASSERT_EQ(S_OK, create(IID_PPV_ARGS(&object)));
        EXPECT_EQ(S_FALSE, canUnloadNow());
        // Released by hand because the pointer would otherwise hold the object until the end of
        // the loop body, after the check.
        object.Release();
        EXPECT_EQ(S_OK, canUnloadNow());
    }
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(kTransformClass, IID_PPV_ARGS(&factory)));
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "a factory held by the host";
    factory.Release();
    EXPECT_EQ(S_OK, canUnloadNow());
}

// The object has to exist before it can be asked for an interface, so a refused interface must
// also destroy it. The unload answer is what shows a leftover.
TEST_F(LibraryTest, CreationExportsLeaveNothingBehindWhenTheInterfaceIsMissing) {
    const CreateFn creators[] = {createCacheBuilder, createCapabilityManager, createTransform};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        void* object = reinterpret_cast<void*>(1);
        // None of the three objects is a class factory, so this interface is one they all refuse.
        EXPECT_EQ(E_NOINTERFACE, creators[i](__uuidof(IClassFactory), &object));
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(S_OK, canUnloadNow()) << "no object alive";
        EXPECT_EQ(E_POINTER, creators[i](__uuidof(IUnknown), nullptr));
    }
    CComPtr<INEBCacheBuilder> builder;
    // The counterpart to the refusals: each export does hand out its own interface.
    EXPECT_EQ(S_OK, createCacheBuilder(IID_PPV_ARGS(&builder)));
    CComPtr<INEBCapabilityManager> capabilities;
    EXPECT_EQ(S_OK, createCapabilityManager(IID_PPV_ARGS(&capabilities)));
    CComPtr<IMFTransform> transform;
    EXPECT_EQ(S_OK, createTransform(IID_PPV_ARGS(&transform)));
}

// Checks both halves of registration: the machine's registry keys, then the single call to Media
// Foundation with its category, name and media types.
TEST_F(LibraryTest, RegistrationWritesTheClassAndTypeLibraryAndRegistersWithMediaFoundation) {
    ASSERT_EQ(S_OK, registerServer());
    const std::wstring key = kClassKey;
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key), L"NEBVideoTransform Class");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32", L"ThreadingModel"), L"Free");
    const std::wstring path = ReadString(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32");
    EXPECT_NE(path.find(L"libvelotx-win32.so"), std::wstring::npos);
    // The path must be absolute, since a host that reads it from the registry may run in another
    // directory.
    EXPECT_EQ(path[0], L'/');
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key + L"\\TypeLib"), L"{A301C6DD-C4AD-4178-971B-DC6F221688A1}");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key + L"\\Version"), L"1.0");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key + L"\\Programmable"));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kTypeLibKey), L"velotxLib");
    std::string snapshot = compat_registry_snapshot();
    // Lower-cased so that the two searches below find the words in whatever case they were
    // written.
    std::transform(snapshot.begin(), snapshot.end(), snapshot.begin(), ::tolower);
    EXPECT_EQ(snapshot.find("progid"), std::string::npos) << snapshot;
    EXPECT_EQ(snapshot.find("appid"), std::string::npos) << snapshot;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));

    const auto registrations = Calls(COMPAT_MF_TREGISTER);
    // Fatal, because the next line takes the first element; the sizes of inputs and outputs are
    // asserted for the same reason.
    ASSERT_EQ(registrations.size(), 1u);
    const compat_mf_registration& r = registrations[0];
    EXPECT_EQ(r.clsid, kTransformClass);
    EXPECT_EQ(r.category, MFT_CATEGORY_VIDEO_EFFECT);
    EXPECT_EQ(r.name, L"NEB Video Transform");
    EXPECT_EQ(r.flags, 0u);
    ASSERT_EQ(r.inputs.size(), 1u);
    EXPECT_EQ(r.inputs[0].guidMajorType, MFMediaType_Video);
    EXPECT_EQ(r.inputs[0].guidSubtype, MFVideoFormat_NV12);
    ASSERT_EQ(r.outputs.size(), 2u);
    EXPECT_EQ(r.outputs[0].guidSubtype, MFVideoFormat_NV12);
    EXPECT_EQ(r.outputs[1].guidSubtype, MFVideoFormat_RGB32);
    EXPECT_EQ(r.outputs[1].guidMajorType, MFMediaType_Video);
    EXPECT_FALSE(r.has_attributes);

    // The registration is run again with Media Foundation refusing, and its error code must reach
    // the caller unchanged.
    compat_mf_set_registration_result(COMPAT_MF_TREGISTER, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, registerServer());
}

// Compares the registry as whole text before and after a round trip, so a value that is left over,
// lost or changed anywhere in it fails the test.
TEST_F(LibraryTest, RegisteringAgainAfterUnregisteringLeavesTheSameRegistry) {
    ASSERT_EQ(S_OK, registerServer());
    const std::string registered = compat_registry_snapshot();
    // Unregistration must still succeed and remove the keys when Media Foundation answers with a
    // failure. The call count below shows that it was asked all the same.
    compat_mf_set_registration_result(COMPAT_MF_TUNREGISTER, E_FAIL);
    EXPECT_EQ(S_OK, unregisterServer()) << "Media Foundation's answer is not reported";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kTypeLibKey));
    EXPECT_EQ(Calls(COMPAT_MF_TUNREGISTER).size(), 1u);
    ASSERT_EQ(S_OK, registerServer());
    EXPECT_EQ(compat_registry_snapshot(), registered);
}

// Local registration hands Media Foundation a factory and leaves the registry as it was. Local
// unregistration reaches further: it also removes the class key that a full registration wrote.
TEST_F(LibraryTest, LocalRegistrationStaysInTheProcessAndLocalUnregistrationRemovesTheClass) {
    const std::string empty = compat_registry_snapshot();
    ASSERT_EQ(S_OK, registerLocal());
    EXPECT_EQ(compat_registry_snapshot(), empty);
    const auto local = Calls(COMPAT_MF_TREGISTER_LOCAL);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_NE(local[0].factory, nullptr);
    EXPECT_EQ(local[0].name, L"NEB Video Transform");
    EXPECT_EQ(local[0].outputs.size(), 2u);
    EXPECT_EQ(S_OK, canUnloadNow()) << "the library's reference to the factory is gone";

    // Registers fully first, so that there is a class key for the local unregistration to remove.
    ASSERT_EQ(S_OK, registerServer());
    EXPECT_EQ(S_OK, unregisterLocal());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    const auto unregistered = Calls(COMPAT_MF_TUNREGISTER_LOCAL_BY_CLSID);
    ASSERT_EQ(unregistered.size(), 1u);
    EXPECT_EQ(unregistered[0].clsid, kTransformClass);
}

// The whole command line must be the word, in either case: "user1" still registers for the machine
// and "USER" for the user. Each case also uninstalls with the same command line and must leave
// neither class key behind.
TEST_F(LibraryTest, InstallRegistersForTheUserOnlyWhenAskedExactly) {
    struct Case {
        const wchar_t* commandLine;
        bool perUser;
    };
    // The per-user switch stays on once made, as the class library keeps it: the machine cases
    // come first.
    const Case cases[] = {{nullptr, false}, {L"user1", false}, {L"", false}, {L"USER", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine ? std::string(c.commandLine, c.commandLine + std::wcslen(c.commandLine)) : "null");
        // Emptied for each case, so a key left by the one before cannot satisfy the checks.
        compat_registry_clear();
        ASSERT_EQ(S_OK, install(TRUE, c.commandLine));
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kClassKey), c.perUser);
        // The opposite of the line above: the class must be in exactly one of the two roots, never
        // in both.
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kClassKey), !c.perUser);
        EXPECT_EQ(KeyExists(c.perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, kTypeLibKey), true);
        ASSERT_EQ(S_OK, install(FALSE, c.commandLine));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    }
}

// When Media Foundation refuses, install returns that error and takes back the keys. The one
// recorded unregister call shows that the undoing covers Media Foundation too, not just the
// registry.
TEST_F(LibraryTest, AFailedInstallIsUndone) {
    compat_mf_set_registration_result(COMPAT_MF_TREGISTER, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, install(TRUE, nullptr));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kTypeLibKey));
    EXPECT_EQ(Calls(COMPAT_MF_TUNREGISTER).size(), 1u);
}

// The entry points are bound when the library loads, so these tests hide or refuse before.
class LibraryLoad : public testing::Test {
protected:
    // A hidden entry or a refused library would otherwise stay in force and break the loading in
    // later tests.
    void TearDown() override {
        compat_loader_reset();
        compat_registry_clear();
        ResetMediaFoundationRegistrations();
    }
};

TEST_F(LibraryLoad, AStoreThatCannotBeMadeEndsTheRegistrationWithItsFailure) {
    // Must come before LoadLibraryW: once the library has bound the entry, hiding it would change
    // nothing.
    compat_loader_hide_entry(L"mfplat.dll", "MFCreateAttributes", true);
    HMODULE module = LoadLibraryW(L"velotx-win32.dll");
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<PlainFn>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(E_FAIL, registerServer());
    // The attribute store is needed before the call to Media Foundation, so without it that call
    // must not be made at all.
    for (const compat_mf_registration& entry : compat_mf_registrations()) {
        EXPECT_NE(entry.call, COMPAT_MF_TREGISTER);
    }
    // Called directly, DllRegisterServer keeps the keys it wrote before the failure; it is install
    // that undoes them.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey)) << "the registry part ran";
    FreeLibrary(module);
}

// A library it depends on cannot be bound, so loading fails as a whole instead of giving a module
// that breaks later. The second half shows that a failed attempt does not prevent a later one.
TEST_F(LibraryLoad, FailsWhenTheRendererLibraryCannotBeBound) {
    compat_loader_refuse(L"evr.dll", true);
    EXPECT_EQ(LoadLibraryW(L"velotx-win32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    compat_loader_refuse(L"evr.dll", false);
    HMODULE module = LoadLibraryW(L"velotx-win32.dll");
    EXPECT_NE(module, nullptr);
    if (module) FreeLibrary(module);
}

}  // namespace
