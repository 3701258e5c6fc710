// libdxva2.so: the Direct3D 9 device manager, served by libmfplat.so.
#include "stand_in.h"

extern "C" HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager) {
    return compat_mf_create_d3d9_device_manager(resetToken, manager);
}
