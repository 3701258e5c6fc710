#pragma once
// The primitives factory: the process-wide registry that turns a primitive's name into a new
// primitive. Code that offers primitives registers a creator under a name; pipelines ask for a
// primitive by that name or by an alias of it. On first use the factory loads the optional
// primitive plug-in libraries from the folder of the host's executable, once per process.
//
// Names are compared exactly (case-sensitive). A name may be registered more than once: the
// first registration of a name creates.
//
// One lock guards registrations, aliases and the plug-in loading; creators run under it.
#include <cstdint>

#include "framework/primitive.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/pluginmanager.h"
#include "platform/refptr.h"
#include "platform/sync.h"

namespace neb {

// Returns a new primitive that no one holds yet (count 0), or null when it could not be made.
// `name` is the registered name, after alias resolution.
typedef NEBPrimitive* (*NEBPrimitiveCreatorFunc)(NEBPipeline* context, const wchar_t* name);

class NEBPrimitivesFactory {
public:
    virtual ~NEBPrimitivesFactory() {}

    // Creates the primitive registered under `name` (or under the name an alias `name` stands
    // for; one level only) and stores it acquired once in *primitive. An unknown name gives
    // NEB_INVALID_PARAM without a trace, a creator that returns null NEB_NO_MEMORY; *primitive
    // is then untouched. A null name or out-pointer is refused (NEB_INVALID_PARAM,
    // NEB_INVALID_POINTER) with a trace line.
    virtual NEB_ERROR CreatePrimitive(NEBPipeline* context, const wchar_t* name, NEBPrimitive** primitive) = 0;
    // Appends a registration. A null name or creator is refused with NEB_INVALID_PARAM.
    virtual NEB_ERROR RegisterPrimitive(const wchar_t* name, NEBPrimitiveCreatorFunc creator) = 0;
    // Removes the first registration of that creator; NEB_NOT_FOUND (silently) when there is
    // none. Aliases stay.
    virtual NEB_ERROR UnregisterPrimitive(NEBPrimitiveCreatorFunc creator) = 0;
    // Makes `alias` stand for `name` (an existing alias is redirected). Neither is checked
    // against the registrations. Null texts are refused with NEB_INVALID_PARAM.
    virtual NEB_ERROR AddAlias(const wchar_t* name, const wchar_t* alias) = 0;
    // The number of registrations, after loading the plug-ins.
    virtual int32_t GetPrimitiveCount() = 0;
    // The registered name at that index, valid while it stays registered; null at or past the
    // count. Does not load the plug-ins.
    virtual const wchar_t* GetPrimitiveName(uint32_t index) = 0;
    virtual NEBRefPtr<NEBPluginManager> GetPluginManager() = 0;

    // The process-wide factory, made on the first call and destroyed when the library unloads.
    static NEBPrimitivesFactory* Instance();
};

class NEBPrimitivesFactoryImpl : public NEBPrimitivesFactory {
public:
    NEBPrimitivesFactoryImpl();
    NEBPrimitivesFactoryImpl(const NEBPrimitivesFactoryImpl&) = delete;
    NEBPrimitivesFactoryImpl& operator=(const NEBPrimitivesFactoryImpl&) = delete;
    // Lets the plug-in manager go first: it terminates its plug-ins, which may still unregister
    // their creators here.
    ~NEBPrimitivesFactoryImpl() override;

    NEB_ERROR CreatePrimitive(NEBPipeline* context, const wchar_t* name, NEBPrimitive** primitive) override;
    NEB_ERROR RegisterPrimitive(const wchar_t* name, NEBPrimitiveCreatorFunc creator) override;
    NEB_ERROR UnregisterPrimitive(NEBPrimitiveCreatorFunc creator) override;
    NEB_ERROR AddAlias(const wchar_t* name, const wchar_t* alias) override;
    int32_t GetPrimitiveCount() override;
    const wchar_t* GetPrimitiveName(uint32_t index) override;
    NEBRefPtr<NEBPluginManager> GetPluginManager() override;

private:
    friend class NEBPrimitivesFactory;  // Instance() guards the process's factory's lock across fork()

    struct Registration {
        neb_wstring name;
        NEBPrimitiveCreatorFunc creator;
    };

    // Loads the plug-in libraries on the first call, whether or not they are found; needs m_lock.
    void LoadPrimitivePlugins();

    bool m_bPluginsLoaded = false;
    NEBRefPtr<NEBPluginManager> m_pPluginManager;
    NEBCriticalSection m_lock;
    neb_vector<Registration> m_registrations;
    neb_map<neb_wstring, neb_wstring> m_aliases;  // alias -> registered name
};

}  // namespace neb
