#pragma once
// A double-precision reference of the stabilization model's camera-path fit and of the output
// step that turns the fitted path into the seven per-position corrections of one frame. Written
// from the algorithm's description alone, not from the model's code, so that tests can compare
// the two. Plain C++: no device, no tuning keys; every tuning value is an explicit setting with
// the model's effective default.
//
// History position 0 is the newest frame; entry i holds the motion that takes frame i + 1 to
// frame i, so the camera position of position i relative to a reference j < i is the sum of the
// entries j .. i - 1. The four motion parameters, in this order everywhere, are zoom (scale - 1),
// angle (radians), tx and ty (frame widths).
#include <array>
#include <cstdint>
#include <vector>

namespace pathref {

enum Parameter { kZoom = 0, kAngle = 1, kTx = 2, kTy = 3 };

// One frame of the combined motion history.
struct Entry {
    std::array<double, 4> motion{};  // zoom, angle, tx, ty
    double weight = 1.0;             // the frame's combined object weight
    bool valid = true;               // not a scene change or reset frame
    bool duplicate = false;          // judged static (version 1 only); weighs 0 in the fit
};

// The time constants (frames) of zoom, angle, tx and ty for a shake-removal strength: zoom 8,
// the others 32 for strength 2, 48 for strength 3 and 16 for any other strength.
std::array<int32_t, 4> TimeConstantsForStrength(int32_t strength);

// e^(-((position - videoDelay) / timeConstant)^2): the output frame weighs 1 and the weight
// falls off over the time constant on both sides.
double TemporalWeight(int32_t position, int32_t videoDelay, int32_t timeConstant);

// The model's table exponential, in double: 0 for x <= -2 (and for NaN); e^x for x > 0;
// otherwise e^(-i * 2 / 3200) with i = -x / (2 / 3200) truncated toward zero.
double FastExp(double x);

struct FitSettings {
    int32_t videoDelay = 1;                              // centre of the temporal weights
    std::array<int32_t, 4> timeConstants{8, 16, 16, 16};  // zoom, angle, tx, ty
    uint32_t temporalFit = 2;                             // 2 quadratic, 1 linear, 0 weighted mean
    bool useTemporalConfWeights = true;                   // weights times the entry's weight
    double minOutlierDistance = 0.05;
    double amountOfSamplesRatio = 1.0;
    int32_t temporalIterationLimit = 813;
};

struct FitResult {
    double fitted = 0.0;  // the fitted path at the output position, relative to `start`
    double cum = 0.0;     // the real path there: entries start .. o - 1 (0 when o is outside)
    int32_t degree = 0;   // of the last fit: 2, 1, or 0 for the weighted mean
    int32_t passes = 0;
};

// The weighted polynomial fit of parameter `c` of the history over the positions
// start <= i < end, evaluated at the output position `o`. Position i weighs its temporal weight
// (times its entry's weight with `useTemporalConfWeights`), 0 when it is a duplicate. Each pass
// fits the highest degree up to `temporalFit` that more than `degree` weighted positions
// determine, then drops the farthest weighted position when it lies more than
// `minOutlierDistance` off the fit; passes go on while one was dropped, the weight sum before
// the drop still exceeds `amountOfSamplesRatio` times the first one, and fewer than
// `temporalIterationLimit` passes were made (with the ratio 1.0: one pass). The result is the
// last fit's value at `o`. The history must hold at least `end` entries.
FitResult FitTemporalPath(const std::vector<Entry>& history, int32_t c, int32_t start, int32_t end, int32_t o,
                          const FitSettings& settings);

// The output position: the video delay clamped to 0 .. frameCount - 1.
int32_t OutputPosition(int32_t videoDelay, int32_t frameCount);

// The valid run around the output position: start lowered from o while it and the newer entry
// are both valid, end raised from o while entry end is valid (at most frameCount); an invalid
// output frame gives start = end = o.
struct Run {
    int32_t start = 0;
    int32_t end = 0;
};
Run ValidRun(const std::vector<Entry>& history, int32_t frameCount, int32_t o);

// The output step's settings: the clamps of the strength table and the zoom of the output.
struct OutputSettings {
    bool clampEnable = true;
    double clampZoom = 0.1;
    double clampRotation = 0.1;
    double clampDx = 1.0;
    double clampDy = 1.0;
    double clampMargin = 0.0;
    double zoomFactor = 1.0;  // camera-shake zoom factor (zoomFactor / 100)
    double borderValue = 0.0;
};
// The clamps of a strength: 0.2 and margin 0.05 for 2, 0.2 and margin 0.1 for 3, else 0.1 and
// margin 0; translation clamps 1.0 always.
OutputSettings OutputSettingsForStrength(int32_t strength, double zoomFactor);

// One frame's result for one parameter.
struct ParameterOutput {
    double fitted = 0.0;                 // after gain, border blend and clamp
    double cum = 0.0;
    std::array<double, 7> correction{};  // p_0 .. p_6; zoom as (p + 1) * zoomFactor
};

// The output step for parameter `c` given the raw fit and the used gain (0 .. 1): the fit is
// blended toward the real path by the gain and by the border value, limited by the clamps, and
// carried to the seven newest positions (positions outside the run still get a value; the
// model's transforms show the plain zoom there).
ParameterOutput OutputParameter(const std::vector<Entry>& history, int32_t c, const Run& run, int32_t o,
                                int32_t videoDelay, const FitResult& fit, double gain,
                                const OutputSettings& settings);

// One frame: the output position, the valid run, and the fit and the output step of each
// parameter with the used gains.
struct FrameOutput {
    int32_t o = 0;
    Run run;
    std::array<FitResult, 4> fit;
    std::array<ParameterOutput, 4> output;
};
FrameOutput SmoothFrame(const std::vector<Entry>& history, int32_t frameCount, const FitSettings& fitSettings,
                        const OutputSettings& outputSettings, const std::array<double, 4>& gains = {1, 1, 1, 1});

}  // namespace pathref
