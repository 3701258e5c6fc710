// The compute filter base and the property-table pattern every filter follows.
#include <gtest/gtest.h>

#include <iterator>

#include "BLT/computefilter.h"
#include "compute_fixture.h"

namespace {

using neb::compute::NEBCFilterImpl;

// A filter written as every filter is: one shared table, settings read back in Execute.
class TestFilter : public NEBCFilterImpl {
public:
    explicit TestFilter(neb::compute::NEBCDevice* device) : NEBCFilterImpl(device) {
        // The table is built once, when the first filter is constructed, and lasts until the
        // program ends. Filters register pointers into it, so a plain local array would leave them
        // dangling.
        static neb::NEBPropertyInfoImpl s_properties[] = {
            {L"Strength", L"How strong", neb::NEB_VARIANT_INT64, neb::NEB_PROPERTY_CONTENT_DEFAULT, neb::NEBVariant(3),
             neb::NEBVariant(0), neb::NEBVariant(10), true, nullptr},
            {L"Skip", L"Pass frames through", neb::NEB_VARIANT_BOOL, neb::NEB_PROPERTY_CONTENT_DEFAULT,
             neb::NEBVariant(false), neb::NEBVariant(), neb::NEBVariant(), false, nullptr},
        };
        RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
    }
    // `out` must not be null, since it is written on each call. The input goes back with one added
    // reference that the caller has to release; a null input gives a null output.
    neb::NEB_ERROR Execute(neb::compute::NEBCSurface* in, neb::compute::NEBCSurface** out) override {
        GetProperty(L"Strength", &lastStrength);
        if (in) in->Acquire();
        *out = in;
        return neb::NEB_OK;
    }
    // -1 lies outside the 0 to 10 range, so it can't be mistaken for a value that Execute read.
    int32_t lastStrength = -1;
};

class ComputeFilterTest : public neb_test::ComputeTest {};

TEST_F(ComputeFilterTest, FreshFilterHasNoCounterNoNameAndTheDefaults) {
    neb::NEBRefPtr<TestFilter> filter(new TestFilter(device_));
    EXPECT_EQ(filter->GetPerformanceCounter(), nullptr);
    EXPECT_STREQ(filter->GetName(), L"");
    EXPECT_EQ(filter->GetDevice(), device_);
    // Both variables start away from the defaults of 3 and false, so a read that wrote nothing
    // would show.
    int32_t strength = 0;
    bool skip = true;
    EXPECT_EQ(filter->GetProperty(L"Strength", &strength), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"Skip", &skip), neb::NEB_OK);
    EXPECT_EQ(strength, 3);
    EXPECT_FALSE(skip);
    EXPECT_EQ(filter->Init(), neb::NEB_OK);
    EXPECT_EQ(filter->Reset(), neb::NEB_OK);
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    // 11 is one above the maximum of 10. A known name with a bad value and an unknown name give
    // different errors.
    EXPECT_EQ(filter->SetProperty(L"Strength", 11), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(filter->SetProperty(L"Unknown", 1), neb::NEB_NOT_FOUND);
}

TEST_F(ComputeFilterTest, NameAndCounter) {
    neb::NEBRefPtr<TestFilter> filter(new TestFilter(device_));
    neb::NEBRefPtr<neb::NEBPerformanceCounter> counter;
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"blit", &counter), neb::NEB_OK);
    filter->SetName(L"NEB Blit");
    filter->SetPerformanceCounter(counter);
    EXPECT_STREQ(filter->GetName(), L"NEB Blit");
    EXPECT_EQ(filter->GetPerformanceCounter(), static_cast<neb::NEBPerformanceCounter*>(counter));
    // One reference is the test's and one the filter's; clearing the counter gives the filter's
    // back, from 2 to 1.
    EXPECT_EQ(counter->GetRefCount(), 2);
    filter->SetPerformanceCounter(nullptr);
    EXPECT_EQ(counter->GetRefCount(), 1);
}

TEST_F(ComputeFilterTest, QueryInterface) {
    neb::NEBRefPtr<TestFilter> filter(new TestFilter(device_));
    for (const char* iid : {"NEBUnknown", "NEBCFilter", "NEBPropertyStorage", "NEBPropertyStorageEx"}) {
        SCOPED_TRACE(iid);
        void* face = nullptr;
        EXPECT_EQ(filter->QueryInterface(iid, &face), neb::NEB_OK);
        ASSERT_NE(face, nullptr);
        // One reference is the smart pointer's and one the query's. Without the Release below, the
        // next round would count 3.
        EXPECT_EQ(filter->GetRefCount(), 2);
        filter->Release();
    }
    void* face = nullptr;
    EXPECT_EQ(filter->QueryInterface("NEBCSurface", &face), neb::NEB_NO_INTERFACE);
    EXPECT_EQ(face, nullptr);
    neb::NEBRefPtr<neb::compute::NEBCFilter> asFilter(static_cast<neb::NEBInterface*>(
        static_cast<neb::compute::NEBCFilter*>(static_cast<TestFilter*>(filter))));
    EXPECT_TRUE(asFilter);
}

TEST_F(ComputeFilterTest, InstancesShareOneTableThatOutlivesEach) {
    neb::NEBRefPtr<TestFilter> first(new TestFilter(device_));
    // Held by hand so that its life can end before that of `first`. A new filter starts with no
    // reference, so the Acquire here pairs with the Release below.
    TestFilter* second = new TestFilter(device_);
    second->Acquire();
    const neb::NEBPropertyInfo* a = nullptr;
    const neb::NEBPropertyInfo* b = nullptr;
    ASSERT_EQ(first->GetPropertyInfo(L"Strength", &a), neb::NEB_OK);
    ASSERT_EQ(second->GetPropertyInfo(L"Strength", &b), neb::NEB_OK);
    EXPECT_EQ(a, b);
    second->Release();
    // The unsigned literal selects the lookup by index, and row 0 is Strength. Reading its text
    // now shows that the row survives the second filter.
    ASSERT_EQ(first->GetPropertyInfo(0u, &a), neb::NEB_OK);
    EXPECT_STREQ(a->name, L"Strength");
    EXPECT_STREQ(a->description, L"How strong");
    EXPECT_EQ(first->GetPropertiesInfoCount(), 2u);
}

TEST_F(ComputeFilterTest, PropertySetBetweenFramesAppliesToTheNext) {
    neb::NEBRefPtr<TestFilter> filter(new TestFilter(device_));
    neb::NEBRefPtr<neb::compute::NEBCSurface> out;
    // A null input is enough, as only the setting matters. No Init or Reset comes between the two
    // calls, yet the second reads 7 where the first read the default 3.
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_OK);
    EXPECT_EQ(filter->lastStrength, 3);
    ASSERT_EQ(filter->SetProperty(L"Strength", 7), neb::NEB_OK);
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_OK);
    EXPECT_EQ(filter->lastStrength, 7);
}

}  // namespace
