// A plug-in library as the manager expects one: it exports the entry point and hands over a
// new plug-in object for every call.
#include <string>

#include "platform/pluginmanager.h"
#include "test_plugin.h"

namespace {

std::string g_events;
int g_created = 0;
bool g_handOver = true;

class TestPlugin final : public neb::NEBPlugin {
public:
    explicit TestPlugin(int number) : m_number(number) {}

    neb::NEB_ERROR Init() override {
        g_events += "init " + std::to_string(m_number) + "\n";
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Terminate() override {
        g_events += "terminate " + std::to_string(m_number) + "\n";
        delete this;
        return neb::NEB_OK;
    }

private:
    int m_number;
};

}  // namespace

NEB_EXTERN_C NEB_API neb::NEB_ERROR NEBPlugInEntryPoint(neb::NEBPlugin** plugin) {
    if (g_handOver) *plugin = new TestPlugin(++g_created);
    return neb::NEB_OK;
}

NEB_EXTERN_C NEB_API const char* NebTestPluginEvents() { return g_events.c_str(); }

NEB_EXTERN_C NEB_API void NebTestPluginReset() {
    g_events.clear();
    g_created = 0;
    g_handOver = true;
}

NEB_EXTERN_C NEB_API void NebTestPluginSetHandOver(bool handOver) { g_handOver = handOver; }
