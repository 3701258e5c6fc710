// The blit filter: its property table, how it reads a frame's request from the properties, the
// output it makes (size, provider, colour settings from the next frame on), the demo split, the
// copying path and its failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "BLT/bltcolormatrices.h"
#include "BLT/bltfilter.h"
#include "blt_test_support.h"
#include "compat_opencl.h"
#include "platform/perfmonitor.h"

namespace {

using blttest::Compare;
using neb::BltColorAdjustment;
using neb::NEB_ERROR;
using neb::NEBFloatRect;
using neb::NEBRefPtr;
using neb::NEBVariant;
using neb_test::RefNV12;

// The using declarations republish members of the base, so the tests can call ReadRequest and look
// at a Request without running a frame.
class TestFilter : public neb::BltFilter {
public:
    using BltFilter::BltFilter;
    using BltFilter::KernelGamma;
    using BltFilter::ReadRequest;
    using BltFilter::Request;
};

// A provider that answers with a fixed code, or hands out a buffer of the resources' cache.
class Provider : public neb::NEBInterfaceImpl<neb::NEBPictureBufferProvider> {
public:
    // cache is a bare pointer that this object does not own, so it must outlive the provider's
    // use. Without a cache the answer goes back with picture unwritten, also when it is NEB_OK.
    explicit Provider(NEB_ERROR answer, neb::NEBBufferCache* cache = nullptr) : m_answer(answer), m_cache(cache) {}
    NEB_ERROR GetBuffer(neb::NEB_MEMORY_TYPE type, neb::NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                        int32_t hpitch, int32_t vpitch, neb::NEBPictureBuffer** picture) override {
        ++calls;
        if (m_answer != neb::NEB_OK || !m_cache) return m_answer;
        return m_cache->AllocPictureBuffer(type, format, width, height, hpitch, vpitch, picture);
    }
    // Adds the provider interface to those the base class answers for. The pointer handed out
    // carries a reference of its own, hence Acquire. A null iid or out falls through to the base.
    NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override {
        if (iid && out && neb::nebIIDEqual(iid, neb::NEBPictureBufferProvider::IID())) {
            *out = static_cast<neb::NEBPictureBufferProvider*>(this);
            Acquire();
            return neb::NEB_OK;
        }
        return NEBInterfaceImpl::QueryInterface(iid, out);
    }
    int calls = 0;

private:
    NEB_ERROR m_answer;
    neb::NEBBufferCache* m_cache;
};

// Gives a test a new filter on the base fixture's device. The filter is not initialised here,
// because some tests check its state before Init.
class BltFilterTest : public blttest::BltGpuTest {
protected:
    void SetUp() override {
        BltGpuTest::SetUp();
        filter_ = new TestFilter(device_);
    }
    void TearDown() override {
        // The order matters: queued work has to end before Terminate drops what it may use, and
        // the filter has to go before the base fixture is torn down. The null checks cover a SetUp
        // that stopped early.
        if (device_) device_->Finish();
        if (filter_) filter_->Terminate();
        filter_ = nullptr;
        BltGpuTest::TearDown();
    }
    // Runs one frame; the output surface or null.
    NEBRefPtr<neb::compute::NEBCSurface> Run(neb::compute::NEBCSurface* input, NEB_ERROR expected = neb::NEB_OK) {
        neb::compute::NEBCSurface* out = nullptr;
        EXPECT_EQ(filter_->Execute(input, &out), expected);
        // Execute hands out a reference that the caller owns. held takes a second one, so the
        // first is released and the result carries its own alone. After a failed frame that leaves
        // out null the result is null too.
        NEBRefPtr<neb::compute::NEBCSurface> held(out);
        if (out) out->Release();
        return held;
    }
    RefNV12 ReadSurface(neb::compute::NEBCSurface* surface) {
        // The blit may still be queued when Execute returns, so the device has to finish before
        // the planes are read.
        device_->Finish();
        RefNV12 picture;
        // The size comes from the plane, which can be wider than the picture. Chroma has half of
        // it both ways, with two bytes to a pair.
        const int32_t w = surface->GetPlane(0)->GetWidth(), h = surface->GetPlane(0)->GetHeight();
        picture.y = Download(surface->GetPlane(0), w, h, 1);
        picture.uv = Download(surface->GetPlane(1), w / 2, h / 2, 2);
        return picture;
    }
    // value keeps its type on the way to SetProperty, so callers write int64_t{0} for an integer
    // row and 50.0 for a double one. A failed ASSERT leaves Set, not the test.
    template <class T>
    void Set(const wchar_t* name, T value) {
        ASSERT_EQ(filter_->SetProperty(name, value), neb::NEB_OK) << std::wstring(name);
    }

    NEBRefPtr<TestFilter> filter_;
};

// ---- the property table ------------------------------------------------------------------------

TEST_F(BltFilterTest, PropertyTable) {
    struct Row {
        const wchar_t* name;
        const wchar_t* description;
        neb::NEB_VARIANT_TYPE type;
        neb::NEB_PROPERTY_CONTENT_TYPE content;
        double def, min, max;  // int64, double and bool defaults as numbers; ranges of plain rows
        bool access;
        std::string enumRows;  // "value name|..." of enum rows
    };
    const auto I = neb::NEB_VARIANT_INT64, D = neb::NEB_VARIANT_DOUBLE, B = neb::NEB_VARIANT_BOOL;
    const auto P = neb::NEB_PROPERTY_CONTENT_DEFAULT, E = neb::NEB_PROPERTY_CONTENT_ENUM;
    // The rows are compared by index, so they must stand in the filter's own order: a property
    // added or moved in the filter has to be added or moved at the same place here.
    const Row rows[] = {
        {L"ShowDebugWindow", L"Show Debug Window", B, P, 0, 0, 0, false, ""},
        {L"KernelType", L"Kernel type", I, E, 0, 0, 0, true, "0 OpenCL kernel|"},
        {L"OutputPictureFormat", L"Output picture format", I, E, 0, 0, 0, false, "0 NV12|2 R8G8B8A8|"},
        {L"OutputWidth", L"Output width", I, P, 0, 0, 4096, false, ""},
        {L"OutputHeight", L"Output height", I, P, 0, 0, 2048, false, ""},
        {L"DoFillBackground", L"Fill background", B, P, 0, 0, 0, true, ""},
        {L"OutputBackground", L"Background (0xARGB or 0xYYUV)", neb::NEB_VARIANT_STRING, P, 0, 0, 0, true, ""},
        {L"ScalingType", L"Scaling type", I, E, -1, 0, 0, true,
         "-1 Auto|0 Bilinear|1 Bicubic spline|2 Lanczos|4 HQ|"},
        {L"Rotate", L"Angle", I, E, 0, 0, 0, true, "0 0|90 90|180 180|270 270|"},
        {L"InputLeft", L"Input left", I, P, 0, 0, 4096, true, ""},
        {L"InputTop", L"Input top", I, P, 0, 0, 2048, true, ""},
        {L"InputRight", L"Input right (0=width)", I, P, 0, 0, 4096, true, ""},
        {L"InputBottom", L"Input bottom (0=height)", I, P, 0, 0, 2048, true, ""},
        {L"OutputLeft", L"Output left", I, P, 0, 0, 4096, true, ""},
        {L"OutputTop", L"Output top", I, P, 0, 0, 2048, true, ""},
        {L"OutputRight", L"Output right (0=width)", I, P, 0, 0, 4096, true, ""},
        {L"OutputBottom", L"Output bottom (0=height)", I, P, 0, 0, 2048, true, ""},
        {L"Brightness", L"Brightness", D, P, 0, -100, 100, true, ""},
        {L"Contrast", L"Contrast", D, P, 1, 0, 2, true, ""},
        {L"Hue", L"Hue", D, P, 0, -30, 30, true, ""},
        {L"Saturation", L"Saturation", D, P, 1, 0, 2, true, ""},
        {L"DynamicRange", L"Dynamic range", I, E, -1, 0, 0, true,
         "-1 Auto|0 BT601 Full range (0 - 255)|1 BT601 Studio range (16 - 235)|2 BT709 Full range (0 - 255)|"
         "3 BT709 Studio range (16 - 235)|"},
        {L"VideoGamma", L"Gamma", D, P, 1, 0.5, 2.5, true, ""},
        {L"EnableVideoGamma", L"EnableGamma", B, P, 1, 0, 0, true, ""},
        {L"SurfaceProvider", L"Surface Provider", neb::NEB_VARIANT_INTERFACE, neb::NEB_PROPERTY_CONTENT_INTERFACE, 0,
         0, 0, false, ""},
    };
    ASSERT_EQ(filter_->GetPropertiesInfoCount(), std::size(rows));
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::wstring(row.name));
        const neb::NEBPropertyInfo* info = nullptr;
        ASSERT_EQ(filter_->GetPropertyInfo(i, &info), neb::NEB_OK);
        EXPECT_STREQ(info->name, row.name);
        EXPECT_STREQ(info->description, row.description);
        EXPECT_EQ(info->type, row.type);
        EXPECT_EQ(info->contentType, row.content);
        EXPECT_EQ(info->access, row.access);
        // (The storage keeps an interface row's null default in its own form.)
        if (row.type != neb::NEB_VARIANT_INTERFACE) {
            ASSERT_EQ(info->defaultValue.type, row.type);
        }
        // Brings the numeric kinds to double so that one column can hold them. Strings and
        // interfaces come out as 0, which is why the background string and the provider are looked
        // at after the loop.
        const auto number = [](const neb::NEBVARIANT& v) {
            return v.type == neb::NEB_VARIANT_INT64 ? static_cast<double>(v.int64Val)
                   : v.type == neb::NEB_VARIANT_DOUBLE ? v.doubleVal
                   : v.type == neb::NEB_VARIANT_BOOL   ? (v.boolVal ? 1.0 : 0.0)
                                                       : 0.0;
        };
        EXPECT_EQ(number(info->defaultValue), row.def);
        if (row.content == P && (row.type == I || row.type == D)) {
            EXPECT_EQ(number(info->minValue), row.min);
            EXPECT_EQ(number(info->maxValue), row.max);
        }
        // The enum table ends at an entry without a name. Joining it into one text, such as 0
        // NV12|2 R8G8B8A8|, checks values, names, order and count in one comparison, and a row
        // without a table has to give an empty text.
        std::string enumRows;
        for (const neb::NEBEnumDescriptionEntry* e = info->enumTable; e && e->name; ++e)
            enumRows += std::to_string(e->value) + " " + e->name + "|";
        EXPECT_EQ(enumRows, row.enumRows);
    }
    std::string background;
    NEBVariant value;
    ASSERT_EQ(filter_->GetProperty(L"OutputBackground", static_cast<neb::NEBVARIANT*>(&value)), neb::NEB_OK);
    ASSERT_EQ(value.type, neb::NEB_VARIANT_STRING);
    EXPECT_STREQ(value.stringVal, "0x00007F7F");
    // Starts as a non-null pointer, so the check fails if GetProperty leaves it alone instead of
    // writing null. It must not be used as an object.
    neb::NEBInterface* provider = reinterpret_cast<neb::NEBInterface*>(1);
    filter_->GetProperty(L"SurfaceProvider", &provider);
    EXPECT_EQ(provider, nullptr);
}

TEST_F(BltFilterTest, ValuesOutsideTheTablesAreRefused) {
    struct Case {
        const wchar_t* name;
        int64_t refused;
    };
    // Format 1 and scaling type 3 fall into gaps of their enum tables, dynamic range 4 is one past
    // the last entry and 4097 one past the maximum width. A refused value must leave the old one
    // in place.
    for (const Case& c : {Case{L"KernelType", 1}, Case{L"OutputPictureFormat", 1}, Case{L"Rotate", 45},
                          Case{L"ScalingType", 3}, Case{L"OutputWidth", 4097}, Case{L"DynamicRange", 4}}) {
        SCOPED_TRACE(std::wstring(c.name));
        int64_t before = 0, after = 0;
        ASSERT_EQ(filter_->GetProperty(c.name, &before), neb::NEB_OK);
        EXPECT_NE(filter_->SetProperty(c.name, c.refused), neb::NEB_OK);
        ASSERT_EQ(filter_->GetProperty(c.name, &after), neb::NEB_OK);
        EXPECT_EQ(after, before);
    }
    EXPECT_NE(filter_->SetProperty(L"Brightness", 100.5), neb::NEB_OK);
    EXPECT_EQ(filter_->SetProperty(L"Rotate", int64_t{270}), neb::NEB_OK);
}

// ---- reading a request ---------------------------------------------------------------------------

TEST_F(BltFilterTest, RectanglesAreLimitedToThePlanes) {
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, int64_t>> settings;
        NEBFloatRect src, dst;
        int32_t width, height;
    };
    // A right or bottom of 0 means the full size. Left and top are held to size - 1, right and
    // bottom to the size: input left 100 and right 100 on a plane 64 wide give 63..64, so one
    // column remains. The output rectangle is limited by the output size, not by the input's: left
    // 41 and right 50 at width 40 give 39..40.
    const Case cases[] = {
        {"all zero: whole planes", {}, {0, 0, 64, 32}, {0, 0, 64, 32}, 64, 32},
        {"output size", {{L"OutputWidth", 40}, {L"OutputHeight", 20}}, {0, 0, 64, 32}, {0, 0, 40, 20}, 40, 20},
        {"input past the plane",
         {{L"InputLeft", 100}, {L"InputTop", 50}, {L"InputRight", 100}, {L"InputBottom", 50}},
         {63, 31, 64, 32},
         {0, 0, 64, 32},
         64,
         32},
        {"input inside", {{L"InputLeft", 2}, {L"InputTop", 4}, {L"InputRight", 30}, {L"InputBottom", 20}},
         {2, 4, 30, 20}, {0, 0, 64, 32}, 64, 32},
        {"output past the output size",
         {{L"OutputWidth", 40}, {L"OutputHeight", 20}, {L"OutputLeft", 41}, {L"OutputTop", 99}, {L"OutputRight", 50},
          {L"OutputBottom", 30}},
         {0, 0, 64, 32},
         {39, 19, 40, 20},
         40,
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each case, so that no setting of the case before carries over.
        // ReadRequest works without Init.
        filter_ = new TestFilter(device_);
        for (const auto& s : c.settings) Set(s.first, s.second);
        TestFilter::Request r;
        filter_->ReadRequest(64, 32, &r);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        for (const auto& pair : {std::make_pair(r.srcRect, c.src), std::make_pair(r.dstRect, c.dst)}) {
            EXPECT_EQ(pair.first.GetLeft(), pair.second.GetLeft());
            EXPECT_EQ(pair.first.GetTop(), pair.second.GetTop());
            EXPECT_EQ(pair.first.GetRight(), pair.second.GetRight());
            EXPECT_EQ(pair.first.GetBottom(), pair.second.GetBottom());
        }
    }
}

TEST_F(BltFilterTest, GammaTheKernelsReceive) {
    struct Case {
        bool enabled;
        double gamma;
        float expected;
    };
    // The kernels get the reciprocal of the property: 2.0 becomes 0.5 and 0.5 becomes 2. With the
    // switch off they get 1 although the property holds 2.0. These gammas are powers of two, whose
    // reciprocals are exact in float, so EXPECT_EQ can be used.
    for (const Case& c : {Case{true, 2.0, 0.5f}, Case{true, 1.0, 1.0f}, Case{false, 2.0, 1.0f}, Case{true, 0.5, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.gamma);
        Set(L"EnableVideoGamma", c.enabled);
        Set(L"VideoGamma", c.gamma);
        TestFilter::Request r;
        filter_->ReadRequest(64, 32, &r);
        EXPECT_EQ(r.adjustment.gamma, c.expected);  // exactly
    }
    Set(L"Brightness", 12.5);
    Set(L"DynamicRange", int64_t{3});
    TestFilter::Request r;
    filter_->ReadRequest(64, 32, &r);
    EXPECT_EQ(r.adjustment.brightness, 12.5f);
    EXPECT_EQ(r.adjustment.contrast, 1.0f);
    EXPECT_EQ(r.adjustment.dynamicRange.Get(), 3);
    // The request passes Auto on as -1; reading it does not pick a scaler yet.
    EXPECT_EQ(r.scalingType, -1);
}

// ---- failures ---------------------------------------------------------------------------------------

TEST_F(BltFilterTest, NullInputAndNoInit) {
    neb::compute::NEBCSurface* out = nullptr;
    // The filter has had no Init and still answers NEB_INVALID_PARAM, so a null input is found
    // before the missing state.
    EXPECT_EQ(filter_->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"BltFilter", L"Execute invalid param"));
    const auto input = Source(RefNV12(64, 32, 100, 128));
    ASSERT_TRUE(input);
    // No kernel holders before Init, nor after Terminate.
    Run(input, neb::NEB_NOT_INITIALIZED);
    // Terminate brings the filter back to the state before Init, and a second Init makes it usable
    // again.
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    ASSERT_EQ(filter_->Terminate(), neb::NEB_OK);
    EXPECT_FALSE(Run(input, neb::NEB_NOT_INITIALIZED));
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    // A null place for the output is refused as well, and the filter stays usable: the Run after
    // it succeeds.
    EXPECT_EQ(filter_->Execute(input, nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Run(input));
}

TEST_F(BltFilterTest, ProviderAnswers) {
    struct Case {
        NEB_ERROR answer;
        NEB_ERROR result;
    };
    const auto input = Source(RefNV12(64, 32, 100, 128));
    ASSERT_TRUE(input);
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    // BGRA output is what asks the provider for a buffer; with NV12 the calls would stay at 0.
    Set(L"OutputPictureFormat", int64_t{2});
    // Code 66 ends the frame as NEB_OK without a surface, so a caller has to check the pointer as
    // well as the result. NEB_NO_MEMORY goes back unchanged.
    for (const Case& c : {Case{static_cast<NEB_ERROR>(66), neb::NEB_OK}, Case{neb::NEB_NO_MEMORY, neb::NEB_NO_MEMORY}}) {
        SCOPED_TRACE(c.answer);
        NEBRefPtr<Provider> provider(new Provider(c.answer));
        // The property is of interface type, so the provider is stored as its NEBInterface base.
        // Setting it again replaces the provider of the previous round.
        Set(L"SurfaceProvider", NEBRefPtr<neb::NEBInterface>(static_cast<neb::NEBInterface*>(provider.operator->())));
        neb::compute::NEBCSurface* out = nullptr;
        EXPECT_EQ(filter_->Execute(input, &out), c.result);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(provider->calls, 1);
    }
}

TEST_F(BltFilterTest, Nv12OutputWithAProviderStillFinishes) {
    NEBRefPtr<neb::NEBPerformanceCounter> counter;
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"blt", &counter), neb::NEB_OK);
    filter_->SetPerformanceCounter(counter);
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    ASSERT_EQ(counter->GetMetricCount(), 3);
    // Looks a metric up by name, so the test does not depend on the order of the metrics. The -1
    // for an unknown name matches none of the counts expected below.
    const auto calls = [&](const std::wstring& name) {
        for (int32_t i = 0; i < counter->GetMetricCount(); ++i)
            if (name == counter->GetMetricName(i)) return counter->GetMetricCallCount(i);
        ADD_FAILURE() << "no metric";
        return int64_t{-1};
    };
    // Its answer is a failure, so if NV12 output asked it for a buffer, the second Run would
    // suffer as well as the call count.
    NEBRefPtr<Provider> provider(new Provider(neb::NEB_FAIL));
    const auto input = Source(RefNV12(64, 32, 100, 128));
    ASSERT_TRUE(input);
    EXPECT_TRUE(Run(input));
    EXPECT_EQ(calls(L"Finish"), 0);
    Set(L"SurfaceProvider", NEBRefPtr<neb::NEBInterface>(static_cast<neb::NEBInterface*>(provider.operator->())));
    EXPECT_TRUE(Run(input));
    EXPECT_EQ(provider->calls, 0);
    // These count both frames: each blits and allocates once, while the one Finish belongs to the
    // frame with the provider set.
    EXPECT_EQ(calls(L"BLT"), 2);
    EXPECT_EQ(calls(L"Alloc"), 2);
    EXPECT_EQ(calls(L"Finish"), 1);
}

TEST_F(BltFilterTest, FailedBlitHandsOutNothing) {
    const auto input = Source(RefNV12(64, 32, 100, 128));
    ASSERT_TRUE(input);
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    // The output size follows the input, 64 x 32 to 64 x 32, so nothing shrinks and high quality
    // refuses. Without the Init above the code would be NEB_NOT_INITIALIZED instead.
    Set(L"ScalingType", int64_t{4});
    // HQ that does not shrink both ways.
    EXPECT_FALSE(Run(input, neb::NEB_INVALID_RESOLUTION));
}

// ---- frames, on the sharing path and on the copying path ------------------------------------------

class BltFilterFramesTest : public BltFilterTest, public ::testing::WithParamInterface<bool> {
protected:
    // Luma 100 with grey chroma in BGRA, BT601 full range (the range of outputs this small).
    static std::array<uint8_t, 4> GreyInBgra() {
        // With chroma at 128 the chroma terms cancel against the folded offsets, and the three
        // colours come to 1.1643835 * (100 - 16), about 97.8.
        BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
        record.dynamicRange = 0;
        neb::BltYuvToRgbTriples triples;
        neb::BuildYuvToRgbMatrix(record, &triples);
        float a[12];
        neb::ToMatrix3x4(triples, a);
        const auto rgb = neb_test::RefYuvToRgb(a, 1.0f, 100, 128, 128);
        // BGRA stores blue first, so the RGB triple goes in backwards; alpha is opaque.
        return {neb_test::RoundCode(rgb[2]), neb_test::RoundCode(rgb[1]), neb_test::RoundCode(rgb[0]), 255};
    }
    static neb_test::RefPlane Flat(int32_t width, int32_t height, const std::array<uint8_t, 4>& bgra) {
        neb_test::RefPlane plane(width, height, 4);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < 4; ++c) plane.At(x, y, c) = bgra[c];
        return plane;
    }
    void SetUp() override {
        // The switches are set before the base set-up, so that what it creates already finds the
        // chosen setting. Both go together: true for the sharing path, false for the copying one.
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, GetParam());
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, GetParam());
        BltFilterTest::SetUp();
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        // The switches outlive the test, so they go back to true once the fixture is torn down;
        // otherwise a copying run would change the tests that follow.
        BltFilterTest::TearDown();
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }
};

INSTANTIATE_TEST_SUITE_P(Functions, BltFilterFramesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sharing" : "Copying"; });

TEST_P(BltFilterFramesTest, OutputSizeAndScaling) {
    const RefNV12 picture = blttest::Pattern(64, 32);
    const auto input = Source(picture);
    ASSERT_TRUE(input);
    // Size 0 follows the input, and bilinear at 1:1 is a copy.
    Set(L"ScalingType", int64_t{0});
    auto out = Run(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetFormat(), neb::compute::NEBC_SURFACE_NV12);
    RefNV12 read = ReadSurface(out);
    EXPECT_EQ(Compare(read.y, picture.y).max, 0);
    EXPECT_EQ(Compare(read.uv, picture.uv).max, 0);
    // A smaller output, bicubic by default.
    Set(L"ScalingType", int64_t{-1});
    Set(L"OutputWidth", int64_t{32});
    Set(L"OutputHeight", int64_t{16});
    out = Run(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPlane(0)->GetWidth(), 32);
    EXPECT_EQ(out->GetPlane(0)->GetHeight(), 16);
    read = ReadSurface(out);
    RefNV12 expected(32, 16);
    std::vector<float> table(1032);
    neb::GenerateBicubicTables(table.data());
    const NEBFloatRect s(64, 32), d(32, 16);
    neb_test::RefTable(picture.y, s, expected.y, d, table.data(), table.data() + 516, 4, 128);
    NEBFloatRect sc = s, dc = d;
    // The chroma planes have half the size both ways, so their rectangles shrink too: 64 x 32 to
    // 32 x 16 and 32 x 16 to 16 x 8.
    sc.Scale(0.5f, 0.5f);
    dc.Scale(0.5f, 0.5f);
    neb_test::RefLinear(picture.uv, sc, expected.uv, dc, 0);
    EXPECT_LE(Compare(read.y, expected.y).max, 1);
    EXPECT_LE(Compare(read.uv, expected.uv).max, 1);
}

TEST_P(BltFilterFramesTest, ColourSettingsApplyFromTheNextFrame) {
    const auto input = Source(RefNV12(64, 32, 100, 128));
    ASSERT_TRUE(input);
    auto first = Run(input);
    ASSERT_TRUE(first);
    const RefNV12 before = ReadSurface(first);
    // Brightness counts in codes: 50 lifts luma 100 to 150 and leaves chroma at 128. The filter
    // has already run a frame and gets no new Init, so it has to take up the change by itself.
    Set(L"Brightness", 50.0);
    auto second = Run(input);
    ASSERT_TRUE(second);
    const RefNV12 after = ReadSurface(second);
    EXPECT_EQ(Compare(before.y, RefNV12(64, 32, 100, 128).y).max, 0);
    EXPECT_LE(Compare(after.y, RefNV12(64, 32, 150, 128).y).max, 1);
    EXPECT_LE(Compare(after.uv, RefNV12(64, 32, 150, 128).uv).max, 1);
}

TEST_P(BltFilterFramesTest, BgraOutputComesFromTheProvider) {
    const auto input = Source(RefNV12(64, 32, 100, 128));
    ASSERT_TRUE(input);
    // The provider draws on the cache of resources_, which therefore has to stay alive while the
    // provider is in use.
    NEBRefPtr<Provider> provider(new Provider(neb::NEB_OK, resources_->GetBufferCache()));
    Set(L"SurfaceProvider", NEBRefPtr<neb::NEBInterface>(static_cast<neb::NEBInterface*>(provider.operator->())));
    Set(L"OutputPictureFormat", int64_t{2});
    Set(L"OutputWidth", int64_t{48});
    auto out = Run(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(provider->calls, 1);
    EXPECT_EQ(out->GetFormat(), neb::compute::NEBC_SURFACE_BGRA);
    const neb_test::RefPlane read = Download(out->GetPlane(0), 48, 32, 4);
    EXPECT_LE(Compare(read, Flat(48, 32, GreyInBgra())).max, 1);
}

TEST_P(BltFilterFramesTest, BgraToBgra) {
    const auto plain = Source(RefNV12(32, 16, 100, 128));
    ASSERT_TRUE(plain);
    // A BGRA input made by the filter itself.
    Set(L"OutputPictureFormat", int64_t{2});
    // This runs at the input's size, 32 x 16, since the output size is set after it. The second
    // run then reads BGRA and doubles it both ways; a flat colour has to come out as it went in.
    auto bgra = Run(plain);
    ASSERT_TRUE(bgra);
    Set(L"OutputWidth", int64_t{64});
    Set(L"OutputHeight", int64_t{32});
    auto out = Run(bgra);
    ASSERT_TRUE(out);
    device_->Finish();
    const neb_test::RefPlane read = Download(out->GetPlane(0), 64, 32, 4);
    EXPECT_LE(Compare(read, Flat(64, 32, GreyInBgra())).max, 1);
}

// A picture's rows may end inside their last four-byte texel, whose rest is row padding holding
// whatever the memory held. With the request the transform makes (the whole picture, an output
// size, a rotation), a flat picture comes out flat in NV12 and as one colour in BGRA, by the
// scaling the filter picks and by high quality where it shrinks, whatever its padding holds.
TEST_P(BltFilterFramesTest, FlatPicturesStayFlatWhateverTheRowPaddingHolds) {
    for (const blttest::EdgeCase& c : blttest::EdgeCases()) {
        // The sizes and the angle are set anew for each case, because the same filter runs them
        // one after another and keeps its properties.
        Set(L"InputRight", int64_t{c.srcWidth});
        Set(L"InputBottom", int64_t{c.srcHeight});
        Set(L"OutputWidth", int64_t{c.width});
        Set(L"OutputHeight", int64_t{c.height});
        Set(L"Rotate", int64_t{c.rotation});
        BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
        // DynamicRange is left at Auto, so the reference must use the range deduced for the frame,
        // which goes by the output size, not the input's.
        record.dynamicRange = neb::BltKernels::DeduceDynamicRange(c.width, c.height);
        neb::BltYuvToRgbTriples triples;
        neb::BuildYuvToRgbMatrix(record, &triples);
        float a[12];
        neb::ToMatrix3x4(triples, a);
        const auto rgb = neb_test::RefYuvToRgb(a, 1.0f, blttest::kFlatY, blttest::kFlatU, blttest::kFlatV);
        const neb_test::RefPlane flatBgra = Flat(
            c.width, c.height,
            {neb_test::RoundCode(rgb[2]), neb_test::RoundCode(rgb[1]), neb_test::RoundCode(rgb[0]), 255});
        const RefNV12 flatNv12 = blttest::Flat(c.width, c.height);
        for (const int64_t format : {0, 2}) {
            for (const int64_t scaling : {-1, 4}) {
                // High quality refuses a blit that does not shrink both ways, so it is tried for
                // NV12 output of the shrinking cases alone.
                if (scaling == 4 && (format != 0 || !c.Shrinks())) continue;
                SCOPED_TRACE(testing::Message() << c.Name() << (format == 0 ? " NV12" : " BGRA") << " scaling "
                                                << scaling);
                Set(L"OutputPictureFormat", format);
                Set(L"ScalingType", scaling);
                // The two extremes: padding that leaks into the last column would pull it down
                // with 0 or up with 255, so at least one of them moves the flat codes.
                for (const uint8_t padding : {0, 255}) {
                    SCOPED_TRACE(testing::Message() << "padding " << int(padding));
                    auto out = Run(Source(blttest::Flat(c.srcWidth, c.srcHeight), padding));
                    ASSERT_TRUE(out);
                    device_->Finish();
                    if (format == 0) {
                        EXPECT_LE(Compare(Download(out->GetPlane(0), c.width, c.height, 1), flatNv12.y).max, 2);
                        EXPECT_LE(Compare(Download(out->GetPlane(1), c.width / 2, c.height / 2, 2), flatNv12.uv).max,
                                  2);
                    } else {
                        EXPECT_LE(Compare(Download(out->GetPlane(0), c.width, c.height, 4), flatBgra).max, 2);
                    }
                }
            }
        }
    }
}

// With every rectangle and size property at 0 the whole input goes into an output of its size: its
// picture, without the row padding where the picture's rows end inside their last four-byte texel.
TEST_P(BltFilterFramesTest, TheWholeInputIsItsPictureWithoutTheRowPadding) {
    // 178 is 44 * 4 + 2, so the last four-byte texel of a luma row holds two picture bytes and two
    // of padding, which is given as 255 below.
    const RefNV12 picture = blttest::Pattern(178, 146);
    const auto input = Source(picture, 255);
    ASSERT_TRUE(input);
    BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
    record.dynamicRange = neb::BltKernels::DeduceDynamicRange(178, 146);
    neb::BltYuvToRgbTriples triples;
    neb::BuildYuvToRgbMatrix(record, &triples);
    float a[12];
    neb::ToMatrix3x4(triples, a);
    neb_test::RefPlane bgra(178, 146, 4);
    neb_test::RefNV12ToRGBLinear(picture, NEBFloatRect(178, 146), bgra, NEBFloatRect(178, 146), 0, a, record.gamma);
    for (const int64_t format : {0, 2}) {
        SCOPED_TRACE(format == 0 ? "NV12" : "BGRA");
        Set(L"OutputPictureFormat", format);
        auto out = Run(input);
        ASSERT_TRUE(out);
        EXPECT_EQ(blttest::PictureWidthOf(out), 178);
        EXPECT_EQ(out->GetPlane(0)->GetHeight(), 146);
        device_->Finish();
        if (format == 0) {
            EXPECT_EQ(Compare(Download(out->GetPlane(0), 178, 146, 1), picture.y).max, 0);
            // 89 x 73 chroma pairs, exact like the luma, since nothing is scaled or adjusted.
            EXPECT_EQ(Compare(Download(out->GetPlane(1), 89, 73, 2), picture.uv).max, 0);
        } else {
            EXPECT_LE(Compare(Download(out->GetPlane(0), 178, 146, 4), bgra).max, 1);
        }
    }
}

TEST_P(BltFilterFramesTest, DemoSplit) {
    // The split lies at the middle of each picture row: luma column w / 2, chroma pair
    // ((w + 1) / 2) / 2, also where the planes are wider than the picture (180 for 178).
    for (const int32_t w : {178, 64}) {
        SCOPED_TRACE(w);
        RefNV12 picture(w, 32, 100, 128);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < (w + 1) / 2; ++x) {
                // Coloured chroma makes the untouched side differ from the processed one, which
                // saturation 0 turns to 128.
                picture.uv.At(x, y, 0) = 90;
                picture.uv.At(x, y, 1) = 170;
            }
        const auto input = Source(picture);
        // The same picture in a surface of its own stands for the unprocessed frame, so a
        // difference between the halves comes from the settings alone.
        const auto original = Source(picture);
        ASSERT_TRUE(input && original);
        NEBRefPtr<neb::NEBPropertyStorage> properties(static_cast<neb::compute::NEBCSurface*>(input));
        ASSERT_TRUE(properties);
        ASSERT_EQ(properties->SetProperty(L"NEBDemoModeOriginalSurface",
                                          NEBRefPtr<neb::NEBInterface>(static_cast<neb::compute::NEBCSurface*>(original))),
                  neb::NEB_OK);
        // Right of the split luma goes from 100 to 150 and chroma from 90 and 170 to 128; the left
        // side keeps the original codes.
        Set(L"Brightness", 50.0);
        Set(L"Saturation", 0.0);
        auto out = Run(input);
        ASSERT_TRUE(out);
        const RefNV12 read = ReadSurface(out);
        // For 178 the luma split is at column 89 and the chroma split at pair 89 / 2 = 44; for 64
        // they are at 32 and 16.
        const int32_t pairs = (w + 1) / 2;
        int worst = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < w; ++x) worst = std::max(worst, std::abs(read.y.At(x, y) - (x < w / 2 ? 100 : 150)));
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < pairs; ++x) {
                worst = std::max(worst, std::abs(read.uv.At(x, y, 0) - (x < pairs / 2 ? 90 : 128)));
                worst = std::max(worst, std::abs(read.uv.At(x, y, 1) - (x < pairs / 2 ? 170 : 128)));
            }
        EXPECT_LE(worst, 1);
        // The input lets go of the unprocessed frame: the next frame has no demo pass.
        NEBVariant value;
        ASSERT_EQ(properties->GetProperty(L"NEBDemoModeOriginalSurface", static_cast<neb::NEBVARIANT*>(&value)),
                  neb::NEB_OK);
        // The interface value has been replaced by the integer 0, so the property no longer holds
        // the surface.
        EXPECT_EQ(value.type, neb::NEB_VARIANT_INT64);
        EXPECT_EQ(value.int64Val, 0);
        out = Run(input);
        ASSERT_TRUE(out);
        // Pixel (0, 0) was on the untouched side in the frame before; 150 shows that it is
        // processed now.
        EXPECT_EQ(ReadSurface(out).y.At(0, 0), 150);
    }
}

TEST_P(BltFilterFramesTest, DemoSurfaceSmallerThanTheOutput) {
    // The unprocessed frame is a quarter of the output: its blit keeps to its own surface, and
    // the left half of the smaller surface reaches the output.
    const auto input = Source(RefNV12(64, 32, 100, 128));
    // Luma 60 against 100 tells which output pixels came from the demo surface.
    const auto original = Source(RefNV12(32, 16, 60, 128));
    ASSERT_TRUE(input && original);
    NEBRefPtr<neb::NEBPropertyStorage> properties(static_cast<neb::compute::NEBCSurface*>(input));
    ASSERT_EQ(properties->SetProperty(L"NEBDemoModeOriginalSurface",
                                      NEBRefPtr<neb::NEBInterface>(static_cast<neb::compute::NEBCSurface*>(original))),
              neb::NEB_OK);
    // Flat pictures go through the bilinear blit unchanged, so worst can be held to 0 at the end.
    Set(L"ScalingType", int64_t{0});
    auto out = Run(input);
    ASSERT_TRUE(out);
    const RefNV12 read = ReadSurface(out);
    // The demo blit maps the whole unprocessed frame onto output rectangle (0, 0, 64, 32), of
    // which (0, 0, 32, 16) lies inside the demo surface: its left half, 16 x 16, shows 60.
    int worst = 0;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            worst = std::max(worst, std::abs(read.y.At(x, y) - (x < 16 && y < 16 ? 60 : 100)));
    EXPECT_EQ(worst, 0);
}

}  // namespace
