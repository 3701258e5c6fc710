#pragma once
// Small helpers of the Store edition's calls into the runtime. Internal.
#include <roapi.h>
#include <winstring.h>

namespace neb {
namespace winrt {

// One reference to a runtime object, released at the end of the scope.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (m_object) m_object->Release();
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T** Out() { return &m_object; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_object); }

private:
    T* m_object = nullptr;
};

// A runtime string, deleted at the end of the scope.
class String {
public:
    String() = default;
    explicit String(const wchar_t* text) {
        size_t length = 0;
        while (text[length]) ++length;
        WindowsCreateString(text, static_cast<UINT32>(length), &m_string);
    }
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    ~String() { WindowsDeleteString(m_string); }
    HSTRING Get() const { return m_string; }
    HSTRING* Out() { return &m_string; }

private:
    HSTRING m_string = nullptr;
};

// The static class's interface T, or a failure.
template <class T>
HRESULT GetStatics(const wchar_t* className, Ref<T>& statics) {
    return RoGetActivationFactory(String(className).Get(), __uuidof(T), statics.OutVoid());
}

}  // namespace winrt
}  // namespace neb
