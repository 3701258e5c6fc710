// The primitives factory.
#include "framework/primitivesfactory.h"

#include <compat_fork.h>
#include <windows.h>

#include <atomic>

#include "platform/filepathparser.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace neb {

namespace {

constexpr wchar_t kScope[] = L"NEBPrimitivesFactory";

// The optional plug-in libraries, in the order they are loaded.
#ifdef NEB_BUILD_STORE
constexpr const wchar_t* kPluginLibraries[] = {L"neb-primitives-ffmpeg.dll", L"neb-primitives-vq-WinRT32.dll",
                                               L"neb-primitives-WinRT32.dll"};
#else
constexpr const wchar_t* kPluginLibraries[] = {L"neb-primitives-ffmpeg.dll", L"neb-primitives-vq.dll",
                                               L"neb-primitives.dll"};
#endif

// Where the plug-ins are looked for: the folder of the host's executable, not this library's.
// The Store edition's libraries come with its package and are loaded by name.
neb_wstring PluginFolder() {
#ifdef NEB_BUILD_STORE
    return neb_wstring();
#else
    return NEBFilePathParser(neb_get_process_path()).GetDirectory();
#endif
}

// The process's factory's lock once it is made; a forked child may create primitives.
std::atomic<NEBCriticalSection*> g_factoryLock{nullptr};
// g_factoryLock.load() gives null until Instance() has run, and null again once the factory is
// destroyed.
COMPAT_FORK_GUARD(NEBCriticalSection, FactoryLock, g_factoryLock.load());

}  // namespace

NEBPrimitivesFactory* NEBPrimitivesFactory::Instance() {
    // The order of the two statics matters: the factory is fully built before its lock is
    // published in g_factoryLock, and each initialiser runs once even when threads race here.
    static NEBPrimitivesFactoryImpl factory;
    static const bool guarded = (g_factoryLock.store(&factory.m_lock), true);
    (void)guarded;
    return &factory;
}

NEBPrimitivesFactoryImpl::NEBPrimitivesFactoryImpl() { NEBCreatePluginManager(&m_pPluginManager); }

NEBPrimitivesFactoryImpl::~NEBPrimitivesFactoryImpl() {
    // compare_exchange_strong needs a variable it can write to. The pointer is cleared only if it
    // still names this object's lock, so destroying another instance leaves the published one
    // alone.
    NEBCriticalSection* mine = &m_lock;
    g_factoryLock.compare_exchange_strong(mine, nullptr);
    // Released in the body, before the members are destroyed, so whatever this sets off still
    // finds the lock and the registrations alive.
    m_pPluginManager = 0;
}

// Both callers hold m_lock, which protects the plain m_bPluginsLoaded flag. A plug-in that calls
// RegisterPrimitive while it loads takes m_lock again on the same thread, so the lock has to be
// re-entrant.
void NEBPrimitivesFactoryImpl::LoadPrimitivePlugins() {
    // Set first, so a loading that fails is not tried again.
    if (m_bPluginsLoaded) return;
    m_bPluginsLoaded = true;
    if (!m_pPluginManager) return;
    for (const wchar_t* library : kPluginLibraries) {
        // The result is not looked at, so a library that cannot be loaded does not keep the next
        // ones from being tried.
        m_pPluginManager->LoadPlugins(PluginFolder().c_str(), library);
    }
}

// Resolves the name through the aliases, then looks for its creator among the registrations. On
// each failure *primitive is left as it was; a name nobody registered gives NEB_INVALID_PARAM.
NEB_ERROR NEBPrimitivesFactoryImpl::CreatePrimitive(NEBPipeline* context, const wchar_t* name,
                                                    NEBPrimitive** primitive) {
    if (!primitive) {
        nebTrace(0, kScope, L"CreatePrimitive: no place for the primitive");
        return NEB_INVALID_POINTER;
    }
    if (!name) {
        nebTrace(0, kScope, L"CreatePrimitive: no name");
        return NEB_INVALID_PARAM;
    }
    neb_wstring resolved(name);
    NEBPrimitiveCreatorFunc creator = nullptr;
    {
        NEBLock lock(&m_lock, INFINITE);
        LoadPrimitivePlugins();
        const auto alias = m_aliases.find(resolved);
        // Only one step is followed: with a -> b and b -> c, asking for a looks up b. An alias
        // also wins over a registration of the same name.
        if (alias != m_aliases.end()) resolved = alias->second;
        // Names may be registered more than once; the earliest registration is the one used.
        for (const Registration& registration : m_registrations) {
            if (registration.name == resolved) {
                creator = registration.creator;
                break;
            }
        }
    }
    // The creator is a plug-in's code: it runs outside the lock, which a fork takes after the
    // locks of libraries loaded later.
    if (creator) {
        NEBPrimitive* created = creator(context, resolved.c_str());
        if (!created) {
            nebTrace(0, kScope, L"CreatePrimitive: \"%s\" could not be created", resolved.c_str());
            return NEB_NO_MEMORY;
        }
        // This reference belongs to the caller, who has to release it.
        created->Acquire();
        *primitive = created;
        return NEB_OK;
    }
    return NEB_INVALID_PARAM;
}

NEB_ERROR NEBPrimitivesFactoryImpl::RegisterPrimitive(const wchar_t* name, NEBPrimitiveCreatorFunc creator) {
    if (!name || !creator) {
        nebTrace(0, kScope, L"RegisterPrimitive: a name and a creator are needed");
        return NEB_INVALID_PARAM;
    }
    NEBLock lock(&m_lock, INFINITE);
    m_registrations.push_back({neb_wstring(name), creator});
    return NEB_OK;
}

// Removes the first match only: a creator registered under two names needs two calls. The
// registrations after it move down by one index.
NEB_ERROR NEBPrimitivesFactoryImpl::UnregisterPrimitive(NEBPrimitiveCreatorFunc creator) {
    NEBLock lock(&m_lock, INFINITE);
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        if (it->creator == creator) {
            m_registrations.erase(it);
            return NEB_OK;
        }
    }
    return NEB_NOT_FOUND;
}

NEB_ERROR NEBPrimitivesFactoryImpl::AddAlias(const wchar_t* name, const wchar_t* alias) {
    if (!name || !alias) {
        nebTrace(0, kScope, L"AddAlias: a name and an alias are needed");
        return NEB_INVALID_PARAM;
    }
    NEBLock lock(&m_lock, INFINITE);
    // The alias is the key, so adding it again replaces its target. The target need not be
    // registered yet, since it is looked up only in CreatePrimitive.
    m_aliases[neb_wstring(alias)] = name;
    return NEB_OK;
}

int32_t NEBPrimitivesFactoryImpl::GetPrimitiveCount() {
    NEBLock lock(&m_lock, INFINITE);
    // Loaded before counting, so that primitives registered by the plug-ins are included.
    LoadPrimitivePlugins();
    return static_cast<int32_t>(m_registrations.size());
}

// Does not load the plug-ins itself, so a walk over the names starts with GetPrimitiveCount. The
// pointer refers to the registration's own string and holds only while that registration stays in
// place; an index past the end gives null.
const wchar_t* NEBPrimitivesFactoryImpl::GetPrimitiveName(uint32_t index) {
    NEBLock lock(&m_lock, INFINITE);
    if (index >= m_registrations.size()) return nullptr;
    return m_registrations[index].name.c_str();
}

NEBRefPtr<NEBPluginManager> NEBPrimitivesFactoryImpl::GetPluginManager() { return m_pPluginManager; }

}  // namespace neb
