/*
 * Checks a registry that creates primitives by name: registrations, aliases, refused calls,
 * plug-in loading and use from several threads. The creators are instances of one function
 * template, so each has its own address to unregister by and stamps its number on what it makes,
 * which tells a test who created an object. Refused creations are checked with a marker pointer
 * that must come back unchanged. The plug-in tests look into the libraries without loading them,
 * so what they see is the factory's own doing.
 */
#include "framework/primitivesfactory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_test_objects.h"
#include "primitives_plugin.h"

namespace {

using neb::NEBPrimitive;
using neb::NEBPrimitivesFactoryImpl;
using neb::NEBRefPtr;

// A primitive that remembers the name and context it was created with.
class NamedPrimitive : public neb::NEBPrimitiveImpl {
public:
    NamedPrimitive(neb::NEBPipeline* context, const wchar_t* id, int maker)
        : NEBPrimitiveImpl(context, id), maker(maker) {}
    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer*, int32_t, neb::NEBBuffer**, bool) override {
        return neb::NEB_OK;
    }
    const int maker;
};

// The number is a template argument because the factory takes a plain function pointer, which can
// carry no state. Create<1> and Create<2> are therefore two distinct creators.
template <int Maker>
NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name) {
    return new NamedPrimitive(context, name, Maker);
}

NEBPrimitive* CreateNothing(neb::NEBPipeline*, const wchar_t*) { return nullptr; }

// Only for primitives made by Create<N>; the cast result is used without a check.
NamedPrimitive& AsNamed(NEBPrimitive* primitive) { return *dynamic_cast<NamedPrimitive*>(primitive); }

// A marker that is compared and never dereferenced. Unlike null, it tells an output that was left
// alone from one that was set to null.
NEBPrimitive* const kUntouched = reinterpret_cast<NEBPrimitive*>(0x10);

TEST(PrimitivesFactory, FirstRegistrationOfANameCreatesUntilItIsUnregistered) {
    NEBPrimitivesFactoryImpl factory;
    ASSERT_EQ(neb::NEB_OK, factory.RegisterPrimitive(L"Cat|A", &Create<1>));
    // A second creator under a taken name is accepted, but stays behind the first until that one
    // is unregistered.
    ASSERT_EQ(neb::NEB_OK, factory.RegisterPrimitive(L"Cat|A", &Create<2>));
    // Not a real object: the test only checks that this address reaches the primitive.
    auto* pipeline = reinterpret_cast<neb::NEBPipeline*>(0x20);

    NEBPrimitive* created = nullptr;
    ASSERT_EQ(neb::NEB_OK, factory.CreatePrimitive(pipeline, L"Cat|A", &created));
    EXPECT_EQ(1, AsNamed(created).maker);
    // The object arrives with the single reference it was made with, which now belongs to the
    // caller; hence the explicit Release.
    EXPECT_EQ(1, created->GetRefCount());
    EXPECT_EQ(pipeline, AsNamed(created).GetContext());
    EXPECT_STREQ(L"Cat|A", created->GetID());
    created->Release();

    EXPECT_EQ(neb::NEB_OK, factory.UnregisterPrimitive(&Create<1>));
    ASSERT_EQ(neb::NEB_OK, factory.CreatePrimitive(nullptr, L"Cat|A", &created));
    EXPECT_EQ(2, AsNamed(created).maker);
    created->Release();
    // Unknown creators are let go silently.
    EXPECT_EQ(neb::NEB_NOT_FOUND, factory.UnregisterPrimitive(&Create<1>));
    EXPECT_EQ(1, factory.GetPrimitiveCount());
}

TEST(PrimitivesFactory, AliasesResolveOneLevelAndCreatorsGetTheRegisteredName) {
    NEBPrimitivesFactoryImpl factory;
    factory.RegisterPrimitive(L"Cat|Real", &Create<1>);
    factory.RegisterPrimitive(L"Other|Name", &Create<2>);
    ASSERT_EQ(neb::NEB_OK, factory.AddAlias(L"Cat|Real", L"Alias|One"));
    // AddAlias accepts a target that is itself an alias; the chain fails only at creation.
    // Alias|Two leads to Alias|One, which is no registered name, and no second step is taken.
    ASSERT_EQ(neb::NEB_OK, factory.AddAlias(L"Alias|One", L"Alias|Two"));

    NEBRefPtr<NEBPrimitive> created;
    ASSERT_EQ(neb::NEB_OK, factory.CreatePrimitive(nullptr, L"Alias|One", &created));
    // The creator is given the name the alias stands for, not the one the caller asked for.
    EXPECT_STREQ(L"Cat|Real", created->GetID());

    NEBPrimitive* out = kUntouched;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.CreatePrimitive(nullptr, L"Alias|Two", &out));
    EXPECT_EQ(kUntouched, out);

    // An alias added again follows its new name.
    factory.AddAlias(L"Other|Name", L"Alias|One");
    ASSERT_EQ(neb::NEB_OK, factory.CreatePrimitive(nullptr, L"Alias|One", &created));
    EXPECT_EQ(2, AsNamed(created).maker);
    EXPECT_STREQ(L"Other|Name", created->GetID());
}

TEST(PrimitivesFactory, UnknownNameIsRefusedWithoutTrace) {
    coretest::TraceCapture trace;
    NEBPrimitivesFactoryImpl factory;
    factory.RegisterPrimitive(L"Cat|A", &Create<1>);
    // The names differ from the registered one by case, by being empty and by a trailing space:
    // only an exact match counts.
    for (const wchar_t* name : {L"Cat|a", L"", L"Cat|A "}) {
        NEBPrimitive* out = kUntouched;
        EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.CreatePrimitive(nullptr, name, &out));
        EXPECT_EQ(kUntouched, out);
    }
    // An unknown name is an ordinary answer and leaves no trace, in contrast to the bad arguments
    // tested further down.
    EXPECT_TRUE(trace.traces.empty());
}

TEST(PrimitivesFactory, CreatorWithoutResultGivesNoMemory) {
    NEBPrimitivesFactoryImpl factory;
    factory.RegisterPrimitive(L"Cat|Empty", &CreateNothing);
    NEBPrimitive* out = kUntouched;
    // A creator that returns null is reported as lack of memory, which keeps it apart from an
    // unknown name, and the output stays untouched.
    EXPECT_EQ(neb::NEB_NO_MEMORY, factory.CreatePrimitive(nullptr, L"Cat|Empty", &out));
    EXPECT_EQ(kUntouched, out);
}

TEST(PrimitivesFactory, BadArgumentsAreRefused) {
    coretest::TraceCapture trace;
    NEBPrimitivesFactoryImpl factory;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.RegisterPrimitive(nullptr, &Create<1>));
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.RegisterPrimitive(L"Cat|A", nullptr));
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.AddAlias(nullptr, L"x"));
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.AddAlias(L"x", nullptr));
    factory.RegisterPrimitive(L"Cat|A", &Create<1>);
    // A missing output pointer has its own code, NEB_INVALID_POINTER; a null name gives
    // NEB_INVALID_PARAM.
    EXPECT_EQ(neb::NEB_INVALID_POINTER, factory.CreatePrimitive(nullptr, L"Cat|A", nullptr));
    NEBPrimitive* out = kUntouched;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory.CreatePrimitive(nullptr, nullptr, &out));
    EXPECT_EQ(kUntouched, out);
    // One trace for each of the six refused calls: two registrations, two aliases and two
    // creations.
    EXPECT_EQ(6u, trace.traces.size());
    // Only the valid registration counts; the refused ones left nothing behind.
    EXPECT_EQ(1, factory.GetPrimitiveCount());
}

TEST(PrimitivesFactory, NamesByIndexWithoutLoadingPlugins) {
    NEBPrimitivesFactoryImpl factory;
    EXPECT_EQ(nullptr, factory.GetPrimitiveName(0));
    factory.RegisterPrimitive(L"Cat|A", &Create<1>);
    factory.RegisterPrimitive(L"Cat|B", &Create<2>);
    EXPECT_STREQ(L"Cat|A", factory.GetPrimitiveName(0));
    EXPECT_STREQ(L"Cat|B", factory.GetPrimitiveName(1));
    EXPECT_EQ(nullptr, factory.GetPrimitiveName(2));
    // Asked before GetPrimitiveCount is called, so it speaks for the name lookups alone: neither a
    // hit nor an index past the end has loaded a plug-in.
    EXPECT_EQ(0, factory.GetPluginManager()->GetPluginCount());
    EXPECT_EQ(2, factory.GetPrimitiveCount());
    // The count as an index is one past the last name and gives null, so a loop may end on either.
    EXPECT_EQ(nullptr, factory.GetPrimitiveName(static_cast<uint32_t>(factory.GetPrimitiveCount())));
}

// The two test plug-in libraries lie beside the test program, under the names of the first and
// the last library the factory looks for.
class PrimitivesFactoryPlugins : public testing::Test {
protected:
    static std::filesystem::path Library(const char* name) {
        return std::filesystem::path(NEB_TEST_PRIMITIVES_PLUGIN_DIR) / name;
    }
    // The library as the factory loaded it, or null when it is not loaded.
    static void* Loaded(const char* name) {
        // RTLD_NOLOAD yields a handle only for a library that is already in the process, so asking
        // never loads one. A successful call still adds a reference, which the dlclose balances.
        void* handle = dlopen(Library(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);  // the factory's load keeps it
        return handle;
    }
    // How many plug-in objects of the library were initialised; 0 while it is not loaded.
    static int Inits(const char* name) {
        void* library = Loaded(name);
        return library ? Symbol<NebTestPluginInitsProc>(library, NEB_TEST_PLUGIN_INITS)() : 0;
    }
    template <class Proc>
    static Proc Symbol(void* library, const char* name) {
        return reinterpret_cast<Proc>(dlsym(library, name));
    }
};

// Plug-ins may be loaded already when the whole program runs in one process; the counts are
// taken relative to what the libraries have seen before.
TEST_F(PrimitivesFactoryPlugins, LoadsThePluginsBesideTheProgramOnceInOrder) {
    const int ffmpegBefore = Inits("libneb-primitives-ffmpeg.so");
    const int plainBefore = Inits("libneb-primitives.so");
    neb::NEBPrimitivesFactory* factory = neb::NEBPrimitivesFactory::Instance();
    EXPECT_EQ(factory, neb::NEBPrimitivesFactory::Instance());
    NEBRefPtr<neb::NEBPluginManager> manager = factory->GetPluginManager();
    // Getting the instance and its manager loads nothing. This needs a process in which no earlier
    // code has made the shared factory load its plug-ins.
    EXPECT_EQ(0, manager->GetPluginCount());
    NEBPrimitive* out = kUntouched;
    // The first request for an unknown name makes the factory look for plug-ins before it refuses.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory->CreatePrimitive(nullptr, L"Cat|None", &out));
    EXPECT_EQ(0, factory->GetPrimitiveCount());
    // Asked again to show that the search is not repeated: the counts below may have grown by one
    // only.
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory->CreatePrimitive(nullptr, L"Cat|None", &out));

    void* ffmpeg = Loaded("libneb-primitives-ffmpeg.so");
    void* plain = Loaded("libneb-primitives.so");
    // Asserted, since the symbol lookups below need valid handles.
    ASSERT_NE(nullptr, ffmpeg);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(ffmpegBefore + 1, Inits("libneb-primitives-ffmpeg.so"));
    EXPECT_EQ(plainBefore + 1, Inits("libneb-primitives.so"));

    ASSERT_EQ(2, manager->GetPluginCount());
    neb::NEBPlugin* plugin = nullptr;
    ASSERT_EQ(neb::NEB_OK, manager->GetPlugin(0, &plugin));
    // Each library reports the plug-in object it made last; comparing it with the manager's entry
    // proves the order, ffmpeg at index 0 and the plain library at index 1.
    EXPECT_EQ(Symbol<NebTestPluginLastProc>(ffmpeg, NEB_TEST_PLUGIN_LAST)(), plugin);
    ASSERT_EQ(neb::NEB_OK, manager->GetPlugin(1, &plugin));
    EXPECT_EQ(Symbol<NebTestPluginLastProc>(plain, NEB_TEST_PLUGIN_LAST)(), plugin);
}

// Carries the hook's findings out of the factory's destruction. The defaults are values the test
// does not expect, so a hook that never ran can't pass.
struct TerminateCheck {
    NEBPrimitivesFactoryImpl* factory = nullptr;
    bool called = false;
    std::wstring firstName;
    neb::NEB_ERROR unregistered = neb::NEB_FAIL;
};

// A plug-in that unregisters its creator when it is terminated finds the factory whole.
TEST_F(PrimitivesFactoryPlugins, PluginsTerminateWhileTheRegistrationsAreStillThere) {
    auto factory = std::make_unique<NEBPrimitivesFactoryImpl>();
    factory->RegisterPrimitive(L"Cat|FromPlugin", &Create<1>);
    factory->RegisterPrimitive(L"Cat|Other", &Create<2>);
    // The empty wide literal joins with the directory macro and makes the whole string wide. The
    // library is asked for under its .dll name and found as libneb-primitives.so.
    factory->GetPluginManager()->LoadPlugins(NEB_TEST_PRIMITIVES_PLUGIN_DIR L"", L"neb-primitives.dll");
    void* plain = Loaded("libneb-primitives.so");
    ASSERT_NE(nullptr, plain);

    TerminateCheck check;
    // The hook needs its own copy of the pointer: reset() clears the unique_ptr before it destroys
    // the object.
    check.factory = factory.get();
    // Set only after loading, because the symbol lives in the loaded library. The lambda captures
    // nothing, so it converts to a plain function pointer, and its data comes through the context
    // argument.
    Symbol<NebTestPluginSetTerminateHookProc>(plain, NEB_TEST_PLUGIN_SET_TERMINATE_HOOK)(
        [](void* context) {
            auto* check = static_cast<TerminateCheck*>(context);
            check->called = true;
            check->unregistered = check->factory->UnregisterPrimitive(&Create<1>);
            // With Create<1> removed, index 0 must be Cat|Other, which shows that the remaining
            // registration still exists at this moment.
            const wchar_t* name = check->factory->GetPrimitiveName(0);
            check->firstName = name ? name : L"";
        },
        &check);
    // Destroys the factory here, while check is alive for the hook to write to.
    factory.reset();
    EXPECT_TRUE(check.called);
    EXPECT_EQ(neb::NEB_OK, check.unregistered);
    EXPECT_EQ(L"Cat|Other", check.firstName);
}

// Registrations and aliases from several threads at once all arrive.
TEST(PrimitivesFactoryThreads, RegistrationsAndAliasesFromSeveralThreads) {
    NEBPrimitivesFactoryImpl factory;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&factory, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread and index together make the names unique, for example Cat|3-199, so 4
                // threads with 200 names each must leave 800 entries.
                const std::wstring name = L"Cat|" + std::to_wstring(t) + L"-" + std::to_wstring(i);
                factory.RegisterPrimitive(name.c_str(), &Create<1>);
                factory.AddAlias(name.c_str(), (L"Alias|" + std::to_wstring(t) + L"-" + std::to_wstring(i)).c_str());
                NEBRefPtr<NEBPrimitive> created;
                // Creating at once, while the other threads register, shows that a thread finds
                // its own entry as soon as RegisterPrimitive has returned.
                EXPECT_EQ(neb::NEB_OK, factory.CreatePrimitive(nullptr, name.c_str(), &created));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kEach, factory.GetPrimitiveCount());
    NEBRefPtr<NEBPrimitive> created;
    ASSERT_EQ(neb::NEB_OK, factory.CreatePrimitive(nullptr, L"Alias|3-199", &created));
    EXPECT_STREQ(L"Cat|3-199", created->GetID());
}

}  // namespace
