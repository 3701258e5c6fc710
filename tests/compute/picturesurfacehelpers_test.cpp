// The joins between picture buffers and compute surfaces, and the pipeline's compute device.
#include "compute/picturesurfacehelpers.h"

#include "compute_fixture.h"
#include "fake_pipeline.h"
#include "framework/picturebufferimpl.h"
#include "picture_pattern.h"

using namespace neb;
using namespace neb::compute;
using namespace picturetest;
using neb_test::ComputeTest;
using neb_test::FakePipeline;
using neb_test::TestBufferCache;

namespace {

// A cache whose pictures without memory come with host memory, which no image attaches to.
class HostOnlyCache : public TestBufferCache {
public:
    using TestBufferCache::TestBufferCache;
    NEB_ERROR AllocPictureBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                                 int32_t hpitch, int32_t vpitch, NEBPictureBuffer** picture) override {
        // Only a request that leaves the memory type open is turned to host memory; an explicit
        // type passes through unchanged.
        if (memType == NEBMT_UNKNOWN) memType = NEBMT_HOST;
        return TestBufferCache::AllocPictureBuffer(memType, format, width, height, hpitch, vpitch, picture);
    }
};

class HelpersTest : public ComputeTest {
protected:
    void SetUp() override {
        ComputeTest::SetUp();
        // The pipeline is built on the fixture's resources, so the base set-up has to come first.
        pipeline_ = new FakePipeline(resources_);
    }
    void TearDown() override {
        // Dropped before the base tear-down, because the pipeline refers to the resources and may
        // hold a compute device made by a test.
        pipeline_ = nullptr;
        ComputeTest::TearDown();
    }

    // Pictures come from the test cache with both pitches given as 0. A failed allocation is
    // recorded and returns null without ending the test.
    NEBRefPtr<NEBPictureBuffer> Picture(NEB_MEMORY_TYPE type, NEB_PICTURE_FORMAT format, int32_t width = 64,
                                        int32_t height = 32) {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(resources_->Cache()->AllocPictureBuffer(type, format, width, height, 0, 0, &picture), NEB_OK);
        return picture;
    }
    // For a picture in OpenCL images the result is the plane's cl_mem. It stays null if the call
    // fails.
    static void* PlaneMemory(NEBPictureBuffer* picture, int32_t plane) {
        void* memory = nullptr;
        EXPECT_EQ(picture->GetPlaneMemory(plane, &memory), NEB_OK);
        return memory;
    }

    NEBRefPtr<FakePipeline> pipeline_;
};

}  // namespace

TEST_F(HelpersTest, OneDeviceIsMadeAndKeptInThePipeline) {
    // The device is made on first request, so a new pipeline has nothing stored under the name
    // yet.
    EXPECT_FALSE(pipeline_->HasProperty(kComputeDeviceStorage));
    NEBRefPtr<NEBCDevice> first = NEBGetComputeDevice(pipeline_);
    ASSERT_TRUE(first);
    // The name is written out here, where the other checks use the constant, so a change of the
    // constant's text would be noticed.
    EXPECT_TRUE(pipeline_->HasProperty(L"ComputeDeviceStorage"));
    NEBRefPtr<NEBCDevice> second = NEBGetComputeDevice(pipeline_);
    EXPECT_EQ(static_cast<NEBCDevice*>(first), static_cast<NEBCDevice*>(second));

    // A value of another kind under the name is no device: a new one replaces it.
    NEBRefPtr<FakePipeline> other = new FakePipeline(resources_);
    // An integer under the device's name must neither be taken for a device nor block the making
    // of one.
    other->SetProperty(kComputeDeviceStorage, NEBVariant(int32_t{5}));
    NEBRefPtr<NEBCDevice> made = NEBGetComputeDevice(other);
    ASSERT_TRUE(made);
    // GetProperty gives a counted reference into this plain pointer, so the release at the end of
    // the test is needed to balance it.
    NEBInterface* stored = nullptr;
    ASSERT_EQ(other->GetProperty(kComputeDeviceStorage, &stored), NEB_OK);
    EXPECT_EQ(static_cast<NEBCDevice*>(NEBRefPtr<NEBCDevice>(stored)), static_cast<NEBCDevice*>(made));
    stored->Release();
}

TEST_F(HelpersTest, WithoutADeviceNothingHappens) {
    // Without resources no device can be made. The property must stay absent as well, so that a
    // failed attempt leaves no trace in the pipeline.
    NEBRefPtr<FakePipeline> bare = new FakePipeline(nullptr);
    EXPECT_FALSE(NEBGetComputeDevice(bare));
    EXPECT_FALSE(bare->HasProperty(kComputeDeviceStorage));
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, NEBPF_NV12);
    NEBRefPtr<NEBCSurface> surface;
    EXPECT_EQ(NEBFromPictureToSurface(bare, picture, &surface), NEB_NOT_INITIALIZED);
    EXPECT_FALSE(surface);
    // The picture is still in host memory: the missing device is noticed before anything is
    // converted.
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_HOST);
}

TEST_F(HelpersTest, TheSurfaceWrapsThePictureAndComesBackAsIt) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_IMAGEOPENCL, NEBPF_NV12);
    // Frame type, time, duration and one property get distinct values, so a field taken from the
    // wrong place would show on the surface.
    picture->SetFrameType(5);
    Buffer(picture)->SetPts(400);
    Buffer(picture)->SetDuration(333);
    Impl(picture)->SetProperty(L"kept", NEBVariant(int32_t{1}));

    NEBRefPtr<NEBCSurface> surface;
    ASSERT_EQ(NEBFromPictureToSurface(pipeline_, picture, &surface), NEB_OK);
    ASSERT_EQ(surface->GetFormat(), NEBC_SURFACE_NV12);
    // Equal handles for both planes: a picture already in images is wrapped as it is, without a
    // copy.
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(surface->GetPlane(i)->GetNative(), PlaneMemory(picture, i));
    EXPECT_EQ(surface->GetPlane(int32_t{1})->GetHeight(), picture->GetPlaneHeight(1));
    EXPECT_EQ(surface->GetFrameType(), 5);
    EXPECT_EQ(surface->GetPts(), 400);
    EXPECT_EQ(surface->GetDuration(), 333);
    NEBRefPtr<NEBPropertyStorage> properties(surface);
    EXPECT_TRUE(properties->HasProperty(L"kept"));

    // What a filter does to the surface's frame data shows on the picture it gives back.
    properties->Clear();
    properties->SetProperty(L"added", NEBVariant(int32_t{2}));
    surface->SetFrameType(0);
    NEBRefPtr<NEBPictureBuffer> back;
    ASSERT_EQ(NEBFromSurfaceToPicture(pipeline_, surface, &back), NEB_OK);
    // The way back gives the very picture the surface was made from, not a new one around the same
    // images.
    EXPECT_EQ(static_cast<NEBPictureBuffer*>(back), static_cast<NEBPictureBuffer*>(picture));
    EXPECT_TRUE(Impl(picture)->HasProperty(L"added"));
    // Removal travels back too: the picture ends up with the surface's properties and not with a
    // union of old and new.
    EXPECT_FALSE(Impl(picture)->HasProperty(L"kept"));
    EXPECT_EQ(picture->GetFrameType(), 0);
}

TEST_F(HelpersTest, PicturesElsewhereAreBroughtIntoImages) {
    // The rows start from host memory and from plain OpenCL buffers; a picture that is already in
    // images is covered by the test before.
    const struct {
        NEB_MEMORY_TYPE type;
        NEB_PICTURE_FORMAT format;
        NEBC_SURFACE_FORMAT surface;
    } rows[] = {
        {NEBMT_HOST, NEBPF_NV12, NEBC_SURFACE_NV12},
        {NEBMT_HOST, NEBPF_BGRA, NEBC_SURFACE_BGRA},
        {NEBMT_OPENCL, NEBPF_YUYV422, NEBC_SURFACE_YUY2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "memory " << row.type << " format " << row.format);
        NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, row.format);
        Fill(host);
        NEBRefPtr<NEBPictureBuffer> picture = host;
        // The pattern is written in host memory first; for the OpenCL row a duplicate carries it
        // to the device, and that copy becomes the picture under test.
        if (row.type != NEBMT_HOST) {
            NEBRefPtr<NEBBuffer> copy;
            ASSERT_EQ(Buffer(host)->Duplicate(row.type, &copy), NEB_OK);
            picture = NEBRefPtr<NEBPictureBuffer>(copy);
        }
        // Read before the conversion, because the conversion changes this same picture and its
        // memory layout.
        const std::vector<int32_t> bytes = RowBytesOf(picture);
        NEBRefPtr<NEBCSurface> surface;
        ASSERT_EQ(NEBFromPictureToSurface(pipeline_, picture, &surface), NEB_OK);
        EXPECT_EQ(surface->GetFormat(), row.surface);
        // The caller's picture itself has moved: afterwards it lives in images, and plane pointers
        // fetched earlier no longer describe it. The next check therefore asks for the plane
        // memory again.
        EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
        EXPECT_EQ(surface->GetPlane(int32_t{0})->GetNative(), PlaneMemory(picture, 0));
        ExpectImagePattern(Queue(), picture, bytes);
    }
}

TEST_F(HelpersTest, FormatsWithoutACounterpartAreRefused) {
    for (NEB_PICTURE_FORMAT format : {NEBPF_YUV420P, NEBPF_YV12, NEBPF_S8, NEBPF_YUV444P}) {
        SCOPED_TRACE(::testing::Message() << "format " << format);
        NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, format);
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(NEBFromPictureToSurface(pipeline_, picture, &surface), NEB_NOT_SUPPORTED_ON_PLATFORM);
        EXPECT_FALSE(surface);
        // An unsupported format is refused before the picture is moved, so the caller still has it
        // in host memory.
        EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_HOST);
    }
    // The opposite direction: these surfaces can be made from native images but have no picture
    // format to come back as.
    for (NEBC_SURFACE_FORMAT format : {NEBC_SURFACE_YUV420P, NEBC_SURFACE_Y}) {
        SCOPED_TRACE(::testing::Message() << "surface format " << format);
        NEBRefPtr<NEBPictureBuffer> images = Picture(NEBMT_IMAGEOPENCL, NEBPF_YUV420P);
        const cl_mem planes[3] = {static_cast<cl_mem>(PlaneMemory(images, 0)),
                                  static_cast<cl_mem>(PlaneMemory(images, 1)),
                                  static_cast<cl_mem>(PlaneMemory(images, 2))};
        NEBRefPtr<NEBCSurface> surface;
        // Three images are passed for both formats although Y needs one; a count above the
        // format's plane count is accepted.
        ASSERT_EQ(factory_->CreateSurfaceFromNative(format, 3, planes, nullptr, nullptr, &surface), NEB_OK);
        NEBRefPtr<NEBPictureBuffer> back;
        EXPECT_EQ(NEBFromSurfaceToPicture(pipeline_, surface, &back), NEB_NOT_SUPPORTED_ON_PLATFORM);
        EXPECT_FALSE(back);
    }
}

TEST_F(HelpersTest, ABareSurfaceComesBackAsANewPictureOverItsImages) {
    const struct {
        NEB_PICTURE_FORMAT format;
        NEBC_SURFACE_FORMAT surface;
        int32_t width;
    } rows[] = {
        {NEBPF_NV12, NEBC_SURFACE_NV12, 64},
        {NEBPF_BGRA, NEBC_SURFACE_BGRA, 30},
        // 15 texels of two pixels each.
        {NEBPF_YUYV422, NEBC_SURFACE_YUY2, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format);
        NEBRefPtr<NEBPictureBuffer> source = Picture(NEBMT_IMAGEOPENCL, row.format, row.width, 6);
        // The second entry stays null for the one-plane formats. Two entries are still passed
        // below, which is accepted because the format needs just the first.
        cl_mem planes[2] = {nullptr, nullptr};
        for (int32_t i = 0; i < source->GetPlaneCount(); ++i) planes[i] = static_cast<cl_mem>(PlaneMemory(source, i));
        NEBRefPtr<NEBCSurface> surface;
        ASSERT_EQ(factory_->CreateSurfaceFromNative(row.surface, 2, planes, nullptr, nullptr, &surface), NEB_OK);
        surface->SetFrameType(3);
        surface->SetPts(1000);
        NEBRefPtr<NEBPropertyStorage>(surface)->SetProperty(L"p", NEBVariant(int32_t{7}));

        NEBRefPtr<NEBPictureBuffer> picture;
        ASSERT_EQ(NEBFromSurfaceToPicture(pipeline_, surface, &picture), NEB_OK);
        ASSERT_TRUE(picture);
        EXPECT_NE(static_cast<NEBPictureBuffer*>(picture), static_cast<NEBPictureBuffer*>(source));
        EXPECT_EQ(picture->GetFormat(), row.format);
        // The width has to be worked out from the image: for YUY2, 15 texels of two pixels give 30
        // again.
        EXPECT_EQ(picture->GetWidth(), row.width);
        EXPECT_EQ(picture->GetHeight(), 6);
        // The images belong to the source picture as well. A reusable picture could enter the
        // cache and later be handed out over images that are still in use elsewhere.
        EXPECT_FALSE(Buffer(picture)->IsReusable());
        EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
        for (int32_t i = 0; i < source->GetPlaneCount(); ++i) EXPECT_EQ(PlaneMemory(picture, i), planes[i]);
        EXPECT_EQ(picture->GetFrameType(), 3);
        // Frame type and properties pass to the new picture, but the surface's time of 1000 does
        // not; a caller that needs it has to set it.
        EXPECT_NE(Buffer(picture)->GetPts(), 1000);
        EXPECT_TRUE(Impl(picture)->HasProperty(L"p"));
        // The new picture is destroyed on its last release, not handed to the cache.
        const size_t returned = resources_->Cache()->returned.size();
        picture = nullptr;
        EXPECT_EQ(resources_->Cache()->returned.size(), returned);
    }
}

TEST_F(HelpersTest, AFailedAttachmentIsReturnedAndItsPictureReleased) {
    // With this cache the new picture arrives with host memory already in place, so attaching the
    // surface's images to it must fail.
    NEBRefPtr<HostOnlyCache> cache = new HostOnlyCache(resources_);
    pipeline_->SetBufferCache(cache);
    NEBRefPtr<NEBPictureBuffer> source = Picture(NEBMT_IMAGEOPENCL, NEBPF_NV12);
    const cl_mem planes[2] = {static_cast<cl_mem>(PlaneMemory(source, 0)), static_cast<cl_mem>(PlaneMemory(source, 1))};
    NEBRefPtr<NEBCSurface> surface;
    ASSERT_EQ(factory_->CreateSurfaceFromNative(NEBC_SURFACE_NV12, 2, planes, nullptr, nullptr, &surface), NEB_OK);
    const size_t returned = resources_->Cache()->returned.size();
    NEBRefPtr<NEBPictureBuffer> picture;
    // The error of the failed attachment reaches the caller as it is, and the output stays empty.
    EXPECT_EQ(NEBFromSurfaceToPicture(pipeline_, surface, &picture), NEB_WRONG_STATE);
    EXPECT_FALSE(picture);
    // The one picture made was destroyed, not handed to a cache.
    EXPECT_EQ(cache->created, 1);
    EXPECT_TRUE(cache->returned.empty());
    EXPECT_EQ(resources_->Cache()->returned.size(), returned);
    // The pipeline lets go of the replacement cache before it is cleared, so it cannot ask a
    // cleared cache for pictures.
    pipeline_->SetBufferCache(nullptr);
    cache->Clear();
}

TEST_F(HelpersTest, DuplicateOfASurfaceCopiesItsPicture) {
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, NEBPF_NV12);
    Fill(host);
    // Taken while the picture is still in host memory; the conversion below moves this same
    // picture into images despite its name.
    const std::vector<int32_t> bytes = RowBytesOf(host);
    NEBRefPtr<NEBCSurface> surface;
    ASSERT_EQ(NEBFromPictureToSurface(pipeline_, host, &surface), NEB_OK);
    NEBRefPtr<NEBCSurface> copy;
    ASSERT_EQ(surface->Duplicate(&copy), NEB_OK);
    ASSERT_TRUE(copy);
    NEBRefPtr<NEBInterface> held;
    ASSERT_EQ(copy->GetPictureBuffer(&held), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> duplicate(held);
    ASSERT_TRUE(duplicate);
    EXPECT_NE(static_cast<NEBPictureBuffer*>(duplicate), static_cast<NEBPictureBuffer*>(host));
    // The copy wraps the images of its own duplicate picture. The next line makes sure that these
    // are not the first surface's images, so writing to one leaves the other alone.
    EXPECT_EQ(copy->GetPlane(int32_t{0})->GetNative(), PlaneMemory(duplicate, 0));
    EXPECT_NE(copy->GetPlane(int32_t{0})->GetNative(), surface->GetPlane(int32_t{0})->GetNative());
    ExpectImagePattern(Queue(), duplicate, bytes);
}

TEST_F(HelpersTest, NullArgumentsAreRefused) {
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, NEBPF_NV12);
    NEBRefPtr<NEBCSurface> surface;
    NEBRefPtr<NEBPictureBuffer> back;
    EXPECT_FALSE(NEBGetComputeDevice(nullptr));
    // Each of these three calls has a single null argument and the rest valid, so each refusal can
    // be traced to that argument.
    EXPECT_EQ(NEBCFromPictureToSurface(nullptr, picture, &surface), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBCFromPictureToSurface(device_, nullptr, &surface), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBCFromPictureToSurface(device_, picture, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBFromPictureToSurface(nullptr, picture, &surface), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBFromSurfaceToPicture(pipeline_, nullptr, &back), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBFromSurfaceToPicture(nullptr, nullptr, &back), NEB_INVALID_PARAM);
    // The refused calls were given a valid picture several times; it must still be in host memory.
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_HOST);
}
