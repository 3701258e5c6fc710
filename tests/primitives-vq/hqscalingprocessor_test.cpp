// The high-quality scaler: its tables, tuning and coefficient planes, its launches, and its
// output against the CPU reference and on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "BLT/hqscalingprocessor.h"
#include "blt_test_support.h"
#include "compat_opencl.h"
#include "hq_reference.h"

namespace {

using blttest::Compare;
using blttest::Pattern;
using neb::BltOutputSurface;
using neb::HQScalingProcessor;
using neb::NEBFloatRect;
using neb_test::RefNV12;

// Covers the scaler in steps that need progressively more: the shared tables and the ratio
// arithmetic run with null constructor arguments, the rest run kernels on a device. TestProcessor
// makes the ratio vectors, planes and surfaces that Process leaves behind readable from outside.
// The device fixture swaps the three kernels for counting forwarders, and their shared total grows
// for as long as a fixture lives. Comparisons with the CPU reference feed it the coefficient
// planes read back from the device, so they test the filtering, while the table and plane tests
// pin the coefficients themselves.
class TestProcessor : public HQScalingProcessor {
public:
    using HQScalingProcessor::BuildCoefficientPlane;
    using HQScalingProcessor::CreateCoefficientPlane;
    using HQScalingProcessor::HQScalingProcessor;
    using HQScalingProcessor::m_H;
    using HQScalingProcessor::m_pKernelBoostY;
    using HQScalingProcessor::m_pKernelUV;
    using HQScalingProcessor::m_pKernelY;
    using HQScalingProcessor::m_pMainPlane;
    using HQScalingProcessor::m_pPrePlane;
    using HQScalingProcessor::m_preRect;
    using HQScalingProcessor::m_preSurface;
    using HQScalingProcessor::m_twoStage;
    using HQScalingProcessor::m_V;
    using HQScalingProcessor::UpdateScalingRatios;
};

class TestKernels : public neb::BltKernelsGPU {
public:
    using BltKernelsGPU::BltKernelsGPU;
};

// ---- tables --------------------------------------------------------------------------------------

TEST(HQTables, FixedTuningRowsAreExactAndTheRestKeepTheirProperties) {
    // Column 0 of a row is the ratio it is keyed by. The fixed rows are compared with EXPECT_EQ on
    // purpose: a stored value retyped with fewer digits would round to another float and fail
    // here.
    const neb::HQTuningTable& table = neb::HQRatioTuningTable();
    const struct {
        int row;
        float values[7];
    } fixed[] = {
        {0, {1, 1, 1, 1, 1, 1, 0}},
        {1, {1.007f, 1, 1, 1, 0.93109035f, 0.7838921f, 0.06811163f}},
        {3, {1.031f, 1, 1, 1, 0.73096853f, 0.39487582f, 0.25f}},
        {11, {1.5f, 1, 1, 1, 0.54706705f, 0.29830366f, 0.25f}},
        {16, {1.813f, 1, 1, 1, 0.6009604f, 0, 0.13435355f}},
        {19, {2, 1, 1, 1, 0.47728065f, 0, 0.16606978f}},
        {35, {3, 1, 1, 1, 0.13609396f, 0, 0.1662531f}},
        {36, {3.001f, 2, 0, 0, 0.94544464f, 1.2667221f, 0.25f}},
        {52, {4, 2, 0, 0, 0.6622656f, 0.86347854f, 0.246812f}},
        {84, {5, 2, 0, 0, 0.4878386f, 0, 0.17355111f}},
        {100, {7, 2, 0, 0, 0.08079473f, 0, 0.16929956f}},
        {104, {7.5f, 2, 0, 0, 0, 0, 0.16025403f}},
        {124, {12, 2, 0, 0, 0, 0, 0.021293417f}},
    };
    for (const auto& row : fixed) {
        for (int k = 0; k < 7; ++k) EXPECT_EQ(table[row.row][k], row.values[k]) << row.row << "," << k;
    }
    // The properties run over the whole table, so a row that is not in the fixed list still has to
    // fit the pattern of its neighbours.
    for (int i = 0; i < neb::kHQTuningRows; ++i) {
        SCOPED_TRACE(i);
        const float* r = table[i];
        // Strictly rising keys give a ratio one pair of neighbouring rows to lie between. Two
        // equal keys would leave an interval of width zero to interpolate over.
        if (i > 0) {
            EXPECT_GT(r[0], table[i - 1][0]);
        }
        // The pre-pass begins at row 36, keyed 3.001. A ratio of exactly 3 is row 35 and still
        // runs in one stage, which columns 1 to 3 show by switching from 1, 1, 1 to 2, 0, 0.
        const bool prePass = i >= 36;
        EXPECT_EQ(r[1], prePass ? 2.0f : 1.0f);
        EXPECT_EQ(r[2], prePass ? 0.0f : 1.0f);
        EXPECT_EQ(r[3], prePass ? 0.0f : 1.0f);
        // The upper bound is row 36's own column 5, so no weight in columns 4 and 5 may exceed the
        // one at the start of the pre-pass range.
        for (int k : {4, 5}) {
            EXPECT_GE(r[k], 0.0f);
            EXPECT_LE(r[k], 1.2667221f);
        }
        EXPECT_GE(r[6], 0.0f);
        EXPECT_LE(r[6], 0.25f);
        // Column 5 is zero in two separate ranges. It has fallen to zero by 1.813 and stays there
        // up to 3.0, starts again at 1.2667221 in row 36, where the pre-pass takes over part of
        // the reduction, and is zero again from 4.561 on. Column 4 reaches zero later, at 7.5.
        if ((r[0] >= 1.813f && r[0] <= 3.0f) || r[0] >= 4.561f) {
            EXPECT_EQ(r[5], 0.0f);
        }
        if (r[0] >= 7.5f) {
            EXPECT_EQ(r[4], 0.0f);
        }
    }
}

TEST(HQTables, PhaseTablesKeepTheirRowsSumsAndSymmetry) {
    const struct {
        const char* name;
        const neb::HQPhaseTable& table;
        float sum;
        float rows[3][6];
    } tables[] = {
        {"T0", neb::HQBaseFilterTable(), 1.0f,
         {{0.0833333f, 0.25f, 0.3333333f, 0.25f, 0.0833333f, 0},
          {0.0488155f, 0.2098032f, 0.3276543f, 0.2845178f, 0.1235302f, 0.005679f},
          {0.0223291f, 0.1666667f, 0.3110043f, 0.3110043f, 0.1666667f, 0.0223291f}}},
        {"T1", neb::HQDetailFilterTable1(), 0.0f,
         {{-0.1666667f, 0, 0.3333334f, 0, -0.1666667f, 0},
          {-0.1178512f, -0.1012011f, 0.3053253f, 0.1178512f, -0.1874741f, -0.0166501f},
          {-0.0610043f, -0.1666667f, 0.227671f, 0.227671f, -0.1666667f, -0.0610043f}}},
        {"T2", neb::HQDetailFilterTable2(), 0.0f,
         {{0.0833333f, -0.25f, 0.3333334f, -0.25f, 0.0833333f, 0},
          {0.1178511f, -0.2621888f, 0.2621888f, -0.1178511f, -0.0264865f, 0.0264864f},
          {0.0833333f, -0.1666667f, 0.0833334f, 0.0833334f, -0.1666667f, 0.0833333f}}},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        // The three listed rows are phases 0, 16 and 32, hence the index 16 * r.
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 6; ++k) EXPECT_EQ(t.table[16 * r][k], t.rows[r][k]) << r << "," << k;
        }
        // The base taps add up to 1 and the detail taps to 0. That lets the tuning weights take
        // any value without shifting the level of a flat area: 1 + w1 * 0 + w2 * 0 is still 1.
        for (int p = 0; p < neb::kHQPhaseRows; ++p) {
            float sum = 0.0f;
            for (int k = 0; k < 6; ++k) sum += t.table[p][k];
            EXPECT_NEAR(sum, t.sum, 1e-6f) << p;
        }
        // Phase 32 of 64 lies halfway between two pixels, so its six taps must read the same from
        // both ends. Phases above 32 are mirrored from those below, and this row is where the two
        // halves meet.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(t.table[32][k], t.table[32][5 - k]) << k;
    }
    // With both weights at 1 the tables cancel to a single tap at phase 0. Tap 2 gives 0.3333333 +
    // 0.3333334 + 0.3333334, about 1, and tap 0 gives 0.0833333 - 0.1666667 + 0.0833333, about
    // -0.0000001, which is why the comparison needs its small tolerance.
    for (int k = 0; k < 6; ++k) {
        const float identity = neb::HQBaseFilterTable()[0][k] + neb::HQDetailFilterTable1()[0][k] +
                               neb::HQDetailFilterTable2()[0][k];
        EXPECT_NEAR(identity, k == 2 ? 1.0f : 0.0f, 2.5e-7f) << k;  // the stored rows, to float rounding
    }
}

// ---- tuning --------------------------------------------------------------------------------------

TEST(HQTuning, RatiosPickAndInterpolateRows) {
    // The two directions are tuned differently. At 1.5 the horizontal weights are the table's
    // 0.29830366 and 0.25, while the vertical ones become 0.1 and 0; at 12, where the vertical
    // factor is 2, both take the table row unchanged. The ratio 1000 / 999 = 1.001 takes row 0 as
    // it stands rather than a blend towards 1.007, and ratios of 20 and 16 are held at the last
    // row.
    const struct {
        const char* name;
        NEBFloatRect src, dst;
        bool twoStage;
        float h[3], v[3];  // main w1, main w2, boost
        float hFactor, vFactor;
    } rows[] = {
        {"1.5 both ways", {1920, 1080}, {1280, 720}, false, {0.54706705f, 0.29830366f, 0.25f},
         {0.54706705f, 0.1f, 0.0f}, 1, 1},
        {"4 across, 1.5 down", {1920, 1080}, {480, 720}, true, {0.6622656f, 0.86347854f, 0.246812f},
         {0.54706705f, 0.1f, 0.0f}, 2, 1},
        {"below 1.007", {1000, 1000}, {999, 999}, false, {1, 1, 0}, {1, 0.1f, 0}, 1, 1},
        {"12", {1200, 1200}, {100, 100}, true, {0, 0, 0.021293417f}, {0, 0, 0.021293417f}, 2, 2},
        {"beyond 12", {2000, 1600}, {100, 100}, true, {0, 0, 0.021293417f}, {0, 0, 0.021293417f}, 2, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestProcessor processor(nullptr, nullptr);
        // The first call has to report a change and the identical call at the end of the loop body
        // none. A processor is made afresh for each row so that ratios left by the previous row
        // cannot affect the answer.
        EXPECT_TRUE(processor.UpdateScalingRatios(&row.dst, &row.src));
        EXPECT_EQ(processor.m_twoStage, row.twoStage);
        EXPECT_EQ(processor.m_H[1], row.hFactor);
        EXPECT_EQ(processor.m_V[1], row.vFactor);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(processor.m_H[4 + k], row.h[k]) << k;
            EXPECT_FLOAT_EQ(processor.m_V[4 + k], row.v[k]) << k;
        }
        EXPECT_FALSE(processor.UpdateScalingRatios(&row.dst, &row.src));
    }
    // Between rows: the key follows the ratio.
    TestProcessor processor(nullptr, nullptr);
    const NEBFloatRect src(1000, 1000), dst(400, 400);
    processor.UpdateScalingRatios(&dst, &src);
    EXPECT_NEAR(processor.m_H[0], 2.5f, 1e-5f);
}

TEST(HQTuning, LaunchGeometry) {
    // Without the flag the width becomes 1280 / 4 + 8 = 328 items, with it 640 + 8 = 648, and the
    // height is passed on as it is. Both widths remain multiples of 8, as launches in groups of
    // eight by eight need.
    size_t global[3];
    HQScalingProcessor::GlobalSize(1280, 720, false, global);
    EXPECT_EQ(std::vector<size_t>(global, global + 3), (std::vector<size_t>{328, 720, 1}));
    HQScalingProcessor::GlobalSize(640, 360, true, global);
    EXPECT_EQ(std::vector<size_t>(global, global + 3), (std::vector<size_t>{648, 360, 1}));
}

TEST(HQTuning, TurnedDestinationsAreComparedTurnedBack) {
    // The rectangle starts at (2, 4) so that its size of 100 by 50 differs from its right and
    // bottom edges, 102 and 54. Code that mistook an edge for a length would fail even at angle 0.
    const NEBFloatRect rect(2, 4, 102, 54);
    for (int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        const NEBFloatRect oriented = neb::HQOrientedRect(rect, angle);
        const bool turned = angle % 180 != 0;
        EXPECT_EQ(oriented.GetWidth(), turned ? 50.0f : 100.0f);
        EXPECT_EQ(oriented.GetHeight(), turned ? 100.0f : 50.0f);
    }
}

// ---- on the device -------------------------------------------------------------------------------

using CountingKernel = blttest::ForwardingKernel;

// Holds one processor on the device for the length of a test, with its kernels wrapped so that
// launches can be counted and failures injected. Tests that scale several times reuse the
// processor, so they also cover switching between sizes, angles and stage counts.
class HQScalingTest : public blttest::BltGpuTest {
protected:
    // The base fixture goes first because it provides device_. The kernels exist only after Init,
    // so the wrapping has to follow it; std::addressof takes the address of the member itself
    // whatever operator& its pointer type may define.
    void SetUp() override {
        BltGpuTest::SetUp();
        processor_.reset(new TestProcessor(device_, nullptr));
        ASSERT_EQ(processor_->Init(), neb::NEB_OK);
        // The processor holds the only references of the wrappers.
        for (auto* kernel : {std::addressof(processor_->m_pKernelY), std::addressof(processor_->m_pKernelUV),
                             std::addressof(processor_->m_pKernelBoostY)}) {
            // The order of insertion, luma, chroma, boost, is relied on by the failure test, which
            // picks a kernel by its index here.
            counting_.push_back(new CountingKernel(*kernel, &launches_));
            *kernel = counting_.back();
        }
    }
    // Queued work is finished before anything it may use is destroyed. The raw pointers in
    // counting_ are dropped before the processor that owns the wrappers. The null check is needed
    // because TearDown also runs when SetUp failed early.
    void TearDown() override {
        if (device_) device_->Finish();
        counting_.clear();
        processor_.reset();
        BltGpuTest::TearDown();
    }

    // A coefficient plane is read whole: 4 rows of 64 phases with 4 floats each make 1024 floats,
    // or 4096 bytes.
    static std::vector<float> Floats(neb::compute::NEBCPlane* plane) {
        std::vector<float> floats(1024);
        EXPECT_EQ(plane->CopyToSystemMemory(4096, floats.data()), neb::NEB_OK);
        return floats;
    }

    // Scales `picture` (uploaded with `padding` right of it in each row) and reads the output.
    RefNV12 Scale(const RefNV12& picture, uint8_t padding, int32_t width, int32_t height, int rotation) {
        const NEBFloatRect srcRect(picture.y.width, picture.y.height), dstRect(width, height);
        BltOutputSurface dst;
        Destination(&dst, width, height);
        // EXPECT is used since ASSERT cannot return from a function that yields a value. After a
        // failure the output is still read, so the comparison of the caller may fail as well.
        EXPECT_EQ(processor_->Process(Source(picture, padding), &dst, &srcRect, &dstRect, rotation, nullptr),
                  neb::NEB_OK);
        neb::NEBRefPtr<neb::compute::NEBCSurface> written;  // the output buffers put back where they are copies
        dst.ToSurface(true, &written);
        return Read(&dst, width, height);
    }

    // Scales the pattern and compares with the reference within `tolerance` codes.
    void ExpectMatchesReference(int32_t srcWidth, int32_t srcHeight, int32_t width, int32_t height, int rotation,
                                int tolerance, uint8_t padding = 0) {
        const RefNV12 picture = Pattern(srcWidth, srcHeight, 11);
        const NEBFloatRect srcRect(srcWidth, srcHeight), dstRect(width, height);
        const RefNV12 out = Scale(picture, padding, width, height, rotation);
        // The planes are read after Scale because Process is what fills them for the current
        // ratios. The pre-pass plane is fetched only when this request used two stages; otherwise
        // the reference receives null in its place.
        const std::vector<float> mainPlane = Floats(processor_->m_pMainPlane);
        std::vector<float> prePlane;
        if (processor_->m_twoStage) prePlane = Floats(processor_->m_pPrePlane);
        // The fill of 0x55 stands out if the reference leaves a pixel unwritten.
        RefNV12 expected(width, height, 0x55, 0x55);
        neb_test::RefHQScale(picture, srcRect, expected, dstRect, rotation, mainPlane.data(),
                             prePlane.empty() ? nullptr : prePlane.data(), processor_->m_preRect,
                             processor_->m_H[6], processor_->m_V[6]);
        for (const auto& [name, got, want] : {std::tuple{"luma", &out.y, &expected.y}, {"chroma", &out.uv, &expected.uv}}) {
            // The two limits catch different errors. The maximum finds a single wrong pixel, the
            // mean a slight error spread over the picture: at a tolerance of 1, no more than about
            // one sample in ten may be off by a code.
            const blttest::Difference d = Compare(*got, *want);
            EXPECT_LE(d.max, tolerance) << name;
            EXPECT_LE(d.mean, 0.1) << name;
        }
    }

    std::unique_ptr<TestProcessor> processor_;
    // Pointers without ownership, in the order luma, chroma, boost. They are valid only while
    // processor_ holds the wrappers.
    std::vector<CountingKernel*> counting_;
    // Shared by the three wrappers and not reset between calls of Process, so a test that scales
    // twice sees the sum.
    int launches_ = 0;
};

// A picture's rows may end inside their last four-byte texel, whose rest is row padding holding
// whatever the memory held. The scaler reads a tap right of the picture as its last pixel or U,V
// pair: a flat picture comes out flat whatever its padding holds, and a pattern comes out the
// same with padding 0 and 255 and matches the reference, which knows no padding. The kernels'
// texture transform spans the planes' whole texels (1368 samples for 1366) where the reference's
// spans the picture: positions differ by float rounding, which may tip a phase, hence two codes.
TEST_F(HQScalingTest, RowPaddingIsNeverReadAsPicture) {
    for (const blttest::EdgeCase& c : blttest::EdgeCases()) {
        // The scaler only reduces, so edge cases that keep or enlarge a dimension are left out.
        if (!c.Shrinks()) continue;
        SCOPED_TRACE(c.Name());
        const RefNV12 flat = blttest::Flat(c.srcWidth, c.srcHeight);
        for (const uint8_t padding : {0, 255}) {
            SCOPED_TRACE(testing::Message() << "flat, padding " << int(padding));
            const RefNV12 out = Scale(flat, padding, c.width, c.height, c.rotation);
            EXPECT_LE(Compare(out.y, blttest::Flat(c.width, c.height).y).max, 2) << "luma";
            EXPECT_LE(Compare(out.uv, blttest::Flat(c.width, c.height).uv).max, 2) << "chroma";
        }
        const RefNV12 pattern = Pattern(c.srcWidth, c.srcHeight, 11);
        // Two runs that differ in nothing but the padding must agree exactly. No tolerance is
        // given, as a difference of even one code would mean that padding had entered a sum. One
        // comparison with the reference, at padding 255, then covers both.
        const RefNV12 low = Scale(pattern, 0, c.width, c.height, c.rotation);
        const RefNV12 high = Scale(pattern, 255, c.width, c.height, c.rotation);
        EXPECT_EQ(Compare(low.y, high.y).max, 0) << "luma with other padding";
        EXPECT_EQ(Compare(low.uv, high.uv).max, 0) << "chroma with other padding";
        ExpectMatchesReference(c.srcWidth, c.srcHeight, c.width, c.height, c.rotation, 2, 255);
    }
}

TEST_F(HQScalingTest, KernelsDeclareEightByEightGroups) {
    for (const char* name : {"nv12hqscaling_y", "nv12hqscaling_uv", "nv12hqscaling_boost_y"}) {
        SCOPED_TRACE(name);
        // Zeros are set beforehand so that a query which succeeds without filling the array cannot
        // pass. The three names are looked up in one program.
        size_t declared[3] = {0, 0, 0};
        ASSERT_EQ(Kernel(name, neb::ProgramIdHQScalingY)->GetCompileWorkgroupSize(declared), neb::NEB_OK);
        EXPECT_EQ(std::vector<size_t>(declared, declared + 3), (std::vector<size_t>{8, 8, 1}));
    }
}

TEST_F(HQScalingTest, MatchesTheReferenceAtOneAndAHalf) {
    ExpectMatchesReference(1920, 1080, 1280, 720, 0, 1);
    // One stage takes three launches: luma, chroma and boost.
    EXPECT_EQ(launches_, 3);
}

TEST_F(HQScalingTest, MatchesTheReferenceWithThePrePass) {
    // 1920 / 480 = 4 is above 3, so the pre-pass adds two launches to the usual three. The picture
    // is filtered twice, and one more code of rounding is allowed.
    ExpectMatchesReference(1920, 1080, 480, 270, 0, 2);
    EXPECT_EQ(launches_, 5);
}

TEST_F(HQScalingTest, MatchesTheReferenceTurned) {
    // Turned back, 720x1280 is 1280x720, a ratio of 1.5, and 270x480 is 480x270, a ratio of 4. The
    // second call therefore moves the same processor from one stage to two.
    ExpectMatchesReference(1920, 1080, 720, 1280, 90, 1);
    ExpectMatchesReference(1920, 1080, 270, 480, 270, 2);
}

// The passes read their sources, the intermediate planes and the coefficient plane through buffer
// views: the plane's own memory where the runtime shares it, a copy where it does not.
class HQScalingPathTest : public HQScalingTest, public ::testing::WithParamInterface<bool> {
protected:
    // Turns both ways of sharing memory between images and buffers on or off together. The setting
    // belongs to the runtime layer and outlives the fixture.
    static void Share(bool on) {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, on);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, on);
    }
    void SetUp() override {
        // Has to come before the base SetUp, so that the device and the processor are made under
        // the chosen setting.
        Share(GetParam());
        HQScalingTest::SetUp();
    }
    void TearDown() override {
        HQScalingTest::TearDown();
        // Restored after the base has torn down its objects, so that later tests start with
        // sharing on again.
        Share(true);
    }
};

INSTANTIATE_TEST_SUITE_P(Functions, HQScalingPathTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sharing" : "Copying"; });

TEST_P(HQScalingPathTest, MatchesTheReferenceWithAndWithoutThePrePass) {
    ExpectMatchesReference(384, 216, 256, 144, 0, 1);
    ExpectMatchesReference(384, 216, 54, 96, 90, 2);
    // Three launches for the single stage at 1.5 plus five for the turned picture at 4, where
    // 54x96 turned back is 96x54.
    EXPECT_EQ(launches_, 8);
}

TEST_F(HQScalingTest, PrePassHalvesOnlyTheWidthForFourAcrossAndOneAndAHalfDown) {
    const NEBFloatRect srcRect(1920, 1080), dstRect(480, 720);
    BltOutputSurface dst;
    Destination(&dst, 480, 720);
    ASSERT_EQ(processor_->Process(Source(Pattern(1920, 1080)), &dst, &srcRect, &dstRect, 0, nullptr), neb::NEB_OK);
    // A factor of 2 in one direction is enough to bring in the whole pre-pass. Its surface is 1920
    // / 2 = 960 wide and keeps all 1080 lines, so the vertical filter has to be the identity
    // checked below.
    EXPECT_EQ(launches_, 5);
    EXPECT_EQ(processor_->m_preSurface.GetWidth(), 960);
    EXPECT_EQ(processor_->m_preSurface.GetHeight(), 1080);
    const std::vector<float> pre = Floats(processor_->m_pPrePlane);
    // Vertical pre-pass filter, phase 0: taps 0-3 at float 512, taps 4 and 5 at float 768; the
    // identity to the float rounding of the stored table rows.
    const float taps[6] = {pre[512], pre[513], pre[514], pre[515], pre[768], pre[769]};
    for (int t = 0; t < 6; ++t) EXPECT_NEAR(taps[t], t == 2 ? 1.0f : 0.0f, 2.5e-7f) << t;
}

TEST_F(HQScalingTest, CoefficientPlaneMirrorsItsPhasesAndKeepsUnusedTexels) {
    const NEBFloatRect src(1920, 1080), dst(1280, 720);
    // Called directly, without Process, because the plane builder works from the ratios stored in
    // the processor.
    processor_->UpdateScalingRatios(&dst, &src);
    neb::NEBRefPtr<neb::compute::NEBCPlane> plane;
    ASSERT_EQ(processor_->CreateCoefficientPlane(plane), neb::NEB_OK);
    // A marker of -7 lies far outside the range of filter weights. It is written before the build,
    // so a texel still holding it afterwards was not touched.
    const std::vector<float> marker(1024, -7.0f);
    ASSERT_EQ(plane->CopyFromSystemMemory(4096, marker.data()), neb::NEB_OK);
    ASSERT_EQ(processor_->BuildCoefficientPlane(plane, 2), neb::NEB_OK);
    ASSERT_EQ(processor_->BuildCoefficientPlane(plane, 3), neb::NEB_OK);
    const std::vector<float> floats = Floats(plane);
    const neb_test::RefHQFilters filters = neb_test::RefHQFiltersFromPlane(floats.data());
    for (const auto* f : {&filters.h, &filters.v}) {
        // Phase p read forwards equals phase 64 - p read backwards: tap 0 of phase 33 is tap 5 of
        // phase 31. Exact equality holds because the values are mirrored, not computed a second
        // time.
        for (int p = 33; p < 64; ++p) {
            for (int t = 0; t < 6; ++t) ASSERT_EQ((*f)[p * 6 + t], (*f)[(64 - p) * 6 + 5 - t]) << p << "," << t;
        }
        float sum = 0.0f;
        for (int t = 0; t < 6; ++t) sum += (*f)[16 * 6 + t];
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    // Six taps need one and a half texels of four floats. Rows 1 and 3 carry taps 4 and 5 in their
    // first two floats, which leaves the last two of each texel unused.
    for (int row : {1, 3}) {
        for (int p = 0; p < 64; ++p) {
            EXPECT_EQ(floats[256 * row + 4 * p + 2], -7.0f) << row << "," << p;
            EXPECT_EQ(floats[256 * row + 4 * p + 3], -7.0f) << row << "," << p;
        }
    }
    // Phase 0 of the horizontal filter: T0 + w1·T1 + w2·T2 with the 1.5 weights.
    const float w1 = 0.54706705f, w2 = 0.29830366f;
    for (int t = 0; t < 6; ++t) {
        // The sum is written in the order given above, with its factor of 1.0f, since EXPECT_EQ on
        // floats depends on the order of rounding.
        EXPECT_EQ(filters.h[t], neb::HQBaseFilterTable()[0][t] * 1.0f + w1 * neb::HQDetailFilterTable1()[0][t] +
                                    w2 * neb::HQDetailFilterTable2()[0][t]);
    }
}

TEST_F(HQScalingTest, MainPlaneIsBuiltOnlyWhenTheRatiosChange) {
    const RefNV12 picture = Pattern(256, 256);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    BltOutputSurface dst;
    Destination(&dst, 128, 128);
    const NEBFloatRect srcRect(256, 256), dstRect(128, 128), other(100, 100);
    ASSERT_EQ(processor_->Process(src, &dst, &srcRect, &dstRect, 0, nullptr), neb::NEB_OK);
    // Launches may still be reading the plane when Process returns, so they are finished before
    // the marker overwrites it.
    device_->Finish();
    const std::vector<float> marker(1024, -7.0f);
    ASSERT_EQ(processor_->m_pMainPlane->CopyFromSystemMemory(4096, marker.data()), neb::NEB_OK);
    // Source and destination are square, so the ratio stays 2 at all four angles and the marker
    // must survive. The images made from it are meaningless and are not looked at. The later 256 /
    // 100 = 2.56 forces a new build.
    for (int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        ASSERT_EQ(processor_->Process(src, &dst, &srcRect, &dstRect, angle, nullptr), neb::NEB_OK);
        device_->Finish();
        EXPECT_EQ(Floats(processor_->m_pMainPlane)[0], -7.0f);
    }
    ASSERT_EQ(processor_->Process(src, &dst, &srcRect, &other, 0, nullptr), neb::NEB_OK);
    device_->Finish();
    EXPECT_NE(Floats(processor_->m_pMainPlane)[0], -7.0f);
}

TEST_F(HQScalingTest, FlatFieldsStayFlatToTheEdges) {
    RefNV12 flat(1920, 1080, 77, 0);
    // Chroma samples alternate, so even positions hold 100 and odd ones 150. A filter that mixed
    // the two channels would pull them together.
    for (size_t i = 0; i < flat.uv.data.size(); ++i) flat.uv.data[i] = i % 2 ? 150 : 100;
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(flat);
    const NEBFloatRect srcRect(1920, 1080);
    for (const auto& [w, h, angle] : {std::tuple{1280, 720, 0}, {480, 270, 0}, {720, 1280, 90}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " at " << angle);
        const NEBFloatRect dstRect(w, h);
        BltOutputSurface dst;
        Destination(&dst, w, h);
        ASSERT_EQ(processor_->Process(src, &dst, &srcRect, &dstRect, angle, nullptr), neb::NEB_OK);
        const RefNV12 out = Read(&dst, w, h);
        // Equality is exact because taps adding up to 1 reproduce a constant, also at the border,
        // where taps beyond the picture repeat its last pixel.
        EXPECT_EQ(out.y.data, std::vector<uint8_t>(out.y.data.size(), 77));
        for (size_t i = 0; i < out.uv.data.size(); ++i) ASSERT_EQ(out.uv.data[i], i % 2 ? 150 : 100) << i;
    }
}

// Independent of the reference: a smooth pattern scaled 1920 -> 1280 against its own values at
// the destination pixel centres.
TEST_F(HQScalingTest, ScalesASmoothPatternAboveFortyDecibels) {
    const double kPi = 3.14159265358979;
    // The wave spans 68 to 188, clear of clipping at 0 and 255. Its period of 24 source pixels
    // becomes 16 after scaling, well within what the output can represent.
    auto pattern = [&](double x, double y) {
        return 128.0 + 60.0 * std::sin(2 * kPi * x / 24.0) * std::cos(2 * kPi * y / 24.0);
    };
    RefNV12 picture(1920, 1080);
    for (int32_t y = 0; y < 1080; ++y) {
        for (int32_t x = 0; x < 1920; ++x) picture.y.At(x, y) = static_cast<uint8_t>(std::lround(pattern(x, y)));
    }
    const NEBFloatRect srcRect(1920, 1080), dstRect(1280, 720);
    BltOutputSurface dst;
    Destination(&dst, 1280, 720);
    ASSERT_EQ(processor_->Process(Source(picture), &dst, &srcRect, &dstRect, 0, nullptr), neb::NEB_OK);
    const RefNV12 out = Read(&dst);
    double squared = 0.0;
    for (int32_t y = 0; y < 720; ++y) {
        for (int32_t x = 0; x < 1280; ++x) {
            // Pixel centres lie at half positions, so destination column 0 falls on source (0 +
            // 0.5) * 1.5 - 0.5 = 0.25 and column 1 on 1.75. Leaving out the halves would compare
            // against a shifted wave.
            const double e = out.y.At(x, y) - pattern((x + 0.5) * 1.5 - 0.5, (y + 0.5) * 1.5 - 0.5);
            squared += e * e;
        }
    }
    // Forty decibels correspond to a mean squared error of 65025 / 10000, about 6.5, or roughly
    // 2.5 codes.
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / (squared / (1280.0 * 720.0)));
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GE(psnr, 40.0);
}

TEST_F(HQScalingTest, FailingPassesAreTraced) {
    const struct {
        const char* name;
        int kernel;  // 0 luma, 1 chroma, 2 boost
        bool execute;
        neb::NEB_ERROR result;
        const wchar_t* text;
    } rows[] = {
        {"luma settings", 0, false, neb::NEB_OK, L"m_pKernelY SetExecutionSettings failed"},
        {"chroma settings", 1, false, neb::NEB_OK, L"m_pKernelUV SetExecutionSettings failed"},
        {"boost settings", 2, false, neb::NEB_OK, L"m_pKernelBoostY SetExecutionSettings failed"},
        {"luma execute", 0, true, neb::NEB_FAIL, L"m_pKernelY Execute failed"},
        {"chroma execute", 1, true, neb::NEB_FAIL, L"m_pKernelUV Execute failed"},
        {"boost execute", 2, true, neb::NEB_FAIL, L"m_pKernelBoostY Execute failed"},
    };
    const RefNV12 picture = Pattern(128, 64);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    const NEBFloatRect srcRect(128, 64), dstRect(64, 32);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The wrapper is shared by all rows of the table, so its flags are cleared again at the
        // end of the body. Otherwise a failure meant for one row would carry over into the next.
        CountingKernel* kernel = counting_[row.kernel];
        (row.execute ? kernel->failExecute : kernel->refuseSettings) = true;
        BltOutputSurface dst;
        Destination(&dst, 64, 32);
        trace_.traces.clear();
        launches_ = 0;
        EXPECT_EQ(processor_->Process(src, &dst, &srcRect, &dstRect, 0, nullptr), row.result);
        EXPECT_EQ(trace_.traces.size(), 1u);
        EXPECT_TRUE(Traced(L"HQScalingProcessor", row.text));
        // A failed launch ends the request; a refused work size does not.
        EXPECT_EQ(launches_, row.execute ? row.kernel + 1 : 3);
        kernel->failExecute = kernel->refuseSettings = false;
    }
}

// Through the holder: the operation runs the processor, and the downscale check compares a turned
// destination turned back.
TEST_F(HQScalingTest, HolderRunsTheScalerAndChecksTurnedDestinationsTurnedBack) {
    TestKernels kernels(device_, nullptr);
    ASSERT_EQ(kernels.Init(), neb::NEB_OK);
    const RefNV12 picture = Pattern(192, 108);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    const NEBFloatRect srcRect(192, 108);
    // Turned back, 72x128 at 90 degrees is 128x72 and fits within 192x108. Unturned it is taller
    // than the source, 128 against 108, and is refused. The last row turns back to exactly
    // 192x108, which shows that equal size does not count as downscaling.
    const struct {
        const char* name;
        float width, height;
        int angle;
        neb::NEB_ERROR result;
    } rows[] = {
        {"landscape", 128, 72, 0, neb::NEB_OK},
        {"portrait turned", 72, 128, 90, neb::NEB_OK},
        {"portrait turned the other way", 72, 128, 270, neb::NEB_OK},
        {"portrait unturned", 72, 128, 0, neb::NEB_INVALID_RESOLUTION},
        {"landscape turned", 128, 72, 90, neb::NEB_INVALID_RESOLUTION},
        {"same size turned", 108, 192, 90, neb::NEB_INVALID_RESOLUTION},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const NEBFloatRect dstRect(row.width, row.height);
        BltOutputSurface dst;
        Destination(&dst, static_cast<int32_t>(row.width), static_cast<int32_t>(row.height));
        trace_.traces.clear();
        EXPECT_EQ(kernels.Blt(src, &dst, &srcRect, &dstRect, 4, row.angle, nullptr), row.result);
        if (row.result != neb::NEB_OK) {
            EXPECT_TRUE(Traced(L"BltKernels", L"Blt() - HQ scaling operation supports downscaling only."));
        } else {
            EXPECT_TRUE(trace_.traces.empty());
        }
    }
    // The holder is local to this test and is destroyed before TearDown runs, so its queued work
    // has to be finished here.
    device_->Finish();
}

}  // namespace
