/*
 * Builds synthetic 8-bit pictures and clips from a seed and measures what processing did to them.
 * The moving clips start from BlurredTexture: Pan slides a window along one wide texture, and
 * WeaveFields joins pictures two by two through Interlace, following a list that names the source
 * picture of each field. Telecine32 and MakeEditedClip differ mainly in how they fill that list.
 * The PSNR measures share one error sum, optionally limited by a mask, while the comb and block
 * measures need no reference picture. Nothing is kept between calls: each random generator is
 * seeded afresh from the caller's seed.
 */
#include "test_clips.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace cliptest {

namespace {

// Rounds halves up, then limits to 0..255 before the cast, because converting an out-of-range
// double to uint8_t is undefined. 99.5 gives 100 and -3 gives 0; with the arguments of max in this
// order a NaN also ends as 0.
uint8_t Clamp8(double value) {
    const double rounded = std::floor(value + 0.5);
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, rounded)));
}

// One pass of a (2r + 1)-wide box blur along rows, then along columns, edges repeated, done in
// place. The column sums need the row sums of 2r + 1 rows around theirs: those are kept in a ring
// of that many rows, so that a large picture needs no second copy of itself. Every sum adds its
// taps from the lowest offset to the highest, inside the picture and at its edges alike.
void BoxBlur(std::vector<double>& values, int width, int height, int r) {
    const int taps = 2 * r + 1;
    std::vector<double> ring(static_cast<size_t>(taps) * width);
    // Row y lives in slot y % taps, so row y + taps replaces it. While row y is being written the
    // ring holds rows y - r to y + r, which fills it exactly, and no row still needed is
    // overwritten.
    auto ringRow = [&](int y) { return &ring[static_cast<size_t>(y % taps) * width]; };
    int summed = 0;  // rows whose row sums are in the ring: those below `summed`
    std::vector<double> column(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // The rows up to y + r are summed before row y is overwritten: a row is read only for
        // its own row sums, and those of rows above y are taken before it is written.
        for (; summed <= std::min(height - 1, y + r); ++summed) {
            const double* src = &values[static_cast<size_t>(summed) * width];
            double* dst = ringRow(summed);
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                // Columns at least r from both sides need no clamping: with r = 2 and width 10
                // those are 2 to 7. The tap order is the same in both branches, so the choice of
                // branch cannot change the rounding of a sum.
                if (x >= r && x + r < width) {
                    for (int k = -r; k <= r; ++k) sum += src[x + k];
                } else {
                    for (int k = -r; k <= r; ++k) sum += src[std::clamp(x + k, 0, width - 1)];
                }
                dst[x] = sum / taps;
            }
        }
        std::fill(column.begin(), column.end(), 0.0);
        for (int k = -r; k <= r; ++k) {
            // Beyond the top or bottom the edge row counts again: for y = 0 and r = 2, row 0 is
            // added three times, then rows 1 and 2.
            const double* row = ringRow(std::clamp(y + k, 0, height - 1));
            for (int x = 0; x < width; ++x) column[x] += row[x];
        }
        double* dst = &values[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) dst[x] = column[x] / taps;
    }
}

// A glyph of five columns and seven rows; '#' is ink.
typedef const char* Glyph[7];
// Each row string needs five characters, since TextOnGrey reads columns 0 to 4 without checking
// the length.
const Glyph kGlyphs[] = {
    {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"},  // N
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},  // E
    {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."},  // B
    {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."},  // C
    {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},  // H
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},  // T
};

// The right and bottom bounds are exclusive. The rectangle is clipped to the plane, so it may hang
// over an edge, and an empty or inverted one paints nothing.
void FillRect(Plane& p, int x0, int y0, int x1, int y1, uint8_t value) {
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) p.at(x, y) = value;
}

// Samples pair up by index, not by position, so both planes need the same width for the result to
// mean anything. A null mask counts every sample. `counted` lets the caller tell a perfect match
// from a mean over nothing, as both return 0.
double MeanSquaredError(const Plane& a, const Plane& b, const std::vector<uint8_t>* mask, size_t* counted) {
    double sum = 0;
    size_t n = 0;
    const size_t size = std::min(a.data.size(), b.data.size());
    for (size_t i = 0; i < size; ++i) {
        if (mask && !(*mask)[i]) continue;
        const double d = static_cast<double>(a.data[i]) - b.data[i];
        sum += d * d;
        ++n;
    }
    *counted = n;
    return n ? sum / n : 0;
}

// Identical samples and an empty selection both give infinity. Otherwise the peak is 255: a mean
// squared error of 1 gives about 48.13 dB.
double PsnrOf(double mse, size_t counted) {
    if (counted == 0 || mse == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Reads outside the plane repeat its nearest edge sample. The plane must not be empty, because
// std::clamp needs its lower bound not above its upper one.
uint8_t Plane::clamped(int x, int y) const { return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)); }

// ---- generators --------------------------------------------------------------------------------

Plane BlurredTexture(int width, int height, uint32_t seed, int blurRadius, int blurPasses) {
    std::mt19937 random(seed);
    std::vector<double> values(static_cast<size_t>(width) * height);
    // The standard fixes the output of mt19937, and 256 divides its range evenly, so each level is
    // equally likely and a seed gives the same noise with any standard library.
    for (double& v : values) v = static_cast<double>(random() % 256);
    for (int pass = 0; pass < blurPasses; ++pass) BoxBlur(values, width, height, blurRadius);
    // Blurring narrows the spread; stretch it back around the middle.
    double low = 255, high = 0;
    // Averages of values in 0..255 stay in that range, so these starting values cannot hide the
    // true extremes.
    for (double v : values) low = std::min(low, v), high = std::max(high, v);
    // Maps the lowest value to 16 and the highest to 235: a spread of 100 to 155 is stretched by
    // 219 / 55, about 3.98. A constant picture has no spread to divide by; its scale of 0 makes
    // every sample 16.
    const double scale = high > low ? (235.0 - 16.0) / (high - low) : 0;
    Plane plane(width, height);
    for (size_t i = 0; i < values.size(); ++i) plane.data[i] = Clamp8(16.0 + (values[i] - low) * scale);
    return plane;
}

// Frame k copies the columns from k * pixelsPerFrame on, so the content moves left by whole pixels
// and overlapping parts match exactly. For width 320, 5 frames and 3 pixels the texture is 332
// wide and the last frame reads columns 12 to 331. A negative pixelsPerFrame would read before the
// first column.
std::vector<Plane> Pan(int width, int height, int frames, int pixelsPerFrame, uint32_t seed, int blurRadius,
                       int blurPasses) {
    const int span = width + std::max(0, frames - 1) * pixelsPerFrame;
    const Plane texture = BlurredTexture(span, height, seed, blurRadius, blurPasses);
    std::vector<Plane> clip;
    for (int k = 0; k < frames; ++k) {
        Plane frame(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) frame.at(x, y) = texture.at(x + k * pixelsPerFrame, y);
        clip.push_back(std::move(frame));
    }
    return clip;
}

// Each row keeps its place; the parity decides which picture it comes from. With topFirst the even
// rows come from `first`, otherwise the odd ones do. `second` must have the same width and at
// least as many rows.
Plane Interlace(const Plane& first, const Plane& second, bool topFirst) {
    Plane woven(first.width, first.height);
    for (int y = 0; y < first.height; ++y) {
        const Plane& source = ((y % 2 == 0) == topFirst) ? first : second;
        std::copy_n(&source.data[static_cast<size_t>(y) * first.width], first.width,
                    &woven.data[static_cast<size_t>(y) * first.width]);
    }
    return woven;
}

// Four film frames give the fields 0 0 0 1 1 2 2 2 3 3, woven as (0,0) (0,1) (1,2) (2,2) (3,3):
// five video frames, of which the second and third mix two pictures.
std::vector<Plane> Telecine32(const std::vector<Plane>& film, bool topFirst) {
    std::vector<size_t> fields;  // the film frame of each field, parity alternating
    for (size_t i = 0; i < film.size(); ++i) fields.insert(fields.end(), i % 2 == 0 ? 3 : 2, i);
    return WeaveFields(film, fields, topFirst);
}

std::vector<Plane> WeaveFields(const std::vector<Plane>& pictures, const std::vector<size_t>& fields, bool topFirst) {
    return WeaveFields(pictures, fields, std::vector<bool>(fields.size() / 2, topFirst));
}

// Entries 2k and 2k + 1 of `fields` make video frame k, with topFirst[k] as its order, so topFirst
// needs fields.size() / 2 entries. An unpaired last field is dropped.
std::vector<Plane> WeaveFields(const std::vector<Plane>& pictures, const std::vector<size_t>& fields,
                               const std::vector<bool>& topFirst) {
    std::vector<Plane> video;
    for (size_t f = 0; f + 1 < fields.size(); f += 2)
        video.push_back(Interlace(pictures[fields[f]], pictures[fields[f + 1]], topFirst[f / 2]));
    return video;
}

EditedClip MakeEditedClip(int width, int height, const std::vector<ClipSegment>& segments, uint32_t seed) {
    EditedClip clip;
    for (size_t s = 0; s < segments.size(); ++s) {
        const ClipSegment& segment = segments[s];
        // `fields` holds indices into the pictures of the whole clip, so this segment's own
        // numbers are shifted by the pictures already there.
        const size_t first = clip.pictures.size();
        // Stays parallel to `fields`, one entry per field. After a segment with an odd number of
        // fields, the next cut can fall inside a video frame, which then weaves pictures of two
        // segments.
        clip.segmentOf.insert(clip.segmentOf.end(), segment.fields, s);
        if (!segment.film) {
            // Every field gets its own picture, 3 pixels further on. The seed changes with the
            // segment, so a cut also changes the texture.
            for (Plane& picture : Pan(width, height, segment.fields, 3, seed + 7 * s, 1, 2))
                clip.pictures.push_back(std::move(picture));
            for (int j = 0; j < segment.fields; ++j) clip.fields.push_back(first + j);
            continue;
        }
        // Film frames 0, 1, 2, ... give 3, 2, 3, ... fields; the segment starts `place` fields in.
        std::vector<size_t> film;
        // With place 2 and 4 fields, the list grows to 0 0 0 1 1 2 2 2 and entries 2 to 5 are
        // used: 0, 1, 1, 2.
        for (size_t i = 0; static_cast<int>(film.size()) < segment.place + segment.fields; ++i)
            film.insert(film.end(), i % 2 == 0 ? 3 : 2, i);
        // The last field used names the highest film frame needed, 3 frames in that example.
        // Frames skipped by `place` are still made, so film numbers index the pictures directly.
        // place + fields must be at least 1 here.
        const size_t frames = film[segment.place + segment.fields - 1] + 1;
        for (Plane& picture : Pan(width, height, static_cast<int>(frames), 4, seed + 7 * s, 1, 2))
            clip.pictures.push_back(std::move(picture));
        for (int j = segment.place; j < segment.place + segment.fields; ++j) clip.fields.push_back(first + film[j]);
    }
    // A frame takes the order of the segment its first field belongs to.
    for (size_t f = 0; f + 1 < clip.fields.size(); f += 2)
        clip.topFirst.push_back(segments[clip.segmentOf[f]].topFirst);
    return clip;
}

// sigma must be above 0, as std::normal_distribution requires. Results are rounded and limited, so
// close to 0 or 255 the noise is cut off on one side.
Plane AddGaussianNoise(const Plane& picture, double sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    Plane noisy = picture;
    for (uint8_t& v : noisy.data) v = Clamp8(v + noise(random));
    return noisy;
}

// Transforms each 8 x 8 block, rounds its coefficients to multiples of a step and transforms back,
// which leaves block edges and ringing. q must not be 0. With q = 100 a flat block of 128 has a
// first coefficient of 1024, rounded to 1000, and returns as 125.
Plane DctQuantise(const Plane& picture, double q) {
    double basis[8][8];  // basis[u][x], orthonormal DCT-II
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            basis[u][x] = (u == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8)) * std::cos((2 * x + 1) * u * M_PI / 16);
    Plane out = picture;
    for (int by = 0; by < picture.height; by += 8) {
        for (int bx = 0; bx < picture.width; bx += 8) {
            double block[8][8], coeff[8][8];
            // A block cut by the right or bottom edge is filled up by repeating the last samples;
            // the write loop below then leaves those extra places out.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) block[y][x] = picture.clamped(bx + x, by + y);
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    double sum = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) sum += basis[v][y] * basis[u][x] * block[y][x];
                    // The step grows with frequency, from q at (0, 0) to 3.1 q at (7, 7), so fine
                    // detail is lost first.
                    const double step = q * (1.0 + 0.15 * (u + v));
                    coeff[v][u] = std::round(sum / step) * step;
                }
            }
            for (int y = 0; y < 8 && by + y < picture.height; ++y) {
                for (int x = 0; x < 8 && bx + x < picture.width; ++x) {
                    double sum = 0;
                    // The basis is orthonormal, so its transpose is its inverse and the same table
                    // serves both directions without further scaling.
                    for (int v = 0; v < 8; ++v)
                        for (int u = 0; u < 8; ++u) sum += basis[v][y] * basis[u][x] * coeff[v][u];
                    out.at(bx + x, by + y) = Clamp8(sum);
                }
            }
        }
    }
    return out;
}

Plane BandedRamp(int width, int height, int from, int to, int levelStep) {
    Plane ramp(width, height);
    const int step = std::max(1, levelStep);
    for (int x = 0; x < width; ++x) {
        // A single column would divide by zero, so it just takes `from`.
        const double level = width > 1 ? from + (to - from) * static_cast<double>(x) / (width - 1) : from;
        // Rounds down to a whole number of steps from `from`: on a ramp from 0 to 100 in steps of
        // 10, level 37 becomes 30. On a falling ramp, anything just below `from` already drops a
        // full step.
        const int banded = from + static_cast<int>(std::floor((level - from) / step)) * step;
        for (int y = 0; y < height; ++y) ramp.at(x, y) = static_cast<uint8_t>(std::clamp(banded, 0, 255));
    }
    return ramp;
}

Plane TextOnGrey(int width, int height) {
    const uint8_t ink = 24;
    Plane picture(width, height, 128);
    // Lines of text in the upper half: glyphs of 10 x 14 pixels, 4 pixels apart.
    const int glyphCount = static_cast<int>(sizeof(kGlyphs) / sizeof(kGlyphs[0]));
    int index = 0;
    for (int top = 8; top + 14 <= height / 2; top += 24) {
        // `index` runs on across the lines, so a new line continues the glyph sequence where the
        // last one stopped.
        for (int left = 8; left + 10 <= width - 8; left += 14, ++index) {
            const Glyph& glyph = kGlyphs[index % glyphCount];
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph[row][col] == '#')
                        FillRect(picture, left + 2 * col, top + 2 * row, left + 2 * col + 2, top + 2 * row + 2, ink);
        }
    }
    // Rectangles in the lower half, alternately filled and outlined (3-pixel frame).
    int n = 0;
    for (int top = height / 2 + 8; top + 24 <= height - 8; top += 40) {
        for (int left = 8; left + 32 <= width - 8; left += 48, ++n) {
            if (n % 2 == 0) {
                FillRect(picture, left, top, left + 32, top + 24, ink);
            } else {
                FillRect(picture, left, top, left + 32, top + 24, ink);
                // Restoring the background 3 pixels inside the filled rectangle leaves the
                // outline.
                FillRect(picture, left + 3, top + 3, left + 29, top + 21, 128);
            }
        }
    }
    return picture;
}

// ---- measures ----------------------------------------------------------------------------------

double Psnr(const Plane& a, const Plane& b) {
    size_t counted = 0;
    const double mse = MeanSquaredError(a, b, nullptr, &counted);
    return PsnrOf(mse, counted);
}

double Psnr(const Plane& a, const Plane& b, const std::vector<uint8_t>& mask) {
    // A mask that is too short would be read past its end. NaN compares false with any threshold,
    // so a check for a minimum PSNR fails.
    if (mask.size() < std::min(a.data.size(), b.data.size())) return std::numeric_limits<double>::quiet_NaN();
    size_t counted = 0;
    const double mse = MeanSquaredError(a, b, &mask, &counted);
    return PsnrOf(mse, counted);
}

// Averages how far each sample lies from the line through its upper and lower neighbours. An even
// vertical gradient gives 0, rows alternating between 100 and 120 give 40. Real horizontal detail
// raises it too, and fewer than three rows give 0.
double CombEnergy(const Plane& p) {
    double sum = 0;
    size_t n = 0;
    for (int y = 1; y + 1 < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            sum += std::abs(2 * p.at(x, y) - p.at(x, y - 1) - p.at(x, y + 1));
            ++n;
        }
    }
    return n ? sum / n : 0;
}

// Compares the mean step across the borders of an 8 x 8 grid starting at the top left corner, the
// grid DctQuantise uses, with the mean step elsewhere. About 1 means the grid does not stand out.
double Blockiness(const Plane& p) {
    double grid = 0, other = 0;
    size_t gridCount = 0, otherCount = 0;
    auto add = [&](int a, int b, bool onGrid) {
        const double step = std::abs(a - b);
        if (onGrid) {
            grid += step;
            ++gridCount;
        } else {
            other += step;
            ++otherCount;
        }
    };
    for (int y = 0; y < p.height; ++y)
        for (int x = 1; x < p.width; ++x) add(p.at(x, y), p.at(x - 1, y), x % 8 == 0);
    for (int y = 1; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) add(p.at(x, y), p.at(x, y - 1), y % 8 == 0);
    const double gridMean = gridCount ? grid / gridCount : 0;
    const double otherMean = otherCount ? other / otherCount : 0;
    // A flat picture counts as 1; steps found on the grid alone give infinity instead of a
    // division by zero.
    if (otherMean == 0) return gridMean == 0 ? 1.0 : std::numeric_limits<double>::infinity();
    return gridMean / otherMean;
}

// Marks the samples within 5 of a strong edge in both axes, but not the edge samples themselves. A
// step between columns 19 and 20 makes both edge samples and marks columns 14 to 18 and 21 to 25.
// A threshold of 0 or less makes everything an edge and leaves the mask empty.
std::vector<uint8_t> RingZoneMask(const Plane& reference, int threshold) {
    const int w = reference.width, h = reference.height;
    std::vector<uint8_t> edge(reference.data.size(), 0), mask(reference.data.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = reference.at(x, y);
            const int neighbours[4] = {reference.clamped(x - 1, y), reference.clamped(x + 1, y),
                                       reference.clamped(x, y - 1), reference.clamped(x, y + 1)};
            for (int n : neighbours)
                if (std::abs(v - n) >= threshold) edge[static_cast<size_t>(y) * w + x] = 1;
        }
    }
    // Needs the finished edge map, since it looks up to 5 rows ahead to keep edge samples out of
    // the mask.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!edge[static_cast<size_t>(y) * w + x]) continue;
            for (int dy = -5; dy <= 5; ++dy) {
                for (int dx = -5; dx <= 5; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t i = static_cast<size_t>(ny) * w + nx;
                    if (!edge[i]) mask[i] = 1;
                }
            }
        }
    }
    return mask;
}

// The zone comes from the reference alone, so different test pictures are judged on the same
// samples. A reference without strong edges gives infinity.
double RingZonePsnr(const Plane& reference, const Plane& test, int threshold) {
    return Psnr(reference, test, RingZoneMask(reference, threshold));
}

// Returns the first equal candidate, so of duplicates the lowest index wins, or -1 if none is
// equal.
int MatchingFrame(const Plane& picture, const std::vector<Plane>& candidates) {
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] == picture) return static_cast<int>(i);
    return -1;
}

}  // namespace cliptest
