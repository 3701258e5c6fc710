// The compute-object toolkit: the counted base, the launch size, typed planes, views, plane
// bindings and host copies, on the shared path (vendor functions on) and the copying one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../platform/core_test_objects.h"
#include "compute_fixture.h"
#include "platform/perfmonitor.h"
#include "toolkit/compute.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;

// ---- counted base ------------------------------------------------------------------------------

class ToolkitObjectTest : public neb_test::ComputeTest {};

// The table holds the two names the object must answer, the name of another interface, and one
// that differs in case alone, since names are matched exactly. Both outcomes are checked for their
// effect on the reference count.
TEST_F(ToolkitObjectTest, QueryAnswersTheRootAndTheObjectOnly) {
    NEBRefPtr<neb::NEBPerformanceCounter> counter;
    // A fatal check, because the object below is built with this counter.
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"toolkit", &counter), neb::NEB_OK);
    NEBRefPtr<neb::compute::NEBCObject> object =
        new neb::compute::NEBCObjectImpl_T<neb::compute::NEBCObject>(device_, counter);
    EXPECT_EQ(object->GetDevice(), device_);
    EXPECT_EQ(object->GetPerformanceCounter(), static_cast<neb::NEBPerformanceCounter*>(counter));

    struct Case {
        const char* iid;
        neb::NEB_ERROR result;
    };
    for (const Case& c : {Case{"NEBUnknown", neb::NEB_OK}, Case{"NEBCObject", neb::NEB_OK},
                          Case{"NEBCPlane", neb::NEB_NO_INTERFACE}, Case{"nebcobject", neb::NEB_NO_INTERFACE}}) {
        SCOPED_TRACE(c.iid);
        int sentinel = 0;
        void* out = &sentinel;  // any value that is not an answer
        // Read anew for each case, so that the checks do not depend on how many references earlier
        // steps left.
        const int32_t before = object->GetRefCount();
        EXPECT_EQ(object->QueryInterface(c.iid, &out), c.result);
        if (c.result == neb::NEB_OK) {
            // A successful query hands over one reference, which the test has to release itself
            // because out is a raw pointer; otherwise the object would outlive the test.
            EXPECT_EQ(object->GetRefCount(), before + 1);
            object->Release();  // the answer is a face of the same object
        } else {
            // A refused query must leave the caller's pointer as it was and take no reference.
            EXPECT_EQ(out, static_cast<void*>(&sentinel));
            EXPECT_EQ(object->GetRefCount(), before);
        }
    }
}

TEST_F(ToolkitObjectTest, HoldsDeviceAndCounterForItsLife) {
    NEBRefPtr<neb::NEBPerformanceCounter> counter;
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"toolkit", &counter), neb::NEB_OK);
    // The baseline is read while the test's own references exist, so what is compared is the one
    // reference the object adds to each and gives back when the block ends.
    const int32_t deviceRefs = device_->GetRefCount(), counterRefs = counter->GetRefCount();
    {
        NEBRefPtr<neb::compute::NEBCObject> object =
            new neb::compute::NEBCObjectImpl_T<neb::compute::NEBCObject>(device_, counter);
        EXPECT_EQ(device_->GetRefCount(), deviceRefs + 1);
        EXPECT_EQ(counter->GetRefCount(), counterRefs + 1);
    }
    EXPECT_EQ(device_->GetRefCount(), deviceRefs);
    EXPECT_EQ(counter->GetRefCount(), counterRefs);

    // The counter is optional: a null one is accepted and returned as null.
    NEBRefPtr<neb::compute::NEBCObject> without =
        new neb::compute::NEBCObjectImpl_T<neb::compute::NEBCObject>(device_, nullptr);
    EXPECT_EQ(without->GetPerformanceCounter(), nullptr);
}

// ---- launch size -------------------------------------------------------------------------------

TEST(ToolkitLaunchSizeTest, RoundsUpAndFillsUnusedDimensions) {
    // local is both input and output of the function, so a case states it twice: as given and as
    // it must be afterwards.
    struct Case {
        uint32_t dimensions;
        uint32_t counts[3];
        size_t local[3];
        size_t global[3];
        size_t localAfter[3];
    };
    // Used dimensions round up to a multiple of the work-group size: 342 by 16 gives 22 * 16 =
    // 352, while 240 is already 15 * 16. Unused dimensions become 1 in both arrays, whatever local
    // held, such as the 9 in the first row. In the last row 0xFFFFFFF1 + 15 passes 32 bits and
    // leaves 0.
    const Case cases[] = {
        {2, {342, 240, 0}, {16, 16, 9}, {352, 240, 1}, {16, 16, 1}},
        {2, {1, 1, 0}, {16, 16, 1}, {16, 16, 1}, {16, 16, 1}},
        {1, {256, 0, 0}, {64, 7, 7}, {256, 1, 1}, {64, 1, 1}},
        {3, {5, 6, 7}, {4, 4, 4}, {8, 8, 8}, {4, 4, 4}},
        // No declared work-group size: the runtime chooses, the count is the global size.
        {2, {341, 3, 0}, {0, 0, 0}, {341, 3, 1}, {0, 0, 1}},
        // Unsigned 32-bit arithmetic: the rounding wraps as it does on the device's side.
        {1, {0xFFFFFFF1u, 0, 0}, {16, 1, 1}, {0, 1, 1}, {16, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts[0]);
        // local is copied because the function writes to it and the cases are const. global starts
        // at zero, so an unused dimension left unwritten would fail against the expected 1.
        size_t local[3] = {c.local[0], c.local[1], c.local[2]}, global[3] = {};
        neb::compute::NEBCLaunchSize(c.dimensions, c.counts, local, global);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(global[i], c.global[i]) << i;
            EXPECT_EQ(local[i], c.localAfter[i]) << i;
        }
    }
}

// The launch arithmetic the kernel holders share, in unsigned 32-bit integers.
TEST(ToolkitUtility, DivUpAndAlignValue) {
    // In each row align is divUp times b. For 683 and 32, (683 + 31) / 32 gives 22, and 22 * 32 =
    // 704; an exact multiple such as 8 and 8 stays as it is.
    const struct {
        uint32_t a, b, divUp, align;
    } cases[] = {
        {0, 8, 0, 0},       {1, 8, 1, 8},         {8, 8, 1, 8},   {9, 8, 2, 16},
        {2, 8, 1, 8},       {683, 32, 22, 704},   {7, 3, 3, 9},   {1080, 1, 1080, 1080},
        // The sum wraps as it does on the device's side.
        {0xFFFFFFF1u, 16, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(neb::compute::Utility::DivUp(c.a, c.b), c.divUp) << c.a << "/" << c.b;
        EXPECT_EQ(neb::compute::Utility::AlignValue(c.a, c.b), c.align) << c.a << "/" << c.b;
    }
}

// ---- planes, views, bindings and host copies ---------------------------------------------------

// A plane that forwards to a real one and counts the calls that bring a buffer back.
class CountingPlane : public neb::NEBInterfaceImpl<NEBCPlane> {
public:
    // Keeps its own reference to the wrapped plane, so a temporary may be passed in, as the
    // write-back test does.
    explicit CountingPlane(NEBCPlane* plane) : m_plane(plane) {}
    // Public so that a test can read it through its NEBRefPtr while a binding holds the plane.
    int fromBufferCalls = 0;

    neb::compute::NEBC_PLANE_TYPE GetType() override { return m_plane->GetType(); }
    neb::compute::NEBC_CHANNEL_TYPE GetChannelType() override { return m_plane->GetChannelType(); }
    int32_t GetElementSize() override { return m_plane->GetElementSize(); }
    int32_t GetWidth() override { return m_plane->GetWidth(); }
    int32_t GetHeight() override { return m_plane->GetHeight(); }
    int32_t GetHPitch() override { return m_plane->GetHPitch(); }
    int32_t GetVPitch() override { return m_plane->GetVPitch(); }
    neb::NEB_ERROR CopyToSystemMemory(uint32_t size, void* data) override {
        return m_plane->CopyToSystemMemory(size, data);
    }
    neb::NEB_ERROR CopyFromSystemMemory(uint32_t size, const void* data) override {
        return m_plane->CopyFromSystemMemory(size, data);
    }
    neb::NEB_ERROR ToBuffer(NEBCBuffer** buffer) override { return m_plane->ToBuffer(buffer); }
    neb::NEB_ERROR FromBuffer(NEBCBuffer* buffer, int32_t pitch) override {
        // Counted before forwarding, so a call that fails counts too.
        ++fromBufferCalls;
        return m_plane->FromBuffer(buffer, pitch);
    }
    neb::NEB_ERROR ToPlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channel, int32_t w,
                           int32_t h, int32_t hp, int32_t vp, NEBCPlane** plane) override {
        // The result comes from the wrapped plane, so calls on that new plane are not counted
        // here.
        return m_plane->ToPlane(type, channel, w, h, hp, vp, plane);
    }
    neb::NEB_ERROR ToPlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channel,
                           NEBCPlane** plane) override {
        return m_plane->ToPlane(type, channel, plane);
    }
    void* GetNative() override { return m_plane->GetNative(); }
    neb::NEB_ERROR CopyTo(NEBCPlane* dest, int32_t x, int32_t y, int32_t w, int32_t h) override {
        return m_plane->CopyTo(dest, x, y, w, h);
    }
    neb::NEB_ERROR Fill(const void* colour, int32_t x, int32_t y, int32_t w, int32_t h) override {
        return m_plane->Fill(colour, x, y, w, h);
    }

private:
    NEBRefPtr<NEBCPlane> m_plane;
};

// Widths are multiples of 64 where whole rows are compared, so that no row has padding bytes
// that the plane's host copies skip.
class ToolkitPlaneTest : public neb_test::ComputeTest {
protected:
    // Makes a plane through the factory and fills it with a pattern. The pitch is read back from
    // the plane, since 0 was passed for both pitches, and the pattern covers pitch times height.
    // The checks are non-fatal because gtest's fatal ones need a function that returns void.
    NEBRefPtr<NEBCPlane> Plane(neb::compute::NEBC_PLANE_TYPE type, int32_t width, int32_t height) {
        NEBRefPtr<NEBCPlane> plane;
        EXPECT_EQ(factory_->CreatePlane(type, neb::compute::NEBC_UNSIGNED_INT8, width, height, 0, 0, nullptr, &plane),
                  neb::NEB_OK);
        std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(plane->GetHPitch()) * height);
        EXPECT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        return plane;
    }
    // Reads pitch times height bytes, the same size that Plane writes, so that two results can be
    // compared whole.
    static std::vector<uint8_t> Bytes(NEBCPlane* plane) {
        std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        return bytes;
    }
    // The buffer's counterpart of the function above; equal vectors mean that plane and buffer
    // agree in size as well as content.
    static std::vector<uint8_t> Bytes(NEBCBuffer* buffer) {
        std::vector<uint8_t> bytes(buffer->GetSize());
        EXPECT_EQ(buffer->CopyToSystemMemory(buffer->GetSize(), 0, bytes.data(), true), neb::NEB_OK);
        return bytes;
    }
    // Returns void, so the check can be fatal, but a failure ends this helper and not the calling
    // test.
    static void Overwrite(NEBCBuffer* buffer, uint8_t value) {
        std::vector<uint8_t> bytes(buffer->GetSize(), value);
        ASSERT_EQ(buffer->CopyFromSystemMemory(buffer->GetSize(), bytes.data(), true), neb::NEB_OK);
    }
    // A member, so that it is in place for the whole of each test; asserts raised meanwhile are
    // read from raised.
    coretest::AssertCapture asserts_;
};

TEST_F(ToolkitPlaneTest, TypedPlaneAssertsItsKind) {
    NEBRefPtr<NEBCPlane> luma = Plane(neb::compute::NEBC_PLANE_Y, 64, 4);
    neb::compute::NEBCTypedPlane<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT8> right(luma);
    EXPECT_EQ(right.Get(), static_cast<NEBCPlane*>(luma));
    EXPECT_TRUE(asserts_.raised.empty());
    // A luma plane offered as chroma must raise exactly one assert, and construction still
    // returns. The text of the condition is compared, so rewording it in the toolkit means
    // changing the string here.
    neb::compute::NEBCTypedPlane<neb::compute::NEBC_PLANE_UV, neb::compute::NEBC_UNSIGNED_INT8> wrong(luma);
    ASSERT_EQ(asserts_.raised.size(), 1u);
    EXPECT_EQ(asserts_.raised[0].expression, "PlaneType == plane->GetType() && ChannelType == plane->GetChannelType()");
}

TEST_F(ToolkitPlaneTest, ViewsShowFourBytesPerTexelOverTheSameMemory) {
    for (bool vendor : {true, false}) {
        SCOPED_TRACE(vendor);
        // Every check runs with the vendor functions on and then off; the plane is made after the
        // device each time.
        MakeDevice(vendor);
        NEBRefPtr<NEBCPlane> luma = Plane(neb::compute::NEBC_PLANE_Y, 1366, 6);
        const int32_t refs = luma->GetRefCount();
        {
            neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> view(luma);
            ASSERT_EQ(view.GetResult(), neb::NEB_OK);
            ASSERT_TRUE(view);
            EXPECT_EQ(view->GetType(), neb::compute::NEBC_PLANE_Y);
            EXPECT_EQ(view->GetChannelType(), neb::compute::NEBC_UNSIGNED_INT32);
            // 1366 bytes fill 341.5 texels of four bytes, so the width rounds up to 342 while the
            // pitch in bytes stays that of the plane.
            EXPECT_EQ(view->GetWidth(), 342);
            EXPECT_EQ(view->GetHPitch(), luma->GetHPitch());
            // The view must hold the plane while it lives and let go of it at the end of the
            // block; how many references it takes is left open.
            EXPECT_GT(luma->GetRefCount(), refs);
        }
        EXPECT_EQ(luma->GetRefCount(), refs);
        // A view of no plane reports the error through GetResult and tests false, without an
        // exception or a crash.
        neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> none(nullptr);
        EXPECT_EQ(none.GetResult(), neb::NEB_INVALID_PARAM);
        EXPECT_FALSE(none);
    }
}

TEST_F(ToolkitPlaneTest, ChromaViewsHoldTwoWordsPerTexel) {
    for (bool vendor : {true, false}) {
        SCOPED_TRACE(vendor);
        MakeDevice(vendor);
        // 684 pairs a row: 1368 bytes, 171 texels of two 32-bit words.
        NEBRefPtr<NEBCPlane> chroma = Plane(neb::compute::NEBC_PLANE_UV, 684, 4);
        neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_UV, neb::compute::NEBC_UNSIGNED_INT32> view(chroma);
        ASSERT_EQ(view.GetResult(), neb::NEB_OK);
        EXPECT_EQ(view->GetWidth(), 171);
        EXPECT_EQ(view->GetElementSize(), 8);
        EXPECT_EQ(view->GetHPitch(), chroma->GetHPitch());
        // Equal bytes through both show that the view changes the element type and not the
        // content.
        EXPECT_EQ(Bytes(view), Bytes(chroma));

        // A chroma plane created directly with 32-bit channels must have the same element size as
        // the view: two words, 8 bytes.
        NEBRefPtr<NEBCPlane> made;
        EXPECT_EQ(factory_->CreatePlane(neb::compute::NEBC_PLANE_UV, neb::compute::NEBC_UNSIGNED_INT32, 16, 2, 0, 0,
                                        nullptr, &made),
                  neb::NEB_OK);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetElementSize(), 8);
    }
}

TEST_F(ToolkitPlaneTest, WriteBackBindingChangesThePlaneOnceWhenDestroyed) {
    for (bool vendor : {true, false}) {
        // Runs all four combinations, because the final content of the plane depends on both
        // flags.
        for (bool writeBack : {true, false}) {
            SCOPED_TRACE(testing::Message() << "vendor " << vendor << " write-back " << writeBack);
            MakeDevice(vendor);
            // The wrapper stands between the binding and the real plane, so the count shows how
            // often the binding itself brings the buffer back.
            NEBRefPtr<CountingPlane> plane = new CountingPlane(Plane(neb::compute::NEBC_PLANE_Y, 128, 8));
            const std::vector<uint8_t> before = Bytes(plane);
            {
                neb::compute::NEBCPlaneBindedBuffer binding(plane, writeBack);
                ASSERT_EQ(binding.GetResult(), neb::NEB_OK);
                ASSERT_NE(binding.GetBuffer(), nullptr);
                EXPECT_EQ(binding.GetBuffer()->GetSize(), before.size());
                EXPECT_EQ(Bytes(binding.GetBuffer()), before);
                Overwrite(binding.GetBuffer(), 0xA5);
                // Writing to the buffer must not trigger the copy back; that has to wait for the
                // end of the block.
                EXPECT_EQ(plane->fromBufferCalls, 0);
                // Only the shared path shows the write before the binding ends.
                if (!vendor) {
                    EXPECT_EQ(Bytes(plane), before);
                }
            }
            // Exactly one call with write-back and none without it, on both paths.
            EXPECT_EQ(plane->fromBufferCalls, writeBack ? 1 : 0);
            const std::vector<uint8_t> written(before.size(), 0xA5);
            // Without write-back the copying path leaves the plane as it was.
            EXPECT_EQ(Bytes(plane), writeBack || vendor ? written : before);
        }
    }
}

// A missing plane is reported as an error, and no buffer is offered even though write-back was
// asked for.
TEST_F(ToolkitPlaneTest, BindingWithoutPlaneIsRefused) {
    neb::compute::NEBCPlaneBindedBuffer binding(nullptr, true);
    EXPECT_EQ(binding.GetResult(), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(binding.GetBuffer(), nullptr);
}

TEST_F(ToolkitPlaneTest, HostCopyWithoutWriteBackNeverChangesTheBuffer) {
    for (bool vendor : {true, false}) {
        SCOPED_TRACE(vendor);
        MakeDevice(vendor);
        NEBRefPtr<NEBCPlane> plane = Plane(neb::compute::NEBC_PLANE_Y, 64, 4);
        // Bound without write-back, so that any change seen later would come from the host copy.
        neb::compute::NEBCPlaneBindedBuffer binding(plane, false);
        const std::vector<uint8_t> before = Bytes(binding.GetBuffer());
        {
            neb::compute::NEBCHostBuffer<uint8_t> host(binding.GetBuffer(), false);
            ASSERT_NE(host.GetData(), nullptr);
            EXPECT_EQ(std::vector<uint8_t>(host.GetData(), host.GetData() + before.size()), before);
            // Clears the host copy alone; the checks after the block make sure that its end does
            // not carry the zeros into the buffer or the plane.
            for (size_t i = 0; i < before.size(); ++i) host.GetData()[i] = 0;
        }
        EXPECT_EQ(Bytes(binding.GetBuffer()), before);
        EXPECT_EQ(Bytes(plane), before);
        // The typed form writes back; it takes a typed buffer of 32-bit elements.
        neb::compute::NEBCTypedBuffer<uint32_t> typed(binding.GetBuffer());
        // The count is in elements and not bytes: 64 * 4 = 256 bytes without padding make 64.
        EXPECT_EQ(typed.GetCount(), before.size() / 4);
        {
            neb::compute::NEBCHostBuffer<uint32_t> host(typed);
            // On a little-endian machine the lowest byte comes first, so the word is stored as 1,
            // 2, 3, 4.
            host.GetData()[0] = 0x04030201u;
        }
        // Read after host has left its scope, by which time the change must have reached the
        // buffer.
        const std::vector<uint8_t> after = Bytes(binding.GetBuffer());
        EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

}  // namespace
