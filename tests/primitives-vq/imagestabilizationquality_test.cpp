// Quality of the stabilization model on synthetic record streams of the 1080p plan: a pan with a
// hand shake must come out with its pan kept and most of its shake removed; a still camera must
// come out uncorrected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "imst_test_support.h"
#include "test_clips.h"

namespace {

using namespace imsttest;

struct Stream {
    std::vector<float> x, y;  // true camera position per frame, pixels of the level
};

// A pan of `pan` level pixels a frame plus a shake of three sines with random phases, at most
// `shake` pixels in each axis.
Stream MakeStream(uint32_t seed, float pan, float shake, int frames) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
    const float periods[3] = {7.3f, 11.1f, 4.7f}, shares[3] = {0.5f, 1.0f / 3, 1.0f / 6};
    float phases[2][3];
    for (auto& axis : phases)
        for (float& p : axis) p = phase(random);
    Stream s;
    for (int t = 0; t < frames; ++t) {
        float sx = 0, sy = 0;
        for (int i = 0; i < 3; ++i) {
            sx += shake * shares[i] * std::sin(6.2831853f * float(t) / periods[i] + phases[0][i]);
            sy += shake * shares[i] * std::sin(6.2831853f * float(t) / (periods[i] * 1.3f) + phases[1][i]);
        }
        s.x.push_back(pan * float(t) + sx);
        s.y.push_back(sy);
    }
    return s;
}

// Each block's vector: the frame's motion in half-pels of the level with a small per-block noise,
// rounded as the search rounds it; moderate confidence (2500 / 8196).
std::vector<SADInfo> FrameRecords(float mx, float my, std::mt19937& random) {
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<SADInfo> records;
    for (uint32_t i = 0; i < kBlocks; ++i) {
        const int32_t dx = int32_t(std::lround(2 * mx + noise(random)));
        const int32_t dy = int32_t(std::lround(2 * my + noise(random)));
        records.push_back(Record(int32_t(32 + 32 * (i % kColumns)), int32_t(32 + 32 * (i / kColumns)), dx, dy, 1000,
                                 3500, 9000));
    }
    return records;
}

// RMS of a path's distance to its own least-squares line, and the line's slope.
void LineFit(const std::vector<float>& path, double* rms, double* slope) {
    *rms = cliptest::ResidualJitter(std::vector<double>(path.begin(), path.end()), 0, slope);
}

struct Result {
    double inputRms[2], outputRms[2], slope;
    float largestCorrection;
};

// Runs the stream through the model at strength 3, delay 1. The output of the frame given at T
// belongs to frame T - 1; its correction at position 1 moves that frame onto the smooth path.
Result RunStream(const Stream& stream, uint32_t seed) {
    Model m(3, 1, 100);
    std::mt19937 random(seed * 7919u + 1);
    MEPlan plans[kMELevelCount];
    MakePlans(plans);
    std::vector<float> corrected[2], input[2];
    float largest = 0;
    const int frames = int(stream.x.size());
    for (int t = 0; t < frames; ++t) {
        const float mx = t ? stream.x[size_t(t)] - stream.x[size_t(t) - 1] : 0.0f;
        const float my = t ? stream.y[size_t(t)] - stream.y[size_t(t) - 1] : 0.0f;
        std::vector<SADInfo> records = FrameRecords(mx, my, random);
        const MotionModelOutput out = m.FrameWith(plans, records, t == 0);
        m.print.lines.clear();
        const int shown = t - 1;
        if (shown < 60) continue;
        const float cx = out.transforms[1][3] * kLevelWidth, cy = out.transforms[1][7] * kLevelWidth;
        largest = std::max(largest, std::max(std::fabs(cx), std::fabs(cy)));
        corrected[0].push_back(stream.x[size_t(shown)] + cx);
        corrected[1].push_back(stream.y[size_t(shown)] + cy);
        input[0].push_back(stream.x[size_t(shown)]);
        input[1].push_back(stream.y[size_t(shown)]);
    }
    Result r{};
    double slope;
    for (int axis = 0; axis < 2; ++axis) {
        LineFit(input[axis], &r.inputRms[axis], &slope);
        LineFit(corrected[axis], &r.outputRms[axis], axis == 0 ? &r.slope : &slope);
    }
    r.largestCorrection = largest;
    return r;
}

TEST(ImstQuality, APanWithShakeKeepsThePanAndLosesMostOfTheShake) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Result r = RunStream(MakeStream(seed, 1.0f, 6.0f, 150), seed);
        std::printf("seed %u: residual x %.3f of %.3f (%.3f), y %.3f of %.3f (%.3f), slope %.4f\n", seed,
                    r.outputRms[0], r.inputRms[0], r.outputRms[0] / r.inputRms[0], r.outputRms[1], r.inputRms[1],
                    r.outputRms[1] / r.inputRms[1], r.slope);
        // Measured: residuals 0.16 (x) and 0.21 to 0.22 (y) of the input's, slopes within 0.4 %.
        EXPECT_LE(r.outputRms[0], 0.3 * r.inputRms[0]);
        EXPECT_LE(r.outputRms[1], 0.3 * r.inputRms[1]);
        EXPECT_NEAR(r.slope, 1.0, 0.02);
    }
}

TEST(ImstQuality, AStillCameraIsNotCorrected) {
    const Result r = RunStream(MakeStream(4, 0.0f, 0.0f, 150), 4);
    EXPECT_EQ(r.largestCorrection, 0.0f);
}

}  // namespace
