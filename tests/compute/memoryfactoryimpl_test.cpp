// The memory factory: the compute-buffer pool, its tracer, planes and surfaces over picture
// buffers.
#include "compute/memoryfactoryimpl.h"

#include <memory>

#include "compute/computesurfaceimpl.h"
#include "framework/buffercacheimpl.h"
#include "compute_fixture.h"
#include "framework/picturebuffer.h"
#include "test_support.h"

using namespace neb;
using namespace neb::compute;
using neb_test::ComputeTest;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// Traced matches this scope together with the message text, so the same words traced by another
// component would not satisfy the checks below.
const wchar_t kScope[] = L"NEBCMemoryFactoryImplOCL";

// The tests read two shared places: the pool of the fixture's factory and a tracer that is one
// instance for the whole process. Tracer counts carry over from earlier tests, so a test compares
// differences and not absolute values.
class MemoryFactoryTest : public ComputeTest {
protected:
    // A failed creation is recorded but does not stop the test, so the result can be null after a
    // failure. The returned pointer holds the sole reference; setting it to null is how the tests
    // send a buffer to the pool.
    NEBRefPtr<NEBCBuffer> Take(uint32_t size, const void* data = nullptr) {
        NEBRefPtr<NEBCBuffer> buffer;
        EXPECT_EQ(factory_->CreateBuffer(size, data, &buffer), NEB_OK);
        return buffer;
    }
    // Counts the buffers waiting in the pool; one that has been handed out again is no longer
    // included.
    size_t Cached() { return Pool()->GetCachedCount(); }
    static NEBCBufferCacheTracer& Tracer() { return NEBCBufferCacheTracer::Instance(); }
};

TEST_F(MemoryFactoryTest, ReleasedBufferServesTheNextRequestOfItsSize) {
    const int64_t created = Tracer().m_iCreatedCount;
    const int64_t reused = Tracer().m_iReusedCount;
    NEBRefPtr<NEBCBuffer> first = Take(1000);
    // A plain pointer, kept to compare identity. It holds no reference, so the next assignment is
    // still the last release.
    NEBCBuffer* object = first;
    first = nullptr;
    EXPECT_EQ(Cached(), 1u);
    NEBRefPtr<NEBCBuffer> again = Take(1000);
    EXPECT_EQ(static_cast<NEBCBuffer*>(again), object);
    // The pooled object comes back with one reference, the caller's. A higher count would keep it
    // from returning to the pool on its next release.
    EXPECT_EQ(again->GetRefCount(), 1);
    EXPECT_EQ(Cached(), 0u);
    EXPECT_EQ(Tracer().m_iCreatedCount - created, 1);
    EXPECT_EQ(Tracer().m_iReusedCount - reused, 1);
}

TEST_F(MemoryFactoryTest, ABufferOfAnotherSizeIsNeverHandedOut) {
    NEBRefPtr<NEBCBuffer> first = Take(1000);
    NEBCBuffer* object = first;
    first = nullptr;
    // One byte more than the pooled 1000 is already a miss: sizes must match exactly, and a larger
    // request is not rounded to a pooled neighbour. The old buffer stays behind, hence the count
    // of 1.
    NEBRefPtr<NEBCBuffer> larger = Take(1001);
    EXPECT_NE(static_cast<NEBCBuffer*>(larger), object);
    EXPECT_EQ(larger->GetSize(), 1001u);
    EXPECT_EQ(Cached(), 1u);
}

TEST_F(MemoryFactoryTest, MostRecentlyReleasedGoesFirst) {
    NEBRefPtr<NEBCBuffer> a = Take(500);
    NEBRefPtr<NEBCBuffer> b = Take(500);
    NEBCBuffer* first = a;
    NEBCBuffer* second = b;
    a = nullptr;
    b = nullptr;
    // Both pooled buffers fit, so the order of release alone decides. b went in last and comes out
    // first, then a, as from a stack.
    NEBRefPtr<NEBCBuffer> next = Take(500);
    EXPECT_EQ(static_cast<NEBCBuffer*>(next), second);
    NEBRefPtr<NEBCBuffer> after = Take(500);
    EXPECT_EQ(static_cast<NEBCBuffer*>(after), first);
}

TEST_F(MemoryFactoryTest, PoolKeepsFiftyAndReleasesTheOldestMemory) {
    std::vector<NEBRefPtrAdapted<NEBCBuffer>> buffers;
    // Sizes 100 to 150 all differ, so no request can be served by another's buffer, and 51 is one
    // more than the pool keeps.
    for (uint32_t i = 0; i < 51; ++i) buffers.push_back(Take(100 + i));
    cl_mem oldest = static_cast<cl_mem>(buffers[0]->GetNative());
    cl_mem second = static_cast<cl_mem>(buffers[1]->GetNative());
    // The test takes its own reference to the memory, so the handle can still be queried after the
    // buffer that owned it is destroyed.
    clRetainMemObject(oldest);
    clRetainMemObject(second);
    EXPECT_EQ(References(oldest), 2u);
    buffers.clear();  // released in order, the first one first
    EXPECT_EQ(Cached(), 50u);
    // The evicted buffer was destroyed: only this test's own reference to its memory is left.
    EXPECT_EQ(References(oldest), 1u);
    // The second buffer is still pooled: one reference is the buffer's, the other the test's.
    // Together with the line above this shows that exactly the oldest was evicted.
    EXPECT_EQ(References(second), 2u);
    // The sizes left are 101..150.
    NEBRefPtr<NEBCBuffer> missing = Take(100);
    // The test still holds the evicted memory, so its handle cannot have been given to a new
    // object and the comparison is meaningful.
    EXPECT_NE(missing->GetNative(), oldest);
    clReleaseMemObject(oldest);
    clReleaseMemObject(second);
}

TEST_F(MemoryFactoryTest, HostDataOverwritesAReusedBuffer) {
    NEBRefPtr<NEBCBuffer> first = Take(256, Pattern(256, 1).data());
    first = nullptr;
    // The second pattern is made with another argument than the first, 200 against 1, so bytes
    // left over from the earlier use would show in the comparison.
    const std::vector<uint8_t> fresh = Pattern(256, 200);
    NEBRefPtr<NEBCBuffer> again = Take(256, fresh.data());
    std::vector<uint8_t> bytes(256);
    EXPECT_EQ(again->CopyToSystemMemory(256, 0, bytes.data(), true), NEB_OK);
    EXPECT_EQ(bytes, fresh);
}

TEST_F(MemoryFactoryTest, PropertiesAreGoneOnReuse) {
    NEBRefPtr<NEBCBuffer> first = Take(64);
    NEBRefPtr<NEBPropertyStorage> properties(first);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->SetProperty<int32_t>(L"Frame", 7), NEB_OK);
    // This pointer is a second reference to the same buffer. It has to go too, or the next line
    // would not be the last release and the buffer would not reach the pool.
    properties = nullptr;
    first = nullptr;
    NEBRefPtr<NEBCBuffer> again = Take(64);
    NEBRefPtr<NEBPropertyStorage> reused(again);
    EXPECT_EQ(reused->GetPropertyCount(), 0);
}

TEST_F(MemoryFactoryTest, ABufferAlreadyPooledIsRefused) {
    NEBRefPtr<NEBCBuffer> buffer = Take(128);
    NEBCBuffer* object = buffer;
    buffer = nullptr;
    ASSERT_EQ(Cached(), 1u);
    TraceCapture trace;
    // Calls the release hook directly for an object the pool already holds. Accepting it would put
    // the same buffer in the pool twice and later give it to two callers.
    EXPECT_EQ(factory_->OnBufferRelease(object), NEB_WRONG_STATE);
    EXPECT_TRUE(Traced(trace, kScope, L"NEBBuffer::Release was called too many times"));
    EXPECT_EQ(Cached(), 1u);
    // The one reference is the pool's own; the refused call must neither add to it nor take it
    // away.
    EXPECT_EQ(object->GetRefCount(), 1);
}

TEST_F(MemoryFactoryTest, ReleasingTwiceKeepsThePooledBufferAlive) {
    NEBRefPtr<NEBCBuffer> buffer = Take(128);
    // Detach hands over the reference without releasing it, so the two releases below are exactly
    // the ones the buffer sees and no destructor adds a third.
    NEBCBuffer* object = buffer.Detach();
    object->Release();
    TraceCapture trace;
    object->Release();  // one release too many
    EXPECT_TRUE(Traced(trace, kScope, L"NEBBuffer::Release was called too many times"));
    EXPECT_EQ(Cached(), 1u);
    // The surplus release used up the pool's reference, yet the count reads 1 again: the refusal
    // has to leave the object as the pool held it.
    EXPECT_EQ(object->GetRefCount(), 1);
    // The pool still holds a live buffer and hands it out.
    NEBRefPtr<NEBCBuffer> again = Take(128);
    EXPECT_EQ(static_cast<NEBCBuffer*>(again), object);
    const uint8_t pattern = 5;
    // A fill needs the buffer's memory and not just its object, so it shows that the surplus
    // release did not free what lies behind it.
    EXPECT_EQ(again->Fill(&pattern, 1, 0, 0), NEB_OK);
}

TEST_F(MemoryFactoryTest, BufferReleasedAfterItsFactoryDestroysItself) {
    NEBRefPtr<NEBCBuffer> buffer = Take(300);
    // The two buffers cover both fates when the factory goes: the one of 400 bytes is in the pool
    // by then, the one of 300 is still held by the test.
    NEBRefPtr<NEBCBuffer> pooled = Take(400);
    cl_mem memory = static_cast<cl_mem>(buffer->GetNative());
    cl_mem pooledMemory = static_cast<cl_mem>(pooled->GetNative());
    clRetainMemObject(memory);
    clRetainMemObject(pooledMemory);
    pooled = nullptr;
    // The test's reference to the factory goes first; otherwise the factory would outlive the
    // device's release and the pool would still be there.
    factory_ = nullptr;
    device_->Release();  // the device takes its factory and the factory's pool with it
    device_ = nullptr;
    EXPECT_EQ(References(pooledMemory), 1u);
    // The factory is gone, so there is no pool to return to. The last release must destroy the
    // buffer, which leaves the test's single reference to its memory.
    buffer = nullptr;
    EXPECT_EQ(References(memory), 1u);
    clReleaseMemObject(memory);
    clReleaseMemObject(pooledMemory);
}

TEST_F(MemoryFactoryTest, TracerReportsItsCounts) {
    // A tracer of its own, not the shared instance, so the exact numbers in the text do not depend
    // on what other tests created.
    NEBCBufferCacheTracer tracer;
    tracer.m_iCreatedCount = 3;
    tracer.m_iReusedCount = 12;
    platformtest::DebugOutputCapture output;
    tracer.Report();
    ASSERT_EQ(output.lines.size(), 1u);
    EXPECT_EQ(output.lines[0], L"\n+++ NEBCBufferCacheTracer: m_iCreatedCount=3 m_iReusedCount=12\n\n");
}

TEST_F(MemoryFactoryTest, PlaneOfAnUnknownTypeIsMadeWithoutImage) {
    NEBRefPtr<NEBCPlane> plane;
    // An unknown plane type is no error here: the call succeeds and gives a plane whose native
    // handle is null, so success alone does not prove that there is an image.
    EXPECT_EQ(factory_->CreatePlane(static_cast<NEBC_PLANE_TYPE>(9), NEBC_UNSIGNED_INT8, 64, 16, 0, 0, nullptr, &plane),
              NEB_OK);
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->GetNative(), nullptr);
}

// ---- surfaces --------------------------------------------------------------------------------

struct SurfaceRow {
    NEBC_SURFACE_FORMAT format;
    NEB_PICTURE_FORMAT picture;
    int32_t planes;
};
// NV12 keeps luma and interleaved chroma in two planes; BGRA and YUY2 are packed into one. Two
// tests walk these rows, so a new row must hold for both.
const SurfaceRow kSurfaceRows[] = {
    {NEBC_SURFACE_NV12, NEBPF_NV12, 2},
    {NEBC_SURFACE_BGRA, NEBPF_BGRA, 1},
    {NEBC_SURFACE_YUY2, NEBPF_YUYV422, 1},
};

TEST_F(MemoryFactoryTest, SurfaceLivesInAPictureBufferFromTheCache) {
    for (const SurfaceRow& row : kSurfaceRows) {
        SCOPED_TRACE(row.format);
        NEBRefPtr<NEBCSurface> surface;
        ASSERT_EQ(factory_->CreateSurface(row.format, NEBC_UNSIGNED_INT8, 320, 240, 0, 0, nullptr, &surface), NEB_OK);
        ASSERT_EQ(surface->GetPlaneCount(), row.planes);
        EXPECT_EQ(surface->GetFrameType(), 0);
        // A surface over a new picture has no timing yet, and -1 marks both values as unset; 0
        // would be a valid time.
        EXPECT_EQ(surface->GetPts(), -1);
        EXPECT_EQ(surface->GetDuration(), -1);
        NEBRefPtr<NEBInterface> held;
        ASSERT_EQ(surface->GetPictureBuffer(&held), NEB_OK);
        // The surface hands out its picture as the base interface. This second pointer asks it for
        // the picture interface and stays null if there is none, hence the assertion that follows.
        NEBRefPtr<NEBPictureBuffer> picture(held);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetFormat(), row.picture);
        EXPECT_EQ(picture->GetWidth(), 320);
        for (int32_t i = 0; i < row.planes; ++i) {
            void* image = nullptr;
            ASSERT_EQ(picture->GetPlaneMemory(i, &image), NEB_OK);
            // Equal handles show that the surface wraps the picture's own images and holds no
            // copy. For NV12 the heights compared next are 240 for plane 0 and 120 for plane 1.
            EXPECT_EQ(surface->GetPlane(i)->GetNative(), image);
            EXPECT_EQ(surface->GetPlane(i)->GetHeight(), picture->GetPlaneHeight(i));
        }
        // A YUY2 plane wrapped around the picture's image is as wide as one CreatePlane makes.
        if (row.format == NEBC_SURFACE_YUY2) {
            // YUY2 stores two pixels in one four-byte texel, so 320 pixels make an image 160
            // texels wide.
            EXPECT_EQ(surface->GetPlane(0)->GetWidth(), 160);
        }
    }
}

TEST_F(MemoryFactoryTest, SurfaceOverTheBufferCacheHandsItsPictureBackOnRelease) {
    MakeDevice(true, true);
    NEBBufferCacheTracer& pictures = NEBBufferCacheTracer::Instance();
    for (const SurfaceRow& row : kSurfaceRows) {
        SCOPED_TRACE(row.format);
        const int64_t created = pictures.m_iCreatedCount;
        const int64_t reused = pictures.m_iReusedCount;
        NEBRefPtr<NEBCSurface> surface;
        ASSERT_EQ(factory_->CreateSurface(row.format, NEBC_UNSIGNED_INT8, 256, 64, 0, 0, nullptr, &surface), NEB_OK);
        ASSERT_EQ(surface->GetPlaneCount(), row.planes);
        NEBRefPtr<NEBInterface> held;
        ASSERT_EQ(surface->GetPictureBuffer(&held), NEB_OK);
        // Kept for identity only. The counted pointer and the surface are both dropped below,
        // since either one would keep the picture from going back to the cache.
        NEBInterface* first = held;
        void* image = surface->GetPlane(0)->GetNative();
        ASSERT_NE(image, nullptr);
        held = nullptr;
        surface = nullptr;
        // The picture went back to the cache and serves the next surface of the same shape.
        ASSERT_EQ(factory_->CreateSurface(row.format, NEBC_UNSIGNED_INT8, 256, 64, 0, 0, nullptr, &surface), NEB_OK);
        ASSERT_EQ(surface->GetPictureBuffer(&held), NEB_OK);
        EXPECT_EQ(static_cast<NEBInterface*>(held), first);
        EXPECT_EQ(surface->GetPlane(0)->GetNative(), image);
        // Over the two requests of a row one picture was created and one reused; the counters are
        // read anew for each row because they keep growing.
        EXPECT_EQ(pictures.m_iCreatedCount - created, 1);
        EXPECT_EQ(pictures.m_iReusedCount - reused, 1);
    }
}

TEST_F(MemoryFactoryTest, SurfaceFormatsWithoutAPictureFormatMakeNothing) {
    // YUV420P and Y are refused here because the surface needs a picture behind it; both can still
    // be built from native images, as a later test does.
    for (NEBC_SURFACE_FORMAT format : {NEBC_SURFACE_YUV420P, NEBC_SURFACE_Y, static_cast<NEBC_SURFACE_FORMAT>(7)}) {
        SCOPED_TRACE(format);
        const int created = resources_->Cache()->created;
        // A marker address that is never dereferenced. It must still be there after the failure,
        // which shows that the output is left untouched and not set to null.
        NEBCSurface* surface = reinterpret_cast<NEBCSurface*>(0x1);
        EXPECT_EQ(factory_->CreateSurface(format, NEBC_UNSIGNED_INT8, 64, 64, 0, 0, nullptr, &surface),
                  NEB_NOT_SUPPORTED_ON_PLATFORM);
        EXPECT_EQ(surface, reinterpret_cast<NEBCSurface*>(0x1));
        // The refusal comes before a picture is asked for, so the cache has made nothing that
        // would need releasing.
        EXPECT_EQ(resources_->Cache()->created, created);
    }
}

// Hands out pictures from the test cache with a property set, or fails.
class TestProvider : public NEBInterfaceImpl<NEBPictureBufferProvider> {
public:
    // The cache is held by plain pointer and not owned, so it has to outlive the provider.
    explicit TestProvider(neb_test::TestBufferCache* cache) : m_cache(cache) {}
    NEB_ERROR GetBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                        int32_t hpitch, int32_t vpitch, NEBPictureBuffer** picture) override {
        // Noted before the failure check, so a refused request still records which memory was
        // asked for.
        asked = memType;
        if (fail != NEB_OK) return fail;
        NEBRefPtr<NEBPictureBuffer> made;
        NEB_ERROR err = m_cache->AllocPictureBuffer(memType, format, width, height, hpitch, vpitch, &made);
        if (err != NEB_OK) return err;
        NEBRefPtr<NEBPropertyStorage> properties(made);
        properties->SetProperty<int32_t>(L"Source", 42);
        *picture = made.Detach();
        return NEB_OK;
    }
    NEB_ERROR fail = NEB_OK;
    NEB_MEMORY_TYPE asked = NEBMT_UNKNOWN;

private:
    neb_test::TestBufferCache* m_cache;
};

TEST_F(MemoryFactoryTest, SurfaceFromAProviderTakesThePictureProperties) {
    NEBRefPtr<TestProvider> provider(new TestProvider(resources_->Cache()));
    NEBRefPtr<NEBCSurface> surface;
    ASSERT_EQ(factory_->CreateSurfaceEx(provider, NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, 128, 64, 0, 0, nullptr,
                                        &surface),
              NEB_OK);
    // The factory asks the provider for image memory by itself; the caller of CreateSurfaceEx does
    // not name a memory type.
    EXPECT_EQ(provider->asked, NEBMT_IMAGEOPENCL);
    NEBRefPtr<NEBPropertyStorage> properties(surface);
    ASSERT_TRUE(properties);
    int32_t source = 0;
    EXPECT_EQ(properties->GetProperty(L"Source", &source), NEB_OK);
    EXPECT_EQ(source, 42);

    // The provider's own error must reach the caller unchanged, with no surface made.
    provider->fail = NEB_NO_MEMORY;
    NEBRefPtr<NEBCSurface> none;
    EXPECT_EQ(factory_->CreateSurfaceEx(provider, NEBC_SURFACE_BGRA, NEBC_UNSIGNED_INT8, 128, 64, 0, 0, nullptr, &none),
              NEB_NO_MEMORY);
    EXPECT_FALSE(none);
}

TEST_F(MemoryFactoryTest, SurfaceGivenFewerImagesThanItsFormatHasPlanesIsRefused) {
    // Images for every plane a surface here can have; each call gets an array of exactly its
    // plane count on the heap, so a read past it would not go unnoticed.
    std::vector<cl_mem> made;
    // The same single-channel images serve every row, whatever its format, so the rows test the
    // number of images and not their texel format.
    const cl_image_format r8{CL_R, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 64;
    desc.image_height = 16;
    for (int i = 0; i < 3; ++i) {
        cl_int status = CL_SUCCESS;
        made.push_back(clCreateImage(Context(), CL_MEM_READ_WRITE, &r8, &desc, nullptr, &status));
        ASSERT_EQ(status, CL_SUCCESS);
    }
    struct Row {
        NEBC_SURFACE_FORMAT format;
        int32_t count;
        NEB_ERROR expected;
    };
    // NV12, YUV420P and Y appear with one image too few and with just enough; for YUV420P that is
    // 2 refused and 3 accepted.
    const Row rows[] = {
        {NEBC_SURFACE_NV12, 1, NEB_INVALID_PARAM},    {NEBC_SURFACE_NV12, 2, NEB_OK},
        {NEBC_SURFACE_YUV420P, 2, NEB_INVALID_PARAM}, {NEBC_SURFACE_YUV420P, 3, NEB_OK},
        {NEBC_SURFACE_BGRA, 1, NEB_OK},               {NEBC_SURFACE_YUY2, 1, NEB_OK},
        {NEBC_SURFACE_Y, 0, NEB_INVALID_PARAM},       {NEBC_SURFACE_Y, 1, NEB_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.format << " with " << row.count);
        // For a count of 0 this still gives a non-null pointer, so the refusal of that row is due
        // to the count and not to a missing array.
        std::unique_ptr<cl_mem[]> images(new cl_mem[row.count]);
        std::unique_ptr<int32_t[]> heights(new int32_t[row.count]);
        for (int32_t i = 0; i < row.count; ++i) {
            images[i] = made[i];
            heights[i] = 8;
        }
        TraceCapture trace;
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(factory_->CreateSurfaceFromNative(row.format, row.count, images.get(), heights.get(), nullptr,
                                                    &surface),
                  row.expected);
        EXPECT_EQ(static_cast<bool>(surface), row.expected == NEB_OK);
        if (row.expected == NEB_OK) {
            // The images are 16 rows high but 8 was passed, so the plane must take its height and
            // vertical pitch from the array and not from the image.
            EXPECT_EQ(surface->GetPlane(0)->GetHeight(), 8);
            EXPECT_EQ(surface->GetPlane(0)->GetVPitch(), 8);
        } else {
            EXPECT_FALSE(trace.traces.empty());
        }
    }
    for (cl_mem image : made) {
        // By now each surface is gone. One reference left means that accepted and refused calls
        // alike gave back whatever they took.
        EXPECT_EQ(References(image), 1u);
        clReleaseMemObject(image);
    }
}

TEST_F(MemoryFactoryTest, NullArgumentsAreRefusedWithALine) {
    TraceCapture trace;
    EXPECT_EQ(factory_->CreateBuffer(16, nullptr, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(factory_->CreateBufferFromNative(nullptr, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(factory_->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 16, 16, 0, 0, nullptr, nullptr),
              NEB_INVALID_PARAM);
    EXPECT_EQ(factory_->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, 16, 16, 0, 0, nullptr, nullptr),
              NEB_INVALID_PARAM);
    EXPECT_EQ(factory_->CreateSurfaceFromNative(NEBC_SURFACE_Y, 1, nullptr, nullptr, nullptr, nullptr),
              NEB_INVALID_PARAM);
    NEBRefPtr<NEBCSurface> surface;
    // The output and the count are valid here, so the missing image array alone causes the
    // refusal.
    EXPECT_EQ(factory_->CreateSurfaceFromNative(NEBC_SURFACE_Y, 1, nullptr, nullptr, nullptr, &surface),
              NEB_INVALID_PARAM);
    EXPECT_EQ(factory_->OnBufferRelease(nullptr), NEB_INVALID_PARAM);
    // Seven refused calls, seven traces: each refusal reports exactly once.
    EXPECT_EQ(trace.traces.size(), 7u);
    EXPECT_EQ(Cached(), 0u);
}

}  // namespace
