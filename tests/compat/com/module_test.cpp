/*
 * Exercises the ATL module class from outside: class objects, factories, registration and the
 * library's module pointer. TestModule supplies the object map, the registry scripts and the type
 * library, and its one mapped class goes through Creator, which makes a Simple without an outer
 * object and an Aggregated with one. Both count themselves in g_alive, so a test can see whether a
 * creation left anything behind. The map is static and one test changes it, so the fixture puts it
 * back. The last test builds its own module, as it has to see the time before and after it.
 */
#include <atlmodule.h>
#include <gtest/gtest.h>

#include <string>

#include "compat_registry.h"

namespace {

// The destructor is protected and not virtual: nobody can delete through the interface, and the
// vtable gets no slot beyond the interface's methods.
struct ISimple : IUnknown {
    virtual int STDMETHODCALLTYPE Value() = 0;

protected:
    ~ISimple() = default;
};
// Simple's map does not list it, so asking for it must fail.
struct IMissing : IUnknown {};

}  // namespace
COMPAT_DECLARE_UUID(ISimple, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
// Differs from ISimple's identifier in the last byte only, so a comparison that stopped short
// would take one for the other.
COMPAT_DECLARE_UUID(IMissing, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56);

namespace {

// Live Simple and Aggregated objects together; every test that creates some must bring it back to
// 0.
int g_alive = 0;

// Still abstract: CComObject adds the IUnknown methods, working from the map below.
class Simple : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISimple {
public:
    BEGIN_COM_MAP(Simple)
    COM_INTERFACE_ENTRY(ISimple)
    END_COM_MAP()
    Simple() { ++g_alive; }
    virtual ~Simple() { --g_alive; }
    int STDMETHODCALLTYPE Value() override { return 7; }
};

// The smallest form that takes an outer object: it remembers it and answers IUnknown only.
class Aggregated : public IUnknown {
public:
    // The object comes out with no references; the caller takes the first one through
    // QueryInterface.
    static HRESULT CreateInstance(IUnknown* outer, Aggregated** object) {
        *object = new Aggregated(outer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, __uuidof(IUnknown))) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because the member is gone after the delete.
        const ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }
    // Held without a reference and only compared: the test passes an address that is no COM
    // object, so a call through it would crash.
    IUnknown* outer;

private:
    explicit Aggregated(IUnknown* outerObject) : outer(outerObject) { ++g_alive; }
    virtual ~Aggregated() { --g_alive; }
    ULONG m_refs = 0;
};

const CLSID kClass = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x52}};
// One off from kClass in the last byte and absent from the map.
const CLSID kOther = {0x2012DC48, 0xE643, 0x4466, {0x8E, 0x6E, 0x01, 0x89, 0xCD, 0xDD, 0x16, 0x53}};

typedef ATL::CComCreator2<ATL::CComCreator<ATL::CComObject<Simple>>, ATL::CComCreator<Aggregated>> Creator;

class TestModule : public ATL::CAtlDllModuleT<TestModule> {
public:
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    DECLARE_LIBID((GUID{0xA301C6DD, 0xC4AD, 0x4178, {0x97, 0x1B, 0xDC, 0x6F, 0x22, 0x16, 0x88, 0xA1}}))
    DECLARE_REGISTRY_APPID_RESOURCEID(101, L"{B7321AFB-5314-4F5D-8BBA-02EE5B8FD1CA}")

    static const wchar_t* GetRegistryScript(UINT id) {
        switch (id) {
            case 101: return L"HKCR\n{\n}\n";
            // The mapped class's script. ForceRemove clears the class key before writing it,
            // NoRemove keeps the shared CLSID key on unregistration, and %MODULE% becomes the
            // module's path.
            case 106:
                return L"HKCR { NoRemove CLSID { ForceRemove {2012DC48-E643-4466-8E6E-0189CDDD1652} = s '%APPID%' "
                       L"{ InprocServer32 = s '%MODULE%' } } }";
            // The block is never closed, so parsing fails.
            case 107: return L"HKCR { broken";
            default: return nullptr;
        }
    }
    static const ATL::_ATL_TYPELIB_INFO* GetTypeLibrary() {
        // Static, so the returned pointer stays valid. The 1 and 0 make the "1.0" key that the
        // registration test opens.
        static const ATL::_ATL_TYPELIB_INFO library = {L"testLib", GetLibId(), 1, 0, 0x409};
        return &library;
    }
    static ATL::_ATL_OBJMAP_ENTRY* GetObjectMap() { return s_map; }
    static ATL::_ATL_OBJMAP_ENTRY s_map[2];
};
// The entry with the null class ends the map.
ATL::_ATL_OBJMAP_ENTRY TestModule::s_map[2] = {{&kClass, 106, Creator::CreateInstance, nullptr},
                                               {nullptr, 0, nullptr, nullptr}};

class ModuleTest : public testing::Test {
protected:
    // Done in the destructor so that it also happens when an ASSERT leaves the test early.
    ~ModuleTest() override { TestModule::s_map[0].registryResource = 106; }
    TestModule module;
};

TEST_F(ModuleTest, ClassObjectsComeOnlyForTheMappedClassAndAreCached) {
    // Starts non-null, so that the null found below proves the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.DllGetClassObject(kOther, __uuidof(IClassFactory), &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module.DllGetClassObject(kClass, __uuidof(IClassFactory), nullptr), E_POINTER);
    EXPECT_EQ(module.DllGetClassObject(kClass, __uuidof(ISimple), &object), E_NOINTERFACE);

    CComPtr<IClassFactory> first, second;
    ASSERT_EQ(module.DllGetClassObject(kClass, __uuidof(IClassFactory), reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(module.DllGetClassObject(kClass, __uuidof(IClassFactory), reinterpret_cast<void**>(&second)), S_OK);
    // The same pointer twice shows that the module kept the first factory.
    EXPECT_EQ(first.p, second.p);
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE) << "a factory held outside the module locks it";
    first.Release();
    second.Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK) << "the module's own reference does not";
}

TEST_F(ModuleTest, FactoriesCreatePlainAndAggregatedObjectsAndLockTheServer) {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.DllGetClassObject(kClass, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* outer = reinterpret_cast<IUnknown*>(&factory);  // identity only: never called

    struct Case {
        const char* what;
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"plain, an interface it has", nullptr, &__uuidof(ISimple), S_OK},
        {"plain, an interface it lacks", nullptr, &__uuidof(IMissing), E_NOINTERFACE},
        {"aggregated, IUnknown", outer, &__uuidof(IUnknown), S_OK},
        {"aggregated, another interface", outer, &__uuidof(ISimple), CLASS_E_NOAGGREGATION},
    };
    // g_alive is read while the object still lives, so a success must show exactly 1 and a refusal
    // 0; the release then brings it back to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &object), c.expected);
        EXPECT_EQ(object != nullptr, c.expected == S_OK);
        EXPECT_EQ(g_alive, c.expected == S_OK ? 1 : 0) << "a failed creation leaves nothing behind";
        // The pointer was stored as an IUnknown, so it has to be cast back through that type
        // first.
        if (c.outer && object) {
            EXPECT_EQ(static_cast<Aggregated*>(static_cast<IUnknown*>(object))->outer, c.outer);
        }
        if (object) static_cast<IUnknown*>(object)->Release();
        EXPECT_EQ(g_alive, 0);
    }
    EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(ISimple), nullptr), E_POINTER);

    // Compared with a starting value and not with 0, because the factory held here already locks
    // the module.
    const LONG before = module.GetLockCount();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module.GetLockCount(), before + 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.GetLockCount(), before);
}

TEST_F(ModuleTest, PlainFactoriesAreNotCachedAndNeverLockTheModule) {
    CComPtr<IClassFactory> plain;
    ASSERT_EQ(TestModule::CreatePlainClassFactory(Creator::CreateInstance, &plain), S_OK);
    // A second reference, which would show in the lock count if this factory locked the module.
    CComPtr<IClassFactory> extra = plain;
    EXPECT_EQ(module.GetLockCount(), 0);
    CComPtr<ISimple> simple;
    ASSERT_EQ(plain->CreateInstance(nullptr, __uuidof(ISimple), reinterpret_cast<void**>(&simple)), S_OK);
    EXPECT_EQ(simple->Value(), 7);
}

TEST_F(ModuleTest, RegistrationRunsEveryScriptAndTheTypeLibraryAndUndoesThem) {
    const std::string before = compat_registry_snapshot();
    ASSERT_EQ(module.DllRegisterServer(), S_OK);
    HKEY key = nullptr;
    // A machine-wide registration puts the script's HKCR keys under Software\Classes of
    // HKEY_LOCAL_MACHINE.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{2012DC48-E643-4466-8E6E-0189CDDD1652}\\"
                                                L"InprocServer32",
                            0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    wchar_t path[512] = {};
    // The size is in bytes, not characters. The null value name reads the key's default value.
    DWORD size = sizeof(path);
    ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::wstring(path), module.GetModulePath());
    EXPECT_EQ(path[0], L'/') << "the full path of the file the module lives in";
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"Software\\Classes\\TypeLib\\{A301C6DD-C4AD-4178-971B-DC6F221688A1}\\1.0", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Taken to check below that registering again after an unregistration gives the very same
    // registry.
    const std::string registered = compat_registry_snapshot();

    ASSERT_EQ(module.DllUnregisterServer(), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{2012DC48-E643-4466-8E6E-0189CDDD1652}",
                            0, KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(module.DllRegisterServer(), S_OK);
    EXPECT_EQ(compat_registry_snapshot(), registered);

    // From here the same script must land under HKEY_CURRENT_USER.
    ASSERT_EQ(ATL::AtlSetPerUserRegistration(true), S_OK);
    bool perUser = false;
    ASSERT_EQ(ATL::AtlGetPerUserRegistration(&perUser), S_OK);
    EXPECT_TRUE(perUser);
    ASSERT_EQ(module.DllRegisterServer(), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{2012DC48-E643-4466-8E6E-0189CDDD1652}",
                            0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ATL::AtlSetPerUserRegistration(false);

    // Two different failures: script 107 exists but does not parse, while 999 has none, so
    // GetRegistryScript returns null.
    TestModule::s_map[0].registryResource = 107;
    EXPECT_EQ(module.DllRegisterServer(), DISP_E_EXCEPTION);
    TestModule::s_map[0].registryResource = 999;
    EXPECT_EQ(module.DllRegisterServer(), E_FAIL) << "no script of that id";
}

// Not a fixture test: ModuleTest's own module would already have set the pointer that must be null
// here.
TEST(Module, TheFirstModuleIsTheLibrarysAndTheThreadLocaleCallsKeepTheirContract) {
    EXPECT_EQ(ATL::_pAtlModule, nullptr);
    {
        TestModule module;
        EXPECT_EQ(ATL::_pAtlModule, &module);
        IGlobalInterfaceTable* git = reinterpret_cast<IGlobalInterfaceTable*>(1);
        EXPECT_EQ(module.GetGITPtr(&git), E_NOTIMPL);
        EXPECT_EQ(git, nullptr);
        EXPECT_TRUE(module.DllMain(DLL_PROCESS_ATTACH, nullptr));
    }
    EXPECT_EQ(ATL::_pAtlModule, nullptr);
    const LCID locale = GetThreadLocale();
    EXPECT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    // The call above reports success, yet the thread's locale must read as before.
    EXPECT_EQ(GetThreadLocale(), locale);
}

}  // namespace
