// The stabilising warp's launches as the kernels see them: work sizes and argument tables at
// 1920 x 1080 and 1366 x 768, and the failures the warp objects report instead of ending the
// process (a missing coefficient buffer, a failed launch, a failed host copy).
#include <gtest/gtest.h>

#include <vector>

#include "cm_test_support.h"
#include "noise_test_support.h"
#include "warp_test_support.h"

namespace {

using neb::NEBFloatRect;
using neb::NEBRefPtr;
using neb::compute::NEBCPlane;
using neb::compute::NEBCPlaneInUV;
using neb::compute::NEBCPlaneInY;
using neb::compute::WarpFuseKernels;
using neb_test::WarpRefPlane;
using warptest::Similarity;

// Repeats one transform in all seven 16-float slots the warp reads, so each history entry moves
// alike. Slot i starts at 16 * i, and the last one fills elements 96 to 111 of the 112. The matrix
// must hold no more than 16 values, or the last copy would run past the end.
std::vector<float> Seven(const std::vector<float>& m) {
    std::vector<float> all(7 * 16, 0.0f);
    for (int i = 0; i < 7; ++i) std::copy(m.begin(), m.end(), all.begin() + 16 * i);
    return all;
}

// Lets a test put a fault-injecting, launch-recording device between the warp and the real one.
// The tests call UseFaultyDevice() first, so the planes and warp objects they make afterwards get
// the wrapper through device_.
class WarpLaunchTest : public warptest::WarpTest {
protected:
    void UseFaultyDevice() {
        // The real device has to be kept before device_ is overwritten: the wrapper is built on
        // it, and TearDown() finishes it directly.
        real_ = device_;
        device_ = new noisetest::FaultyDevice(real_, &faults_);
    }
    void TearDown() override {
        // Work may still be queued on the real device, so it is finished before the base class
        // tears down. real_ is null in a test that never asked for the wrapper.
        if (real_) real_->Finish();
        warptest::WarpTest::TearDown();
    }
    noisetest::Faults faults_;
    NEBRefPtr<neb::compute::NEBCDevice> real_;
};

// Checks a launch's argument kinds, one letter per argument in index order: i for an integer, f
// for a float, p for an image, b for a buffer. The count is asserted first because the loop looks
// up each expected index. A failed assertion leaves only this helper, and the calling test goes
// on.
void ExpectKinds(const noisetest::LaunchRecord& launch, const std::string& kinds) {
    ASSERT_EQ(launch.kinds.size(), kinds.size()) << launch.kernel;
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(launch.kinds.at(uint32_t(i)), kinds[i]) << launch.kernel << " " << i;
}

TEST_F(WarpLaunchTest, WorkSizesAndArgumentTables) {
    UseFaultyDevice();
    faults_.recordLaunches = true;
    const std::vector<float> coeffs = Seven(Similarity(1, 1.05, 0.01, 0));
    // Two entries are not -1, which is where the numHist of 2 expected in the border fill's
    // arguments comes from.
    const int32_t dti[7] = {0, 0, -1, -1, -1, -1, -1};
    // Four different values, so that a swapped or shifted edge shows up in the arguments.
    const NEBFloatRect rect(0.02f, 0.03f, 0.97f, 0.98f);
    // 1366 is the awkward width: it is not a multiple of 4, and neither its luma nor its chroma
    // word count is a multiple of 8, so the rounding shows. 1080 does the same for the height with
    // groups of 16.
    for (const auto& size : {std::pair<int32_t, int32_t>{1920, 1080}, {1366, 768}}) {
        SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second);
        // The log outlives each pass; without clearing it the second size would find ten launches
        // instead of five.
        faults_.launchLog.clear();
        const WarpRefPlane luma(size.first, size.second, 1), chroma(size.first / 2, size.second / 2, 2);
        NEBRefPtr<NEBCPlane> y = Plane(luma), yOut = Empty(luma), uv = Plane(chroma), uvOut = Empty(chroma);
        warptest::TestWarpGpu warp(device_, nullptr);
        // The order of these five calls fixes the log indices used below, as each call launches
        // one kernel. Border mode 1 selects the Edge kernels.
        ASSERT_EQ(warp.WarpFuse(NEBCPlaneInY(y), NEBCPlaneInY(yOut), 10, dti, 0, 1, coeffs.data(), rect), neb::NEB_OK);
        ASSERT_EQ(warp.WarpFuse(NEBCPlaneInUV(uv), NEBCPlaneInUV(uvOut), 10, dti, 0, 1, coeffs.data(), rect), neb::NEB_OK);
        ASSERT_EQ(warp.WarpFuseWithBorderFill(NEBCPlaneInY(y), NEBCPlaneInY(yOut), 10, dti, 0, coeffs.data(), rect),
                  neb::NEB_OK);
        ASSERT_EQ(warp.WarpFuseWithBorderFill(NEBCPlaneInUV(uv), NEBCPlaneInUV(uvOut), 10, dti, 0, coeffs.data(), rect),
                  neb::NEB_OK);
        ASSERT_EQ(warp.WarpFuseWithBorderFillBicubic(NEBCPlaneInY(y), NEBCPlaneInY(yOut), 10, dti, 0, coeffs.data(), rect),
                  neb::NEB_OK);
        // Must stop the test on a mismatch, since the code below indexes entries 0 to 4.
        ASSERT_EQ(faults_.launchLog.size(), 5u);
        const auto& log = faults_.launchLog;
        EXPECT_EQ(log[0].kernel, "WarpFuseYNormalizedEdge");
        EXPECT_EQ(log[1].kernel, "WarpFuseUVNormalizedEdge");
        EXPECT_EQ(log[2].kernel, "WarpFuseBorderFillYNormalized");
        EXPECT_EQ(log[3].kernel, "WarpFuseBorderFillUVNormalized");
        EXPECT_EQ(log[4].kernel, "WarpFuseBorderFillBicubicYLDS");
        const int32_t W = size.first, H = size.second;
        // Rounds a up to a multiple of b by integer division: up(342, 8) is 349 / 8 * 8 = 344.
        auto up = [](int32_t a, int32_t b) { return size_t((a + b - 1) / b * b); };
        // A luma work item covers four pixels and a chroma one two UV pairs. For 1366 that is 1369
        // / 4 = 342 and 684 / 2 = 342, both rounded up to 344; for 1920 both are 480 already.
        const size_t lumaWords = up((W + 3) / 4, 8), chromaWords = up((W / 2 + 1) / 2, 8);
        for (int i : {0, 2}) {
            EXPECT_EQ(log[i].global, (std::vector<size_t>{lumaWords, up(H, 8), 1}));
            EXPECT_EQ(log[i].local, (std::vector<size_t>{8, 8, 1}));
        }
        // The chroma plane has half the rows: 1080 gives 540, rounded up to 544.
        for (int i : {1, 3}) {
            EXPECT_EQ(log[i].global, (std::vector<size_t>{chromaWords, up(H / 2, 8), 1}));
            EXPECT_EQ(log[i].local, (std::vector<size_t>{8, 8, 1}));
        }
        // The bicubic kernel runs in groups of 4 x 16 rather than 8 x 8, so 1080 rows become 1088
        // here while the bilinear luma launches stay at 1080.
        EXPECT_EQ(log[4].global, (std::vector<size_t>{up((W + 3) / 4, 4), up(H, 16), 1}));
        EXPECT_EQ(log[4].local, (std::vector<size_t>{4, 16, 1}));
        EXPECT_FALSE(log[0].offset);

        // Table A: pitch / 4, image, output, crop band, record elements 0 to 7, aspect ratio, rectangle.
        ExpectKinds(log[0], "ipbi" + std::string(13, 'f'));
        float record[16];
        // The expected record comes from the kernels' own helper, so this checks that its first
        // eight elements reach arguments 4 to 11, not the arithmetic behind them.
        WarpFuseKernels::PrepareCoefs(coeffs.data(), WarpFuseKernels::CoefsNormalized, W, H, record);
        EXPECT_EQ(log[0].Int(0), yOut->GetHPitch() / 4);
        EXPECT_EQ(log[0].Int(3), WarpFuseKernels::CalcCropDst(10, H, false));
        EXPECT_EQ(log[1].Int(3), WarpFuseKernels::CalcCropDst(10, H / 2, true));
        for (uint32_t e = 0; e < 8; ++e) EXPECT_FLOAT_EQ(log[0].Float(4 + e), record[e]) << e;
        EXPECT_FLOAT_EQ(log[0].Float(12), float(W) / float(H));
        EXPECT_FLOAT_EQ(log[0].Float(13), 0.02f);
        // The rectangle takes arguments 13 to 16, so its first and last values are checked at both
        // ends.
        EXPECT_FLOAT_EQ(log[0].Float(16), 0.98f);
        // Table B: pitch / 4, numHist, records, 112, crop band, ratio, seven images, output, rectangle.
        ExpectKinds(log[2], "iibiifpppppppbffff");
        EXPECT_EQ(log[2].Int(1), 2);
        EXPECT_EQ(log[2].Int(3), 112);
        EXPECT_EQ(log[3].Int(0), uvOut->GetHPitch() / 4);
        // Table C: pitch / 4, numHist, bicubic table, records, 112, crop band, ratio, firstPlane,
        // six images, output, rectangle.
        ExpectKinds(log[4], "iibbiifpppppppbffff");
        EXPECT_EQ(log[4].Int(4), 112);
        EXPECT_FLOAT_EQ(log[4].Float(18), 0.98f);
    }
}

// The first call's mode settles the kernels for the object: the second call asks for mode 2, the
// mirror, and still runs black. Two objects with two calls each give the four black launches.
TEST_F(WarpLaunchTest, BorderModesOutsideTheRangeRunTheBlackKernelsForTheObjectsLife) {
    UseFaultyDevice();
    const WarpRefPlane luma(64, 32, 1);
    NEBRefPtr<NEBCPlane> in = Plane(luma), out = Empty(luma);
    const std::vector<float> coeffs = Seven(Similarity(0, 1, 0, 0));
    const int32_t dti[7] = {0, -1, -1, -1, -1, -1, -1};
    for (int mode : {3, 7}) {
        warptest::TestWarpGpu warp(device_, nullptr);
        EXPECT_EQ(warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, mode, coeffs.data(), NEBFloatRect(0, 0, 1, 1)),
                  neb::NEB_OK);
        EXPECT_EQ(warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, 2, coeffs.data(), NEBFloatRect(0, 0, 1, 1)),
                  neb::NEB_OK);
    }
    EXPECT_EQ(faults_.launches["WarpFuseYNormalizedBlack"], 4);
    EXPECT_EQ(faults_.launches["WarpFuseYNormalizedMirror"], 0);
}

TEST_F(WarpLaunchTest, FailuresAreReportedNotSwallowed) {
    UseFaultyDevice();
    const WarpRefPlane luma = warptest::Random(64, 32, 1, 5);
    NEBRefPtr<NEBCPlane> in = Plane(luma), out = Empty(luma);
    const std::vector<float> coeffs = Seven(Similarity(0, 1, 0, 0));
    const int32_t dti[7] = {0, -1, -1, -1, -1, -1, -1};
    const NEBFloatRect full(0, 0, 1, 1);
    {
        // Without its coefficient buffers the border fill cannot run.
        faults_.failBufferFrom = 0;
        warptest::TestWarpGpu warp(device_, nullptr);
        faults_.failBufferFrom = -1;
        EXPECT_EQ(warp.WarpFuseWithBorderFill(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, coeffs.data(), full),
                  neb::NEB_FAIL);
        EXPECT_EQ(warp.WarpFuseWithBorderFillBicubic(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, coeffs.data(), full),
                  neb::NEB_FAIL);
        EXPECT_TRUE(Traced(L"WarpFuseGpu", L"the coefficient buffers could not be made"));
    }
    {
        faults_.failLaunch = true;
        warptest::TestWarpGpu warp(device_, nullptr);
        EXPECT_EQ(warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(out), 0, dti, 0, 1, coeffs.data(), full),
                  neb::NEB_OPENCL_FAILED);
        // The faults are shared by the whole test, so this one is cleared before the host path
        // runs.
        faults_.failLaunch = false;
    }
    {
        // The host path: an output that cannot be copied gives the copy's error, not success.
        cmtest::FaultyPlane* faulty = new cmtest::FaultyPlane(out);
        // The reference takes hold of the plane, while the raw pointer stays only to set the fault
        // on it.
        NEBRefPtr<NEBCPlane> broken(faulty);
        faulty->failToBuffer = true;
        warptest::TestWarpCpu warp(device_, nullptr);
        EXPECT_EQ(warp.WarpFuse(NEBCPlaneInY(in), NEBCPlaneInY(broken), 0, dti, 0, 1, coeffs.data(), full),
                  neb::NEB_OPENCL_FAILED);
        EXPECT_EQ(warp.WarpFuseWithBorderFill(NEBCPlaneInY(in), NEBCPlaneInY(broken), 0, dti, 0, coeffs.data(), full),
                  neb::NEB_OPENCL_FAILED);
    }
}

}  // namespace
