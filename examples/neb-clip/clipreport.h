#pragma once
// The report neb-clip prints when a clip has been processed.
#include <cstdint>
#include <string>

namespace nebclip {

struct RunSummary {
    int framesIn = 0;
    int framesOut = 0;
    double seconds = 0.0;  // wall time from the first input to the last output
    // The transform's processing-time statistics (milliseconds), which it publishes with every
    // 30th output frame; absent for shorter runs.
    bool haveTimes = false;
    uint32_t averageMs = 0;
    uint32_t minimumMs = 0;
    uint32_t maximumMs = 0;
};

// Three lines: the frame counts, the processing times (or why there are none) and the frames
// per second (output frames over wall time; "-" when no time was measured).
std::string FormatReport(const RunSummary& summary);

}  // namespace nebclip
