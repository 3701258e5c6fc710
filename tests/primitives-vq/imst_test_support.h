#pragma once
// What the stabilization model's tests share: a capture of the model's diagnostic lines, a
// recording set of tuning parameters, the 1080p plan (91 blocks of a 452 x 256 level) and
// records made from a frame's motion, and one call of Process as the driver makes it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../platform/core_test_objects.h"
#include "StillpixVer2/ImageStabilization/MotionModel/from_driver/imagestabilization.h"

namespace imsttest {

using namespace neb::compute;

// Collects the model's diagnostic lines while it lives.
class PrintCapture {
public:
    PrintCapture() { SetImstPrintSink(&Sink, this); }
    ~PrintCapture() { SetImstPrintSink(nullptr, nullptr); }
    int Count(const std::string& text) const {
        int count = 0;
        for (const auto& line : lines) count += line.find(text) != std::string::npos;
        return count;
    }
    std::vector<std::string> lines;

private:
    static void Sink(void* context, const char* message) { static_cast<PrintCapture*>(context)->lines.push_back(message); }
};

// Answers the defaults, as the device's own does, and records every key with its default.
class RecordingTweaks : public TweakingParams {
public:
    int32_t GetInt(const char* key, int32_t v) override { return Note(key, double(v)), v; }
    uint32_t GetUInt(const char* key, uint32_t v) override { return Note(key, double(v)), v; }
    bool GetBool(const char* key, bool v) override { return Note(key, v ? 1.0 : 0.0), v; }
    float GetFloat(const char* key, float v) override { return Note(key, double(v)), v; }
    // The last default asked for `name` (without the marker), or NaN when never asked.
    double Last(const std::string& name) const {
        for (auto it = asked.rbegin(); it != asked.rend(); ++it)
            if (it->first == "#%^OBFMSG^%#" + name) return it->second;
        return NAN;
    }
    std::vector<std::pair<std::string, double>> asked;

private:
    void Note(const char* key, double v) { asked.emplace_back(key, v); }
};

// The 1080p measurement: plan 0 1920 x 1080, the result level 2 of 452 x 256 with 13 x 7
// blocks of 32 pixels, block centres at 32 + 32 column and 32 + 32 row.
constexpr uint32_t kLevel = 2;
constexpr uint32_t kColumns = 13, kRows = 7, kBlocks = kColumns * kRows;
constexpr float kLevelWidth = 452;

inline void MakePlans(MEPlan plans[kMELevelCount], uint32_t levelWidth = 452, uint32_t levelHeight = 256,
                      uint32_t columns = kColumns, uint32_t rows = kRows) {
    for (int32_t l = 0; l < kMELevelCount; ++l) plans[l] = MEPlan{};
    plans[0].width = 1920, plans[0].height = 1080;
    plans[kLevel].level = kLevel;
    plans[kLevel].width = levelWidth, plans[kLevel].height = levelHeight;
    plans[kLevel].blockCountX = columns, plans[kLevel].blockCountY = rows;
    plans[kLevel].blockCountTotal = columns * rows;
}

// One block's record: the vector in half-pels, SADs giving confidence (300 - 100) / 8196.
inline SADInfo Record(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t best = 100, int32_t next = 300,
                      int32_t max = 1000) {
    return SADInfo{best, next, max, 0, dx, dy, x, y};
}

// Every block of the 1080p plan with the same vector.
inline std::vector<SADInfo> UniformRecords(int32_t dx, int32_t dy, uint32_t count = kBlocks) {
    std::vector<SADInfo> records;
    for (uint32_t i = 0; i < count; ++i)
        records.push_back(Record(int32_t(32 + 32 * (i % kColumns)), int32_t(32 + 32 * (i / kColumns)), dx, dy));
    return records;
}

// A reset output record as the stabilization filter writes it.
inline MotionModelOutput ResetOutput() {
    MotionModelOutput out{};
    for (auto& m : out.transforms) m[0] = m[5] = m[15] = 1.0f;
    out.zoomFactor = 1.0f;
    return out;
}

// A model with its device set up as the driver's Configure does it.
struct Model {
    explicit Model(float strength = 3, float delay = 1, float zoom = 100) {
        device.GetEvents()->SetZoomFactor(zoom);
        device.GetEvents()->SetVideoDelay(delay);
        device.GetEvents()->SetShakeStrength(strength);
    }
    ~Model() { model.ReleaseBuffers(&device); }
    // One frame as the driver hands it: the records belong to level 2.
    MotionModelOutput Frame(std::vector<SADInfo> records, bool reset = false, int32_t sceneValue = 0,
                            bool shakeDetect = false) {
        MEPlan plans[kMELevelCount];
        MakePlans(plans, 452, 256, uint32_t(records.size()), 1);
        return FrameWith(plans, records, reset, sceneValue, shakeDetect);
    }
    MotionModelOutput FrameWith(MEPlan* plans, std::vector<SADInfo>& records, bool reset = false,
                                int32_t sceneValue = 0, bool shakeDetect = false) {
        SADInfo* perLevel[kMELevelCount] = {};
        SADInfo none{};
        for (auto& level : perLevel) level = records.empty() ? &none : records.data();
        MotionModelOutput out = ResetOutput();
        model.Process(&device, 1920, 1080, perLevel, plans, kLevel, kLevel, &out, reset, false, false, sceneValue,
                      shakeDetect);
        return out;
    }
    PrintCapture print;
    DriverDevice device;
    TalvorImageStabilizationFilterVer2 model;
};

}  // namespace imsttest
