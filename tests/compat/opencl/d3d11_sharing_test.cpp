// Direct3D 11 sharing: images over a texture's pixel memory, its NV12 planes through the vendor's
// plane function, and the acquire and release rules of the extension.
#include <cstring>
#include <functional>
#include <vector>

#include "cl_d3d_sharing.h"
#include "cl_ext_zrv.h"
#include "compat_d3d.h"
#include "compat_opencl.h"
#include "kernel_programs/front_test_kernels.h"
#include "opencl_test_helpers.h"

namespace {

// Shares Direct3D 11 textures with OpenCL and checks that both sides work on the same bytes. The
// fixture makes a Direct3D device, has the OpenCL context created over it and fetches the
// extension functions by name. A test then makes a texture, wraps it in an image, takes planes
// from it if needed, acquires it, runs OpenCL commands, releases it and looks at the texture's
// memory. Whether a texture is acquired is a state shared by the images over it. Tests release
// their own images, while the fixture releases the textures.
ID3D11Device* MakeDevice() {
    ID3D11Device* device = nullptr;
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    return device;
}

// Reads the count without changing it: AddRef raises it by one, and Release returns the value
// after lowering it again. An object with 2 references goes to 3 and back, and the result is 2.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Owns the Direct3D device and every texture made through Texture, and holds the extension's entry
// points. Images made by Share and Plane belong to the test that asked for them.
class D3D11Sharing : public OpenCLFrontTest {
protected:
    void SetUp() override {
        // The device must exist before the base class sets up, because ExtraProperties puts it
        // into the context's properties.
        d3d_ = MakeDevice();
        ASSERT_NE(d3d_, nullptr);
        OpenCLFrontTest::SetUp();
        create_ = Extension<clCreateFromD3D11Texture2DKHR_fn>("clCreateFromD3D11Texture2DKHR");
        acquire_ = Extension<clEnqueueAcquireD3D11ObjectsKHR_fn>("clEnqueueAcquireD3D11ObjectsKHR");
        release_ = Extension<clEnqueueReleaseD3D11ObjectsKHR_fn>("clEnqueueReleaseD3D11ObjectsKHR");
        plane_ = Extension<clGetPlaneFromImageZRV_fn>("clGetPlaneFromImageZRV");
        convert_ = Extension<clConvertImageZRV_fn>("clConvertImageZRV");
        // Fails the setup if a function is not served, since the tests call through these pointers
        // without checking them.
        ASSERT_TRUE(create_ && acquire_ && release_ && plane_ && convert_);
    }
    // The base class goes first, so the OpenCL side is taken down while the textures and the
    // device still exist. The null check covers a setup that stopped before it had a device.
    void TearDown() override {
        OpenCLFrontTest::TearDown();
        for (ID3D11Texture2D* t : textures_) t->Release();
        if (d3d_ != nullptr) d3d_->Release();
    }
    // With user sync on, the application itself sees to it that one interface has finished with a
    // texture before the other uses it. That is why the tests pair acquires and releases with
    // care.
    std::vector<cl_context_properties> ExtraProperties() override {
        return {CL_CONTEXT_D3D11_DEVICE_KHR, reinterpret_cast<cl_context_properties>(d3d_), CL_CONTEXT_INTEROP_USER_SYNC,
                1};
    }

    // Makes a texture with one mip level, on the fixture's device unless another is given. The
    // fixture keeps the reference and drops it in TearDown, so a test must not release the result.
    // On failure it records the error and returns null.
    ID3D11Texture2D* Texture(DXGI_FORMAT format, UINT width, UINT height, UINT slices = 1,
                             D3D11_USAGE usage = D3D11_USAGE_DEFAULT, ID3D11Device* device = nullptr) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = slices;
        desc.Format = format;
        desc.SampleDesc.Count = 1;
        desc.Usage = usage;
        // Direct3D 11 does not allow bind flags on a staging texture; such a texture is there to
        // be mapped, so it gets CPU read access instead.
        desc.BindFlags = usage == D3D11_USAGE_STAGING ? 0 : D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
        desc.CPUAccessFlags = usage == D3D11_USAGE_STAGING ? D3D11_CPU_ACCESS_READ : 0;
        desc.MiscFlags = usage == D3D11_USAGE_STAGING ? 0 : D3D11_RESOURCE_MISC_SHARED;
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ((device ? device : d3d_)->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        if (texture != nullptr) textures_.push_back(texture);
        return texture;
    }
    // Describes where the texture's pixels lie. The addresses point into the texture itself, so
    // tests can write through them and later see what a kernel wrote. If the call fails, the
    // struct stays zeroed.
    static compat_d3d_pixels Pixels(ID3D11Texture2D* texture) {
        compat_d3d_pixels pixels{};
        EXPECT_EQ(compat_d3d11_texture_pixels(texture, &pixels), S_OK);
        return pixels;
    }
    // Wraps one slice of the texture as a read-write image. The image holds a reference to the
    // texture until the caller releases it with clReleaseMemObject.
    cl_mem Share(ID3D11Texture2D* texture, UINT slice = 0) {
        cl_int status = CL_SUCCESS;
        cl_mem image = create_(context_, CL_MEM_READ_WRITE, texture, slice, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return image;
    }
    // Takes a view of one plane of an NV12 image: 0 is luma and 1 is the interleaved chroma. The
    // view is a memory object of its own and must be released separately.
    cl_mem Plane(cl_mem image, cl_uint plane) {
        cl_int status = CL_SUCCESS;
        cl_mem view = plane_(context_, image, plane, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return view;
    }
    // Hands over a single image, without a wait list and without asking for an event.
    cl_int Acquire(cl_mem image) { return acquire_(queue_, 1, &image, 0, nullptr, nullptr); }
    cl_int Release(cl_mem image) { return release_(queue_, 1, &image, 0, nullptr, nullptr); }
    // The texture's bytes as Direct3D 11 gives them to the CPU: copied into a staging texture
    // and mapped, rows `row_bytes` long.
    std::vector<uint8_t> MappedRows(ID3D11Texture2D* texture, UINT rows, UINT row_bytes) {
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        // CopyResource needs two textures of the same size and format, so the staging one takes
        // them from the source. It has a single slice, which limits this helper to textures with
        // one slice.
        ID3D11Texture2D* staging = Texture(desc.Format, desc.Width, desc.Height, 1, D3D11_USAGE_STAGING);
        ID3D11DeviceContext* immediate = nullptr;
        d3d_->GetImmediateContext(&immediate);
        immediate->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_EQ(immediate->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        std::vector<uint8_t> bytes;
        // Copies row by row to drop the padding, since mapped rows lie RowPitch bytes apart. For
        // NV12 the caller passes height + height / 2 rows, because the chroma follows the luma at
        // the same pitch. A failed Map gives an empty result.
        for (UINT y = 0; y < rows && mapped.pData != nullptr; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
            bytes.insert(bytes.end(), row, row + row_bytes);
        }
        immediate->Unmap(staging, 0);
        immediate->Release();
        return bytes;
    }

    ID3D11Device* d3d_ = nullptr;
    // Each entry is a reference that TearDown gives back, including textures made on another
    // device.
    std::vector<ID3D11Texture2D*> textures_;
    clCreateFromD3D11Texture2DKHR_fn create_ = nullptr;
    clEnqueueAcquireD3D11ObjectsKHR_fn acquire_ = nullptr;
    clEnqueueReleaseD3D11ObjectsKHR_fn release_ = nullptr;
    clGetPlaneFromImageZRV_fn plane_ = nullptr;
    clConvertImageZRV_fn convert_ = nullptr;
};

}  // namespace

// Asks for the OpenCL device that matches a Direct3D object, given as a device or as its adapter.
// The row names say what is wrong in the failing cases.
TEST_F(D3D11Sharing, DevicesComeFromADeviceOrAnAdapter) {
    auto devices_from = Extension<clGetDeviceIDsFromD3D11KHR_fn>("clGetDeviceIDsFromD3D11KHR");
    ASSERT_NE(devices_from, nullptr);
    IDXGIDevice* dxgi = nullptr;
    ASSERT_EQ(d3d_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi)), S_OK);
    IDXGIAdapter* adapter = nullptr;
    ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
    struct Row {
        const char* name;
        cl_d3d11_device_source_khr source;
        void* object;
        cl_d3d11_device_set_khr set;
        cl_int status;
    };
    // The two null objects fail differently: a null device has an error code of its own, while a
    // null adapter is a plain invalid value.
    const Row rows[] = {
        {"device", CL_D3D11_DEVICE_KHR, d3d_, CL_PREFERRED_DEVICES_FOR_D3D11_KHR, CL_SUCCESS},
        {"adapter", CL_D3D11_DXGI_ADAPTER_KHR, adapter, CL_ALL_DEVICES_FOR_D3D11_KHR, CL_SUCCESS},
        {"no device", CL_D3D11_DEVICE_KHR, nullptr, CL_PREFERRED_DEVICES_FOR_D3D11_KHR, CL_INVALID_D3D11_DEVICE_KHR},
        {"no adapter", CL_D3D11_DXGI_ADAPTER_KHR, nullptr, CL_PREFERRED_DEVICES_FOR_D3D11_KHR, CL_INVALID_VALUE},
        {"unknown source", 0x4000, d3d_, CL_PREFERRED_DEVICES_FOR_D3D11_KHR, CL_INVALID_VALUE},
        {"unknown set", CL_D3D11_DEVICE_KHR, d3d_, 0x4000, CL_INVALID_VALUE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cl_device_id device = nullptr;
        cl_uint found = 0;
        EXPECT_EQ(devices_from(platform_, row.source, row.object, row.set, 1, &device, &found), row.status);
        // The outputs are compared only after a success; a failing row promises nothing about them
        // here.
        if (row.status == CL_SUCCESS) {
            EXPECT_EQ(device, device_);
            EXPECT_EQ(found, 1u);
        }
    }
    adapter->Release();
    dxgi->Release();
}

// The whole way for a frame: an NV12 texture and a BGRA texture shared without a copy, planes
// taken with the vendor's function, a kernel of the embedded program reading and writing them,
// and Direct3D 11 reading the result through a staging texture.
TEST_F(D3D11Sharing, KernelsReadAndWriteSharedTexturesInPlace) {
    const UINT width = 8, height = 4;
    ID3D11Texture2D* input = Texture(DXGI_FORMAT_NV12, width, height);
    ID3D11Texture2D* output = Texture(DXGI_FORMAT_NV12, width, height);
    const compat_d3d_pixels in = Pixels(input);
    // The chroma plane counts its width in U and V pairs: 8 x 4 pixels give 4 x 2 pairs, 8 bytes a
    // row.
    const compat_d3d_plane& chroma = in.planes[1];
    for (UINT y = 0; y < chroma.height; ++y) {
        // Gives each chroma byte a different value, 0 to 7 in the first row and 16 to 23 in the
        // second, so a swapped or shifted byte shows.
        for (UINT x = 0; x < chroma.width * 2; ++x) in.data[chroma.offset + y * chroma.row_pitch + x] = uint8_t(x + 16 * y);
    }
    cl_mem whole_in = Share(input), whole_out = Share(output);
    ASSERT_EQ(Acquire(whole_in), CL_SUCCESS);
    ASSERT_EQ(Acquire(whole_out), CL_SUCCESS);
    // Taken from images that are already acquired. The planes need no acquire of their own,
    // because they are views of the same textures.
    cl_mem uv_in = Plane(whole_in, 1), uv_out = Plane(whole_out, 1);

    cl_program program = BuildFromBinary(neb::kernel_programs::front_test_kernels,
                                         neb::kernel_programs::front_test_kernels_size);
    cl_int status = CL_SUCCESS;
    cl_kernel swap = clCreateKernel(program, "chroma_swap", &status);
    clSetKernelArg(swap, 0, sizeof(uv_in), &uv_in);
    clSetKernelArg(swap, 1, sizeof(uv_out), &uv_out);
    // One work item for each chroma pair, not for each byte.
    const size_t global[2] = {chroma.width, chroma.height};
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, swap, 2, nullptr, global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    // The release waits for the kernel: Direct3D may read as soon as it returns.
    ASSERT_EQ(Release(whole_out), CL_SUCCESS);
    ASSERT_EQ(Release(whole_in), CL_SUCCESS);

    // 4 luma rows and 2 chroma rows of 8 bytes, so chroma starts at byte 32.
    const std::vector<uint8_t> rows = MappedRows(output, height + height / 2, width);
    for (UINT y = 0; y < chroma.height; ++y) {
        for (UINT x = 0; x < chroma.width; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The kernel swaps each pair and adds 1 to V. For x = 1, y = 1 the input is u = 18 and
            // v = 19, so bytes 42 and 43 of the output must be 20 and 18.
            const uint8_t u = uint8_t(2 * x + 16 * y), v = uint8_t(2 * x + 1 + 16 * y);
            EXPECT_EQ(rows[(height + y) * width + 2 * x], uint8_t(v + 1));
            EXPECT_EQ(rows[(height + y) * width + 2 * x + 1], u);
        }
    }

    // A BGRA texture written by a kernel from an OpenCL image.
    ID3D11Texture2D* bgra = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 3, 2);
    std::vector<uint8_t> source_pixels(3 * 2 * 4);
    // The largest value is 23 x 9 = 207, so no byte wraps and all 24 differ.
    for (size_t i = 0; i < source_pixels.size(); ++i) source_pixels[i] = uint8_t(i * 9);
    // An ordinary OpenCL image, so only the target needs to be acquired.
    cl_mem source = MakeImage(CL_BGRA, CL_UNORM_INT8, 3, 2, source_pixels.data());
    cl_mem target = Share(bgra);
    ASSERT_EQ(Acquire(target), CL_SUCCESS);
    cl_kernel invert = clCreateKernel(program, "bgra_invert", &status);
    clSetKernelArg(invert, 0, sizeof(source), &source);
    clSetKernelArg(invert, 1, sizeof(target), &target);
    const size_t bgra_global[2] = {3, 2};
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, invert, 2, nullptr, bgra_global, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(Release(target), CL_SUCCESS);
    const std::vector<uint8_t> written = MappedRows(bgra, 2, 12);
    // Byte 3 of each pixel is alpha and stays as it was; the others are inverted. Byte 1, for
    // example, goes from 9 to 246.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], i % 4 == 3 ? source_pixels[i] : 255 - source_pixels[i]) << i;

    clReleaseKernel(invert);
    clReleaseKernel(swap);
    clReleaseProgram(program);
    for (cl_mem m : {uv_in, uv_out, whole_in, whole_out, source, target}) clReleaseMemObject(m);
}

TEST_F(D3D11Sharing, NV12PlanesAreViewsOfTheTexturesMemory) {
    const UINT width = 16, height = 6;
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_NV12, width, height);
    const compat_d3d_pixels pixels = Pixels(texture);
    cl_mem whole = Share(texture);
    EXPECT_EQ(FormatOf(whole).image_channel_order, static_cast<cl_channel_order>(CL_R));
    // The whole texture appears as one single-channel image with the chroma rows below the luma: 6
    // + 3 = 9 rows.
    EXPECT_EQ(ImageInfo(whole, CL_IMAGE_HEIGHT), height + height / 2);
    cl_mem luma = Plane(whole, 0), uv = Plane(whole, 1);
    EXPECT_EQ(ImageInfo(luma, CL_IMAGE_WIDTH), width);
    EXPECT_EQ(ImageInfo(luma, CL_IMAGE_HEIGHT), height);
    EXPECT_EQ(ImageInfo(uv, CL_IMAGE_WIDTH), width / 2);
    EXPECT_EQ(ImageInfo(uv, CL_IMAGE_HEIGHT), height / 2);
    // The view keeps the texture's own pitch, which shows that it lies over that memory and is not
    // a packed copy.
    EXPECT_EQ(ImageInfo(uv, CL_IMAGE_ROW_PITCH), pixels.planes[1].row_pitch);
    const cl_image_format uv_format = FormatOf(uv);
    EXPECT_EQ(uv_format.image_channel_order, static_cast<cl_channel_order>(CL_RG));
    EXPECT_EQ(uv_format.image_channel_data_type, static_cast<cl_channel_type>(CL_UNORM_INT8));

    // A chroma write through the plane is in the texture's chroma rows and in the whole image.
    ASSERT_EQ(Acquire(whole), CL_SUCCESS);
    // An 8-bit normalized channel stores value x 255, so these two come out as exactly 64 for U
    // and 192 for V.
    const cl_float colour[4] = {64 / 255.0f, 192 / 255.0f, 0, 0};
    const size_t origin[3] = {0, 0, 0}, region[3] = {width / 2, height / 2, 1};
    ASSERT_EQ(clEnqueueFillImage(queue_, uv, colour, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    // Read while OpenCL holds the texture: a released image refuses commands.
    const std::vector<uint8_t> all = ReadImage(whole);
    ASSERT_EQ(Release(whole), CL_SUCCESS);
    for (UINT y = 0; y < height / 2; ++y) {
        for (UINT x = 0; x < width; ++x) {
            // Reads the texture's memory directly, where even bytes are U and odd bytes are V.
            EXPECT_EQ(pixels.data[pixels.planes[1].offset + y * pixels.planes[1].row_pitch + x], x % 2 ? 192 : 64);
        }
    }
    // The image was read back with packed rows, so the first chroma byte is at 6 x 16 = 96.
    EXPECT_EQ(all[height * width], 64);
    EXPECT_EQ(all[height * width + 1], 192);
    EXPECT_EQ(all[0], 0);  // the luma is untouched
    for (cl_mem m : {luma, uv, whole}) clReleaseMemObject(m);
}

TEST_F(D3D11Sharing, ImagesAndTheirViewsNameTheirTexture) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_NV12, 4, 4);
    cl_mem whole = Share(texture);
    cl_mem uv = Plane(whole, 1);
    const cl_image_format sixteen{CL_R, CL_UNSIGNED_INT16};
    cl_int status = CL_SUCCESS;
    // One 16-bit channel has the size of a two-byte chroma pair, so the plane can be seen in this
    // format. This makes a view of a view, which must still name the texture.
    cl_mem retyped = convert_(context_, uv, &sixteen, &status);
    for (cl_mem m : {whole, uv, retyped}) {
        ID3D11Resource* resource = nullptr;
        size_t size = 0;
        EXPECT_EQ(clGetMemObjectInfo(m, CL_MEM_D3D11_RESOURCE_KHR, sizeof(resource), &resource, &size), CL_SUCCESS);
        // The query returns the base interface, so the texture pointer is converted before the
        // comparison.
        EXPECT_EQ(resource, static_cast<ID3D11Resource*>(texture));
        EXPECT_EQ(size, sizeof(resource));
    }
    cl_mem plain = MakeImage(CL_R, CL_UNORM_INT8, 4, 4);
    ID3D11Resource* resource = nullptr;
    // An image that was not made from a texture has no such property, and the query fails instead
    // of returning null.
    EXPECT_EQ(clGetMemObjectInfo(plain, CL_MEM_D3D11_RESOURCE_KHR, sizeof(resource), &resource, nullptr),
              CL_INVALID_VALUE);
    for (cl_mem m : {whole, uv, retyped, plain}) clReleaseMemObject(m);
}

TEST_F(D3D11Sharing, TheTextureLivesAsLongAsAnImageOverIt) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4);
    // The later counts are compared with this one and not with fixed numbers, so it does not
    // matter how many references an image takes.
    const ULONG before = References(texture);
    cl_mem image = Share(texture);
    // One 32-bit channel covers the four bytes of a BGRA pixel.
    const cl_image_format words{CL_R, CL_UNSIGNED_INT32};
    cl_int status = CL_SUCCESS;
    cl_mem view = convert_(context_, image, &words, &status);
    EXPECT_GT(References(texture), before);
    clReleaseMemObject(image);
    // The image handle is given up, but the view made from it still keeps the texture alive.
    EXPECT_GT(References(texture), before);
    clReleaseMemObject(view);
    // Once the last view has gone, no reference is left behind.
    EXPECT_EQ(References(texture), before);
}

TEST_F(D3D11Sharing, ArraySlicesAreSharedSeparately) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_R8_UNORM, 4, 2, 3);
    const compat_d3d_pixels pixels = Pixels(texture);
    cl_mem slice = Share(texture, 2);
    // 1.0 is stored as 255 in the R8 texture.
    const cl_float value[4] = {1.0f, 0, 0, 0};
    const size_t origin[3] = {0, 0, 0}, region[3] = {4, 2, 1};
    ASSERT_EQ(Acquire(slice), CL_SUCCESS);
    ASSERT_EQ(clEnqueueFillImage(queue_, slice, value, origin, region, 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(Release(slice), CL_SUCCESS);
    // Slice 2 starts two slice pitches into the memory. The two slices before it must still be 0,
    // which shows that the fill stayed inside its slice.
    EXPECT_EQ(pixels.data[2 * pixels.slice_pitch], 255);
    EXPECT_EQ(pixels.data[0], 0);
    EXPECT_EQ(pixels.data[pixels.slice_pitch], 0);
    cl_int status = CL_SUCCESS;
    // The slices are numbered 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(create_(context_, CL_MEM_READ_WRITE, texture, 3, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);
    clReleaseMemObject(slice);
}

TEST_F(D3D11Sharing, TexturesThatCannotBeSharedAreRefused) {
    ID3D11Device* other_device = MakeDevice();
    // Made on the other device, yet kept in the fixture's list, so TearDown releases it after this
    // test has dropped its reference to that device.
    ID3D11Texture2D* foreign = Texture(DXGI_FORMAT_R8_UNORM, 4, 4, 1, D3D11_USAGE_DEFAULT, other_device);
    ID3D11Texture2D* packed_ten_bits = Texture(DXGI_FORMAT_R10G10B10A2_UNORM, 4, 4);
    ID3D11Texture2D* good = Texture(DXGI_FORMAT_R8_UNORM, 4, 4);
    struct Row {
        const char* name;
        cl_mem_flags flags;
        ID3D11Texture2D* texture;
        cl_int status;
    };
    // Each row has one fault and is otherwise a valid request. The host pointer flag is refused
    // because the pixels already have a home in the texture.
    const Row rows[] = {
        {"no texture", CL_MEM_READ_WRITE, nullptr, CL_INVALID_D3D11_RESOURCE_KHR},
        {"another device's texture", CL_MEM_READ_WRITE, foreign, CL_INVALID_D3D11_RESOURCE_KHR},
        {"a format without an OpenCL image format", CL_MEM_READ_WRITE, packed_ten_bits,
         CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
        {"host flags", CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, good, CL_INVALID_VALUE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cl_int status = CL_SUCCESS;
        EXPECT_EQ(create_(context_, row.flags, row.texture, 0, &status), nullptr);
        EXPECT_EQ(status, row.status);
    }
    other_device->Release();
}

// A context made without a Direct3D 11 device has none to share with.
TEST_F(D3D11Sharing, AContextWithoutADeviceRefusesSharing) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_R8_UNORM, 4, 4);
    cl_int status = CL_SUCCESS;
    cl_context plain = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    EXPECT_EQ(create_(plain, CL_MEM_READ_WRITE, texture, 0, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_CONTEXT);
    cl_command_queue plain_queue = clCreateCommandQueue(plain, device_, 0, &status);
    cl_mem image = Share(texture);
    // The image is good in the fixture's context, but the queue belongs to a context without a
    // Direct3D device.
    EXPECT_EQ(acquire_(plain_queue, 1, &image, 0, nullptr, nullptr), CL_INVALID_CONTEXT);
    clReleaseMemObject(image);
    clReleaseCommandQueue(plain_queue);
    clReleaseContext(plain);

    // Naming the property with a null device is an error when the context is created, whereas
    // leaving it out, as above, gives a context that merely cannot share.
    const cl_context_properties no_device[] = {CL_CONTEXT_D3D11_DEVICE_KHR, 0, 0};
    EXPECT_EQ(clCreateContext(no_device, 1, &device_, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_D3D11_DEVICE_KHR);
}

// Follows one texture through two handles, the whole image and its chroma view. Acquiring or
// releasing either one changes the state for both, so the second attempt through the other handle
// fails.
TEST_F(D3D11Sharing, ObjectsAreAcquiredAndReleasedOnceAsAGroup) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_NV12, 4, 4);
    cl_mem whole = Share(texture);
    cl_mem uv = Plane(whole, 1);
    cl_mem plain = MakeImage(CL_R, CL_UNORM_INT8, 4, 4);
    EXPECT_EQ(Release(whole), CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR);
    EXPECT_EQ(Acquire(whole), CL_SUCCESS);
    EXPECT_EQ(Acquire(uv), CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR);  // a view of the acquired texture
    // Handing back through the view hands the texture back: once.
    cl_event event = nullptr;
    EXPECT_EQ(release_(queue_, 1, &uv, 0, nullptr, &event), CL_SUCCESS);
    ASSERT_NE(event, nullptr);
    cl_int event_status = CL_QUEUED;
    EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(event_status), &event_status, nullptr),
              CL_SUCCESS);
    // The release had already finished its work when it returned, so its event is complete at
    // once.
    EXPECT_EQ(event_status, CL_COMPLETE);
    clReleaseEvent(event);
    EXPECT_EQ(Release(whole), CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR);

    const cl_mem both[2] = {whole, uv};
    // The two handles stand for one texture, which a single call may not acquire twice.
    EXPECT_EQ(acquire_(queue_, 2, both, 0, nullptr, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(acquire_(queue_, 1, &plain, 0, nullptr, nullptr), CL_INVALID_MEM_OBJECT);
    EXPECT_EQ(acquire_(queue_, 1, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
    // Count and list must agree: one object without a list fails above, and so does a list with a
    // count of zero.
    EXPECT_EQ(acquire_(queue_, 0, &whole, 0, nullptr, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(Acquire(whole), CL_SUCCESS);  // nothing above changed its state
    EXPECT_EQ(Release(whole), CL_SUCCESS);
    for (cl_mem m : {whole, uv, plain}) clReleaseMemObject(m);
}

// Without a wait list the hand-over enqueues nothing of its own, yet a release still returns
// only after the queue's earlier commands are done with the bytes.
TEST_F(D3D11Sharing, HandOversWithoutAWaitListStillOrderTheQueue) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_R8_UNORM, 64, 64);
    cl_mem image = Share(texture);
    cl_event ready = nullptr;
    // A wait count without a list is refused, and so is a list without a count. Neither call
    // acquires the image, as the plain acquire after them still succeeds.
    EXPECT_EQ(acquire_(queue_, 1, &image, 1, nullptr, nullptr), CL_INVALID_EVENT_WAIT_LIST);
    EXPECT_EQ(acquire_(queue_, 1, &image, 0, &ready, nullptr), CL_INVALID_EVENT_WAIT_LIST);
    // The event is kept because it serves as the wait list of the last two calls.
    ASSERT_EQ(acquire_(queue_, 1, &image, 0, nullptr, &ready), CL_SUCCESS);
    ASSERT_NE(ready, nullptr);
    cl_int event_status = CL_QUEUED;
    EXPECT_EQ(clGetEventInfo(ready, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(event_status), &event_status, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(event_status, CL_COMPLETE);

    std::vector<uint8_t> bytes(64 * 64, 0xA5);
    const size_t origin[3] = {0, 0, 0}, region[3] = {64, 64, 1};
    // Does not block, so the source bytes must stay alive until the release returns.
    ASSERT_EQ(clEnqueueWriteImage(queue_, image, CL_FALSE, origin, region, 64, 0, bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(Release(image), CL_SUCCESS);
    const compat_d3d_pixels pixels = Pixels(texture);
    // The last pixel of the last row. It is checked right after the release with no clFinish
    // between, so it would still be old if the release had not waited for the write.
    EXPECT_EQ(pixels.data[63 * pixels.planes[0].row_pitch + 63], 0xA5);

    // With events to wait for, both go through the queue.
    EXPECT_EQ(acquire_(queue_, 1, &image, 1, &ready, nullptr), CL_SUCCESS);
    EXPECT_EQ(release_(queue_, 1, &image, 1, &ready, nullptr), CL_SUCCESS);
    clReleaseEvent(ready);
    clReleaseMemObject(image);
}

TEST_F(D3D11Sharing, SwitchedOffTheSharingFunctionsAreNotServed) {
    const char* names[] = {"clGetDeviceIDsFromD3D11KHR", "clCreateFromD3D11Texture2DKHR",
                           "clEnqueueAcquireD3D11ObjectsKHR", "clEnqueueReleaseD3D11ObjectsKHR"};
    // The switch is not tied to this fixture's context, so it must be turned on again below or the
    // setup of later tests would fail. The checks between are EXPECT and not ASSERT, so a failure
    // cannot skip that step.
    compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, false);
    for (const char* name : names) EXPECT_EQ(Extension<void*>(name), nullptr) << name;
    // Only the four Direct3D 11 functions go: the plane function and Direct3D 9 sharing are still
    // served.
    EXPECT_NE(Extension<void*>("clGetPlaneFromImageZRV"), nullptr);
    EXPECT_NE(Extension<void*>("clCreateFromDX9MediaSurfaceKHR"), nullptr);
    compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, true);
    for (const char* name : names) EXPECT_NE(Extension<void*>(name), nullptr) << name;
}

TEST_F(D3D11Sharing, ImagesRefuseCopiesAndMapsUntilAcquired) {
    ID3D11Texture2D* texture = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4);
    cl_mem image = Share(texture);
    cl_int status = CL_SUCCESS;
    // 4 x 4 pixels of 4 bytes, the size of the whole image.
    cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    uint8_t bytes[64] = {};
    const size_t origin[3] = {0, 0, 0}, region[3] = {4, 4, 1};
    // Runs the same five commands twice, first on the shared but unacquired image and then after
    // the acquire, so the acquire is the only difference between refusal and success.
    for (bool acquired : {false, true}) {
        SCOPED_TRACE(acquired);
        if (acquired) {
            ASSERT_EQ(Acquire(image), CL_SUCCESS);
        }
        const cl_int expected = acquired ? CL_SUCCESS : CL_INVALID_OPERATION;
        EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, bytes, 0, nullptr, nullptr), expected);
        EXPECT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, origin, region, 0, 0, bytes, 0, nullptr, nullptr), expected);
        EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, image, buffer, origin, region, 0, 0, nullptr, nullptr), expected);
        EXPECT_EQ(clEnqueueCopyBufferToImage(queue_, buffer, image, 0, origin, region, 0, nullptr, nullptr), expected);
        size_t pitch = 0;
        void* mapped = clEnqueueMapImage(queue_, image, CL_TRUE, CL_MAP_READ, origin, region, &pitch, nullptr, 0, nullptr,
                                         nullptr, &status);
        EXPECT_EQ(status, expected);
        // A refused map returns null, and then there is nothing to unmap.
        if (mapped) clEnqueueUnmapMemObject(queue_, image, mapped, 0, nullptr, nullptr);
        // The two copies and the unmap do not block, so they are finished here before the image is
        // handed back.
        clFinish(queue_);
    }
    ASSERT_EQ(Release(image), CL_SUCCESS);
    clReleaseMemObject(buffer);
    clReleaseMemObject(image);
}
