// The shaken camera of the stabilization tests, and the registration and jitter measures that
// say how much of its shake a stabiliser left.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "test_clips.h"

namespace cliptest {

namespace {

const double kPi = 3.14159265358979323846;

// The shake's three sines: frequency in Hz, amplitude in pixels along x and along y.
struct Sine {
    double hertz, ampX, ampY;
};
const Sine kShake[3] = {{1.7, 6.0, 4.0}, {3.1, 3.0, 2.0}, {5.3, 1.5, 1.0}};
const double kFramesPerSecond = 30.0;

// The sum of squared differences between the patch of `frame` (left, top, w x h, every `step`-th
// sample in each axis) and the samples of `base` at the same place moved by (dx, dy). The
// caller keeps the moved patch inside `base`.
int64_t PatchSsd(const Plane& frame, const Plane& base, int left, int top, int w, int h, int dx, int dy, int step) {
    int64_t sum = 0;
    for (int y = top; y < top + h; y += step) {
        const uint8_t* f = &frame.data[static_cast<size_t>(y) * frame.width + left];
        const uint8_t* b = &base.data[static_cast<size_t>(y + dy) * base.width + left + dx];
        // A row of squares fits an int (up to 33000 samples of 255^2); summed in int, a whole row
        // at a time, the loop runs on vector lanes.
        int row = 0;
        if (step == 1) {
            for (int x = 0; x < w; ++x) {
                const int d = int(f[x]) - int(b[x]);
                row += d * d;
            }
        } else {
            for (int x = 0; x < w; x += step) {
                const int d = int(f[x]) - int(b[x]);
                row += d * d;
            }
        }
        sum += row;
    }
    return sum;
}

// The plane averaged over 4 x 4 blocks (a partial block at the right or bottom edge dropped).
Plane Shrink4(const Plane& p) {
    Plane small(p.width / 4, p.height / 4);
    std::vector<int> sums(static_cast<size_t>(small.width));
    for (int y = 0; y < small.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int v = 0; v < 4; ++v) {
            const uint8_t* row = &p.data[static_cast<size_t>(4 * y + v) * p.width];
            for (int x = 0; x < small.width; ++x) sums[x] += row[4 * x] + row[4 * x + 1] + row[4 * x + 2] + row[4 * x + 3];
        }
        uint8_t* out = &small.data[static_cast<size_t>(y) * small.width];
        for (int x = 0; x < small.width; ++x) out[x] = static_cast<uint8_t>((sums[x] + 8) / 16);
    }
    return small;
}

// The minimum of the parabola through (-1, a), (0, b), (1, c), within half a sample of 0.
double ParabolaPeak(double a, double b, double c) {
    const double curvature = a - 2 * b + c;
    if (curvature <= 0) return 0;
    return std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
}

}  // namespace

Plane BilinearWindow(const Plane& picture, double x, double y, int width, int height) {
    Plane window(width, height);
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    // Columns whose two samples lie inside the picture read them straight from the row; only the
    // columns beyond its edges are clamped. Both compute the same sum in the same order.
    const int inner0 = std::clamp(-ix, 0, width), inner1 = std::clamp(picture.width - 1 - ix, inner0, width);
    for (int row = 0; row < height; ++row) {
        const int sy = iy + row;
        const uint8_t* r0 = &picture.data[static_cast<size_t>(std::clamp(sy, 0, picture.height - 1)) * picture.width];
        const uint8_t* r1 = &picture.data[static_cast<size_t>(std::clamp(sy + 1, 0, picture.height - 1)) * picture.width];
        uint8_t* out = &window.data[static_cast<size_t>(row) * width];
        auto sample = [&](double a, double b, double c, double d) {
            const double top = a * (1 - fx) + b * fx;
            const double bottom = c * (1 - fx) + d * fx;
            // Never negative: truncating rounds down as floor does, without a call per sample.
            return static_cast<uint8_t>(static_cast<int>(top * (1 - fy) + bottom * fy + 0.5));
        };
        auto clampedColumn = [&](int col) {
            const int s0 = std::clamp(ix + col, 0, picture.width - 1), s1 = std::clamp(ix + col + 1, 0, picture.width - 1);
            out[col] = sample(r0[s0], r0[s1], r1[s0], r1[s1]);
        };
        for (int col = 0; col < inner0; ++col) clampedColumn(col);
        for (int col = inner0; col < inner1; ++col) {
            const int sx = ix + col;
            out[col] = sample(r0[sx], r0[sx + 1], r1[sx], r1[sx + 1]);
        }
        for (int col = inner1; col < width; ++col) clampedColumn(col);
    }
    return window;
}

Plane ShakenClip::Frame(size_t t) const { return BilinearWindow(base, x[t], y[t], width, height); }

namespace {

// Every frame of a clip made as a path only.
ShakenClip WithFrames(ShakenClip clip) {
    for (size_t t = 0; t < clip.x.size(); ++t) clip.frames.push_back(clip.Frame(t));
    return clip;
}

}  // namespace

ShakenClip MakeShakenClip(int width, int height, int frames, bool shake, uint32_t seed, double panPerFrame) {
    return WithFrames(MakeShakenPath(width, height, frames, shake, seed, panPerFrame));
}

ShakenClip MakeShakenPath(int width, int height, int frames, bool shake, uint32_t seed, double panPerFrame) {
    ShakenClip clip;
    clip.width = width;
    clip.height = height;
    const int baseWidth = width * 3 / 2, baseHeight = height * 3 / 2;
    // Blurred noise squeezed to +-55 around the middle, and rectangles that lift or lower it by
    // 15 to 35: every part keeps its texture and nothing leaves 40..220.
    const Plane texture = BlurredTexture(baseWidth, baseHeight, seed, 2, 2);
    std::mt19937 random(seed ^ 0x5eedu);
    std::vector<int8_t> offset(texture.data.size(), 0);  // a lift of up to 35 either way
    const int rectangles = std::max(1, baseWidth * baseHeight / 20000);
    std::uniform_int_distribution<int> size(16, std::max(16, baseWidth / 6)), lift(15, 35), sign(0, 1);
    for (int r = 0; r < rectangles; ++r) {
        const int w = size(random), h = size(random);
        const int left = std::uniform_int_distribution<int>(0, std::max(0, baseWidth - w))(random);
        const int top = std::uniform_int_distribution<int>(0, std::max(0, baseHeight - h))(random);
        const int value = sign(random) ? lift(random) : -lift(random);
        for (int y = top; y < std::min(baseHeight, top + h); ++y)
            for (int x = left; x < std::min(baseWidth, left + w); ++x) offset[static_cast<size_t>(y) * baseWidth + x] = static_cast<int8_t>(value);
    }
    clip.base = Plane(baseWidth, baseHeight);
    for (size_t i = 0; i < texture.data.size(); ++i) {
        const double v = 130.0 + (texture.data[i] - 125.5) * 0.5 + offset[i];
        clip.base.data[i] = static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 40.0, 220.0));
    }

    std::uniform_real_distribution<double> phase(0.0, 2 * kPi);
    double phaseX[3], phaseY[3];
    for (int i = 0; i < 3; ++i) phaseX[i] = phase(random), phaseY[i] = phase(random);
    // The pan runs centred in the base.
    const double startX = (baseWidth - width - panPerFrame * std::max(0, frames - 1)) / 2;
    const double startY = (baseHeight - height) / 2.0;
    for (int t = 0; t < frames; ++t) {
        double x = startX + panPerFrame * t, y = startY;
        if (shake) {
            for (int i = 0; i < 3; ++i) {
                const double angle = 2 * kPi * kShake[i].hertz * t / kFramesPerSecond;
                x += kShake[i].ampX * std::sin(angle + phaseX[i]);
                y += kShake[i].ampY * std::sin(angle + phaseY[i]);
            }
        }
        clip.x.push_back(x);
        clip.y.push_back(y);
    }
    return clip;
}

namespace {

// Coverage of one pixel by a shape, from 4 x 4 samples: anti-aliased edges as a drawing has.
template <typename Inside>
void Paint(std::vector<double>& picture, int width, int height, int x0, int y0, int x1, int y1, double value,
           Inside inside) {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
            int covered = 0;
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u) covered += inside(x + (u + 0.5) / 4, y + (v + 0.5) / 4);
            if (!covered) continue;
            double& p = picture[static_cast<size_t>(y) * width + x];
            p += (value - p) * covered / 16.0;
        }
    }
}

}  // namespace

SlantedEdge CartoonPath(int width, int height) {
    SlantedEdge edge;
    edge.row0 = height * 0.66 + width * 0.8;
    edge.slope = -1.0;
    edge.above = 96;
    edge.below = 36;
    return edge;
}

Plane CartoonScene(int width, int height) {
    std::vector<double> p(static_cast<size_t>(width) * height, 0.0);
    const double w = width, h = height;
    const int horizon = static_cast<int>(h * 0.56);
    auto rect = [&](double x0, double y0, double x1, double y1, double value) {
        Paint(p, width, height, int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)), int(std::ceil(y1)),
              value, [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
    };
    auto disc = [&](double cx, double cy, double r, double value) {
        Paint(p, width, height, int(cx - r - 1), int(cy - r - 1), int(cx + r + 2), int(cy + r + 2), value,
              [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; });
    };
    // A flat sky, a sun, a flat lawn and a road whose edges run straight across the whole width.
    rect(0, 0, w, horizon, 200);
    disc(w * 0.85, h * 0.16, h * 0.07, 245);
    rect(0, horizon, w, h, CartoonPath(width, height).above);
    rect(0, h * 0.80, w, h * 0.88, 48);
    rect(0, h * 0.835, w, h * 0.845, 180);  // the road's centre line
    // A row of houses standing on the horizon: walls, outlined roofs, windows and a door each.
    const int houses = 6;
    for (int i = 0; i < houses; ++i) {
        const double left = w * (0.30 + 0.115 * i), right = left + w * 0.085;
        const double top = horizon - h * (0.16 + 0.03 * (i % 3));
        const double roof = top - h * 0.08;
        rect(left, top, right, horizon, 150 - 12 * (i % 3));
        Paint(p, width, height, int(left - 6), int(roof), int(right + 6), int(top) + 1, 40.0 + 10 * (i % 2),
              [=](double x, double y) {
                  const double mid = (left + right) / 2, half = (right - left) / 2 + 5;
                  return y >= roof && y < top && std::fabs(x - mid) < half * (y - roof) / (top - roof);
              });
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                const double wx = left + (right - left) * (0.15 + 0.45 * c), wy = top + (horizon - top) * (0.12 + 0.3 * r);
                rect(wx, wy, wx + (right - left) * 0.25, wy + (horizon - top) * 0.18, 30);
            }
        rect(left + (right - left) * 0.4, horizon - (horizon - top) * 0.35, left + (right - left) * 0.6, horizon, 70);
    }
    // A path climbing to the right on a straight line: its upper edge crosses the right part of
    // every frame at a slant.
    const SlantedEdge path = CartoonPath(width, height);
    Paint(p, width, height, 0, 0, width, height, path.below, [=](double x, double y) {
        const double top = path.RowAt(x);
        return x > w * 0.55 && y >= top && y < top + h * 0.05;
    });
    // A large face on the left: skin, dark outline, eyes, nose and mouth.
    const double fx = w * 0.15, fy = h * 0.5, fr = h * 0.22;
    disc(fx, fy, fr + 3, 25);
    disc(fx, fy, fr, 185);
    disc(fx - fr * 0.38, fy - fr * 0.2, fr * 0.16, 245);
    disc(fx + fr * 0.38, fy - fr * 0.2, fr * 0.16, 245);
    disc(fx - fr * 0.38, fy - fr * 0.18, fr * 0.08, 20);
    disc(fx + fr * 0.38, fy - fr * 0.18, fr * 0.08, 20);
    rect(fx - fr * 0.05, fy - fr * 0.05, fx + fr * 0.05, fy + fr * 0.2, 140);
    Paint(p, width, height, int(fx - fr), int(fy), int(fx + fr), int(fy + fr), 60, [=](double x, double y) {
        const double d = std::hypot(x - fx, y - (fy - fr * 0.1));
        return y > fy + fr * 0.2 && d > fr * 0.5 && d < fr * 0.6;
    });
    Plane scene(width, height);
    for (size_t i = 0; i < p.size(); ++i) scene.data[i] = static_cast<uint8_t>(std::clamp(std::floor(p[i] + 0.5), 0.0, 255.0));
    return scene;
}

ShakenClip MakeJoltedClip(int width, int height, int frames, double amplitude, uint32_t seed) {
    return WithFrames(MakeJoltedPath(width, height, frames, amplitude, seed));
}

ShakenClip MakeJoltedPath(int width, int height, int frames, double amplitude, uint32_t seed) {
    ShakenClip clip;
    clip.width = width;
    clip.height = height;
    clip.base = CartoonScene(width * 3 / 2, height * 3 / 2);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jolt(-amplitude, amplitude);
    const double centreX = width / 4.0, centreY = height / 4.0;
    for (int t = 0; t < frames; ++t) {
        const double x = centreX + jolt(random);
        const double y = centreY + jolt(random);
        clip.x.push_back(x);
        clip.y.push_back(y);
    }
    return clip;
}

Plane CentralWindow(const Plane& frame) {
    const int left = frame.width / 5, top = frame.height / 5;
    const int w = frame.width * 4 / 5 - left, h = frame.height * 4 / 5 - top;
    Plane window(w, h);
    for (int y = 0; y < h; ++y)
        std::copy_n(&frame.data[static_cast<size_t>(y + top) * frame.width + left], w, &window.data[static_cast<size_t>(y) * w]);
    return window;
}

Registration::Registration(const Plane& base) : base_(base), coarse_(Shrink4(base)) {}

bool RegisterInBase(const Plane& frame, const Plane& base, double guessX, double guessY, double* x, double* y,
                    int radius) {
    return Registration(base).Find(frame, guessX, guessY, x, y, radius);
}

bool Registration::Find(const Plane& frame, double guessX, double guessY, double* x, double* y, int radius) const {
    const Plane& base = base_;
    const int left = frame.width / 5, top = frame.height / 5;
    const int w = frame.width * 4 / 5 - left, h = frame.height * 4 / 5 - top;
    // The frame moved by (dx, dy) keeps its central part inside the base.
    auto inside = [&](int dx, int dy) {
        return left + dx >= 0 && top + dy >= 0 && left + dx + w <= base.width && top + dy + h <= base.height;
    };
    const int cx = static_cast<int>(std::lround(guessX)), cy = static_cast<int>(std::lround(guessY));
    // Coarse: both pictures averaged over 4 x 4 blocks, every position within a quarter of the
    // radius; the blurred texture's match error falls smoothly towards its minimum over more
    // than one coarse sample, so this finds its basin.
    const Plane smallFrame = Shrink4(frame);
    const Plane& smallBase = coarse_;
    const int sl = left / 4 + 1, st = top / 4 + 1, sw = w / 4 - 2, sh = h / 4 - 2;
    const int sr = (radius + 3) / 4;
    int64_t best = std::numeric_limits<int64_t>::max();
    int bx = 0, by = 0;
    for (int dy = cy / 4 - sr; dy <= cy / 4 + sr; ++dy) {
        for (int dx = cx / 4 - sr; dx <= cx / 4 + sr; ++dx) {
            if (!inside(4 * dx, 4 * dy)) continue;
            const int64_t e = PatchSsd(smallFrame, smallBase, sl, st, sw, sh, dx, dy, 1);
            if (e < best) best = e, bx = 4 * dx, by = 4 * dy;
        }
    }
    if (best == std::numeric_limits<int64_t>::max()) return false;
    // Fine: the best whole position near the coarse one, on every second sample, moving on
    // while the best lies on the edge of the neighbourhood looked at; then every sample.
    auto error = [&](int dx, int dy, int step) {
        return inside(dx, dy) ? double(PatchSsd(frame, base, left, top, w, h, dx, dy, step))
                              : std::numeric_limits<double>::infinity();
    };
    for (int round = 0; round < 2 * radius; ++round) {
        double fineBest = std::numeric_limits<double>::infinity();
        int fx = bx, fy = by;
        for (int dy = by - 2; dy <= by + 2; ++dy)
            for (int dx = bx - 2; dx <= bx + 2; ++dx) {
                const double e = error(dx, dy, 2);
                if (e < fineBest) fineBest = e, fx = dx, fy = dy;
            }
        const bool interior = std::abs(fx - bx) < 2 && std::abs(fy - by) < 2;
        bx = fx, by = fy;
        if (interior) break;
    }
    double around[3][3] = {};  // the full match errors of the 3 x 3 positions around the best
    for (int round = 0; round < 2 * radius; ++round) {
        for (int v = 0; v < 3; ++v)
            for (int u = 0; u < 3; ++u) around[v][u] = error(bx + u - 1, by + v - 1, 1);
        int bu = 1, bv = 1;
        for (int v = 0; v < 3; ++v)
            for (int u = 0; u < 3; ++u)
                if (around[v][u] < around[bv][bu]) bu = u, bv = v;
        if (bu == 1 && bv == 1) break;
        bx += bu - 1, by += bv - 1;
    }
    const double centre = around[1][1];
    const bool alongX = std::isfinite(around[1][0]) && std::isfinite(around[1][2]);
    const bool alongY = std::isfinite(around[0][1]) && std::isfinite(around[2][1]);
    *x = bx + (alongX ? ParabolaPeak(around[1][0], centre, around[1][2]) : 0.0);
    *y = by + (alongY ? ParabolaPeak(around[0][1], centre, around[2][1]) : 0.0);
    return true;
}

double ResidualJitter(const std::vector<double>& positions, size_t from, double* slope) {
    if (slope) *slope = 0;
    if (positions.size() < from + 2) return 0;
    const double n = double(positions.size() - from);
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (size_t t = from; t < positions.size(); ++t) {
        const double tt = double(t);
        st += tt, sp += positions[t], stt += tt * tt, stp += tt * positions[t];
    }
    const double b = (n * stp - st * sp) / (n * stt - st * st);
    const double a = (sp - b * st) / n;
    double squares = 0;
    for (size_t t = from; t < positions.size(); ++t) {
        const double d = positions[t] - (a + b * double(t));
        squares += d * d;
    }
    if (slope) *slope = b;
    return std::sqrt(squares / n);
}

}  // namespace cliptest
