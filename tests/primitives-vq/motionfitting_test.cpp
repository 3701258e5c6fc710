// The fitting kernels and version 1's clustering of a frame's vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imst_test_support.h"

namespace {

using namespace imsttest;

// Records of a 480 x 270 level on a 10 x 6 grid, each block moved by `move` (in normalised
// units), all with confidence 1.
std::vector<MotionVectorRecord> Grid(const std::function<void(float x, float y, float* u, float* v)>& move) {
    std::vector<MotionVectorRecord> records;
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 10; ++column) {
            const float x = (24 + 48 * column) / 480.0f - 0.5f, y = (24 + 45 * row) / 480.0f - 135.0f / 480;
            float u, v;
            move(x, y, &u, &v);
            records.push_back(MotionVectorRecord{true, x, y, u, v, 0, 0, 1.0f, 1u, 0});
        }
    }
    return records;
}

TEST(ImstSolveSimilarity, TranslationRotationAndTheirLimits) {
    const float shift = 3.0f / 480, angle = 0.01f;
    auto translate = [&](float x, float y, float* u, float* v) { *u = x + shift, *v = y - shift / 2; };
    auto rotate = [&](float x, float y, float* u, float* v) {
        *u = std::cos(angle) * x - std::sin(angle) * y, *v = std::sin(angle) * x + std::cos(angle) * y;
    };
    struct Row {
        const char* name;
        std::function<void(float, float, float*, float*)> move;
        bool translationOnly;
        float tx, ty, scale, angle;
    };
    const Row rows[] = {
        {"translation", translate, false, shift, -shift / 2, 1, 0},
        {"rotation about the centre", rotate, false, 0, 0, 1, angle},
        {"translation only", translate, true, shift, -shift / 2, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto records = Grid(row.move);
        MomentSums sums;
        AccumulateMoments(records.data(), uint32_t(records.size()), 1u, &sums);
        EXPECT_EQ(sums.n, 60);
        SimilarityTransform t;
        SolveSimilarity(&sums, &t, row.translationOnly);
        EXPECT_NEAR(t.tx, row.tx, 1e-6f);
        EXPECT_NEAR(t.ty, row.ty, 1e-6f);
        EXPECT_NEAR(t.scale, row.scale, 1e-4f);
        EXPECT_NEAR(t.angle, row.angle, 1e-4f);
        if (row.translationOnly) {
            EXPECT_TRUE(t.m00 == 1 && t.m11 == 1 && t.m01 == 0 && t.m10 == 0);
        }
    }
    // Translation only over rotated records: the weighted mean displacement.
    const auto rotated = Grid(rotate);
    MomentSums sums;
    AccumulateMoments(rotated.data(), uint32_t(rotated.size()), 1u, &sums);
    SimilarityTransform t;
    SolveSimilarity(&sums, &t, true);
    EXPECT_NEAR(t.tx, (sums.Su - sums.Sx) / sums.W, 1e-7f);
    // No weight: the identity.
    const MomentSums empty{};
    SolveSimilarity(&empty, &t, false);
    EXPECT_TRUE(t.tx == 0 && t.ty == 0 && t.m00 == 1 && t.m11 == 1 && t.scale == 1 && t.angle == 0);
}

TEST(ImstAccumulateMoments, OnlyValidRecordsOfTheMask) {
    auto records = Grid([](float x, float y, float* u, float* v) { *u = x, *v = y; });
    records[0].valid = false;
    records[1].objectMask = 2;
    records[2].confidence = 0.05f;  // weighs, but is not counted
    MomentSums sums;
    AccumulateMoments(records.data(), uint32_t(records.size()), 1u, &sums);
    EXPECT_EQ(sums.n, 57);
    EXPECT_FLOAT_EQ(sums.W, 57.05f);
    AccumulateMoments(records.data(), uint32_t(records.size()), 3u, &sums);
    EXPECT_EQ(sums.n, 58);
}

TEST(ImstRejectOutliers, TheWorstGoesWhileItLiesMoreThanFourPixelsOff) {
    const float shift = 3.0f / 480;
    Model m;
    m.model.m_normWidth = 480;
    auto records = Grid([&](float x, float y, float* u, float* v) { *u = x + shift, *v = y; });
    records[17].x1 += 10.0f / 480;
    MomentSums sums;
    AccumulateMoments(records.data(), 60, 1u, &sums);
    SimilarityTransform t;
    SolveSimilarity(&sums, &t, true);
    EXPECT_TRUE(m.model.RejectOutliers(records.data(), &t, 60, 1u, &sums));
    EXPECT_FALSE(records[17].valid);
    EXPECT_EQ(sums.n, 59);
    SolveSimilarity(&sums, &t, true);
    EXPECT_NEAR(t.tx, shift, 1e-6f);
    EXPECT_FALSE(m.model.RejectOutliers(records.data(), &t, 60, 1u, &sums));
    EXPECT_NEAR(records[3].residual, 0.0f, 1e-10f);

    // A single record has no spread: only it, the worst, goes.
    auto single = Grid([&](float x, float y, float* u, float* v) { *u = x + 0.1f, *v = y; });
    MomentSums one;
    AccumulateMoments(single.data(), 1, 1u, &one);
    SimilarityTransform identity;
    IdentityTransform(&identity);
    EXPECT_TRUE(m.model.RejectOutliers(single.data(), &identity, 1, 1u, &one));
    EXPECT_FALSE(single[0].valid);
    EXPECT_EQ(one.n, 0);
    // Nothing left to test: another pass is still asked for.
    EXPECT_TRUE(m.model.RejectOutliers(single.data(), &identity, 1, 1u, &one));
}

// Version 1 with one object on a 480-wide level: the frame's translation.
TEST(ImstClusterVectors, OneObjectFollowsAPureTranslation) {
    Model m;
    TalvorImageStabilizationFilter& v1 = m.model;
    v1.numobjects = 1;
    v1.m_recordCount = 60;
    v1.SetupBuffers(&m.device, 480, 270);
    v1.transformiterationlimit = 10;
    SADInfo sad[60];
    // Confident records (0.6): the seeds of further objects need more than 0.1.
    for (int i = 0; i < 60; ++i) sad[i] = Record(24 + 48 * (i % 10), 24 + 45 * (i / 10), 6, 0, 100, 5000, 6000);
    v1.ReadImstRawdataSW(&m.device, sad, 60, 0, false, false, false, 0, 0, nullptr);
    v1.ClusterVectors(&m.device);
    EXPECT_NEAR(v1.m_objects[0].tx, 3.0f / 480, 1e-6f);
    EXPECT_NEAR(v1.m_objects[0].ty, 0.0f, 1e-6f);
    EXPECT_NEAR(v1.m_objects[0].zoom, 0.0f, 1e-5f);
    EXPECT_NEAR(v1.m_objects[0].angle, 0.0f, 1e-5f);
    EXPECT_FALSE(v1.m_objects[0].invalid);
    EXPECT_TRUE(v1.m_objects[0].enoughData);
    EXPECT_EQ(v1.m_prevRecordCount, 60u);

    // Two objects: object 0 stays the still one, the moving records form object 1.
    // Without a previous frame's split, which would hold the records in object 0.
    v1.numobjects = 2;
    v1.m_prevRecordCount = 0;
    for (int i = 0; i < 60; ++i) sad[i].dx = i < 20 ? 0 : 6;
    v1.ReadImstRawdataSW(&m.device, sad, 60, 0, false, false, false, 0, 0, nullptr);
    v1.ClusterVectors(&m.device);
    EXPECT_EQ(v1.m_objects[0].tx, 0.0f);
    EXPECT_NEAR(v1.m_objects[1].tx, 3.0f / 480, 1e-6f);
    EXPECT_NEAR(v1.m_objects[0].weight * 2, v1.m_objects[1].weight, 1e-4f);
    EXPECT_FALSE(v1.m_objects[1].invalid);
}

}  // namespace
