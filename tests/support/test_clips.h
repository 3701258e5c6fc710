#pragma once
// Synthetic clips and picture measures for the tests of the deinterlacing and noise filters.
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

// A random texture softened by three passes of a 5 x 5 box blur, values spread over 16..235.
Plane BlurredTexture(int width, int height, uint32_t seed);

// `frames` progressive frames of a camera pan over one blurred texture: frame k shows the
// texture `pixelsPerFrame` x k pixels further right, so the picture moves left.
std::vector<Plane> Pan(int width, int height, int frames, int pixelsPerFrame, uint32_t seed);

// Two progressive frames woven into one interlaced frame. Top first: the even rows come from
// `first` and the odd rows from `second`; bottom first the other way round.
Plane Interlace(const Plane& first, const Plane& second, bool topFirst);

// 3:2 telecine of film frames: they give 3, 2, 3, 2, ... fields of alternating parity, starting
// with the top field (top first) or the bottom one, and each two fields in turn make one frame
// (the earlier field is the frame's first). Four film frames A B C D give AA AB BC CC DD.
// Fields left over at the end are dropped.
std::vector<Plane> Telecine32(const std::vector<Plane>& film, bool topFirst);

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
