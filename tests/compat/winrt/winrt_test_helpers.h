#pragma once
// What the WinRT stand-in's tests share: a scoped runtime string, a static class's factory and a
// counting delegate base.
#include <gtest/gtest.h>
#include <roapi.h>

#include <atomic>
#include <cwchar>

namespace winrt_test {

class String {
public:
    explicit String(const wchar_t* text) {
        WindowsCreateString(text, static_cast<UINT32>(std::wcslen(text)), &m_string);
    }
    // The first `length` characters, zeros included.
    String(const wchar_t* text, UINT32 length) { WindowsCreateString(text, length, &m_string); }
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    ~String() { WindowsDeleteString(m_string); }
    HSTRING get() const { return m_string; }

private:
    HSTRING m_string = nullptr;
};

template <class T>
T* Factory(const wchar_t* className) {
    T* factory = nullptr;
    EXPECT_EQ(RoGetActivationFactory(String(className).get(), __uuidof(T), reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
}

// A delegate on the test's stack counting its references and calls (never deleted by Release).
template <class Face>
class Delegate : public Face {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!IsEqualGUID(iid, __uuidof(IUnknown)) && !IsEqualGUID(iid, __uuidof(Face))) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    std::atomic<ULONG> references{1};
    std::atomic<int> calls{0};
};

}  // namespace winrt_test
