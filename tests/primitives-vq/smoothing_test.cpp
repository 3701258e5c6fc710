// Camera-path smoothing and output of both model versions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "path_reference.h"

#include "imst_test_support.h"

namespace {

using namespace imsttest;

TEST(ImstSmoothingHelpers, ExponentialHighPassAndMedian) {
    const float x[5] = {1, 3, 2, 6, 6};
    float s[5], r[5], h[5];
    SmoothExponential(x, s, r, 5, 0.5f);
    const float sExpected[5] = {1, 1, 2, 2, 4}, rExpected[5] = {0, 2, 0, 4, 2};
    HighPass(x, h, 5, 0.5f);
    const float hExpected[5] = {0, 1, 0, 2, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(s[i], sExpected[i]) << i;
        EXPECT_FLOAT_EQ(r[i], rExpected[i]) << i;
        EXPECT_FLOAT_EQ(h[i], hExpected[i]) << i;
    }
    SmoothExponential(x, s, r, 0, 0.5f);  // nothing to do
    const float rows[][4] = {{1, 2, 3, 2}, {3, 1, 2, 2}, {-0.01f, 0.01f, 0, 0}, {0.02f, 0.01f, 0, 0.01f},
                             {-0.02f, -0.01f, 0, -0.01f}, {5, 5, 5, 5}};
    for (const auto& row : rows) EXPECT_EQ(MedianOfThree(row[0], row[1], row[2]), row[3]);
}

// A version-2 model driven past the frame's estimation: each frame's objects are set directly.
struct Smoother {
    explicit Smoother(int32_t delay = 1, float zoom = 1.0f) {
        model.videodelay = delay;
        model.camerashakezoomfactor = zoom;
        model.numobjects = 4;
        model.m_version = 2;
        model.m_weightsDelay = delay;
        const int32_t tc[4] = {8, 16, 16, 16};
        std::copy(tc, tc + 4, model.m_weightsTc);
        model.BuildTemporalWeights();
    }
    // One frame whose objects move by `tx` each (weight 1 each, others empty).
    MotionModelOutput Frame(std::vector<float> tx, bool reset = false, int32_t scene = 0, bool shake = false) {
        model.m_totalWeight = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            model.m_objects[k] = ObjectMotion{0, 0, 0, 0, 0, 0, true, false};
            if (k < tx.size()) model.m_objects[k] = ObjectMotion{0, 0, tx[k], 0, 1, 10, false, true};
            model.m_totalWeight += model.m_objects[k].weight;
        }
        model.m_reset = reset;
        MotionModelOutput out = ResetOutput();
        model.SmoothAndOutput(&device, &out, false, scene, shake);
        return out;
    }
    PrintCapture print;
    DriverDevice device;
    TalvorImageStabilizationFilterVer2 model;
};

TEST(ImstFitTemporalPath, ExactPathsAndEmptyRanges) {
    Smoother s(1);
    TalvorImageStabilizationFilterVer2& m = s.model;
    for (int i = 0; i < 40; ++i) {
        m.m_objectHistory[0].entries[i] = MotionHistoryEntry{{0, 0, 0.01f, 0.001f * float(i)}, 1, true};
    }
    struct Row {
        uint32_t c;
        int32_t start, end, o;
        float fitted, cum;
    };
    const Row rows[] = {
        {2, 0, 40, 1, 0.01f, 0.01f},        // a line: the fit is the path
        {2, 0, 40, 5, 0.05f, 0.05f},
        {3, 0, 40, 3, 0.003f, 0.003f},     // a parabola (pos_i = 0.001 i (i - 1) / 2)
        {2, 3, 20, 5, 0.02f, 0.02f},       // positions relative to the start
        {2, 0, 1, 0, 0.0f, 0.0f},          // one sample: its mean
        {2, 4, 4, 4, 0.0f, 0.0f},          // no sample
        {2, 0, 3, 7, 0.07f, 0.0f},         // the output outside the range: no position
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.c << " " << row.start << ".." << row.end << " o=" << row.o);
        float fitted = -1, cum = -1;
        m.FitTemporalPath(0, row.c, row.start, row.end, row.o, &fitted, &cum);
        EXPECT_NEAR(fitted, row.fitted, 1e-6f);
        EXPECT_NEAR(cum, row.cum, 1e-7f);
    }
    // A linear fit when TemporalFit is 1, the weighted mean when 0.
    float fitted, cum;
    m.TemporalFit = 1;
    m.FitTemporalPath(0, 3, 0, 40, 3, &fitted, &cum);
    EXPECT_GT(std::fabs(fitted - 0.003f), 1e-4f);
    m.TemporalFit = 0;
    m.FitTemporalPath(0, 2, 0, 3, 1, &fitted, &cum);
    EXPECT_NEAR(fitted, (0 * m.m_weights[0][2] + 0.01f * m.m_weights[1][2] + 0.02f * m.m_weights[2][2]) /
                            (m.m_weights[0][2] + m.m_weights[1][2] + m.m_weights[2][2]), 1e-7f);
    // With a lower sample floor the fit drops a jolt and fits the rest exactly.
    m.TemporalFit = 2;
    m.amountofsamplesratio = 0.5f;
    m.m_objectHistory[0].entries[10].params[2] = 0.5f;
    m.FitTemporalPath(0, 2, 0, 10, 1, &fitted, &cum);
    EXPECT_NEAR(fitted, 0.01f, 1e-6f);
    EXPECT_NEAR(fitted, cum, 1e-6f);
}

// The model's fit against the double-precision reference, written apart from it: pans with and
// without jitter, the strengths' time constants, short and full histories, output positions at
// and off the delay.
TEST(ImstFitTemporalPath, AgreesWithTheReference) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.004f, 0.004f), weight(0.2f, 1.0f);
    for (int32_t tc : {16, 32, 48}) {
        for (int32_t frames : {7, 8, 31, 100, 256}) {
            for (bool shaken : {false, true}) {
                for (int32_t delay : {1, 6}) {
                    Smoother s(delay);
                    TalvorImageStabilizationFilterVer2& m = s.model;
                    const int32_t tcs[4] = {8, tc, tc, tc};
                    std::copy(tcs, tcs + 4, m.m_weightsTc);
                    m.BuildTemporalWeights();
                    std::vector<pathref::Entry> history(static_cast<size_t>(frames));
                    for (int32_t i = 0; i < frames; ++i) {
                        MotionHistoryEntry& e = m.m_objectHistory[0].entries[i];
                        e = MotionHistoryEntry{{0.0005f, 0.0f, 0.01f, -0.002f}, shaken ? weight(random) : 1.0f, true};
                        if (shaken) {
                            e.params[1] = jitter(random) * 0.1f;
                            e.params[2] += jitter(random);
                            e.params[3] += jitter(random);
                        }
                        pathref::Entry& r = history[static_cast<size_t>(i)];
                        for (int c = 0; c < 4; ++c) r.motion[static_cast<size_t>(c)] = e.params[c];
                        r.weight = e.weight;
                    }
                    pathref::FitSettings settings;
                    settings.videoDelay = delay;
                    settings.timeConstants = {8, tc, tc, tc};
                    const int32_t o = std::min(delay, frames - 1);
                    for (uint32_t c = 0; c < 4; ++c) {
                        SCOPED_TRACE(testing::Message() << "tc " << tc << ", " << frames << " frames, shaken " << shaken
                                                        << ", delay " << delay << ", parameter " << c);
                        float fitted = 0, cum = 0;
                        m.FitTemporalPath(0, c, 0, frames, o, &fitted, &cum);
                        const pathref::FitResult want =
                            pathref::FitTemporalPath(history, int32_t(c), 0, frames, o, settings);
                        EXPECT_NEAR(fitted, want.fitted, 1e-5);
                        EXPECT_NEAR(cum, want.cum, 1e-5);
                    }
                }
            }
        }
    }
}

// A pan of 0.01 frame widths a frame: the output frame stays where it is, the other positions are
// aligned to it.
TEST(ImstSmoothAndOutput, AConstantPanNeedsNoCorrection) {
    Smoother s(1);
    MotionModelOutput out;
    for (int frame = 0; frame < 12; ++frame) out = s.Frame({0.01f});
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(out.transforms[i][3], 0.01f * float(i - 1), 1e-6f) << i;
        EXPECT_EQ(out.transforms[i][0], 1.0f);
        EXPECT_EQ(out.transforms[i][15], 1.0f);
    }
    EXPECT_EQ(out.videoDelay, 1);
    EXPECT_EQ(out.zoomFactor, 1.0f);
    EXPECT_EQ(s.model.m_signAgreement[0][2], 1);
    EXPECT_EQ(s.model.m_signAgreement[0][0], 0);  // every object's zoom is exactly 0
}

// Objects that disagree: the combined motion is 0 and the gain, after holding 1 for five frames,
// falls to 0 over twenty; it comes back the same way.
TEST(ImstSmoothAndOutput, DisagreeingObjectsFadeTheGainOut) {
    Smoother s(1);
    for (int frame = 0; frame < 30; ++frame) s.Frame({0.01f, 0.01f});
    EXPECT_FLOAT_EQ(s.model.m_gains[2], 1.25f);
    EXPECT_EQ(s.print.Count("VALID MERGE obj=0 1 = 1"), 30);
    // The gain follows the output frame, one frame behind the newest.
    for (int frame = 1; frame <= 32; ++frame) {
        s.Frame({0.01f, -0.01f});
        const float state = std::max(-0.25f, 1.25f - 0.05f * float(frame - 1));
        EXPECT_NEAR(s.model.m_gains[2], state, 1e-5f) << frame;
        const float used = std::min(std::max(state, 0.0f), 1.0f);
        EXPECT_EQ(used == 1.0f, frame - 1 <= 5) << frame;
        EXPECT_EQ(used <= 1e-5f, frame - 1 >= 25) << frame;
        EXPECT_EQ(s.model.m_objectHistory[0].entries[0].params[2], 0.0f);
        EXPECT_EQ(s.model.m_signAgreement[0][2], 0);
    }
    for (int frame = 1; frame <= 5; ++frame) {
        s.Frame({-0.01f});
        EXPECT_NEAR(s.model.m_gains[2], -0.25f + 0.05f * float(frame - 1), 1e-5f);
    }
}

TEST(ImstSmoothAndOutput, AResetFrameAndASceneChange) {
    struct Row {
        bool reset;
        int32_t scene;
        bool valid;
    };
    for (const Row row : {Row{true, 0, false}, Row{false, 211, false}, Row{false, 210, true}, Row{false, -5, true}}) {
        SCOPED_TRACE(testing::Message() << row.reset << " " << row.scene);
        Smoother s(1, 0.9f);
        for (int frame = 0; frame < 10; ++frame) s.Frame({0.01f});
        MotionModelOutput out = s.Frame({0.01f}, row.reset, row.scene);
        EXPECT_EQ(s.model.m_objectHistory[0].entries[0].valid, row.valid);
        EXPECT_EQ(s.model.m_frameCount, row.reset ? 1u : 11u);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(out.transforms[i][15], row.reset ? 0.0f : 1.0f);
        EXPECT_EQ(s.print.Count("TalvorImageStabilization:: reset"), row.reset ? 1 : 0);
        // One frame later that frame is the output frame: without validity, the plain zoom.
        out = s.Frame({0.01f});
        for (int i = 0; i < 7; ++i) {
            if (row.valid) break;
            EXPECT_FLOAT_EQ(out.transforms[i][0], 0.9f) << i;
            EXPECT_EQ(out.transforms[i][3], 0.0f) << i;
        }
        if (row.valid) {
            EXPECT_NEAR(out.transforms[1][3], 0.0f, 1e-6f);
        }
    }
}

// The frames before a scene change are not tied to the output frame by any motion: their
// positions carry element 15 = 0, so that the warp does not fuse them into the border. The output
// frame and the frames after the change keep 1.
TEST(ImstSmoothAndOutput, PositionsPastTheValidRunAreNotToBeFused) {
    // Frames since the scene change (the changed frame's entry then sits at that position) and the
    // first position that is not to be fused (7: none).
    const struct {
        int framesSince, firstUnfused;
    } rows[] = {{0, 7}, {1, 2}, {2, 2}, {3, 3}, {5, 5}, {6, 6}, {7, 7}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.framesSince);
        Smoother s(1);
        for (int frame = 0; frame < 10; ++frame) s.Frame({0.01f});
        MotionModelOutput out = s.Frame({0.01f}, false, 211);
        for (int frame = 0; frame < row.framesSince; ++frame) out = s.Frame({0.01f});
        for (int i = 0; i < 7; ++i) EXPECT_EQ(out.transforms[i][15], i < row.firstUnfused ? 1.0f : 0.0f) << i;
    }
}

TEST(ImstSmoothAndOutput, TheOutputFrameFollowsTheHistoryItHas) {
    Smoother s(6);
    for (int frame = 0; frame < 3; ++frame) s.Frame({0.0f});
    EXPECT_EQ(s.print.Count("IMST outputframe=0"), 1);
    EXPECT_EQ(s.print.Count("IMST outputframe=1"), 1);
    EXPECT_EQ(s.print.Count("IMST outputframe=2"), 1);
}

// A jolt at the output position of a slowly panning camera (a still one would have every
// object's motion exactly 0, which holds the gain at 0): the correction goes against it, no
// further than the camera moved in the window, the margin and the border the zoom hides.
TEST(ImstSmoothAndOutput, AJoltIsCorrectedWithinTheClamp) {
    struct Row {
        float zoom, clampdx, lowest;
        bool clamped;
    };
    const Row rows[] = {{1.0f, 1.0f, -0.0205f, false}, {1.0f, 0.001f, -0.001f, true}, {0.9f, 0.001f, -0.051f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.zoom << " " << row.clampdx);
        Smoother s(1, row.zoom);
        s.model.clampdx = row.clampdx;
        for (int frame = 0; frame < 30; ++frame) s.Frame({0.0001f});
        s.Frame({0.02f});
        const MotionModelOutput out = s.Frame({0.0001f});
        EXPECT_LT(out.transforms[1][3], -0.001f - (row.clamped ? -1e-6f : 1e-5f));
        EXPECT_GE(out.transforms[1][3], row.lowest - 1e-6f);
        if (row.clamped) {
            EXPECT_NEAR(out.transforms[1][3], row.lowest, 1e-6f);
        }
        EXPECT_FLOAT_EQ(out.transforms[0][0], row.zoom);
    }
}

// The shake test compares the energies over ten frames; both bounds are exclusive. Smoothing 0
// and a high-pass response of 1 make the two energies equal: a ratio of exactly 1.
class ShakeTweaks : public TweakingParams {
public:
    ShakeTweaks(int32_t lower, int32_t upper) : m_lower(lower), m_upper(upper) {}
    float GetFloat(const char* key, float v) override {
        if (std::string(key) == "#%^OBFMSG^%#SmoothFactor") return 0.0f;
        if (std::string(key) == "#%^OBFMSG^%#FilterResponse") return 1.0f;
        return v;
    }
    int32_t GetInt(const char* key, int32_t v) override {
        if (std::string(key) == "#%^OBFMSG^%#IMST_ShakeTL") return m_lower;
        if (std::string(key) == "#%^OBFMSG^%#IMST_ShakeTU") return m_upper;
        return v;
    }

private:
    int32_t m_lower, m_upper;
};

TEST(ImstSmoothAndOutput, ShakeBoundsAreExclusive) {
    struct Row {
        int32_t lower, upper;
        bool shake;
    };
    for (const Row row : {Row{1, 12, false}, Row{0, 12, true}, Row{0, 1, false}, Row{0, 2, true}}) {
        SCOPED_TRACE(testing::Message() << row.lower << " " << row.upper);
        Smoother s(1);
        ShakeTweaks tweaks(row.lower, row.upper);
        s.device.UseTweakingParams(&tweaks);
        for (int frame = 0; frame < 20; ++frame) s.Frame({0.0f});
        MotionModelOutput out{};
        for (int frame = 0; frame < 10; ++frame) {
            out = s.Frame({frame % 2 ? 0.03f : -0.02f}, false, 0, true);
            if (frame < 9) {
                EXPECT_EQ(out.shakeDetected, 0);
            }
        }
        EXPECT_EQ(s.print.Count("SUM=1.000000"), 1);
        EXPECT_EQ(out.shakeDetected != 0, row.shake);
    }
    // Without the switch the model leaves the flag alone.
    Smoother s(1);
    for (int frame = 0; frame < 20; ++frame) s.Frame({frame % 2 ? 0.03f : -0.02f});
    EXPECT_EQ(s.print.Count("SUM="), 0);
}

// Version 1, driven past its clustering.
struct SmootherV1 {
    SmootherV1() {
        model.videodelay = 1;
        model.numobjects = 2;
        model.m_weightsDelay = 1;
        const int32_t tc[4] = {8, 16, 16, 16};
        std::copy(tc, tc + 4, model.m_weightsTc);
        model.BuildTemporalWeights();
    }
    MotionModelOutput Frame(std::vector<float> tx, bool border = false) {
        model.m_totalWeight = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            model.m_objects[k] = ObjectMotion{0, 0, k < tx.size() ? tx[k] : 0, 0, k < tx.size() ? 1.0f : 0.0f, 10,
                                              k >= tx.size(), k < tx.size()};
            model.m_totalWeight += model.m_objects[k].weight;
        }
        MotionModelOutput out = ResetOutput();
        model.SmoothAndOutput(&device, &out, border, border, 0);
        return out;
    }
    PrintCapture print;
    DriverDevice device;
    TalvorImageStabilizationFilter model;
};

TEST(ImstSmoothAndOutputV1, StaticFramesOnlyAboveAThreshold) {
    for (const float threshold : {0.0f, 1.0f / 1920}) {
        SmootherV1 s;
        s.model.duplicatethreshold = threshold;
        s.Frame({0.0001f, 0.0001f});
        EXPECT_EQ(s.model.m_duplicate[0], threshold > 0);
        EXPECT_EQ(s.model.m_objectHistory[0].entries[0].params[2], threshold > 0 ? 0.0f : 0.0001f);
        s.Frame({0.01f, 0.01f});
        EXPECT_FALSE(s.model.m_duplicate[0]);
        EXPECT_EQ(s.model.m_duplicate[1], threshold > 0);
    }
}

// A border from the first frame on holds stabilization off; after it goes, stabilization
// returns over 30 frames.
TEST(ImstSmoothAndOutputV1, ABorderHoldsStabilizationOff) {
    SmootherV1 s;
    for (int frame = 0; frame < 12; ++frame) {
        const MotionModelOutput out = s.Frame({frame % 2 ? 0.01f : -0.01f}, true);
        EXPECT_EQ(s.model.m_frameFlags[0].borderHold, 30.0f);
        EXPECT_EQ(out.transforms[1][3], 0.0f) << frame;
        EXPECT_EQ(out.borderFound, 0);
    }
    for (int frame = 1; frame <= 32; ++frame) {
        s.Frame({frame % 2 ? 0.01f : -0.01f});
        EXPECT_EQ(s.model.m_frameFlags[0].borderHold, float(std::max(30 - frame, 0))) << frame;
    }
    const MotionModelOutput out = s.Frame({0.01f});
    EXPECT_NE(out.transforms[1][3], 0.0f);
}

// Per-object histories: two confident objects whose corrections disagree cancel out.
TEST(ImstSmoothAndOutputV1, PerObjectCorrectionsTakeTheMedianWithZero) {
    SmootherV1 s;
    s.model.vectorselectionmode = 0;
    s.model.multipleobjectmergethreshold = 0;
    s.model.m_gain = 1.25f;
    for (int frame = 0; frame < 20; ++frame) s.Frame({0.001f, -0.001f});
    s.Frame({0.02f, -0.02f});
    const MotionModelOutput out = s.Frame({0.001f, -0.001f});
    EXPECT_EQ(s.print.Count("TalvorImageStabilization:: obj=1 start=0"), 22);
    EXPECT_NEAR(out.transforms[1][3], 0.0f, 1e-7f);
    // One object alone is corrected.
    SmootherV1 one;
    one.model.vectorselectionmode = 0;
    one.model.m_gain = 1.25f;
    for (int frame = 0; frame < 20; ++frame) one.Frame({0.001f});
    one.Frame({0.02f});
    EXPECT_LT(one.Frame({0.001f}).transforms[1][3], -1e-4f);
}

}  // namespace
