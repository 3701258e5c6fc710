#pragma once
// Scoped holds on the resources context's Direct3D locks. Every piece of code that touches a
// Direct3D device's immediate context or locks a surface takes the lock of that kind through
// these; the locks are re-entrant for their owner, so a caller that already holds one may call
// code that takes it again. Neither object takes a reference on the context.
#include "framework/resources.h"

namespace neb {

class NEBResourcesDX11Lock {
public:
    explicit NEBResourcesDX11Lock(NEBResources* resources = nullptr) { *this = resources; }
    ~NEBResourcesDX11Lock() { *this = nullptr; }
    NEBResourcesDX11Lock(const NEBResourcesDX11Lock&) = delete;
    NEBResourcesDX11Lock& operator=(const NEBResourcesDX11Lock&) = delete;

    // Unlocks the held context, if any, then holds (and locks) the new one; null holds none.
    NEBResourcesDX11Lock& operator=(NEBResources* resources) {
        if (m_resources) m_resources->UnlockDX11();
        m_resources = resources;
        if (m_resources) m_resources->LockDX11();
        return *this;
    }
    NEBResources* Held() const { return m_resources; }

private:
    NEBResources* m_resources = nullptr;
};

class NEBResourcesDX9Lock {
public:
    explicit NEBResourcesDX9Lock(NEBResources* resources = nullptr) { *this = resources; }
    ~NEBResourcesDX9Lock() { *this = nullptr; }
    NEBResourcesDX9Lock(const NEBResourcesDX9Lock&) = delete;
    NEBResourcesDX9Lock& operator=(const NEBResourcesDX9Lock&) = delete;

    NEBResourcesDX9Lock& operator=(NEBResources* resources) {
        if (m_resources) m_resources->UnlockDX9();
        m_resources = resources;
        if (m_resources) m_resources->LockDX9();
        return *this;
    }
    NEBResources* Held() const { return m_resources; }

private:
    NEBResources* m_resources = nullptr;
};

}  // namespace neb
