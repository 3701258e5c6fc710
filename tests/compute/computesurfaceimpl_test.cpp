// Compute surfaces: planes by format, index and type, frame data and the picture-buffer reference.
#include "compute/computesurfaceimpl.h"

#include "compute_fixture.h"

using namespace neb;
using namespace neb::compute;
using neb_test::ComputeTest;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// Passed to Traced with each expected message, so the tests depend on this literal as well as on
// the message texts.
const wchar_t kScope[] = L"NEBCSurfaceImplOCL";

class ComputeSurfaceTest : public ComputeTest {
protected:
    // Surfaces local to a test body are gone by now, so what is released here is the one reference
    // per image that the vector owns.
    void TearDown() override {
        for (cl_mem image : images_) clReleaseMemObject(image);
        ComputeTest::TearDown();
    }
    // Three 8-bit images of 64 x 32 for the planes of any format.
    const cl_mem* Images() {
        const cl_image_format r8{CL_R, CL_UNSIGNED_INT8};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = 64;
        desc.image_height = 32;
        // Filling stops at three, so later calls return the same handles and the pointer stays
        // valid for the whole test. A failed creation still adds its null entry, which ends the
        // loop instead of repeating it.
        while (images_.size() < 3) {
            cl_int status = CL_SUCCESS;
            images_.push_back(clCreateImage(Context(), CL_MEM_READ_WRITE, &r8, &desc, nullptr, &status));
            EXPECT_EQ(status, CL_SUCCESS);
        }
        return images_.data();
    }
    // Hands over three images whatever the format needs; null heights and vertical pitches leave
    // both to be taken from the images. A failed creation is reported but does not stop the test,
    // and the caller gets an empty pointer.
    NEBRefPtr<NEBCSurface> Make(NEBC_SURFACE_FORMAT format) {
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(factory_->CreateSurfaceFromNative(format, 3, Images(), nullptr, nullptr, &surface), NEB_OK);
        return surface;
    }

    // Owns one reference to each image, apart from those the planes take.
    std::vector<cl_mem> images_;
};

TEST_F(ComputeSurfaceTest, PlanesFollowTheFormatByIndexAndByType) {
    struct Row {
        NEBC_SURFACE_FORMAT format;
        std::vector<NEBC_PLANE_TYPE> planes;
    };
    // The last row is a value outside the named formats used here: creation still succeeds, but
    // the surface has no planes.
    const Row rows[] = {
        {NEBC_SURFACE_NV12, {NEBC_PLANE_Y, NEBC_PLANE_UV}},
        {NEBC_SURFACE_YUV420P, {NEBC_PLANE_Y, NEBC_PLANE_U, NEBC_PLANE_V}},
        {NEBC_SURFACE_BGRA, {NEBC_PLANE_BGRA}},
        {NEBC_SURFACE_Y, {NEBC_PLANE_Y}},
        {NEBC_SURFACE_YUY2, {NEBC_PLANE_YUY2}},
        {static_cast<NEBC_SURFACE_FORMAT>(7), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        NEBRefPtr<NEBCSurface> surface = Make(row.format);
        EXPECT_EQ(surface->GetFormat(), row.format);
        // Must stop the test on a mismatch, since the loop below asks for a plane for each
        // expected type.
        ASSERT_EQ(surface->GetPlaneCount(), static_cast<int32_t>(row.planes.size()));
        for (size_t i = 0; i < row.planes.size(); ++i) {
            NEBRefPtr<NEBCPlane> plane = surface->GetPlane(static_cast<int32_t>(i));
            ASSERT_TRUE(plane);
            EXPECT_EQ(plane->GetType(), row.planes[i]);
            // Plane i wraps image i, so BGRA uses only the first image and YUV420P all three.
            EXPECT_EQ(plane->GetNative(), images_[i]);
            // Lookup by type must give the very object that lookup by index gives, hence the
            // comparison of raw pointers.
            EXPECT_EQ(static_cast<NEBCPlane*>(surface->GetPlane(row.planes[i])), static_cast<NEBCPlane*>(plane));
            // Without explicit heights even the UV plane reports the full 32 rows of its image,
            // not half of the luma height.
            EXPECT_EQ(plane->GetHeight(), 32);
            EXPECT_EQ(plane->GetVPitch(), 32);
        }
    }
}

TEST_F(ComputeSurfaceTest, MissingPlanesGiveEmptyPointersWithTheirLine) {
    NEBRefPtr<NEBCSurface> nv12 = Make(NEBC_SURFACE_NV12);
    // NV12 has planes 0 and 1, so 2 is the first index past the end and -1 lies below the range.
    for (int32_t index : {2, -1}) {
        SCOPED_TRACE(index);
        // A fresh capture per index keeps the line logged for 2 from satisfying the check for -1.
        TraceCapture trace;
        EXPECT_FALSE(nv12->GetPlane(index));
        EXPECT_TRUE(Traced(trace, kScope, L"GetPlane() invalid param: index"));
    }
    NEBRefPtr<NEBCSurface> bgra = Make(NEBC_SURFACE_BGRA);
    TraceCapture trace;
    EXPECT_FALSE(bgra->GetPlane(NEBC_PLANE_UV));
    EXPECT_TRUE(Traced(trace, kScope, L"GetPlane() param type not found"));
}

TEST_F(ComputeSurfaceTest, HeightsAndVPitchesGoToThePlanes) {
    const int32_t heights[2] = {30, 15};
    // A zero pitch falls back to the plane's given height: plane 1 reports 15, not the image's 32,
    // while plane 0 keeps 32 beside a height of 30.
    const int32_t vpitches[2] = {32, 0};
    NEBRefPtr<NEBCSurface> surface;
    ASSERT_EQ(factory_->CreateSurfaceFromNative(NEBC_SURFACE_NV12, 2, Images(), heights, vpitches, &surface), NEB_OK);
    EXPECT_EQ(surface->GetPlane(0)->GetHeight(), 30);
    EXPECT_EQ(surface->GetPlane(0)->GetVPitch(), 32);
    EXPECT_EQ(surface->GetPlane(1)->GetHeight(), 15);
    EXPECT_EQ(surface->GetPlane(1)->GetVPitch(), 15);
    // The planes retain the images.
    EXPECT_EQ(References(images_[0]), 2u);
    // Dropping the last surface reference frees its planes, taking the image from two references
    // back to the fixture's one.
    surface = nullptr;
    EXPECT_EQ(References(images_[0]), 1u);
}

TEST_F(ComputeSurfaceTest, FrameDataStartsUnsetAndKeepsWhatIsSet) {
    NEBRefPtr<NEBCSurface> surface = Make(NEBC_SURFACE_Y);
    EXPECT_EQ(surface->GetFrameType(), 0);
    EXPECT_EQ(surface->GetPts(), -1);
    EXPECT_EQ(surface->GetDuration(), -1);
    surface->SetFrameType(2);
    // Negative times are stored as given, although -1 is also the unset value.
    surface->SetPts(-5);
    surface->SetDuration(400000);
    EXPECT_EQ(surface->GetFrameType(), 2);
    EXPECT_EQ(surface->GetPts(), -5);
    EXPECT_EQ(surface->GetDuration(), 400000);
}

TEST_F(ComputeSurfaceTest, PictureBufferReference) {
    NEBRefPtr<NEBCSurface> surface = Make(NEBC_SURFACE_NV12);
    // A non-null marker that is never dereferenced; it shows that a failed call clears the output
    // pointer.
    NEBInterface* none = reinterpret_cast<NEBInterface*>(0x1);
    EXPECT_EQ(surface->GetPictureBuffer(&none), NEB_FAIL);
    EXPECT_EQ(none, nullptr);

    NEBRefPtr<NEBBuffer> picture;
    ASSERT_EQ(resources_->Cache()->CreateBuffer(NEBBT_PICTURE, &picture), NEB_OK);
    EXPECT_EQ(picture->GetRefCount(), 1);
    EXPECT_EQ(surface->SetPictureBuffer(picture), NEB_OK);
    // Setting the same buffer again must not add a reference: the count stays at 2, one for the
    // local pointer and one for the surface.
    EXPECT_EQ(surface->SetPictureBuffer(picture), NEB_OK);
    EXPECT_EQ(picture->GetRefCount(), 2);
    NEBRefPtr<NEBInterface> held;
    ASSERT_EQ(surface->GetPictureBuffer(&held), NEB_OK);
    EXPECT_EQ(NEBRefPtr<NEBBuffer>(held), picture);
    // Has to go before the count is checked, or its reference would make the result 2 instead of
    // 1.
    held = nullptr;
    // Null is accepted and detaches the picture, giving up the surface's reference.
    EXPECT_EQ(surface->SetPictureBuffer(nullptr), NEB_OK);
    EXPECT_EQ(picture->GetRefCount(), 1);

    TraceCapture trace;
    EXPECT_EQ(surface->GetPictureBuffer(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"GetPictureBuffer() invalid param: picture==NULL"));
}

TEST_F(ComputeSurfaceTest, DuplicateWithoutPictureBufferFails) {
    NEBRefPtr<NEBCSurface> surface = Make(NEBC_SURFACE_NV12);
    TraceCapture trace;
    NEBRefPtr<NEBCSurface> copy;
    // Duplicating needs an attached picture buffer; without one the call fails and leaves the
    // output empty.
    EXPECT_EQ(surface->Duplicate(&copy), NEB_FAIL);
    EXPECT_TRUE(Traced(trace, kScope, L"Duplicate() - GetPictureBuffer failed with error 1"));
    EXPECT_FALSE(copy);
}

TEST_F(ComputeSurfaceTest, AnswersItsInterfaces) {
    NEBRefPtr<NEBCSurface> surface = Make(NEBC_SURFACE_Y);
    NEBRefPtr<NEBPropertyStorage> properties(surface);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->SetProperty<int32_t>(L"Field", 1), NEB_OK);
    EXPECT_TRUE(properties->HasProperty(L"Field"));
    void* out = nullptr;
    EXPECT_EQ(surface->QueryInterface(NEBCPlane::IID(), &out), NEB_NO_INTERFACE);
}

}  // namespace
