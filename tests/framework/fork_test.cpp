// A child made by fork() without exec creates primitives while a thread of the parent is inside
// the process's factory (platformtest::ForkWhileBusy).
#include <gtest/gtest.h>
#include <unistd.h>

#include "../platform/fork_while_busy.h"
#include "framework/primitivesfactory.h"

namespace {

class QuietPrimitive : public neb::NEBPrimitiveImpl {
public:
    QuietPrimitive(neb::NEBPipeline* context, const wchar_t* id) : NEBPrimitiveImpl(context, id) {}
    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer*, int32_t, neb::NEBBuffer**, bool) override { return neb::NEB_OK; }
};

// Set only while the test body runs; when null, CreateHeld goes straight to making its primitive.
platformtest::ForkGate* g_gate = nullptr;
pid_t g_parent = 0;  // the child's own creations pass

neb::NEBPrimitive* CreateHeld(neb::NEBPipeline* context, const wchar_t* name) {
    // Fork copies g_gate into the child, so the pointer alone cannot tell the two processes apart;
    // the pid comparison can. Hold runs inside the factory's call to this creator, which keeps the
    // parent's thread in CreatePrimitive.
    if (g_gate && getpid() == g_parent) g_gate->Hold();
    return new QuietPrimitive(context, name);
}

neb::NEBPrimitive* CreateQuiet(neb::NEBPipeline* context, const wchar_t* name) {
    return new QuietPrimitive(context, name);
}

TEST(ForkThreadPrimitivesFactory, ChildCreatesAPrimitiveWhileAParentThreadCreatesOne) {
    neb::NEBPrimitivesFactory* const factory = neb::NEBPrimitivesFactory::Instance();
    ASSERT_EQ(neb::NEB_OK, factory->RegisterPrimitive(L"Fork|Held", &CreateHeld));
    ASSERT_EQ(neb::NEB_OK, factory->RegisterPrimitive(L"Fork|Quiet", &CreateQuiet));
    platformtest::ForkGate gate;
    g_gate = &gate;
    g_parent = getpid();
    // The first callback is the parent's busy thread, the second the child's work. A failed
    // creation in the child ends it with code 2, as a gtest assertion there would not reach the
    // parent's results.
    const std::string failure = platformtest::ForkWhileBusy(
        gate,
        [&] {
            neb::NEBPrimitive* held = nullptr;
            if (factory->CreatePrimitive(nullptr, L"Fork|Held", &held) == neb::NEB_OK) held->Release();
        },
        [&] {
            neb::NEBPrimitive* quiet = nullptr;
            if (factory->CreatePrimitive(nullptr, L"Fork|Quiet", &quiet) != neb::NEB_OK) platformtest::EndChild(2);
            quiet->Release();
        });
    // The gate is a local, so the global pointer is cleared before it dangles. The factory is
    // shared by the process, hence both creators are unregistered.
    g_gate = nullptr;
    factory->UnregisterPrimitive(&CreateHeld);
    factory->UnregisterPrimitive(&CreateQuiet);
    EXPECT_EQ("", failure);
}

}  // namespace
