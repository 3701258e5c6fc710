// DX9 media sharing: images over the planes of a Direct3D 9 surface, without copying.
#include "cl_d3d_sharing.h"
#include "cl_ext_zrv.h"
#include "compat_d3d.h"
#include "compat_opencl.h"
#include "opencl_test_helpers.h"

namespace {

// D3DFORMAT has no enumerator for NV12. Direct3D 9 takes such formats as their four-character code
// cast to the enum.
const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

// Owns a Direct3D 9Ex device and the surfaces made on it, next to the OpenCL context and queue of
// the base fixture. A test makes a surface with Surface, wraps one of its planes with Share, and
// brackets OpenCL work on the image with HandOver(true, ...) and HandOver(false, ...). Images
// returned by Share belong to the test, which releases them itself; surfaces are released in
// TearDown.
class DX9Sharing : public OpenCLFrontTest {
protected:
    void SetUp() override {
        OpenCLFrontTest::SetUp();
        IDirect3D9Ex* d3d = nullptr;
        ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
        // The tests draw and present nothing, so a windowed 1x1 back buffer is enough to get a
        // device.
        D3DPRESENT_PARAMETERS parameters{};
        parameters.BackBufferWidth = parameters.BackBufferHeight = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_COPY;
        parameters.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                     &parameters, nullptr, &device9_),
                  S_OK);
        // The device keeps its own reference to the Direct3D object, so the local one can go here.
        d3d->Release();
        create_ = Extension<clCreateFromDX9MediaSurfaceKHR_fn>("clCreateFromDX9MediaSurfaceKHR");
        acquire_ = Extension<clEnqueueAcquireDX9MediaSurfacesKHR_fn>("clEnqueueAcquireDX9MediaSurfacesKHR");
        release_ = Extension<clEnqueueReleaseDX9MediaSurfacesKHR_fn>("clEnqueueReleaseDX9MediaSurfacesKHR");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may call the
        // three pointers without checking them.
        ASSERT_TRUE(create_ && acquire_ && release_);
    }
    void TearDown() override {
        // The base fixture is torn down first, while the surfaces and the device are still alive.
        // TearDown also runs after a failed SetUp, hence the null check on the device.
        OpenCLFrontTest::TearDown();
        for (IDirect3DSurface9* s : surfaces_) s->Release();
        if (device9_ != nullptr) device9_->Release();
    }
    // A non-null handle argument that points at a null HANDLE asks Direct3D 9Ex for a new shared
    // resource and receives its handle; a non-null value there would mean opening an existing one,
    // so it is cleared first. Shared resources must be in D3DPOOL_DEFAULT. The result is borrowed:
    // surfaces_ holds the reference, and a caller must not release it. A failed creation is
    // reported and gives null.
    IDirect3DSurface9* Surface(D3DFORMAT format, UINT width, UINT height, HANDLE* handle) {
        IDirect3DSurface9* surface = nullptr;
        *handle = nullptr;
        EXPECT_EQ(device9_->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_DEFAULT, &surface, handle), S_OK);
        if (surface != nullptr) surfaces_.push_back(surface);
        return surface;
    }
    // Passes the surface and handle on unchecked, so tests can hand in null or mismatched pairs
    // and read the outcome from the returned image and *status.
    cl_mem Share(IDirect3DSurface9* surface, HANDLE handle, cl_uint plane, cl_int* status) {
        cl_dx9_surface_info_khr info{surface, handle};
        return create_(context_, CL_MEM_READ_WRITE, CL_ADAPTER_D3D9EX_KHR, &info, plane, status);
    }
    // Enqueues with no wait list and no event; a test that needs the event calls release_
    // directly.
    cl_int HandOver(bool acquire, cl_uint count, const cl_mem* images) {
        return (acquire ? acquire_ : release_)(queue_, count, images, 0, nullptr, nullptr);
    }

    IDirect3DDevice9Ex* device9_ = nullptr;
    // One owned reference for each surface that Surface created.
    std::vector<IDirect3DSurface9*> surfaces_;
    clCreateFromDX9MediaSurfaceKHR_fn create_ = nullptr;
    clEnqueueAcquireDX9MediaSurfacesKHR_fn acquire_ = nullptr;
    clEnqueueReleaseDX9MediaSurfacesKHR_fn release_ = nullptr;
};

}  // namespace

TEST_F(DX9Sharing, DevicesComeFromTheMediaAdapter) {
    auto devices_from = Extension<clGetDeviceIDsFromDX9MediaAdapterKHR_fn>("clGetDeviceIDsFromDX9MediaAdapterKHR");
    ASSERT_NE(devices_from, nullptr);
    cl_dx9_media_adapter_type_khr type = CL_ADAPTER_D3D9EX_KHR;
    cl_device_id device = nullptr;
    cl_uint found = 0;
    EXPECT_EQ(devices_from(platform_, 1, &type, device9_, CL_PREFERRED_DEVICES_FOR_DX9_MEDIA_ADAPTER_KHR, 1, &device,
                           &found),
              CL_SUCCESS);
    EXPECT_EQ(device, device_);
    // Only the adapter type differs from the call above, so the error is down to it.
    type = 0x2000;
    EXPECT_EQ(devices_from(platform_, 1, &type, device9_, CL_PREFERRED_DEVICES_FOR_DX9_MEDIA_ADAPTER_KHR, 1, &device,
                           &found),
              CL_INVALID_VALUE);
}

// Checks sharing in both directions: bytes written through a Direct3D lock must show up in the
// OpenCL image, and an OpenCL fill must show up under the next lock. With an 8x4 surface, plane 0
// is 8x4 one-byte texels and plane 1 is 4x2 two-byte texels, so a row of either is 8 bytes.
TEST_F(DX9Sharing, TheNV12PlanesShareTheSurfacesMemory) {
    const UINT width = 8, height = 4;
    HANDLE handle = nullptr;
    IDirect3DSurface9* surface = Surface(kNV12, width, height, &handle);
    ASSERT_NE(handle, nullptr);
    cl_int status = CL_SUCCESS;
    cl_mem luma = Share(surface, handle, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_mem uv = Share(surface, handle, 1, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(ImageInfo(luma, CL_IMAGE_WIDTH), width);
    EXPECT_EQ(ImageInfo(uv, CL_IMAGE_WIDTH), width / 2);
    EXPECT_EQ(ImageInfo(uv, CL_IMAGE_HEIGHT), height / 2);
    EXPECT_EQ(FormatOf(uv).image_channel_order, static_cast<cl_channel_order>(CL_RG));

    // Direct3D 9 writes the chroma rows; OpenCL reads them and writes the luma back.
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
    uint8_t* bits = static_cast<uint8_t*>(locked.pBits);
    for (UINT y = 0; y < height / 2; ++y) {
        // The chroma plane starts right after the luma rows and uses the same pitch. For y = 1, x
        // = 3 the value 13 goes to row 5, byte 3.
        for (UINT x = 0; x < width; ++x) bits[(height + y) * locked.Pitch + x] = uint8_t(10 * y + x);
    }
    // The lock has to end before OpenCL acquires the surface; likewise the release below comes
    // before the second lock.
    ASSERT_EQ(surface->UnlockRect(), S_OK);
    const cl_mem both[2] = {luma, uv};
    ASSERT_EQ(HandOver(true, 2, both), CL_SUCCESS);
    const std::vector<uint8_t> chroma = ReadImage(uv);
    // ReadImage returns the rows without pitch padding, so index 11 is row 1, byte 3, and must be
    // 13.
    for (UINT i = 0; i < chroma.size(); ++i) EXPECT_EQ(chroma[i], uint8_t(10 * (i / width) + i % width)) << i;
    const cl_float white[4] = {1.0f, 0, 0, 0};
    const size_t origin[3] = {0, 0, 0}, region[3] = {width, height, 1};
    ASSERT_EQ(clEnqueueFillImage(queue_, luma, white, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(HandOver(false, 2, both), CL_SUCCESS);
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
    bits = static_cast<uint8_t*>(locked.pBits);
    // 1.0 in a normalised 8-bit channel is 255. The first and the last luma byte are checked to
    // show that the fill covered the whole plane.
    EXPECT_EQ(bits[0], 255);
    EXPECT_EQ(bits[(height - 1) * locked.Pitch + width - 1], 255);
    // This byte was written as 10 * 0 + 0 = 0, so a fill running past the fourth luma row would
    // turn it into 255.
    EXPECT_EQ(bits[height * locked.Pitch], 0);  // chroma untouched
    ASSERT_EQ(surface->UnlockRect(), S_OK);
    clReleaseMemObject(luma);
    clReleaseMemObject(uv);
}

TEST_F(DX9Sharing, SharedImagesNameTheirSurfaceAndViewsDoNot) {
    HANDLE handle = nullptr;
    IDirect3DSurface9* surface = Surface(D3DFMT_A8R8G8B8, 4, 4, &handle);
    cl_int status = CL_SUCCESS;
    cl_mem image = Share(surface, handle, 0, &status);
    cl_dx9_surface_info_khr info{};
    size_t size = 0;
    EXPECT_EQ(clGetMemObjectInfo(image, CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR, sizeof(info), &info, &size), CL_SUCCESS);
    EXPECT_EQ(info.resource, surface);
    EXPECT_EQ(info.shared_handle, handle);
    EXPECT_EQ(size, sizeof(info));
    // Four bytes cannot hold a surface pointer and a handle, so the query must fail instead of
    // returning part of the struct.
    EXPECT_EQ(clGetMemObjectInfo(image, CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR, 4, &info, nullptr), CL_INVALID_VALUE);

    // A view is an image of the picture's own: handing back the surface is the shared image's.
    auto convert = Extension<clConvertImageZRV_fn>("clConvertImageZRV");
    // One 32-bit word is as wide as an A8R8G8B8 texel, so the view keeps the picture's 4x4 size.
    const cl_image_format words{CL_R, CL_UNSIGNED_INT32};
    cl_mem view = convert(context_, image, &words, &status);
    EXPECT_EQ(clGetMemObjectInfo(view, CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR, sizeof(info), &info, nullptr),
              CL_INVALID_VALUE);
    EXPECT_EQ(HandOver(true, 1, &view), CL_INVALID_MEM_OBJECT);
    clReleaseMemObject(view);
    clReleaseMemObject(image);
}

TEST_F(DX9Sharing, SurfacesThatCannotBeSharedAreRefused) {
    HANDLE handle = nullptr, other_handle = nullptr;
    IDirect3DSurface9* nv12 = Surface(kNV12, 4, 4, &handle);
    // The returned pointer is dropped, but surfaces_ keeps this surface alive and its handle
    // valid. Format and size equal those of the first, so the mismatch is purely one of identity.
    Surface(kNV12, 4, 4, &other_handle);
    HANDLE rgb_handle = nullptr;
    IDirect3DSurface9* rgb = Surface(D3DFMT_R8G8B8, 4, 4, &rgb_handle);
    struct Row {
        const char* name;
        IDirect3DSurface9* surface;
        HANDLE handle;
        cl_uint plane;
        cl_int status;
    };
    // Each row breaks one thing. NV12 has planes 0 and 1, so 2 is the first index out of range.
    const Row rows[] = {
        {"no surface", nullptr, nullptr, 0, CL_INVALID_DX9_MEDIA_SURFACE_KHR},
        {"another surface's handle", nv12, other_handle, 0, CL_INVALID_DX9_MEDIA_SURFACE_KHR},
        {"a plane NV12 lacks", nv12, handle, 2, CL_INVALID_VALUE},
        {"a format without an OpenCL image format", rgb, rgb_handle, 0, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from CL_SUCCESS means a refusal that forgets to write the status fails the
        // comparison.
        cl_int status = CL_SUCCESS;
        EXPECT_EQ(Share(row.surface, row.handle, row.plane, &status), nullptr);
        EXPECT_EQ(status, row.status);
    }
    // Without a handle the surface is shared all the same.
    cl_int status = CL_SUCCESS;
    cl_mem image = Share(nv12, nullptr, 0, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    clReleaseMemObject(image);
}

TEST_F(DX9Sharing, TheRuntimeCanBeMadeToRefuseEverySurface) {
    HANDLE handle = nullptr;
    IDirect3DSurface9* surface = Surface(kNV12, 4, 4, &handle);
    // A 4x4 NV12 surface with its own handle is shareable in the other tests, so the refusal comes
    // from this switch.
    compat_opencl_refuse_dx9_surfaces(true);
    cl_int status = CL_SUCCESS;
    EXPECT_EQ(Share(surface, handle, 0, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_DEVICE_TYPE);
}

TEST_F(DX9Sharing, SurfacesAreAcquiredOnceAndReleasedOnce) {
    HANDLE handle = nullptr;
    IDirect3DSurface9* surface = Surface(kNV12, 4, 4, &handle);
    surface->AddRef();
    // Release returns the count that remains, so an AddRef and Release pair reads the surface's
    // reference count without changing it. The same pair at the end shows that the image gave back
    // whatever references it took.
    const ULONG references = surface->Release();
    cl_int status = CL_SUCCESS;
    cl_mem luma = Share(surface, handle, 0, &status);
    // A newly shared image starts out not acquired, so releasing it first is an error.
    EXPECT_EQ(HandOver(false, 1, &luma), CL_DX9_MEDIA_SURFACE_NOT_ACQUIRED_KHR);
    EXPECT_EQ(HandOver(true, 1, &luma), CL_SUCCESS);
    EXPECT_EQ(HandOver(true, 1, &luma), CL_DX9_MEDIA_SURFACE_ALREADY_ACQUIRED_KHR);
    cl_event event = nullptr;
    // Called directly because HandOver passes no event; the wait checks that the release yields an
    // event that completes.
    EXPECT_EQ(release_(queue_, 1, &luma, 0, nullptr, &event), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
    clReleaseEvent(event);
    EXPECT_EQ(HandOver(false, 1, &luma), CL_DX9_MEDIA_SURFACE_NOT_ACQUIRED_KHR);
    clReleaseMemObject(luma);
    surface->AddRef();
    EXPECT_EQ(surface->Release(), references);
}

TEST_F(DX9Sharing, SwitchedOffTheSharingFunctionsAreNotServed) {
    const char* names[] = {"clGetDeviceIDsFromDX9MediaAdapterKHR", "clCreateFromDX9MediaSurfaceKHR",
                           "clEnqueueAcquireDX9MediaSurfacesKHR", "clEnqueueReleaseDX9MediaSurfacesKHR"};
    // SetUp has already looked up its pointers by now, so its assertion is not affected; the
    // lookups below come after the switch.
    compat_opencl_enable_functions(COMPAT_OPENCL_DX9_MEDIA_SHARING, false);
    for (const char* name : names) EXPECT_EQ(Extension<void*>(name), nullptr) << name;
    // The switch covers the DX9 group alone: a Direct3D 11 sharing function is still found.
    EXPECT_NE(Extension<void*>("clCreateFromD3D11Texture2DKHR"), nullptr);
}
