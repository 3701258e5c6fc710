// Sample and picture conversions: every input path by device, the bounds of host memory, the
// device check and the three ways back into an output sample, pixel-exact.
#include "convert.h"

#include <compat_opencl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame_helpers.h"
#include "test_appdata.h"
#include "test_pipeline.h"
#include "test_support.h"
#include "velotx_test_devices.h"

using namespace neb;
using namespace velotest;

namespace {

// Selects the device that Pipeline hands over; at most one kind is passed, so a test can tell
// which path a conversion took.
enum Devices { kNone, kDX11, kDX9 };

class ConvertTest : public ::testing::Test {
protected:
    ConvertTest() {
        compat_d3d_reset();
    }
    // The switches for the OpenCL function groups live outside the fixture and would leak into the
    // next test. Restoring them here also covers a test that a fatal check ends before it can
    // switch its group back on.
    ~ConvertTest() override {
        compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_DX9_MEDIA_SHARING, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_PLANE_FROM_IMAGE, true);
    }

    NEBRefPtr<NEBPipeline> Pipeline(Devices devices) {
        return NewPipeline(devices == kDX9 ? dx9_.p : nullptr, devices == kDX11 ? dx11_.p : nullptr);
    }

    static NEBRefPtr<NEBPictureBuffer> AsPicture(NEBBuffer* buffer) { return NEBRefPtr<NEBPictureBuffer>(buffer); }

    velotest::TestAppData temp_{"neb-convert"};
    CComPtr<ID3D11Device> dx11_ = NewD3D11Device();
    CComPtr<IDirect3DDevice9> dx9_ = NewD3D9Device();
};

}  // namespace

TEST_F(ConvertTest, FormatTables) {
    EXPECT_EQ(D3DFormatToNEBFormat(static_cast<D3DFORMAT>(0x3231564E)), NEBPF_NV12);
    EXPECT_EQ(D3DFormatToNEBFormat(D3DFMT_A8R8G8B8), NEBPF_BGRA);
    EXPECT_EQ(D3DFormatToNEBFormat(D3DFMT_R8G8B8), NEBPF_RGB);
    EXPECT_EQ(D3DFormatToNEBFormat(static_cast<D3DFORMAT>(0x32595559)), NEBPF_YUYV422);
    // X8R8G8B8 differs from A8R8G8B8 only in having no alpha, yet it is not taken as BGRA; -1
    // means that no picture format matches.
    EXPECT_EQ(D3DFormatToNEBFormat(D3DFMT_X8R8G8B8), -1);
    EXPECT_EQ(DXGIFormatToNEBFormat(DXGI_FORMAT_NV12), NEBPF_NV12);
    EXPECT_EQ(DXGIFormatToNEBFormat(DXGI_FORMAT_B8G8R8A8_UNORM), NEBPF_BGRA);
    EXPECT_EQ(DXGIFormatToNEBFormat(DXGI_FORMAT_YUY2), NEBPF_YUYV422);
    EXPECT_EQ(DXGIFormatToNEBFormat(DXGI_FORMAT_B8G8R8X8_UNORM), -1);
}

// Host frames are copied row by row, the chroma read right after the last luma row at the same
// pitch, whatever devices the pipeline has.
TEST_F(ConvertTest, HostFramesAreCopiedIntoHostPictures) {
    struct Row {
        const char* name;
        Devices devices;
        bool twoD;
        int width, height, pitch;
    } rows[] = {
        {"1-D 1080p, pitch 2048, no device", kNone, false, 1920, 1080, 2048},
        {"1-D 1080p, pitch 2048, Direct3D 11", kDX11, false, 1920, 1080, 2048},
        {"1-D odd size, Direct3D 9", kDX9, false, 63, 35, 64},
        {"2-D, no device", kNone, true, 64, 36, 80},
        {"2-D odd size, Direct3D 11", kDX11, true, 33, 17, 48},
        // Tight rows at widths of 2 more than a multiple of 4, where the picture's plane is wider
        // than the frame's row (whole 4-byte texels).
        {"1-D 1366 x 768 tight", kNone, false, 1366, 768, 1366},
        {"2-D 1366 x 768 tight", kDX11, true, 1366, 768, 1366},
        {"1-D 854 x 480 tight", kDX11, false, 854, 480, 854},
        {"2-D 854 x 480 tight", kNone, true, 854, 480, 854},
        {"1-D 178 x 146 tight", kDX9, false, 178, 146, 178},
        {"2-D 178 x 146 tight", kNone, true, 178, 146, 178},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NEBRefPtr<NEBPipeline> pipeline = Pipeline(row.devices);
        // The chroma has half the luma's rows, rounded up for odd heights: 35 rows need 18 more,
        // so the 63 x 35 frame at pitch 64 takes 64 * 53 = 3392 bytes.
        const DWORD size = DWORD(row.pitch) * (row.height + (row.height + 1) / 2);
        CComPtr<IMFMediaBuffer> buffer;
        if (row.twoD) {
            Host2DBuffer* host = new Host2DBuffer(row.pitch, row.height + (row.height + 1) / 2);
            FillNV12(host->Data(), row.width, row.height, row.pitch, 3);
            buffer = host;
        } else {
            buffer = HostBuffer(row.width, row.height, row.pitch, size, 3);
        }
        // The check and the conversion are run on the same frame because they must agree; the
        // out-of-bounds test below does the same for refusals.
        EXPECT_EQ(CheckHostFrame(buffer, row.width, row.height, row.pitch), S_OK);
        NEBRefPtr<NEBBuffer> out;
        ASSERT_EQ(MFBufferToNEBBuffer(pipeline, buffer, &out, 0x05000000, row.width, row.height, row.pitch), S_OK);
        NEBRefPtr<NEBPictureBuffer> picture = AsPicture(out);
        ASSERT_TRUE(picture);
        EXPECT_EQ(out->GetMemoryType(), NEBMT_HOST);
        EXPECT_EQ(picture->GetFormat(), NEBPF_NV12);
        EXPECT_EQ(picture->GetWidth(), row.width);
        EXPECT_EQ(picture->GetHeight(), row.height);
        EXPECT_EQ(picture->GetFrameType(), 0x05000000);
        // The number 3 must be the one the frame was filled with. In the tight rows a 1366-byte
        // line goes into a plane line of 1368 bytes, so copying the frame as one block would shift
        // each further row by 2 bytes and show up here.
        EXPECT_EQ(CountWrong(picture, 3), 0);
    }
}

// The in-stream's host frames go straight into the picture's OpenCL images: every row lands at
// its place whatever the source pitch, the chroma read right after the last luma row, also where
// the image is wider than the frame's row; with the vendor's image views and without them.
TEST_F(ConvertTest, HostFramesAreWrittenStraightIntoImages) {
    struct Row {
        const char* name;
        bool views;
        bool twoD;
        int width, height, pitch;
    } rows[] = {
        {"1-D odd size, pitch above the width", false, false, 63, 35, 80},
        {"2-D pitch above the width", true, true, 64, 36, 96},
        {"2-D odd size", true, true, 33, 17, 48},
        {"1-D 1366 x 768 tight", false, false, 1366, 768, 1366},
        {"2-D 854 x 480 tight", true, true, 854, 480, 854},
        {"1-D 178 x 146 tight", true, false, 178, 146, 178},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All three groups are set in each row, on or off, so that no row inherits the state of
        // the one before, and this happens before the pipeline is created.
        for (compat_opencl_functions group :
             {COMPAT_OPENCL_CONVERT_IMAGE, COMPAT_OPENCL_BUFFER_FROM_IMAGE, COMPAT_OPENCL_PLANE_FROM_IMAGE})
            compat_opencl_enable_functions(group, row.views);
        NEBRefPtr<NEBPipeline> pipeline = Pipeline(kDX11);
        const DWORD size = DWORD(row.pitch) * (row.height + (row.height + 1) / 2);
        CComPtr<IMFMediaBuffer> buffer;
        if (row.twoD) {
            Host2DBuffer* host = new Host2DBuffer(row.pitch, row.height + (row.height + 1) / 2);
            FillNV12(host->Data(), row.width, row.height, row.pitch, 5);
            buffer = host;
        } else {
            buffer = HostBuffer(row.width, row.height, row.pitch, size, 5);
        }
        NEBRefPtr<NEBBuffer> out;
        ASSERT_EQ(MFBufferToNEBImagePicture(pipeline, buffer, &out, 0x09000000, row.width, row.height, row.pitch),
                  S_OK);
        NEBRefPtr<NEBPictureBuffer> picture = AsPicture(out);
        ASSERT_TRUE(picture);
        // The memory type has to be checked before the read-back below, because asking for host
        // memory moves the picture there.
        EXPECT_EQ(out->GetMemoryType(), NEBMT_IMAGEOPENCL);
        EXPECT_EQ(picture->GetWidth(), row.width);
        EXPECT_EQ(picture->GetHeight(), row.height);
        EXPECT_EQ(picture->GetFrameType(), 0x09000000);
        void* host = nullptr;
        // The pointer is not used; the request brings the pixels into host memory, where
        // CountWrong can read them through the picture.
        ASSERT_EQ(out->GetMemory(NEBMT_HOST, &host), NEB_OK);
        EXPECT_EQ(CountWrong(picture, 5), 0);
    }
}

// Bounds of host memory: every refusal is E_INVALIDARG, nothing is read beyond the buffer (the
// AddressSanitizer build checks that) and a 2-D buffer is unlocked again.
TEST_F(ConvertTest, HostFramesOutOfBoundsAreRefused) {
    // Each row breaks one condition. A 64 x 36 frame needs 64 * (36 + 18) = 3456 bytes, so 3455 is
    // one too few. Width 63 needs a pitch of 64, because a chroma row holds whole pairs: 32 pairs
    // are 64 bytes. The 1367-wide frame has bytes enough and fails on its pitch alone, as does the
    // 2-D buffer with 200 rows of 32 bytes.
    struct Row {
        const char* name;
        bool twoD;
        int width, height, stride;
        DWORD size;              // 1-D buffer bytes
        LONG pitch2D;            // 2-D
        DWORD rows2D;
        HRESULT lock2D;
    } rows[] = {
        {"1-D one byte short", false, 64, 36, 64, 64 * 54 - 1, 0, 0, S_OK},
        {"1-D pitch narrower than the width", false, 64, 36, 32, 64 * 54, 0, 0, S_OK},
        {"1-D odd width at pitch = width", false, 63, 36, 63, 64 * 54, 0, 0, S_OK},
        {"1-D negative stride", false, 64, 36, -64, 64 * 54, 0, 0, S_OK},
        {"1-D zero stride", false, 64, 36, 0, 64 * 54, 0, 0, S_OK},
        {"1-D odd height one byte short", false, 64, 35, 64, 64 * 53 - 1, 0, 0, S_OK},
        {"1-D 1366 tight one byte short", false, 1366, 768, 1366, 1366 * 1152 - 1, 0, 0, S_OK},
        {"1-D odd width 1367 at pitch = width", false, 1367, 768, 1367, 1368 * 1152, 0, 0, S_OK},
        {"2-D too few rows", true, 64, 36, 0, 0, 64, 53, S_OK},
        {"2-D pitch narrower than the width", true, 64, 36, 0, 0, 32, 200, S_OK},
        {"2-D bottom-up", true, 64, 36, 0, 0, -64, 54, S_OK},
        {"2-D Lock2D fails", true, 64, 36, 0, 0, 64, 54, E_FAIL},
    };
    NEBRefPtr<NEBPipeline> pipeline = Pipeline(kNone);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CComPtr<IMFMediaBuffer> buffer;
        // A borrowed pointer, kept to set the lock result and read the lock count; the smart
        // pointer beside it keeps the object alive.
        Host2DBuffer* host = nullptr;
        if (row.twoD) {
            host = new Host2DBuffer(row.pitch2D, row.rows2D);
            // The buffer itself is large enough in the row where this is E_FAIL, so the refusal
            // comes from the lock, and its code is turned into E_INVALIDARG.
            host->lock2DResult = row.lock2D;
            buffer = host;
        } else {
            buffer = HostBuffer(row.width, row.height, row.stride, row.size);
        }
        // The check a host's ProcessInput runs gives the same answer as the conversion.
        EXPECT_EQ(CheckHostFrame(buffer, row.width, row.height, row.stride), E_INVALIDARG);
        NEBRefPtr<NEBBuffer> out;
        // The output is checked for null after each refusal, so a caller cannot pick up a
        // half-made picture.
        EXPECT_EQ(MFBufferToNEBBuffer(pipeline, buffer, &out, 0, row.width, row.height, row.stride), E_INVALIDARG);
        EXPECT_FALSE(out);
        // The in-stream's way straight into OpenCL images has the same bounds.
        EXPECT_EQ(MFBufferToNEBImagePicture(pipeline, buffer, &out, 0, row.width, row.height, row.stride),
                  E_INVALIDARG);
        EXPECT_FALSE(out);
        if (host) {
            // Three calls have worked on the buffer by now; a count of zero means that each
            // successful lock was paired with an unlock on the way out.
            EXPECT_EQ(host->locks, 0);
        }
    }
}

TEST_F(ConvertTest, FailedAllocationFailsCleanly) {
    NEBRefPtr<NEBPipeline> pipeline = Pipeline(kNone);
    // The frame holds just 3456 bytes, while the call claims two rows of 0x7FFFFFF0, one luma and
    // one chroma. The claimed size therefore passes the bounds check, and reading before the
    // allocation has succeeded would run past the vector. The product is taken in 64 bits because
    // it does not fit a signed 32-bit integer.
    std::vector<BYTE> frame(64 * 54);
    NEBRefPtr<NEBBuffer> out;
    // A size no picture can have: the cache refuses and nothing is touched.
    EXPECT_TRUE(FAILED(HostMemoryToNEBPicture(pipeline, 0x7FFFFFF0, 1, frame.data(), 0x7FFFFFF0,
                                              uint64_t(0x7FFFFFF0) * 2, &out)));
    EXPECT_FALSE(out);
}

// Direct3D frames are wrapped, not copied: the picture holds the texture or surface itself.
TEST_F(ConvertTest, Direct3DFramesAreWrapped) {
    // A wrapped frame may be smaller than its texture or surface but not larger: 48 x 30 in a 64 x
    // 32 texture is accepted, 66 or 34 is refused. A size of 0 takes the object's own.
    struct Row {
        const char* name;
        Devices devices;
        bool texture;
        UINT slices, slice;
        DXGI_FORMAT format;
        int width, height;  // asked for; 0 takes the object's
        HRESULT expected;
    } rows[] = {
        {"texture, size from the texture", kDX11, true, 1, 0, DXGI_FORMAT_NV12, 0, 0, S_OK},
        {"texture-array slice 2", kDX11, true, 3, 2, DXGI_FORMAT_NV12, 64, 32, S_OK},
        {"texture, smaller frame", kDX11, true, 1, 0, DXGI_FORMAT_NV12, 48, 30, S_OK},
        {"texture, BGRA", kDX11, true, 1, 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 0, S_OK},
        {"texture, format 88", kDX11, true, 1, 0, DXGI_FORMAT_B8G8R8X8_UNORM, 0, 0, E_INVALIDARG},
        {"texture, wider than it", kDX11, true, 1, 0, DXGI_FORMAT_NV12, 66, 32, E_INVALIDARG},
        {"texture, taller than it", kDX11, true, 1, 0, DXGI_FORMAT_NV12, 64, 34, E_INVALIDARG},
        {"surface, size from the surface", kDX9, false, 1, 0, DXGI_FORMAT_NV12, 0, 0, S_OK},
        {"surface, taller than it", kDX9, false, 1, 0, DXGI_FORMAT_NV12, 64, 40, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NEBRefPtr<NEBPipeline> pipeline = Pipeline(row.devices);
        CComPtr<ID3D11Texture2D> texture;
        CComPtr<IDirect3DSurface9> surface;
        CComPtr<IMFMediaBuffer> buffer;
        compat_d3d_pixels pixels{};
        if (row.texture) {
            texture = NewTexture(dx11_, 64, 32, row.format, row.slices);
            pixels = PixelsOf(texture);
            buffer = TextureBuffer(texture, row.slice);
        } else {
            surface = NewSurface(dx9_, 64, 32);
            pixels = PixelsOf(surface);
            buffer = SurfaceBuffer(surface);
        }
        FillPixels(pixels, row.slice, 7);
        NEBRefPtr<NEBBuffer> out;
        // The pitch is 0 because a Direct3D object brings its own memory layout; for host frames
        // the same value is refused.
        ASSERT_EQ(MFBufferToNEBBuffer(pipeline, buffer, &out, 0x09000000, row.width, row.height, 0), row.expected);
        if (FAILED(row.expected)) {
            EXPECT_FALSE(out);
            continue;
        }
        NEBRefPtr<NEBPictureBuffer> picture = AsPicture(out);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetWidth(), row.width ? row.width : 64);
        EXPECT_EQ(picture->GetHeight(), row.height ? row.height : 32);
        EXPECT_EQ(picture->GetFrameType(), 0x09000000);
        // The memory belongs to the caller's texture or surface, so the buffer must not be handed
        // out again for another picture.
        EXPECT_FALSE(out->IsReusable());
        void* memory = nullptr;
        ASSERT_EQ(out->GetMemory(row.texture ? NEBMT_SURFACEDX11 : NEBMT_SURFACEDX9, &memory), NEB_OK);
        // GetMemory returns a Direct3D object with a reference added, which the Release below
        // gives back. Comparing the pointers shows that the picture holds the very object and no
        // copy.
        IUnknown* object = static_cast<IUnknown*>(memory);
        EXPECT_EQ(object, row.texture ? static_cast<IUnknown*>(texture.p) : static_cast<IUnknown*>(surface.p));
        object->Release();
        if (row.texture) {
            // The index starts at 99, a value no row uses, so that a call which leaves it
            // untouched is noticed.
            UINT index = 99, size = sizeof(index);
            // The texture pointer names the whole array, so the slice travels with it as private
            // data. Losing it would make slice 2 look like slice 0.
            ASSERT_EQ(texture->GetPrivateData(VT_TEXTURE_SUBRESOURCE_INDEX, &size, &index), S_OK);
            EXPECT_EQ(index, row.slice);
        }
        if (row.format != DXGI_FORMAT_NV12) continue;
        // Read back through host memory: the picture sees the slice's pixels.
        if (row.width == 0) {
            ASSERT_EQ(out->GetMemory(NEBMT_HOST, &memory), NEB_OK);
            EXPECT_EQ(CountWrong(picture, 7), 0);
        }
    }
}

TEST_F(ConvertTest, DeviceCheck) {
    // These devices are made the same way as the fixture's own, so the rows that use them are
    // refused for the identity of the device and not for its kind or abilities.
    CComPtr<ID3D11Device> otherDX11 = NewD3D11Device();
    CComPtr<IDirect3DDevice9> otherDX9 = NewD3D9Device();
    struct Row {
        const char* name;
        Devices devices;
        int kind;  // 0 host, 1 texture, 2 surface
        bool own;
        HRESULT expected;
    } rows[] = {
        {"host memory, no device", kNone, 0, true, S_OK},
        {"texture on the device", kDX11, 1, true, S_OK},
        {"texture on another device", kDX11, 1, false, E_FAIL},
        {"texture without a Direct3D 11 device", kDX9, 1, true, E_FAIL},
        {"surface on the device", kDX9, 2, true, S_OK},
        {"surface on another device", kDX9, 2, false, E_FAIL},
        {"surface without a Direct3D 9 device", kDX11, 2, true, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NEBRefPtr<NEBPipeline> pipeline = Pipeline(row.devices);
        CComPtr<IMFMediaBuffer> buffer;
        CComPtr<ID3D11Texture2D> texture;
        CComPtr<IDirect3DSurface9> surface;
        if (row.kind == 0) buffer = HostBuffer(16, 16, 16, 16 * 24);
        // The texture is also kept in a variable of the loop body, so that it lives through the
        // checks below.
        if (row.kind == 1) buffer = TextureBuffer(texture = NewTexture(row.own ? dx11_ : otherDX11, 16, 16));
        if (row.kind == 2) buffer = SurfaceBuffer(surface = NewSurface(row.own ? dx9_ : otherDX9, 16, 16));
        EXPECT_EQ(CheckMFBufferDevice(pipeline, buffer), row.expected);
        // The copy back refuses a sample on another device.
        if (row.expected == E_FAIL) {
            NEBRefPtr<NEBPictureBuffer> picture;
            // The picture has the format and size of the sample, which leaves the device as the
            // reason for the refusal.
            ASSERT_EQ(pipeline->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, 16, 16, 0, 0, &picture),
                      NEB_OK);
            EXPECT_EQ(NEBBufferCopyToMFSample(pipeline, NEBRefPtr<NEBBuffer>(picture), SampleOf(buffer), nullptr),
                      E_FAIL);
        }
    }
    NEBRefPtr<NEBPipeline> pipeline = Pipeline(kNone);
    // A missing buffer or pipeline is a wrong argument, E_INVALIDARG, and is kept apart from the
    // E_FAIL of a device that does not match.
    EXPECT_EQ(CheckMFBufferDevice(pipeline, nullptr), E_INVALIDARG);
    EXPECT_EQ(CheckMFBufferDevice(nullptr, HostBuffer(16, 16, 16, 16 * 24)), E_INVALIDARG);
}

// Back into an output sample: OpenCL sharing, CopyResource with sharing or the vendor's image
// functions off, StretchRect; each pixel-exact, a mismatch refused.
TEST_F(ConvertTest, PicturesAreCopiedIntoOutputSamples) {
    // The OpenCL path is taken when sharing and the image functions are both there; without either
    // one the copy falls back to Direct3D. The fallback rows with 30 lines or a BGRA target are
    // refused, as CopyResource needs the same size and format on both sides.
    struct Row {
        const char* name;
        Devices devices;
        int off;                      // a compat_opencl_functions group switched off, or -1
        DXGI_FORMAT format;           // destination texture's
        UINT width, height;           // destination's
        HRESULT expected;
        bool countsCopy;              // the OpenCL path times "Convert" and "Copy"
    } rows[] = {
        {"OpenCL sharing", kDX11, -1, DXGI_FORMAT_NV12, 64, 32, S_OK, true},
        {"CopyResource, sharing off", kDX11, COMPAT_OPENCL_D3D11_SHARING, DXGI_FORMAT_NV12, 64, 32, S_OK, false},
        {"CopyResource, image functions off", kDX11, COMPAT_OPENCL_CONVERT_IMAGE, DXGI_FORMAT_NV12, 64, 32, S_OK,
         false},
        {"CopyResource, other size", kDX11, COMPAT_OPENCL_D3D11_SHARING, DXGI_FORMAT_NV12, 64, 30, E_INVALIDARG,
         false},
        {"CopyResource, other format", kDX11, COMPAT_OPENCL_D3D11_SHARING, DXGI_FORMAT_B8G8R8A8_UNORM, 64, 32,
         E_INVALIDARG, false},
        {"OpenCL, Direct3D 9", kDX9, -1, DXGI_FORMAT_NV12, 64, 32, S_OK, true},
        {"StretchRect", kDX9, COMPAT_OPENCL_DX9_MEDIA_SHARING, DXGI_FORMAT_NV12, 64, 32, S_OK, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The group is switched off before the pipeline and its OpenCL context exist, and back on
        // after the inner block has destroyed them, so one state holds for their whole life.
        if (row.off != -1) compat_opencl_enable_functions(compat_opencl_functions(row.off), false);
        {
            NEBRefPtr<NEBPipeline> pipeline = Pipeline(row.devices);
            cl_context context = nullptr;
            // The context is not used further; the call makes a failed OpenCL set-up show here
            // instead of as a wrong copy result.
            ASSERT_EQ(pipeline->GetResources()->GetOpenCL(&context), NEB_OK);
            NEBRefPtr<NEBPictureBuffer> picture;
            ASSERT_EQ(pipeline->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, 64, 32, 0, 0, &picture),
                      NEB_OK);
            NEBRefPtr<NEBBuffer> source(picture);
            void* memory = nullptr;
            ASSERT_EQ(source->GetMemory(NEBMT_HOST, &memory), NEB_OK);
            // The picture's own pitch is used because its rows may be longer than the 64 bytes of
            // the frame.
            FillNV12(static_cast<BYTE*>(memory), 64, 32, picture->GetHPitch(), 5);
            // The blit's output lives in OpenCL images.
            ASSERT_EQ(source->GetMemory(NEBMT_IMAGEOPENCL, &memory), NEB_OK);

            CComPtr<ID3D11Texture2D> texture;
            CComPtr<IDirect3DSurface9> surface;
            compat_d3d_pixels pixels{};
            CComPtr<IMFMediaBuffer> buffer;
            if (row.devices == kDX11) {
                texture = NewTexture(dx11_, row.width, row.height, row.format);
                pixels = PixelsOf(texture);
                buffer = TextureBuffer(texture);
            } else {
                surface = NewSurface(dx9_, row.width, row.height);
                pixels = PixelsOf(surface);
                buffer = SurfaceBuffer(surface);
            }
            NEBRefPtr<NEBPerformanceCounter> counter;
            ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"convert test", &counter), NEB_OK);
            // The order of these two calls sets the indices read below: 0 is "Convert" and 1 is
            // "Copy".
            counter->AddMetric(L"Convert");
            counter->AddMetric(L"Copy");
            ASSERT_EQ(NEBBufferCopyToMFSample(pipeline, source, SampleOf(buffer), counter), row.expected);
            // The two conditions are joined before the comparison: on the fallback and refusal
            // rows it is enough that one of the metrics was not counted exactly once.
            EXPECT_EQ(counter->GetMetricCallCount(0) == 1 && counter->GetMetricCallCount(1) == 1, row.countsCopy);
            if (SUCCEEDED(row.expected)) {
                if (row.devices == kDX11) {
                    // Finish the queue so that the shared memory holds the copy.
                    cl_command_queue queue = nullptr;
                    ASSERT_EQ(pipeline->GetResources()->GetOpenCLCommandQueue(&queue), NEB_OK);
                    clFinish(queue);
                } else {
                    // The Direct3D 9 path needs the same wait, because a queued copy may still be
                    // running when the function returns.
                    cl_command_queue queue = nullptr;
                    ASSERT_EQ(pipeline->GetResources()->GetOpenCLCommandQueue(&queue), NEB_OK);
                    clFinish(queue);
                }
                // The pixels are read from the destination itself, slice 0, and not from the
                // picture, so a copy that reported success without writing is caught.
                EXPECT_EQ(CountWrong(pixels, 0, 5), 0);
            }
        }
        // Switching back matters for the next row, which may expect this group to be on; the
        // fixture's destructor covers the case where a fatal check leaves the loop early.
        if (row.off != -1) compat_opencl_enable_functions(compat_opencl_functions(row.off), true);
    }
}

TEST_F(ConvertTest, CopyRefusesMissingPictureOrBuffer) {
    NEBRefPtr<NEBPipeline> pipeline = Pipeline(kDX11);
    NEBRefPtr<NEBPictureBuffer> picture;
    ASSERT_EQ(pipeline->GetBufferCache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, 16, 16, 0, 0, &picture), NEB_OK);
    NEBRefPtr<NEBBuffer> source(picture);
    // The three calls leave out one thing each: the sample, the source picture, and the buffer
    // inside an otherwise valid sample. All three pass a null counter, so timing is optional at
    // least on these early exits.
    EXPECT_EQ(NEBBufferCopyToMFSample(pipeline, source, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(NEBBufferCopyToMFSample(pipeline, nullptr, SampleOf(HostBuffer(16, 16, 16, 384)), nullptr),
              E_INVALIDARG);
    EXPECT_EQ(NEBBufferCopyToMFSample(pipeline, source, SampleOf(nullptr), nullptr), E_INVALIDARG);
}
