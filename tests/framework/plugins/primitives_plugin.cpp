// A primitive plug-in library for the factory tests. It is built under the names the factory
// looks for, into the folder of the test program, and records how it is entered.
#include "platform/pluginmanager.h"
#include "primitives_plugin.h"

namespace {

int g_inits = 0;
neb::NEBPlugin* g_lastPlugin = nullptr;
NebTestTerminateHook g_terminateHook = nullptr;
void* g_terminateContext = nullptr;

class PrimitivesPlugin final : public neb::NEBPlugin {
public:
    neb::NEB_ERROR Init() override {
        ++g_inits;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Terminate() override {
        // One call only, so a hook cannot outlive the test that set it.
        NebTestTerminateHook hook = g_terminateHook;
        g_terminateHook = nullptr;
        if (hook) hook(g_terminateContext);
        if (g_lastPlugin == this) g_lastPlugin = nullptr;
        delete this;
        return neb::NEB_OK;
    }
};

}  // namespace

NEB_EXTERN_C NEB_API neb::NEB_ERROR NEBPlugInEntryPoint(neb::NEBPlugin** plugin) {
    g_lastPlugin = new PrimitivesPlugin();
    *plugin = g_lastPlugin;
    return neb::NEB_OK;
}

NEB_EXTERN_C NEB_API int NebTestPluginInits() { return g_inits; }

NEB_EXTERN_C NEB_API neb::NEBPlugin* NebTestPluginLast() { return g_lastPlugin; }

NEB_EXTERN_C NEB_API void NebTestPluginSetTerminateHook(NebTestTerminateHook hook, void* context) {
    g_terminateHook = hook;
    g_terminateContext = context;
}
