#pragma once
// The plug-in manager: loads optional libraries that extend the framework, takes the plug-in
// object each one hands over through its exported entry point, and keeps the objects for its
// owner.
//
// A plug-in library exports
//     NEB_EXTERN_C NEB_API neb::NEB_ERROR NEBPlugInEntryPoint(neb::NEBPlugin** plugin);
// which stores its plug-in object in *plugin (the result is not examined). Library names given
// in their Windows form ("X.dll") are looked for as "libX.so".
//
// No lock: a manager is driven by its owner's thread.
#include <cstdint>
#include <utility>

#include "platform/allocator.h"
#include "platform/interface.h"
#include "platform/neb_export.h"

namespace neb {

// What the manager knows of a plug-in object; the plug-in libraries define the rest. The
// manager calls Init once after taking the object and Terminate once when the manager is
// destroyed, ignoring both results, and never deletes the object.
class NEBPlugin {
public:
    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;

protected:
    ~NEBPlugin() = default;
};

typedef NEB_ERROR (*NEBPlugInEntryPointProc)(NEBPlugin** plugin);

class NEBPluginManager : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPluginManager)

    // Loads every regular file (or link to one) of folder that matches mask ('*' and '?',
    // without regard to case), each reached by its own name within folder. Other matching
    // entries, folders included, are skipped with the load-failed trace line. Always true; a
    // null, empty or unreadable folder loads nothing.
    virtual bool LoadPlugins(const wchar_t* folder, const wchar_t* mask) = 0;
    virtual int32_t GetPluginCount() = 0;
    // The plug-in at index (load order), not acquired. NEB_INVALID_PARAM, with *plugin left
    // alone, for an index outside 0..count-1 or a null out-pointer.
    virtual NEB_ERROR GetPlugin(int32_t index, NEBPlugin** plugin) = 0;
};

}  // namespace neb

class NEBPluginManagerImpl : public neb::NEBInterfaceImpl<neb::NEBPluginManager> {
public:
    NEBPluginManagerImpl();
    // Terminates every plug-in in load order. The libraries stay loaded: their code may still
    // be referred to by what the plug-ins registered.
    ~NEBPluginManagerImpl() override;

    bool LoadPlugins(const wchar_t* folder, const wchar_t* mask) override;
    int32_t GetPluginCount() override;
    neb::NEB_ERROR GetPlugin(int32_t index, neb::NEBPlugin** plugin) override;

    // Loads one library and takes its plug-in. A library that does not load, or a path that
    // names no regular file, gives one trace line at level 2; a library without the entry
    // point, or whose entry point hands over no plug-in, is unloaded again. Always false.
    virtual bool LoadPlugin(const wchar_t* path);

private:
    // Takes the plug-in of a loaded module (null: the load failed; path is what the trace
    // line shows).
    void TakePlugin(void* module, const wchar_t* path);

    using Entry = std::pair<void*, neb::NEBPlugin*>;  // library module, plug-in
    neb::neb_vector<Entry> m_plugins;
};

// A new, empty manager in *manager with one reference for the caller. NEB_INVALID_PARAM for a
// null out-pointer.
NEB_EXTERN_C NEB_API neb::NEB_ERROR NEB_STDCALL NEBCreatePluginManager(neb::NEBPluginManager** manager);
