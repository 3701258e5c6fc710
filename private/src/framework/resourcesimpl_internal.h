#pragma once
// What the resources context's sources share: their trace scope and a holder that gives back
// a Direct3D or DXGI reference on every path out of a function.

namespace neb {
namespace resources {

constexpr wchar_t kScope[] = L"NEBResourcesImpl";

// Owns one reference of a COM-style object and releases it when it goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    // For out parameters of creation and query calls; the held reference goes first.
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the reference to the caller.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

}  // namespace resources
}  // namespace neb
