// The stabilization model's device, parameters and reading of the search records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "imst_test_support.h"

namespace {

using namespace imsttest;

// Feeds hand-made search records to the stabilization model and inspects the fields it leaves
// behind. Tests of a single step size the buffers through Prepare and then call the reading method
// directly, while whole frames go through Process or the helper's Frame. Parameters reach the
// model through the device's TweakingParams, so a test records or overrides them by installing its
// own object before the first frame. Printed lines and raised assertions are captured and counted,
// since that is how the model reports unusual input.
TEST(ImstDriverDevice, EventsStartAtTheDriverDefaultsAndKeepWhatIsSet) {
    DriverDevice device;
    Events* events = device.GetEvents();
    EXPECT_EQ(events->GetShakeStrength(), 3.0f);
    EXPECT_EQ(events->GetVideoDelay(), 6.0f);
    EXPECT_EQ(events->GetZoomFactor(), 75.0f);
    EXPECT_FALSE(events->IsLogoDetectionEnabled());
    EXPECT_EQ(events->ReservedQuery(), 0);
    events->SetShakeStrength(2.5f), events->SetVideoDelay(1.0f), events->SetZoomFactor(90.0f);
    EXPECT_EQ(events->GetShakeStrength(), 2.5f);
    EXPECT_EQ(events->GetVideoDelay(), 1.0f);
    EXPECT_EQ(events->GetZoomFactor(), 90.0f);

    TweakingParams* tweaks = device.GetTweakingParams();
    // The device's own parameters hand back the default of the caller, even for a null key. The
    // value 4000000000 is above INT32_MAX and would be damaged if the unsigned query passed
    // through a signed one.
    EXPECT_EQ(tweaks->GetInt("#%^OBFMSG^%#IMST_strength", -7), -7);
    EXPECT_EQ(tweaks->GetUInt("anything", 4000000000u), 4000000000u);
    EXPECT_TRUE(tweaks->GetBool(nullptr, true));
    EXPECT_EQ(tweaks->GetFloat("x", 0.25f), 0.25f);
}

TEST(ImstPrint, FormatsEachLineToTheSetSink) {
    PrintCapture print;
    // The two leading numbers do not show up in the text; the format and its arguments alone make
    // the line.
    ImstPrint(3, 9, "delay=%d %s", 6, "frames");
    ASSERT_EQ(print.lines.size(), 1u);
    EXPECT_EQ(print.lines[0], "delay=6 frames");
}

// A library never writes to its host's standard output: without a sink the model's lines, a
// frame's worth of them included, are trace lines at level 4, heard only when the trace is set
// that high.
TEST(ImstPrint, WithoutASinkEachMessageIsATraceLineAtADebugLevel) {
    // Runs the same work at a given trace level and returns the messages in the model's scope. The
    // previous level is put back before returning, so the two calls below do not influence each
    // other or later tests.
    const auto modelLines = [](int32_t traceLevel) {
        coretest::TraceCapture trace;
        const int32_t previous = nebTraceSetLevel(traceLevel);
        testing::internal::CaptureStdout();
        ImstPrint(0, 0, "delay=%d", 6);
        ImstPrint(0, 0, "IMST switched on\n");
        {
            // The inner block ends the life of the model and device before the captured output is
            // examined, so anything written while they are destroyed is included.
            DriverDevice device;
            TalvorImageStabilizationFilterVer2 model;
            std::vector<SADInfo> records = UniformRecords(4, -2);
            MEPlan plans[kMELevelCount];
            MakePlans(plans);
            SADInfo* perLevel[kMELevelCount] = {};
            // All levels share one array, so the records are found whichever level is analysed.
            for (auto& level : perLevel) level = records.data();
            MotionModelOutput out = ResetOutput();
            model.Process(&device, 1920, 1080, perLevel, plans, kLevel, kLevel, &out, false, false, false, 0, false);
            model.ReleaseBuffers(&device);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        nebTraceSetLevel(previous);
        std::vector<std::wstring> lines;
        for (const auto& line : trace.lines)
            if (line.scope == L"TalvorImageStabilizationFilter") lines.push_back(line.message);
        return lines;
    };
    const std::vector<std::wstring> heard = modelLines(4);
    ASSERT_GT(heard.size(), 2u) << "the frame's own lines as well";
    // The message sent with a trailing newline arrives without it, so that each message makes one
    // trace line.
    EXPECT_EQ(heard[0], L"delay=6");
    EXPECT_EQ(heard[1], L"IMST switched on");
    EXPECT_TRUE(modelLines(3).empty());
}

// The parameters by strength as the model asks for them: each key carries the marker and takes
// the default its caller passes.
TEST(ImstParameters, KeyTableFollowsTheStrength) {
    struct Row {
        float strength;
        int32_t timeConstant;
        float clampZoom, clampMargin;
    };
    // Strength is cut to a whole number before it picks a row: 3.9 behaves as 3. A strength of 4
    // does not continue the climb but returns to the values of 0 and 1.
    const Row rows[] = {{0, 16, 0.1f, 0.0f}, {1, 16, 0.1f, 0.0f}, {2, 32, 0.2f, 0.05f},
                        {3, 48, 0.2f, 0.1f}, {3.9f, 48, 0.2f, 0.1f}, {4, 16, 0.1f, 0.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strength);
        Model m(row.strength, 2.7f, 90);
        RecordingTweaks tweaks;
        // Installed before the frame because the model asks for its parameters while processing
        // it.
        m.device.UseTweakingParams(&tweaks);
        m.Frame(UniformRecords(2, 0));
        for (const auto& asked : tweaks.asked) EXPECT_EQ(asked.first.rfind("#%^OBFMSG^%#", 0), 0u) << asked.first;
        EXPECT_EQ(tweaks.Last("IMST_strength"), std::trunc(row.strength));
        EXPECT_EQ(tweaks.Last("IMST_zoomshaketimeconstant"), 8);
        EXPECT_EQ(tweaks.Last("IMST_rotationalshaketimeconstant"), row.timeConstant);
        EXPECT_EQ(tweaks.Last("IMST_xyshaketimeconstant"), row.timeConstant);
        EXPECT_FLOAT_EQ(float(tweaks.Last("IMST_clampzoom")), row.clampZoom);
        EXPECT_FLOAT_EQ(float(tweaks.Last("IMST_clamprotation")), row.clampZoom);
        EXPECT_FLOAT_EQ(float(tweaks.Last("IMST_clampmargin")), row.clampMargin);
        EXPECT_EQ(tweaks.Last("IMST_clampenable"), 1);
        EXPECT_EQ(tweaks.Last("IMST_clampdx"), 1.0);
        EXPECT_EQ(m.model.yshaketimeconstant, row.timeConstant);
        // The keys that do not depend on the strength.
        EXPECT_EQ(tweaks.Last("IMST_minmaxsad"), 8196);
        // The delay of 2.7 given to the model is cut to 2, and the zoom of 90 becomes the factor
        // 0.9.
        EXPECT_EQ(tweaks.Last("IMST_videodelay"), 2);
        EXPECT_FLOAT_EQ(float(tweaks.Last("IMST_camerashakezoomfactor")), 0.9f);
        EXPECT_EQ(tweaks.Last("IMST_version"), 2);
        EXPECT_EQ(tweaks.Last("IMST_numobjects"), 4);
        EXPECT_EQ(tweaks.Last("IMST_validpeakdistance"), 2);
        EXPECT_EQ(tweaks.Last("IMST_transformiterationlimit"), 686);  // 500 / (91 x 0.008)
        EXPECT_EQ(tweaks.Last("IMST_temporaliterationlimit"), 813);
        EXPECT_EQ(tweaks.Last("IMST_PSC_Threshold"), 211);
        EXPECT_FLOAT_EQ(float(tweaks.Last("IMST_multipleobjectmergethreshold")), 2.5f);
        // The thresholds are asked for in pixels and kept as fractions of the frame width,
        // matching the normalised positions: 2.5 pixels of 1920 become 2.5 / 1920.
        EXPECT_FLOAT_EQ(m.model.multipleobjectmergethreshold, 2.5f / 1920);
        EXPECT_FLOAT_EQ(m.model.singleobjectzeropercent, 1.0f / 1920);
        EXPECT_EQ(m.model.numobjects, 4u);
        EXPECT_EQ(m.print.Count("delay=2"), 1);
    }
}

TEST(ImstParameters, ZoomIsHeldBetweenATenthAndAHundred) {
    // Percentages are divided by 100 and then limited: 5 gives 0.05 and is raised to 0.1, 20000
    // gives 200 and is lowered to 100.
    const float rows[][2] = {{100, 1.0f}, {90, 0.9f}, {5, 0.1f}, {20000, 100.0f}};
    for (const auto& row : rows) {
        Model m(3, 1, row[0]);
        m.model.ReadParams(&m.device);
        EXPECT_FLOAT_EQ(m.model.camerashakezoomfactor, row[1]) << row[0];
    }
}

// A model whose "IMST_version" is 1 runs version 1's clustering and smoothing with two objects.
class VersionOneTweaks : public TweakingParams {
public:
    // Answers 1 for the version key and the caller's default for other integer keys, so nothing
    // but the version differs from a normal run.
    int32_t GetInt(const char* key, int32_t v) override {
        return std::string(key) == "#%^OBFMSG^%#IMST_version" ? 1 : v;
    }
};

TEST(ImstParameters, VersionOneThroughTheVersionTwoModel) {
    Model m;
    VersionOneTweaks tweaks;
    m.device.UseTweakingParams(&tweaks);
    m.Frame(UniformRecords(2, 0));
    EXPECT_EQ(m.model.numobjects, 2u);
    EXPECT_EQ(m.model.m_prevRecordCount, 91u);  // only the clustering keeps the frame's records
    EXPECT_EQ(m.print.Count("GMV["), 0);
    EXPECT_EQ(m.print.Count("TalvorImageStabilization:: obj=0 start=0 end=1"), 1);
}

// One model whose record buffers hold `count` records of a level `width` x `height`.
void Prepare(Model& m, uint32_t count, int32_t width = 480, int32_t height = 270) {
    // The count is set first because SetupBuffers sizes the record buffers from it. Calling a
    // reading method without this step would find no buffers.
    m.model.m_recordCount = count;
    m.model.SetupBuffers(&m.device, uint32_t(width), uint32_t(height));
}

TEST(ImstRecords, ConfidenceFromTheSads) {
    struct Row {
        int32_t best, next, max;
        bool scale;
        float confidence;
    };
    // Unscaled confidence is the next best SAD minus the best, divided by the maximum SAD but by
    // no less than 8196. So 100, 300, 1000 gives 200 / 8196, and 0, 10000, 20000 gives 10000 /
    // 20000 = 0.5. When both SADs are equal the block has no clear winner and the result is 0.
    const Row rows[] = {
        {100, 300, 1000, false, 200.0f / 8196}, {100, 300, 1000, true, 3.0f / 8196},
        {0, 10000, 20000, false, 0.5f},         {1000, 1000, 1000, false, 0.0f},
        {64000, 64000, 640000, true, 0.0f},     {0, 64000, 640000, true, 12192.0f / 48192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.best << " " << row.next << " " << row.max << " " << row.scale);
        Model m;
        Prepare(m, 1);
        const SADInfo record = Record(100, 100, 0, 0, row.best, row.next, row.max);
        m.model.ReadImstRawdataSW(&m.device, &record, 1, 0, row.scale, false, false, 0, 0, nullptr);
        EXPECT_FLOAT_EQ(m.model.m_records[0].confidence, row.confidence);
        // A record counts as valid only with a confidence above zero.
        EXPECT_EQ(m.model.m_records[0].valid, row.confidence > 0);
    }
}

TEST(ImstRecords, LimitConfidenceAndItsLine) {
    Model m;
    Prepare(m, 2);
    // The printed maxima come from different records, 7 from the first and 9 from the second,
    // which shows that each axis is followed on its own.
    SADInfo records[2] = {Record(100, 100, 7, -3), Record(200, 100, 5, 9)};
    records[0].atLimit = records[1].atLimit = 1;
    m.model.ReadImstRawdataSW(&m.device, records, 2, 0, false, true, false, 0, 0, nullptr);
    EXPECT_EQ(m.model.m_records[0].confidence, 0.0f);  // dxdyatlimitconfidence is 0
    EXPECT_FALSE(m.model.m_records[0].valid);
    EXPECT_EQ(m.print.Count("ReadImstRawdataSW: dxdyLimitCount=2, countSadInfo=2, dxMax=7, dyMax=9"), 1);
}

TEST(ImstRecords, VoteMapColumnsHoldTheVectorRange) {
    // The column is the horizontal vector plus 32, held to 0 through 63: 3 lands in 35, 40 in 63
    // and -40 in 0. The two integer extremes make sure that the offset does not overflow before
    // the limit applies. The vote added is the confidence of the record.
    const int32_t rows[][2] = {{40, 63}, {-40, 0}, {31, 63}, {-32, 0}, {3, 35}, {INT32_MAX, 63}, {INT32_MIN, 0}};
    for (const auto& row : rows) {
        Model m;
        Prepare(m, 1);
        const SADInfo record = Record(100, 100, row[0], 0);
        m.model.ReadLevel(&m.device, &record, 1, 0, false, 0, 0);
        EXPECT_FLOAT_EQ(m.model.m_voteMap[row[1]][32], 200.0f / 8196) << row[0];
    }
}

TEST(ImstRecords, PositionsAreNormalisedByTheLevelWidth) {
    Model m;
    // Both axes are divided by the width, which keeps distances comparable in x and y. The origin
    // is the centre of the level: x = 226 is half of 452 and gives 0, while y = 64 gives (64 -
    // 128) / 452.
    Prepare(m, 1, 452, 256);
    const SADInfo record = Record(226, 64, 1, -3);
    m.model.ReadImstRawdataSW(&m.device, &record, 1, 0, false, false, false, 0, 0, nullptr);
    const MotionVectorRecord& r = m.model.m_records[0];
    EXPECT_FLOAT_EQ(r.x0, 0.0f);
    EXPECT_FLOAT_EQ(r.y0, 64.0f / 452 - 128.0f / 452);
    EXPECT_FLOAT_EQ(r.x1 - r.x0, 0.5f / 452);  // an odd half-pel vector keeps its half pixel
    EXPECT_NEAR(r.y1 - r.y0, -1.5f / 452, 1e-8f);
    EXPECT_EQ(r.objectMask, 1u);
}

// Version 2 keeps a margin of the border plus half a block on each side.
TEST(ImstRecords, BlocksInTheBorderMarginAreNotValid) {
    Model m;
    MEPlan plans[kMELevelCount];
    MakePlans(plans, 480, 270, 6, 1);
    plans[kLevel].blockSizeX = 16;
    // The border of 120 at width 1920 is 30 at width 480, and half a block of 16 adds 8. A block
    // at 38 is still inside the margin and one at 39 is out; on the right, 480 - 38 = 442 is
    // inside and 441 is out.
    std::vector<SADInfo> records = {Record(38, 100, 0, 0), Record(39, 100, 0, 0), Record(441, 100, 0, 0),
                                    Record(442, 100, 0, 0), Record(240, 7, 0, 0),  Record(240, 25, 0, 0)};
    SADInfo* perLevel[kMELevelCount] = {};
    perLevel[kLevel] = records.data();
    MotionModelOutput out = ResetOutput();
    out.borderLeft = 120;
    out.borderTop = 0;
    m.model.Process(&m.device, 1920, 1080, perLevel, plans, kLevel, kLevel, &out, false, false, false, 0, false);
    const bool expected[] = {false, true, true, false, false, true};  // borderY = 16
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.model.m_records[i].valid, expected[i]) << i;
    // Plan 0's size is the level size again, the normalisation keeps the analysed level's.
    EXPECT_EQ(m.model.m_levelWidth, 1920);
    EXPECT_EQ(m.model.m_levelHeight, 1080);
    EXPECT_EQ(m.model.m_normWidth, 480);
    EXPECT_EQ(m.model.m_normHeight, 270);
}

TEST(ImstRecords, SadOrderViolationsArePrintedAndTheRecordIsRead) {
    Model m;
    Prepare(m, 2);
    // Each record breaks one of the two orderings, and its confidence still follows from the plain
    // difference. The first gives (300 - 500) / 8196, a negative value, the second (2000 - 100) /
    // 8196.
    const SADInfo records[2] = {Record(10, 20, 0, 0, 500, 300, 1000), Record(30, 20, 4, 0, 100, 2000, 1000)};
    m.model.ReadImstRawdataSW(&m.device, records, 2, 0, false, false, false, 0, 0, nullptr);
    EXPECT_EQ(m.print.Count("Assertion failed: (bs <= nbs), bestSAD should be less or equal to than nextBestSAD!"), 1);
    EXPECT_EQ(m.print.Count("Assertion failed: (nbs <= ms), nextBestSAD should be less or equal to than maxSAD!"), 1);
    EXPECT_FLOAT_EQ(m.model.m_records[0].confidence, -200.0f / 8196);
    EXPECT_FLOAT_EQ(m.model.m_records[1].confidence, 1900.0f / 8196);
    EXPECT_EQ(m.model.m_records[1].dx, 4);
}

TEST(ImstFastExp, TableBelowZeroExactAboveAndNothingFromNaN) {
    TalvorImageStabilizationFilter model;
    // The table divides the range from 0 down to -2 into 3200 steps, and an argument is cut to the
    // step it lies in: -1.9999 / step is 3199.84 and reads entry 3199. From -2 downwards the
    // result is 0.
    const float step = 2.0f / 3200;
    const float rows[][2] = {{0.5f, std::exp(0.5f)}, {0.0f, 1.0f},    {-1.0f, std::exp(-1.0f)},
                             {-2.0f, 0.0f},          {-50.0f, 0.0f}, {NAN, 0.0f},
                             {-1.9999f, std::exp(-3199 * step)}};
    for (const auto& row : rows) EXPECT_NEAR(model.FastExp(row[0]), row[1], 1e-3f) << row[0];
    EXPECT_EQ(model.FastExp(-step * 10.5f), model.m_expTable[10]);
}

TEST(ImstTemporalWeights, GaussianAroundTheOutputFrame) {
    TalvorImageStabilizationFilter model;
    // With a delay of 1, row 1 is the output frame and has weight 1. Other rows follow exp(-(d /
    // tc)^2) for a distance of d frames, so the row one time constant away has exp(-1).
    model.m_weightsDelay = 1;
    const int32_t tc[4] = {8, 16, 32, 48};
    std::copy(tc, tc + 4, model.m_weightsTc);
    model.BuildTemporalWeights();
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(model.m_weights[1][c], 1.0f);
        EXPECT_FLOAT_EQ(model.m_weights[1 + tc[c]][c], std::exp(-1.0f));
        EXPECT_FLOAT_EQ(model.m_weights[0][c], std::exp(-1.0f / float(tc[c] * tc[c])));
        // Far rows are compared with an absolute tolerance, since 254 / 8 squared is about 1008
        // and exp(-1008) is zero as a float.
        EXPECT_NEAR(model.m_weights[255][c], std::exp(-std::pow(254.0f / float(tc[c]), 2.0f)), 1e-30f);
    }
    // A time constant of 0 weighs only the output frame.
    model.m_weightsTc[0] = 0;
    model.BuildTemporalWeights();
    EXPECT_EQ(model.m_weights[1][0], 1.0f);
    EXPECT_EQ(model.m_weights[2][0], 0.0f);
}

// More records than any frame before make the buffers again: the history restarts and the
// previous frame's records are forgotten with them.
TEST(ImstRecords, ALargerRecordCountRestartsTheHistory) {
    // The sizes are one record above the capacity of 10 and far above it, so the restart cannot
    // depend on how large the growth is.
    for (const uint32_t grown : {11u, 91u}) {
        Model m;
        for (int i = 0; i < 5; ++i) m.Frame(UniformRecords(2, 0, 10));
        EXPECT_EQ(m.model.m_frameCount, 5u);
        // Nine records fit the buffers made for ten. The history goes on and the capacity does not
        // shrink.
        m.Frame(UniformRecords(2, 0, 9));
        EXPECT_EQ(m.model.m_frameCount, 6u);
        EXPECT_EQ(m.model.m_recordCapacity, 10u);
        MotionModelOutput out = m.Frame(UniformRecords(2, 0, grown));
        EXPECT_EQ(m.model.m_frameCount, 1u);
        EXPECT_EQ(m.model.m_recordCapacity, grown);
        // As after a reset: only the newest frame, so the output position 0 has no correction.
        EXPECT_EQ(m.model.m_objectHistory[0].entries[1].valid, false);
        EXPECT_EQ(out.transforms[0][3], 0.0f);
    }
    // Version 1's prior reads the previous frame's records: none after new buffers.
    TalvorImageStabilizationFilter v1;
    DriverDevice device;
    v1.m_recordCount = 4;
    v1.SetupBuffers(&device, 480, 270);
    // Clustering is what stores the count for the next frame. It is expected to be 4 first, so
    // that the 0 after the rebuild shows it was cleared and not merely never set.
    v1.ClusterVectors(&device);
    EXPECT_EQ(v1.m_prevRecordCount, 4u);
    v1.m_recordCount = 8;
    v1.ReleaseBuffers(&device);
    v1.SetupBuffers(&device, 480, 270);
    EXPECT_EQ(v1.m_prevRecordCount, 0u);
    v1.ReleaseBuffers(&device);
}

TEST(ImstProcess, AFrameWithoutRecordsGivesThePlainZoom) {
    Model m(3, 1, 90);
    for (int frame = 0; frame < 3; ++frame) {
        const MotionModelOutput out = m.Frame({});
        // The limit is normally derived by dividing by the record count. With no records it has to
        // come out as 0 instead of the result of a division by zero.
        EXPECT_EQ(m.model.transformiterationlimit, 0);
        // All seven transforms are checked on three frames in a row, so an empty frame may not
        // leave an offset that builds up in the history.
        for (int i = 0; i < 7; ++i) {
            EXPECT_FLOAT_EQ(out.transforms[i][0], 0.9f);
            EXPECT_EQ(out.transforms[i][3], 0.0f);
            EXPECT_EQ(out.transforms[i][7], 0.0f);
        }
        for (const ObjectMotion& object : m.model.m_objects) EXPECT_TRUE(object.invalid);
    }
}

TEST(ImstProcess, NullArgumentsAreRefusedAndChangeNothing) {
    Model m;
    // Captures the assertions in place of their usual handling, so the test can go on and check
    // that the call returned early.
    coretest::AssertCapture asserts;
    std::vector<SADInfo> records = UniformRecords(2, 0);
    MEPlan plans[kMELevelCount];
    MakePlans(plans);
    SADInfo* perLevel[kMELevelCount] = {};
    MotionModelOutput out = ResetOutput();
    const MotionModelOutput before = out;
    struct Row {
        DriverDevice* device;
        SADInfo** perLevel;
        MEPlan* plans;
        MotionModelOutput* out;
        const char* text;
    };
    // Each row has one bad argument, so exactly one assertion must be raised and its text tells
    // which check came first.
    const Row rows[] = {{nullptr, perLevel, plans, &out, "pDevice"},
                        {&m.device, nullptr, plans, &out, "pSadInfo"},
                        {&m.device, perLevel, plans, &out, "pSadInfo"},  // no records for the level
                        {&m.device, perLevel, nullptr, &out, "pMEPlan"}};
    for (const Row& row : rows) {
        asserts.raised.clear();
        m.model.Process(row.device, 1920, 1080, row.perLevel, row.plans, kLevel, kLevel, row.out, false, false, false,
                        0, false);
        ASSERT_EQ(asserts.raised.size(), 1u) << row.text;
        EXPECT_EQ(asserts.raised[0].expression, row.text);
    }
    // Records are supplied now, which leaves the zero width as the one remaining reason to refuse.
    perLevel[kLevel] = records.data();
    plans[0].width = 0;
    asserts.raised.clear();
    m.model.Process(&m.device, 1920, 1080, perLevel, plans, kLevel, kLevel, &out, false, false, false, 0, false);
    ASSERT_EQ(asserts.raised.size(), 1u);
    EXPECT_EQ(asserts.raised[0].expression, "(pMEPlan[0].width > 0) && (pMEPlan[0].height > 0)");
    // Refusal must come before any state changes: no frame is counted, no buffer is made, and the
    // output matches the copy taken at the start byte for byte.
    EXPECT_EQ(m.model.m_frameCount, 0u);
    EXPECT_EQ(m.model.m_records, nullptr);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);

    asserts.raised.clear();
    m.model.ReleaseBuffers(nullptr);
    m.model.ReadImstRawdataSW(&m.device, nullptr, 1, 0, false, false, false, 0, 0, nullptr);
    m.model.EstimateObjects(&m.device);  // no record buffers yet
    ASSERT_EQ(asserts.raised.size(), 3u);
    EXPECT_EQ(asserts.raised[0].expression, "pDevice");
    EXPECT_EQ(asserts.raised[1].expression, "pSadInfo");
    EXPECT_EQ(asserts.raised[2].expression, "(0 != m_pMotionVectors)");
}

}  // namespace
