// The camera-path smoothing of both versions and version 2's output: the frame's objects combine
// into one global motion, the history keeps 256 frames of it, a weighted polynomial fit through
// the history around the output frame gives the smooth path, and the difference becomes the
// seven correction transforms.
#include <algorithm>
#include <cmath>

#include "imagestabilization.h"

namespace neb {
namespace compute {

// Gives the four parameters a common index, the same one used for the history's params and the
// correction table. It returns a reference because MergeObjects writes through it; an index above
// 3 lands on ty.
float& ObjectParameter(ObjectMotion& object, uint32_t c) {
    switch (c) {
        case 0: return object.zoom;
        case 1: return object.angle;
        case 2: return object.tx;
        default: return object.ty;
    }
}

// The smoothed value is built from earlier samples alone, so the residual is the error of a
// prediction. With a = 0.1 and x = 0, 1, 1 the smoothed values are 0, 0, 0.1 and the residuals 0,
// 1, 0.9.
void SmoothExponential(const float* x, float* smoothed, float* residual, uint32_t n, float a) {
    if (n == 0) return;
    smoothed[0] = x[0];
    residual[0] = 0;
    for (uint32_t i = 1; i < n; ++i) {
        smoothed[i] = a * x[i - 1] + (1 - a) * smoothed[i - 1];
        residual[i] = x[i] - smoothed[i];
    }
}

// Passes changes on and lets a constant level decay: with a = 0.5 the input 0, 1, 1 gives 0, 0.5,
// 0.25.
void HighPass(const float* x, float* out, uint32_t n, float a) {
    if (n == 0) return;
    out[0] = 0;
    for (uint32_t i = 1; i < n; ++i) out[i] = (out[i - 1] + x[i] - x[i - 1]) * a;
}

// For 5, 1, 3 the two inner minima are 1 and 3, and the larger of them, 3, is the median.
float MedianOfThree(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Adds the per-frame motions up to a path, fits a polynomial of at most second degree to it by
// weighted least squares, and evaluates that at o. Samples far from the curve are dropped one at a
// time with a refit after each. Index 0 is the newest frame, and positions are relative to start.
void TalvorImageStabilizationFilter::FitTemporalPath(uint32_t k, uint32_t c, int32_t start, int32_t end, int32_t o,
                                                     float* fitted, float* cum) {
    if (!IMST_CHECK(fitted && cum, "fitted && cum") || !IMST_CHECK(k < kImstObjects && c < kImstParameters, "k, c < 4"))
        return;
    // After clamping, start never exceeds end. An empty range leaves the sums at zero, and both
    // results come out as 0.
    start = std::min(std::max(start, 0), int32_t(kImstHistory));
    end = std::min(std::max(end, start), int32_t(kImstHistory));
    const MotionHistoryEntry* entries = m_objectHistory[k].entries;

    // The sums reach i^4 of 255 and the determinant cancels heavily: they are kept in double.
    double w[kImstHistory], pos[kImstHistory];
    double running = 0;
    for (int32_t i = start; i < end; ++i) {
        // Entry i - 1 carries the step from position i - 1 to i, so motions 1, 2, 3 give the
        // positions 0, 1, 3.
        if (i > start) running += entries[i - 1].params[c];
        pos[i] = running;
        // A duplicate frame has no say in the fit, but its motion is still part of the path. The
        // weights belong to positions in the window and do not move with the frames.
        w[i] = m_duplicate[i] ? 0.0 : double(m_weights[i][c]);
        if (usetemporalconfweights) w[i] *= double(entries[i].weight);
    }
    *cum = (o >= start && o < end) ? float(pos[o]) : 0.0f;

    double S0 = 0, S1 = 0, S2 = 0, S3 = 0, S4 = 0, T0 = 0, T1 = 0, T2 = 0;
    int32_t m = 0;
    // With sign -1 it takes a sample out again, so a refit needs no new pass over the history.
    auto add = [&](int32_t i, double sign) {
        const double wi = w[i] * sign, x = double(i), x2 = x * x;
        S0 += wi, S1 += wi * x, S2 += wi * x2, S3 += wi * x2 * x, S4 += wi * x2 * x2;
        T0 += wi * pos[i], T1 += wi * x * pos[i], T2 += wi * x2 * pos[i];
    };
    for (int32_t i = start; i < end; ++i) {
        add(i, 1.0);
        if (w[i] != 0) ++m;
    }
    // Taken from the full weight before any removal, so the limit does not sink as samples are
    // dropped.
    const double floor = S0 * double(amountofsamplesratio);

    double a0 = 0, a1 = 0, a2 = 0;
    for (int32_t pass = 0;; ) {
        // Determinants of the normal equations for the parabola and for the line. A zero, or too
        // few samples, makes the fit step down a degree, finally to the weighted mean. For equally
        // weighted positions 0, 1, 3 at i = 0, 1, 2, the value at i = 1 is 1 with the parabola and
        // 1.33 with the line or the mean.
        const double D2 = S0 * S2 * S4 - S1 * S1 * S4 - S0 * S3 * S3 + 2 * S1 * S2 * S3 - S2 * S2 * S2;
        const double D1 = S0 * S2 - S1 * S1;
        if (TemporalFit >= 2 && D2 != 0 && m > 2) {
            a0 = (T0 * S2 * S4 - T1 * S1 * S4 - T0 * S3 * S3 + T1 * S2 * S3 + T2 * S1 * S3 - T2 * S2 * S2) / D2;
            a1 = (T1 * S0 * S4 - T0 * S1 * S4 + T0 * S2 * S3 - T2 * S0 * S3 - T1 * S2 * S2 + T2 * S1 * S2) / D2;
            a2 = (T0 * S1 * S3 - T1 * S0 * S3 - T0 * S2 * S2 + T1 * S1 * S2 + T2 * S0 * S2 - T2 * S1 * S1) / D2;
        } else if (TemporalFit >= 1 && D1 != 0 && m > 1) {
            a0 = (S2 * T0 - S1 * T1) / D1;
            a1 = (S0 * T1 - S1 * T0) / D1;
            a2 = 0;
        } else {
            a0 = S0 != 0 ? T0 / S0 : 0;
            a1 = a2 = 0;
        }
        int32_t worst = -1;
        double largest = 0;
        for (int32_t i = start; i < end; ++i) {
            // Samples with zero weight, duplicates and those already dropped, cannot be chosen
            // again.
            if (!(w[i] > 0)) continue;
            const double residual = std::fabs(a0 + a1 * i + a2 * double(i) * i - pos[i]);
            if (worst < 0 || residual > largest) largest = residual, worst = i;
        }
        ++pass;
        if (worst < 0 || !(largest > double(minoutlierdistance))) break;
        const double before = S0;
        // The sums must lose the sample before its weight is cleared, because the lambda reads
        // that weight.
        add(worst, -1.0);
        if (w[worst] != 0) --m;
        w[worst] = 0;
        // Leaving here keeps the coefficients solved before this last removal; they are recomputed
        // just when the loop goes round again.
        if (!(floor < before) || pass >= temporaliterationlimit) break;
    }
    *fitted = float(a0 + a1 * o + a2 * double(o) * o);
}

// Makes room at index 0 for the new frame; frames is the count including it. Slot 0 keeps its old
// content until it is overwritten.
void TalvorImageStabilizationFilter::ShiftFrames(uint32_t frames) {
    // Runs from the old end down so that no entry is overwritten before it is copied. With frames
    // = 0 the unsigned index wraps to a huge value, which the upper bound stops.
    for (uint32_t i = std::min(frames, kImstHistory) - 1; i >= 1 && i < kImstHistory; --i) {
        m_frameFlags[i] = m_frameFlags[i - 1];
        m_duplicate[i] = m_duplicate[i - 1];
        m_validObjects[i] = m_validObjects[i - 1];
        std::copy(m_signAgreement[i - 1], m_signAgreement[i - 1] + kImstParameters, m_signAgreement[i]);
    }
}

void TalvorImageStabilizationFilter::ShiftHistory(MotionHistory* history, uint32_t frames) {
    for (uint32_t i = std::min(frames, kImstHistory) - 1; i >= 1 && i < kImstHistory; --i)
        history->entries[i] = history->entries[i - 1];
}

// Joins objects that move alike, so that one motion split over two clusters counts with its full
// weight. The later object takes the sum and can itself merge into a still later one. A threshold
// of zero or less turns merging off.
void TalvorImageStabilizationFilter::MergeObjects(uint32_t K) {
    if (!(multipleobjectmergethreshold > 0)) return;
    for (uint32_t a = 0; a < K; ++a) {
        for (uint32_t b = a + 1; b < K; ++b) {
            ObjectMotion& A = m_objects[a];
            ObjectMotion& B = m_objects[b];
            if (A.invalid || B.invalid) continue;
            bool alike = true;
            for (uint32_t c = 0; c < kImstParameters; ++c)
                alike = alike && std::fabs(ObjectParameter(A, c) - ObjectParameter(B, c)) <= multipleobjectmergethreshold;
            if (!alike) continue;
            const float total = A.weight + B.weight;
            for (uint32_t c = 0; c < kImstParameters; ++c) {
                const float pa = ObjectParameter(A, c), pb = ObjectParameter(B, c);
                // Weighted mean: weight 2 at 0.01 and weight 6 at 0.03 give 0.025 with weight 8.
                ObjectParameter(B, c) = total != 0 ? (pa * A.weight + pb * B.weight) / total : 0.0f;
                ImstPrint(0, 0, "VALID MERGE obj=%d %d %d = %f %f %f", int(a), int(b), int(c), double(pa), double(pb),
                          double(ObjectParameter(B, c)));
            }
            B.weight = total;
            // The emptied object stays in the array. At weight 0 it adds nothing to a further
            // merge, and the total over the objects is unchanged.
            A.weight = 0;
            ImstPrint(0, 0, "VALID MERGE obj=%d %d = %d (%f)", int(a), int(b), int(b), double(B.weight));
        }
    }
}

// Turns the fitted position of one parameter into corrections for the output positions. Both
// fitted and cum must be measured from start, because the running sum at the end begins there as
// well.
float TalvorImageStabilizationFilter::FinishParameter(uint32_t c, uint32_t history, int32_t start, int32_t end,
                                                      int32_t o, float fitted, float cum, float gain, float borderBlend,
                                                      float p[kImstOutputs][kImstParameters]) {
    const MotionHistoryEntry* B = m_objectHistory[history].entries;
    // Both blends pull the smooth path back towards the real one. With cum = 3 and fitted = 2, a
    // gain of 0.5 gives 2.5 and a border blend of 0.2 then 2.6; a gain of 0 or a blend of 1 leaves
    // no correction at o.
    fitted = gain * fitted + (1 - gain) * cum;
    fitted = (1 - borderBlend) * fitted + borderBlend * cum;
    if (clampenable) {
        if (c < 2) {
            const float range = c == 0 ? clampzoom : clamprotation;
            fitted = std::min(std::max(fitted, cum - range), cum + range);
        } else {
            // The smoothed path may leave the real one only as far as the camera moved within the
            // seven-frame window, plus the margin and the border the zoom hides.
            float lo = 0, hi = 0;
            if (start <= videodelay && videodelay < end) {
                float running = 0;
                // Walks back from o, undoing each step, so lo and hi are offsets from the output
                // frame's own position.
                for (int32_t i = o - 1; i >= start; --i) {
                    running -= B[i].params[c];
                    lo = std::min(lo, running), hi = std::max(hi, running);
                }
                running = 0;
                // Entry 5 leads to position 6, the last of the seven, so the walk stops there.
                for (int32_t i = o; i < std::min(6, end); ++i) {
                    running += B[i].params[c];
                    lo = std::min(lo, running), hi = std::max(hi, running);
                }
            }
            // A zoom factor below 1 hides a border on both sides, 0.05 each at 0.9. With lo =
            // -0.02, a margin of 0.01 and a limit of 0.1, the lower bound becomes -0.03 - 0.05 =
            // -0.08.
            const float z = std::min(1.0f, camerashakezoomfactor);
            const float limit = c == 2 ? clampdx : clampdy;
            lo = std::max(lo - clampmargin, -limit) - (1 - z) / 2;
            hi = std::min(hi + clampmargin, limit) + (1 - z) / 2;
            fitted = std::min(std::max(fitted, cum + lo), cum + hi);
        }
    }
    float running = 0;
    for (int32_t i = 0; i < int32_t(kImstOutputs); ++i) {
        // The offset of position i from the smooth path; at o it equals cum - fitted. The motion
        // of entry i is added afterwards, as it leads to the next position.
        p[i][c] = running - fitted;
        // Zoom is held as a difference from 1, so the 1 is put back before the fixed zoom is
        // multiplied in.
        if (c == 0) p[i][0] = (p[i][0] + 1) * camerashakezoomfactor;
        if (start <= i && i < end) running += B[i].params[c];
    }
    return fitted;
}

// Writes rotation with zoom to elements 0, 1, 4 and 5 and the shift to 3 and 7. The table p must
// be complete, since each matrix mixes several parameters.
void TalvorImageStabilizationFilter::WriteTransforms(MotionModelOutput* output, int32_t o, int32_t start, int32_t end,
                                                     const float p[kImstOutputs][kImstParameters]) {
    for (int32_t i = 0; i < int32_t(kImstOutputs); ++i) {
        float* m = output->transforms[i];
        if (start <= i && i < end) {
            const float z = p[i][0], a = p[i][1];
            m[0] = z * std::cos(a);
            m[1] = -z * std::sin(a);
            m[4] = z * std::sin(a);
            m[5] = z * std::cos(a);
            m[3] = p[i][2];
            m[7] = p[i][3];
        } else {
            // Outside the valid run there is no usable correction, so the matrix holds just the
            // fixed zoom.
            m[0] = m[5] = camerashakezoomfactor;
            m[1] = m[4] = m[3] = m[7] = 0;
        }
        // A position past the end of the valid run (beyond a reset or a scene change) has no
        // motion that ties it to the output frame: its plain zoom would place it wherever its
        // camera happened to be, so the warp must not fuse it.
        m[15] = m_reset || (i > o && i >= end) ? 0.0f : 1.0f;
        ImstPrint(0, 0, "IMST Output %d: %f %f %f %f %f %f", int(i), double(m[0]), double(m[1]), double(m[4]),
                  double(m[5]), double(m[3]), double(m[7]));
    }
    output->zoomFactor = camerashakezoomfactor;
    output->videoDelay = videodelay;
}

// Finds the unbroken stretch of valid entries around o as a half-open range. With flags 1, 1, 0,
// 1, 1, 1 and o = 4 it is 3 to 6. If o is outside the history or invalid, the range is empty at o.
void TalvorImageStabilizationFilter::ValidRun(const MotionHistoryEntry* entries, uint32_t frames, int32_t o,
                                              int32_t* start, int32_t* end) const {
    const int32_t count = int32_t(std::min(frames, kImstHistory));
    *start = *end = o;
    if (o < 0 || o >= count || !entries[o].valid) return;
    while (*start > 0 && entries[*start].valid && entries[*start - 1].valid) --*start;
    while (*end < count && entries[*end].valid) ++*end;
}

void TalvorImageStabilizationFilterVer2::SmoothAndOutput(DriverDevice* device, MotionModelOutput* output,
                                                         bool, int32_t sceneValue, bool shakeDetect) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(output, "pOutput")) return;
    const uint32_t K = std::min(std::max(numobjects, 1u), kImstObjects);
    MotionHistory& A = m_objectHistory[0];
    MotionHistory& B = m_objectHistory[1];

    // The count grows first, because the shifts use it to decide how far entries move; at the full
    // size the oldest entry drops out.
    m_frameCount = std::min(m_frameCount + 1, kImstHistory);
    ShiftHistory(&A, m_frameCount);
    ShiftHistory(&B, m_frameCount);
    ShiftFrames(m_frameCount);
    A.count = B.count = m_frameCount;
    // The output frame lies videodelay frames back so that the fit sees frames on both sides of
    // it. While the history is short it is the oldest frame there is: a delay of 3 with 2 frames
    // gives 1.
    const int32_t o = std::min(std::max(videodelay, 0), int32_t(m_frameCount) - 1);

    MergeObjects(K);
    bool valid[kImstObjects];
    uint32_t validCount = 0;
    for (uint32_t k = 0; k < K; ++k) {
        // Must follow the merge, which can lift a split object over the limit. At 10 percent of a
        // total of 50 an object needs more than 5; an emptied one fails.
        valid[k] = m_objects[k].weight > validobjectpercent * m_totalWeight / 100;
        validCount += valid[k];
    }
    m_validObjects[0] = validCount;

    float total = 0;
    for (uint32_t c = 0; c < kImstParameters; ++c) {
        // The values 10 and -10 mark that no positive or no negative motion was seen.
        float sum = 0, minPos = 10.0f, maxNeg = -10.0f;
        total = 0;
        for (uint32_t k = 0; k < K; ++k) {
            if (!valid[k]) continue;
            const float p = ObjectParameter(m_objects[k], c), W = m_objects[k].weight;
            total += W;
            sum += p * W;
            if (p >= 0) minPos = std::min(minPos, p);
            if (p < 0) maxNeg = std::max(maxNeg, p);
        }
        // All valid objects moving one way: as far as the least-moving one; disagreeing: not at all.
        float value = 0;
        int32_t agreement = 1;
        if (minPos > 0 && minPos != 10.0f && maxNeg != -10.0f) {
            agreement = 0;
        } else if (minPos > 0 && minPos != 10.0f) {
            value = total * minPos;
        } else if (minPos == 10.0f && maxNeg != -10.0f) {
            value = total * maxNeg;
        } else {
            // Also reached when a valid object has exactly zero motion, so a still object that is
            // valid holds the frame's motion at zero in this mode.
            agreement = 0;
        }
        m_signAgreement[0][c] = agreement;
        // Either the weighted mean or the cautious value: 0.02 and 0.05 give 0.02, while 0.02 and
        // -0.01 give 0.
        const float combined = total != 0 ? (m_temporalWeightedAverage ? sum : value) / total : 0.0f;
        A.entries[0].params[c] = B.entries[0].params[c] = combined;
    }
    A.entries[0].weight = B.entries[0].weight = total;

    if (m_reset) {
        // Shrinking the count is enough to forget the past, since ValidRun looks no further than
        // it.
        m_frameCount = A.count = B.count = 1;
        ImstPrint(0, 0, "TalvorImageStabilization:: reset");
    }
    // A scene change or reset makes this entry invalid, which ends the run there and keeps the fit
    // from crossing it.
    A.entries[0].valid = B.entries[0].valid = int64_t(sceneValue) < int64_t(PSC_Threshold) && !m_reset;
    ImstPrint(0, 0, "TalvorImageStabilization:: valid=%d", int(A.entries[0].valid));

    int32_t start, end;
    ValidRun(A.entries, m_frameCount, o, &start, &end);
    ImstPrint(0, 0, "TalvorImageStabilization:: IMST outputframe=%d", o);
    ImstPrint(0, 0, "TalvorImageStabilization:: IMST start=%d end=%d", start, end);
    ImstPrint(0, 0, "TalvorImageStabilization:: IMST valid = %d %d %d %d %d %d %d", int(A.entries[6].valid),
              int(A.entries[5].valid), int(A.entries[4].valid), int(A.entries[3].valid), int(A.entries[2].valid),
              int(A.entries[1].valid), int(A.entries[0].valid));
    const bool logo = device->GetTweakingParams()->GetBool(TWEAK_KEY("Logo_enable"), device->GetEvents()->IsLogoDetectionEnabled());

    float p[kImstOutputs][kImstParameters];
    for (uint32_t c = 0; c < kImstParameters; ++c) {
        float fitted, cum;
        FitTemporalPath(0, c, start, end, o, &fitted, &cum);
        // Summed again from history 1, which FinishParameter also reads, whereas the fit used
        // history 0.
        cum = 0;
        for (int32_t i = start; i < o; ++i) cum += B.entries[i].params[c];

        float g = 1.0f;
        if (multipleobjectforcezero) {
            if (!A.entries[o].valid) {
                g = 0;
            } else if (m_signAgreement[o][c] == 1) {
                // The stored gain may go beyond 0 to 1, which delays the response. With an
                // overshoot of 0.5 and a decrement of 0.1 it falls from 1.5, so the correction
                // weakens only on the sixth disagreeing frame.
                g = std::min(1 + multipleobjectovershoot, m_gains[c] + multipleobjectincrement);
            } else {
                g = std::max(-multipleobjectovershoot, m_gains[c] - multipleobjectdecrement);
            }
            m_gains[c] = g;
            // Clamped after storing, so the overshoot is remembered but not applied.
            g = std::min(std::max(g, 0.0f), 1.0f);
        }
        fitted = FinishParameter(c, 1, start, end, o, fitted, cum, g, output->borderValue, p);
        // Collects the shift applied to the output frame, horizontal and vertical, as input for
        // the shake test.
        if ((shakeDetect || logo) && c >= 2) (c == 2 ? m_shakeX : m_shakeY)[m_shakeCount] = fitted - cum;
    }

    if (shakeDetect || logo) {
        if (m_shakeCount == 0) m_shakeRatio = m_shakeSumResidual = m_shakeSumHighPass = 0;
        // The test runs once per ten collected frames; in between, shakeDetected is not written
        // here.
        if (++m_shakeCount >= 10) {
            TweakingParams* tweaks = device->GetTweakingParams();
            const float smooth = tweaks->GetFloat(TWEAK_KEY("SmoothFactor"), 1.0f / 10);
            const float response = tweaks->GetFloat(TWEAK_KEY("FilterResponse"), 5.0f / 10);
            m_shakeCount = 0;
            float smoothed[10], residualX[10], residualY[10], highX[10], highY[10];
            SmoothExponential(m_shakeX, smoothed, residualX, 10, smooth);
            HighPass(m_shakeX, highX, 10, response);
            SmoothExponential(m_shakeY, smoothed, residualY, 10, smooth);
            HighPass(m_shakeY, highY, 10, response);
            for (int i = 0; i < 10; ++i) {
                m_shakeSumResidual += residualX[i] * residualX[i] + residualY[i] * residualY[i];
                m_shakeSumHighPass += highX[i] * highX[i] + highY[i] * highY[i];
            }
            // With hardly any fast movement the ratio stays 0 from the start of the window, which
            // also avoids dividing by almost nothing.
            if (m_shakeSumHighPass > 0.00001f) m_shakeRatio = m_shakeSumResidual / m_shakeSumHighPass;
            const int32_t lower = tweaks->GetInt(TWEAK_KEY("IMST_ShakeTL"), 1);
            const int32_t upper = tweaks->GetInt(TWEAK_KEY("IMST_ShakeTU"), 12);
            // Both bounds are exclusive. Sums of 0.006 and 0.002 give a ratio of 3, which counts
            // as shake with the defaults 1 and 12.
            const bool shake = m_shakeRatio > float(lower) && m_shakeRatio < float(upper);
            output->shakeDetected = shake;
            // When logo detection alone asked for the measurement, the result goes to the output
            // but no event is raised.
            if (shakeDetect) device->GetEvents()->OnShakeDetected(device, shake);
            ImstPrint(0, 0, "SUM=%f", double(m_shakeRatio));
        }
    }
    WriteTransforms(output, o, start, end, p);
}

}  // namespace compute
}  // namespace neb
