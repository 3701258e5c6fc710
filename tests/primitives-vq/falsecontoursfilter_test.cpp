// The banding-removal filter: properties, map geometry and lifetime, plane selection, failures,
// the whole frame against the reference chain, and the frames it must leave unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FalseContours/fcdithering.h"
#include "compat_opencl.h"
#include "FalseContours/falsecontoursfilter.h"
#include "fc_test_support.h"
#include "platform/trace.h"

namespace {

using fctest::FcPlane;
using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;
using neb::compute::NEBCSurface;

// The using-declarations make members of the base public, so tests can read the maps the filter
// built and replace its kernels with counting ones. Nothing is overridden, so the code under test
// stays the filter's own.
class TestFilter : public neb::FalseContoursRemovalFilter {
public:
    using FalseContoursRemovalFilter::FalseContoursRemovalFilter;
    using FalseContoursRemovalFilter::m_pDetectUV;
    using FalseContoursRemovalFilter::m_pDetectY;
    using FalseContoursRemovalFilter::m_pDitheringKernel;
    using FalseContoursRemovalFilter::m_pFCMapUV;
    using FalseContoursRemovalFilter::m_pFCMapY;
    using FalseContoursRemovalFilter::m_pLowPassFilter;
    using FalseContoursRemovalFilter::m_pLPFFCMapY;
    using FalseContoursRemovalFilter::m_pRemoveUV;
    using FalseContoursRemovalFilter::m_pRemoveY;
};

// Kernel objects that only count their calls.
struct Calls {
    // Luma takes three passes, detection, low pass and removal, while chroma takes two and has no
    // low pass.
    int detectY = 0, lowPass = 0, removeY = 0, detectUV = 0, removeUV = 0;
};
// Replaces the luma detection without touching the device, hence the null base arguments. Execute
// reports success but writes no map, so only call counts and planes that bypass the kernels mean
// anything in a test using it.
class CountDetectY : public neb::compute::NEBCObjectImpl_T<neb::FCDetectYKernel> {
public:
    // The counter is borrowed, not owned: it must be alive whenever Execute runs.
    explicit CountDetectY(int* n) : NEBCObjectImpl_T(nullptr, nullptr), n_(n) {}
    neb::NEB_ERROR Execute(NEBCPlane*, NEBCBuffer*, int32_t, int32_t, int32_t, int32_t) override { return ++*n_, neb::NEB_OK; }
    int* n_;
};
class CountDetectUV : public neb::compute::NEBCObjectImpl_T<neb::FCDetectUVKernel> {
public:
    // The chroma variant takes one integer less than the luma one, so the two cannot share a
    // class.
    explicit CountDetectUV(int* n) : NEBCObjectImpl_T(nullptr, nullptr), n_(n) {}
    neb::NEB_ERROR Execute(NEBCPlane*, NEBCBuffer*, int32_t, int32_t, int32_t) override { return ++*n_, neb::NEB_OK; }
    int* n_;
};
class CountLowPass : public neb::compute::NEBCObjectImpl_T<neb::FCLowPassFilterKernel> {
public:
    explicit CountLowPass(int* n) : NEBCObjectImpl_T(nullptr, nullptr), n_(n) {}
    neb::NEB_ERROR Execute(NEBCBuffer*, NEBCBuffer*, int32_t, int32_t, int32_t) override { return ++*n_, neb::NEB_OK; }
    int* n_;
};
// Luma and chroma removal have the same Execute signature, so one template serves both interfaces.
template <class I>
class CountRemove : public neb::compute::NEBCObjectImpl_T<I> {
public:
    // The base is spelled out in full because it depends on I, and a dependent base's short name
    // is not found inside a template.
    explicit CountRemove(int* n) : neb::compute::NEBCObjectImpl_T<I>(nullptr, nullptr), n_(n) {}
    neb::NEB_ERROR Execute(NEBCPlane*, NEBCBuffer*, NEBCBuffer*, NEBCBuffer*, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return ++*n_, neb::NEB_OK;
    }
    int* n_;
};

class FalseContoursFilterTest : public fctest::FcGpuTest {
protected:
    // The filter comes back before Init, so a test can set properties first or check Init itself.
    // Without a counter the kernel factories refuse to create anything.
    NEBRefPtr<TestFilter> MakeFilter(bool withCounter = true) {
        NEBRefPtr<TestFilter> filter = new TestFilter(device_);
        if (withCounter) filter->SetPerformanceCounter(counter_);
        return filter;
    }
    // Largest difference over the first `width` bytes of every row.
    static int RowDifference(const FcPlane& a, const FcPlane& b) {
        int most = 0;
        // The loops follow a's size, so b must be at least as large. Bytes between the width and
        // the pitch are not compared.
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x) most = std::max(most, std::abs(a.At(x, y) - b.At(x, y)));
        return most;
    }
    // The filter's frame against the reference's chain of passes.
    // The kernels work on the picture's width; NV12 planes round it up to whole 4-pixel words
    // (1368 for a picture of 1366), and the extra columns are row padding, which the kernels read
    // as the picture's last pixels. The output's rows are compared as wide as its plane.
    void CheckFrame(int32_t pictureWidth, int32_t height, uint32_t seed) {
        SCOPED_TRACE(std::to_string(pictureWidth) + "x" + std::to_string(height));
        FcPlane luma, chroma;
        NEBRefPtr<NEBCSurface> in = SceneSurface(pictureWidth, height, seed, &luma, &chroma);
        const int32_t planeWidth = in->GetPlane(0)->GetWidth();
        // Rounds up to a multiple of 4: 1366 gives 1369 / 4 = 342 words, or 1368 pixels, and 358
        // gives 360.
        EXPECT_EQ(planeWidth, (pictureWidth + 3) / 4 * 4);
        const int32_t width = pictureWidth;
        NEBRefPtr<TestFilter> filter = MakeFilter();
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        ASSERT_TRUE(out);
        // The maps the filter made agree with the reference's; the removals are then judged on
        // the filter's own maps, so that a cell within 1e-6 of a weight threshold cannot tip a
        // neighbourhood size.
        const int32_t fcPitch = neb_test::FcRefMapPitch(width), stride = fcPitch / 4;
        std::vector<float> map(static_cast<size_t>(stride) * neb_test::FcRefMapRows(height), 0.0f), low = map;
        // The 50 is the SliderValue a new filter starts with; the filter above is run without
        // changing it, so the two chains must be kept in step if the default moves.
        neb_test::RefFCDetectY(luma, width, height, fcPitch, 50, &map);
        neb_test::RefFCLowPass(map, width, height, fcPitch, &low);
        {
            SCOPED_TRACE("luma map");
            fctest::ExpectSameMap(Read<float>(filter->m_pFCMapY), map, stride);
        }
        const std::vector<float> filterLow = Read<float>(filter->m_pLPFFCMapY);
        {
            SCOPED_TRACE("low-passed luma map");
            fctest::ExpectSameMap(filterLow, low, stride);
        }
        // The expected plane starts as a copy of the input, so pixels the reference leaves alone
        // are expected unchanged.
        FcPlane expectedY = luma;
        neb_test::RefFCRemoveY(luma, filterLow, fcPitch, neb::kFCDitheringTable, width, height, 50, &expectedY);
        // Chroma has half as many map rows as luma, rounded up: 121 luma rows need 61. The stride
        // stays the same because interleaved U and V bytes make a chroma row as wide as a luma
        // row.
        std::vector<float> mapUV(static_cast<size_t>(stride) * ((neb_test::FcRefMapRows(height) + 1) / 2), 0.0f);
        neb_test::RefFCDetectUV(chroma, width, height / 2, fcPitch, &mapUV);
        const std::vector<float> filterUV = Read<float>(filter->m_pFCMapUV);
        {
            SCOPED_TRACE("chroma map");
            fctest::ExpectSameMap(filterUV, mapUV, stride);
        }
        FcPlane expectedUV = chroma;
        neb_test::RefFCRemoveUV(chroma, filterUV, fcPitch, neb::kFCDitheringTable, width, height / 2, 50, &expectedUV);
        // The comparison covers the output's whole plane width, so for a picture of 1366 the two
        // padding columns up to 1368 must match too.
        expectedY.width = planeWidth;
        expectedUV.width = planeWidth;
        // One level of difference is tolerated between the device's arithmetic and the
        // reference's.
        EXPECT_LE(RowDifference(Download(out->GetPlane(0), planeWidth, height), expectedY), 1);
        EXPECT_LE(RowDifference(Download(out->GetPlane(1), planeWidth, height / 2), expectedUV), 1);
        EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    }
};

TEST_F(FalseContoursFilterTest, RegistersItsTenPropertiesInOrder) {
    NEBRefPtr<TestFilter> filter = MakeFilter();
    const wchar_t* names[] = {L"FilterEnable",        L"SliderValue",        L"FCDetectUVKernelType",
                              L"FCLowPassFilterKernelType", L"FCDetectYKernelType", L"FCRemoveUVKernelType",
                              L"FCRemoveYKernelType", L"UseY",               L"UseUV",
                              L"Skip"};
    ASSERT_EQ(filter->GetPropertiesInfoCount(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        const neb::NEBPropertyInfo* info = nullptr;
        ASSERT_EQ(filter->GetPropertyInfo(i, &info), neb::NEB_OK);
        EXPECT_STREQ(info->name, names[i]);
    }
    // Each variable starts at the opposite of the default it should receive, or at another number,
    // so a GetProperty that reports success without writing is caught.
    bool enable = false, skip = true, useY = false, useUV = false;
    int32_t slider = 0, type = 0;
    EXPECT_EQ(filter->GetProperty(L"FilterEnable", &enable), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"Skip", &skip), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"UseY", &useY), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"UseUV", &useUV), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"SliderValue", &slider), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"FCRemoveYKernelType", &type), neb::NEB_OK);
    EXPECT_TRUE(enable && useY && useUV);
    EXPECT_FALSE(skip);
    EXPECT_EQ(slider, 50);
    EXPECT_EQ(type, 1);
    // Values outside a property's range are refused: 101 for the slider, which takes 100, and 0
    // for a kernel type whose default is 1.
    EXPECT_NE(filter->SetProperty(L"SliderValue", 101), neb::NEB_OK);
    EXPECT_NE(filter->SetProperty(L"FCDetectYKernelType", 0), neb::NEB_OK);
}

// A map holds one float per 4 x 4 block, so a row needs as many bytes as the picture has pixels,
// rounded up to a multiple of 256 in these cases: 1366 becomes 1536. Rows are the height over 4,
// rounded up: 482 gives 121, and half of that, rounded up again, gives 61 for chroma.
TEST_F(FalseContoursFilterTest, MapGeometry) {
    const struct {
        int32_t width, height, pitch;
        uint32_t luma, chroma;
    } cases[] = {
        {1920, 1080, 2048, 2048 * 270, 2048 * 135},
        {1366, 768, 1536, 1536 * 192, 1536 * 96},
        {1280, 720, 1280, 1280 * 180, 1280 * 90},
        {720, 480, 768, 768 * 120, 768 * 60},
        {722, 482, 768, 768 * 121, 768 * 61},  // an odd number of map rows: the chroma map keeps whole rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(neb::FalseContoursRemovalFilter::MapPitch(c.width), c.pitch);
        EXPECT_EQ(neb::FalseContoursRemovalFilter::LumaMapSize(c.width, c.height), c.luma);
        EXPECT_EQ(neb::FalseContoursRemovalFilter::ChromaMapSize(c.width, c.height), c.chroma);
    }
}

TEST_F(FalseContoursFilterTest, DisabledFilterHandsBackTheInputItself) {
    NEBRefPtr<TestFilter> filter = MakeFilter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    ASSERT_EQ(filter->SetProperty(L"FilterEnable", false), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> in = Surface(64, 32);
    const int32_t previous = nebTraceSetLevel(2);
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    // The very same surface must come back, not a copy of it.
    EXPECT_EQ(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
    EXPECT_TRUE(Traced(L"FalseContoursRemovalFilter", L"Execute: Skip any processing"));
    // A level-2 line: not written at level 1.
    trace_.traces.clear();
    nebTraceSetLevel(1);
    out = nullptr;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    EXPECT_FALSE(Traced(L"FalseContoursRemovalFilter", L"Execute: Skip any processing"));
    // The trace level outlives the test, so it is put back. Only EXPECTs stand between the change
    // and this line, so no failed check can return early and leave the level changed.
    nebTraceSetLevel(previous);
}

TEST_F(FalseContoursFilterTest, NullInputIsRefusedAndTheOutputLeftAlone) {
    NEBRefPtr<TestFilter> filter = MakeFilter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // The marker address is only compared, never followed. It shows that a refused call does not
    // even write null to the output.
    NEBCSurface* out = reinterpret_cast<NEBCSurface*>(0x30);
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(out, reinterpret_cast<NEBCSurface*>(0x30));
    EXPECT_TRUE(Traced(L"FalseContoursRemovalFilter", L"Execute: Invalid param"));
}

TEST_F(FalseContoursFilterTest, PlanesNotProcessedAreCopiedAndRunNoKernel) {
    const struct {
        bool useY, useUV;
        int lumaCalls, chromaCalls;
    } cases[] = {{true, true, 1, 1}, {false, true, 0, 1}, {true, false, 1, 0}, {false, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("UseY ") + (c.useY ? "true" : "false") + ", UseUV " + (c.useUV ? "true" : "false"));
        FcPlane luma, chroma;
        NEBRefPtr<NEBCSurface> in = SceneSurface(256, 64, 1, &luma, &chroma);
        NEBRefPtr<TestFilter> filter = MakeFilter();
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        Calls calls;
        // The kernels are swapped after Init, because Init is what creates the real ones. The
        // flags set below are also changed after Init and must count for the next frame.
        filter->m_pDetectY = new CountDetectY(&calls.detectY);
        filter->m_pLowPassFilter = new CountLowPass(&calls.lowPass);
        filter->m_pRemoveY = new CountRemove<neb::FCRemoveYKernel>(&calls.removeY);
        filter->m_pDetectUV = new CountDetectUV(&calls.detectUV);
        filter->m_pRemoveUV = new CountRemove<neb::FCRemoveUVKernel>(&calls.removeUV);
        ASSERT_EQ(filter->SetProperty(L"UseY", c.useY), neb::NEB_OK);
        ASSERT_EQ(filter->SetProperty(L"UseUV", c.useUV), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        ASSERT_TRUE(out);
        // Even with both planes switched off the output is a new surface, unlike the disabled
        // filter, which returns its input.
        EXPECT_NE(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
        EXPECT_EQ(calls.detectY, c.lumaCalls);
        EXPECT_EQ(calls.lowPass, c.lumaCalls);
        EXPECT_EQ(calls.removeY, c.lumaCalls);
        EXPECT_EQ(calls.detectUV, c.chromaCalls);
        EXPECT_EQ(calls.removeUV, c.chromaCalls);
        // Only the planes that bypass the kernels can be compared, since the counting kernels
        // write no pixels.
        if (!c.useY) {
            EXPECT_EQ(RowDifference(Download(out->GetPlane(0), 256, 64), luma), 0);
        }
        if (!c.useUV) {
            EXPECT_EQ(RowDifference(Download(out->GetPlane(1), 256, 32), chroma), 0);
        }
    }
}

TEST_F(FalseContoursFilterTest, MapsAreKeptForEqualPitchesAndRemadeOtherwise) {
    NEBRefPtr<TestFilter> filter = MakeFilter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // Plain addresses in a fixed order, taken without references: they serve to tell whether a
    // buffer was kept, and must not be used once it may have been remade.
    auto buffers = [&] {
        return std::vector<NEBCBuffer*>{filter->m_pFCMapY, filter->m_pLPFFCMapY, filter->m_pDitheringKernel,
                                        filter->m_pFCMapUV};
    };
    // The surface pitches are passed explicitly, so picture size and pitches can be varied
    // separately.
    auto run = [&](int32_t width, int32_t height, int32_t pitch, int32_t vpitch) {
        NEBRefPtr<NEBCSurface> in;
        EXPECT_EQ(memory_->CreateSurface(neb::compute::NEBC_SURFACE_NV12, neb::compute::NEBC_UNSIGNED_INT8, width,
                                         height, pitch, vpitch, nullptr, &in),
                  neb::NEB_OK);
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        // Waits for the queued work before the surfaces go out of scope.
        device_->Finish();
    };
    EXPECT_EQ(filter->m_pFCMapY, nullptr) << "no maps before the first frame";
    run(320, 240, 384, 256);
    const std::vector<NEBCBuffer*> first = buffers();
    for (NEBCBuffer* b : first) ASSERT_NE(b, nullptr);
    EXPECT_EQ(filter->m_pFCMapY->GetSize(), neb::FalseContoursRemovalFilter::LumaMapSize(320, 240));
    // 256 floats of 4 bytes each.
    EXPECT_EQ(filter->m_pDitheringKernel->GetSize(), 1024u);
    run(320, 240, 384, 256);
    EXPECT_EQ(buffers(), first) << "same pitches";
    // A taller and wider picture inside the same pitches needs larger maps.
    run(352, 256, 384, 256);
    std::vector<NEBCBuffer*> grown = buffers();
    EXPECT_NE(grown[0], first[0]);
    EXPECT_EQ(filter->m_pFCMapY->GetSize(), neb::FalseContoursRemovalFilter::LumaMapSize(352, 256));
    // Other pitches remake all four.
    run(352, 256, 448, 256);
    const std::vector<NEBCBuffer*> other = buffers();
    for (size_t i = 0; i < 4; ++i) EXPECT_NE(other[i], nullptr);
    // The size is the same as before the pitches changed: it follows from the picture's size, not
    // from the surface's pitch.
    EXPECT_EQ(filter->m_pFCMapY->GetSize(), neb::FalseContoursRemovalFilter::LumaMapSize(352, 256));
    // The dithering table arrives on the device.
    const std::vector<float> table = Read<float>(filter->m_pDitheringKernel);
    EXPECT_EQ(table, std::vector<float>(neb::kFCDitheringTable, neb::kFCDitheringTable + 256));
}

TEST_F(FalseContoursFilterTest, InitTwiceIsRefusedAndTerminateWithoutInitSucceeds) {
    NEBRefPtr<TestFilter> filter = MakeFilter();
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // Keeps the address to show that the refused second Init leaves the existing kernel in place.
    // Terminate then clears it, and only after that does Init succeed again.
    neb::FCRemoveYKernel* removeY = filter->m_pRemoveY;
    ASSERT_NE(removeY, nullptr);
    EXPECT_EQ(filter->Init(), neb::NEB_FAIL);
    EXPECT_TRUE(Traced(L"FalseContoursRemovalFilter", L"Init: Second call Init function without terminate"));
    EXPECT_EQ(static_cast<neb::FCRemoveYKernel*>(filter->m_pRemoveY), removeY);
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    EXPECT_EQ(filter->m_pRemoveY, nullptr);
    EXPECT_EQ(filter->Init(), neb::NEB_OK);
    EXPECT_NE(filter->m_pRemoveY, nullptr);
}

// The factories require a counter: a filter without one keeps no kernel objects, and every
// frame that needs them gets the factory's code instead of ending the process.
TEST_F(FalseContoursFilterTest, WithoutACounterFramesFailWithTheFactorysCode) {
    NEBRefPtr<TestFilter> filter = MakeFilter(false);
    // Init reports success although no kernel could be made; the error appears in the traces here
    // and as a return code from Execute.
    EXPECT_EQ(filter->Init(), neb::NEB_OK);
    EXPECT_TRUE(Traced(L"FalseContoursRemovalFilter", L"FalseContoursRemovalFilter:: - Can't create FCDetectUV kernel"));
    EXPECT_TRUE(Traced(L"FalseContoursRemovalFilterKernel", L"FCDetectUVKernel::Create invalid param"));
    NEBRefPtr<NEBCSurface> in = Surface(64, 32);
    // The second frame shows that the failure is repeated with the same code and leaves no
    // half-made state behind.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_INVALID_PARAM);
        EXPECT_FALSE(out);
    }
    // The filter stays usable: it still hands frames through when disabled.
    ASSERT_EQ(filter->SetProperty(L"FilterEnable", false), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    EXPECT_EQ(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
}

TEST_F(FalseContoursFilterTest, ASurfaceWithoutLumaIsRefused) {
    NEBRefPtr<TestFilter> filter = MakeFilter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> bgra;
    // A BGRA surface has no luma plane to fetch, so Execute must fail with the code for that and
    // leave the output empty.
    ASSERT_EQ(memory_->CreateSurface(neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_UNSIGNED_INT8, 64, 32, 0, 0,
                                     nullptr, &bgra),
              neb::NEB_OK);
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter->Execute(bgra, &out), neb::NEB_NO_INTERFACE);
    EXPECT_FALSE(out);
    EXPECT_TRUE(Traced(L"FalseContoursRemovalFilter", L"FalseContoursFilter - GetPlane Y Failed"));
}

// 1366 is no multiple of 4, so the output has two padding columns, and the last 16-pixel texel
// holds only 6 pixels of the picture.
TEST_F(FalseContoursFilterTest, FrameMatchesTheReferenceAt1366x768) { CheckFrame(1366, 768, 6); }

TEST_F(FalseContoursFilterTest, FrameMatchesTheReferenceAt854x480) { CheckFrame(854, 480, 7); }

// The removals read the planes through their buffer views: shared with the image where the
// vendor's function exists, a copy of the rows where it does not. A width that ends inside a
// 16-pixel texel is taken on both paths.
class FalseContoursPlanePathTest : public FalseContoursFilterTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The switch is set before the base set-up runs, so whatever that creates already sees the
        // chosen path.
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, GetParam());
        FalseContoursFilterTest::SetUp();
    }
    void TearDown() override {
        FalseContoursFilterTest::TearDown();
        // The switch affects the whole process, so it is turned on again for later tests, after
        // the base has been torn down.
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }
};

// 358 is 22 texels of 16 pixels and 6 more, so the last texel is partly filled on both paths.
TEST_P(FalseContoursPlanePathTest, FrameMatchesTheReference) { CheckFrame(358, 120, 5); }

INSTANTIATE_TEST_SUITE_P(SharedAndCopied, FalseContoursPlanePathTest, ::testing::Bool());

// Blocks whose range exceeds 6 are never changed, and slider 0 changes nothing anywhere.
TEST_F(FalseContoursFilterTest, FramesThatMustComeOutByteIdentical) {
    const int32_t width = 1280, height = 720;
    NEBRefPtr<NEBCSurface> rough = Surface(width, height);
    FcPlane roughY(width, height, rough->GetPlane(0)->GetHPitch());
    FcPlane roughUV(width, height / 2, rough->GetPlane(1)->GetHPitch());
    // Every 4 x 4 block (of each chroma component too) holds levels 7 or more apart.
    for (FcPlane* p : {&roughY, &roughUV}) {
        for (int32_t y = 0; y < p->height; ++y)
            for (int32_t x = 0; x < p->pitch; ++x) {
                // The base level, 20 to 219, is constant over 8 bytes by 4 rows. In the chroma
                // plane that is exactly one 4 x 4 block of U and one of V.
                const int block = static_cast<int>(fctest::Hash(static_cast<uint32_t>(x / 8), static_cast<uint32_t>(y / 4), 3) % 200) + 20;
                // The first two bytes of a block's top row get 9 and the rest 0 to 2, so the range
                // is at least 9 - 2 = 7. Taking two bytes gives both U and V a raised sample. The
                // largest value is 219 + 9 = 228, so nothing wraps.
                p->At(x, y) = static_cast<uint8_t>(block + ((y % 4 == 0 && x % 4 < 2) ? 9 : static_cast<int>(fctest::Hash(x, y, 4) % 3)));
            }
    }
    Upload(rough->GetPlane(0), roughY);
    Upload(rough->GetPlane(1), roughUV);
    FcPlane sceneY, sceneUV;
    NEBRefPtr<NEBCSurface> scene = SceneSurface(width, height, 2, &sceneY, &sceneUV);
    // The rough picture runs at slider 100, the highest value accepted, to show that the range
    // limit holds at full strength; the scene runs at 0.
    const struct {
        const char* name;
        NEBCSurface* in;
        const FcPlane* y;
        const FcPlane* uv;
        int32_t slider;
    } cases[] = {{"blocks of range above 6", rough, &roughY, &roughUV, 100},
                 {"slider 0", scene, &sceneY, &sceneUV, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEBRefPtr<TestFilter> filter = MakeFilter();
        ASSERT_EQ(filter->SetProperty(L"SliderValue", c.slider), neb::NEB_OK);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(filter->Execute(c.in, &out), neb::NEB_OK);
        EXPECT_EQ(RowDifference(Download(out->GetPlane(0), width, height), *c.y), 0);
        EXPECT_EQ(RowDifference(Download(out->GetPlane(1), width, height / 2), *c.uv), 0);
    }
}

}  // namespace

namespace {

// A row's padding (the bytes of its last texels right of the picture) holds whatever the memory
// held. The same picture with its padding once a copy of its last column and once noise gives the
// same frame, the output's own padding columns included.
TEST_F(FalseContoursFilterTest, RowPaddingLeavesTheOutputUnchanged) {
    // Neither width is a multiple of 4: the planes are 1368 and 180 wide, so both have padding
    // columns inside the last word.
    for (const int32_t width : {1366, 178}) {
        SCOPED_TRACE(width);
        const int32_t height = 64;
        FcPlane outputs[2][2];
        for (int garbage = 0; garbage < 2; ++garbage) {
            NEBRefPtr<NEBCSurface> in = Surface(width, height);
            ASSERT_TRUE(in);
            FcPlane planes[2] = {fctest::Scene(width, height, in->GetPlane(0)->GetHPitch(), 4),
                                 fctest::ChromaScene(width, height / 2, in->GetPlane(1)->GetHPitch(), 4)};
            for (FcPlane& plane : planes) {
                // Stepping back two bytes keeps U under U and V under V. The loop must run left to
                // right, because columns further out copy padding that was just filled: 1368 takes
                // its value from 1366.
                for (int32_t y = 0; y < plane.height; ++y)
                    for (int32_t x = width; x < plane.pitch; ++x)
                        plane.At(x, y) = garbage ? static_cast<uint8_t>(fctest::Hash(x, y, 9)) : plane.At(x - 2, y);
            }
            Upload(in->GetPlane(0), planes[0]);
            Upload(in->GetPlane(1), planes[1]);
            NEBRefPtr<TestFilter> filter = MakeFilter();
            ASSERT_EQ(filter->Init(), neb::NEB_OK);
            NEBRefPtr<NEBCSurface> out;
            ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
            ASSERT_TRUE(out);
            // The download takes the plane's width, not the picture's, so the output's padding
            // columns are part of the comparison.
            const int32_t planeWidth = out->GetPlane(0)->GetWidth();
            outputs[garbage][0] = Download(out->GetPlane(0), planeWidth, height);
            outputs[garbage][1] = Download(out->GetPlane(1), planeWidth, height / 2);
            EXPECT_NE(outputs[garbage][0].bytes, planes[0].bytes) << "the picture has banding to remove";
        }
        // No tolerance here: both runs use the same filter and the same picture, so a difference
        // can only come from the padding.
        EXPECT_EQ(RowDifference(outputs[0][0], outputs[1][0]), 0) << "luma";
        EXPECT_EQ(RowDifference(outputs[0][1], outputs[1][1]), 0) << "chroma";
    }
}

}  // namespace
