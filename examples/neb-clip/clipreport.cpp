/*
 * Turns a run's summary into text, one line at a time through a single buffer that is overwritten
 * once its line has been appended.
 */
#include "clipreport.h"

#include <cstdio>

namespace nebclip {

std::string FormatReport(const RunSummary& s) {
    char line[160];
    std::string text;
    std::snprintf(line, sizeof(line), "frames in: %d, frames out: %d\n", s.framesIn, s.framesOut);
    text += line;
    if (s.haveTimes)
        std::snprintf(line, sizeof(line), "processing time: average %u ms, minimum %u ms, maximum %u ms\n",
                      s.averageMs, s.minimumMs, s.maximumMs);
    else
        std::snprintf(line, sizeof(line), "processing time: not published (the transform gives it every 30 frames)\n");
    text += line;
    // Guards the division: 60 frames in 2.5 seconds give 24.0, while zero seconds give the dash.
    if (s.seconds > 0.0)
        std::snprintf(line, sizeof(line), "frames per second: %.1f\n", s.framesOut / s.seconds);
    else
        std::snprintf(line, sizeof(line), "frames per second: -\n");
    text += line;
    return text;
}

}  // namespace nebclip
