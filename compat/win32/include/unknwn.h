#pragma once
// Stand-in for the COM root interface and for __uuidof, which GCC lacks: an interface declares
// its identifier once with COMPAT_DECLARE_UUID and __uuidof(Type) returns it.
#include <windows.h>

#include <type_traits>

template <class T>
struct compat_uuid_of;  // specialised by COMPAT_DECLARE_UUID

#define COMPAT_DECLARE_UUID(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)            \
    template <>                                                                          \
    struct compat_uuid_of<type> {                                                        \
        static const GUID& get() {                                                       \
            static const GUID g = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};         \
            return g;                                                                    \
        }                                                                                \
    }

#define __uuidof(type) compat_uuid_of<type>::get()

// Declaring and defining interface methods.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
COMPAT_DECLARE_UUID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Makes objects of one class; an outer object asks for an aggregated one.
struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
COMPAT_DECLARE_UUID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#define IID_PPV_ARGS(pp) __uuidof(std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>), \
                         reinterpret_cast<void**>(pp)
