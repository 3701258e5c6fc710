#pragma once
// Synthetic clips and picture measures for the tests of the deinterlacing, noise and
// stabilization filters.
// Everything works on 8-bit planes held on the host (a luma plane, or a chroma plane seen as
// bytes); nothing here touches a device. Every generator that uses chance takes a seed and
// gives the same bytes for the same seed.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cliptest {

// One 8-bit plane, rows `width` bytes apart.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;

    Plane() {}
    Plane(int w, int h, uint8_t value = 0) : width(w), height(h), data(static_cast<size_t>(w) * h, value) {}
    uint8_t& at(int x, int y) { return data[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
    // The sample with coordinates clamped into the plane.
    uint8_t clamped(int x, int y) const;
    bool operator==(const Plane& other) const {
        return width == other.width && height == other.height && data == other.data;
    }
    bool operator!=(const Plane& other) const { return !(*this == other); }
};

// ---- generators --------------------------------------------------------------------------------

// A random texture softened by `blurPasses` passes of a box blur 2 x `blurRadius` + 1 samples
// square (more passes or a larger radius give a smoother texture), values spread over 16..235.
Plane BlurredTexture(int width, int height, uint32_t seed, int blurRadius = 2, int blurPasses = 3);

// `frames` progressive frames of a camera pan over one blurred texture: frame k shows the
// texture `pixelsPerFrame` x k pixels further right, so the picture moves left.
std::vector<Plane> Pan(int width, int height, int frames, int pixelsPerFrame, uint32_t seed, int blurRadius = 2,
                       int blurPasses = 3);

// Two progressive frames woven into one interlaced frame. Top first: the even rows come from
// `first` and the odd rows from `second`; bottom first the other way round.
Plane Interlace(const Plane& first, const Plane& second, bool topFirst);

// 3:2 telecine of film frames: they give 3, 2, 3, 2, ... fields of alternating parity, starting
// with the top field (top first) or the bottom one, and each two fields in turn make one frame
// (the earlier field is the frame's first). Four film frames A B C D give AA AB BC CC DD.
// Fields left over at the end are dropped.
std::vector<Plane> Telecine32(const std::vector<Plane>& film, bool topFirst);

// Interlaced frames from a run of fields: field j shows pictures[fields[j]], parity alternating
// from the top field (top first) or the bottom one, and each two fields in turn make one frame
// (the earlier field is the frame's first). A field left over at the end is dropped.
std::vector<Plane> WeaveFields(const std::vector<Plane>& pictures, const std::vector<size_t>& fields, bool topFirst);
// The same with a field order for each frame: frame k is top first when topFirst[k].
std::vector<Plane> WeaveFields(const std::vector<Plane>& pictures, const std::vector<size_t>& fields,
                               const std::vector<bool>& topFirst);

// An edited clip: segments cut one after the other, each `fields` fields long. A film segment is
// 3:2 telecine of a 24p pan whose first field stands at `place` (0 to 4) of the five-field cycle
// AAABB of film frames A and B; a video segment is truly interlaced, a picture of its own for
// every field (a pan at the field rate). Each segment pans over a texture of its own, so every
// cut changes the whole picture. The frames that start in a segment take its field order.
struct ClipSegment {
    bool film = true;
    int place = 0;
    int fields = 0;
    bool topFirst = true;
};
// The pictures of an edited clip and, for each of its fields, the picture it shows and its
// segment; for each frame (each two fields in turn), its field order. The same segments give the
// same pictures and fields for the same seed.
struct EditedClip {
    std::vector<Plane> pictures;
    std::vector<size_t> fields;
    std::vector<size_t> segmentOf;
    std::vector<bool> topFirst;
};
EditedClip MakeEditedClip(int width, int height, const std::vector<ClipSegment>& segments, uint32_t seed);

// Adds Gaussian noise of standard deviation `sigma`, rounded and clamped to 0..255.
Plane AddGaussianNoise(const Plane& picture, double sigma, uint32_t seed);

// Quantises the 8 x 8 DCT of every block (blocks start at 0, 0; blocks that cross the right or
// bottom edge read the edge samples repeated) with the step q x (1 + 0.15 (u + v)) for the
// coefficient of horizontal frequency u and vertical frequency v, as a coarse codec would.
Plane DctQuantise(const Plane& picture, double q);

// A horizontal ramp from `from` (left column) to `to` (right column), rounded down to
// multiples of `levelStep` above `from`, so it shows flat bands with steps between them.
Plane BandedRamp(int width, int height, int from, int to, int levelStep);

// Dark text (blocky glyphs two pixels a stroke) and dark rectangles, outlined and filled, on
// flat grey 128; the dark value is 24. The layout depends on the size only.
Plane TextOnGrey(int width, int height);

// ---- a shaken camera --------------------------------------------------------------------------

// A hand-held camera panning over a still picture. Frame t is the `width` x `height` window of
// `base` (half as large again in each axis) whose top-left corner sits at (x[t], y[t]), sampled
// bilinearly: a pan of `panPerFrame` pixels a frame to the right plus, with `shake`, three sines
// of 1.7, 3.1 and 5.3 Hz at 30 frames a second, amplitudes 6, 3 and 1.5 pixels in x and 4, 2
// and 1 in y, each with a random phase. The base is blurred noise with random rectangles over
// it, luma 40..220, textured everywhere. The same seed gives the same clip.
struct ShakenClip {
    Plane base;
    std::vector<double> x, y;
    std::vector<Plane> frames;  // empty in a clip made as a path only
    int width = 0, height = 0;  // of a frame
    // Frame t, rendered from the base: the same bytes as frames[t]. A long clip of large frames is
    // made as a path only and rendered a frame at a time, so that it never holds all its frames.
    Plane Frame(size_t t) const;
};
ShakenClip MakeShakenClip(int width, int height, int frames, bool shake, uint32_t seed, double panPerFrame = 1.0);
// The same clip without its frames.
ShakenClip MakeShakenPath(int width, int height, int frames, bool shake, uint32_t seed, double panPerFrame = 1.0);

// A drawing of flat colours with anti-aliased edges: a flat sky with a sun, a row of houses
// (walls, roofs, windows, doors) standing on the horizon, a large face on the left, a flat lawn,
// a road whose edges run straight across the whole width and a path climbing to the right at 45
// degrees over the right half. The layout depends on the size.
Plane CartoonScene(int width, int height);

// A straight edge of a picture, not vertical: at column x (a continuous position, pixel i
// covering i to i + 1) it lies at row RowAt(x), with the value `above` over it and `below`
// under it.
struct SlantedEdge {
    double row0 = 0, slope = 0;
    uint8_t above = 0, below = 0;
    double RowAt(double x) const { return row0 + slope * x; }
};
// The upper edge of the cartoon scene's path, in a scene of that size.
SlantedEdge CartoonPath(int width, int height);

// A camera jolted at random: frame t is the `width` x `height` window of a cartoon scene half as
// large again in each axis, its top-left corner drawn independently every frame within
// +-`amplitude` pixels of the centred position in each axis, sampled bilinearly.
ShakenClip MakeJoltedClip(int width, int height, int frames, double amplitude, uint32_t seed);
// The same clip without its frames.
ShakenClip MakeJoltedPath(int width, int height, int frames, double amplitude, uint32_t seed);

// The `width` x `height` window of `picture` with its top-left corner at (x, y), sampled
// bilinearly (edges repeated).
Plane BilinearWindow(const Plane& picture, double x, double y, int width, int height);

// The central 60 % of a frame: the window from 20 % to 80 % of each axis.
Plane CentralWindow(const Plane& frame);

// Where `frame` sits in `base`: the top-left corner of the window of `base` that its central
// 60 % matches best, searched at whole pixels within `radius` of (guessX, guessY), then refined
// to a fraction of a pixel by a parabola through the neighbouring match errors in each axis.
// False when no searched position keeps the central part inside `base`.
bool RegisterInBase(const Plane& frame, const Plane& base, double guessX, double guessY, double* x, double* y,
                    int radius = 40);

// The same search for many frames in one base: the base's coarse form is made once. The base is
// held by reference and must outlive the registration.
class Registration {
public:
    explicit Registration(const Plane& base);
    bool Find(const Plane& frame, double guessX, double guessY, double* x, double* y, int radius = 40) const;

private:
    const Plane& base_;
    Plane coarse_;  // the base averaged over 4 x 4 blocks
};

// The RMS distance of positions[from..] to their own least-squares line (against the index),
// and that line's slope through `slope` when it is not null: what is left of a shake after
// stabilisation, and how fast the camera still pans. 0 for fewer than two positions.
double ResidualJitter(const std::vector<double>& positions, size_t from, double* slope = nullptr);

// ---- measures ----------------------------------------------------------------------------------

// Peak signal-to-noise ratio in dB with peak 255; +infinity for equal pictures. The masked form
// counts only samples whose mask byte is not 0 (+infinity when none is counted).
double Psnr(const Plane& a, const Plane& b);
double Psnr(const Plane& a, const Plane& b, const std::vector<uint8_t>& mask);

// Mean of |2 p(x, y) - p(x, y - 1) - p(x, y + 1)| over every inner row: how strongly rows
// alternate, which interlacing combs make large.
double CombEnergy(const Plane& picture);

// Mean |step| between neighbours across the lines of the 8-pixel grid (between columns 8k - 1
// and 8k, and between rows 8k - 1 and 8k) over the mean |step| between all other neighbours.
// 1 when both are 0; +infinity when only the second is.
double Blockiness(const Plane& picture);

// The samples 1 to 5 pixels (chessboard distance) from a strong edge of `reference` and not on
// one; an edge sample differs from one of its four neighbours by at least `threshold`.
std::vector<uint8_t> RingZoneMask(const Plane& reference, int threshold = 64);
// PSNR of `test` against `reference` over the ring zone of `reference`.
double RingZonePsnr(const Plane& reference, const Plane& test, int threshold = 64);

// The index of the first candidate equal to `picture` byte for byte, or -1.
int MatchingFrame(const Plane& picture, const std::vector<Plane>& candidates);

}  // namespace cliptest
