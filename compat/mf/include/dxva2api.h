#pragma once
// Stand-in for the DXVA2 device manager of Direct3D 9 (libdxva2.so). Identifier our own.
#include <d3d9.h>
#include <unknwn.h>

// The device behind the manager was replaced since the handle was opened.
#define DXVA2_E_NEW_VIDEO_DEVICE ((HRESULT)0x80041001u)
// Another handle holds the device and the caller asked not to wait (our own value).
#define DXVA2_E_VIDEO_DEVICE_LOCKED ((HRESULT)0x80041002u)

struct IDirect3DDeviceManager9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9* device, UINT resetToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, IDirect3DDevice9** result, BOOL block) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL saveState) = 0;

protected:
    ~IDirect3DDeviceManager9() = default;
};

COMPAT_DECLARE_UUID(IDirect3DDeviceManager9, 0xd074ada7, 0x5c1f, 0x524a, 0x80, 0x7a, 0x93, 0x5c, 0x36, 0xe1, 0xbb, 0x29);

#pragma GCC visibility push(default)
extern "C" {
HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager);
}
#pragma GCC visibility pop
