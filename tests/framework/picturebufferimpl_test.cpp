// The picture buffer: allocation in every kind of memory, geometry, plane memory and the
// attachment of OpenCL objects as planes.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "compat_d3d.h"
#include "framework/picturebufferimpl.h"
#include "framework_test_objects.h"

using namespace neb;
using neb_test::TestResources;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// Scope name the picture's traces are expected to carry. It is passed to Traced with the message
// and compared directly with a trace's scope in the unknown memory type test.
const wchar_t kScope[] = L"NEBPictureBufferImpl";

// COM has no call that just reads a count, so this adds a reference and returns what Release
// reports, which is the count before the call. The caller's own references are included.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// OpenCL can be asked for the count directly, so nothing is retained here. If the query fails the
// expectation is recorded and 0 comes back, which no live object would have.
cl_uint References(cl_mem memory) {
    cl_uint count = 0;
    EXPECT_EQ(clGetMemObjectInfo(memory, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
    return count;
}

// Fits only the queries whose answer is a size_t, such as width, height and row pitch. The image
// format is a structure and goes through FormatOf.
size_t ImageInfo(cl_mem image, cl_image_info name) {
    size_t value = 0;
    EXPECT_EQ(clGetImageInfo(image, name, sizeof(value), &value, nullptr), CL_SUCCESS);
    return value;
}

cl_image_format FormatOf(cl_mem image) {
    cl_image_format format{};
    EXPECT_EQ(clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(format), &format, nullptr), CL_SUCCESS);
    return format;
}

class PictureTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, so the reference
    // taken by Acquire is given back even when the resources are not ready.
    void SetUp() override {
        resources_ = new TestResources();
        resources_->Acquire();
        ASSERT_TRUE(resources_->Ready());
    }
    // Pairs with the Acquire in SetUp. The smart pointers local to a test body are gone by now, so
    // their pictures have let go before this reference does.
    void TearDown() override { resources_->Release(); }

    // Asks the cache for a picture through the general buffer type and converts the result. The
    // picture has no format or memory yet: its format is NEBPF_UNKNOWN and its plane count -1
    // until Alloc is called.
    NEBRefPtr<NEBPictureBuffer> MakePicture() {
        NEBRefPtr<NEBBuffer> buffer;
        EXPECT_EQ(resources_->Cache()->CreateBuffer(NEBBT_PICTURE, &buffer), NEB_OK);
        return NEBRefPtr<NEBPictureBuffer>(buffer);
    }
    // An unchecked cast: it holds only for pictures whose real class is NEBPictureBufferImpl, as
    // those from MakePicture are taken to be.
    static NEBPictureBufferImpl* Impl(NEBPictureBuffer* picture) { return static_cast<NEBPictureBufferImpl*>(picture); }
    // Reaches the NEBBuffer side by way of the implementation class, which converts to it. The
    // pointer is borrowed, so it must not outlive the picture it came from.
    static NEBBuffer* Buffer(NEBPictureBuffer* picture) { return Impl(picture); }
    // The image comes back with the one reference clCreateImage gives it, and the caller owns that
    // reference. Tests either release it or hand it to a picture, and their reference counts start
    // from this 1.
    cl_mem MakeImage(cl_channel_order order, size_t width, size_t height) {
        cl_context context = nullptr;
        EXPECT_EQ(resources_->GetOpenCL(&context), NEB_OK);
        const cl_image_format format{order, CL_UNSIGNED_INT8};
        // Zeroing matters beyond the three fields set below: without host memory OpenCL requires
        // the row pitch in the description to be 0.
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = width;
        desc.image_height = height;
        cl_int status = CL_SUCCESS;
        cl_mem image = clCreateImage(context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return image;
    }

    // Holds the reference acquired in SetUp. Tests also use it to set failure switches and to look
    // into the cache.
    TestResources* resources_ = nullptr;
};

}  // namespace

// Odd sizes show the rounding: 1919 x 1081 gets pitches 1920 and 1082, while width and height stay
// as asked. Luma takes 1920 * 1082 = 2,077,440 bytes and chroma 1920 * 541 = 1,038,720, together
// 3,116,160.
TEST_F(PictureTest, HostNV12TakesThePitchesOfTheFormat) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_HOST, NEBPF_NV12, 1919, 1081, 0, 0), NEB_OK);
    EXPECT_EQ(picture->GetHPitch(), 1920);
    EXPECT_EQ(picture->GetVPitch(), 1082);
    EXPECT_EQ(picture->GetWidth(), 1919);
    EXPECT_EQ(picture->GetHeight(), 1081);
    EXPECT_EQ(Buffer(picture)->GetSize(), 3116160u);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_HOST);
    // Chroma starts right after the luma plane, so its offset is the horizontal pitch times the
    // vertical pitch, not times the picture's height of 1081.
    EXPECT_EQ(picture->GetPlaneOffset(1), 2077440);
    EXPECT_EQ(picture->GetPlaneCount(), 2);
    // Plane sizes follow the rounded geometry: the luma plane reports 1920 although the picture is
    // 1919 wide, and chroma has half of 1082 rows.
    EXPECT_EQ(picture->GetPlaneWidth(0), 1920);
    EXPECT_EQ(picture->GetPlaneHeight(1), 541);
    EXPECT_EQ(picture->GetPlaneVPitch(1), 541);
    EXPECT_EQ(picture->GetPlaneHPitch(1), 1920);
    EXPECT_EQ(picture->GetPlaneSize(1), 1920 * 541);
    // U and V are interleaved, so a chroma pixel is two bytes and 960 of them fill the same
    // 1920-byte pitch as luma.
    EXPECT_EQ(picture->GetPlanePixelSize(1), 2);
    void* base = nullptr;
    void* chroma = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(0, &base), NEB_OK);
    ASSERT_EQ(picture->GetPlaneMemory(1, &chroma), NEB_OK);
    // The two plane pointers lie in one allocation, exactly the reported plane offset apart.
    EXPECT_EQ(static_cast<uint8_t*>(chroma) - static_cast<uint8_t*>(base), 2077440);
}

TEST_F(PictureTest, ALargerPitchIsKeptAndASmallerOneRaised) {
    // A 1,920-wide BGRA row needs 7,680 bytes: any smaller pitch, 4,096 included, is raised.
    const struct {
        // Asked is the horizontal pitch given to Alloc and kept is what GetHPitch answers. A 0
        // asks for the pitch of the format itself.
        int32_t asked, kept;
    } rows[] = {{8192, 8192}, {4096, 7680}, {100, 7680}, {0, 7680}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
        ASSERT_EQ(picture->Alloc(NEBMT_HOST, NEBPF_BGRA, 1920, 4, row.asked, 0), NEB_OK);
        EXPECT_EQ(picture->GetHPitch(), row.kept);
        // The size follows the kept pitch, not the asked one: 4 rows of 8192 make 32,768 bytes,
        // and 4 rows of 7680 make 30,720.
        EXPECT_EQ(Buffer(picture)->GetSize(), static_cast<uint32_t>(row.kept * 4));
    }
}

TEST_F(PictureTest, WithoutMemoryOnlyFormatAndGeometryAreRecorded) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, NEBPF_NV12, 64, 64, 0, 0), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_UNKNOWN);
    // The size is worked out although no bytes exist: 64 * 64 for luma and 64 * 32 for chroma,
    // 4096 + 2048 = 6144.
    EXPECT_EQ(Buffer(picture)->GetSize(), 6144u);
    EXPECT_EQ(picture->GetFormat(), NEBPF_NV12);
    EXPECT_EQ(picture->GetHPitch(), 64);
    void* memory = nullptr;
    // The plane index is valid, so the refusal comes from the memory kind. A picture without a
    // format answers NEB_INVALID_PARAM instead.
    EXPECT_EQ(picture->GetPlaneMemory(0, &memory), NEB_NOT_IMPLEMENTED);

    // The planes can then be supplied as images.
    cl_mem luma = MakeImage(CL_R, 64, 64), chroma = MakeImage(CL_RG, 32, 32);
    ASSERT_EQ(picture->AttachPlaneMemory(0, luma), NEB_OK);
    ASSERT_EQ(picture->AttachPlaneMemory(1, chroma), NEB_OK);
    // Attaching planes is what turns a picture without memory into one of OpenCL images.
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
    // One reference is the test's from MakeImage and one is the picture's, so AttachPlaneMemory
    // retains the image and does not take over the caller's reference.
    EXPECT_EQ(References(luma), 2u);
    ASSERT_EQ(picture->GetPlaneMemory(1, &memory), NEB_OK);
    EXPECT_EQ(memory, chroma);

    cl_mem out = nullptr;
    // Detaching moves the picture's reference to the caller without changing the count. The caller
    // therefore has to release the image once for this, besides the release for its own creation.
    ASSERT_EQ(picture->DetachPlaneMemory(0, &out), NEB_OK);
    EXPECT_EQ(out, luma);
    EXPECT_EQ(References(luma), 2u);  // the picture's reference went to the caller
    clReleaseMemObject(out);
    // The slot is now empty, and detaching it again is a success that yields null. Callers have to
    // test the handle, not just the result.
    ASSERT_EQ(picture->DetachPlaneMemory(0, &out), NEB_OK);
    EXPECT_EQ(out, nullptr);
    clReleaseMemObject(luma);
    // This gives up the test's reference only. The picture still holds chroma as plane 1 and lets
    // it go when it is destroyed.
    clReleaseMemObject(chroma);
}

// A picture with host memory receives one bad request after another. Since the plane pointer and
// geometry must survive each, Alloc has to check all its arguments before it frees what the
// picture holds.
TEST_F(PictureTest, BadRequestsAreRefusedBeforeTheMemoryGoes) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_HOST, NEBPF_BGRA, 16, 16, 0, 0), NEB_OK);
    void* before = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(0, &before), NEB_OK);
    // The largest height is odd, so rounding it up to the even number of rows NV12 needs would
    // overflow a signed 32-bit integer.
    const int32_t big = std::numeric_limits<int32_t>::max();
    // The limits are those of a signed 32-bit integer, 2,147,483,647. A BGRA row of 600,000,000
    // pixels needs 2,400,000,000 bytes, and 40,000 rows of 160,000 bytes need 6,400,000,000. Each
    // YUV444P plane of 900,000,000 bytes would fit, but the three together, 2,700,000,000, do not.
    const struct {
        const char* name;
        NEB_PICTURE_FORMAT format;
        int32_t width, height, hpitch, vpitch;
    } rows[] = {
        {"unknown format", NEBPF_UNKNOWN, 16, 16, 0, 0},
        {"no width", NEBPF_BGRA, 0, 16, 0, 0},
        {"no height", NEBPF_BGRA, 16, 0, 0, 0},
        {"negative width", NEBPF_BGRA, -16, 16, 0, 0},
        {"negative height", NEBPF_BGRA, 16, -16, 0, 0},
        {"negative pitch", NEBPF_BGRA, 16, 16, -64, 0},
        {"negative vertical pitch", NEBPF_BGRA, 16, 16, 0, -16},
        {"pitch over 32 bits", NEBPF_BGRA, 600000000, 1, 0, 0},
        {"bytes over 32 bits", NEBPF_BGRA, 40000, 40000, 0, 0},
        {"planes over 32 bits", NEBPF_YUV444P, 30000, 30000, 0, 0},
        {"largest odd NV12 height", NEBPF_NV12, 2, big, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so a message left by an earlier row cannot satisfy the check
        // for this one.
        TraceCapture trace;
        EXPECT_EQ(picture->Alloc(NEBMT_HOST, row.format, row.width, row.height, row.hpitch, row.vpitch),
                  NEB_INVALID_PARAM);
        EXPECT_TRUE(Traced(trace, kScope, L"Alloc() - Invalid Param"));
        void* after = nullptr;
        ASSERT_EQ(picture->GetPlaneMemory(0, &after), NEB_OK);
        // The same address shows that the old memory was not freed and allocated again.
        EXPECT_EQ(after, before);
        EXPECT_EQ(picture->GetFormat(), NEBPF_BGRA);
        EXPECT_EQ(picture->GetWidth(), 16);
    }
}

TEST_F(PictureTest, AMemoryTypeNoKindUsesFails) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    TraceCapture trace;
    // The value 2 is cast in because no memory kind is expected to use it. It gets past the
    // argument checks and fails at the allocation, hence NEB_NO_MEMORY and not NEB_INVALID_PARAM.
    EXPECT_EQ(picture->Alloc(static_cast<NEB_MEMORY_TYPE>(2), NEBPF_BGRA, 16, 16, 0, 0), NEB_NO_MEMORY);
    // Guards the indexing below, which reads the last two traces. Their order matters: the cause
    // is reported first and the failure of the whole allocation after it.
    ASSERT_GE(trace.traces.size(), 2u);
    EXPECT_EQ(trace.traces[trace.traces.size() - 2].message, L"Alloc() - No Memory");
    EXPECT_EQ(trace.traces.back().message, L"Alloc() - NEBBufferImpl::Alloc failed");
    EXPECT_EQ(trace.traces.back().scope, kScope);
}

TEST_F(PictureTest, OneOpenCLBufferHoldsAllPlanes) {
    NEBRefPtr<NEBPictureBuffer> nv12 = MakePicture();
    ASSERT_EQ(nv12->Alloc(NEBMT_OPENCL, NEBPF_NV12, 30, 11, 0, 0), NEB_OK);
    EXPECT_EQ(Buffer(nv12)->GetMemoryType(), NEBMT_OPENCL);
    // hp 30, vp 12: 360 + 180.
    EXPECT_EQ(Buffer(nv12)->GetSize(), 540u);
    void* memory = nullptr;
    // Both planes share one buffer, so there is no memory object for a single plane, not even for
    // plane 0. The buffer as a whole is reached through GetMemory.
    EXPECT_EQ(nv12->GetPlaneMemory(0, &memory), NEB_INVALID_PARAM);
    ASSERT_EQ(Buffer(nv12)->GetMemory(NEBMT_OPENCL, &memory), NEB_OK);
    size_t size = 0;
    ASSERT_EQ(clGetMemObjectInfo(static_cast<cl_mem>(memory), CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
    // OpenCL's own answer agrees with GetSize, so the buffer is created with exactly the computed
    // bytes and no padding.
    EXPECT_EQ(size, 540u);

    NEBRefPtr<NEBPictureBuffer> bgra = MakePicture();
    ASSERT_EQ(bgra->Alloc(NEBMT_OPENCL, NEBPF_BGRA, 8, 8, 0, 0), NEB_OK);
    void* plane = nullptr;
    // With one plane the buffer and the plane are the same thing, so here GetPlaneMemory does
    // answer, with the handle GetMemory gives.
    ASSERT_EQ(bgra->GetPlaneMemory(0, &plane), NEB_OK);
    ASSERT_EQ(Buffer(bgra)->GetMemory(NEBMT_OPENCL, &memory), NEB_OK);
    EXPECT_EQ(plane, memory);
}

// Each plane is an image of its own with its own size and channel order: one channel at 100 x 50
// for luma, and two channels at 50 x 25 for the interleaved, halved chroma.
TEST_F(PictureTest, OpenCLImagesOnePerPlane) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_IMAGEOPENCL, NEBPF_NV12, 100, 50, 0, 0), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
    void* luma = nullptr;
    void* chroma = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(0, &luma), NEB_OK);
    ASSERT_EQ(picture->GetPlaneMemory(1, &chroma), NEB_OK);
    ASSERT_NE(luma, nullptr);
    ASSERT_NE(chroma, nullptr);
    EXPECT_NE(luma, chroma);
    EXPECT_EQ(FormatOf(static_cast<cl_mem>(luma)).image_channel_order, static_cast<cl_channel_order>(CL_R));
    EXPECT_EQ(FormatOf(static_cast<cl_mem>(chroma)).image_channel_order, static_cast<cl_channel_order>(CL_RG));
    EXPECT_EQ(ImageInfo(static_cast<cl_mem>(luma), CL_IMAGE_WIDTH), 100u);
    EXPECT_EQ(ImageInfo(static_cast<cl_mem>(chroma), CL_IMAGE_WIDTH), 50u);
    EXPECT_EQ(ImageInfo(static_cast<cl_mem>(chroma), CL_IMAGE_HEIGHT), 25u);
    // The pitch is the image's padded row.
    EXPECT_EQ(picture->GetHPitch(), static_cast<int32_t>(ImageInfo(static_cast<cl_mem>(luma), CL_IMAGE_ROW_PITCH)));
    // The format alone would need 100 bytes a row. The pitch reported is the padded one of the
    // created image, so code that walks the rows must read the pitch after Alloc.
    EXPECT_EQ(picture->GetHPitch(), 128);
    size_t luma_size = 0, chroma_size = 0;
    clGetMemObjectInfo(static_cast<cl_mem>(luma), CL_MEM_SIZE, sizeof(luma_size), &luma_size, nullptr);
    clGetMemObjectInfo(static_cast<cl_mem>(chroma), CL_MEM_SIZE, sizeof(chroma_size), &chroma_size, nullptr);
    // The size is the sum of what OpenCL reports for the two images, which may include padding,
    // and not the size computed from the format.
    EXPECT_EQ(Buffer(picture)->GetSize(), luma_size + chroma_size);
}

TEST_F(PictureTest, AOnePlanePictureInAnImageHoldsItAsItsMemoryWithTheImagesPitch) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    // The asked pitch of 400 is exactly 100 pixels of 4 bytes, yet the picture ends up with 448.
    // For images the pitch of the created object replaces the caller's.
    ASSERT_EQ(picture->Alloc(NEBMT_IMAGEOPENCL, NEBPF_BGRA, 100, 10, 400, 0), NEB_OK);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_IMAGEOPENCL, &memory), NEB_OK);
    void* plane = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(0, &plane), NEB_OK);
    // Unlike NV12 in images, a one-plane picture can give its image both as the plane and as the
    // memory of the buffer.
    EXPECT_EQ(plane, memory);
    EXPECT_EQ(picture->GetHPitch(), 448);
    EXPECT_EQ(picture->GetHPitch(), static_cast<int32_t>(ImageInfo(static_cast<cl_mem>(memory), CL_IMAGE_ROW_PITCH)));
    EXPECT_EQ(FormatOf(static_cast<cl_mem>(memory)).image_channel_order, static_cast<cl_channel_order>(CL_BGRA));
}

// Two neighbouring pixels share four bytes, so one RGBA texel holds the pair. Width 8 gives 4
// texels, and width 7 also gives (7 + 1) / 2 = 4, the last one half used.
TEST_F(PictureTest, AYUYV422ImageHoldsTwoPixelsPerTexel) {
    for (int32_t width : {8, 7}) {
        SCOPED_TRACE(width);
        NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
        ASSERT_EQ(picture->Alloc(NEBMT_IMAGEOPENCL, NEBPF_YUYV422, width, 4, 0, 0), NEB_OK);
        void* image = nullptr;
        ASSERT_EQ(picture->GetPlaneMemory(0, &image), NEB_OK);
        EXPECT_EQ(ImageInfo(static_cast<cl_mem>(image), CL_IMAGE_WIDTH), static_cast<size_t>((width + 1) / 2));
        EXPECT_EQ(FormatOf(static_cast<cl_mem>(image)).image_channel_order, static_cast<cl_channel_order>(CL_RGBA));
        // The plane width stays in pixels, so it differs from the image's width in texels. Code
        // that sizes work by the image must not use this value.
        EXPECT_EQ(picture->GetPlaneWidth(0), width);
    }
}

TEST_F(PictureTest, AnRGBPictureCannotLiveInOpenCLImages) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    TraceCapture trace;
    // The failure arises when the image is created, after the context was obtained. That is why
    // two traces are expected, one from the image allocator and one from Alloc.
    EXPECT_EQ(picture->Alloc(NEBMT_IMAGEOPENCL, NEBPF_RGB, 16, 16, 0, 0), NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(trace, kScope, L"AllocImageOpenCL() CreateCLImage failed"));
    EXPECT_TRUE(Traced(trace, kScope, L"Alloc() - NEBBufferImpl::Alloc failed"));
}

TEST_F(PictureTest, OpenCLAllocationsReportTheContextAndFormatsWithoutPlanes) {
    const struct {
        const char* name;
        NEB_MEMORY_TYPE type;
        NEB_PICTURE_FORMAT format;
        // Points to the switch in TestResources that makes one of its getters fail. Rows with null
        // need no switch, as their format alone makes the allocation fail.
        NEB_ERROR TestResources::*fail;
        NEB_ERROR result;
        const wchar_t* message;
    } rows[] = {
        {"buffer, no context", NEBMT_OPENCL, NEBPF_NV12, &TestResources::failGetOpenCL, NEB_OPENCL_FAILED,
         L"AllocOpenCL() - GetOpenCL failed"},
        {"buffer, no planes", NEBMT_OPENCL, NEBPF_VPK, nullptr, NEB_NOT_INITIALIZED, L"AllocOpenCL() - PlaneCount < 1"},
        {"images, no context", NEBMT_IMAGEOPENCL, NEBPF_NV12, &TestResources::failGetOpenCL, NEB_OPENCL_FAILED,
         L"AllocImageOpenCL() - GetOpenCL failed"},
        {"images, no device", NEBMT_IMAGEOPENCL, NEBPF_NV12, &TestResources::failGetOpenCLDevice, NEB_OPENCL_FAILED,
         L"AllocImageOpenCL() - GetOpenCLDevice failed"},
        {"images, no queue", NEBMT_IMAGEOPENCL, NEBPF_NV12, &TestResources::failGetOpenCLCommandQueue,
         NEB_OPENCL_FAILED, L"AllocImageOpenCL() - GetOpenCLCommandQueue failed"},
        {"images, no planes", NEBMT_IMAGEOPENCL, NEBPF_PARSEDDATA, nullptr, NEB_NOT_INITIALIZED,
         L"AllocImageOpenCL() - Plane < 1"},
        {"images, no layout", NEBMT_IMAGEOPENCL, NEBPF_UYVY422, nullptr, NEB_NOT_SUPPORTED_ON_PLATFORM,
         L"Alloc() - NEBBufferImpl::Alloc failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before Alloc runs, because the getters are consulted during the allocation.
        if (row.fail) resources_->*row.fail = NEB_OPENCL_FAILED;
        NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
        TraceCapture trace;
        EXPECT_EQ(picture->Alloc(row.type, row.format, 16, 16, 0, 0), row.result);
        EXPECT_TRUE(Traced(trace, kScope, row.message));
        // The kind is recorded whatever the allocator answered; Free copes with the state.
        EXPECT_EQ(Buffer(picture)->GetMemoryType(), row.type);
        // Alloc failed but the memory type is already set, so Free meets a picture that claims a
        // kind of memory it does not hold and still has to succeed.
        EXPECT_EQ(Buffer(picture)->Free(), NEB_OK);
        // The resources are shared by all rows, so the switch goes back before the next row, which
        // expects a different failure.
        if (row.fail) resources_->*row.fail = NEB_OK;
    }
}

TEST_F(PictureTest, Direct3D9Surfaces) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_SURFACEDX9, NEBPF_NV12, 64, 32, 0, 0), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_SURFACEDX9);
    // Luma is 2048 bytes and chroma 1024, so 3072 are counted for the one surface.
    EXPECT_EQ(Buffer(picture)->GetSize(), 64u * 32 + 64 * 16);
    void* memory = nullptr;
    // The surface holds the whole NV12 picture, so asking for plane 1 hands out the surface, whose
    // description below shows the full 64 x 32.
    ASSERT_EQ(picture->GetPlaneMemory(1, &memory), NEB_OK);
    IDirect3DSurface9* surface = static_cast<IDirect3DSurface9*>(memory);
    ASSERT_NE(surface, nullptr);
    // The caller got a reference of its own besides the picture's.
    EXPECT_EQ(References(surface), 2u);
    uint32_t handle = 0;
    // The size is read and written by GetPrivateData: it goes in as the room available and comes
    // back as the bytes stored, here the 4 of a 32-bit handle.
    DWORD size = sizeof(handle);
    EXPECT_EQ(surface->GetPrivateData(NEB_DX9_SHARED_HANDLE_GUID, &handle, &size), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_NE(handle, 0u);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(surface->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Format, static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2')));
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    // A third reference, beside the picture's and the one from GetPlaneMemory. Free takes the
    // count from 3 to 2, so the next Release answers 1 and the last one ends the surface.
    surface->AddRef();
    // Free gives the picture's reference back.
    ASSERT_EQ(Buffer(picture)->Free(), NEB_OK);
    EXPECT_EQ(surface->Release(), 1u);
    surface->Release();
}

TEST_F(PictureTest, Direct3D9Failures) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    TraceCapture trace;
    // An error from the device getter is passed on unchanged, while a failed surface creation
    // further down is reported as NEB_DIRECTX_FAILED.
    resources_->failGetDX9 = NEB_NOT_INITIALIZED;
    EXPECT_EQ(picture->Alloc(NEBMT_SURFACEDX9, NEBPF_BGRA, 16, 16, 0, 0), NEB_NOT_INITIALIZED);
    EXPECT_TRUE(Traced(trace, kScope, L"AllocDX9()- GetDX9 Failed"));
    resources_->failGetDX9 = NEB_OK;
    compat_d3d_fail(COMPAT_D3D9_CREATE_OFFSCREEN_SURFACE, E_OUTOFMEMORY);
    EXPECT_EQ(picture->Alloc(NEBMT_SURFACEDX9, NEBPF_BGRA, 16, 16, 0, 0), NEB_DIRECTX_FAILED);
    // The injected failure is set outside the fixture's resources, so it is cleared here and not
    // left for later tests.
    compat_d3d_clear_failures();
    // Two failed allocations in a row leave the picture in a state Free accepts.
    EXPECT_EQ(Buffer(picture)->Free(), NEB_OK);
}

TEST_F(PictureTest, Direct3D11Textures) {
    // NV12 and S8 textures are bound for unordered access, BGRA as a render target, and all three
    // as shader resources. The sizes are 2048 + 1024 for NV12, 256 * 32 = 8192 for BGRA and 64 *
    // 32 = 2048 for S8.
    const struct {
        NEB_PICTURE_FORMAT format;
        DXGI_FORMAT texture;
        UINT bind;
        uint32_t size;  // 64 x 32, pitch 64 x pixel size
    } rows[] = {
        {NEBPF_NV12, DXGI_FORMAT_NV12, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 64 * 32 + 64 * 16},
        {NEBPF_BGRA, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 256 * 32},
        {NEBPF_S8, DXGI_FORMAT_R8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 64 * 32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
        ASSERT_EQ(picture->Alloc(NEBMT_SURFACEDX11, row.format, 64, 32, 0, 0), NEB_OK);
        EXPECT_EQ(Buffer(picture)->GetSize(), row.size);
        void* memory = nullptr;
        ASSERT_EQ(picture->GetPlaneMemory(0, &memory), NEB_OK);
        ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(memory);
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, row.texture);
        EXPECT_EQ(desc.BindFlags, row.bind);
        // An exact comparison, so the texture is shared and carries no other flag.
        EXPECT_EQ(desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED));
        EXPECT_EQ(desc.Width, 64u);
        EXPECT_EQ(desc.Height, 32u);
        EXPECT_EQ(desc.ArraySize, 1u);
        // GetPlaneMemory adds a reference for its caller here as it does for Direct3D 9 surfaces.
        // Whoever asks for the plane must release it.
        EXPECT_EQ(References(texture), 2u);
        ASSERT_EQ(Buffer(picture)->Free(), NEB_OK);
        // Free dropped the picture's reference, so this is the last one and the count reaches 0.
        // The texture must not be used after it.
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(PictureTest, Direct3D11Failures) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    {
        // Like the platform, the stand-in makes NV12 textures only at even sizes.
        TraceCapture trace;
        // Width 63 is accepted as an argument, unlike a zero or negative one, and fails only when
        // the texture is made. Host memory takes odd NV12 sizes by rounding the pitch.
        EXPECT_EQ(picture->Alloc(NEBMT_SURFACEDX11, NEBPF_NV12, 63, 32, 0, 0), NEB_DIRECTX_FAILED);
        EXPECT_TRUE(Traced(trace, kScope, L"NEBPictureBufferImpl::AllocDX11 failed"));
    }
    {
        TraceCapture trace;
        // The getter succeeds here but hands out no device, which Alloc has to notice by itself
        // and reports as NEB_FAIL.
        resources_->nullDX11 = true;
        EXPECT_EQ(picture->Alloc(NEBMT_SURFACEDX11, NEBPF_NV12, 64, 32, 0, 0), NEB_FAIL);
        EXPECT_TRUE(Traced(trace, kScope, L"AllocDX11() - Device==NULL (NEB_FAIL)"));
        resources_->nullDX11 = false;
    }
    {
        TraceCapture trace;
        // Here the getter itself fails, and its error comes back from Alloc as it was.
        resources_->failGetDX11 = NEB_NOT_INITIALIZED;
        EXPECT_EQ(picture->Alloc(NEBMT_SURFACEDX11, NEBPF_NV12, 64, 32, 0, 0), NEB_NOT_INITIALIZED);
        EXPECT_TRUE(Traced(trace, kScope, L"AllocDX11()- GetDX11 Failed"));
        resources_->failGetDX11 = NEB_OK;
    }
}

// Free drops the memory and resets its kind, but the format, sizes, pitches and frame type stay.
// The description left behind is what lets planes be attached afterwards without another Alloc.
TEST_F(PictureTest, FreeKeepsFormatAndGeometry) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_IMAGEOPENCL, NEBPF_NV12, 64, 48, 0, 0), NEB_OK);
    picture->SetFrameType(3);
    ASSERT_EQ(Buffer(picture)->Free(), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(picture->GetFormat(), NEBPF_NV12);
    EXPECT_EQ(picture->GetWidth(), 64);
    EXPECT_EQ(picture->GetHeight(), 48);
    EXPECT_EQ(picture->GetHPitch(), 64);
    EXPECT_EQ(picture->GetVPitch(), 48);
    EXPECT_EQ(picture->GetFrameType(), 3);
    // A freed NV12 picture takes new planes.
    cl_mem luma = MakeImage(CL_R, 64, 48);
    // One plane is enough to change the memory type, while the chroma plane is still to be
    // supplied.
    ASSERT_EQ(picture->AttachPlaneMemory(0, luma), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
    clReleaseMemObject(luma);
}

// Three pictures separate the reasons for a refusal: one has a single plane, one has two planes
// but in host memory, and one is fit for attaching and is given bad arguments.
TEST_F(PictureTest, PlanesAttachOnlyToMultiPlanePicturesInOpenCLMemory) {
    cl_mem image = MakeImage(CL_R, 8, 8);
    NEBRefPtr<NEBPictureBuffer> bgra = MakePicture();
    ASSERT_EQ(bgra->Alloc(NEBMT_UNKNOWN, NEBPF_BGRA, 8, 8, 0, 0), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> host = MakePicture();
    ASSERT_EQ(host->Alloc(NEBMT_HOST, NEBPF_NV12, 8, 8, 0, 0), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> nv12 = MakePicture();
    ASSERT_EQ(nv12->Alloc(NEBMT_UNKNOWN, NEBPF_NV12, 8, 8, 0, 0), NEB_OK);
    cl_mem out = nullptr;
    const struct {
        const char* name;
        // The calls capture the pictures, the image and the out handle by reference and run in the
        // loop below, so all of these are declared before the table.
        std::function<NEB_ERROR()> call;
        NEB_ERROR result;
        const wchar_t* message;
    } rows[] = {
        {"attach to a one-plane picture", [&] { return bgra->AttachPlaneMemory(0, image); }, NEB_WRONG_STATE,
         L"AttachPlaneMemory() - Wrong State"},
        {"attach to host memory", [&] { return host->AttachPlaneMemory(1, image); }, NEB_WRONG_STATE,
         L"AttachPlaneMemory() - Wrong State"},
        {"attach past the planes", [&] { return nv12->AttachPlaneMemory(2, image); }, NEB_INVALID_PARAM,
         L"AttachPlaneMemory() - Invalid Param"},
        {"attach before the planes", [&] { return nv12->AttachPlaneMemory(-1, image); }, NEB_INVALID_PARAM,
         L"AttachPlaneMemory() - Invalid Param"},
        {"detach from a one-plane picture", [&] { return bgra->DetachPlaneMemory(0, &out); }, NEB_WRONG_STATE,
         L"DetachPlaneMemory() - Wrong State"},
        {"detach from host memory", [&] { return host->DetachPlaneMemory(0, &out); }, NEB_WRONG_STATE,
         L"DetachPlaneMemory() - Wrong State"},
        {"detach past the planes", [&] { return nv12->DetachPlaneMemory(2, &out); }, NEB_INVALID_PARAM,
         L"DetachPlaneMemory() - Invalid Param"},
        {"detach without an out pointer", [&] { return nv12->DetachPlaneMemory(0, nullptr); }, NEB_INVALID_PARAM,
         L"DetachPlaneMemory() - Invalid Param"},
        {"buffer into host memory", [&] { return host->AttachBufferMemory(image); }, NEB_WRONG_STATE,
         L"DetachPlaneMemory() - Wrong State"},
        {"no buffer", [&] { return nv12->AttachBufferMemory(nullptr); }, NEB_INVALID_PARAM,
         L"AttachBufferMemory() - Invalid Param"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TraceCapture trace;
        EXPECT_EQ(row.call(), row.result);
        EXPECT_TRUE(Traced(trace, kScope, row.message));
    }
    // A refused attach must not keep a reference, so the image is back to the test's own one after
    // all rows.
    EXPECT_EQ(References(image), 1u);
    // Nor may a refused call change the memory type, which a successful attach would do.
    EXPECT_EQ(Buffer(bgra)->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(Buffer(nv12)->GetMemoryType(), NEBMT_UNKNOWN);
    clReleaseMemObject(image);
}

TEST_F(PictureTest, DetachingAPlanePastAShortListGivesAnEmptyImage) {
    // Images that came in through the buffer's Attach leave the plane list empty.
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, NEBPF_NV12, 8, 8, 0, 0), NEB_OK);
    cl_mem image = MakeImage(CL_R, 8, 8);
    // This attaches memory to the buffer as a whole, 64 + 32 = 96 bytes for an 8 x 8 NV12 picture.
    // The memory type becomes images while no plane has been listed.
    ASSERT_EQ(Buffer(picture)->Attach(NEBMT_IMAGEOPENCL, 96, image), NEB_OK);
    // Starts as something other than null, so the check below proves that the call wrote null and
    // did not merely leave the handle alone.
    cl_mem out = reinterpret_cast<cl_mem>(1);
    EXPECT_EQ(picture->DetachPlaneMemory(1, &out), NEB_OK);
    EXPECT_EQ(out, nullptr);
    void* plane = reinterpret_cast<void*>(1);
    // Reading such a plane behaves like detaching it: success with a null result. NEB_OK does not
    // by itself mean there is an image.
    EXPECT_EQ(picture->GetPlaneMemory(1, &plane), NEB_OK);
    EXPECT_EQ(plane, nullptr);
    clReleaseMemObject(image);
}

TEST_F(PictureTest, AttachBufferMemoryGivesAFreedPictureOneOpenCLBuffer) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, NEBPF_NV12, 8, 8, 0, 0), NEB_OK);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    // The size is that of an 8 x 8 NV12 picture, 64 bytes of luma and 32 of chroma.
    cl_mem first = clCreateBuffer(context, CL_MEM_READ_WRITE, 96, nullptr, nullptr);
    cl_mem second = clCreateBuffer(context, CL_MEM_READ_WRITE, 96, nullptr, nullptr);
    ASSERT_EQ(picture->AttachBufferMemory(first), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_OPENCL);
    // The picture retains the buffer for itself, and the test's own reference still has to be
    // released at the end.
    EXPECT_EQ(References(first), 2u);
    // The picture already holds a buffer, and a second one is accepted in its place. The first
    // falls back to the test's reference, so replacing does not leak it.
    ASSERT_EQ(picture->AttachBufferMemory(second), NEB_OK);
    EXPECT_EQ(References(first), 1u);
    EXPECT_EQ(References(second), 2u);
    EXPECT_EQ(Buffer(picture)->GetSize(), 96u);
    // Free gives back the picture's reference, so the count of the second buffer falls from 2 to
    // 1.
    Buffer(picture)->Free();
    EXPECT_EQ(References(second), 1u);
    clReleaseMemObject(first);
    clReleaseMemObject(second);
}

// Contrast with AttachPlaneMemory, which adds a reference. Here the list's references pass to the
// picture, so the count stays 1 and the test releases none of the images.
TEST_F(PictureTest, AttachPlanesHandsTheListsReferencesToThePicture) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, NEBPF_YUV420P, 8, 8, 0, 0), NEB_OK);
    neb_vector<cl_mem> planes = {MakeImage(CL_R, 8, 8), MakeImage(CL_R, 4, 4), MakeImage(CL_R, 4, 4)};
    ASSERT_EQ(NEBPictureBufferImpl::AttachPlanes(picture, planes), NEB_OK);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(References(planes[i]), 1u);
        void* plane = nullptr;
        ASSERT_EQ(picture->GetPlaneMemory(i, &plane), NEB_OK);
        // The handles in the list remain valid because the picture keeps the images alive, but
        // after the call they are borrowed.
        EXPECT_EQ(plane, planes[i]);
    }
    NEBRefPtr<NEBPictureBuffer> bgra = MakePicture();
    ASSERT_EQ(bgra->Alloc(NEBMT_UNKNOWN, NEBPF_BGRA, 8, 8, 0, 0), NEB_OK);
    TraceCapture trace;
    // A one-plane picture refuses the first plane, and the error of that attach is passed on to
    // the caller. The first picture still holds the images, so the handles are live.
    EXPECT_EQ(NEBPictureBufferImpl::AttachPlanes(bgra, planes), NEB_WRONG_STATE);
    EXPECT_TRUE(Traced(trace, kScope, L"AttachPlanes() - AttachPlaneMemory failed"));
}

TEST_F(PictureTest, GetPlaneMemoryChecksThePlane) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_HOST, NEBPF_NV12, 8, 8, 0, 0), NEB_OK);
    void* memory = nullptr;
    // NV12 has planes 0 and 1. The values cover one below the range, the first past it and one
    // further out.
    for (int32_t plane : {-1, 2, 5}) {
        SCOPED_TRACE(plane);
        TraceCapture trace;
        EXPECT_EQ(picture->GetPlaneMemory(plane, &memory), NEB_INVALID_PARAM);
        EXPECT_TRUE(Traced(trace, kScope, L"GetPlanememory() - Invalid Param"));
    }
    TraceCapture trace;
    EXPECT_EQ(picture->GetPlaneMemory(0, nullptr), NEB_INVALID_PARAM);
    // The message for a missing pointer differs from the one for a bad plane in the case of one
    // letter, and the texts here must follow the code exactly.
    EXPECT_TRUE(Traced(trace, kScope, L"GetPlaneMemory() - Invalid Param"));
    NEBRefPtr<NEBPictureBuffer> unknown = MakePicture();
    // Without a format the plane count is -1, so even plane 0 is out of range.
    EXPECT_EQ(unknown->GetPlaneMemory(0, &memory), NEB_INVALID_PARAM);
}

TEST_F(PictureTest, Components) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, NEBPF_BGRA, 8, 8, 0, 0), NEB_OK);
    EXPECT_EQ(picture->GetComponentCount(), 4);
    NEB_COMPONENT components[4] = {};
    // The count goes in as the room in the array and comes out as the number of components. With
    // room for 3 of 4 the call fails and leaves it at 3, so the caller has to learn the needed
    // size from GetComponentCount.
    uint32_t count = 3;
    {
        TraceCapture trace;
        EXPECT_EQ(picture->GetComponents(&count, components), NEB_NO_MEMORY);
        EXPECT_TRUE(Traced(trace, kScope, L"GetComponents: Passed memory buffer is insufficient"));
        EXPECT_EQ(count, 3u);
    }
    count = 4;
    ASSERT_EQ(picture->GetComponents(&count, components), NEB_OK);
    EXPECT_EQ(count, 4u);
    const NEB_COMPONENT bgra[4] = {NEBCOMP_B, NEBCOMP_G, NEBCOMP_R, NEBCOMP_A};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(components[i], bgra[i]);
    EXPECT_EQ(picture->GetComponents(nullptr, components), NEB_INVALID_PARAM);
    EXPECT_EQ(picture->GetComponents(&count, nullptr), NEB_INVALID_PARAM);

    int32_t plane = -1, position = -1, size = -1;
    // Alpha is the last of B, G, R, A, so it sits in plane 0 at position 3 and takes one byte.
    ASSERT_EQ(picture->GetComponentLocation(NEBCOMP_A, &plane, &position, &size), NEB_OK);
    EXPECT_EQ(plane, 0);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(size, 1);
    // Each of the three results is optional, so a caller can use this just to learn whether the
    // component exists.
    EXPECT_EQ(picture->GetComponentLocation(NEBCOMP_R, nullptr, nullptr, nullptr), NEB_OK);

    NEBRefPtr<NEBPictureBuffer> uyvy = MakePicture();
    ASSERT_EQ(uyvy->Alloc(NEBMT_UNKNOWN, NEBPF_UYVY422, 8, 8, 0, 0), NEB_OK);
    TraceCapture trace;
    // The earlier lookup left 0 here. Back at -1, the value shows that a failed lookup writes
    // nothing.
    plane = -1;
    // UYVY422 lists no components, so the lookup finds nothing. That counts as an answer rather
    // than a fault, and no trace is written.
    EXPECT_EQ(uyvy->GetComponentLocation(NEBCOMP_Y, &plane, &position, &size), NEB_FILE_PARSE_FAILED);
    EXPECT_EQ(plane, -1);
    EXPECT_TRUE(trace.traces.empty());
    EXPECT_EQ(uyvy->GetComponentCount(), 0);
}

TEST_F(PictureTest, SubsamplingByComponent) {
    // Width and height are the pixels that share one sample: 2 x 2 for chroma in the 4:2:0
    // formats, 2 x 1 in the 4:2:2 ones, and 1 x 1 where nothing is shared. Chroma asked of BGRA
    // succeeds without writing, while R asked of NV12 gives 1 x 1.
    const struct {
        NEB_PICTURE_FORMAT format;
        NEB_COMPONENT component;
        int32_t width, height;  // -7: left as they were
    } rows[] = {
        {NEBPF_NV12, NEBCOMP_U, 2, 2},      {NEBPF_YUV420P, NEBCOMP_V, 2, 2},   {NEBPF_YV12, NEBCOMP_U, 2, 2},
        {NEBPF_YUV444P, NEBCOMP_V, 1, 1},   {NEBPF_YUV444P16LE, NEBCOMP_U, 1, 1}, {NEBPF_YUYV422, NEBCOMP_U, 2, 1},
        {NEBPF_UYVY422, NEBCOMP_V, 2, 1},   {NEBPF_BGRA, NEBCOMP_U, -7, -7},    {NEBPF_NV12, NEBCOMP_R, 1, 1},
        {NEBPF_NV12, NEBCOMP_Y, 1, 1},      {NEBPF_S8, NEBCOMP_S, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.format << " component " << row.component);
        NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
        ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, row.format, 8, 8, 0, 0), NEB_OK);
        // The value -7 is no possible region, so it shows whether the call wrote its results. A
        // caller must set its own defaults, since NEB_OK can leave both untouched.
        int32_t width = -7, height = -7;
        ASSERT_EQ(picture->GetComponentSubsamplingRegion(row.component, &width, &height), NEB_OK);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
    }
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, NEBPF_NV12, 8, 8, 0, 0), NEB_OK);
    int32_t width = 0, height = 0;
    // Values outside the accepted components are refused by range, unlike a known component that
    // the format lacks, which succeeds above.
    for (int32_t component : {8, -1}) {
        SCOPED_TRACE(component);
        TraceCapture trace;
        EXPECT_EQ(picture->GetComponentSubsamplingRegion(static_cast<NEB_COMPONENT>(component), &width, &height),
                  NEB_INVALID_PARAM);
        EXPECT_TRUE(Traced(trace, kScope, L"GetComponentSubsamplingRegion() - eComp invalid"));
    }
    TraceCapture trace;
    // Both results are required here, and either one missing is refused. In GetComponentLocation
    // they may be null.
    EXPECT_EQ(picture->GetComponentSubsamplingRegion(NEBCOMP_U, nullptr, &height), NEB_INVALID_PARAM);
    EXPECT_EQ(picture->GetComponentSubsamplingRegion(NEBCOMP_U, &width, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"GetComponentSubsamplingRegion() - Invalid Param pWidth or pHeight"));
}

TEST_F(PictureTest, SubsamplingByPlane) {
    const struct {
        NEB_PICTURE_FORMAT format;
        int32_t plane;
        NEB_ERROR result;
        int32_t width, height;  // -7: left as they were
    } rows[] = {
        {NEBPF_BGRA, 0, NEB_OK, 1, 1},          {NEBPF_RGB, 1, NEB_INVALID_PARAM, -7, -7},
        {NEBPF_NV12, 0, NEB_OK, 1, 1},          {NEBPF_NV12, 1, NEB_OK, 2, 2},
        {NEBPF_NV12, 2, NEB_INVALID_PARAM, -7, -7}, {NEBPF_YUV420P, 2, NEB_OK, 2, 2},
        {NEBPF_YV12, 0, NEB_OK, 1, 1},          {NEBPF_YUV444P, 2, NEB_OK, 1, 1},
        {NEBPF_YUYV422, 2, NEB_OK, 2, 1},       {NEBPF_YUYV422, 3, NEB_INVALID_PARAM, -7, -7},
        {NEBPF_S8, 0, NEB_OK, -7, -7},          {NEBPF_S16, 5, NEB_OK, -7, -7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.format << " plane " << row.plane);
        NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
        ASSERT_EQ(picture->Alloc(NEBMT_UNKNOWN, row.format, 8, 8, 0, 0), NEB_OK);
        int32_t width = -7, height = -7;
        TraceCapture trace;
        // The integer argument selects the overload that takes a plane, and the call goes through
        // the implementation class. Passing a NEB_COMPONENT would ask about a component instead.
        EXPECT_EQ(Impl(picture)->GetComponentSubsamplingRegion(row.plane, &width, &height), row.result);
        if (row.result != NEB_OK) {
            EXPECT_TRUE(Traced(trace, kScope, L"GetComponentSubsamplingRegion() - plane invalid"));
        }
        // Checked for failures too: a refused plane leaves both values at -7.
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
    }
}

TEST_F(PictureTest, FacesTypeAndFrameType) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    // One object answers as picture, buffer, clonable and property storage. Each conversion yields
    // a pointer that is empty when the face is not there.
    NEBRefPtr<NEBBuffer> buffer(picture);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetBufferType(), NEBBT_PICTURE);
    EXPECT_TRUE(NEBRefPtr<NEBClonable>(picture));
    EXPECT_TRUE(NEBRefPtr<NEBPropertyStorage>(picture));
    EXPECT_EQ(picture->GetFrameType(), NEBFT_FRAME_PROGRESSIVE);
    // The frame type is stored as a plain number without a range check, so a value outside the
    // named types comes back unchanged.
    picture->SetFrameType(0x70000000);
    EXPECT_EQ(picture->GetFrameType(), 0x70000000);
    EXPECT_EQ(picture->GetFormat(), NEBPF_UNKNOWN);
    // Before the first Alloc the count is -1 and not 0, so code that tests for no planes has to
    // compare with less than 1.
    EXPECT_EQ(picture->GetPlaneCount(), -1);
}

// The last Release returns a picture to the cache when it is reusable and holds memory, and
// destroys it otherwise. The rows change one condition at a time.
TEST_F(PictureTest, TheLastReleaseOfAReusablePictureWithMemoryReachesTheCache) {
    const struct {
        const char* name;
        NEB_MEMORY_TYPE type;
        bool reusable;
        bool returned;
    } rows[] = {
        {"host", NEBMT_HOST, true, true},
        {"images of several planes (no native pointer)", NEBMT_IMAGEOPENCL, true, true},
        {"not reusable", NEBMT_HOST, false, false},
        {"without memory", NEBMT_UNKNOWN, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the cache so that the number of returned pictures below belongs to this row
        // alone.
        resources_->Cache()->Clear();
        // Detach leaves the single reference with the raw pointer, so the explicit Release further
        // down is the last one and no smart pointer touches the picture afterwards.
        NEBPictureBuffer* picture = MakePicture().Detach();
        ASSERT_EQ(picture->Alloc(row.type, NEBPF_NV12, 16, 16, 0, 0), NEB_OK);
        Buffer(picture)->SetReusable(row.reusable);
        // A property to lose: a picture that goes back to the cache must not carry it to the next
        // user.
        NEBRefPtr<NEBPropertyStorage>(picture)->SetProperty<int32_t>(L"Frame", 1);
        // The counter belongs to a tracer shared by the whole process, so the test compares with a
        // starting value and not with an absolute number.
        const int64_t destroyed = NEBBufferTracer::Instance().m_iDestroyedCount;
        // The answer is 0 in both cases, so it does not tell whether the picture was destroyed or
        // went to the cache.
        EXPECT_EQ(picture->Release(), 0);
        EXPECT_EQ(resources_->Cache()->returned.size(), row.returned ? 1u : 0u);
        EXPECT_EQ(NEBBufferTracer::Instance().m_iDestroyedCount, destroyed + (row.returned ? 0 : 1));
        // Looking at the picture after its last Release is allowed only here, where the cache has
        // it. In the other rows it is already destroyed.
        if (row.returned) {
            EXPECT_EQ(NEBRefPtr<NEBPropertyStorage>(picture)->GetPropertyCount(), 0);
            // Properties are cleared on the way to the cache but the format is kept with the
            // memory.
            EXPECT_EQ(picture->GetFormat(), NEBPF_NV12);
        }
    }
}

// Null is accepted as nothing to do and reported as NEB_OK, so callers need no check of their own
// before these operations.
TEST_F(PictureTest, DirectXReferenceOperationsAcceptNull) {
    NEBRefPtr<NEBPictureBuffer> picture = MakePicture();
    NEBPictureBufferImpl* impl = Impl(picture);
    EXPECT_EQ(impl->AddRefDX9Surface(nullptr), NEB_OK);
    EXPECT_EQ(impl->ReleaseDX9Surface(nullptr), NEB_OK);
    EXPECT_EQ(impl->AddRefDX11Texture(nullptr), NEB_OK);
    EXPECT_EQ(impl->ReleaseDX11Texture(nullptr), NEB_OK);
}

// The mapping needs no resources, so this is a plain test without the fixture. Direct3D 9 names
// list channels from the highest bits down, so R8G8B8A8 corresponds to A8B8G8R8 with the same
// bytes.
TEST(PictureFormats, DXGIFormatsMapToDirect3D9Formats) {
    const D3DFORMAT nv12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
    // The sRGB variants map to the same formats as the plain ones, so that distinction is lost.
    // NV12 is recognised both by its DXGI value and by its four-character code, and a format
    // without a counterpart gives D3DFMT_UNKNOWN.
    const struct {
        DXGI_FORMAT from;
        D3DFORMAT to;
    } rows[] = {
        {DXGI_FORMAT_R16G16B16A16_FLOAT, D3DFMT_A16B16G16R16F},
        {DXGI_FORMAT_R10G10B10A2_UNORM, D3DFMT_A2B10G10R10},
        {DXGI_FORMAT_R8G8B8A8_UNORM, D3DFMT_A8B8G8R8},
        {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3DFMT_A8B8G8R8},
        {DXGI_FORMAT_B8G8R8A8_UNORM, D3DFMT_A8R8G8B8},
        {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, D3DFMT_A8R8G8B8},
        {DXGI_FORMAT_B8G8R8X8_UNORM, D3DFMT_X8R8G8B8},
        {DXGI_FORMAT_NV12, nv12},
        {static_cast<DXGI_FORMAT>(MAKEFOURCC('N', 'V', '1', '2')), nv12},
        {DXGI_FORMAT_R8_UNORM, D3DFMT_UNKNOWN},
        {DXGI_FORMAT_YUY2, D3DFMT_UNKNOWN},
        {DXGI_FORMAT_UNKNOWN, D3DFMT_UNKNOWN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.from));
        EXPECT_EQ(NEBDXGIFormatToD3DFormat(row.from), row.to);
    }
}
