// The picture buffer's copies between host memory, one OpenCL buffer and OpenCL images, and
// Copy, Duplicate and Exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compat_opencl.h"
#include "framework/picturebufferimpl.h"
#include "framework_test_objects.h"
#include "picture_pattern.h"

using namespace neb;
using neb_test::TestResources;
using neb_test::TraceCapture;
using neb_test::Traced;
using namespace picturetest;

namespace {

const wchar_t kScope[] = L"NEBPictureBufferImpl";

// The pitch is in bytes per row, and 0 leaves it to the allocation. A given pitch wider than the
// pixels leaves padding at the end of each row: 1920 BGRA pixels take 7680 bytes of an 8192 byte
// pitch.
struct Geometry {
    NEB_PICTURE_FORMAT format;
    int32_t width, height, hpitch;
};

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_ = new TestResources();
        resources_->Acquire();
        ASSERT_TRUE(resources_->Ready());
    }
    void TearDown() override { resources_->Release(); }

    NEBRefPtr<NEBPictureBuffer> Picture(NEB_MEMORY_TYPE type, const Geometry& g) {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(resources_->Cache()->AllocPictureBuffer(type, g.format, g.width, g.height, g.hpitch, 0, &picture),
                  NEB_OK);
        return picture;
    }
    // The pattern is written while the picture is in host memory. The tests then move or copy it
    // and compare what arrives.
    NEBRefPtr<NEBPictureBuffer> Filled(const Geometry& g) {
        NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, g);
        Fill(picture);
        return picture;
    }
    void ExpectImagePattern(NEBPictureBuffer* picture, const std::vector<int32_t>& bytes) {
        cl_command_queue queue = nullptr;
        ASSERT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);
        // The namespace has to be spelled out: inside the class the plain name finds this member
        // first and hides the function meant here.
        picturetest::ExpectImagePattern(queue, picture, bytes);
    }

    TestResources* resources_ = nullptr;
};

}  // namespace

TEST_F(TransferTest, RoundTripsBetweenHostOpenCLBufferAndImagesArePixelExact) {
    const Geometry geometries[] = {
        {NEBPF_NV12, 64, 16, 0},      {NEBPF_NV12, 1918, 6, 0},  {NEBPF_NV12, 1920, 6, 2048},
        {NEBPF_BGRA, 33, 7, 0},       {NEBPF_BGRA, 1920, 4, 8192}, {NEBPF_YUYV422, 64, 9, 0},
        {NEBPF_YUYV422, 30, 5, 128},
        // Three planes: the last one lands after the second, never over the first.
        {NEBPF_YUV420P, 32, 6, 0},    {NEBPF_YUV420P, 30, 6, 64},
    };
    // Each path ends in host memory, where the pattern can be compared. Together they cover host
    // to images directly and through an OpenCL buffer, and the way back by both routes.
    const std::vector<std::vector<NEB_MEMORY_TYPE>> paths = {
        {NEBMT_IMAGEOPENCL, NEBMT_HOST},
        {NEBMT_OPENCL, NEBMT_IMAGEOPENCL, NEBMT_OPENCL, NEBMT_HOST},
        {NEBMT_IMAGEOPENCL, NEBMT_OPENCL, NEBMT_IMAGEOPENCL, NEBMT_HOST},
    };
    for (const Geometry& g : geometries) {
        for (size_t path = 0; path < paths.size(); ++path) {
            SCOPED_TRACE(testing::Message() << "format " << g.format << " width " << g.width << " pitch " << g.hpitch
                                            << " path " << path);
            // A new picture for each path, because GetMemory converts the picture in place and
            // would otherwise carry the damage of one path into the next.
            NEBRefPtr<NEBPictureBuffer> picture = Filled(g);
            const std::vector<int32_t> bytes = RowBytesOf(picture);
            for (NEB_MEMORY_TYPE type : paths[path]) {
                void* memory = nullptr;
                // Each step works on the result of the one before, so a pixel lost on the way
                // stays lost until the final comparison.
                ASSERT_EQ(Buffer(picture)->GetMemory(type, &memory), NEB_OK);
                ASSERT_EQ(Buffer(picture)->GetMemoryType(), type);
                // Checking the images in the middle of a path tells a bad upload from a bad
                // download. Without it, two errors that cancel out would go unnoticed.
                if (type == NEBMT_IMAGEOPENCL) ExpectImagePattern(picture, bytes);
            }
            ExpectPattern(picture, bytes);
        }
    }
    resources_->Cache()->Clear();
}

TEST_F(TransferTest, CopyIntoPicturesOfAnotherPitchHonoursBothPitches) {
    const Geometry narrow{NEBPF_NV12, 40, 8, 0};
    NEBRefPtr<NEBPictureBuffer> source = Filled(narrow);
    // Images are the middle station: the pixels enter from rows of the default pitch and leave
    // into rows of 256 bytes, so neither copy may reuse the pitch of the other.
    NEBRefPtr<NEBPictureBuffer> images = Picture(NEBMT_IMAGEOPENCL, narrow);
    ASSERT_EQ(Impl(source)->Copy(Buffer(images)), NEB_OK);
    // Back into a host picture and an OpenCL buffer with much wider rows.
    const Geometry wide{NEBPF_NV12, 40, 8, 256};
    // Rows of 40 bytes in a 256 byte pitch put row 1 at byte 256 and row 2 at byte 512. A copy
    // that stepped by the source's narrower rows would put every row after the first in the wrong
    // place.
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, wide);
    NEBRefPtr<NEBPictureBuffer> buffer = Picture(NEBMT_OPENCL, wide);
    ASSERT_EQ(Impl(images)->Copy(Buffer(host)), NEB_OK);
    ASSERT_EQ(Impl(images)->Copy(Buffer(buffer)), NEB_OK);
    const std::vector<int32_t> bytes = RowBytesOf(source);
    ExpectPattern(host, bytes);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(buffer)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    // Moving the OpenCL buffer to host memory must keep its wide pitch rather than pack the rows.
    EXPECT_EQ(buffer->GetHPitch(), 256);
    ExpectPattern(buffer, bytes);
}

// Planes whose images differ in channel layout are copied through views of the destination; the
// plane copies are waited for together, so the views must outlive them, and none stays behind.
// The runtime may hold an object for a moment after its last release, for a finished command that
// used it (the copy's views; where tests share a process, an earlier test's images, which may go
// during the copy), so the counts are of the objects the application holds, and what it released
// must then be gone altogether.
TEST_F(TransferTest, ImageCopiesThroughViewsArePixelExactAndLeaveNoViewBehind) {
    const Geometry g{NEBPF_NV12, 40, 6, 0};
    NEBRefPtr<NEBPictureBuffer> source = Filled(g);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(source)->GetMemory(NEBMT_IMAGEOPENCL, &memory), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> target = Picture(NEBMT_IMAGEOPENCL, g);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    // The same bytes per texel, read as normalised values instead of integers.
    const cl_image_format layouts[2] = {{CL_R, CL_UNORM_INT8}, {CL_RG, CL_UNORM_INT8}};
    for (int32_t plane = 0; plane < 2; ++plane) {
        cl_mem old = nullptr;
        // Detaching hands the image's reference to the caller, which is why it is released below.
        // That release has to wait until the width and height have been read from it.
        ASSERT_EQ(target->DetachPlaneMemory(plane, &old), NEB_OK);
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        clGetImageInfo(old, CL_IMAGE_WIDTH, sizeof(desc.image_width), &desc.image_width, nullptr);
        clGetImageInfo(old, CL_IMAGE_HEIGHT, sizeof(desc.image_height), &desc.image_height, nullptr);
        clReleaseMemObject(old);
        cl_int status = CL_SUCCESS;
        cl_mem image = clCreateImage(context, CL_MEM_READ_WRITE, &layouts[plane], &desc, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        ASSERT_EQ(target->AttachPlaneMemory(plane, image), NEB_OK);
        // The picture holds its own reference after attaching, so the creator's is dropped here.
        // The image then lives exactly as long as the target keeps it.
        clReleaseMemObject(image);
    }
    // Counted after both images are replaced, so any difference after the copy comes from the copy
    // itself.
    const size_t objects = compat_opencl_held_mem_objects();
    ASSERT_EQ(Impl(source)->Copy(Buffer(target)), NEB_OK);
    EXPECT_EQ(compat_opencl_held_mem_objects(), objects);
    // Waits for objects that were released but may still be held by the runtime. Zero means that
    // nothing outlived the wait.
    EXPECT_EQ(compat_opencl_wait_released_mem_objects(kReleaseWaitMs), 0u);
    ASSERT_EQ(Buffer(target)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    // The source is held in images by now, but its row sizes still follow from its format and
    // width.
    ExpectPattern(target, RowBytesOf(source));
}

TEST_F(TransferTest, CopyTakesTimesAndFrameTypeAndChecksPlaneCounts) {
    NEBRefPtr<NEBPictureBuffer> nv12 = Picture(NEBMT_IMAGEOPENCL, {NEBPF_NV12, 16, 8, 0});
    NEBRefPtr<NEBPictureBuffer> bgra = Picture(NEBMT_IMAGEOPENCL, {NEBPF_BGRA, 16, 8, 0});
    Buffer(nv12)->SetPts(1234);
    Buffer(nv12)->SetDuration(56);
    nv12->SetFrameType(3);
    TraceCapture trace;
    // NV12 has two planes and BGRA has one, so there is no plane to pair the second with and the
    // copy is refused.
    EXPECT_EQ(Impl(nv12)->Copy(Buffer(bgra)), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Copy() - Invalid Param"));

    NEBRefPtr<NEBBuffer> empty;
    ASSERT_EQ(resources_->Cache()->CreateBuffer(NEBBT_PICTURE, &empty), NEB_OK);
    // A destination without memory is not an error and is not given any: times and frame type are
    // carried over, but no pixels. A caller that wants the pixels must allocate the destination
    // first.
    EXPECT_EQ(Impl(nv12)->Copy(empty), NEB_OK);
    EXPECT_EQ(empty->GetPts(), 1234);
    EXPECT_EQ(empty->GetDuration(), 56);
    EXPECT_EQ(NEBRefPtr<NEBPictureBuffer>(empty)->GetFrameType(), 3u);
    EXPECT_EQ(empty->GetMemoryType(), NEBMT_UNKNOWN);
}

TEST_F(TransferTest, DuplicateMakesACopyInTheAskedKind) {
    const Geometry g{NEBPF_NV12, 48, 10, 0};
    NEBRefPtr<NEBPictureBuffer> source = Filled(g);
    TraceCapture trace;
    EXPECT_EQ(Impl(source)->Duplicate(NEBMT_IMAGEOPENCL, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Duplicate() - Invalid Param"));
    NEBBuffer* copy = nullptr;
    ASSERT_EQ(Impl(source)->Duplicate(NEBMT_IMAGEOPENCL, &copy), NEB_OK);
    // Duplicate hands out a reference that the caller owns. The smart pointer takes one of its own
    // first, and only then is the raw one released; in the opposite order the copy could be gone
    // before it is wrapped.
    NEBRefPtr<NEBPictureBuffer> images(copy);
    copy->Release();
    EXPECT_EQ(Buffer(images)->GetMemoryType(), NEBMT_IMAGEOPENCL);
    ExpectImagePattern(images, RowBytesOf(source));

    // A picture without memory duplicates into a picture without memory.
    NEBRefPtr<NEBBuffer> empty;
    ASSERT_EQ(resources_->Cache()->CreateBuffer(NEBBT_PICTURE, &empty), NEB_OK);
    NEBBuffer* none = nullptr;
    EXPECT_EQ(static_cast<NEBPictureBufferImpl*>(empty.operator->())->Duplicate(NEBMT_HOST, &none), NEB_OK);
    // Even an empty source yields a real object with a reference to release, so success never
    // comes with a null pointer.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetMemoryType(), NEBMT_UNKNOWN);
    none->Release();
}

TEST_F(TransferTest, ExchangeSwapsPlanesAndGeometryButNotFormatOrFrameType) {
    NEBRefPtr<NEBPictureBuffer> a = Picture(NEBMT_IMAGEOPENCL, {NEBPF_NV12, 16, 8, 0});
    NEBRefPtr<NEBPictureBuffer> b = Picture(NEBMT_IMAGEOPENCL, {NEBPF_NV12, 32, 4, 0});
    a->SetFrameType(1);
    b->SetFrameType(2);
    // The image handles are remembered so that the test can tell a swap from a copy of the pixels.
    // Plane 0 is followed from a to b and plane 1 from b to a, which covers both directions and
    // both the first and a later plane.
    void* a0 = nullptr;
    void* b1 = nullptr;
    ASSERT_EQ(a->GetPlaneMemory(0, &a0), NEB_OK);
    ASSERT_EQ(b->GetPlaneMemory(1, &b1), NEB_OK);
    ASSERT_EQ(Impl(a)->Exchange(Buffer(b)), NEB_OK);
    void* now = nullptr;
    ASSERT_EQ(b->GetPlaneMemory(0, &now), NEB_OK);
    EXPECT_EQ(now, a0);
    ASSERT_EQ(a->GetPlaneMemory(1, &now), NEB_OK);
    EXPECT_EQ(now, b1);
    EXPECT_EQ(a->GetWidth(), 32);
    EXPECT_EQ(b->GetWidth(), 16);
    // The width has moved over from b, but the frame type set on a before the exchange is still
    // there.
    EXPECT_EQ(a->GetFrameType(), 1u);
    EXPECT_EQ(b->GetFormat(), NEBPF_NV12);
}

TEST_F(TransferTest, ExchangeWithAPlainBufferLosesNoImage) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_IMAGEOPENCL, {NEBPF_NV12, 16, 8, 0});
    NEBRefPtr<NEBBuffer> plain;
    ASSERT_EQ(resources_->Cache()->AllocBuffer(NEBMT_HOST, 64, &plain), NEB_OK);
    void* plane = nullptr;
    // A plain buffer has no place for a second plane, so the exchange has to be refused before
    // anything moves. A swap of the first plane alone would tear the picture apart.
    ASSERT_EQ(picture->GetPlaneMemory(1, &plane), NEB_OK);
    TraceCapture trace;
    EXPECT_EQ(Impl(picture)->Exchange(plain), NEB_INVALID_PARAM);
    void* still = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(1, &still), NEB_OK);
    EXPECT_EQ(still, plane);
    // The refusal leaves the other side untouched as well.
    EXPECT_EQ(plain->GetMemoryType(), NEBMT_HOST);
    // A one-plane picture has nothing in the list and exchanges.
    NEBRefPtr<NEBPictureBuffer> bgra = Picture(NEBMT_IMAGEOPENCL, {NEBPF_BGRA, 4, 4, 0});
    EXPECT_EQ(Impl(bgra)->Exchange(plain), NEB_OK);
    // Both sides change kind, which shows that the memory was swapped and not copied.
    EXPECT_EQ(plain->GetMemoryType(), NEBMT_IMAGEOPENCL);
    EXPECT_EQ(Buffer(bgra)->GetMemoryType(), NEBMT_HOST);
}

TEST_F(TransferTest, ImagesCopiedIntoAPlainBufferAreNeverTakenForASurface) {
    const Geometry g{NEBPF_NV12, 32, 8, 0};
    NEBRefPtr<NEBPictureBuffer> source = Filled(g);
    const std::vector<int32_t> bytes = RowBytesOf(source);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(source)->GetMemory(NEBMT_IMAGEOPENCL, &memory), NEB_OK);
    NEBRefPtr<NEBBuffer> plain;
    // The plain buffer has no planes of its own, so the source's total size decides how much it
    // must hold.
    ASSERT_EQ(resources_->Cache()->AllocBuffer(NEBMT_HOST, Buffer(source)->GetSize(), &plain), NEB_OK);
    ASSERT_EQ(Impl(source)->Copy(plain), NEB_OK);
    void* host = nullptr;
    ASSERT_EQ(plain->GetMemory(NEBMT_HOST, &host), NEB_OK);
    for (int32_t p = 0; p < source->GetPlaneCount(); ++p) {
        // The planes land at the source's own offsets. Comparing only the first row of each makes
        // the check independent of the pitch.
        const uint8_t* row = static_cast<uint8_t*>(host) + source->GetPlaneOffset(p);
        for (int32_t x = 0; x < bytes[p]; ++x) ASSERT_EQ(row[x], Pattern(p, 0, x)) << p;
    }
    // A Direct3D plain buffer is refused with a trace line.
    NEBRefPtr<NEBBuffer> small;
    // A 32 x 8 NV12 picture has 32 * 8 = 256 luma bytes and 128 chroma bytes, so 16 bytes can't
    // hold it and the copy is refused.
    ASSERT_EQ(resources_->Cache()->AllocBuffer(NEBMT_HOST, 16, &small), NEB_OK);
    TraceCapture trace;
    EXPECT_EQ(Impl(source)->Copy(small), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Copy() - Destination smaller than the source"));
}

TEST_F(TransferTest, SingleImageTransfersRefuseNullAndCopyOnlyTheRowsAsked) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_IMAGEOPENCL, {NEBPF_BGRA, 8, 8, 0});
    void* memory = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(0, &memory), NEB_OK);
    cl_mem image = static_cast<cl_mem>(memory);
    TraceCapture trace;
    // 8 pixels of 4 bytes in 8 rows, 256 bytes in all. The fill differs from the 0x99 used below,
    // so bytes that were read can be told from bytes never written.
    std::vector<uint8_t> host(8 * 4 * 8, 0x11);
    EXPECT_EQ(Impl(picture)->FromSystemToImageOpenCL(nullptr, image, 8, 8, 32), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"FromSystemToImageOpenCL() - Invalid Param"));
    EXPECT_EQ(Impl(picture)->FromImageOpenCLToSystem(image, nullptr, 8, 8, 32), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"FromImageOpenCLToSystem() - Invalid Param"));
    ASSERT_EQ(Impl(picture)->FromSystemToImageOpenCL(host.data(), image, 8, 8, 32), NEB_OK);
    std::vector<uint8_t> back(host.size(), 0x99);
    // Three rows asked for, of a pitch wider than the rows: the rest stays untouched.
    ASSERT_EQ(Impl(picture)->FromImageOpenCLToSystem(image, back.data(), 100, 3, 40), NEB_OK);
    for (size_t i = 0; i < back.size(); ++i) {
        const size_t row = i / 40, column = i % 40;
        // The read asks for a width of 100, but the image is 8 pixels wide, so 8 * 4 = 32 bytes
        // arrive in each 40 byte row. The last byte written is 2 * 40 + 31 = 111; the 8 bytes
        // after each row and everything past the third row keep 0x99.
        const uint8_t expected = row < 3 && column < 32 ? 0x11 : 0x99;
        ASSERT_EQ(back[i], expected) << i;
    }
}

// Odd 4:2:0 heights make the host block (which counts chroma rows of the luma height) larger than
// the planes of an OpenCL buffer; the copies between them go plane by plane.
TEST_F(TransferTest, OddPlanar420PicturesRoundTripThroughEveryMemoryKind) {
    const Geometry geometries[] = {
        {NEBPF_YUV420P, 7, 7, 0}, {NEBPF_YUV420P, 7, 8, 0}, {NEBPF_YUV420P, 1, 1, 0},
        {NEBPF_YV12, 7, 7, 0},    {NEBPF_YV12, 7, 8, 0},    {NEBPF_YV12, 1, 1, 0},
    };
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << "format " << g.format << " " << g.width << "x" << g.height);
        NEBRefPtr<NEBPictureBuffer> host = Filled(g);
        const std::vector<int32_t> bytes = RowBytesOf(host);
        // The last pixel; a 1 x 1 picture has no chroma sample to read.
        const int32_t x = g.width - 1, y = g.height - 1;
        // For a 1 x 1 picture the chroma size 1 / 2 rounds down to 0, so GetPixel is left out and
        // only the transfers are tested.
        const bool readable = g.width > 1 && g.height > 1;
        uint32_t expected[4] = {}, values[4] = {};
        NEB_COMPONENT ids[4] = {};
        uint32_t count = 4;
        if (readable) {
            ASSERT_EQ(host->GetPixel(x, y, expected, ids, &count), NEB_OK);
        }

        // Duplicate into an OpenCL buffer: the copy holds the pixels, the last one included.
        NEBBuffer* copy = nullptr;
        // Made before the host picture is moved around below, so this copy is independent of those
        // moves and can serve as the source of the last check.
        ASSERT_EQ(Impl(host)->Duplicate(NEBMT_OPENCL, &copy), NEB_OK);
        NEBRefPtr<NEBPictureBuffer> buffer(copy);
        copy->Release();
        ASSERT_EQ(Buffer(buffer)->GetMemoryType(), NEBMT_OPENCL);
        if (readable) {
            // The first read replaced the capacity with its component count, so it is set again
            // before the second.
            count = 4;
            ASSERT_EQ(buffer->GetPixel(x, y, values, ids, &count), NEB_OK);
            // The vectors must also agree in length, so this checks that three components were
            // reported.
            EXPECT_EQ(std::vector<uint32_t>(values, values + count), std::vector<uint32_t>(expected, expected + 3));
        }

        // Host -> OpenCL buffer -> images -> host in place.
        for (NEB_MEMORY_TYPE type : {NEBMT_OPENCL, NEBMT_IMAGEOPENCL, NEBMT_HOST}) {
            void* memory = nullptr;
            // Converts the picture in place. The last step brings it back to host memory, where
            // its full pattern is compared after the loop.
            ASSERT_EQ(Buffer(host)->GetMemory(type, &memory), NEB_OK) << "memory " << type;
            ASSERT_EQ(Buffer(host)->GetMemoryType(), type);
            if (type == NEBMT_IMAGEOPENCL) ExpectImagePattern(host, bytes);
        }
        ExpectPattern(host, bytes);
        // And back from the OpenCL buffer into a fresh host picture.
        NEBRefPtr<NEBPictureBuffer> back = Picture(NEBMT_HOST, g);
        // Here the destination has host memory of its own already, unlike the conversion in place
        // above, so this covers the copy between two separate pictures.
        ASSERT_EQ(Impl(buffer)->Copy(Buffer(back)), NEB_OK);
        ExpectPattern(back, bytes);
    }
    resources_->Cache()->Clear();
}

TEST_F(TransferTest, ADuplicateThatFailsHandsOutNothing) {
    const Geometry g{NEBPF_YUV420P, 8, 8, 0};
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_OPENCL, g);
    // The picture's buffer replaced by one far smaller than its planes.
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    cl_int status = CL_SUCCESS;
    // The planes of an 8 x 8 YUV420P picture need 64 + 16 + 16 = 96 bytes. A buffer of 16 makes
    // the copy fail only after Duplicate has begun its work.
    cl_mem small = clCreateBuffer(context, CL_MEM_READ_WRITE, 16, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(Impl(picture)->AttachBufferMemory(small), NEB_OK);
    clReleaseMemObject(small);
    // Starts as a value that is neither null nor a real object, so the null found afterwards must
    // have been written by Duplicate. It is never dereferenced.
    NEBBuffer* copy = reinterpret_cast<NEBBuffer*>(uintptr_t{1});
    TraceCapture trace;
    EXPECT_NE(Impl(picture)->Duplicate(NEBMT_HOST, &copy), NEB_OK);
    EXPECT_EQ(copy, nullptr);
    // The trace shows that the failure came from the copy step, not from the check of the
    // arguments.
    EXPECT_TRUE(Traced(trace, kScope, L"Duplicate() - Copy() failed"));
}
