// The camera-path reference on paths whose answer is known by hand.
#include "path_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using pathref::Entry;
using pathref::kAngle;
using pathref::kTx;
using pathref::kTy;
using pathref::kZoom;

constexpr double kTight = 1e-12;

// `frames` entries moving `perFrame` in `c` each, all valid, weight 1.
std::vector<Entry> Pan(int32_t frames, int32_t c, double perFrame) {
    std::vector<Entry> history(static_cast<size_t>(frames));
    for (Entry& entry : history) entry.motion[static_cast<size_t>(c)] = perFrame;
    return history;
}

pathref::FitSettings Settings(int32_t timeConstant, uint32_t temporalFit = 2, int32_t videoDelay = 1) {
    pathref::FitSettings settings;
    settings.videoDelay = videoDelay;
    settings.timeConstants = {8, timeConstant, timeConstant, timeConstant};
    settings.temporalFit = temporalFit;
    return settings;
}

TEST(PathReferenceTest, TimeConstantsAndTemporalWeights) {
    const struct {
        int32_t strength, tc;
    } strengths[] = {{0, 16}, {1, 16}, {2, 32}, {3, 48}, {4, 16}};
    for (const auto& s : strengths) {
        SCOPED_TRACE(s.strength);
        const std::array<int32_t, 4> expected = {8, s.tc, s.tc, s.tc};
        EXPECT_EQ(pathref::TimeConstantsForStrength(s.strength), expected);
    }
    for (const int32_t tc : {16, 32, 48}) {
        SCOPED_TRACE(tc);
        EXPECT_EQ(pathref::TemporalWeight(3, 3, tc), 1.0);
        EXPECT_NEAR(pathref::TemporalWeight(3 + tc, 3, tc), std::exp(-1.0), kTight);
        EXPECT_NEAR(pathref::TemporalWeight(3 - tc, 3, tc), std::exp(-1.0), kTight);
        EXPECT_NEAR(pathref::TemporalWeight(3 + 2 * tc, 3, tc), std::exp(-4.0), kTight);
    }
}

TEST(PathReferenceTest, FastExpFollowsTheTable) {
    const double step = 2.0 / 3200.0;
    const struct {
        double x, expected;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {-2.0, 0.0},
        {-7.5, 0.0},
        {0.0, 1.0},
        {0.5, std::exp(0.5)},
        {-0.5 * step, 1.0},             // truncated to entry 0
        {-1.5 * step, std::exp(-step)},  // entry 1
        {-1.99999, std::exp(-3199 * step)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(pathref::FastExp(c.x), c.expected, kTight);
    }
}

// A linear pan lies on every fit of degree 1 or 2: the fit at the output position is the real
// position there, so the output frame's correction is 0 and position i gets the pan carried to
// it, 0.01 * (i - 1). The other parameters stay at the plain zoom and no motion.
TEST(PathReferenceTest, LinearPanGivesNoCorrectionAtTheOutputPosition) {
    for (const int32_t frames : {7, 8, 100, 256}) {
        for (const int32_t tc : {16, 32, 48}) {
            for (const uint32_t temporalFit : {1u, 2u}) {
                SCOPED_TRACE(::testing::Message() << frames << " frames, tc " << tc << ", fit " << temporalFit);
                const std::vector<Entry> history = Pan(frames, kTx, 0.01);
                const pathref::FrameOutput out = pathref::SmoothFrame(
                    history, frames, Settings(tc, temporalFit), pathref::OutputSettingsForStrength(1, 1.0));
                EXPECT_EQ(out.o, 1);
                EXPECT_EQ(out.run.start, 0);
                EXPECT_EQ(out.run.end, frames);
                EXPECT_EQ(out.fit[kTx].degree, static_cast<int32_t>(temporalFit));
                EXPECT_EQ(out.fit[kTx].passes, 1);
                EXPECT_NEAR(out.fit[kTx].cum, 0.01, kTight);
                EXPECT_NEAR(out.fit[kTx].fitted, 0.01, 1e-10);
                for (size_t i = 0; i < 7; ++i) {
                    EXPECT_NEAR(out.output[kTx].correction[i], 0.01 * (static_cast<double>(i) - 1.0), 1e-10) << i;
                    EXPECT_NEAR(out.output[kZoom].correction[i], 1.0, kTight) << i;
                    EXPECT_NEAR(out.output[kAngle].correction[i], 0.0, kTight) << i;
                    EXPECT_NEAR(out.output[kTy].correction[i], 0.0, kTight) << i;
                }
            }
        }
    }
}

// On a jittery path the fit is the weighted least-squares polynomial: the same value as the
// closed-form solution of its normal equations in raw powers of the position.
TEST(PathReferenceTest, JitterFitSolvesTheNormalEquations) {
    uint32_t seed = 12345;
    auto jitter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.008;
    };
    for (const int32_t frames : {7, 64, 256}) {
        std::vector<Entry> history(static_cast<size_t>(frames));
        for (Entry& entry : history) {
            entry.motion[kTx] = 0.003 + jitter();
            entry.weight = 0.5 + 50.0 * std::fabs(jitter());
        }
        for (const int32_t tc : {16, 32, 48}) {
            for (const uint32_t temporalFit : {1u, 2u}) {
                SCOPED_TRACE(::testing::Message() << frames << " frames, tc " << tc << ", fit " << temporalFit);
                const int32_t o = 3;
                double S[5] = {}, T[3] = {}, pos = 0.0, cum = 0.0;
                for (int32_t i = 0; i < frames; ++i) {
                    if (i == o) cum = pos;
                    const double w = pathref::TemporalWeight(i, o, tc) * history[static_cast<size_t>(i)].weight;
                    for (int k = 0; k < 5; ++k) S[k] += w * std::pow(i, k);
                    for (int k = 0; k < 3; ++k) T[k] += w * std::pow(i, k) * pos;
                    pos += history[static_cast<size_t>(i)].motion[kTx];
                }
                double a0, a1, a2 = 0.0;
                if (temporalFit == 2) {
                    const double d = S[0] * S[2] * S[4] - S[1] * S[1] * S[4] - S[0] * S[3] * S[3] +
                                     2 * S[1] * S[2] * S[3] - S[2] * S[2] * S[2];
                    a0 = (T[0] * S[2] * S[4] - T[1] * S[1] * S[4] - T[0] * S[3] * S[3] + T[1] * S[2] * S[3] +
                          T[2] * S[1] * S[3] - T[2] * S[2] * S[2]) / d;
                    a1 = (T[1] * S[0] * S[4] - T[0] * S[1] * S[4] + T[0] * S[2] * S[3] - T[2] * S[0] * S[3] -
                          T[1] * S[2] * S[2] + T[2] * S[1] * S[2]) / d;
                    a2 = (T[0] * S[1] * S[3] - T[1] * S[0] * S[3] - T[0] * S[2] * S[2] + T[1] * S[1] * S[2] +
                          T[2] * S[0] * S[2] - T[2] * S[1] * S[1]) / d;
                } else {
                    const double d = S[0] * S[2] - S[1] * S[1];
                    a0 = (S[2] * T[0] - S[1] * T[1]) / d;
                    a1 = (S[0] * T[1] - S[1] * T[0]) / d;
                }
                const auto fit = pathref::FitTemporalPath(history, kTx, 0, frames, o, Settings(tc, temporalFit, o));
                EXPECT_EQ(fit.passes, 1);
                EXPECT_NEAR(fit.cum, cum, kTight);
                EXPECT_NEAR(fit.fitted, a0 + a1 * o + a2 * o * o, 1e-9);
                EXPECT_GT(std::fabs(fit.fitted - cum), 1e-6);  // the jitter is smoothed, not followed
            }
        }
    }
}

// The weighted mean fits a pan exactly only when the weights are symmetric about the output
// frame: three frames around delay 1. With six older frames and one newer, the older positions
// pull the mean ahead of the real position, so the correction is negative.
TEST(PathReferenceTest, WeightedMeanOfAPan) {
    const auto symmetric = pathref::FitTemporalPath(Pan(3, kTx, 0.01), kTx, 0, 3, 1, Settings(16, 0));
    EXPECT_EQ(symmetric.degree, 0);
    EXPECT_NEAR(symmetric.fitted, 0.01, kTight);
    const auto older = pathref::FitTemporalPath(Pan(7, kTx, 0.01), kTx, 0, 7, 1, Settings(16, 0));
    EXPECT_GT(older.fitted, older.cum + 0.005);
}

// A path that bends is followed by the quadratic fit only.
TEST(PathReferenceTest, QuadraticPathNeedsTheQuadraticFit) {
    std::vector<Entry> history(40);
    for (size_t i = 0; i < history.size(); ++i) history[i].motion[kTy] = 0.001 * static_cast<double>(i);
    for (const int32_t o : {1, 3, 6}) {
        SCOPED_TRACE(o);
        const auto quadratic = pathref::FitTemporalPath(history, kTy, 0, 40, o, Settings(32, 2, o));
        EXPECT_NEAR(quadratic.fitted, quadratic.cum, 1e-12);
        const auto linear = pathref::FitTemporalPath(history, kTy, 0, 40, o, Settings(32, 1, o));
        EXPECT_GT(std::fabs(linear.fitted - linear.cum), 1e-3);
    }
}

// A constant offset outside the valid run (a scene change at the newest frame with a big jump)
// does not reach the fit: the run starts at the output frame, whose position is 0, and every
// correction is the pan alone; the same history without the scene change has the run from 0.
TEST(PathReferenceTest, ConstantOffsetOutsideTheRunIsIgnored) {
    std::vector<Entry> history = Pan(30, kTx, 0.01);
    history[0].motion[kTx] = 0.5;
    history[0].valid = false;
    const auto cut = pathref::SmoothFrame(history, 30, Settings(16), pathref::OutputSettingsForStrength(1, 1.0));
    EXPECT_EQ(cut.run.start, 1);
    EXPECT_EQ(cut.run.end, 30);
    EXPECT_NEAR(cut.fit[kTx].cum, 0.0, kTight);
    EXPECT_NEAR(cut.fit[kTx].fitted, 0.0, 1e-10);
    // Position 0 lies outside the run: nothing is carried to it.
    EXPECT_NEAR(cut.output[kTx].correction[0], 0.0, 1e-10);
    EXPECT_NEAR(cut.output[kTx].correction[1], 0.0, 1e-10);
    EXPECT_NEAR(cut.output[kTx].correction[4], 0.03, 1e-10);

    history[0].valid = true;
    const auto whole = pathref::SmoothFrame(history, 30, Settings(16), pathref::OutputSettingsForStrength(1, 1.0));
    EXPECT_EQ(whole.run.start, 0);
    EXPECT_NEAR(whole.fit[kTx].cum, 0.5, kTight);
}

TEST(PathReferenceTest, ValidRunAndOutputPosition) {
    std::vector<Entry> history(10);
    history[5].valid = false;
    EXPECT_EQ(pathref::OutputPosition(6, 3), 2);  // delay 6 with 3 frames of history
    EXPECT_EQ(pathref::OutputPosition(1, 1), 0);
    EXPECT_EQ(pathref::OutputPosition(-2, 10), 0);
    const struct {
        int32_t frameCount, o, start, end;
    } cases[] = {
        {10, 1, 0, 5}, {10, 3, 0, 5}, {10, 5, 5, 5}, {10, 6, 6, 10}, {8, 7, 6, 8}, {1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frameCount << " frames, o " << c.o);
        const pathref::Run run = pathref::ValidRun(history, c.frameCount, c.o);
        EXPECT_EQ(run.start, c.start);
        EXPECT_EQ(run.end, c.end);
    }
    // An empty run fits nothing.
    std::vector<Entry> pan = Pan(10, kTx, 0.02);
    const auto empty = pathref::FitTemporalPath(pan, kTx, 5, 5, 5, Settings(16));
    EXPECT_EQ(empty.fitted, 0.0);
    EXPECT_EQ(empty.cum, 0.0);
}

// One displaced position of a still camera: with the samples ratio 1.0 a single pass keeps it
// in the fit; with 0.5 the second pass fits without it and lands on the still path; an
// iteration limit of 1 stops after the first pass again.
TEST(PathReferenceTest, OutlierPasses) {
    std::vector<Entry> history(7);
    history[2].motion[kTx] = 0.3;  // position 3 lies 0.3 off, positions 4 on lie back on 0
    history[3].motion[kTx] = -0.3;
    const struct {
        double ratio;
        int32_t limit;
        int32_t passes;
        bool still;
    } cases[] = {{1.0, 813, 1, false}, {0.5, 813, 2, true}, {0.5, 1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " limit " << c.limit);
        pathref::FitSettings settings = Settings(16);
        settings.amountOfSamplesRatio = c.ratio;
        settings.temporalIterationLimit = c.limit;
        const auto fit = pathref::FitTemporalPath(history, kTx, 0, 7, 1, settings);
        EXPECT_EQ(fit.passes, c.passes);
        if (c.still) {
            EXPECT_NEAR(fit.fitted, 0.0, 1e-12);
        } else {
            EXPECT_GT(std::fabs(fit.fitted), 1e-3);
        }
    }
}

// A position that weighs nothing (a duplicate frame, or a frame of weight 0 with the confidence
// weights on) does not bend the fit of a pan; fewer weighted positions lower the degree.
TEST(PathReferenceTest, UnweightedPositions) {
    std::vector<Entry> history = Pan(12, kTx, 0.01);
    history[3].motion[kTx] += 0.2;  // position 4 lies 0.2 off the pan
    history[4].motion[kTx] -= 0.2;
    const struct {
        const char* name;
        bool duplicate;
        double weight;
        bool confWeights;
        bool onPan;
    } cases[] = {
        {"duplicate", true, 1.0, true, true},
        {"weight 0", false, 0.0, true, true},
        {"weight 0 unused", false, 0.0, false, false},
        {"weighted", false, 1.0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history[4].duplicate = c.duplicate;
        history[4].weight = c.weight;
        pathref::FitSettings settings = Settings(16);
        settings.useTemporalConfWeights = c.confWeights;
        const auto fit = pathref::FitTemporalPath(history, kTx, 0, 12, 1, settings);
        EXPECT_EQ(std::fabs(fit.fitted - 0.01) < 1e-10, c.onPan) << fit.fitted;
    }
    // Degree by the number of weighted positions: 3 or more quadratic, 2 linear, 1 the mean.
    const std::vector<Entry> pan = Pan(3, kTx, 0.01);
    EXPECT_EQ(pathref::FitTemporalPath(pan, kTx, 0, 3, 1, Settings(16)).degree, 2);
    EXPECT_EQ(pathref::FitTemporalPath(pan, kTx, 0, 2, 1, Settings(16)).degree, 1);
    const auto single = pathref::FitTemporalPath(pan, kTx, 1, 2, 1, Settings(16));
    EXPECT_EQ(single.degree, 0);
    EXPECT_NEAR(single.fitted, 0.0, kTight);
}

// Gain, border value and clamps, each known by hand on a still window with one old jump of 0.5
// (position 11 on), which pulls the weighted mean at the output frame up while the seven newest
// frames never moved: the translation clamp then holds the fit at the real position plus the
// margin and half the border that the zoom hides.
TEST(PathReferenceTest, OutputStep) {
    std::vector<Entry> history(40);
    history[10].motion[kTx] = 0.5;
    history[10].motion[kZoom] = 0.5;
    pathref::FitSettings settings = Settings(48, 0);
    settings.timeConstants[kZoom] = 48;
    const auto fitTx = pathref::FitTemporalPath(history, kTx, 0, 40, 1, settings);
    ASSERT_GT(fitTx.fitted, 0.1);
    const pathref::Run run{0, 40};
    const struct {
        const char* name;
        int32_t strength;
        double zoomFactor, gain, border;
        bool clamp;
        double fitted;  // expected, after the output step
    } cases[] = {
        {"no clamp", 1, 1.0, 1.0, 0.0, false, fitTx.fitted},
        {"gain 0", 1, 1.0, 0.0, 0.0, false, 0.0},
        {"gain 0.5", 1, 1.0, 0.5, 0.0, false, fitTx.fitted / 2},
        {"gain above 1 used as 1", 1, 1.0, 1.25, 0.0, false, fitTx.fitted},
        {"border 1", 1, 1.0, 1.0, 1.0, false, 0.0},
        {"clamp strength 1", 1, 1.0, 1.0, 0.0, true, 0.0},
        {"clamp strength 3", 3, 1.0, 1.0, 0.0, true, 0.1},
        {"clamp zoom 90", 1, 0.9, 1.0, 0.0, true, 0.05},
        {"clamp strength 2 zoom 90", 2, 0.9, 1.0, 0.0, true, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pathref::OutputSettings output = pathref::OutputSettingsForStrength(c.strength, c.zoomFactor);
        output.clampEnable = c.clamp;
        output.borderValue = c.border;
        const auto tx = pathref::OutputParameter(history, kTx, run, 1, 1, fitTx, c.gain, output);
        EXPECT_NEAR(tx.fitted, c.fitted, 1e-12);
        for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(tx.correction[i], -c.fitted, 1e-12) << i;
    }
    // Zoom and angle are held within their clamps of the real path; the zoom correction carries
    // the output zoom.
    const auto fitZoom = pathref::FitTemporalPath(history, kZoom, 0, 40, 1, settings);
    const auto zoom =
        pathref::OutputParameter(history, kZoom, run, 1, 1, fitZoom, 1.0, pathref::OutputSettingsForStrength(1, 0.9));
    EXPECT_NEAR(zoom.fitted, 0.1, 1e-12);
    EXPECT_NEAR(zoom.correction[1], (1.0 - 0.1) * 0.9, 1e-12);
    const auto still = pathref::SmoothFrame(std::vector<Entry>(20), 20, settings, pathref::OutputSettingsForStrength(3, 0.9));
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_NEAR(still.output[kZoom].correction[i], 0.9, kTight);
        EXPECT_NEAR(still.output[kTx].correction[i], 0.0, kTight);
    }
}

// The camera's own motion within the seven newest frames widens the translation clamp: a jolt
// of +0.02 at the output frame gives a negative correction no larger than that motion.
TEST(PathReferenceTest, JoltAtTheOutputFrame) {
    std::vector<Entry> history(30);
    history[1].motion[kTx] = 0.02;
    const auto out = pathref::SmoothFrame(history, 30, Settings(16), pathref::OutputSettingsForStrength(1, 1.0));
    const double p = out.output[kTx].correction[1];
    EXPECT_LT(p, 0.0);
    EXPECT_GE(p, -0.02);
    EXPECT_NEAR(p, -out.fit[kTx].fitted, kTight);
}

}  // namespace
