#pragma once
// The test resources context with the real buffer cache in place of the test cache, for the
// tests of the cache and of the buffers that go through it (audio buffers).
#include "framework/buffercacheimpl.h"
#include "framework_test_objects.h"

namespace neb_test {

// Buffers made by the cache keep a plain pointer to this context: a test lets go of every
// buffer before the context goes. The destructor clears the cache first.
class CacheResources : public TestResources {
public:
    CacheResources() : m_bufferCache(new neb::NEBBufferCacheImpl(this)) {}
    ~CacheResources() override {
        m_bufferCache->Clear();
        m_bufferCache = nullptr;
    }

    neb::NEBRefPtr<neb::NEBBufferCache> GetBufferCache() override { return m_bufferCache; }

private:
    neb::NEBRefPtr<neb::NEBBufferCache> m_bufferCache;
};

}  // namespace neb_test
