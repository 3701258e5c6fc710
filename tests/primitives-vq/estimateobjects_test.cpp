// Version 2's frame motion from the vote map, the predicted search locations and the camera model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imst_test_support.h"

namespace {

using namespace imsttest;

struct Vote {
    int32_t ix, iy;
    float value;
};
struct Peak {
    int32_t ix, iy;
    bool found;
};

// A model ready for EstimateObjects: `count` records read from `sads` (vectors in half-pels of
// a 452-wide level) and the vote map they make, unless `votes` replaces it.
void Prepare(Model& m, std::vector<SADInfo> sads, const std::vector<Vote>* votes = nullptr) {
    m.model.m_recordCount = uint32_t(sads.size());
    m.model.SetupBuffers(&m.device, 452, 256);
    m.model.ReadParams(&m.device);
    m.model.transformiterationlimit = 10;
    SADInfo none{};
    m.model.ReadLevel(&m.device, sads.empty() ? &none : sads.data(), uint32_t(sads.size()), 0, false, 0, 0);
    if (votes) {
        std::memset(m.model.m_voteMap, 0, sizeof(m.model.m_voteMap));
        for (const Vote& v : *votes) m.model.m_voteMap[v.ix][v.iy] = v.value;
    }
}

TEST(ImstEstimateObjects, PeaksAndLabels) {
    struct Row {
        const char* name;
        std::vector<Vote> votes;
        Peak peaks[4];
    };
    const Row rows[] = {
        {"equal maxima apart: the first met is peak 0",
         {{50, 50, 1.0f}, {10, 60, 1.0f}, {10, 10, 1.0f}},
         {{10, 10, true}, {10, 60, true}, {50, 50, true}, {32, 32, false}}},
        {"two votes within the peak distance: only the larger",
         {{20, 20, 1.0f}, {22, 21, 0.9f}, {40, 40, 0.5f}},
         {{20, 20, true}, {40, 40, true}, {32, 32, false}, {32, 32, false}}},
        {"a smaller vote three cells away is a peak of its own",
         {{20, 20, 1.0f}, {23, 20, 0.9f}},
         {{20, 20, true}, {23, 20, true}, {32, 32, false}, {32, 32, false}}},
        {"the map's edges clip the square", {{0, 63, 0.3f}, {63, 0, 0.2f}}, {{0, 63, true}, {63, 0, true}, {32, 32, false}, {32, 32, false}}},
        {"an empty map", {}, {{32, 32, false}, {32, 32, false}, {32, 32, false}, {32, 32, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Model m;
        std::vector<SADInfo> sads = {Record(100, 100, 0, 0), Record(200, 100, 30, 30), Record(300, 100, -22, -12)};
        Prepare(m, sads, &row.votes);
        m.model.EstimateObjects(&m.device);
        for (int k = 0; k < 4; ++k) {
            char line[96];
            std::snprintf(line, sizeof(line), "GMV[%d] = (%d,%d)", k, row.peaks[k].ix, row.peaks[k].iy);
            EXPECT_EQ(m.print.Count(line), 1) << line;
        }
        // Every record goes to its nearest found peak, to object 0 when none was found.
        for (int i = 0; i < 3; ++i) {
            const int32_t cx = sads[size_t(i)].dx + 32, cy = sads[size_t(i)].dy + 32;
            uint32_t label = 0;
            int best = -1;
            for (uint32_t k = 0; k < 4; ++k) {
                if (!row.peaks[k].found) continue;
                const int d = (row.peaks[k].ix - cx) * (row.peaks[k].ix - cx) + (row.peaks[k].iy - cy) * (row.peaks[k].iy - cy);
                if (best < 0 || d < best) best = d, label = k;
            }
            EXPECT_EQ(m.model.m_records[i].objectMask, 1u << label) << i;
        }
    }
}

TEST(ImstEstimateObjects, APanAndAStillScene) {
    struct Row {
        int32_t dx;
        const char* peak;
    };
    for (const Row& row : {Row{4, "GMV[0] = (36,32)"}, Row{0, "GMV[0] = (32,32)"}, Row{-7, "GMV[0] = (25,32)"}}) {
        SCOPED_TRACE(row.dx);
        Model m;
        Prepare(m, UniformRecords(row.dx, 0));
        m.model.EstimateObjects(&m.device);
        EXPECT_EQ(m.print.Count(row.peak), 1);
        const ObjectMotion& object = m.model.m_objects[0];
        EXPECT_NEAR(object.tx, row.dx / 2.0f / kLevelWidth, 1e-7f);
        EXPECT_EQ(object.ty, 0.0f);
        EXPECT_FALSE(object.invalid);
        EXPECT_TRUE(object.enoughData);
        EXPECT_NEAR(object.weight, 91 * 200.0f / 8196, 1e-4f);
        EXPECT_EQ(object.count, 0);  // confidence 0.024 is below 0.05
        for (int k = 1; k < 4; ++k) EXPECT_TRUE(m.model.m_objects[k].invalid && m.model.m_objects[k].weight == 0);
        EXPECT_NEAR(m.model.m_totalWeight, object.weight, 1e-5f);
        EXPECT_EQ(m.print.Count("TalvorImageStabilizationFilterVer2:: Fits 0"), 1);
    }
}

TEST(ImstEstimateObjects, WithoutVotesEveryObjectIsInvalid) {
    Model m;
    std::vector<SADInfo> sads = UniformRecords(4, 0, 10);
    for (SADInfo& s : sads) s.nextBestSAD = s.bestSAD;  // confidence 0
    Prepare(m, sads);
    m.model.EstimateObjects(&m.device);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(m.model.m_records[i].objectMask, 1u);
    for (const ObjectMotion& object : m.model.m_objects) {
        EXPECT_TRUE(object.invalid);
        EXPECT_FALSE(object.enoughData);
        EXPECT_EQ(object.tx, 0.0f);
    }
}

// The predictors nothing calls, each on the 1080p level with a coarser level of half its size.
struct ImstPredictors : ::testing::Test {
    void SetUp() override {
        MakePlans(plans);
        fine = plans[kLevel];
        coarse = fine;
        coarse.width = 226, coarse.height = 128, coarse.blockCountX = 6, coarse.blockCountY = 3;
        coarse.blockCountTotal = 18;
        list = PredictedLocationList{entries, 200, 0, 0};
    }
    // Coarser-level records all moved by `dx` half-pels of the coarser level.
    void CoarseRecords(int32_t dx) {
        std::vector<SADInfo> sads;
        for (int i = 0; i < 18; ++i) sads.push_back(Record(16 + 32 * (i % 6) + 16, 16 + 32 * (i / 6) + 16, dx, 0));
        m.model.m_recordCount = 18;
        m.model.SetupBuffers(&m.device, 226, 128);
        m.model.ReadImstRawdataSW(&m.device, sads.data(), 18, 0, false, false, false, 0, 0, nullptr);
    }
    Model m;
    MEPlan plans[kMELevelCount], fine, coarse;
    PredictedLocation entries[200];
    PredictedLocationList list;
};

TEST_F(ImstPredictors, BlockGridOnThePlanOrWithTheExtraRowAndColumn) {
    m.model.BuildBlockGrid(&m.device, &fine, true, &list);
    EXPECT_EQ(list.columns, 13u);
    EXPECT_EQ(list.rows, 7u);
    EXPECT_EQ(entries[14].x, 32 + 16);
    EXPECT_EQ(entries[14].y, 32 + 16);
    EXPECT_EQ(entries[14].id, 14);
    EXPECT_EQ(entries[14].count, 1);
    fine.blockCountTotal = 14 * 8;  // the SAD map's extra column and row
    m.model.BuildBlockGrid(&m.device, &fine, false, &list);
    EXPECT_EQ(list.columns, 14u);
    EXPECT_EQ(list.rows, 8u);
    EXPECT_EQ(entries[15].x, 32);
    EXPECT_EQ(entries[15].y, 32);
    EXPECT_EQ(entries[111].id, 111);
    // A list too small is refused.
    coretest::AssertCapture asserts;
    list.capacity = 50;
    m.model.BuildBlockGrid(&m.device, &fine, false, &list);
    EXPECT_EQ(asserts.raised.size(), 1u);
}

TEST_F(ImstPredictors, FromVotesOfTheRecordsNearEachBlock) {
    m.model.m_recordCount = 91;
    m.model.SetupBuffers(&m.device, 452, 256);
    const std::vector<SADInfo> sads = UniformRecords(-6, 4);
    m.model.ReadImstRawdataSW(&m.device, sads.data(), 91, 0, false, false, false, 0, 0, nullptr);
    m.model.PredictFromVotes(&m.device, &fine, nullptr, nullptr, &list);
    EXPECT_EQ(list.columns, 13u);
    for (uint32_t i = 0; i < 91; i += 17) {
        EXPECT_EQ(entries[i].dx, -2) << i;  // -3 pixels + 0.5, truncated toward zero
        // The vertical displacement, normalised by the width, is scaled by the level's height.
        EXPECT_EQ(entries[i].dy, 1) << i;  // 2 x 256 / 452 + 0.5, truncated
        EXPECT_EQ(entries[i].x, 16 + 32 * int32_t(i % 13) - 2);
        EXPECT_EQ(entries[i].id, int32_t(i));
    }
}

TEST_F(ImstPredictors, FromTheCoarserRecords) {
    CoarseRecords(4);  // 2 pixels of the coarser level: 4 of this one
    m.model.PredictFromRecords(&m.device, &fine, &coarse, nullptr, &list);
    EXPECT_EQ(entries[0].dx, 4);
    EXPECT_EQ(entries[0].x, 16 + 4);
    EXPECT_EQ(entries[90].dx, 4);
    EXPECT_EQ(entries[90].y, 16 + 6 * 32);
    m.model.PredictFromRecordsAligned(&m.device, &fine, &coarse, nullptr, &list);
    EXPECT_EQ(entries[1].dx, 4);
    EXPECT_EQ(entries[1].x, 32 + 16);  // not moved
    CoarseRecords(40);  // beyond half the search range: held at 15
    m.model.PredictFromRecords(&m.device, &fine, &coarse, nullptr, &list);
    EXPECT_EQ(entries[0].dx, 15);
}

TEST_F(ImstPredictors, FromTheCameraModelAfterItsFit) {
    m.model.m_recordCount = 91;
    m.model.SetupBuffers(&m.device, 452, 256);
    std::vector<SADInfo> sads = UniformRecords(8, -2);
    sads[40].dx = 30;  // 11 pixels off
    m.model.ReadImstRawdataSW(&m.device, sads.data(), 91, 0, false, false, false, 0, 0, nullptr);
    m.model.FitCameraModel(&m.device);
    EXPECT_FALSE(m.model.m_records[40].valid);
    EXPECT_NEAR(m.model.m_cameraModel[0], 4.0f / 452, 1e-6f);
    EXPECT_NEAR(m.model.m_cameraModel[1], -1.0f / 452, 1e-6f);
    EXPECT_NEAR(m.model.m_cameraModel[2], 1.0f, 1e-4f);
    m.model.PredictFromModel(&m.device, &fine, &fine, &list);
    EXPECT_EQ(entries[50].dx, 4);
    EXPECT_EQ(entries[50].dy, -1);
    EXPECT_EQ(entries[50].x, 16 + 32 * (50 % 13) + 4);
}

// The older predictor on the 452 x 256 level: 14 x 8 whole blocks of 32 pixels. The model moves
// every point 10 pixels right and 6 up, or 40 right and 40 up.
TEST_F(ImstPredictors, OnTheFixedGridFromTheCameraModel) {
    const auto grid = std::make_unique<FixedGridLocationList>();
    std::memset(grid.get(), 0x5A, sizeof(*grid));
    const float identity[6] = {0, 0, 1, 0, 0, 1};
    std::memcpy(m.model.m_cameraModel, identity, sizeof(identity));
    struct Case {
        const char* name;
        const MEPlan* previous;
        float tx, ty;  // pixels
        int32_t dx, dy;
    };
    const Case cases[] = {
        {"no previous plan: zero vectors", nullptr, 10, -6, 0, 0},
        {"the same plan: half the displacement", &fine, 10, -6, 5, -3},
        {"the same plan, far: half, not held", &fine, 40, -40, 20, -20},
        {"a coarser plan: the displacement", &coarse, 10, -6, 10, -6},
        {"a coarser plan, far: held to -16 .. 15", &coarse, 40, -40, 15, -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.model.m_cameraModel[0] = c.tx / 452;
        m.model.m_cameraModel[1] = c.ty / 452;
        m.model.PredictOnFixedGrid(&m.device, &fine, c.previous, grid.get());
        ASSERT_EQ(grid->count, 14u * 8);
        for (uint32_t i : {0u, 15u, 111u}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(grid->entries[i].x, int32_t(32 * (i % 14)));
            EXPECT_EQ(grid->entries[i].y, int32_t(32 * (i / 14)));
            EXPECT_EQ(grid->entries[i].dx, c.dx);
            EXPECT_EQ(grid->entries[i].dy, c.dy);
        }
        // Nothing is written past the count.
        EXPECT_EQ(grid->entries[112].x, 0x5A5A5A5A);
    }

    // A level of more blocks than the list holds fills it row by row and stops.
    MEPlan large = fine;
    large.width = 1920, large.height = 1120;  // 60 x 35 blocks
    m.model.PredictOnFixedGrid(&m.device, &large, nullptr, grid.get());
    EXPECT_EQ(grid->count, 2040u);
    EXPECT_EQ(grid->entries[2039].x, 59 * 32);
    EXPECT_EQ(grid->entries[2039].y, 33 * 32);

    // A plan without a size is refused and the list left alone.
    coretest::AssertCapture asserts;
    MEPlan empty = fine;
    empty.width = 0;
    m.model.PredictOnFixedGrid(&m.device, &empty, nullptr, grid.get());
    EXPECT_EQ(asserts.raised.size(), 1u);
    EXPECT_EQ(grid->count, 2040u);
}

}  // namespace
