/*
 * Checks Direct3D 11 textures and their device: memory layout, mapping rules, copies, private
 * data, format support and lifetimes. The Device11 fixture makes a device and its immediate
 * context for each of its tests, and Make creates the textures. Tests reach pixels either by
 * mapping a staging texture or through compat_d3d11_texture_pixels, which gives the address of the
 * texture's own memory. The last test needs a real process exit and so runs in a child process.
 */
#include <compat_d3d.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// A hardware device with its immediate context; checks they go away together.
struct Device11 : ::testing::Test {
    // Both pointers are owned by the fixture. A test that releases one for good must set it to
    // null, or TearDown releases it again.
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;

    void SetUp() override {
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, &context),
                  S_OK);
    }
    void TearDown() override {
        if (context) context->Release();
        if (device) {
            // The device's count does not include the hold its context has on it, so 0 means that
            // the test left no reference of its own behind.
            EXPECT_EQ(device->Release(), 0u);
        }
    }

    // Makes a texture with one mip level and no initial data, so a subresource index is simply the
    // slice number. On failure it records the error and returns null without ending the test; the
    // caller owns the result.
    ID3D11Texture2D* Make(DXGI_FORMAT format, UINT width, UINT height, UINT slices, D3D11_USAGE usage, UINT cpu,
                          UINT misc = 0) {
        D3D11_TEXTURE2D_DESC desc = {width, height, 1, slices, format, {1, 0}, usage, 0, cpu, misc};
        // Staging textures may not have bind flags, so the flag is added for default usage only.
        if (usage == D3D11_USAGE_DEFAULT) desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        return texture;
    }
};

TEST_F(Device11, Nv12SlicesKeepChromaAfterRowPitchTimesHeight) {
    // With this alignment the 100-byte rows of the NV12 texture take 256 bytes each. Luma fills
    // 256 * 50 = 12800 bytes, chroma has half the rows and fills 256 * 25 = 6400, and a slice
    // takes 19200.
    compat_d3d_set_row_pitch_alignment(256);
    ID3D11Texture2D* target = Make(DXGI_FORMAT_NV12, 100, 50, 3, D3D11_USAGE_DEFAULT, 0, D3D11_RESOURCE_MISC_SHARED);
    ID3D11Texture2D* staging =
        Make(DXGI_FORMAT_NV12, 100, 50, 1, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
    ASSERT_TRUE(target && staging);

    compat_d3d_pixels pixels;
    ASSERT_EQ(compat_d3d11_texture_pixels(target, &pixels), S_OK);
    EXPECT_EQ(pixels.plane_count, 2u);
    EXPECT_EQ(pixels.planes[0].row_pitch, 256u);
    EXPECT_EQ(pixels.planes[1].offset, 256u * 50);
    EXPECT_EQ(pixels.planes[1].height, 25u);
    EXPECT_EQ(pixels.slice_pitch, 256u * 75);
    EXPECT_EQ(pixels.array_size, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels.data) % 4096, 0u);
    EXPECT_EQ(pixels.d3d11_device, device);

    D3D11_MAPPED_SUBRESOURCE mapped;
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    EXPECT_EQ(mapped.RowPitch, 256u);
    EXPECT_EQ(mapped.DepthPitch, 256u * 75);
    BYTE* bytes = static_cast<BYTE*>(mapped.pData);
    bytes[3 * 256 + 7] = 0x11;                  // luma (7, 3)
    // A chroma row serves two luma rows, so luma rows 2 and 3 share chroma row 1. Each pair of
    // columns has its U at the even byte and its V at the odd one, here 6 and 7.
    bytes[256 * 50 + 1 * 256 + 6] = 0x22;       // chroma pair of (6..7, 2..3): U
    bytes[256 * 50 + 1 * 256 + 7] = 0x33;       //                               V
    context->Unmap(staging, 0);

    // Copies slice 0 of the staging texture to slice 2 of the target. The null box means the whole
    // slice, so both planes go over in one call.
    context->CopySubresourceRegion(target, 2, 0, 0, 0, staging, 0, nullptr);
    // The description was fetched before the copy, but it points at the texture's own memory and
    // so shows the new bytes.
    const BYTE* slice2 = pixels.data + 2 * pixels.slice_pitch;
    EXPECT_EQ(slice2[3 * 256 + 7], 0x11);
    EXPECT_EQ(slice2[pixels.planes[1].offset + 256 + 6], 0x22);
    EXPECT_EQ(slice2[pixels.planes[1].offset + 256 + 7], 0x33);
    EXPECT_EQ(pixels.data[3 * 256 + 7], 0);  // slice 0 untouched

    // Back through a box: the 2x2 block at (6, 2) of slice 2 lands at (0, 0) of the staging slice.
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    // Wipes the values written earlier, so that whatever is read back below comes from the boxed
    // copy. DepthPitch covers the whole slice with both planes.
    std::memset(mapped.pData, 0, mapped.DepthPitch);
    context->Unmap(staging, 0);
    // The order is left, top, front, right, bottom, back, and the ends are exclusive: columns 6
    // and 7, rows 2 and 3. The edges are even, so they fall on whole chroma pairs.
    D3D11_BOX box = {6, 2, 0, 8, 4, 1};
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, target, 2, &box);
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    bytes = static_cast<BYTE*>(mapped.pData);
    // Luma (7, 3) less the box origin (6, 2) gives (1, 1). Chroma row 1 becomes row 0 in the same
    // way, and its pair moves from byte 6 to byte 0.
    EXPECT_EQ(bytes[1 * 256 + 1], 0x11);
    EXPECT_EQ(bytes[256 * 50 + 0], 0x22);
    EXPECT_EQ(bytes[256 * 50 + 1], 0x33);
    context->Unmap(staging, 0);

    target->Release();
    staging->Release();
}

TEST_F(Device11, RowPitchFollowsTheAlignment) {
    // The pitch is the row's size in bytes rounded up to the alignment: 33 pixels of 4 bytes are
    // 132 and become 192 at 64, and 9 pixels of 2 bytes are 18 and become 32 at 16. 1920 * 4 =
    // 7680 is already a multiple of 64 and stays.
    struct Row {
        UINT alignment;
        DXGI_FORMAT format;
        UINT width;
        UINT pitch;
    } rows[] = {
        {64, DXGI_FORMAT_B8G8R8A8_UNORM, 1920, 7680}, {64, DXGI_FORMAT_B8G8R8A8_UNORM, 33, 192},
        {1, DXGI_FORMAT_R8_UNORM, 33, 33},            {256, DXGI_FORMAT_NV12, 1920, 2048},
        {1, DXGI_FORMAT_YUY2, 34, 68},                {16, DXGI_FORMAT_R16_UNORM, 9, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        // Set ahead of Make, so that the new texture is laid out with this row's alignment.
        compat_d3d_set_row_pitch_alignment(row.alignment);
        ID3D11Texture2D* texture =
            Make(row.format, row.width, 2, 1, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
        ASSERT_NE(texture, nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped;
        ASSERT_EQ(context->Map(texture, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        EXPECT_EQ(mapped.RowPitch, row.pitch);
        context->Unmap(texture, 0);
        texture->Release();
    }
}

TEST_F(Device11, MapOnlyWhereUsageAndCpuAccessAllow) {
    // Reading needs CPU read access, writing needs write access, and D3D11_MAP_READ_WRITE needs
    // both. A dynamic texture refuses plain D3D11_MAP_WRITE even with write access.
    struct Row {
        D3D11_USAGE usage;
        UINT cpu;
        D3D11_MAP map;
        HRESULT expected;
    } rows[] = {
        {D3D11_USAGE_DEFAULT, 0, D3D11_MAP_READ, E_INVALIDARG},
        {D3D11_USAGE_DEFAULT, 0, D3D11_MAP_WRITE, E_INVALIDARG},
        {D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, D3D11_MAP_WRITE, E_INVALIDARG},
        {D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ, D3D11_MAP_READ, S_OK},
        {D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ, D3D11_MAP_WRITE, E_INVALIDARG},
        {D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE, D3D11_MAP_WRITE, S_OK},
        {D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE, D3D11_MAP_READ, E_INVALIDARG},
        {D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE, D3D11_MAP_READ_WRITE, E_INVALIDARG},
        {D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, D3D11_MAP_READ_WRITE, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "usage " << row.usage << " cpu " << row.cpu << " map " << row.map);
        // Two slices, to show that the mapped state is kept for each slice: while slice 1 is
        // mapped, a second map of it fails but slice 0 can still be mapped.
        ID3D11Texture2D* texture = Make(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, 2, row.usage, row.cpu);
        ASSERT_NE(texture, nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped;
        EXPECT_EQ(context->Map(texture, 1, row.map, 0, &mapped), row.expected);
        if (row.expected == S_OK) {
            D3D11_MAPPED_SUBRESOURCE again;
            EXPECT_EQ(context->Map(texture, 1, row.map, 0, &again), E_INVALIDARG) << "second map of a slice";
            EXPECT_EQ(context->Map(texture, 0, row.map, 0, &again), S_OK) << "the other slice";
            context->Unmap(texture, 0);
            context->Unmap(texture, 1);
            EXPECT_EQ(context->Map(texture, 2, row.map, 0, &again), E_INVALIDARG) << "no such slice";
        } else {
            // The structure was not initialised here, so the null must have been written by the
            // failed Map.
            EXPECT_EQ(mapped.pData, nullptr);
        }
        texture->Release();
    }
}

TEST_F(Device11, CopyResourceCopiesEverySliceAndRefusesMismatches) {
    ID3D11Texture2D* a = Make(DXGI_FORMAT_R8_UNORM, 4, 4, 2, D3D11_USAGE_DEFAULT, 0);
    ID3D11Texture2D* b = Make(DXGI_FORMAT_R8_UNORM, 4, 4, 2, D3D11_USAGE_DEFAULT, 0);
    ID3D11Texture2D* small = Make(DXGI_FORMAT_R8_UNORM, 4, 4, 1, D3D11_USAGE_DEFAULT, 0);
    compat_d3d_pixels pa, pb, ps;
    ASSERT_EQ(compat_d3d11_texture_pixels(a, &pa), S_OK);
    ASSERT_EQ(compat_d3d11_texture_pixels(b, &pb), S_OK);
    ASSERT_EQ(compat_d3d11_texture_pixels(small, &ps), S_OK);
    // At one byte per pixel this is one row pitch plus 3. The offset also holds for b and small,
    // which have the same width and format and are made under the same alignment.
    const UINT at = pa.planes[0].row_pitch + 3;  // pixel (3, 1)
    pa.data[at] = 1;
    // The slices get different values, so a copy that repeated slice 0 or mixed up the two would
    // show.
    pa.data[pa.slice_pitch + at] = 2;

    context->CopyResource(b, a);
    EXPECT_EQ(pb.data[at], 1);
    EXPECT_EQ(pb.data[pb.slice_pitch + at], 2);
    // CopyResource returns nothing, so a refusal can be seen only in the unchanged target.
    context->CopyResource(small, a);
    EXPECT_EQ(ps.data[at], 0) << "array sizes differ: nothing copied";

    a->Release();
    b->Release();
    small->Release();
}

TEST_F(Device11, PrivateDataByGuid) {
    DEFINE_GUID(kSlice, 0x28115527, 0xE7C3, 0x4B66, 0x99, 0xD3, 0x4F, 0x2A, 0xE6, 0xB4, 0x7F, 0xAF);
    ID3D11Texture2D* texture = Make(DXGI_FORMAT_B8G8R8A8_UNORM, 2, 2, 4, D3D11_USAGE_DEFAULT, 0);
    UINT value = 0, size = sizeof(value);
    EXPECT_EQ(texture->GetPrivateData(kSlice, &size, &value), DXGI_ERROR_NOT_FOUND);
    // A missing entry also resets the size to 0, so a caller cannot take its old value for a
    // length.
    EXPECT_EQ(size, 0u);

    const UINT three = 3;
    ASSERT_EQ(texture->SetPrivateData(kSlice, sizeof(three), &three), S_OK);
    size = 0;
    // A null buffer only asks for the stored length, whatever size was passed in.
    EXPECT_EQ(texture->GetPrivateData(kSlice, &size, nullptr), S_OK);
    EXPECT_EQ(size, 4u);
    BYTE small[2] = {};
    // The size goes in as the room in the buffer and comes out as the stored length. With room for
    // 2 bytes the 4-byte value is refused, and the caller learns that it needs 4.
    size = sizeof(small);
    EXPECT_EQ(texture->GetPrivateData(kSlice, &size, small), DXGI_ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    size = sizeof(value);
    EXPECT_EQ(texture->GetPrivateData(kSlice, &size, &value), S_OK);
    EXPECT_EQ(value, 3u);

    // Setting no data under a GUID removes its entry, so the next query finds nothing.
    ASSERT_EQ(texture->SetPrivateData(kSlice, 0, nullptr), S_OK);
    EXPECT_EQ(texture->GetPrivateData(kSlice, &size, &value), DXGI_ERROR_NOT_FOUND);
    texture->Release();
}

TEST_F(Device11, FormatSupportAnswersAreSettableAndBindCreation) {
    UINT support = 0;
    EXPECT_EQ(device->CheckFormatSupport(DXGI_FORMAT_NV12, &support), S_OK);
    EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
    EXPECT_EQ(device->CheckFormatSupport(DXGI_FORMAT_420_OPAQUE, &support), S_OK);
    EXPECT_EQ(support, 0u);
    // A FOURCC code cast to the enum is no DXGI format, so the query itself fails.
    // DXGI_FORMAT_420_OPAQUE above is a known format that has no support bits, which is a
    // successful answer.
    const DXGI_FORMAT fourcc = static_cast<DXGI_FORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
    EXPECT_EQ(device->CheckFormatSupport(fourcc, &support), E_FAIL);

    // Creation follows the same support bits that CheckFormatSupport reports: with none left for
    // NV12, an otherwise valid description is refused.
    compat_d3d11_set_format_support(DXGI_FORMAT_NV12, 0);
    EXPECT_EQ(device->CheckFormatSupport(DXGI_FORMAT_NV12, &support), S_OK);
    EXPECT_EQ(support, 0u);
    D3D11_TEXTURE2D_DESC desc = {64, 64, 1, 1, DXGI_FORMAT_NV12, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
    desc.Format = fourcc;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);

    // The other direction: giving the opaque format the texture bit is enough to make its creation
    // succeed.
    compat_d3d11_set_format_support(DXGI_FORMAT_420_OPAQUE, D3D11_FORMAT_SUPPORT_TEXTURE2D);
    desc.Format = DXGI_FORMAT_420_OPAQUE;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(Device11, ReferenceCountsAreSharedAcrossFaces) {
    EXPECT_EQ(device->AddRef(), 2u);
    IDXGIDevice* dxgi = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&dxgi)), S_OK);
    // The query raised the count from 2 to 3 and this release takes it back to 2, so both
    // interfaces work on one count.
    EXPECT_EQ(dxgi->Release(), 2u);
    EXPECT_EQ(device->Release(), 1u);

    ID3D11Texture2D* texture = Make(DXGI_FORMAT_B8G8R8A8_UNORM, 2, 2, 1, D3D11_USAGE_DEFAULT, 0);
    IDXGIResource* resource = nullptr;
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&resource)), S_OK);
    // The junk start value shows that the refused call writes null to the handle.
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(resource->GetSharedHandle(&handle), E_INVALIDARG) << "not made shared";
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(resource->Release(), 1u);
    IDXGIDevice* notATexture = nullptr;
    EXPECT_EQ(texture->QueryInterface(IID_PPV_ARGS(&notATexture)), E_NOINTERFACE);
    EXPECT_EQ(notATexture, nullptr);

    // The immediate context keeps the device alive; the texture outlives both.
    ID3D11Device* keep = device;
    // The test gives up the fixture's reference itself, so the member is cleared to keep TearDown
    // from releasing it again.
    device = nullptr;
    // 0 means that no outside reference is left, not that the device is gone, as the context still
    // holds it.
    EXPECT_EQ(keep->Release(), 0u);
    EXPECT_EQ(context->AddRef(), 2u);
    EXPECT_EQ(context->Release(), 1u);
    compat_d3d_pixels pixels;
    ASSERT_EQ(compat_d3d11_texture_pixels(texture, &pixels), S_OK);
    // Only the address is compared; the test no longer owns a reference through keep.
    EXPECT_EQ(pixels.d3d11_device, keep) << "kept alive by its context";
    EXPECT_EQ(context->Release(), 0u);
    context = nullptr;
    ASSERT_EQ(compat_d3d11_texture_pixels(texture, &pixels), S_OK);
    // The texture does not keep its device alive and reports null once the device is gone, not a
    // stale address.
    EXPECT_EQ(pixels.d3d11_device, nullptr);
    EXPECT_EQ(texture->Release(), 0u);
}

// A shared texture whose last release comes at exit, after the static objects made later than
// the release was arranged are gone (the OpenCL runtime's threads drop their last references
// that late). The release must still find the shared-handle table.
ID3D11Texture2D* g_releasedAtExit = nullptr;

void ReleaseAtExit() {
    if (g_releasedAtExit) g_releasedAtExit->Release();
}

// In a process of its own: arranges the late release before the table is first used, so that it
// runs after the table's own end, makes a shared texture and exits.
void ExitHoldingASharedTexture() {
    // Exit handlers and the destructors of static objects run in the reverse of the order they
    // were set up in, so this call has to come before any Direct3D call.
    std::atexit(ReleaseAtExit);
    ID3D11Device* device = nullptr;
    if (D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, nullptr) != S_OK) {
        // std::_Exit skips the exit handlers, so a failed setup ends at once with a code of its
        // own, 3 here and 4 below, that tells which step went wrong.
        std::_Exit(3);
    }
    D3D11_TEXTURE2D_DESC desc = {16, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_SHARED};
    if (device->CreateTexture2D(&desc, nullptr, &g_releasedAtExit) != S_OK) std::_Exit(4);
    // The texture does not hold the device, so the texture's reference is the one this function
    // leaves for the exit.
    device->Release();
    // std::exit runs the handlers, and with them ReleaseAtExit; the code 0 stands only if the late
    // release does not crash.
    std::exit(0);
}

TEST(SharedHandleTable, ALastReleaseDuringTheExitFindsTheTable) {
    // The exit takes place in a child process, so the other tests go on after it.
    EXPECT_EXIT(ExitHoldingASharedTexture(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
