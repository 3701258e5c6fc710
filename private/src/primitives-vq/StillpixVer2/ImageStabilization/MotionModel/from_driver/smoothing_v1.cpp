// Version 1's smoothing and output: per-object histories with a dominant object (or one combined
// history), static frames, and stabilization faded out while a black border is present.
#include <algorithm>
#include <cmath>

#include "imagestabilization.h"

namespace neb {
namespace compute {

// Entry 0 of a history is the current frame and higher indices are older. The method shifts the
// histories, fills entry 0, then computes the output for the frame videodelay entries back, so
// flags and counts stored now are read again when this frame reaches the output position. A null
// device or output returns before any state changes.
void TalvorImageStabilizationFilter::SmoothAndOutput(DriverDevice* device, MotionModelOutput* output, bool borderFound,
                                                     bool analysedValid, int32_t sceneValue) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(output, "pOutput")) return;
    const uint32_t K = std::min(std::max(numobjects, 1u), kImstObjects);
    const bool combined = vectorselectionmode != 0;
    const uint32_t histories = combined ? 1 : K;

    // The shifts must come before anything is written: the code below fills index 0 of the
    // histories and per-frame arrays, and reads index 1 of m_frameFlags as the previous frame.
    // Both counters stop at kImstHistory.
    m_frameCount = std::min(m_frameCount + 1, kImstHistory);
    for (uint32_t h = 0; h < histories; ++h) {
        MotionHistory& history = m_objectHistory[h];
        history.count = std::min(history.count + 1, kImstHistory);
        ShiftHistory(&history, history.count);
    }
    ShiftFrames(m_frameCount);

    MergeObjects(K);
    const bool frameIgnored = m_reset || int64_t(sceneValue) >= int64_t(PSC_Threshold);
    auto ignored = [&](uint32_t k) { return frameIgnored || (useXfitForSC && m_objects[k].invalid); };
    // The comparison is strict, so an object without weight in a frame of total weight 0 does not
    // count. With validobjectpercent 20 and a total of 50, an object needs more than 10.
    auto aboveShare = [&](uint32_t k) { return m_objects[k].weight > validobjectpercent * m_totalWeight / 100; };

    uint32_t validCount = 0;
    if (combined) {
        MotionHistoryEntry& entry = m_objectHistory[0].entries[0];
        float weightSum = 0;
        int32_t vectors = 0;
        for (uint32_t k = 0; k < K; ++k) {
            if (!ignored(k)) weightSum += m_objects[k].weight;
        }
        // Each parameter becomes the weighted mean of the objects that are not ignored: weights 30
        // and 10 with values 0.02 and 0.06 give 1.2 / 40 = 0.03. A zero weight sum yields 0
        // instead of a division by zero.
        for (uint32_t c = 0; c < kImstParameters; ++c) {
            float sum = 0;
            for (uint32_t k = 0; k < K; ++k) {
                if (!ignored(k)) sum += ObjectParameter(m_objects[k], c) * m_objects[k].weight;
            }
            entry.params[c] = (ignored(K - 1) || weightSum == 0) ? 0.0f : sum / weightSum;
        }
        entry.valid = !ignored(K - 1);
        entry.weight = weightSum;
        for (uint32_t k = 0; k < K; ++k) {
            const ObjectMotion& object = m_objects[k];
            const bool valid = !ignored(k) && aboveShare(k);
            validCount += valid;
            vectors += object.count;
            ImstPrint(0, 0, valid ? "VALID Object %d: %f / %f (%f) vectors=(%d/%d) avg=(%f)"
                                  : "INVALID Object %d: %f / %f (%f) vectors=(%d/%d) avg=(%f)",
                      int(k), double(object.weight), double(m_totalWeight),
                      double(m_totalWeight != 0 ? 100 * object.weight / m_totalWeight : 0), object.count,
                      int(m_recordCount), double(object.count ? object.weight / float(object.count) : 0));
        }
        const float remainder = m_totalWeight - weightSum;
        // Weight outside the accepted objects can count as one more object, but only beside a
        // valid one. With remainingobjectpercent 50 and a total of 100, a weightSum of 40 raises
        // the count from 1 to 2, which makes the gain below fall instead of rise.
        const bool remainderValid = validCount > 0 && weightSum < remainingobjectpercent * m_totalWeight / 100;
        validCount += remainderValid;
        const int32_t restVectors = int32_t(m_recordCount) - vectors;
        ImstPrint(0, 0, remainderValid ? "VALID Remainder: %f (%f) vectors=(%d/%d) avg=(%f)"
                                       : "INVALID Remainder: %f (%f) vectors=(%d/%d) avg=(%f)",
                  double(remainder), double(m_totalWeight != 0 ? 100 * remainder / m_totalWeight : 0), restVectors,
                  int(m_recordCount), double(restVectors > 0 ? remainder / float(restVectors) : 0));
        ImstPrint(0, 0, "   VALID OBJECTS: %d", int(validCount));
        // A lone valid object that hardly moves is counted as no object, so m_gain falls when this
        // frame is output, as it does for several objects.
        if (singleobjectzero && validCount == 1 && K >= 2) {
            bool zero = true;
            for (uint32_t c = 0; c < kImstParameters; ++c) zero = zero && std::fabs(entry.params[c]) < singleobjectzeropercent;
            if (zero) {
                ImstPrint(0, 0, "validIsZero: %f %f %f %f (%f) %d", double(entry.params[0]), double(entry.params[1]),
                          double(entry.params[2]), double(entry.params[3]), double(singleobjectzeropercent),
                          int(validCount));
                validCount = 0;
            }
        }
    } else {
        for (uint32_t k = 0; k < K; ++k) {
            MotionHistoryEntry& entry = m_objectHistory[k].entries[0];
            for (uint32_t c = 0; c < kImstParameters; ++c)
                entry.params[c] = ignored(k) ? 0.0f : ObjectParameter(m_objects[k], c);
            entry.valid = !ignored(k);
            entry.weight = m_objects[k].weight;
            validCount += !ignored(k) && aboveShare(k);
        }
    }
    m_validObjects[0] = validCount;

    if (m_reset) {
        for (uint32_t h = 0; h < histories; ++h) {
            // The search for ends below tests the valid flag and not the count, so entry 1 must be
            // marked invalid to keep the smoothing window from reaching motion recorded before the
            // reset.
            m_objectHistory[h].count = 1;
            m_objectHistory[h].entries[1].valid = false;
        }
    }

    int32_t starts[kImstObjects], ends[kImstObjects], outputs[kImstObjects];
    for (uint32_t h = 0; h < histories; ++h) {
        const MotionHistory& history = m_objectHistory[h];
        const int32_t count = int32_t(std::max(history.count, 1u));
        outputs[h] = std::min(std::max(videodelay, 0), count - 1);
        // Until the history is longer than videodelay, the oldest entry is output with a window of
        // itself alone: delay 5 and count 3 give output 2, start 2, end 3.
        if (count - 1 < videodelay) {
            starts[h] = count - 1;
            ends[h] = count;
        } else {
            starts[h] = videodelay;
            ends[h] = videodelay + 1;
            // The window [start, end) grows from the output entry in both directions while entries
            // stay valid, so smoothing does not cross an ignored frame. With delay 5 and only
            // entries 3 and 7 invalid, it becomes [4, 7).
            if (history.entries[videodelay].valid) {
                while (starts[h] > 0 && history.entries[starts[h]].valid && history.entries[starts[h] - 1].valid)
                    --starts[h];
                while (ends[h] < int32_t(kImstHistory) && history.entries[ends[h]].valid) ++ends[h];
            }
        }
        ImstPrint(0, 0, "TalvorImageStabilization:: obj=%d start=%d end=%d", int(h), starts[h], ends[h]);
    }

    bool isStatic = false;
    if (duplicatethreshold > 0) {
        // A frame stays static unless a contributing object has a parameter above the threshold,
        // so a frame in which no object contributes is static too. Its entry is then zeroed, so it
        // adds no motion to the history.
        isStatic = true;
        for (uint32_t k = 0; k < K; ++k) {
            if (!(m_objects[k].weight > 0) || ignored(k)) continue;
            for (uint32_t c = 0; c < kImstParameters; ++c)
                isStatic = isStatic && !(std::fabs(ObjectParameter(m_objects[k], c)) > duplicatethreshold);
        }
        if (isStatic) {
            for (uint32_t h = 0; h < histories; ++h)
                std::fill(m_objectHistory[h].entries[0].params, m_objectHistory[h].entries[0].params + kImstParameters, 0.0f);
        }
    }
    m_duplicate[0] = isStatic;

    const float holdLimit = float(onBorderDisableFilterLen);
    float hold;
    // The hold counter moves by one per frame between 0 and the limit, so the fade is gradual; the
    // very first frame has no predecessor and jumps to either end. With a limit of 10, three
    // border frames after a clean run give a blend of 0.3, and one clean frame then brings it to
    // 0.2.
    if (m_frameCount == 1) {
        hold = (borderFound && analysedValid) ? holdLimit : 0.0f;
    } else {
        hold = m_frameFlags[1].borderHold + ((borderFound && analysedValid) ? 1.0f : -1.0f);
        hold = std::min(std::max(hold, 0.0f), holdLimit);
    }
    m_frameFlags[0] = FrameFlags{borderFound, analysedValid, hold};
    const float borderBlend = holdLimit > 0 ? hold / holdLimit : 0.0f;

    // The dominant object: the valid one with the largest weight at its output position.
    uint32_t dominant = 0;
    if (!combined) {
        float largest = -1;
        for (uint32_t k = 0; k < K; ++k) {
            const MotionHistoryEntry& entry = m_objectHistory[k].entries[outputs[k]];
            // Ties keep the lower index, and object 0 stays dominant when no entry is valid.
            if (entry.valid && entry.weight > largest) largest = entry.weight, dominant = k;
        }
    }
    const int32_t o = outputs[dominant];
    const bool staticOutput = m_duplicate[o];
    const MotionHistoryEntry& dominantEntry = m_objectHistory[dominant].entries[o];

    float p[kImstOutputs][kImstParameters];
    for (uint32_t c = 0; c < kImstParameters; ++c) {
        float fitted[kImstObjects], cum[kImstObjects];
        for (uint32_t h = 0; h < histories; ++h) {
            FitTemporalPath(h, c, starts[h], ends[h], outputs[h], &fitted[h], &cum[h]);
            // A static output frame repeats the fitted value of the last frame that was not
            // static, so m_lastFitted must not be overwritten here.
            if (staticOutput) {
                fitted[h] = m_lastFitted[h][c];
            } else {
                m_lastFitted[h][c] = fitted[h];
            }
        }
        float chosen = fitted[dominant];
        if (!combined) {
            // Objects that disagree on the correction cancel out: the median with 0.
            bool any = false;
            float lowest = 0, highest = 0;
            for (uint32_t k = 0; k < K; ++k) {
                if (!(m_objectHistory[k].entries[outputs[k]].weight > modelcertaintythreshold)) continue;
                const float d = cum[k] - fitted[k];
                lowest = any ? std::min(lowest, d) : d;
                highest = any ? std::max(highest, d) : d;
                any = true;
            }
            // Corrections of 0.02 and 0.05 give 0.02, the one nearest zero; -0.01 and 0.03 give 0.
            // If no object passes the certainty threshold, chosen equals cum and the correction is
            // zero.
            chosen = any ? cum[dominant] - MedianOfThree(lowest, highest, 0) : cum[dominant];
        }
        // The gain changes once per frame, on the first parameter, so that all parameters share
        // it. Its range exceeds 0..1 by the overshoot, which delays the visible change: from 1.5
        // with a decrement of 0.1, the clamped g stays at 1 for five frames. An invalid dominant
        // entry drops it to 0 at once.
        if (c == 0) {
            if (!dominantEntry.valid) {
                m_gain = 0;
            } else if (!staticOutput) {
                m_gain = m_validObjects[o] == 1 ? std::min(1 + multipleobjectovershoot, m_gain + multipleobjectincrement)
                                                : std::max(-multipleobjectovershoot, m_gain - multipleobjectdecrement);
            }
        }
        const float g = multipleobjectforcezero ? std::min(std::max(m_gain, 0.0f), 1.0f) : 1.0f;
        FinishParameter(c, dominant, starts[dominant], ends[dominant], o, chosen, cum[dominant], g, borderBlend, p);
    }
    WriteTransforms(output, o, starts[dominant], ends[dominant], p);
    output->shakeDetected = 0;
    // The border state arrived by value and has already been used for the fade, so clearing the
    // record does not affect this frame's transforms.
    output->borderTop = output->borderLeft = output->borderValue = 0;
    output->borderFound = 0;
}

}  // namespace compute
}  // namespace neb
