/*
 * Turns a history of per-frame motions into a smoothed camera position and the corrections that
 * carry it to positions 0 to 6. SmoothFrame drives one frame: it picks the output position, finds
 * the valid run around it, then fits and limits each parameter on its own. The run's start is the
 * shared origin: fitted and real positions both count from it, so they can be blended and
 * subtracted directly. Inside a fit, weights are the only state carried from pass to pass, and
 * dropping an outlier means zeroing its weight. The history is only read, and its indexes are not
 * bounds-checked.
 */
#include "path_reference.h"

#include <algorithm>
#include <cmath>

namespace pathref {

namespace {

// Solves the n x n system a x = b (n <= 3) by Gaussian elimination with partial pivoting;
// false when the matrix is singular.
bool Solve(int n, double a[3][3], double b[3], double x[3]) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        // The largest remaining entry becomes the pivot, which limits rounding error and means a
        // zero pivot proves that the whole remaining column is zero.
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
        if (a[pivot][col] == 0.0) return false;
        // Elimination works in place, so the caller's matrix and right-hand side are overwritten.
        std::swap(a[pivot], a[col]);
        std::swap(b[pivot], b[col]);
        for (int row = col + 1; row < n; ++row) {
            const double f = a[row][col] / a[col][col];
            for (int k = col; k < n; ++k) a[row][k] -= f * a[col][k];
            b[row] -= f * b[col];
        }
    }
    // Back substitution runs upward because each row needs the unknowns below it. Only the first n
    // entries of x are written.
    for (int row = n - 1; row >= 0; --row) {
        double s = b[row];
        for (int k = row + 1; k < n; ++k) s -= a[row][k] * x[k];
        x[row] = s / a[row][row];
    }
    return true;
}

// The weighted least-squares polynomial of `degree` through (u_i, pos_i), in powers of u.
// Positions are measured from the output position (u = i - o), which keeps the moments small;
// the polynomial, and so every value of it, is the same as in any other origin.
bool FitPolynomial(int degree, const std::vector<double>& u, const std::vector<double>& pos,
                   const std::vector<double>& w, double coefficients[3]) {
    const int n = degree + 1;
    double a[3][3] = {};
    double b[3] = {};
    for (size_t i = 0; i < u.size(); ++i) {
        if (w[i] == 0.0) continue;
        // Powers up to the fourth are needed because a quadratic's matrix entry at r = k = 2 sums
        // u^4.
        double powers[5] = {1.0, u[i], u[i] * u[i], u[i] * u[i] * u[i], u[i] * u[i] * u[i] * u[i]};
        for (int r = 0; r < n; ++r) {
            b[r] += w[i] * powers[r] * pos[i];
            for (int k = 0; k < n; ++k) a[r][k] += w[i] * powers[r + k];
        }
    }
    // Solve fills only n coefficients, while Evaluate reads three, so a linear fit needs its
    // quadratic term set to zero here.
    coefficients[0] = coefficients[1] = coefficients[2] = 0.0;
    return Solve(n, a, b, coefficients);
}

double Evaluate(const double coefficients[3], double u) {
    return coefficients[0] + u * (coefficients[1] + u * coefficients[2]);
}

double Clamp(double value, double lo, double hi) { return std::min(std::max(value, lo), hi); }

}  // namespace

std::array<int32_t, 4> TimeConstantsForStrength(int32_t strength) {
    const int32_t tc = strength == 2 ? 32 : strength == 3 ? 48 : 16;
    return {8, tc, tc, tc};
}

double TemporalWeight(int32_t position, int32_t videoDelay, int32_t timeConstant) {
    // The cast comes before the division, which would otherwise truncate to whole time constants.
    // A time constant of 0 is not handled.
    const double t = static_cast<double>(position - videoDelay) / timeConstant;
    return std::exp(-t * t);
}

double FastExp(double x) {
    const double range = 2.0;
    const double step = 2.0 / 3200.0;
    // NaN needs its own test because it fails both range comparisons and would otherwise pass
    // through to the result.
    if (std::isnan(x) || x <= -range) return 0.0;
    if (x > 0.0) return std::exp(x);
    // The cap keeps an x just above -2 on the last entry even if the division rounds up to 3200.
    // For example, x = -1.5 steps truncates to index 1 and gives e^(-step).
    const double index = std::min(std::trunc(-x / step), 3199.0);
    return std::exp(-index * step);
}

FitResult FitTemporalPath(const std::vector<Entry>& history, int32_t c, int32_t start, int32_t end, int32_t o,
                          const FitSettings& settings) {
    FitResult result;
    // An empty or reversed range gives no samples, and the result is then a fitted value of 0 from
    // the mean branch after one pass.
    const size_t count = end > start ? static_cast<size_t>(end - start) : 0;
    std::vector<double> u(count), pos(count), w(count);
    double running = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const int32_t i = start + static_cast<int32_t>(k);
        const Entry& entry = history[static_cast<size_t>(i)];
        u[k] = static_cast<double>(i - o);
        // The position is stored before the entry's own motion is added, since entry i leads from
        // position i to i + 1. A pan of 0.01 gives 0, 0.01, 0.02, so o = start + 1 has cum 0.01.
        pos[k] = running;
        if (i == o) result.cum = running;
        running += entry.motion[static_cast<size_t>(c)];
        // A duplicate loses its weight, but its motion has already been added to the running path,
        // so later positions stay correct.
        w[k] = entry.duplicate ? 0.0 : TemporalWeight(i, settings.videoDelay, settings.timeConstants[static_cast<size_t>(c)]);
        if (settings.useTemporalConfWeights) w[k] *= entry.weight;
    }

    auto weightSum = [&w] {
        double s = 0.0;
        for (double v : w) s += v;
        return s;
    };
    // Taken once, before anything is dropped. With ratio 1.0 it equals the first pass's sum, so
    // the strict comparison at the loop's end stops after one pass.
    const double floor = weightSum() * settings.amountOfSamplesRatio;
    double coefficients[3] = {};
    for (;;) {
        // Recounted on each pass because a dropped outlier may leave too few positions for the
        // previous degree.
        const int32_t m = static_cast<int32_t>(std::count_if(w.begin(), w.end(), [](double v) { return v != 0.0; }));
        result.degree = 0;
        bool fitted = false;
        // The degree falls step by step when there are too few positions or the matrix is
        // singular: three weighted positions allow a quadratic, two a line, one only the mean.
        for (int32_t degree = static_cast<int32_t>(std::min<uint32_t>(settings.temporalFit, 2)); degree >= 1 && !fitted;
             --degree) {
            if (m > degree && FitPolynomial(degree, u, pos, w, coefficients)) {
                result.degree = degree;
                fitted = true;
            }
        }
        if (!fitted) {
            double s0 = 0.0, t0 = 0.0;
            for (size_t k = 0; k < count; ++k) {
                s0 += w[k];
                t0 += w[k] * pos[k];
            }
            // With no weight left the mean would divide by zero, so the fit becomes 0.
            coefficients[0] = s0 != 0.0 ? t0 / s0 : 0.0;
            coefficients[1] = coefficients[2] = 0.0;
        }
        ++result.passes;

        // The farthest weighted position (the first of equals) is dropped when it lies beyond
        // the outlier distance.
        size_t worst = count;
        double worstDistance = 0.0;
        for (size_t k = 0; k < count; ++k) {
            if (!(w[k] > 0.0)) continue;
            const double distance = std::fabs(Evaluate(coefficients, u[k]) - pos[k]);
            if (worst == count || distance > worstDistance) {
                worst = k;
                worstDistance = distance;
            }
        }
        // Summed before the drop, so the floor test judges the weights that this pass's fit used.
        const double sumBefore = weightSum();
        const bool removed = worst != count && worstDistance > settings.minOutlierDistance;
        // The weight is cleared even when the loop then ends. The coefficients are not refitted in
        // that case, so the result still includes the dropped position.
        if (removed) w[worst] = 0.0;
        if (!(removed && floor < sumBefore && result.passes < settings.temporalIterationLimit)) break;
    }
    // u is measured from o, so the value at the output position is at u = 0.
    result.fitted = Evaluate(coefficients, 0.0);
    return result;
}

int32_t OutputPosition(int32_t videoDelay, int32_t frameCount) {
    // The outer max is applied last, so a frame count of 0 still gives position 0 rather than -1.
    return std::max(0, std::min(videoDelay, frameCount - 1));
}

Run ValidRun(const std::vector<Entry>& history, int32_t frameCount, int32_t o) {
    auto valid = [&history](int32_t i) { return history[static_cast<size_t>(i)].valid; };
    // The end is exclusive, so this starts as an empty run. With entry 5 of 10 invalid, o = 3
    // grows to 0..5 and o = 6 to 6..10.
    Run run{o, o};
    if (!valid(o)) return run;
    while (run.start > 0 && valid(run.start) && valid(run.start - 1)) --run.start;
    while (run.end < frameCount && valid(run.end)) ++run.end;
    return run;
}

OutputSettings OutputSettingsForStrength(int32_t strength, double zoomFactor) {
    OutputSettings settings;
    settings.clampZoom = settings.clampRotation = strength == 2 || strength == 3 ? 0.2 : 0.1;
    settings.clampMargin = strength == 2 ? 0.05 : strength == 3 ? 0.1 : 0.0;
    settings.zoomFactor = zoomFactor;
    return settings;
}

ParameterOutput OutputParameter(const std::vector<Entry>& history, int32_t c, const Run& run, int32_t o,
                                int32_t videoDelay, const FitResult& fit, double gain,
                                const OutputSettings& settings) {
    auto motion = [&history, c](int32_t i) { return history[static_cast<size_t>(i)].motion[static_cast<size_t>(c)]; };
    ParameterOutput out;
    // Summed from the run's start, the same origin as the fit, so the two can be blended.
    double cum = 0.0;
    for (int32_t i = run.start; i < o; ++i) cum += motion(i);
    out.cum = cum;
    const double g = Clamp(gain, 0.0, 1.0);
    // Gain 1 keeps the fit and gain 0 returns the real path, which means no correction at o.
    double fitted = g * fit.fitted + (1.0 - g) * cum;
    fitted = (1.0 - settings.borderValue) * fitted + settings.borderValue * cum;

    if (settings.clampEnable) {
        if (c == kZoom || c == kAngle) {
            const double limit = c == kZoom ? settings.clampZoom : settings.clampRotation;
            fitted = Clamp(fitted, cum - limit, cum + limit);
        } else {
            // How far the camera itself moved within the seven newest frames, seen from the
            // output frame, plus the margin and the border that the zoom hides.
            double lo = 0.0, hi = 0.0;
            // When the delay lies outside the run, for example because the history is shorter than
            // the delay, the range stays at zero and only margin and border leave room.
            if (run.start <= videoDelay && videoDelay < run.end) {
                double path = 0.0;
                // Going toward newer frames undoes each motion, hence the subtraction.
                for (int32_t i = o - 1; i >= run.start; --i) {
                    path -= motion(i);
                    lo = std::min(lo, path);
                    hi = std::max(hi, path);
                }
                path = 0.0;
                // Stops after entry 5, whose motion leads to position 6, the last one corrected.
                for (int32_t i = o; i < std::min(6, run.end); ++i) {
                    path += motion(i);
                    lo = std::min(lo, path);
                    hi = std::max(hi, path);
                }
            }
            // Capped at 1 so that a zoom above 1 does not produce a negative border.
            const double z = std::min(1.0, settings.zoomFactor);
            const double limit = c == kTx ? settings.clampDx : settings.clampDy;
            // The limit applies before the border is added, so the final range may exceed it by
            // the border. Zoom 0.9 hides 0.05 per side; with margin 0.05 and no motion the range
            // is -0.1 to 0.1.
            lo = std::max(lo - settings.clampMargin, -limit) - (1.0 - z) / 2.0;
            hi = std::min(hi + settings.clampMargin, limit) + (1.0 - z) / 2.0;
            fitted = Clamp(fitted, cum + lo, cum + hi);
        }
    }
    out.fitted = fitted;

    // The path stays 0 up to the run's start, matching the origin of the fitted value. For a 0.01
    // pan with fitted 0.01, the corrections run -0.01, 0, 0.01 and so on.
    double path = 0.0;
    for (int32_t i = 0; i < 7; ++i) {
        double p = path - fitted;
        // Zoom is held as scale - 1, so 1 is added back before scaling: a fit of 0.1 on a still
        // path at zoom 0.9 gives 0.81.
        if (c == kZoom) p = (p + 1.0) * settings.zoomFactor;
        out.correction[static_cast<size_t>(i)] = p;
        if (run.start <= i && i < run.end) path += motion(i);
    }
    return out;
}

FrameOutput SmoothFrame(const std::vector<Entry>& history, int32_t frameCount, const FitSettings& fitSettings,
                        const OutputSettings& outputSettings, const std::array<double, 4>& gains) {
    FrameOutput frame;
    frame.o = OutputPosition(fitSettings.videoDelay, frameCount);
    frame.run = ValidRun(history, frameCount, frame.o);
    for (int32_t c = 0; c < 4; ++c) {
        const size_t k = static_cast<size_t>(c);
        // Each parameter builds its own weights, so an outlier dropped for one still counts for
        // the others.
        frame.fit[k] = FitTemporalPath(history, c, frame.run.start, frame.run.end, frame.o, fitSettings);
        frame.output[k] = OutputParameter(history, c, frame.run, frame.o, fitSettings.videoDelay, frame.fit[k],
                                          gains[k], outputSettings);
    }
    return frame;
}

}  // namespace pathref
