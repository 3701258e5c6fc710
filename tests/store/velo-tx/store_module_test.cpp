// The Store library as a Store host sees it: loaded with LoadLibraryW (so its DllMain runs),
// entered through GetProcAddress, each runtime class made by its activation factory.
#include <activation.h>
#include <compat_loader.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "elf_symbols.h"
#include "nebcachebuilder.h"
#include "nebcapabilitymanager.h"
#include "winrt_test_helpers.h"

using ATL::CComPtr;
using winrt_test::String;

namespace {

// GetProcAddress returns a pointer without a type, so these signatures must match the two exports
// exactly; the compiler cannot check the casts.
typedef HRESULT (*GetActivationFactoryFn)(HSTRING, IActivationFactory**);
typedef HRESULT (*CanUnloadNowFn)();

// The order matters: index 1 is used on its own below as the cache builder.
const wchar_t* const kClasses[] = {L"velotxLib.NEBVideoTransform", L"velotxLib.NEBCacheBuilder",
                                   L"velotxLib.NEBCapabilityManager"};

class StoreLibrary : public testing::Test {
protected:
    void SetUp() override {
        // Cleared before the load, so an attach entry found in the log belongs to this test's
        // load.
        compat_loader_clear_log();
        module = LoadLibraryW(L"velotx-winrt.dll");
        // A fatal failure in SetUp skips the test body, so the tests can use the module and both
        // functions without checking them.
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
        getFactory = reinterpret_cast<GetActivationFactoryFn>(GetProcAddress(module, "DllGetActivationFactory"));
        canUnloadNow = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
        ASSERT_NE(getFactory, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
    }
    void TearDown() override {
        // Pairs with the load in SetUp. The library has to go for the next load to be a first one
        // that runs DllMain again. The tests hold their COM pointers in local variables, which are
        // released before this point, while the library's code is still there.
        if (module) FreeLibrary(module);
    }

    // Records a failure but still returns, then with a null pointer, so a caller that goes on must
    // check the factory first.
    CComPtr<IActivationFactory> Factory(const wchar_t* className) {
        CComPtr<IActivationFactory> factory;
        EXPECT_EQ(S_OK, getFactory(String(className).get(), &factory));
        return factory;
    }

    HMODULE module = nullptr;
    GetActivationFactoryFn getFactory = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
};

TEST_F(StoreLibrary, DynamicSymbolsAreTheTwoExportsAndTheEntryPointWhichRanOnLoad) {
    Dl_info info{};
    // Finds the file from the address of a function inside it, so the symbols are read from the
    // library that was really loaded. Unlike most calls here, dladdr reports failure with 0.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(getFactory), &info), 0);
    const std::set<std::string> expected = {"DllGetActivationFactory", "DllCanUnloadNow", "DllMain"};
    // Whole sets are compared, so a symbol too many fails just like a missing one.
    EXPECT_EQ(platformtest::DynamicSymbols(info.dli_fname), expected) << info.dli_fname;

    bool attached = false;
    for (const compat_loader_entry& entry : compat_loader_log()) {
        if (entry.call == compat_loader_entry::PROCESS_ATTACH && entry.library == L"velotx-winrt.dll") {
            attached = entry.succeeded;
        }
    }
    EXPECT_TRUE(attached) << "DllMain ran on the first load and answered TRUE";
}

TEST_F(StoreLibrary, EachFactoryMakesItsClassWhichNamesItself) {
    for (const wchar_t* className : kClasses) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(className)));
        CComPtr<IActivationFactory> factory = Factory(className);
        ASSERT_NE(factory, nullptr);
        CComPtr<IInspectable> instance;
        ASSERT_EQ(S_OK, factory->ActivateInstance(&instance));
        HSTRING name = nullptr;
        ASSERT_EQ(S_OK, instance->GetRuntimeClassName(&name));
        // The name must equal the one the factory was asked for, which would uncover two classes
        // swapped in the library's table.
        EXPECT_STREQ(WindowsGetStringRawBuffer(name, nullptr), className);
        WindowsDeleteString(name);
        EXPECT_EQ(E_INVALIDARG, factory->ActivateInstance(nullptr));
    }
    CComPtr<INEBCacheBuilder> builder;
    CComPtr<IInspectable> instance;
    // The factory is a temporary and is released at the end of this statement; the object made by
    // it lives on without it.
    ASSERT_EQ(S_OK, Factory(kClasses[1])->ActivateInstance(&instance));
    EXPECT_EQ(S_OK, instance.QueryInterface(&builder));
}

TEST_F(StoreLibrary, FactoriesAnswerOnlyTheActivationFactory) {
    for (const wchar_t* className : kClasses) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(className)));
        CComPtr<IActivationFactory> factory = Factory(className);
        ASSERT_NE(factory, nullptr);
        // The objects themselves are agile and offer weak references, but their factories do
        // neither, so a query for these interfaces must fail here.
        const IID others[] = {__uuidof(INEBCacheBuilder), __uuidof(INEBCapabilityManager), __uuidof(IAgileObject),
                              __uuidof(IWeakReferenceSource)};
        for (const IID& other : others) {
            // A failed QueryInterface has to set the pointer to null. Starting from 1 shows that
            // it is written and not just left null.
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(other, &object));
            EXPECT_EQ(object, nullptr);
        }
        CComPtr<IActivationFactory> same;
        EXPECT_EQ(S_OK, factory.QueryInterface(&same));
    }
}

TEST_F(StoreLibrary, UnknownClassesAndNullPointersAreRefused) {
    // One character too many, other letter case, only the part before the dot, and nothing: a
    // class name must match as a whole and exactly.
    const wchar_t* const unknown[] = {L"velotxLib.NEBCacheBuilderX", L"velotxlib.nebcachebuilder", L"velotxLib", L""};
    for (const wchar_t* className : unknown) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(className)));
        IActivationFactory* factory = reinterpret_cast<IActivationFactory*>(1);
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getFactory(String(className).get(), &factory));
        EXPECT_EQ(factory, nullptr);
    }
    IActivationFactory* factory = nullptr;
    // A null HSTRING is the empty string, so it gets the same answer as the last name in the list
    // above.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getFactory(nullptr, &factory)) << "a null class id";
    // The class is a known one, so the error can only come from the null out pointer.
    EXPECT_EQ(E_INVALIDARG, getFactory(String(kClasses[1]).get(), nullptr));
    // Refused requests must not leave a count behind, or the host could never unload the library.
    EXPECT_EQ(S_OK, canUnloadNow()) << "nothing left alive";
}

TEST_F(StoreLibrary, CanUnloadOnlyWhenNoObjectLives) {
    EXPECT_EQ(S_OK, canUnloadNow());
    for (const wchar_t* className : kClasses) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(className)));
        CComPtr<IActivationFactory> factory = Factory(className);
        EXPECT_EQ(S_FALSE, canUnloadNow()) << "a factory held by the host";
        CComPtr<IInspectable> instance;
        ASSERT_EQ(S_OK, factory->ActivateInstance(&instance));
        // The factory goes first, so the next check shows that an object keeps the library loaded
        // by itself.
        factory.Release();
        EXPECT_EQ(S_FALSE, canUnloadNow()) << "an object alive";
        instance.Release();
        // Back to zero before the next class, so a count left over by one class is reported under
        // its own name.
        EXPECT_EQ(S_OK, canUnloadNow());
    }
}

// A host that keeps only a weak reference to an object (a page that watches a builder) runs the
// library's code when it lets the reference go: until then the library must stay loaded.
TEST_F(StoreLibrary, AWeakReferenceAloneKeepsTheLibraryLoaded) {
    for (const wchar_t* className : kClasses) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(className)));
        CComPtr<IInspectable> instance;
        // The factory is gone when the statement ends. Otherwise it would keep the library loaded
        // by itself and hide what the weak reference does.
        ASSERT_EQ(S_OK, Factory(className)->ActivateInstance(&instance));
        CComPtr<IWeakReferenceSource> source;
        ASSERT_EQ(S_OK, instance.QueryInterface(&source));
        CComPtr<IWeakReference> weak;
        ASSERT_EQ(S_OK, source->GetWeakReference(&weak));
        // The source is a strong reference to the same object; it and the instance must both go
        // before only the weak reference is left.
        source.Release();
        instance.Release();
        EXPECT_EQ(S_FALSE, canUnloadNow()) << "only the weak reference is held";
        // The start value of 1 tells a written null from an untouched variable.
        IInspectable* resolved = reinterpret_cast<IInspectable*>(1);
        EXPECT_EQ(S_OK, weak->Resolve(__uuidof(IInspectable), &resolved));
        EXPECT_EQ(resolved, nullptr) << "the object is gone";
        // Asking for the dead object changes nothing: the weak reference still counts, because its
        // own release runs code of the library.
        EXPECT_EQ(S_FALSE, canUnloadNow());
        // The last thing alive goes here, and only then may the host unload.
        weak.Release();
        EXPECT_EQ(S_OK, canUnloadNow());
    }
}

}  // namespace
