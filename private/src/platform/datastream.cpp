// The protocol factory and the opening of a stream by URL.
#include "platform/datastream.h"

#include <compat_fork.h>
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "platform/sync.h"
#include "platform/trace.h"

namespace {

// The factory's lock once it is made; a forked child may open streams.
std::atomic<neb::NEBCriticalSection*> g_factoryLock{nullptr};
COMPAT_FORK_GUARD(neb::NEBCriticalSection, FactoryLock, g_factoryLock.load());

}  // namespace

// The process-wide factory: an ordered list of {protocol name, creator} under a critical section.
// Creation of a stream runs under it too.
class NEBDataStreamFactoryImpl : public neb::NEBDataStreamFactory {
public:
    // "file" is registered here rather than by a static registrar object in the file stream's
    // unit: a linker that takes the platform core from a static library keeps only units that
    // something refers to, and would silently drop such an object.
    // The Store edition's file stream follows it, so it serves "file" only where the plain
    // registration has been removed.
    NEBDataStreamFactoryImpl() {
        RegisterProtocol(L"file", &neb::NEBDataStreamFileImpl::Create);
#ifdef NEB_BUILD_STORE
        RegisterProtocol(L"file", &neb::NEBDataStreamWinRTFile2Impl::Create);
#endif
    }

    ~NEBDataStreamFactoryImpl() override {
        neb::NEBCriticalSection* mine = &m_lock;
        g_factoryLock.compare_exchange_strong(mine, nullptr);
    }

    neb::NEB_ERROR CreateStream(const wchar_t* protocol, neb::NEBDataStream** stream) override {
        if (!protocol || !stream) return neb::NEB_INVALID_PARAM;
        neb::NEBLock lock(&m_lock, INFINITE);
        for (const Entry& entry : m_entries) {
            if (entry.protocol != protocol) continue;
            neb::NEBDataStream* created = entry.creator();
            if (!created) return neb::NEB_NO_MEMORY;
            created->Acquire();
            *stream = created;
            return neb::NEB_OK;
        }
        return neb::NEB_INVALID_PARAM;
    }

    void RegisterProtocol(const wchar_t* protocol, neb::NEBDataStreamCreator creator) override {
        if (!protocol || !creator) return;
        neb::NEBLock lock(&m_lock, INFINITE);
        m_entries.push_back({protocol, creator});
    }

    void UnregisterProtocol(neb::NEBDataStreamCreator creator) override {
        neb::NEBLock lock(&m_lock, INFINITE);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->creator == creator) {
                m_entries.erase(it);
                return;
            }
        }
    }

    int32_t GetProtocolCount() override {
        neb::NEBLock lock(&m_lock, INFINITE);
        return static_cast<int32_t>(m_entries.size());
    }

    const wchar_t* GetProtocolName(int32_t index) override {
        neb::NEBLock lock(&m_lock, INFINITE);
        if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
        return m_entries[index].protocol.c_str();
    }

    neb::NEBCriticalSection& Lock() { return m_lock; }

private:
    struct Entry {
        neb::neb_wstring protocol;
        neb::NEBDataStreamCreator creator;
    };

    neb::NEBCriticalSection m_lock;
    neb::neb_vector<Entry> m_entries;
};

namespace neb {

NEBDataStreamProtocolRegistrar::NEBDataStreamProtocolRegistrar(const wchar_t* protocol,
                                                               NEBDataStreamCreator creator) {
    NEBGetDataStreamFactory()->RegisterProtocol(protocol, creator);
}

}  // namespace neb

neb::NEBDataStreamFactory* NEBGetDataStreamFactory() {
    static NEBDataStreamFactoryImpl factory;
    static const bool guarded = (g_factoryLock.store(&factory.Lock()), true);
    (void)guarded;
    return &factory;
}

neb::NEB_ERROR NEBOpenDataStream(const wchar_t* url, int32_t mode, int32_t share, neb::NEBDataStream** stream) {
    if (!stream) {
        nebTrace(0, L"NEBOpenDataStream", L"NEBOpenDataStream() - Invalid Param");
        return neb::NEB_INVALID_PARAM;
    }
    *stream = nullptr;
    neb::neb_wstring protocol = neb::NEBUrl(url).GetProtocol();
    if (protocol.empty()) protocol = L"file";
    neb::NEBDataStream* created = nullptr;
    neb::NEB_ERROR err = NEBGetDataStreamFactory()->CreateStream(protocol.c_str(), &created);
    if (err != neb::NEB_OK) return err;
    err = created->Open(url, mode, share);
    if (err != neb::NEB_OK) {
        created->Release();
        return err;
    }
    *stream = created;
    return neb::NEB_OK;
}
