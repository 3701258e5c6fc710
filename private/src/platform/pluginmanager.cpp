// The plug-in manager.
#include "platform/pluginmanager.h"


#include "platform/module.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace {

constexpr char kEntryPointName[] = "NEBPlugInEntryPoint";

bool IsEmpty(const wchar_t* text) { return !text || !*text; }

}  // namespace

NEBPluginManagerImpl::NEBPluginManagerImpl() {}

NEBPluginManagerImpl::~NEBPluginManagerImpl() {
    for (const Entry& entry : m_plugins) entry.second->Terminate();
    m_plugins.clear();
}

bool NEBPluginManagerImpl::LoadPlugins(const wchar_t* folder, const wchar_t* mask) {
    // An empty folder would turn the pattern into one of the root folder.
    if (IsEmpty(folder) || IsEmpty(mask)) return true;
    const neb::neb_wstring prefix = neb::neb_wstring(folder) + L"/";
    neb::neb_vector<neb::neb_file_item_descriptor> items;
    neb::neb_enumerate_directory(prefix + neb::neb_get_library_file_name(mask), items);
    for (const neb::neb_file_item_descriptor& item : items) {
        if (item.attributes & neb::NEB_FILE_ATTRIBUTE_FOLDER) continue;
        LoadPlugin((prefix + item.name).c_str());
    }
    return true;
}

bool NEBPluginManagerImpl::LoadPlugin(const wchar_t* path) {
    if (IsEmpty(path)) return false;
    void* module = neb::module::Load(neb::neb_get_library_file_name(path));
    if (!module) {
        nebTrace(2, L"NEBPluginManager", L"Plugin \"%s\" load failed", path);
        return false;
    }
    auto entryPoint = reinterpret_cast<neb::NEBPlugInEntryPointProc>(neb::module::FindSymbol(module, kEntryPointName));
    if (!entryPoint) {
        neb::module::Unload(module);
        return false;
    }
    neb::NEBPlugin* plugin = nullptr;
    entryPoint(&plugin);
    // An entry point that hands over nothing leaves nothing to call or keep.
    if (!plugin) {
        neb::module::Unload(module);
        return false;
    }
    m_plugins.push_back({module, plugin});
    plugin->Init();
    return false;
}

int32_t NEBPluginManagerImpl::GetPluginCount() { return static_cast<int32_t>(m_plugins.size()); }

neb::NEB_ERROR NEBPluginManagerImpl::GetPlugin(int32_t index, neb::NEBPlugin** plugin) {
    if (!plugin || index < 0 || static_cast<size_t>(index) >= m_plugins.size()) return neb::NEB_INVALID_PARAM;
    *plugin = m_plugins[index].second;
    return neb::NEB_OK;
}

neb::NEB_ERROR NEBCreatePluginManager(neb::NEBPluginManager** manager) {
    if (!manager) return neb::NEB_INVALID_PARAM;
    neb::NEBPluginManager* created = new NEBPluginManagerImpl();
    created->Acquire();
    *manager = created;
    return neb::NEB_OK;
}
