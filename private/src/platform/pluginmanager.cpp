// The plug-in manager.
#include "platform/pluginmanager.h"

#ifdef NEB_BUILD_STORE
#include <libloaderapi2.h>
#endif

#include "folder_listing.h"
#include "platform/module.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace {

constexpr char kEntryPointName[] = "NEBPlugInEntryPoint";

bool IsEmpty(const wchar_t* text) { return !text || !*text; }

// The Store edition loads the libraries of the application's package by their names, through the
// platform's packaged-library loader; the desktop loads files of a folder.
#ifdef NEB_BUILD_STORE
void* LoadPackaged(const wchar_t* name) { return LoadPackagedLibrary(name, 0); }

void* FindEntryPoint(void* module) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), kEntryPointName));
}

void UnloadModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
void* FindEntryPoint(void* module) { return neb::module::FindSymbol(module, kEntryPointName); }

void UnloadModule(void* module) { neb::module::Unload(module); }
#endif

}  // namespace

NEBPluginManagerImpl::NEBPluginManagerImpl() {}

NEBPluginManagerImpl::~NEBPluginManagerImpl() {
    for (const Entry& entry : m_plugins) entry.second->Terminate();
    m_plugins.clear();
}

#ifdef NEB_BUILD_STORE
// The package is the only place libraries come from: the mask is the library's name, the folder
// is not used.
bool NEBPluginManagerImpl::LoadPlugins(const wchar_t*, const wchar_t* mask) {
    if (IsEmpty(mask)) return true;
    TakePlugin(LoadPackaged(mask), mask);
    return true;
}

bool NEBPluginManagerImpl::LoadPlugin(const wchar_t* path) {
    if (IsEmpty(path)) return false;
    TakePlugin(LoadPackaged(path), path);
    return false;
}
#else
bool NEBPluginManagerImpl::LoadPlugins(const wchar_t* folder, const wchar_t* mask) {
    // An empty folder would turn the pattern into one of the root folder.
    if (IsEmpty(folder) || IsEmpty(mask)) return true;
    const neb::neb_wstring prefix = neb::neb_wstring(folder) + L"/";
    neb::native::FolderListing listing;
    neb::native::ListFolder(prefix + neb::neb_get_library_file_name(mask), listing);
    // Each entry is loaded by its own bytes within the folder, never through its name as wide
    // text: that could name another file (a '\' in it would separate) or none. Entries that are
    // no regular file, folders among them, do not load and are traced as every failed load is.
    for (const neb::native::ListedEntry& entry : listing.entries) {
        TakePlugin(neb::module::LoadNative(listing.PathOf(entry)), (prefix + entry.item.name).c_str());
    }
    return true;
}

bool NEBPluginManagerImpl::LoadPlugin(const wchar_t* path) {
    if (IsEmpty(path)) return false;
    TakePlugin(neb::module::Load(neb::neb_get_library_file_name(path)), path);
    return false;
}
#endif

void NEBPluginManagerImpl::TakePlugin(void* module, const wchar_t* path) {
    if (!module) {
        nebTrace(2, L"NEBPluginManager", L"Plugin \"%s\" load failed", path);
        return;
    }
    auto entryPoint = reinterpret_cast<neb::NEBPlugInEntryPointProc>(FindEntryPoint(module));
    if (!entryPoint) {
        UnloadModule(module);
        return;
    }
    neb::NEBPlugin* plugin = nullptr;
    entryPoint(&plugin);
    // An entry point that hands over nothing leaves nothing to call or keep.
    if (!plugin) {
        UnloadModule(module);
        return;
    }
    m_plugins.push_back({module, plugin});
    plugin->Init();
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
