// The motion measurement: its level plans, the reuse of the previous frame's pyramid, the growth
// of the vector list, and changes of frame size.
#include <gtest/gtest.h>

#include <vector>

#include "StillpixVer2/MotionEstimation/measuremotion.h"
#include "StillpixVer2/MotionEstimation/motionestimation.h"
#include "StillpixVer2/MotionEstimation/motionsearch.h"
#include "me_test_support.h"
#include "vq_test_support.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::MeasureMotion;
using neb::compute::MEPlan;
using neb::compute::NEBCPlane;
using neb::compute::STRUCT_ME;

// Each test starts with its own device and with the programs registered. A fatal failure in SetUp
// makes gtest skip the test body, so the tests can use device_ without checking it.
class MeasureMotionTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
};

struct PlanCase {
    uint32_t width, height;
    // Expected width and height per level, index 0 being the full frame; each case lists maxLevel
    // + 1 entries.
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    // Higher numbers are coarser levels, so startLevel is never below endLevel; it may lie below
    // maxLevel, as in the 3840 x 2160 case (4 against 5).
    int32_t maxLevel, startLevel, endLevel;
};

TEST_F(MeasureMotionTest, PlansFollowTheFrameSize) {
    // Level 1 is not exactly half the frame (904 x 512 for 1920 x 1080, 384 x 256 for 720 x 480);
    // from there on each level halves exactly, down to a height of 64.
    const PlanCase cases[] = {
        {1920, 1080, {{1920, 1080}, {904, 512}, {452, 256}, {226, 128}, {113, 64}}, 4, 4, 2},
        {720, 480, {{720, 480}, {384, 256}, {192, 128}, {96, 64}}, 3, 3, 1},
        {3840, 2160, {{3840, 2160}, {1808, 1024}, {904, 512}, {452, 256}, {226, 128}, {113, 64}}, 5, 4, 3},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        NEBRefPtr<MeasureMotion> measure = new MeasureMotion(device_, nullptr, nullptr);
        ASSERT_EQ(measure->ComputePlan(c.width, c.height), neb::NEB_OK);
        EXPECT_EQ(measure->GetMaxLevel(), c.maxLevel);
        EXPECT_EQ(measure->GetStartLevel(), c.startLevel);
        EXPECT_EQ(measure->GetEndLevel(), c.endLevel);
        const MEPlan* plans = measure->GetPlans();
        for (size_t level = 0; level < c.levels.size(); ++level) {
            EXPECT_EQ(plans[level].level, static_cast<int32_t>(level));
            EXPECT_EQ(std::make_pair(plans[level].width, plans[level].height), c.levels[level]);
        }
    }
    NEBRefPtr<MeasureMotion> hd = new MeasureMotion(device_, nullptr, nullptr);
    ASSERT_EQ(hd->ComputePlan(1920, 1080), neb::NEB_OK);
    const MEPlan* plans = hd->GetPlans();
    // With blocks of 32 pixels, 452 / 32 and 256 / 32 give 14 and 8 whole blocks; the plan holds
    // one fewer each way, 13 x 7 = 91.
    EXPECT_EQ(plans[2].blockCountX, 13u);
    EXPECT_EQ(plans[2].blockCountY, 7u);
    EXPECT_EQ(plans[2].blockCountTotal, 91u);
    // The start level has one more block in each direction.
    EXPECT_EQ(plans[4].blockCountX, 3u);
    // Here the whole blocks all count: 113 / 32 gives 3 and 64 / 32 gives 2.
    EXPECT_EQ(plans[4].blockCountY, 2u);
    // The scaling is the frame's size over the level's, 1920 / 452 and 1080 / 256, not the plain 4
    // that two halvings would give, and it differs between the axes.
    EXPECT_NEAR(plans[2].scalingX, 4.248f, 1e-3);
    EXPECT_NEAR(plans[2].scalingY, 4.219f, 1e-3);
    EXPECT_FLOAT_EQ(plans[0].scalingX, 1.0f);

    // A level with no whole block: refused, nothing changed.
    EXPECT_EQ(hd->ComputePlan(100, 400), neb::NEB_FORMAT_NOT_SUPPORTED);
    // These are the values of the 1920 x 1080 plan above; a refusal can only be seen to change
    // nothing on an object that already holds a plan.
    EXPECT_EQ(hd->GetPlans()[2].blockCountTotal, 91u);
    EXPECT_EQ(hd->GetStartLevel(), 4);
}

TEST_F(MeasureMotionTest, ConsecutiveFramesReuseThePreviousPyramid) {
    const neb_test::MeRefPlane texture = metest::Texture(720 + 40, 480 + 40, 5);
    NEBRefPtr<NEBCPlane> frames[3];
    // The windows start at x = 20, 22 and 24, and the last one ends at 744, inside the 760 pixel
    // wide texture.
    for (int32_t i = 0; i < 3; ++i) frames[i] = metest::Upload(device_, metest::Crop(texture, 720, 480, 20 + 2 * i, 20));
    NEBRefPtr<MeasureMotion> measure = new MeasureMotion(device_, nullptr, nullptr);
    NEBRefPtr<STRUCT_ME> first = new STRUCT_ME(), second = new STRUCT_ME(), third = new STRUCT_ME();
    ASSERT_EQ(measure->Execute(frames[0], frames[1], first, 2), neb::NEB_OK);
    // Holding references keeps these planes alive, so an equal address further down means the same
    // plane and not a new one placed in freed memory.
    NEBRefPtr<NEBCPlane> pyramid[neb::compute::kMELevelCount];
    measure->GetPyramid(pyramid);
    const int32_t start = measure->GetStartLevel();
    // For this size the start level is also the coarsest, so the loops up to start cover the whole
    // pyramid.
    ASSERT_EQ(start, 3);
    for (int32_t level = 0; level <= measure->GetMaxLevel(); ++level) EXPECT_TRUE(pyramid[level]);
    for (int32_t level = measure->GetMaxLevel() + 1; level < neb::compute::kMELevelCount; ++level)
        EXPECT_FALSE(pyramid[level]);

    // The previous plane is the last current one: its pyramid is taken as it stands.
    ASSERT_EQ(measure->Execute(frames[1], frames[2], second, 2), neb::NEB_OK);
    for (int32_t level = 0; level <= start; ++level)
        EXPECT_EQ(measure->GetPreviousLevel(level), static_cast<NEBCPlane*>(pyramid[level])) << level;
    // Not so for another previous plane.
    NEBRefPtr<NEBCPlane> latest[neb::compute::kMELevelCount];
    // This has to be taken before the next Execute: it holds the pyramid of frames[2], which must
    // not serve as the previous one when frames[0] is passed.
    measure->GetPyramid(latest);
    ASSERT_EQ(measure->Execute(frames[0], frames[2], third, 2), neb::NEB_OK);
    for (int32_t level = 0; level <= start; ++level)
        EXPECT_NE(measure->GetPreviousLevel(level), static_cast<NEBCPlane*>(latest[level])) << level;
    // Both pairs moved 2 pixels right: the reused pyramid measures the same.
    ASSERT_TRUE(first->saddata && second->saddata);
    // Counting row by row, this is the second block of the second row, which keeps the comparison
    // off the top and left edges.
    const int32_t inner = first->blockCountX + 1;
    EXPECT_EQ(second->saddata[inner].dx, first->saddata[inner].dx);
    // From frames[0] to frames[2] the window moves 4 pixels, two steps of 2, so the vector must
    // double.
    EXPECT_EQ(third->saddata[inner].dx, 2 * first->saddata[inner].dx);
}

TEST_F(MeasureMotionTest, TheVectorListGrowsToExactlyTheCoarserLevel) {
    NEBRefPtr<neb::compute::MotionModelCPU> kernels = new neb::compute::MotionModelCPU(device_, nullptr);
    const neb::compute::MEParams params;
    NEBRefPtr<neb::compute::MotionModel> model = new neb::compute::MotionModel(device_, nullptr, &params, kernels);
    ASSERT_TRUE(model->GetVectorList());
    // The list starts with room for 2040 entries of 40 bytes, before any level is known.
    EXPECT_EQ(model->GetVectorList()->GetSize(), 2040u * 40);

    // The coarser level's 60 x 40 = 2400 blocks exceed the initial 2040, which forces the growth;
    // the finer level has just 4, so a list sized by it would not grow.
    MEPlan coarser, finer;
    coarser.width = 1952;
    coarser.height = 1312;
    coarser.blockCountX = 60;
    coarser.blockCountY = 40;
    coarser.blockCountTotal = 2400;
    finer.width = 3904;
    finer.height = 2624;
    finer.blockCountX = 2;
    finer.blockCountY = 2;
    finer.blockCountTotal = 4;
    NEBRefPtr<neb::compute::NEBCBuffer> records =
        metest::Buffer(device_, std::vector<neb::compute::SADInfo>(2400, neb::compute::SADInfo{}));
    NEBRefPtr<neb::compute::NEBCBuffer> locations =
        metest::Buffer(device_, std::vector<neb::compute::MELocation>(4, neb::compute::MELocation{}));
    ASSERT_EQ(model->GenMEPredictedLocationsSimplified(records, &finer, &coarser, locations), neb::NEB_OK);
    // Exactly 96000 bytes, one entry per coarser block with no rounding up.
    EXPECT_EQ(model->GetVectorList()->GetSize(), 2400u * 40);
    // A smaller level keeps the list.
    coarser.blockCountX = 10;
    // The total is a separate field and must be kept in step by hand: 10 x 40 = 400.
    coarser.blockCountTotal = 400;
    neb::compute::NEBCBuffer* grown = model->GetVectorList();
    ASSERT_EQ(model->GenMEPredictedLocationsSimplified(records, &finer, &coarser, locations), neb::NEB_OK);
    EXPECT_EQ(model->GetVectorList(), grown);
}

TEST_F(MeasureMotionTest, ChangesOfFrameSizeRemakeWhatChanged) {
    NEBRefPtr<neb::compute::MotionEstimation> estimation = new neb::compute::MotionEstimation(device_);
    ASSERT_EQ(estimation->Init(), neb::NEB_OK);
    struct Size {
        int32_t width, height;
    };
    // The sizes grow, shrink below the first, grow past the largest so far and return to an
    // earlier one, so one object meets both larger and smaller plans than its last.
    const Size sizes[] = {{720, 480}, {1920, 1080}, {320, 240}, {3840, 2160}, {1920, 1080}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // The content does not matter here: a cheap pattern.
        neb_test::MeRefPlane luma(size.width, size.height);
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x) luma.At(x, y) = static_cast<uint8_t>((x * 7) ^ (y * 13));
        // Two frames per size: the first has no predecessor of its size, the second does.
        for (int32_t frame = 0; frame < 2; ++frame) {
            NEBRefPtr<neb::compute::NEBCSurface> surface = metest::Frame(device_, luma);
            neb::compute::NEBCSurface* out = nullptr;
            ASSERT_EQ(estimation->Execute(surface, &out), neb::NEB_OK);
            NEBRefPtr<neb::compute::NEBCSurface> output;
            // The smart pointer takes its own reference before Release drops the one Execute
            // handed out; the other order could destroy the surface while it is still needed.
            output = out;
            out->Release();
            // The first frame of a new size is not measured against the last of the old one.
            NEBRefPtr<STRUCT_ME> vectors = metest::MotionVectors(output);
            EXPECT_EQ(static_cast<bool>(vectors), frame == 1);
        }
        MeasureMotion* measure = estimation->GetMeasureMotion();
        EXPECT_GE(measure->GetStartLevel(), measure->GetEndLevel());
        for (int32_t level = 0; level <= measure->GetMaxLevel(); ++level) {
            const MEPlan& plan = measure->GetPlans()[level];
            // At least, not exactly: a buffer left from a larger size may stay. A record takes 32
            // bytes and a location 16.
            EXPECT_GE(measure->GetSADInfo(level)->GetSize(), plan.blockCountTotal * 32u) << level;
            EXPECT_GE(measure->GetLocations(level)->GetSize(), plan.blockCountTotal * 16u) << level;
            // The map needs room for one block more each way than planned: a 13 x 7 level asks for
            // 32 x 32 x 14 x 8 x 4 = 458752 bytes.
            EXPECT_GE(measure->GetSADMap(level)->GetSize(),
                      32u * 32 * (plan.blockCountX + 1) * (plan.blockCountY + 1) * 4) << level;
            // Unlike the buffers, a plane must match its level's width exactly, so one kept from
            // another size would fail here.
            EXPECT_EQ(static_cast<uint32_t>(measure->GetPreviousLevel(level)->GetWidth()), plan.width) << level;
        }
    }
    EXPECT_EQ(estimation->Terminate(), neb::NEB_OK);
}

}  // namespace
