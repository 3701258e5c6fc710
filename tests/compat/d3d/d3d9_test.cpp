/*
 * Checks Direct3D 9 adapters, device creation, surface locking, same-format copies and memory
 * shared with Direct3D 11. The fixture makes one Direct3D object and one device for each of its
 * tests, and its Surface helper supplies the default-pool surfaces they lock and copy. The adapter
 * test works without the fixture, since it installs its own adapters before the Direct3D object is
 * created. References are counted by hand, so a test must release what it obtains before TearDown
 * expects the device's count to reach 0.
 */
#include <compat_d3d.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// D3DFORMAT has no named value for NV12, so the FourCC code is cast to the enumeration.
const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

// Gives each caller its own copy of the parameters, as CreateDeviceEx takes them through a
// non-const pointer. The back buffer is set to 1x1 because a size of 0 in windowed mode means the
// size of the window's client area.
D3DPRESENT_PARAMETERS Windowed() {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = p.BackBufferHeight = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = GetDesktopWindow();
    p.Windowed = TRUE;
    p.Flags = D3DPRESENTFLAG_VIDEO;
    return p;
}

// Both pointers start as null so that TearDown can tell how far SetUp came.
struct Device9 : ::testing::Test {
    IDirect3D9Ex* d3d = nullptr;
    IDirect3DDevice9Ex* device = nullptr;

    // A failed ASSERT leaves SetUp at once. GoogleTest then skips the test body but still runs
    // TearDown, which is why the pointers are checked there.
    void SetUp() override {
        ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
        D3DPRESENT_PARAMETERS p = Windowed();
        ASSERT_EQ(d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, nullptr,
                                      &device),
                  S_OK);
    }
    void TearDown() override {
        if (device) {
            // A count above 0 means that a test still holds a reference to the device. The device
            // is released before the Direct3D object it came from.
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) d3d->Release();
    }

    // Returns a surface whose single reference belongs to the caller. A failed creation is
    // recorded without ending the test and yields the null pointer, so a caller that goes on to
    // use the surface should check it. With the default null for shared, no handle is requested;
    // the address of a null HANDLE asks for a new one.
    IDirect3DSurface9* Surface(UINT width, UINT height, D3DFORMAT format, HANDLE* shared = nullptr) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_DEFAULT, &surface, shared), S_OK);
        return surface;
    }
};

// Two adapters that differ in hardware transform support show that the capability, the creation
// result and the log all follow the adapter that was asked for.
TEST(Direct3D9, AdaptersIdentifiersCapsAndCreationParameters) {
    const compat_d3d_adapter adapters[] = {
        {L"Caf\u00e9 GPU", 0x1234, 1, {0x10, 0}, 0, D3D_FEATURE_LEVEL_11_1},
        {L"Plain GPU", 0x4321, 2, {0x20, 0}, D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3D_FEATURE_LEVEL_11_1},
    };
    compat_d3d_set_adapters(adapters, 2);
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    ASSERT_EQ(d3d->GetAdapterCount(), 2u);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), S_OK);
    // The wide name comes back as UTF-8 in the narrow Description field: the single character
    // U+00E9 turns into the two bytes C3 A9.
    EXPECT_EQ(std::string(id.Description), "Caf\xc3\xa9 GPU");
    EXPECT_EQ(id.VendorId, 0x1234u);
    EXPECT_EQ(d3d->GetAdapterIdentifier(2, 0, &id), D3DERR_INVALIDCALL);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_FALSE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);

    D3DPRESENT_PARAMETERS p = Windowed();
    IDirect3DDevice9Ex* device = nullptr;
    const DWORD flags = D3DCREATE_NOWINDOWCHANGES | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
    // Adapter 0 was configured without D3DDEVCAPS_HWTRANSFORMANDLIGHT, so hardware vertex
    // processing is refused. The call for adapter 1 has the same flags and parameters, which
    // leaves the adapter as the only difference.
    EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, GetDesktopWindow(), flags | D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &p, nullptr, &device),
              D3DERR_NOTAVAILABLE)
        << "no hardware transform on adapter 0";
    ASSERT_EQ(d3d->CreateDeviceEx(1, D3DDEVTYPE_HAL, GetDesktopWindow(), flags | D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &p, nullptr, &device),
              S_OK);
    D3DDEVICE_CREATION_PARAMETERS created;
    ASSERT_EQ(device->GetCreationParameters(&created), S_OK);
    EXPECT_EQ(created.AdapterOrdinal, 1u);
    EXPECT_EQ(created.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(created.hFocusWindow, GetDesktopWindow());
    EXPECT_EQ(created.BehaviorFlags, flags | D3DCREATE_HARDWARE_VERTEXPROCESSING);
    IDirect3DDevice9Ex* ex = nullptr;
    EXPECT_EQ(device->QueryInterface(IID_PPV_ARGS(&ex)), S_OK);
    // The query added a second reference, so releasing it returns 1, the reference held by the
    // test.
    EXPECT_EQ(ex->Release(), 1u);

    const auto log = compat_d3d_device_creations();
    // Both attempts are logged in call order, the refused one first. The exact count relies on an
    // empty log at the start.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].api, compat_d3d_device_creation::D3D9EX);
    EXPECT_EQ(log[0].adapter, 0);
    EXPECT_EQ(log[0].result, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(log[1].adapter, 1);
    EXPECT_EQ(log[1].driver_type, UINT(D3DDEVTYPE_HAL));
    EXPECT_EQ(log[1].result, S_OK);
    // Zero from both objects shows that neither the refused creation nor the queries left a
    // reference behind.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(Device9, LockedSurfaceRefusesASecondLock) {
    // The alignment is set before the surface is made. A row of width 5 needs 6 bytes once the
    // chroma pair is rounded up, and the alignment then raises the pitch to 64.
    compat_d3d_set_row_pitch_alignment(64);
    IDirect3DSurface9* surface = Surface(5, 4, kNV12);  // odd width: the chroma pair is rounded up
    ASSERT_NE(surface, nullptr);
    D3DLOCKED_RECT locked, again;
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE), S_OK);
    EXPECT_EQ(locked.Pitch, 64);
    EXPECT_EQ(surface->LockRect(&again, nullptr, D3DLOCK_NO_DIRTY_UPDATE), D3DERR_INVALIDCALL);
    // The structure was never initialised, so the null pointer proves that the refused lock writes
    // its output.
    EXPECT_EQ(again.pBits, nullptr);

    IDirect3DSurface9* other = Surface(5, 4, kNV12);
    EXPECT_EQ(device->StretchRect(surface, nullptr, other, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL)
        << "a locked surface is not copied";
    ASSERT_EQ(surface->UnlockRect(), S_OK);
    EXPECT_EQ(surface->UnlockRect(), D3DERR_INVALIDCALL);
    ASSERT_EQ(surface->LockRect(&again, nullptr, 0), S_OK);
    // Locking again returns the same address, so the surface keeps its memory from one lock to the
    // next.
    EXPECT_EQ(again.pBits, locked.pBits);
    EXPECT_EQ(surface->Release(), 0u) << "released while locked";
    other->Release();
}

TEST_F(Device9, StretchRectCopiesSameFormatBlocks) {
    // An NV12 surface of 8x4 has 4 luma rows followed by 2 rows of interleaved U and V, so chroma
    // starts at row 4.
    IDirect3DSurface9* big = Surface(8, 4, kNV12);
    IDirect3DSurface9* block = Surface(2, 2, kNV12);
    ASSERT_TRUE(big && block);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(big->LockRect(&locked, nullptr, 0), S_OK);
    BYTE* bytes = static_cast<BYTE*>(locked.pBits);
    bytes[3 * locked.Pitch + 5] = 200;                     // luma (5, 3)
    // Chroma has half the rows of luma, so luma row 2 belongs to chroma row 1, which is row 4 + 1
    // of the surface. The byte offset stays 4, since each pair of bytes serves two columns.
    bytes[4 * locked.Pitch + 1 * locked.Pitch + 4] = 90;   // chroma of the block at (4, 2): U
    bytes[4 * locked.Pitch + 1 * locked.Pitch + 5] = 160;  //                                 V
    ASSERT_EQ(big->UnlockRect(), S_OK);

    // Right and bottom are exclusive: columns 4 and 5 and rows 2 and 3 make a 2x2 area, the exact
    // size of the target.
    const RECT area = {4, 2, 6, 4};
    ASSERT_EQ(device->StretchRect(big, &area, block, nullptr, D3DTEXF_POINT), S_OK);
    ASSERT_EQ(block->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    // The pointer and the pitch are taken anew, as the small surface has its own memory and may
    // have another pitch.
    bytes = static_cast<BYTE*>(locked.pBits);
    // Luma (5, 3) less the corner (4, 2) lands at (1, 1). The target has 2 luma rows, so its only
    // chroma row is row 2, with U and V at bytes 0 and 1.
    EXPECT_EQ(bytes[1 * locked.Pitch + 1], 200);
    EXPECT_EQ(bytes[2 * locked.Pitch + 0], 90);
    EXPECT_EQ(bytes[2 * locked.Pitch + 1], 160);
    ASSERT_EQ(block->UnlockRect(), S_OK);

    IDirect3DSurface9* bgra = Surface(2, 2, D3DFMT_A8R8G8B8);
    EXPECT_EQ(device->StretchRect(big, &area, bgra, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL) << "formats differ";
    // A null source rectangle means the whole 8x4 surface, which does not fit the 2x2 target
    // without scaling.
    EXPECT_EQ(device->StretchRect(big, nullptr, block, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL) << "scaling";
    bgra->Release();
    big->Release();
    block->Release();
}

TEST_F(Device9, SharedHandleSeenFromBothSides) {
    ID3D11Device* device11 = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &device11, nullptr, &context),
              S_OK);
    // The values follow the order of the structure: 16x8, one mip level, one array slice, format,
    // one sample, usage, bind flags, no CPU access, shared.
    D3D11_TEXTURE2D_DESC desc = {16, 8, 1, 1, DXGI_FORMAT_NV12, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_SHARED};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(device11->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    IDXGIResource* resource = nullptr;
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&resource)), S_OK);
    HANDLE handle = nullptr;
    ASSERT_EQ(resource->GetSharedHandle(&handle), S_OK);
    resource->Release();
    ASSERT_NE(handle, nullptr);
    EXPECT_LT(reinterpret_cast<uintptr_t>(handle), uintptr_t(1) << 32);

    // Opened on Direct3D 9 (same size and format), the texture's surface is the same memory.
    IDirect3DTexture9* opened = nullptr;
    // CreateTexture takes the handle by pointer, and a non-null value means open this memory. A
    // copy is passed so that the original can be compared afterwards.
    HANDLE open = handle;
    EXPECT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &opened, &open),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, kNV12, D3DPOOL_DEFAULT, &opened, &open), S_OK);
    EXPECT_EQ(open, handle);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(opened->GetSurfaceLevel(0, &level), S_OK);
    compat_d3d_pixels from11, from9, byHandle;
    // The memory is looked up by three routes, through the Direct3D 11 texture, the Direct3D 9
    // level and the bare handle, and all must report the same data.
    ASSERT_EQ(compat_d3d11_texture_pixels(texture, &from11), S_OK);
    ASSERT_EQ(compat_d3d9_surface_pixels(level, &from9), S_OK);
    ASSERT_EQ(compat_d3d_shared_handle_pixels(handle, &byHandle), S_OK);
    EXPECT_EQ(from9.data, from11.data);
    EXPECT_EQ(byHandle.data, from11.data);
    EXPECT_EQ(from9.d3d9_format, kNV12);
    EXPECT_EQ(from9.d3d9_device, device);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(level->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "render targets do not lock";

    // Written on the Direct3D 9 side, read on the Direct3D 11 side.
    IDirect3DSurface9* source = Surface(16, 8, kNV12);
    ASSERT_EQ(source->LockRect(&locked, nullptr, 0), S_OK);
    static_cast<BYTE*>(locked.pBits)[8 * locked.Pitch + 3] = 77;  // chroma row 0, byte 3
    ASSERT_EQ(source->UnlockRect(), S_OK);
    ASSERT_EQ(device->StretchRect(source, nullptr, level, nullptr, D3DTEXF_POINT), S_OK);
    // A default-usage texture without CPU access cannot be mapped, so the result is read through a
    // staging copy. Size and format stay as they are because CopyResource needs them to match; the
    // bind and sharing flags are cleared for staging use.
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    ASSERT_EQ(device11->CreateTexture2D(&stagingDesc, nullptr, &staging), S_OK);
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped;
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // The staging texture has its own row pitch, so the offset is worked out again: 8 luma rows
    // down, then byte 3.
    EXPECT_EQ(static_cast<BYTE*>(mapped.pData)[mapped.RowPitch * 8 + 3], 77);
    context->Unmap(staging, 0);

    // A shareable Direct3D 9 surface gets a handle of its own; a handle dies with its memory.
    HANDLE surfaceHandle = nullptr;
    IDirect3DSurface9* shared = Surface(4, 4, D3DFMT_L8, &surfaceHandle);
    EXPECT_NE(surfaceHandle, nullptr);
    EXPECT_NE(surfaceHandle, handle);
    // This was the surface's only reference, so its handle must stop resolving at once.
    shared->Release();
    EXPECT_EQ(compat_d3d_shared_handle_pixels(surfaceHandle, &byHandle), E_HANDLE);

    staging->Release();
    source->Release();
    texture->Release();
    EXPECT_EQ(compat_d3d_shared_handle_pixels(handle, &byHandle), S_OK) << "the Direct3D 9 objects still hold it";
    // The level and the texture are the last holders of the shared memory. Once both are gone, the
    // handle that still worked one step earlier is refused.
    level->Release();
    opened->Release();
    EXPECT_EQ(compat_d3d_shared_handle_pixels(handle, &byHandle), E_HANDLE);
    context->Release();
    device11->Release();
}

}  // namespace
